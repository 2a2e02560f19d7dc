// A recording stand-in of the V2X radio service and the MIB calls the WAVE stack makes: sockets
// by interface, sends and 1609.4 channel starts and ends recorded, channels running per
// interface (a send on a channel that is not running is refused with 2, as the service does),
// frames fed to the receive threads, faults on request. A deleted socket frees its interface
// and ends a receive blocked on it with 4. With the air on, a sent frame comes back
// on the same interface's socket, as from a peer on the channel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "v2x/v2x_api.h"

namespace v2x_standin {

struct sent_frame {
    int if_index;
    std::vector<uint8_t> data;
    v2x_send_params_t params;
    uint64_t protocol = 0;   // of the socket it was sent on
};

struct dot4_call {
    bool start;
    int if_index;
    int channel;
    int op_class;
    int time_slot;
    int immediate_access;
    bool operator==(const dot4_call&) const = default;
};

void reset();
std::vector<sent_frame> sent();
std::vector<dot4_call> calls();
int sockets_created();
int sockets_deleted();
bool socket_open(int if_index);
int accuracy_set();   // the last navSysTimeAccuracy written, -1 for none

void epd_fail(vltr_rc_t rc);
void send_fail(vltr_rc_t rc);
// The next receives take their frame and fail with rc; socket creation fails with rc.
void receive_fail(vltr_rc_t rc);
void create_fail(vltr_rc_t rc);
void start_fail(int channel, vltr_rc_t rc);
void air(bool on);
// Frames waiting in the interface's socket (not yet taken by its receive thread).
size_t pending(int if_index);

// Feeds one frame to the interface's socket.
void deliver(int if_index, const std::vector<uint8_t>& data, uint8_t channel, uint8_t rate = 12,
             int16_t power_dbm8 = -400, const uint8_t* src = nullptr);

// IPv6 over WAVE's sockets (protocol 0x86DD), one per interface besides the WSMP socket: they
// are deleted for real (a blocked receive returns 4) and can be refused.
void ip_socket_fail(vltr_rc_t rc);
bool ip_socket_open(int if_index);
int ip_socket_deletes();
// Feeds one frame to the interface's IPv6 socket; false when none is open.
bool deliver_ip(int if_index, const std::vector<uint8_t>& data, v2x_channel_id_t channel, const uint8_t* src = nullptr);

}  // namespace v2x_standin
