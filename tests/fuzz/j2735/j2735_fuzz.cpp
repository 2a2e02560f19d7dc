// J2735 frames from the air: the first byte picks one of the layer's converters, the rest is a
// MessageFrame. Each is decoded into its application record through the product's tracked heap,
// as a receiver does with every frame, and what decodes is encoded again. What the layer encodes
// must come back unchanged: decoding that frame and encoding it once more gives the same bytes.
// Every block goes back to the heap.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/fuzz/j2735/j2735_converters.h"
#include "wave/port/linux_malloc.h"

namespace {

constexpr size_t kFrameRoom = 4096;

[[noreturn]] void fail(const char* converter, const char* what) {
    std::fprintf(stderr, "j2735 %s: %s\n", converter, what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    linux_api_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const j2735_fuzz::converter& c = j2735_fuzz::kConverters[data[0] % j2735_fuzz::kConverters.size()];
    const size_t blocks = linux_malloc_block_count();
    std::vector<unsigned char> frame(data + 1, data + size);   // a buffer of exactly the frame's size
    std::vector<unsigned char> first(kFrameRoom), second(kFrameRoom);
    size_t first_size = 0, second_size = 0;
    if (c.reencode(frame.data(), frame.size(), first.data(), first.size(), &first_size) == 0) {
        first.resize(first_size);
        std::vector<unsigned char> again(first);
        if (c.reencode(again.data(), again.size(), second.data(), second.size(), &second_size) != 0)
            fail(c.name, "a frame the layer encoded does not decode");
        if (second_size != first_size || std::memcmp(first.data(), second.data(), first_size) != 0)
            fail(c.name, "a frame the layer encoded does not come back unchanged");
    }
    if (linux_malloc_block_count() != blocks) fail(c.name, "blocks left in the tracked heap");
    return 0;
}
