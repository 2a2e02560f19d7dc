// Return codes shared by every interface of the system, and how long an operation may wait.
#pragma once

#include <cstdint>

typedef unsigned int vltr_rc_t;

enum : vltr_rc_t {
    VLTR_OK = 0,
    VLTR_ERR_UNSPECIFIED = 1,
    VLTR_ERR_INVALID_ARG = 2,
    VLTR_ERR_NOT_SUPPORTED = 3,
    VLTR_ERR_INVALID_STATE = 4,
    VLTR_ERR_NOT_FOUND = 5,
    VLTR_ERR_ALREADY_EXISTS = 6,
    VLTR_ERR_NOT_READY = 7,
    VLTR_ERR_TIMEOUT = 8,
    VLTR_ERR_DOMAIN = 9,
    VLTR_ERR_RANGE = 10,
    VLTR_ERR_NO_MEMORY = 11,
    VLTR_ERR_ADDR_IN_USE = 12,
    VLTR_ERR_CONN_REFUSED = 13,
    VLTR_ERR_CONN_LOST = 14,
    VLTR_ERR_PROTOCOL = 15,
    VLTR_ERR_PROTOCOL_VERSION = 16,
    VLTR_ERR_OUT_OF_BOUNDS = 17,
    VLTR_ERR_NOT_ALIGNED = 18,
    VLTR_ERR_BUFFER_TOO_SMALL = 19,
    VLTR_ERR_IO = 20,
};

const char* vltr_rc_to_str(vltr_rc_t rc);

// True for a failing code (the condition text fatal checks on a vltr_rc_t carry).
static inline bool vltr_error(vltr_rc_t rc) { return rc != VLTR_OK; }
vltr_rc_t errno_to_vltr_rc(int errno_value);

enum vltr_wait_type_t : uint8_t {
    VLTR_WAIT_INTERVAL = 0,
    VLTR_WAIT_FOREVER = 1,
};

struct vltr_wait_t {
    vltr_wait_type_t wait_type;
    uint32_t wait_usec;
};

extern const vltr_wait_t vltr_wait_forever;

// Kernel ticks for a wait: null = no wait, intervals round up to 500 us ticks.
unsigned long vltr_wait_to_tx_wait(const vltr_wait_t* wait);

struct vltr_thread_sched_t {
    unsigned priority;          // 0 highest .. 63 lowest
    unsigned long time_slice;   // microseconds, 0 = none
};

struct vltr_atomic_t {
    volatile int counter;
};

static inline int vltr_atomic_add(vltr_atomic_t* a, int v) {
    return __atomic_add_fetch(&a->counter, v, __ATOMIC_SEQ_CST);
}
