/*
 * Forwards traffic between WAVE short messages on the radio and UDP datagrams of a host, as
 * directed by a small table of rules. cmd_oslink builds the packet pool, mutex, WME handle and
 * command socket, loads the stored rules and then lets the command thread run. cmd_cvt_rule is the
 * client: it sends one request record over loopback UDP, and the thread answers with records of
 * the same type. An active rule owns a UDP socket and a WSM service, and shares its radio's
 * channel service. Both forwarding callbacks look rules up in the shared state under its mutex.
 */
#include "app/cmd_oslink.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "nx_api.h"
#include "nx_bsd.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/libc/posix_file.h"
#include "tarvel/net/net_ip.h"
#include "tx_api.h"
#include "wave/dot3_print.h"
#include "wave/port/i_print.h"

namespace {

// A relative name: rules_save and cmd_oslink change to B:/ before the file is used, and rules_load
// relies on its caller having done so.
constexpr const char* kRuleFile = "oslink.conf";
// Payload bytes of one pool packet, not a message limit: nx_packet_data_append chains further
// packets when a WSM is longer.
constexpr ULONG kPacketPayload = 128;
// ThreadX sleeps count timer ticks, so the second is converted; a tick of 10000 microseconds, for
// example, would give 100.
constexpr ULONG kOneSecond = 1000000 / TX_TICK_US;

// A channel service held on one radio. It is shared by the rules on that radio, so it outlives a
// single rule and goes with the last one.
struct channel_serv {
    uint16_t serv_index;
    uint8_t radio_number;
    uint8_t channel_number;
    uint8_t used;
};

// The link's one instance. `lock` keeps the rules and their sockets whole for the command
// thread and both forwarding callbacks.
struct oslink_state {
    // The index is the rule number. A slot counts only while its `valid` is set; an inactive slot
    // may still hold the fields of a deleted or failed rule.
    std::array<cmd_cvt_rule_cmd, kCvtRuleCount> rules{};
    // Each slot's pc_ip as a number, parsed once by slot_fill. It is the destination of forwarded
    // WSMs and the only sender accepted from UDP.
    std::array<uint32_t, kCvtRuleCount> pc_ip_num{};
    std::array<NX_UDP_SOCKET, kCvtRuleCount> sockets{};
    // Indexed directly by radio number, so entry 0 stays unused.
    std::array<channel_serv, 3> channels{};   // by radio number 1 and 2
    wme_handle_t wme_handle = 0;
    NX_IP* ip = nullptr;
    int fd_udp_cmd = -1;
    NX_PACKET_POOL pool{};
    bool pool_up = false;
    TX_MUTEX lock{};
    bool lock_up = false;
    TX_THREAD thread{};
    // The counters are volatile because the callbacks change them while console commands read and
    // clear them from another thread.
    volatile uint32_t wme_rx_count = 0;
    volatile uint32_t udp_rx_count = 0;
    volatile uint32_t wme_rx_dropped = 0;   // WSMs not forwarded: no packet at once
    // 0 is silent, 1 reports every hundredth forwarded message and 2 reports each one; 3 prints
    // totals once and is silent afterwards.
    int debug = 0;
};
oslink_state g;
// Backing memory of the packet pool. NetX places each packet's header here beside its 128 payload
// bytes, so fewer than 30720 / 128 = 240 packets fit.
alignas(16) unsigned char cvt_mem[30720];
// The host's formatted printing needs more than the chip's 5,120 bytes (see the listeners).
alignas(16) unsigned char cvt_udp_recv_stack[16384];

// Holds the rule mutex for a scope, so that each early return releases it. The mutex must already
// exist, which is why cmd_oslink creates it before loading rules or starting the thread.
struct locked {
    locked() { tx_mutex_get(&g.lock, TX_WAIT_FOREVER); }
    ~locked() { tx_mutex_put(&g.lock); }
    locked(const locked&) = delete;
    locked& operator=(const locked&) = delete;
};

constexpr std::array<uint8_t, 7> kChannels = {172, 174, 176, 178, 180, 182, 184};
constexpr std::array<uint8_t, 8> kRates = {6, 9, 12, 18, 24, 36, 48, 54};

template <class Array, class T>
bool one_of(const Array& values, T v) {
    return std::find(std::begin(values), std::end(values), v) != std::end(values);
}

// Four parts of 0 to 255 and nothing else.
bool host_address_valid(const char* text, size_t room) {
    // No terminator within the field means the text fills it completely; refusing that here keeps
    // the scan below inside the field.
    if (strnlen(text, room) >= room) return false;
    int parts = 0;
    for (const char* p = text;; ++p) {
        // strtoul would accept leading blanks and signs, so each part must begin with a digit.
        // This also refuses an empty part, as in "1..2.3" or a trailing dot.
        if (*p < '0' || *p > '9') return false;
        char* end = nullptr;
        unsigned long v = std::strtoul(p, &end, 10);
        // The length test refuses padded parts such as "0001", whose value alone would pass.
        if (v > 255 || end - p > 3) return false;
        ++parts;
        p = end;
        if (*p == '\0') return parts == 4;
        // A dot after the fourth part is refused, so "1.2.3.4.5" fails here, while "1.2.3" fails
        // at the terminator with only three parts.
        if (*p != '.' || parts == 4) return false;
    }
}

// The client's ranges (the rule number apart: it has its own reply), checked again by the
// server: a request from another client gets CMD_CVT_RET_FAIL and changes nothing.
bool rule_in_range(const cmd_cvt_rule_cmd& r) {
    // The port fields are wider than 16 bits, hence the upper limits. The command port is excluded
    // because the link's own command socket is bound to it.
    return (r.radio_number == 1 || r.radio_number == 2) &&
           one_of(kChannels, r.channel_number) && r.tx_power >= 12 && r.tx_power <= 25 && r.psid >= 1 &&
           r.psid <= 127 && r.dsrc_port != kCvtCommandPort && r.dsrc_port <= 0xFFFF && r.pc_port <= 0xFFFF &&
           one_of(kRates, r.data_rate) && host_address_valid(r.pc_ip, sizeof r.pc_ip);
}

void print_rule_fields(const cmd_cvt_rule_cmd& r) {
    dot3_printf("opcode %d, (ADD)\nrule_number %d, \nradio_number %d, \nchannel_number %d, \ntx_power %d, \n"
                "psid %d, \ndsrc_port %d, \npc_port %d, \npc_ip %s, \ndata_rate %d, \n\n",
                r.opcode, r.rule_number, r.radio_number, r.channel_number, r.tx_power, int(r.psid),
                int(r.dsrc_port), int(r.pc_port), r.pc_ip, r.data_rate);
}

// Copies a request into the slot named by its rule number, which the caller must have checked
// against kCvtRuleCount. The slot is left inactive whatever `valid` the request carried; callers
// set it once all resources are in place.
void slot_fill(const cmd_cvt_rule_cmd& r) {
    cmd_cvt_rule_cmd& s = g.rules[r.rule_number];
    s = r;
    s.pc_ip[sizeof s.pc_ip - 1] = '\0';
    s.state = 8;
    s.valid = 0;
    // ip_to_int cuts its text apart with strtok_r, so it works on a copy and the stored address
    // stays printable.
    char copy[sizeof s.pc_ip];
    std::memcpy(copy, s.pc_ip, sizeof copy);
    g.pc_ip_num[r.rule_number] = ip_to_int(copy);
}

// The slot's UDP socket: created, bound without waiting (a port in use is refused at once) and
// armed. 0, or the NetX code of the failed step with its line printed (`bind_text` names it).
UINT socket_open(unsigned slot, const char* bind_text) {
    // The port is read from the slot, so slot_fill must have run first.
    NX_UDP_SOCKET& s = g.sockets[slot];
    UINT rc = nx_udp_socket_create(g.ip, &s, const_cast<CHAR*>("cvt udp socket"), NX_IP_NORMAL, NX_FRAGMENT_OKAY,
                                   128, 30);
    if (rc != NX_SUCCESS) {
        dot3_printf("nx_udp_socket_create ether_udp_data_inst failure =%d\n", int(rc));
        return rc;
    }
    // The port must be free: rule_refusal keeps active rules on distinct ports, and NX_NO_WAIT
    // turns a clash with another user into an error instead of a wait.
    rc = nx_udp_socket_bind(&s, g.rules[slot].dsrc_port, NX_NO_WAIT);
    if (rc == NX_SUCCESS) rc = nx_udp_socket_receive_notify(&s, cvt_udp_rx_callback);
    if (rc != NX_SUCCESS) {
        dot3_printf("%s failure =%d\n", bind_text, int(rc));
        // Undoes the create, and the bind if it was the notification that failed, so the slot's
        // control block can be used for a later attempt.
        nx_udp_socket_unbind(&s);
        nx_udp_socket_delete(&s);
    }
    return rc;
}

// Unbinds first, because NetX refuses to delete a socket that is still bound.
void socket_close(unsigned slot) {
    nx_udp_socket_unbind(&g.sockets[slot]);
    nx_udp_socket_delete(&g.sockets[slot]);
}

// The radio's channel service when the link holds none there: 0, or the WME's code.
int channel_claim(uint8_t radio, uint8_t channel, bool* created) {
    *created = false;
    channel_serv& c = g.channels[radio];
    // The channel is not compared here: rule_refusal has already turned away a request whose
    // channel differs from that of an active rule on the same radio.
    if (c.used) return 0;
    channel_info info{0, 0, radio, channel, 3};
    int rc = wme_channel_serv_create(&g.wme_handle, &c.serv_index, &info);
    if (rc != 0) {
        dot3_printf("Error : wme_channel_serv_create = %d\n", rc);
        return rc;
    }
    c.used = 1;
    c.radio_number = radio;
    c.channel_number = channel;
    *created = true;
    dot3_printf("wme_channel_serv_create successful for channel = %d, radio = %d\n", channel, radio);
    return 0;
}

// Marks the radio free even if the WME reports an error, so that the next claim creates a service
// again. Callers make sure that no active rule still needs the channel.
void channel_release(uint8_t radio) {
    channel_serv& c = g.channels[radio];
    if (int rc = wme_channel_serv_delete(&g.wme_handle, c.serv_index); rc != 0)
        dot3_printf("Error :wme_channel_serv_delete = %d\n", rc);
    c.used = 0;
}

// The rule's WSM service with the link's notification: 0, or the WME's code (nothing left).
int wsm_open(unsigned slot) {
    cmd_cvt_rule_cmd& r = g.rules[slot];
    wsm_info info{0, r.psid};
    // The WME writes the service index into the slot itself, where rule_del and the failure paths
    // later read it to delete the service.
    int rc = wme_wsm_serv_create(&g.wme_handle, &r.serv_index, &info);
    if (rc != 0) {
        dot3_printf("wme_wsm_service = %d\n", rc);
        return rc;
    }
    // The notification is given the handle and no rule, so one callback serves all rules and finds
    // the right one by PSID.
    rc = wme_wsm_recv_notify(&g.wme_handle, cvt_wsm_rx_callback);
    if (rc != 0) {
        dot3_printf("wme_wsm_recv_notify = %d\n", rc);
        wme_wsm_serv_delete(&g.wme_handle, r.serv_index);
    }
    return rc;
}

// Why a new rule cannot join the active ones (CMD_CVT_RET_OK when it can): ADD's checks, and
// the loader's too, so that a stored rule never displaces or contradicts one loaded before it.
uint8_t rule_refusal(const cmd_cvt_rule_cmd& req) {
    if (!rule_in_range(req)) return CMD_CVT_RET_FAIL;
    // The first active rule that clashes decides, in the order of the flags.
    for (const cmd_cvt_rule_cmd& r : g.rules) {
        // Inactive slots keep old field values, which must not block a new rule.
        if (!r.valid) continue;
        if (r.psid == req.psid) return CMD_CVT_RET_PSID_EXIST;
        if (r.dsrc_port == req.dsrc_port) return CMD_CVT_RET_DSRC_PORT_EXIST;
        if (r.pc_port == req.pc_port) return CMD_CVT_RET_PC_PORT_EXIST;
        // A radio keeps one channel and a channel stays on one radio. With radio 1 active on 178,
        // a request for radio 1 on 180 stops here, one for radio 2 on 178 at the next test, and
        // radio 2 on 180 passes both.
        if (r.radio_number == req.radio_number && r.channel_number != req.channel_number) return CMD_CVT_RET_CHANNEL_ERROR;
        if (r.radio_number != req.radio_number && r.channel_number == req.channel_number)
            return CMD_CVT_RET_TWO_RADIO_SAME_CHANNEL_ERROR;
    }
    // Must come before the slot is indexed. As the clash loop runs first, repeating an active rule
    // unchanged is reported as an existing PSID and not as a used rule number.
    if (req.rule_number >= kCvtRuleCount) {
        dot3_printf("rule number error 2 \n");
        return CMD_CVT_RET_ERROR_RULE_NUMER;
    }
    if (g.rules[req.rule_number].valid) {
        dot3_printf("rule number error 1 \n");
        return CMD_CVT_RET_ERROR_RULE_NUMER;
    }
    return CMD_CVT_RET_OK;
}

// Installs a rule for the command thread, which holds the lock. It claims the channel, opens the
// socket and opens the WSM service in that order; a failure gives back what this call obtained and
// returns the code for the reply.
uint8_t rule_add(const cmd_cvt_rule_cmd& req) {
    print_rule_fields(req);
    if (uint8_t refusal = rule_refusal(req); refusal != CMD_CVT_RET_OK) return refusal;   // nothing is touched
    slot_fill(req);
    const unsigned slot = req.rule_number;
    bool created = false;
    if (channel_claim(req.radio_number, req.channel_number, &created) != 0) return CMD_CVT_RET_CHANNEL_CREATE_FAIL;
    uint8_t reply = CMD_CVT_RET_OK;
    if (socket_open(slot, "nx_udp_socket_bind cmd_data->dsrc_port") != NX_SUCCESS) {
        reply = CMD_CVT_RET_UDP_FAIL;
    } else {
        dot3_printf("nx_udp_socket_receive_notify OK\n");
        if (wsm_open(slot) != 0) {
            socket_close(slot);
            reply = CMD_CVT_RET_WSM_FAIL;
        }
    }
    if (reply != CMD_CVT_RET_OK) {
        // A channel that was already claimed may be carrying other rules, so only one created by
        // this call is released.
        if (created) channel_release(req.radio_number);
        return reply;
    }
    dot3_printf("wme_wsm_recv_notify add success\n");
    // Set last, so each failure return above leaves the slot inactive and unseen by the callbacks.
    g.rules[slot].valid = 1;
    return CMD_CVT_RET_OK;
}

// Takes a rule out of service. The slot becomes inactive even when the WME fails to delete the
// service; the reply then reports the failure, but the rule does not come back.
uint8_t rule_del(const cmd_cvt_rule_cmd& req) {
    dot3_printf("opcode %d, (DEL)\nrule_number %d, \n\n", req.opcode, req.rule_number);
    if (req.rule_number >= kCvtRuleCount || !g.rules[req.rule_number].valid) return CMD_CVT_RET_ERROR_RULE_NUMER;
    cmd_cvt_rule_cmd& r = g.rules[req.rule_number];
    // Cleared before the search for sharers below, which would otherwise count this rule as a user
    // of its own channel. The other fields remain readable through r.
    r.valid = 0;
    socket_close(req.rule_number);
    uint8_t reply = CMD_CVT_RET_OK;
    if (int rc = wme_wsm_serv_delete(&g.wme_handle, r.serv_index); rc != 0) {
        dot3_printf("wme_wsm_service = %d\ndelete rule %d fail \n", rc, req.rule_number);
        reply = CMD_CVT_RET_WSM_FAIL;
    } else {
        dot3_printf("wme_wsm_service to del success\ndelete rule %d OK \n", req.rule_number);
    }
    // With two rules on radio 1 and channel 178, deleting the first leaves the channel service up
    // for the second; deleting the second finds no sharer and releases it.
    bool shared = false;
    for (const cmd_cvt_rule_cmd& o : g.rules)
        shared = shared || (o.valid && o.radio_number == r.radio_number && o.channel_number == r.channel_number);
    if (!shared && g.channels[r.radio_number].used) channel_release(r.radio_number);
    return reply;
}

uint8_t rules_save() {
    dot3_printf("opcode %d, (SAVE) \n\n", CMD_CVT_RULE_SAVE);
    if (fw::chdir("B:/") != 0) {
        dot3_printf("chdir B:/ failed, errno %d\n", -errno);
        return CMD_CVT_RET_OPEN_FAIL;
    }
    // The earlier contents are cut off at once, so a write that fails later leaves a shorter file,
    // not the previous rules.
    int fd = fw::open(kRuleFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        dot3_printf("open %s fail \n", kRuleFile);
        return CMD_CVT_RET_OPEN_FAIL;
    }
    uint8_t reply = CMD_CVT_RET_OK;
    for (unsigned i = 0; i < kCvtRuleCount; ++i) {
        // Every slot is written as raw memory, active or not. The layout of cmd_cvt_rule_cmd is
        // therefore the file format, and changing the struct makes existing files unreadable as
        // rules.
        if (fw::write(fd, &g.rules[i], sizeof g.rules[i]) != ssize_t(sizeof g.rules[i])) {
            dot3_printf("write configuratin file fail\n");
            reply = CMD_CVT_RET_WRITE_FAIL;
            break;
        }
        if (g.rules[i].valid) dot3_printf("add %d rule ok\n", i);
    }
    if (fw::close(fd) != 0) dot3_printf("close file %s fail \n", kRuleFile);
    return reply;
}

// Replies have the same layout as requests, with the result in the opcode field. A failed send is
// only printed, and the client then runs into its receive timeout.
void reply_to(const nx::sockaddr_in& peer, const cmd_cvt_rule_cmd& record) {
    if (nx::sendto(g.fd_udp_cmd, &record, sizeof record, 0, reinterpret_cast<const nx::sockaddr*>(&peer),
                   sizeof peer) != ssize_t(sizeof record))
        dot3_printf("sendto ret=0x%X\n", unsigned(errno));
}

void reply_code(const nx::sockaddr_in& peer, uint8_t code) {
    cmd_cvt_rule_cmd r{};
    r.opcode = code;
    reply_to(peer, r);
}

// Sends one datagram for each active rule and then an end marker, which the client needs to stop
// reading. With no active rule the marker is sent alone. Listing also restarts both forwarding
// counters.
void rules_list(const nx::sockaddr_in& peer) {
    dot3_printf("opcode %d, (LIST) \n\n", CMD_CVT_RULE_LIST);
    for (const cmd_cvt_rule_cmd& r : g.rules) {
        if (!r.valid) continue;
        cmd_cvt_rule_cmd out = r;
        out.opcode = CMD_CVT_RET_RULE_LIST;
        reply_to(peer, out);
    }
    reply_code(peer, CMD_CVT_RET_RULE_LIST_EMPTY);
    g.wme_rx_count = 0;
    g.udp_rx_count = 0;
}

// At level 1 a count of 200 is printed and 201 is not; at level 2 both are.
void count_print(const char* what, uint32_t count) {
    if ((g.debug == 1 && count % 100 == 0) || g.debug == 2) dot3_printf("%s rx %d\n", what, int(count));
}

// Active rules have distinct PSIDs, so the first match is the only one. Returns -1 when no active
// rule has this PSID.
int rule_of_psid(uint32_t psid) {
    for (unsigned i = 0; i < kCvtRuleCount; ++i)
        if (g.rules[i].valid && g.rules[i].psid == psid) return int(i);
    return -1;
}

// Identifies the rule by the socket's bound port, which is unique among active rules. The caller
// must hold the lock.
int rule_of_socket(const NX_UDP_SOCKET* s) {
    for (unsigned i = 0; i < kCvtRuleCount; ++i)
        if (g.rules[i].valid && g.sockets[i].nx_udp_socket_port == s->nx_udp_socket_port) return int(i);
    return -1;
}

// Installs the rules written by rules_save. It does not hold the lock itself, since
// cmd_add_from_config takes it for each rule. A missing file is a normal start with no rules.
void rules_load() {
    struct stat st {};
    if (fw::stat(kRuleFile, &st) != 0) {
        if (errno == ENOENT) dot3_printf("%s rule file no exist\n", kRuleFile);
        else dot3_printf("stat %s fail, errno %d\n", kRuleFile, errno);
        return;
    }
    int fd = fw::open(kRuleFile, O_RDONLY);
    if (fd < 0) {
        dot3_printf("open %s fail (%d)\n", kRuleFile, errno);
        return;
    }
    // A rule that cannot be installed is told and skipped; the link goes on with the others.
    for (unsigned i = 0; i < kCvtRuleCount; ++i) {
        cmd_cvt_rule_cmd r{};
        ssize_t n = fw::read(fd, &r, sizeof r);
        if (n < 0) {
            dot3_printf("read configuratin file fail\n");
            break;
        }
        if (n != ssize_t(sizeof r)) break;   // the end, or a partial record
        // Inactive slots are stored too, and are passed over here. An active record goes to the
        // slot given by its rule_number, not by its place in the file.
        if (r.valid != 1) continue;
        if (cmd_add_from_config(r) == 0) dot3_printf("add %d rule ok\n", r.rule_number);
        else dot3_printf("rule %d in %s not installed\n", r.rule_number, kRuleFile);
    }
    if (fw::close(fd) != 0) dot3_printf("close file %s fail \n", kRuleFile);
}

}  // namespace

// Gives the address in the form NetX uses, first part in the highest byte: parts 1, 2, 3 and 4
// become 0x01020304. Fewer than four parts give 0. The text is modified.
uint32_t ip_to_int(char* text) {
    uint32_t parts[4] = {};
    int n = 0;
    char* save = nullptr;
    for (char* tok = strtok_r(text, " .", &save); tok && n < 4; tok = strtok_r(nullptr, " .", &save))
        parts[n++] = uint32_t(std::strtoul(tok, nullptr, 10));
    if (n < 4) return 0;
    return parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
}

wme_handle_t oslink_wme_handle() { return g.wme_handle; }

// The loader's counterpart of rule_add, returning 0 or -1. It claims the channel last, so no
// failure path has a channel to give back, and `created` is not needed afterwards.
int cmd_add_from_config(cmd_cvt_rule_cmd rule) {
    locked guard;
    if (rule_refusal(rule) != CMD_CVT_RET_OK) return -1;
    slot_fill(rule);
    const unsigned slot = rule.rule_number;
    if (socket_open(slot, "nx_udp_socket_bind cmd_data.dsrc_port") != NX_SUCCESS) return -1;
    if (wsm_open(slot) != 0) {
        socket_close(slot);
        return -1;
    }
    bool created = false;
    if (channel_claim(rule.radio_number, rule.channel_number, &created) != 0) {
        socket_close(slot);
        wme_wsm_serv_delete(&g.wme_handle, g.rules[slot].serv_index);
        return -1;
    }
    g.rules[slot].valid = 1;
    return 0;
}

void cvt_udp_recv_cmd_handler(ULONG) {
    // This thread saves the rule file, so it enables file access for itself first. If that fails
    // the thread ends and no command is answered.
    if (fs_thread_enable() != 0) {
        dot3_printf("fs_thread_enable fail \n");
        return;
    }
    dot3_printf("fs_thread_enable in cvt_udp_recv_cmd_handler success\n");
    for (;;) {
        dot3_printf("Receiving UDP command packet...\n");
        unsigned char buf[200];
        nx::sockaddr_in peer{};
        nx::socklen_t len = sizeof peer;
        ssize_t n = nx::recvfrom(g.fd_udp_cmd, buf, sizeof buf, 0, reinterpret_cast<nx::sockaddr*>(&peer), &len);
        if (n < 0) {
            dot3_printf("recv failed: %d\n", errno);
            continue;
        }
        // A longer datagram is accepted and only its first record is used.
        if (n < ssize_t(sizeof(cmd_cvt_rule_cmd))) continue;   // not a whole record: no reply
        cmd_cvt_rule_cmd req;
        std::memcpy(&req, buf, sizeof req);
        // Taken after the receive, so the callbacks are not held up while the thread waits for a
        // command. It covers the whole request including its reply and is released at the end of
        // the pass.
        locked guard;
        switch (req.opcode) {
        case CMD_CVT_RULE_ADD:
            reply_code(peer, rule_add(req));
            break;
        case CMD_CVT_RULE_DEL:
            reply_code(peer, rule_del(req));
            break;
        case CMD_CVT_RULE_LIST:
            rules_list(peer);
            break;
        case CMD_CVT_RULE_SAVE:
            reply_code(peer, rules_save());
            break;
        // An unknown opcode gets no reply, so its sender has to rely on a timeout.
        default:
            break;
        }
    }
}

// Radio to host: reads one WSM, finds the rule by PSID and sends the payload from the rule's own
// socket to its host. The message is taken from the WME before the lookup, so one without a rule
// is consumed and discarded.
void cvt_wsm_rx_callback(wme_handle_t* handle) {
    static in_wsm wsm;   // one receive thread runs the notification
    if (int rc = wme_wsm_recv(handle, &wsm, 0); rc != 0) {
        dot3_printf("wsm_recv = %d\n", rc);
        return;
    }
    locked guard;
    int slot = rule_of_psid(wsm.psid);
    if (slot < 0) {
        dot3_printf("No found wme_handle index\n");
        return;
    }
    // The WAVE stack's receive thread runs this: a message without a packet now is dropped and
    // counted, never waited for.
    NX_PACKET* p = nullptr;
    if (UINT rc = nx_packet_allocate(&g.pool, &p, NX_UDP_PACKET, NX_NO_WAIT); rc != NX_SUCCESS) {
        g.wme_rx_dropped = g.wme_rx_dropped + 1;
        dot3_printf("nx_packet_allocate ret=0x%X\n", rc);
        return;
    }
    if (UINT rc = nx_packet_data_append(p, wsm.data, wsm.length, &g.pool, NX_NO_WAIT); rc != NX_SUCCESS) {
        g.wme_rx_dropped = g.wme_rx_dropped + 1;
        dot3_printf("nx_packet_data_append ret=0x%X\n", rc);
        // The packet still belongs to this function until a send succeeds, so it must go back to
        // the pool here.
        nx_packet_release(p);
        return;
    }
    const cmd_cvt_rule_cmd& r = g.rules[slot];
    // On success NetX owns the packet and releases it; on an error it remains ours, hence the
    // release below. The datagram's source port is the rule's dsrc_port. A failed send counts
    // neither as received nor as dropped.
    if (UINT rc = nx_udp_socket_send(&g.sockets[slot], p, g.pc_ip_num[slot], r.pc_port); rc != NX_SUCCESS) {
        dot3_printf("nx_udp_socket_send ret=0x%X\n", rc);
        nx_packet_release(p);
        return;
    }
    count_print("wme", ++g.wme_rx_count);
}

// Host to radio: takes one datagram from the rule's socket and sends its payload as a WSM with the
// rule's radio, channel, rate, power and PSID. The static buffers are written only while the lock
// is held.
void cvt_udp_rx_callback(NX_UDP_SOCKET* socket) {
    static out_wsm wsm;   // the instance's one thread runs the notification
    static unsigned char data[kWsmDataSize];
    locked guard;
    NX_PACKET* p = nullptr;
    int slot = rule_of_socket(socket);
    if (slot < 0) {
        // The datagram is drained even without a matching rule, so it does not stay in the
        // socket's queue.
        if (nx_udp_socket_receive(socket, &p, NX_NO_WAIT) == NX_SUCCESS) nx_packet_release(p);
        return;
    }
    if (UINT rc = nx_udp_socket_receive(socket, &p, NX_NO_WAIT); rc != NX_SUCCESS) {
        dot3_printf("nx_udp_socket_receive fail %d \n", int(rc));
        return;
    }
    const cmd_cvt_rule_cmd& r = g.rules[slot];
    ULONG from = 0;
    UINT from_port = 0;
    nx_udp_source_extract(p, &from, &from_port);
    if (from != g.pc_ip_num[slot]) {   // only the rule's host sends through it
        nx_packet_release(p);
        return;
    }
    // Must precede the retrieve, which copies the whole packet chain and knows nothing of the size
    // of `data`.
    if (p->nx_packet_length > kWsmDataSize) {
        nx_packet_release(p);
        dot3_printf("wsm_send = %d\n", -1);
        return;
    }
    ULONG n = 0;
    if (UINT rc = nx_packet_data_retrieve(p, data, &n); rc != NX_SUCCESS) {
        dot3_printf(" nx_packet_data_retrieve fail %d \n", int(rc));
        nx_packet_release(p);
        return;
    }
    // The message is static, so it is reset to keep fields of the previous one from carrying over.
    wsm = out_wsm{};
    wsm.radio_number = r.radio_number;
    wsm.channel_number = r.channel_number;
    wsm.data_rate = r.data_rate;
    wsm.txpwr_level = int8_t(r.tx_power);
    wsm.psid = r.psid;
    // All ones is the broadcast address, so the message is not directed to one station.
    std::memset(wsm.dest_mac, 0xFF, sizeof wsm.dest_mac);
    wsm.extensions.channel = wsm.extensions.rate = wsm.extensions.power = 1;
    std::memcpy(wsm.data, data, n);
    wsm.length = uint16_t(n);
    int rc = wme_wsm_send(&g.wme_handle, &wsm);
    if (rc != 0) dot3_printf("wsm_send = %d\n", rc);
    // Released whether or not the WME took the message, because the payload has already been
    // copied out. Without it the packet would be lost to its pool.
    if (UINT rr = nx_packet_release(p); rr != NX_SUCCESS) dot3_printf("nx_packet_release fail %d\n", int(rr));
    // Despite its name, the counter advances only for datagrams that also went out by radio.
    if (rc == 0) count_print("udp", ++g.udp_rx_count);
}

// Brings the link up and returns 0, or -1 if a step failed. `up` carries the first failure
// forward: later set-up steps are skipped, while the change to B:/ and the closing one-second
// pause still take place.
int cmd_oslink(cli_instance_t*, const char*, char** argv, int argc) {
    bool up = true;
    if (!g.pool_up) {
        UINT rc = nx_packet_pool_create(&g.pool, "cvt_packet_pool", kPacketPayload, cvt_mem, sizeof cvt_mem);
        if (rc != NX_SUCCESS) {
            dot3_printf("nx_cpacket_pool_create failure =%d\n", int(rc));
            up = false;
        }
        g.pool_up = rc == NX_SUCCESS;
    }
    if (!g.lock_up && tx_mutex_create(&g.lock, const_cast<CHAR*>("oslink rules"), TX_NO_INHERIT) == TX_SUCCESS)
        g.lock_up = true;
    g.channels = {};
    for (cmd_cvt_rule_cmd& r : g.rules) r.valid = 0;
    dot3_printf("argc %d \n", argc);
    if (argc == 1) {
        dot3_printf("argv %s \n", argv[0]);
        int64_t level = i_atoi(argv[0]);
        // Another value leaves the level as it was; only oslink_debug can set 0 or 3.
        if (level == 1 || level == 2) g.debug = int(level);
    }
    // Undoes the WME handle and the pool for failures after wme_init. Clearing pool_up lets the
    // next call create the pool again; the mutex is kept.
    auto fail = [] {
        wme_exit(&g.wme_handle);
        if (g.pool_up) nx_packet_pool_delete(&g.pool);
        g.pool_up = false;
    };
    if (up) {
        if (int rc = wme_init(&g.wme_handle); rc != 0) {
            dot3_printf("wme_init Rx = %d\n", rc);
            up = false;
        } else if (vltr_rc_t ip = net_ip_trusted_instance_get(&g.ip); ip != VLTR_OK) {
            dot3_printf("Eth Initialization failure = %d\n", int(ip));
            fail();
            up = false;
        }
    }
    if (up) {
        dot3_printf("Creating command UDP socket...\n");
        g.fd_udp_cmd = nx::socket(AF_INET, SOCK_DGRAM, 0);
        // The zeroed address means any local interface, so requests are accepted from the network
        // as well as from the loopback client.
        nx::sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = nx::htons(kCvtCommandPort);
        if (g.fd_udp_cmd < 0) {
            dot3_printf("socket failed: %d\n", errno);
            fail();
            up = false;
        } else if (nx::bind(g.fd_udp_cmd, reinterpret_cast<nx::sockaddr*>(&any), sizeof any) != 0) {
            dot3_printf("bind failed: %d\n", errno);
            nx::soc_close(g.fd_udp_cmd);
            g.fd_udp_cmd = -1;
            fail();
            up = false;
        }
    }
    // The command thread starts after the stored rules: file calls leave the CPU on the host,
    // and the rules must be in place before the first command is taken.
    if (up && tx_thread_create(&g.thread, "cvt_udp_recv_thread", cvt_udp_recv_cmd_handler, 0, cvt_udp_recv_stack,
                               sizeof cvt_udp_recv_stack, 15, 15, TX_NO_TIME_SLICE, TX_DONT_START) != TX_SUCCESS) {
        fail();
        dot3_printf("cvt_udp_recv_thread create failure\n");
        up = false;
    }
    if (fw::chdir("B:/") != 0) dot3_printf("chdir B:/ failed\n");
    else if (up) rules_load();
    // Reached even if B:/ was unavailable: the link then runs without stored rules, and they can
    // be added by command.
    if (up) tx_thread_resume(&g.thread);
    if (tx_thread_sleep(kOneSecond) != TX_SUCCESS) dot3_printf("usleep fail \n");
    return up ? 0 : -1;
}

// Accepts levels 0 to 3; anything else prints the usage. Each accepted level restarts the
// forwarding counters, but only level 3 prints them first and clears the dropped count too.
int cmd_oslink_debug(cli_instance_t*, const char*, char** argv, int argc) {
    if (argc == 1) {
        dot3_printf("argv %s \n", argv[0]);
        int64_t level = i_atoi(argv[0]);
        if (level >= 0 && level <= 3) {
            g.debug = int(level);
            if (level == 3) {
                dot3_printf("wme_rx_count %d, udp_rx_count %d\n", int(g.wme_rx_count), int(g.udp_rx_count));
                dot3_printf("wme_rx_dropped %d\n", int(g.wme_rx_dropped));
                g.wme_rx_dropped = 0;
            }
            g.wme_rx_count = 0;
            g.udp_rx_count = 0;
            return 0;
        }
    }
    dot3_printf("Usage : oslink_debug <0 | 1 | 2 | 3> \n0 : disable debug \n1 or 2 : enable debug \n3 : print count\n");
    return 0;
}

namespace {

constexpr const char* kCvtUsage =
    "usage : \ncvt_rule <add|del|list> <rule_num> <radio_number> <channel_number> <tx_power> <psid> <dsrc_port> "
    "<pc_port> <pc_ip> <data_rate> \n\n"
    "<rule_num> 0 ~ 7\n"
    "<radio_number> 1 ~ 2 \n"
    "<channel_number> WSMP: 172 174 176 178 180 182 184 \n"
    "<tx_power> 12 ~ 25 \n"
    "<psid> 1 ~ 127 \n"
    "<dsrc_port> DSRC daughter board port number \n"
    "<pc_port> PC or iMX6 mother board port number \n"
    "<pc_ip> PC or iMX6 mother board IP address \n"
    "<data_rate> 6, 9, 12, 18, 24, 36, 48, 54 \n"
    "\nexample: \n"
    "cvt_rule add 0 1 178 18 123 1120 1120 192.168.10.46 12 \n"
    "cvt_rule del 1 \n"
    "cvt_rule list \n"
    "cvt_rule save \n";

// "add"'s arguments into the request, checked in order: false after the first failure's line.
bool add_request(char** argv, cmd_cvt_rule_cmd* req) {
    req->opcode = CMD_CVT_RULE_ADD;
    req->rule_number = uint8_t(i_atoi(argv[1]));
    if (req->rule_number >= kCvtRuleCount) return dot3_printf("Error rule_number %d \n", req->rule_number), false;
    req->radio_number = uint8_t(i_atoi(argv[2]));
    if (req->radio_number != 1 && req->radio_number != 2)
        return dot3_printf("Error radio_number %d \n", req->radio_number), false;
    req->channel_number = uint8_t(i_atoi(argv[3]));
    if (!one_of(kChannels, req->channel_number))
        return dot3_printf("Error channel_number %d, User/Provider use 172, 174, 176, 178, 180, 182, 184) \n",
                           req->channel_number),
               false;
    req->tx_power = uint8_t(i_atoi(argv[4]));
    if (req->tx_power < 12 || req->tx_power > 25)
        return dot3_printf("Error tx_power %d, (normally range 12~25 dBm)\n", req->tx_power), false;
    req->psid = uint32_t(i_atoi(argv[5]));
    if (req->psid < 1 || req->psid > 127)
        return dot3_printf("Error input psid %d, (normally range 1~127) \n", int(req->psid)), false;
    req->dsrc_port = uint32_t(i_atoi(argv[6]));
    if (req->dsrc_port == kCvtCommandPort)
        return dot3_printf(" Error : %d reserved for command server udp port \n", int(req->dsrc_port)), false;
    req->pc_port = uint32_t(i_atoi(argv[7]));
    // Four parts of three digits and three dots make 15 characters, the longest address text.
    if (std::strlen(argv[8]) > 15) return dot3_printf("Iput pc_ip %s over max lengh \n", argv[8]), false;
    // Copies at most one byte less than the field, so the zero already in its last byte remains as
    // terminator.
    std::strncpy(req->pc_ip, argv[8], sizeof req->pc_ip - 1);
    req->data_rate = uint8_t(i_atoi(argv[9]));
    if (!one_of(kRates, req->data_rate))
        return dot3_printf("Error data_rate %d, (normally data_rate 6, 9, 12, 18, 24, 36, 48, 54) \n", req->data_rate),
               false;
    return true;
}

// The next reply's result code, or -1 when none came within the client's wait.
int reply_receive(int fd, cmd_cvt_rule_cmd* reply) {
    unsigned char buf[1500];
    ssize_t n = nx::recv(fd, buf, sizeof buf, 0);
    // An empty datagram is treated like a timeout.
    if (n < 1) return -1;
    *reply = cmd_cvt_rule_cmd{};
    // A short reply fills only the front of the record and the rest stays zero; a long one is cut
    // to the record's size.
    std::memcpy(reply, buf, std::min(size_t(n), sizeof *reply));
    return reply->opcode;
}

// Pairs a reply code with the line shown to the user. Codes without an entry, such as
// CMD_CVT_RET_UDP_FAIL after an add, get the general failure line passed to reply_print.
struct reply_text {
    uint8_t code;
    const char* text;
};
constexpr reply_text kAddReplies[] = {
    {CMD_CVT_RET_OK, "CMD add success\n"},
    {CMD_CVT_RET_ERROR_RULE_NUMER, "CMD add error rule number\n"},
    {CMD_CVT_RET_PSID_EXIST, "CMD add error PSID always exist\n"},
    {CMD_CVT_RET_DSRC_PORT_EXIST, "CMD add error dsrc_port always exist\n"},
    {CMD_CVT_RET_PC_PORT_EXIST, "CMD add error pc_port always exist\n"},
    {CMD_CVT_RET_CHANNEL_ERROR, "CMD add error : the radio always set a channel, new rule have to set same channel\n"},
    {CMD_CVT_RET_TWO_RADIO_SAME_CHANNEL_ERROR, "CMD add error : two radio use same channel \n"},
};
constexpr reply_text kDelReplies[] = {
    {CMD_CVT_RET_OK, "CMD delete success\n"},
    {CMD_CVT_RET_ERROR_RULE_NUMER, "CMD delete error rule number\n"},
};
constexpr reply_text kSaveReplies[] = {
    {CMD_CVT_RET_OK, "CMD save success\n"},
    {CMD_CVT_RET_OPEN_FAIL, "CMD open config file error \n"},
};

// N is deduced from the table, so adding an entry needs no change here.
template <size_t N>
void reply_print(const reply_text (&table)[N], int code, const char* otherwise) {
    dot3_printf("CMD reply opcode %d\n", code);
    for (const reply_text& r : table)
        if (r.code == code) {
            dot3_printf("%s", r.text);
            return;
        }
    dot3_printf("%s", otherwise);
}

}  // namespace

// Runs on the console thread and touches neither the rules nor the lock: it checks the form, sends
// one record to the command thread and prints the answer. It returns 0 in every case, so the
// outcome is seen only in the printed text.
int cmd_cvt_rule(cli_instance_t*, const char*, char** argv, int argc) {
    cmd_cvt_rule_cmd req{};
    const char* form = argc >= 1 ? argv[0] : "";
    if (argc == 10 && std::strcmp(form, "add") == 0) {
        if (!add_request(argv, &req)) return 0;
    } else if (argc == 2 && std::strcmp(form, "del") == 0) {
        req.opcode = CMD_CVT_RULE_DEL;
        req.rule_number = uint8_t(i_atoi(argv[1]));
        dot3_printf("del %d\n", req.rule_number);
    } else if (argc == 1 && std::strcmp(form, "list") == 0) {
        req.opcode = CMD_CVT_RULE_LIST;
    } else if (argc == 1 && std::strcmp(form, "save") == 0) {
        req.opcode = CMD_CVT_RULE_SAVE;
    } else {
        dot3_printf("%s", kCvtUsage);
        return 0;
    }
    int fd = nx::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        dot3_printf("send error %d", fd);
        return 0;
    }
    // The two seconds apply to each receive, so a list may take longer in total as long as its
    // records keep coming.
    nx::timeval wait{2, 0};   // a reply comes at once, or not at all
    nx::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    nx::sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = nx::htons(kCvtCommandPort);
    // The loopback address, so the request goes to the command thread on this same device.
    server.sin_addr.s_addr = nx::htonl(0x7F000001u);
    ssize_t sent = nx::sendto(fd, &req, sizeof req, 0, reinterpret_cast<nx::sockaddr*>(&server), sizeof server);
    if (sent != ssize_t(sizeof req)) {
        dot3_printf("send error %d", int(sent));
        nx::soc_close(fd);
        return 0;
    }
    cmd_cvt_rule_cmd reply{};
    if (req.opcode == CMD_CVT_RULE_LIST) {
        dot3_printf("rule chan radio   TxPower psid DsrcPort PcPort pc_ip           rate  \n");
        // Reads one rule per datagram until the end marker. A timeout or an unexpected code also
        // ends the loop, so a lost marker cannot hang the console.
        for (;;) {
            int code = reply_receive(fd, &reply);
            if (code < 0) {
                dot3_printf("CMD rule list reply UDP packet recevie fail\n");
                break;
            }
            if (code == CMD_CVT_RET_RULE_LIST_EMPTY) {
                dot3_printf("rule list end\n");
                break;
            }
            if (code != CMD_CVT_RET_RULE_LIST) {
                dot3_printf("rule list fail\n");
                break;
            }
            // The text comes from a received record, so it is terminated before being printed as a
            // string.
            reply.pc_ip[sizeof reply.pc_ip - 1] = '\0';
            dot3_printf("%-5d%-5d%-8d%-8d%-5d%-9d%-7d%-16s%-5d\n", reply.rule_number, reply.channel_number,
                        reply.radio_number, reply.tx_power, int(reply.psid), int(reply.dsrc_port), int(reply.pc_port),
                        reply.pc_ip, reply.data_rate);
        }
    } else {
        int code = reply_receive(fd, &reply);
        if (code < 0) dot3_printf("CMD reply UDP packet recevie fail\n");
        else if (req.opcode == CMD_CVT_RULE_ADD) reply_print(kAddReplies, code, "CMD add fail\n");
        else if (req.opcode == CMD_CVT_RULE_DEL) reply_print(kDelReplies, code, "CMD delete fail\n");
        else reply_print(kSaveReplies, code, "CMD WRITE config file fail\n");
    }
    nx::soc_close(fd);
    return 0;
}
