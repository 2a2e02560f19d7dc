// What the crypto services need from the platform when they run alone on the host: a random
// word source, a silent syslog, a bug handler, and the application hook that the firmware
// heap's lock links in with the kernel (never called: the benchmark does not enter it).
#include <cstdio>
#include <cstdlib>
#include <random>

#include "tarvel/crypto/rng_hw.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"

vltr_rc_t rng_hw_get(uint32_t* vector, size_t size) {
    static std::random_device source;
    for (size_t i = 0; i < size; ++i) vector[i] = source();
    return VLTR_OK;
}

namespace fw {
void syslog(int, const char*, ...) {}
}  // namespace fw

void bug_handler(const char* file, int line, const char* condition) {
    std::fprintf(stderr, "BUG_ON(%s) @ %s:%d\n", condition, file, line);
    std::abort();
}

void tx_application_define(void*) {}
