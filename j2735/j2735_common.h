// What every J2735 converter shares: the result codes and the memory hooks through which the
// converters and the asn1c runtime allocate (the porting layer's tracked allocator).
#pragma once

#include <cstddef>
#include <cstdint>

typedef enum j2735_error_code_enum {
    SUCCESS = 0,
    FAIL = 1,
    UNEXPECT_FAIL = 2,
    DECODE_ERROR = 3,
    ENCODE_ERROR = 4,
    ASN_SEQUENCE_ADD_ERROR = 5,
    REQUIRED_FIELD_EMPTY = 6,
    INPUT_NULL = 7,
    ELEMENT_OUT_OF_RANGE = 8,
    MEMORY_ALLOCATE_FAIL = 9,
} j2735_error_code_enum;

// Called by the generated C runtime too, hence C linkage.
extern "C" {
void* tx_alloc(size_t nmemb, size_t size);
void* tx_alloc_M(size_t size);
void tx_freemem(void* ptr);
void* tx_realloc(void* ptr, size_t size);
}
