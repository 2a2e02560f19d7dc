// The WAVE short message protocol header: build, parse and the dispatch of a received message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wave/dot3_api.h"
#include "wave/dot4_wave.h"

// Writes header and data into `buffer`; `length` holds the capacity on entry and the written
// length on return. 0, or -1 for any refusal.
int _wsm_encap_hdr(uint8_t* buffer, uint16_t* length, const out_wsm* wsm);
// Writes the p-encoded PSID (at most 4 octets); the octets written, 0 for a PSID too large.
size_t psid_encode(uint32_t psid, uint8_t* out);
// Octets used by the p-encoded PSID (0 for none).
size_t psid_decode(uint32_t* psid, const uint8_t* octets, size_t available);
// Parses one received frame into `wsm`; false drops it.
bool wsmp_parse(const wave_frame* frame, in_wsm* wsm);
// The receive hook: parse and dispatch (WSA or the handle that registered the PSID).
void wsmp_rcv(wave_frame* frame);
