// Helpers of the 1609.2 library's tests: hex, the peers (openssl, tshark) over scratch files,
// the time of day set through the time base's writer, certificates under new handles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "security/dot2/dot2_cmh.h"

namespace dot2_test {

using Bytes = std::vector<uint8_t>;

std::string hex(const uint8_t* p, size_t n);
std::string hex(const Bytes& v);
Bytes unhex(const std::string& s);
std::string run(const std::string& cmd);

// A scratch folder for the peers' files.
struct Scratch {
    std::string dir;
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string write(const std::string& name, const Bytes& data) const;
    Bytes read(const std::string& name) const;
};

// openssl's view of a 33-byte compressed P-256 or brainpoolP256r1 key, as a PEM file.
std::string public_key_pem(const Scratch& s, const uint8_t* key33, bool brainpool = false);
Bytes der_integer(const uint8_t* v32);
// openssl dgst -sha256 -verify over data with (r, s).
bool openssl_verifies(const uint8_t* key33, const Bytes& data, const uint8_t* r, const uint8_t* s);
Bytes sha256(const Bytes& data);
// tshark's ieee1609dot2 dissector on the bytes (user DLT 147), verbose.
std::string tshark_view(const Bytes& msg);

// Once per test program: the SRAM, the ECC service, timer 0, the hash engine and the library.
void start_library(const std::string& name);
// Every handle, key cell and cached certificate forgotten, the time status not set.
void reset_library();

// The time of day set through the time base's writer (2026-05-04), or the status not set.
void set_system_time(bool set);

struct Cert {
    uint32_t cmh = 0;
    Bytes bytes;
};
Cert generate(uint32_t psid = 32);
// The build's default root with its private key under a new handle, so that the certificates
// generate() makes next are issued by it (and verify under the default trust list).
Cert install_default_root();
dot2_cert_rec_t parse(const Bytes& cert, dot2_rc_t expected = DOT2_OK);
Bytes hashid8(uint32_t cmh);

}  // namespace dot2_test
