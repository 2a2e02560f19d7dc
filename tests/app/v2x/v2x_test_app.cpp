// The V2X test application: in place of the reference application's entry, one console command
// "v2x" that opens V2X sockets, sends frames with given parameters, prints each frame received,
// issues channel start and end requests and sets EPD. Program tests and the benchmark drive it.
//
//   v2x send IF TYPE DEST SIZE RATE POWER OP/CH COUNT INTERVAL_MS [stamp] [wsmp] [wait] [expiry=MS]
//        TYPE hex, 0 = raw; COUNT frames, every INTERVAL_MS (0: back to back, a send refused
//        with 11 is tried again once a quarter of the frame pool is free); stamp: the first 8 bytes carry the interface's TSF at the send;
//        wsmp: a WSMP header (PSID 0x20) in front of the payload
//   v2x recv IF TYPE        print every frame of the binding (a thread per socket)
//   v2x count IF TYPE       the same thread, counting instead of printing; v2x report IF TYPE
//        prints the count, the first and last receive times and, for stamped frames, the
//        median, 99th percentile and maximum of the TSF when v2x_receive returned minus the
//        stamp (the end-to-end latency, v2x_send to v2x_receive), then starts again
//   v2x stall IF TYPE       a socket that nobody reads
//   v2x open IF TYPE        one more socket for the binding (prints the result only)
//   v2x poll IF TYPE SIZE [interval]  one receive without waiting (or with an interval wait)
//   v2x stats IF TYPE       its queue and drops; v2x pools: the pools' free entries
//   v2x close IF TYPE; v2x addr: both interfaces' addresses
//   v2x start IF OP/CH SLOT IA | v2x end IF OP/CH | v2x endind IF (prints each channel end)
//   v2x interval IF A_MS B_MS   channel switching's slot intervals (checked at the next slot-1 start)
//   v2x epd 0|1
//   v2x wsmcount | wsmreport | wsmsend ...   WSMs through the WAVE stack (v2x_test_wsm.h)
//   v2x busy IF SIZE COUNT PERIOD_MS ROUNDS  a thread that sends COUNT frames (type 0x88b5) back to back at
//        the start of every period, on a schedule of kernel ticks that does not drift
//   v2x cbr IF              the channel busy ratio of the interface's last period
//   v2x cbrsum IF           the DCC monitor's sum of busy counts (8 us units) so far
//   v2x mib NAME IF [VALUE]  an interface's WLAN MIB variable through the adapter, read or set
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libcli/cli.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/platform/vltr_os.h"
#include "tarvel/wlan/wlan_dcc.h"
#include "tarvel/wlan/wlan_mac.h"
#include "tarvel/wlan/wlan_mib.h"
#include "v2x/v2x_api.h"
#include "v2x/v2x_hw_service.h"
#include "v2x/v2x_mib.h"
#include "v2x_test_util.h"
#include "v2x_test_wsm.h"

namespace {

constexpr size_t kSockets = 8;

struct slot_t {
    bool used;
    v2x_if_index_t if_index;
    uint64_t type;
    v2x_socket_t* socket;
    bool reading;
    bool quiet;
    uint32_t count;
    uint64_t first_us, last_us;
    std::array<uint32_t, 4096> latency_us;
    uint32_t latencies;
    vltr_mutex_t lock;
    vltr_thread_t thread;
    alignas(16) std::array<uint8_t, 16384> stack;
};
std::array<slot_t, kSockets> slots{};
struct end_reader_t {
    bool running;
    v2x_if_index_t if_index;
    vltr_thread_t thread;
    alignas(16) std::array<uint8_t, 8192> stack;
};
std::array<end_reader_t, 2> end_readers{};
struct busy_sender_t {
    bool running;
    v2x_socket_t* socket;
    size_t size;
    unsigned count;
    ULONG period_ticks;
    unsigned rounds;
    vltr_thread_t thread;
    alignas(16) std::array<uint8_t, 8192> stack;
};
busy_sender_t busy_sender{};

// The WLAN MIB variables "v2x mib" reaches, read and set through the adapter.
struct mib_row_t {
    const char* name;
    vltr_rc_t (*get)(mib_service_t*, int32_t, int32_t*);
    vltr_rc_t (*set)(mib_service_t*, int32_t, int32_t);
};
constexpr mib_row_t kMibRows[] = {
    {"wlanFrequency", mib_get_wlanFrequency, mib_set_wlanFrequency},
    {"wlanDefaultTxDataRate", mib_get_wlanDefaultTxDataRate, mib_set_wlanDefaultTxDataRate},
    {"wlanDefaultTxPowerDbm8", mib_get_wlanDefaultTxPowerDbm8, mib_set_wlanDefaultTxPowerDbm8},
    {"wlanShortRetryLimit", mib_get_wlanShortRetryLimit, mib_set_wlanShortRetryLimit},
    {"wlanPhyOFDMChannelWidth",
     [](mib_service_t* s, int32_t i, int32_t* v) {
         mib_wlanPhyOFDMChannelWidth_t w{};
         const vltr_rc_t rc = mib_get_wlanPhyOFDMChannelWidth(s, i, &w);
         *v = w;
         return rc;
     },
     [](mib_service_t* s, int32_t i, int32_t v) {
         return mib_set_wlanPhyOFDMChannelWidth(s, i, mib_wlanPhyOFDMChannelWidth_t(v));
     }},
    // A scalar: the interface is ignored.
    {"wlanEpdEnabled",
     [](mib_service_t* s, int32_t, int32_t* v) {
         int e = 0;
         const vltr_rc_t rc = mib_get_wlanEpdEnabled(s, &e);
         *v = e;
         return rc;
     },
     [](mib_service_t* s, int32_t, int32_t v) { return mib_set_wlanEpdEnabled(s, v); }},
};

using v2x_test::number;

bool parse_channel(const char* text, v2x_channel_id_t* ch) {
    const char* slash = std::strchr(text, '/');
    if (!slash) return false;
    ch->op_class = v2x_op_class_t(number(text));
    ch->channel_num = v2x_channel_num_t(number(slash + 1));
    return true;
}

bool parse_mac(const char* text, eui48_t* mac) {
    unsigned b[6];
    if (std::sscanf(text, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) return false;
    for (int i = 0; i < 6; ++i) mac->octets[i] = uint8_t(b[i]);
    return true;
}

slot_t* find(v2x_if_index_t if_index, uint64_t type) {
    for (slot_t& s : slots)
        if (s.used && s.if_index == if_index && s.type == type) return &s;
    return nullptr;
}

// The socket of the binding, opened on first use; null after printing why not.
slot_t* socket_of(v2x_if_index_t if_index, uint64_t type) {
    if (slot_t* s = find(if_index, type)) return s;
    for (slot_t& s : slots) {
        if (s.used) continue;
        v2x_service_t* service = nullptr;
        vltr_rc_t rc = v2x_default_service_get(&service);
        const v2x_socket_config_t config{if_index, {V2X_FRAME_TYPE_DATA, type}};
        v2x_socket_t* socket = nullptr;
        if (rc == VLTR_OK) rc = v2x_socket_create(service, &socket, &config);
        fw::printf("v2x open if=%u type=0x%04llx rc=%u\n", unsigned(if_index), (unsigned long long)type, rc);
        if (rc != VLTR_OK) return nullptr;
        s.used = true;
        s.if_index = if_index;
        s.type = type;
        s.socket = socket;
        s.reading = false;
        s.quiet = false;
        s.count = s.latencies = 0;
        if (!s.lock.created) vltr_mutex_create(&s.lock, "v2x test slot");
        return &s;
    }
    fw::printf("v2x open: no free socket\n");
    return nullptr;
}

void hex_mac(const eui48_t& m, char* out) {
    std::snprintf(out, 18, "%02x:%02x:%02x:%02x:%02x:%02x", m.octets[0], m.octets[1], m.octets[2], m.octets[3],
                 m.octets[4], m.octets[5]);
}

void reader(void* arg) {
    auto* s = static_cast<slot_t*>(arg);
    static thread_local std::array<uint8_t, 3072> frame;
    for (;;) {
        size_t size = frame.size();
        v2x_receive_params_t p{};
        const vltr_rc_t rc = v2x_receive(s->socket, frame.data(), &size, &p, &vltr_wait_forever);
        const uint64_t received_us = v2x_test::tsf_us(int(s->if_index));   // when the frame reached the user
        if (rc != VLTR_OK) {
            fw::printf("v2x recv if=%u end rc=%u\n", unsigned(s->if_index), rc);
            return;
        }
        uint64_t type = s->type;
        if (type == 0 && size >= 8) type = uint64_t(frame[6]) << 8 | frame[7];   // the link header is in front
        uint64_t stamp = 0;
        if (size >= 8) std::memcpy(&stamp, frame.data(), 8);
        if (s->quiet) {
            vltr_mutex_lock(&s->lock);
            if (s->count++ == 0) s->first_us = p.receive_time_us;
            s->last_us = p.receive_time_us;
            if (stamp && stamp <= received_us && s->latencies < s->latency_us.size())
                s->latency_us[s->latencies++] = uint32_t(received_us - stamp);
            vltr_mutex_unlock(&s->lock);
            continue;
        }
        char src[18], dst[18];
        hex_mac(p.source_address, src);
        hex_mac(p.dest_address, dst);
        fw::printf("v2x rx if=%u len=%zu type=0x%04llx src=%s dst=%s ch=%u/%u rate=%u power=%d prio=%d time=%llu stamp=%llu\n",
                   unsigned(s->if_index), size, (unsigned long long)type, src, dst, unsigned(p.channel_id.op_class),
                   unsigned(p.channel_id.channel_num), unsigned(p.datarate), int(p.power_dbm8), int(p.user_priority),
                   (unsigned long long)p.receive_time_us, (unsigned long long)stamp);
    }
}

void end_reader(void* arg) {
    auto* r = static_cast<end_reader_t*>(arg);
    v2x_service_t* service = nullptr;
    if (v2x_default_service_get(&service) != VLTR_OK) return;
    for (;;) {
        v2x_dot4_channel_end_indication_t ind{r->if_index, {}, V2X_DOT4_CHANNEL_END_REASON_UNSPECIFIED};
        const vltr_rc_t rc = v2x_dot4_channel_end_receive(service, &ind, &vltr_wait_forever);
        fw::printf("v2x endind if=%u rc=%u ch=%u/%u reason=%u\n", unsigned(r->if_index), rc,
                   unsigned(ind.channel_id.op_class), unsigned(ind.channel_id.channel_num), unsigned(ind.reason));
        if (rc != VLTR_OK) return;
    }
}

void busy_send(void* arg) {
    auto* b = static_cast<busy_sender_t*>(arg);
    static std::array<uint8_t, 2048> payload;
    v2x_send_params_t p{};
    p.dest_address = {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};
    p.power_dbm8 = -32768;
    p.user_priority = 7;
    unsigned refused = 0;
    ULONG next = tx_time_get();
    for (unsigned round = 0; round < b->rounds; ++round) {
        for (unsigned i = 0; i < b->count; ++i)
            if (v2x_send(b->socket, payload.data(), std::min(b->size, payload.size()), &p, nullptr) != VLTR_OK)
                ++refused;
        next += b->period_ticks;
        const ULONG now = tx_time_get();
        if (LONG(next - now) > 0) tx_thread_sleep(next - now);
    }
    fw::printf("v2x busy done rounds=%u refused=%u\n", b->rounds, refused);
    b->running = false;
}

int cmd_send(char* argv[], int argc) {
    if (argc < 10) return 1;
    const auto if_index = v2x_if_index_t(number(argv[1]));
    slot_t* s = socket_of(if_index, number(argv[2]));
    if (!s) return 0;
    v2x_send_params_t p{};
    const size_t size = number(argv[4]);
    if (!parse_mac(argv[3], &p.dest_address) || !parse_channel(argv[7], &p.channel_id)) return 1;
    p.datarate = v2x_datarate_t(number(argv[5]));
    p.power_dbm8 = v2x_power_dbm8_t(std::strtol(argv[6], nullptr, 0));
    p.user_priority = 7;
    const unsigned long count = number(argv[8]), interval_ms = number(argv[9]);
    bool stamp = false, wsmp = false, wait = false;
    for (int i = 10; i < argc; ++i) {
        if (std::strcmp(argv[i], "stamp") == 0) stamp = true;
        else if (std::strcmp(argv[i], "wsmp") == 0) wsmp = true;
        else if (std::strcmp(argv[i], "wait") == 0) wait = true;
        else if (std::strncmp(argv[i], "expiry=", 7) == 0) p.expiry_time_ms = v2x_expiry_time_ms_t(number(argv[i] + 7));
    }
    static std::array<uint8_t, 4096> payload;
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i);
    if (wsmp) {   // version 3, no options, TPID 0, PSID 0x20, a one-byte length
        const uint8_t header[4] = {0x03, 0x00, 0x20, uint8_t(size > 4 ? (size - 4) & 0x7F : 0)};
        std::memcpy(payload.data(), header, sizeof header);
    }
    unsigned long sent = 0, refused = 0;
    vltr_rc_t last = VLTR_OK;
    for (unsigned long i = 0; i < count;) {
        if (stamp) {
            const uint64_t now = v2x_test::tsf_us(int(if_index));
            std::memcpy(payload.data(), &now, 8);
        }
        last = v2x_send(s->socket, payload.data(), size < payload.size() ? size : payload.size(), &p,
                        wait ? &vltr_wait_forever : nullptr);
        if (last == VLTR_ERR_NO_MEMORY && interval_ms == 0) {
            ++refused;
            v2x_test::pool_wait();
            continue;
        }
        if (last == VLTR_OK) ++sent;
        else ++refused;
        ++i;
        if (interval_ms) tx_thread_sleep((interval_ms * 1000 + 499) / 500);
        if (last != VLTR_OK && last != VLTR_ERR_NO_MEMORY) break;
    }
    fw::printf("v2x send if=%u sent=%lu refused=%lu rc=%u\n", unsigned(if_index), sent, refused, last);
    return 0;
}

int cmd_v2x(cli_instance_t*, const char*, char* argv[], int argc) {
    if (argc < 1 || argv[0][0] == '?') {
        fw::printf("v2x send|recv|stall|stats|close|pools|start|end|endind|epd ...\n");
        return 1;
    }
    const char* op = argv[0];
    if (std::strcmp(op, "send") == 0) return cmd_send(argv, argc);
    if (std::strncmp(op, "wsm", 3) == 0) return v2x_test_wsm(argv, argc);
    if (std::strcmp(op, "pools") == 0) {
        v2x_hw_pool_stats_t pools{};
        v2x_hw_pool_stats_get(&pools);
        fw::printf("v2x pools size=%zu blocks=%zu packets=%zu\n", pools.pool_size, pools.blocks_free, pools.packets_free);
        return 0;
    }
    if (std::strcmp(op, "addr") == 0) {
        for (int dev = 0; dev < 2; ++dev) {
            eui48_t a{};
            wlan_get_dev_addr(dev, a.octets);
            char text[18];
            hex_mac(a, text);
            fw::printf("v2x addr if=%d %s\n", dev + 1, text);
        }
        return 0;
    }
    if (std::strcmp(op, "open") == 0 && argc >= 3) {
        v2x_service_t* service = nullptr;
        vltr_rc_t rc = v2x_default_service_get(&service);
        const v2x_socket_config_t config{v2x_if_index_t(number(argv[1])), {V2X_FRAME_TYPE_DATA, number(argv[2])}};
        v2x_socket_t* socket = nullptr;
        if (rc == VLTR_OK) rc = v2x_socket_create(service, &socket, &config);
        if (socket) v2x_socket_delete(socket);
        fw::printf("v2x open if=%u type=0x%04llx rc=%u\n", unsigned(config.if_index),
                   (unsigned long long)config.protocol.protocol_id, rc);
        return 0;
    }
    if (std::strcmp(op, "poll") == 0 && argc >= 4) {
        slot_t* s = socket_of(v2x_if_index_t(number(argv[1])), number(argv[2]));
        if (!s) return 0;
        static std::array<uint8_t, 3072> frame;
        size_t size = std::min<size_t>(number(argv[3]), frame.size());
        const vltr_wait_t interval{VLTR_WAIT_INTERVAL, 1000};
        v2x_receive_params_t p{};
        const vltr_rc_t rc = v2x_receive(s->socket, frame.data(), &size, &p, argc > 4 ? &interval : nullptr);
        fw::printf("v2x poll if=%u rc=%u len=%zu\n", unsigned(s->if_index), rc, rc == VLTR_OK ? size : 0);
        return 0;
    }
    if (std::strcmp(op, "epd") == 0 && argc > 1) {
        v2x_hw_epd_enabled_set(int(number(argv[1])));
        fw::printf("v2x epd=%lu\n", number(argv[1]));
        return 0;
    }
    if (std::strcmp(op, "cbr") == 0 && argc >= 2) {
        int cbr = -1;
        const vltr_rc_t rc = dcc_cbr_get(int(number(argv[1])), &cbr);
        fw::printf("v2x cbr if=%lu cbr=%d rc=%u\n", number(argv[1]), cbr, rc);
        return 0;
    }
    if (std::strcmp(op, "cbrsum") == 0 && argc >= 2) {
        int sum = -1;
        const vltr_rc_t rc = dcc_cb_stats_get(int(number(argv[1])), &sum);
        fw::printf("v2x cbrsum if=%lu sum=%d rc=%u\n", number(argv[1]), sum, rc);
        return 0;
    }
    if (std::strcmp(op, "busy") == 0 && argc >= 6) {
        // Type 0x88b5 (local experimental): tshark shows its payload as plain data.
        slot_t* s = socket_of(v2x_if_index_t(number(argv[1])), 0x88b5);
        if (!s || busy_sender.running) return 0;
        busy_sender.socket = s->socket;
        busy_sender.size = number(argv[2]);
        busy_sender.count = unsigned(number(argv[3]));
        busy_sender.period_ticks = ULONG(number(argv[4]) * 2);
        busy_sender.rounds = unsigned(number(argv[5]));
        if (busy_sender.thread.created) vltr_thread_join(&busy_sender.thread);
        const vltr_thread_attr_t attr{"v2x test busy sender", busy_sender.stack.data(), busy_sender.stack.size(), 10,
                                      0, 0};
        busy_sender.running = vltr_thread_create(&busy_sender.thread, &attr, busy_send, &busy_sender) == VLTR_OK;
        fw::printf("v2x busy started=%d\n", int(busy_sender.running));
        return 0;
    }
    if (std::strcmp(op, "mib") == 0 && argc >= 3) {
        const mib_row_t* row = nullptr;
        for (const mib_row_t& r : kMibRows)
            if (std::strcmp(r.name, argv[1]) == 0) row = &r;
        if (!row) return 1;
        mib_service_t* mib = nullptr;
        vltr_rc_t rc = mib_default_service_get(&mib);
        const auto index = int32_t(number(argv[2]));
        int32_t value = 0;
        if (rc == VLTR_OK && argc > 3) rc = row->set(mib, index, int32_t(std::strtol(argv[3], nullptr, 0)));
        const vltr_rc_t read = mib ? row->get(mib, index, &value) : VLTR_ERR_NOT_READY;
        fw::printf("v2x mib %s.%d=%ld rc=%u read=%u\n", row->name, int(index), long(value), rc, read);
        return 0;
    }
    if (argc < 2) return 1;
    const auto if_index = v2x_if_index_t(number(argv[1]));
    if (std::strcmp(op, "recv") == 0 || std::strcmp(op, "stall") == 0 || std::strcmp(op, "stats") == 0 ||
        std::strcmp(op, "close") == 0 || std::strcmp(op, "count") == 0 || std::strcmp(op, "report") == 0) {
        if (argc < 3) return 1;
        const uint64_t type = number(argv[2]);
        if (std::strcmp(op, "close") == 0) {
            slot_t* s = find(if_index, type);
            if (!s) return 0;
            const vltr_rc_t rc = v2x_socket_delete(s->socket);
            if (s->reading) vltr_thread_join(&s->thread);
            s->used = false;
            fw::printf("v2x close if=%u rc=%u\n", unsigned(if_index), rc);
            return 0;
        }
        slot_t* s = socket_of(if_index, type);
        if (!s) return 0;
        if (std::strcmp(op, "stats") == 0) {
            v2x_hw_socket_stats_t st{};
            v2x_hw_socket_stats_get(s->socket, &st);
            fw::printf("v2x stats if=%u queued=%zu dropped=%u\n", unsigned(if_index), st.queued, st.dropped);
        } else if (std::strcmp(op, "report") == 0) {
            vltr_mutex_lock(&s->lock);
            std::sort(s->latency_us.begin(), s->latency_us.begin() + s->latencies);
            const uint32_t n = s->latencies;
            const uint32_t median = n ? s->latency_us[n / 2] : 0, p99 = n ? s->latency_us[(n * 99) / 100] : 0,
                           max = n ? s->latency_us[n - 1] : 0;
            fw::printf("v2x report if=%u count=%u first=%llu last=%llu stamped=%u median=%u p99=%u max=%u\n",
                       unsigned(if_index), s->count, (unsigned long long)s->first_us, (unsigned long long)s->last_us, n,
                       median, p99, max);
            s->count = s->latencies = 0;
            vltr_mutex_unlock(&s->lock);
        } else if ((std::strcmp(op, "recv") == 0 || std::strcmp(op, "count") == 0) && !s->reading) {
            s->quiet = std::strcmp(op, "count") == 0;
            const vltr_thread_attr_t attr{"v2x test receiver", s->stack.data(), s->stack.size(), 20, 0, 0};
            s->reading = vltr_thread_create(&s->thread, &attr, reader, s) == VLTR_OK;
        }
        return 0;
    }
    v2x_service_t* service = nullptr;
    vltr_rc_t rc = v2x_default_service_get(&service);
    if (std::strcmp(op, "start") == 0 && argc >= 5) {
        v2x_dot4_channel_start_request_t r{if_index, {}, v2x_time_slot_t(number(argv[3])), uint8_t(number(argv[4]))};
        if (!parse_channel(argv[2], &r.channel_id)) return 1;
        if (rc == VLTR_OK) rc = v2x_dot4_channel_start(service, &r, nullptr);
        fw::printf("v2x start if=%u rc=%u\n", unsigned(if_index), rc);
    } else if (std::strcmp(op, "end") == 0 && argc >= 3) {
        v2x_dot4_channel_end_request_t r{if_index, {}};
        if (!parse_channel(argv[2], &r.channel_id)) return 1;
        if (rc == VLTR_OK) rc = v2x_dot4_channel_end(service, &r, nullptr);
        fw::printf("v2x end if=%u rc=%u\n", unsigned(if_index), rc);
    } else if (std::strcmp(op, "interval") == 0 && argc >= 4) {
        const int dev = int(if_index) - 1;
        rc = dot4_interval_set(dev, 0, uint8_t(number(argv[2])));
        if (rc == VLTR_OK) rc = dot4_interval_set(dev, 1, uint8_t(number(argv[3])));
        fw::printf("v2x interval if=%u rc=%u\n", unsigned(if_index), rc);
    } else if (std::strcmp(op, "endind") == 0 && (if_index == 1 || if_index == 2)) {
        end_reader_t& r = end_readers[size_t(if_index - 1)];
        if (!r.running) {
            r.if_index = if_index;
            const vltr_thread_attr_t attr{"v2x test channel ends", r.stack.data(), r.stack.size(), 20, 0, 0};
            r.running = vltr_thread_create(&r.thread, &attr, end_reader, &r) == VLTR_OK;
        }
    } else {
        return 1;
    }
    return 0;
}

}  // namespace

void tarvel_user_init() {
    cli_instance_t* cli = nullptr;
    if (cli_instance_get(&cli, CLI_INSTANCE_TYPE_UART) != VLTR_OK || !cli) {
        fw::printf("v2x test: no console instance\n");
        return;
    }
    if (!cli_register_command(cli, nullptr, "v2x", cmd_v2x, PRIVILEGE_UNPRIVILEGED, MODE_ANY, "V2X socket test"))
        fw::printf("cli_register_command returned NULL: v2x\n");
    fw::printf("V2X test application\n");
}
