// The unit's capture: pcap, link type 127 (802.11 with radiotap), a record for every frame the
// unit radiated or received, stamped with the frame's first-bit TSF.
#pragma once

#include <cstdint>
#include <string>

#include "sim_mac.h"

namespace sim::air {

bool capture_open(const std::string& path);
// A radiated frame (TX power) or a received one (antenna signal), at `tsf_us`.
void capture_frame(const sim::mac::Frame& frame, uint64_t tsf_us, bool received, int dbm);

}  // namespace sim::air
