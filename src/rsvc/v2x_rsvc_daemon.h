// The remote-service daemon: opens and closes the forwarding rows' V2X sockets, sends the
// payload of each V2X send request from the host on the named row's socket, and turns each
// frame a row's socket receives into a V2X receive indication for the host. Event bit n of
// "V2X_RSVC_EVENT" is set while row n has a socket.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rsvc/rsvc_db.h"

vltr_rc_t v2x_rsvc_daemon_init();
vltr_rc_t v2x_rsvcd_daemon_socket_create(unsigned row);
vltr_rc_t v2x_rsvcd_daemon_socket_remove(unsigned row);
vltr_rc_t v2x_rsvc_daemon_statistics_get(unsigned row, rsvc_daemon_statistics_t* statistics);

// One V2X send request from the host (pdu of *pdu_length bytes); *reply is set to 0.
vltr_rc_t v2x_rsvcd_tx_packet_received_callback(const uint8_t* pdu, const size_t* pdu_length, uint16_t host_port,
                                                int* reply);
// Waits for the row's socket and one frame on it; builds its receive indication in pdu (of
// *pdu_length bytes in, the message's length out) and names the host's address (first octet
// in the lowest-addressed byte) and port.
vltr_rc_t v2x_rsvcd_rx_packet_receive(unsigned row, uint8_t* pdu, size_t* pdu_length, uint32_t* remote_ip_address,
                                      uint16_t* remote_port);
