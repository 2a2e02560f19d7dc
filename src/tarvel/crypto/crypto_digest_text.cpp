// SHA-256 digests from their hexadecimal or base64 text.

#include "tarvel/crypto/crypto_digest_text.h"

#include <cstring>

namespace {

// The -1 for other characters also covers the terminator.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Relies on the caller having checked for 64 characters. The first digit of a pair is the high
// half: "3f" gives 3 << 4 | 15 = 63.
bool from_hex(const char* text, uint8_t (&digest)[kSha256DigestSize]) {
    for (size_t i = 0; i < kSha256DigestSize; ++i) {
        int high = hex_value(text[2 * i]), low = hex_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        digest[i] = uint8_t(high << 4 | low);
    }
    return true;
}

// 43 characters carry 258 bits: the 256 of the digest and two zero bits; the 44th is "=".
bool from_base64(const char* text, uint8_t (&digest)[kSha256DigestSize]) {
    // Rounded up: (256 + 5) / 6 = 43.
    constexpr size_t kChars = (kSha256DigestSize * 8 + 5) / 6;
    if (text[kChars] != '=') return false;
    uint32_t bits = 0;
    int held = 0;
    size_t out = 0;
    for (size_t i = 0; i < kChars; ++i) {
        int v = base64_value(text[i]);
        if (v < 0) return false;
        bits = (bits << 6) | uint32_t(v);
        held += 6;
        // After two characters 12 bits are held: the top 8 leave as a byte and 4 stay. Four
        // characters thus give three bytes, and fewer than 8 bits are carried over.
        if (held >= 8) {
            held -= 8;
            digest[out++] = uint8_t(bits >> held);
            bits &= (1u << held) - 1;
        }
    }
    // The zero check leaves each digest exactly one base64 spelling.
    return out == kSha256DigestSize && bits == 0;   // the left-over bits of a canonical text are zero
}

}  // namespace

// The length alone selects the format, 64 or 44 characters, which also bounds the indexing in both
// decoders. The text must be terminated.
bool sha256_digest_from_text(const char* text, uint8_t (&digest)[kSha256DigestSize]) {
    switch (std::strlen(text)) {
    case 2 * kSha256DigestSize: return from_hex(text, digest);
    case (kSha256DigestSize * 8 + 5) / 6 + 1: return from_base64(text, digest);
    default: return false;
    }
}
