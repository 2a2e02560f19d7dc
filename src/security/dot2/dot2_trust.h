// The roots a unit trusts: a chain verifies only when it ends in one of them. The boot
// parameter "dot2_trust_list" names a file on B: with one root certificate a line in hex (blank
// lines and lines that begin with '#' are skipped); without the parameter the list holds the
// build's default root alone, so units with certificates from that root verify each other.
#pragma once

#include <cstdint>

#include "security/dot2/dot2_cert.h"
#include "security/dot2/dot2_rc.h"

constexpr uint32_t DOT2_TRUST_MAX = 8;
constexpr const char* DOT2_TRUST_LIST_PARAM = "dot2_trust_list";

// The build's default root certificate (self-signed, P-256, every PSID, 2016-03-01 for 40
// years).
const uint8_t* dot2_default_root(uint32_t* len_out);

// Reads the list again. A named file outside B:, one that cannot be read, or one with a line
// other than a self-signed certificate whose signature verifies leaves the list empty, so that
// nothing verifies: 0, else the code why the list is empty. The first check loads the list itself.
dot2_rc_t dot2_trust_list_load();
// 0 when the self-signed certificate with this hash is on the list, else 28.
dot2_rc_t dot2_trusted_root(const uint8_t* cert_hash32);
// A listed root by HashedId8 (its signature marked valid), for chains whose root is not sent.
dot2_rc_t dot2_trust_get_cert_ptr(const uint8_t* hashid8, dot2_cert_rec_t* rec_out);
