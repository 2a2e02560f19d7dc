// Logins refused to an address that keeps guessing: the FTP server and the telnet listeners
// record each failed login of a client address here (a connection closed for want of a login
// in time counts as one), and an address with kMaxFailures failures within kWindow is refused
// new sessions for kBlock (sim/ only). Addresses are host order.
#pragma once

#include <cstdint>

namespace sim::ip::login_guard {

constexpr unsigned kMaxFailures = 10;
constexpr uint64_t kWindowNs = 60'000'000'000ull;   // one minute
constexpr uint64_t kBlockNs = 60'000'000'000ull;

// True while the address may not start a session.
bool refused(uint32_t address);
// Records a failed login of the address.
void failed(uint32_t address);
// The address's failed logins in the current window (0 once it has passed).
unsigned failures(uint32_t address);

// The wait after a failed login before its reply, so that guesses cost time (milliseconds).
constexpr int kFailureDelayMs = 1000;

}  // namespace sim::ip::login_guard
