// A stand-in of the 1609.2 secured-data calls for the WAVE stack's tests: unsecured data in the
// library's layout (03 80, the COER length, the payload) and a "signed" form of its own that the
// stand-in verifies (03 81, the signing handle, a signature number, the length, the payload and a
// check octet); signatures counted, failures on request.
#pragma once

#include <cstdint>
#include <vector>

#include "security/dot2/dot2_api.h"

namespace dot2_standin {

void reset();
// Signatures made since the reset.
int signatures();
// The next `count` encodings (or all, with -1) fail with `rc`.
void encode_fail(dot2_rc_t rc, int count = -1);
// Encodings asked for since the reset (failed ones too).
int encodings();
// Handles that cannot sign (as a handle without a key).
void unsigned_handle(uint32_t cmh);
// A "signed" body as the stand-in writes it, for frames built by hand.
std::vector<uint8_t> sign(const std::vector<uint8_t>& payload, uint32_t cmh = 0);
std::vector<uint8_t> unsecured(const std::vector<uint8_t>& payload);

}  // namespace dot2_standin
