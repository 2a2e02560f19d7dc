// The I2S audio test tone (a handler that nothing registers): a tone on the left channel, then
// on the right, then on both, each started five seconds after the one before.
#pragma once

#include "libcli/cli.h"

// The code of the first playback start (a failed first start stops the system).
int cmd_audio_test(cli_instance_t* cli, const char* command, char* argv[], int argc);

// The tone's samples: the low octet of the integer part of 127 * sin(2 * 3.14 * v), with
// v = 500 * sin(i / 20000 * 3.14 * 0.5).
uint8_t audio_tone_sample(unsigned i);
