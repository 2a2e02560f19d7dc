// A bounded reader over received bytes: any read past the end marks the input malformed and
// reads nothing.
#pragma once

#include <cstdint>
#include <cstring>

#include "security/dot2/dot2_coer.h"

namespace dot2 {

struct Reader {
    const uint8_t* in;
    uint32_t size;
    uint32_t pos;
    bool ok = true;
    bool ran_out = false;   // the input ended inside a field

    uint32_t left() const { return pos <= size ? size - pos : 0; }
    bool has(uint32_t n) {
        if (ok && pos <= size && size - pos >= n) return true;
        if (ok) ran_out = true;
        ok = false;
        return false;
    }
    uint8_t u8() { return has(1) ? in[pos++] : 0; }
    uint32_t be(uint32_t n) {
        uint32_t v = 0;
        if (!has(n)) return 0;
        for (uint32_t i = 0; i < n; ++i) v = v << 8 | in[pos++];
        return v;
    }
    void bytes(uint8_t* out, uint32_t n) {
        if (!has(n)) return;
        if (out) std::memcpy(out, in + pos, n);
        pos += n;
    }
    // A SEQUENCE OF quantity: a length octet and that many count octets.
    uint32_t count() {
        const uint32_t n = u8();
        if (n < 1 || n > 4) ok = false;
        return ok ? be(n) : 0;
    }
    uint32_t var_len() {
        uint32_t v = 0;
        if (ok && decode_var_len(in, size, &pos, &v) != DOT2_OK) {
            ran_out = left() == 0 || ((in[pos] & 0x80) && left() <= uint32_t(in[pos] & 0x7F));
            ok = false;
        }
        return v;
    }
    uint32_t psid() {
        uint32_t v = 0;
        if (ok && decode_psid(in, size, &pos, &v) != DOT2_OK) {
            ran_out = left() == 0 || left() <= in[pos];
            ok = false;
        }
        return v;
    }
};

}  // namespace dot2
