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

// LibTomMath's growth of a big integer, in place of the library's realloc, which leaves the old
// block's digits on the heap when it moves them: a new block, the digits copied, the old block
// wiped and freed. Reaches the library's own calls as mp_clear does.
extern "C" mp_err mp_grow(mp_int* a, int size) {
    if (a->alloc >= size) return MP_OKAY;
    auto* grown = static_cast<mp_digit*>(std::calloc(static_cast<size_t>(size), sizeof(mp_digit)));
    if (!grown) return MP_MEM;
    if (a->dp) {
        std::memcpy(grown, a->dp, sizeof(mp_digit) * static_cast<size_t>(a->alloc));
        crypto_wipe(a->dp, sizeof(mp_digit) * static_cast<size_t>(a->alloc));
        std::free(a->dp);
    }
    a->dp = grown;
    a->alloc = size;
    return MP_OKAY;
}
