// The Athena CAL hash layer as the firmware calls it: one message at a time on the hash engine.
#pragma once

#include <cstdint>

typedef uint32_t SATR;
#define SATR_SUCCESS 0u
#define SATR_BAD_PARAM 1u
#define SATR_FAIL 2u

// Hash types of CALHashIni.
#define CAL_HASH_TYPE_SHA224 2u
#define CAL_HASH_TYPE_SHA256 3u

SATR CALHashReset();
// Starts a message of total_length bytes (at least 1).
SATR CALHashIni(uint32_t type, uint32_t total_length);
SATR CALHashWrite(const void* data, uint32_t length);
// The digest (28 or 32 bytes) once all total_length bytes are written.
SATR CALHashRead(void* digest);
