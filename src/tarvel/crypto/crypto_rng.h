// The crypto services' random source: bytes from the hardware generator, and the library PRNG
// descriptor built on it.
#pragma once

#include <cstddef>

#include "tarvel/platform/vltr_rc.h"

struct ltc_prng_descriptor;

vltr_rc_t rng_data_get(void* ptr, size_t size);

// The PRNG the library's key generation and signing draw from; registered as rng_name_get().
const ltc_prng_descriptor* rng_descriptor_get();
const char* rng_name_get();
