// The WSA signing certificate: a certificate for PSID 135 and its private key, as two lines of
// hexadecimal text in the file on B: that the boot parameter "wsa_cert_file" names, or the
// build's own pair (a self-signed certificate valid from 2004 for 40 years, so that units whose
// clock was never set verify each other).
#pragma once

#include <cstdint>

constexpr const char* WSA_CERT_FILE_PARAM = "wsa_cert_file";

// Loads the pair into a new certificate-management handle (stored in `cmh_out` when given):
// 0, or non-zero when the setting cannot be read or the library refuses the handle or the pair.
int load_static_wsa_cert(uint32_t* cmh_out = nullptr);
// The application entry's call: loads the pair once when the test boot parameter
// "wsa_cert_load" is 1.
void wsa_cert_boot();
