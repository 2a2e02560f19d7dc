// A SHA-256 digest written as text in a setting: 64 hexadecimal digits, or 44 characters of
// base64 (standard alphabet, one "=" at the end), which fits a boot configuration value of 63
// characters.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kSha256DigestSize = 32;

// The digest's 32 bytes from its text; false for any other text (the output is then undefined).
bool sha256_digest_from_text(const char* text, uint8_t (&digest)[kSha256DigestSize]);
