#include "tarvel/crypto/crypto_wipe.h"

#include <cstdlib>
#include <cstring>

#include "tarvel/crypto/ltc.h"

void crypto_wipe(void* ptr, size_t size) {
    if (!ptr || size == 0) return;
    std::memset(ptr, 0, size);
    // The memory is "used" after the clear, so the stores stay.
    __asm__ __volatile__("" : : "r"(ptr) : "memory");
}

// LibTomMath's release of a big integer, wiping its digits first. The library frees without
// clearing, so every integer that held a private key or a nonce would leave it on the heap; this
// definition takes the place of the library's for every caller, the library's own temporaries
// included (its internal calls go through the dynamic linker, and the program exports it).
extern "C" void mp_clear(mp_int* a) {
    if (!a || !a->dp) return;
    crypto_wipe(a->dp, sizeof(mp_digit) * static_cast<size_t>(a->alloc));
    std::free(a->dp);
    a->dp = nullptr;
    a->alloc = a->used = 0;
    a->sign = MP_ZPOS;
}
