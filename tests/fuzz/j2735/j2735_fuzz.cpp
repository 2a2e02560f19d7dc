// J2735 frames from the air: the first byte picks one of the layer's converters, the rest is a
// MessageFrame. Each is UPER-decoded, converted to its application record and freed, as a
// receiver does with every frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/fuzz/j2735/j2735_converters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const j2735_fuzz::converter& c = j2735_fuzz::kConverters[data[0] % j2735_fuzz::kConverters.size()];
    std::vector<unsigned char> frame(data + 1, data + size);   // a buffer of exactly the frame's size
    c.decode_and_free(frame.data(), frame.size());
    return 0;
}
