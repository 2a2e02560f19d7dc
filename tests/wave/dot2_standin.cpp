/*
 * Builds and parses small secured-data frames in memory, so that tests can run encoding and
 * decoding without real keys. One builder serves both the encode call and the frames made by hand,
 * and the decoder accepts that same layout. The counters, the requested failure and the handles
 * without a key are shared under one mutex and last until reset, so a test that counts needs a
 * reset first. Decoding reads none of that state: a requested failure affects encoding only.
 */
#include "tests/wave/dot2_standin.h"

#include <cstring>
#include <mutex>
#include <set>

namespace {

std::mutex guard;
int signature_count = 0;
int encode_count = 0;
dot2_rc_t fail_rc = DOT2_OK;
int fail_left = 0;
std::set<uint32_t> keyless;

// Below 128 the length is one octet; from 128 on it is 0x82 and two octets, high one first, so 300
// becomes 82 01 2C. The payload must stay within 65535 octets, as higher bits are not written.
void put_length(std::vector<uint8_t>& out, size_t n) {
    if (n < 128) {
        out.push_back(static_cast<uint8_t>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(n));
    }
}

// Multiplying before each addition makes the result depend on the order of the octets as well as
// their values. For the single octet 03, 90 * 31 + 3 = 2793, which keeps its low eight bits, E9.
uint8_t check_of(const uint8_t* p, size_t n) {
    uint8_t c = 0x5A;
    for (size_t i = 0; i < n; ++i) c = static_cast<uint8_t>(c * 31 + p[i]);
    return c;
}

std::vector<uint8_t> wrap(const std::vector<uint8_t>& payload, bool signed_data, uint32_t cmh, int number) {
    std::vector<uint8_t> out = {0x03, static_cast<uint8_t>(signed_data ? 0x81 : 0x80)};
    if (signed_data) {
        // Only the low octet of the handle is written, so handles 1 and 257 give the same octet
        // here.
        out.push_back(static_cast<uint8_t>(cmh));
        out.push_back(static_cast<uint8_t>(number >> 8));
        out.push_back(static_cast<uint8_t>(number));
    }
    put_length(out, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
    // The check covers all octets before it, header included, so it has to be appended last.
    if (signed_data) out.push_back(check_of(out.data(), out.size()));
    return out;
}

}  // namespace

namespace dot2_standin {

void reset() {
    std::lock_guard lock(guard);
    signature_count = encode_count = 0;
    fail_rc = DOT2_OK;
    fail_left = 0;
    keyless.clear();
}

int signatures() {
    std::lock_guard lock(guard);
    return signature_count;
}

int encodings() {
    std::lock_guard lock(guard);
    return encode_count;
}

void encode_fail(dot2_rc_t rc, int count) {
    std::lock_guard lock(guard);
    fail_rc = rc;
    fail_left = count;
}

void unsigned_handle(uint32_t cmh) {
    std::lock_guard lock(guard);
    keyless.insert(cmh);
}

// Number 0 marks a body built by hand, as counted signatures start at 1; this call leaves the
// counters alone.
std::vector<uint8_t> sign(const std::vector<uint8_t>& payload, uint32_t cmh) { return wrap(payload, true, cmh, 0); }
std::vector<uint8_t> unsecured(const std::vector<uint8_t>& payload) { return wrap(payload, false, 0, 0); }

}  // namespace dot2_standin

dot2_rc_t dot2_encode_msg(uint32_t, dot2_encode_req_t* req) {
    int number = 0;
    {
        std::lock_guard lock(guard);
        ++encode_count;
        // A positive count runs down to 0 and encoding works again; a negative one is not changed,
        // so encoding fails until reset or a new setting. This comes before signing, so a forced
        // failure adds no signature.
        if (fail_left != 0) {
            if (fail_left > 0) --fail_left;
            req->out_len = 0;
            return fail_rc;
        }
        if (req->sign) {
            if (keyless.count(req->cmh)) {
                req->out_len = 0;
                return DOT2_E_NO_KEY;
            }
            number = ++signature_count;
        }
    }
    const std::vector<uint8_t> out =
        wrap(std::vector<uint8_t>(req->data, req->data + req->data_len), req->sign != 0, req->cmh, number);
    // On entry out_len is the room in the buffer, on return the octets written. A signed payload
    // of 10 octets needs 2 + 3 + 1 + 10 + 1 = 17.
    if (out.size() > req->out_len) {
        req->out_len = 0;
        return DOT2_E_NO_ROOM;
    }
    std::memcpy(req->out, out.data(), out.size());
    req->out_len = static_cast<uint32_t>(out.size());
    return DOT2_OK;
}

dot2_rc_t dot2_decode_msg(uint32_t, dot2_decode_req_t* req) {
    const uint8_t* p = req->in;
    size_t n = req->in_len;
    req->reserved = 0;
    if (n < 3 || p[0] != 0x03 || (p[1] != 0x80 && p[1] != 0x81)) {
        req->payload_len = 0;
        return DOT2_E_MALFORMED;
    }
    const bool signed_data = p[1] == 0x81;
    // Index of the length octet: a signed frame has the handle and two number octets after its
    // first two.
    size_t at = signed_data ? 5 : 2;
    if (signed_data) {
        req->generation_time = 1000;
        req->expiry_time = 2000;
        // The shortest signed frame, with an empty payload, has 7 octets: five of header, the
        // length 00 and the check.
        if (n < at + 2 || check_of(p, n - 1) != p[n - 1]) {
            req->payload_len = 0;
            return DOT2_E_BAD_SIGNATURE;
        }
        // Leaves the check octet out, so that the exact length test below fits both forms.
        --n;
    }
    if (at >= n) return DOT2_E_MALFORMED;
    size_t len = p[at];
    if (len & 0x80) {
        if (at + 3 > n) return DOT2_E_MALFORMED;
        len = size_t{p[at + 1]} << 8 | p[at + 2];
        at += 3;
    } else {
        ++at;
    }
    // The payload must end exactly where the frame does, so trailing octets are refused, as is a
    // payload larger than the caller's buffer.
    if (at + len != n || len > req->payload_len) {
        req->payload_len = 0;
        return DOT2_E_MALFORMED;
    }
    std::memcpy(req->payload, p + at, len);
    req->payload_len = static_cast<uint32_t>(len);
    req->reserved = signed_data ? DOT2_DATA_VERIFIED : DOT2_DATA_UNSECURED;
    return DOT2_OK;
}
