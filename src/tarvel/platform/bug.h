// Broken invariants: print the failed condition and stop the system.
#pragma once

[[noreturn]] void bug_handler(const char* file, int line, const char* condition);

#define BUG_ON(cond) BUG_ON_TEXT(__FILE__, cond, #cond)

// The same under a given file name, for modules whose reports keep their original path.
#define BUG_ON_AT(file, cond) BUG_ON_TEXT(file, cond, #cond)

#define BUG_ON_TEXT(file, cond, text)                   \
    do {                                                \
        if (__builtin_expect(!!(cond), 0))              \
            bug_handler(file, __LINE__, text);          \
    } while (0)

// A kernel call that cannot fail in a correct program.
#define BUG_ON_TX(rc) BUG_ON(rc != TX_SUCCESS)

// A negative-errno style result.
#define FAILED(rc) ((rc) != 0)

// Code that a correct program never reaches.
#define BUG() bug_handler(__FILE__, __LINE__, "0")
