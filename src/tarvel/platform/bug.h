// Broken invariants: print the failed condition and stop the system.
#pragma once

[[noreturn]] void bug_handler(const char* file, int line, const char* condition);

#define BUG_ON(cond)                                    \
    do {                                                \
        if (__builtin_expect(!!(cond), 0))              \
            bug_handler(__FILE__, __LINE__, #cond);     \
    } while (0)

// A kernel call that cannot fail in a correct program.
#define BUG_ON_TX(rc) BUG_ON(rc != TX_SUCCESS)

// A negative-errno style result.
#define FAILED(rc) ((rc) != 0)

// Code that a correct program never reaches.
#define BUG() bug_handler(__FILE__, __LINE__, "0")
