// Channel-switching test traffic: two threads send numbered frames on one or two channels of an
// interface (payload byte 0 the send channel, byte 1 the cycle number) and count per channel
// what they send and what comes back; and two helpers that issue channel start and end requests
// through the default V2X service. The "dot4" command group drives them.
#pragma once

#include <cstdint>

#include "tarvel/platform/vltr_rc.h"
#include "v2x/v2x_api.h"

// Hooks kept for the command set's start and stop; they do nothing.
vltr_rc_t dot4_cli_start();
vltr_rc_t dot4_cli_stop();

// Starts a run: on `if_index` each cycle sends `packet_size` bytes (at most 1000) on channel 1,
// then on channel 2 unless its number is 0, and pauses `packet_hz` ms; `packet_amount` cycles (0:
// until stopped). Prints "Dot4 start: <size> <amount> <pause>". A run already going is stopped
// (with its result) first. 0, or the failing call's code after cleaning up.
vltr_rc_t dot4_cli_send_start(v2x_if_index_t if_index, v2x_channel_num_t ch1, v2x_op_class_t class1,
                              v2x_channel_num_t ch2, v2x_op_class_t class2, uint16_t packet_size,
                              uint32_t packet_amount, uint8_t packet_hz);
// Ends the run and prints its per-channel Tx and Rx counts; 0 (also when nothing runs).
vltr_rc_t dot4_cli_send_stop();

// A 1609.4 channel start or end request on the default service: its result, or the service
// lookup's failure.
vltr_rc_t dot4_cli_channel_start_request(v2x_if_index_t if_index, v2x_channel_num_t channel,
                                         v2x_op_class_t op_class, v2x_time_slot_t slot, uint8_t immediate_access);
vltr_rc_t dot4_cli_channel_end_request(v2x_if_index_t if_index, v2x_channel_num_t channel,
                                       v2x_op_class_t op_class);
