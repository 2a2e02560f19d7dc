// "test_us_sec": rounds of random messages encoded (unsigned or signed with a new certificate
// for the PSID) and decoded (and verified) by the 1609.2 library, with the time of each call,
// in a test thread of its own while the command polls for its end.
#pragma once

#include <cstdint>

#include "libcli/cli.h"

int cmd_test_us_sec(cli_instance_t* cli, const char* command, char* argv[], int argc);

// The dump of the test: "%02x" octets, a space before every fourth after the first, a break
// before every sixteenth, then "\nlength = %d\n".
void dot2_demo_dump(const uint8_t* data, uint32_t length);
