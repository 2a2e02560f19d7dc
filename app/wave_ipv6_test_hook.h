// Test boot parameter "wave_ipv6_test=<if>,<channel>,<count>[,<peer mac>]": IPv6 over WAVE on
// that radio interface and channel (class 1, rate 12, 20 dBm; the radio is started there) with a
// link-local address from the trusted interface's MAC, `count` hand-built ICMPv6 echo requests
// through the driver to ff02::1 or to the link-local address of the peer's MAC, and a thread that
// prints "wave ipv6 rx %d" once a second while the received count changes.
#pragma once

// Runs the test for the parameter's value: 0, or -1 for a value it cannot use.
int wave_ipv6_test_run(const char* value);
// The application entry's call: runs the test when the boot parameter is set.
void wave_ipv6_test_boot();
