// CCM (NIST SP 800-38C, RFC 3610) and the CCM pre-tag MAC over a 128-bit cipher registered with
// LibTomCrypt. The library ships a ccm_memory of its own that checks the tag itself; these live in
// the system's namespace so that no call resolves to the library's.
#pragma once

#include "tarvel/crypto/ltc.h"

namespace vltr::ltc {

// direction CCM_ENCRYPT encrypts pt into ct, CCM_DECRYPT decrypts ct into pt; both write the tag
// computed over the plaintext (after a decryption the caller compares it with the received one).
int ccm_memory(int cipher, const unsigned char* key, unsigned long keylen, symmetric_key* uskey,
               const unsigned char* nonce, unsigned long noncelen, const unsigned char* header,
               unsigned long headerlen, unsigned char* pt, unsigned long ptlen, unsigned char* ct,
               unsigned char* tag, unsigned long* taglen, int direction);

// CCM's CBC-MAC value T over the header and msg, neither encrypted nor masked.
int ccm_ptmac(int cipher, const unsigned char* key, unsigned long keylen, symmetric_key* uskey,
              const unsigned char* nonce, unsigned long noncelen, const unsigned char* header,
              unsigned long headerlen, const unsigned char* msg, unsigned long msglen, unsigned char* tag,
              unsigned long* taglen);

}  // namespace vltr::ltc
