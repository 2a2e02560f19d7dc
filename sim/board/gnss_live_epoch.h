// The sentences of the default receiver, which runs live on the host's UTC: one whole-second
// epoch of a Teseo at a fixed position, as its recordings show it (private to the model).
#pragma once

#include <cstdint>
#include <string>

#include "sim_gnss.h"

namespace sim::gnss {

// The epoch of POSIX second `utc_s` at `at`, in the receiver's order: $PSTMUTC, $PSTMTG, GGA,
// the GSA of GPS and of GLONASS, their GSV, RMC, $PSTMCPU. Every unit on the machine sends the
// same sentences for the same second.
std::string live_epoch(int64_t utc_s, const Position& at);

}  // namespace sim::gnss
