// The UDP-to-WSM link: up to eight rules each tie a PSID to a local UDP port and a host
// address. A WSM with the rule's PSID goes to the host as a datagram; a datagram from the host
// to the rule's port goes out as a WSM. Rules are managed over the command port (UDP 3333) in
// 44-byte records, from the console by "cvt_rule", and kept in "B:/oslink.conf".
#pragma once

#include <cstddef>
#include <cstdint>

#include "libcli/cli.h"
#include "tx_api.h"
#include "wave/dot3_api.h"

struct NX_UDP_SOCKET;

constexpr unsigned kCvtRuleCount = 8;
constexpr uint16_t kCvtCommandPort = 3333;

// One rule, request or reply: the same little-endian layout in memory, in the file and on the
// command port.
struct cmd_cvt_rule_cmd {
    uint8_t opcode;
    uint8_t rule_number;
    uint8_t service;
    uint8_t radio_number;
    uint8_t channel_number;
    uint8_t tx_power;
    uint8_t reserved0[2];
    uint32_t psid;
    uint32_t dsrc_port;
    uint32_t pc_port;
    char pc_ip[16];
    uint8_t state;
    uint8_t valid;
    uint8_t data_rate;
    uint8_t reserved1;
    uint16_t serv_index;
    uint8_t reserved2[2];
};
static_assert(sizeof(cmd_cvt_rule_cmd) == 44);
static_assert(offsetof(cmd_cvt_rule_cmd, psid) == 8 && offsetof(cmd_cvt_rule_cmd, pc_ip) == 20);
static_assert(offsetof(cmd_cvt_rule_cmd, state) == 36 && offsetof(cmd_cvt_rule_cmd, serv_index) == 40);

enum cmd_cvt_opcode : uint8_t {
    CMD_CVT_RULE_ADD = 1,
    CMD_CVT_RULE_DEL = 2,
    CMD_CVT_RULE_LIST = 3,
    CMD_CVT_RULE_SAVE = 4,
    CMD_CVT_RET_OK = 5,
    CMD_CVT_RET_ERROR_RULE_NUMER = 6,
    CMD_CVT_RET_FAIL = 7,   // the server's refusal of a request outside the client's ranges
    CMD_CVT_RET_RULE_LIST = 8,
    CMD_CVT_RET_RULE_LIST_EMPTY = 9,
    CMD_CVT_RET_PSID_EXIST = 10,
    CMD_CVT_RET_DSRC_PORT_EXIST = 11,
    CMD_CVT_RET_PC_PORT_EXIST = 12,
    CMD_CVT_RET_CHANNEL_ERROR = 13,
    CMD_CVT_RET_TWO_RADIO_SAME_CHANNEL_ERROR = 14,
    CMD_CVT_RET_UDP_FAIL = 15,
    CMD_CVT_RET_WSM_FAIL = 16,
    CMD_CVT_RET_OPEN_FAIL = 17,
    CMD_CVT_RET_WRITE_FAIL = 18,
    CMD_CVT_RET_CHANNEL_CREATE_FAIL = 19,
};

// Starts the link (the application entry calls it once): 0, or -1 when it could not start.
int cmd_oslink(cli_instance_t* cli, const char* command, char** argv, int argc);
int cmd_oslink_debug(cli_instance_t* cli, const char* command, char** argv, int argc);
int cmd_cvt_rule(cli_instance_t* cli, const char* command, char** argv, int argc);

void cvt_udp_recv_cmd_handler(ULONG input);
int cmd_add_from_config(cmd_cvt_rule_cmd rule);
void cvt_wsm_rx_callback(wme_handle_t* handle);
void cvt_udp_rx_callback(NX_UDP_SOCKET* socket);
// "a.b.c.d" as first << 24 | ... | fourth; 0 with fewer than four parts. Cuts `text`.
uint32_t ip_to_int(char* text);

// The link's WME handle (0 before the start), for tests and the console.
wme_handle_t oslink_wme_handle();
