// CAN commands: a frame generator (can_send), a receive monitor (can_receive start|stop) and the
// driver statistics (can_driver_info), over the default CAN service, on every instance.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "can/can_service.h"
#include "cli-commands/cli_commands.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/platform/vltr_os.h"
#include "tx_api.h"

namespace {

// Sends numbered test frames, prints received ones from background threads and shows how the
// driver counters grew between two displays. Sending and receiving on a device share one socket,
// created on first use through device_socket_get. Receiver threads outlive the command that starts
// them: stopping only clears g_print, and a thread goes on taking frames until can_receive fails.
// The kDevices arrays are all indexed by device number, so a typed number has to be range-checked
// before it reaches them.
constexpr unsigned kDevices = 2;
constexpr unsigned long kMaxBurst = 6;

// Each device's one socket, set up once by whichever of can_send or the receiver comes first.
struct device_socket {
    vltr_once_t once{};
    can_socket_t* socket = nullptr;
    vltr_rc_t rc = VLTR_OK;
};
device_socket g_sockets[kDevices];

// The once routine calls a function without arguments, so the device number is built into the
// function itself: kSetup[1] is setup_device<1>, which fills g_sockets[1].
template <unsigned D>
void setup_device() {
    can_service_t* service = nullptr;
    vltr_rc_t rc = can_default_service_get(&service);
    // Failure to get the default service trips BUG_ON, whereas a failed socket creation is kept in
    // rc and reported to the callers.
    BUG_ON(rc != VLTR_OK);
    const can_socket_config_t config = {can_device_id_t(D), CAN_DEFAULT_FILTER_ARRAY, 1};
    g_sockets[D].rc = can_socket_create(service, &g_sockets[D].socket, &config);
}
constexpr void (*kSetup[kDevices])() = {setup_device<0>, setup_device<1>};

// The device's socket, or null with *rc set.
can_socket_t* device_socket_get(unsigned device, vltr_rc_t* rc) {
    *rc = vltr_once_run(&g_sockets[device].once, kSetup[device]);
    // Two results count here: that of the once call, then the one the setup stored. The stored one
    // lets a caller that did not run the setup itself still see why there is no socket.
    if (*rc == VLTR_OK) *rc = g_sockets[device].rc;
    return *rc == VLTR_OK ? g_sockets[device].socket : nullptr;
}

int cmd_can_send(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (cli_usage_asked(argc, argv) || (argc != 5 && argc != 6)) {
        cli_print(cli, "Usage: can_send <device id> <can id> <num-of-packets> <packets-in-burst> <delay b/w burst [ms]> "
                       "[optional flags: r - rtr, e - extended]");
        return -1;
    }
    // The zeros stand when a word is no number, since sscanf then stores nothing. Only decimal is
    // read: "0x10" gives 0, and a count that reads as 0 sends nothing.
    unsigned long device = 0, can_id = 0, count = 0, burst = 0, delay = 0;
    std::sscanf(argv[0], "%lu", &device);
    std::sscanf(argv[1], "%lu", &can_id);
    std::sscanf(argv[2], "%lu", &count);
    std::sscanf(argv[3], "%lu", &burst);
    std::sscanf(argv[4], "%lu", &delay);
    if (device > kDevices - 1) {
        cli_print(cli, "Device id must be between 0 and %d", int(kDevices - 1));
        return -1;
    }
    if (argc == 6) {
        // Holds five letters and the terminator; snprintf cuts longer text. Letters combine, so
        // "er" sets both flag bits in can_id.
        char flags[6] = {};
        std::snprintf(flags, sizeof flags, "%s", argv[5]);
        for (const char* f = flags; *f; ++f) {
            if (*f == 'e') can_id |= CAN_ID_EXT_FLAG;
            else if (*f == 'r') can_id |= CAN_ID_RTR_FLAG;
            else {
                cli_print(cli, "Unknown flag: %c (%s)", *f, flags);
                return -1;
            }
        }
    }
    // A warning only: the burst is still sent at the size typed.
    if (burst > kMaxBurst)
        cli_print(cli, "Warning: Max packet in burst should not exceed thenumber off TX buffers (%d)", int(kMaxBurst));
    vltr_rc_t rc = VLTR_OK;
    can_socket_t* socket = device_socket_get(unsigned(device), &rc);
    if (!socket) {
        VLTR_LOG_AT(LOG_ERR, "can_packets_generator.c", "cmd_can_send", "setup_once failed: %d", int(rc));
        return -1;
    }
    unsigned long failed = 0;
    for (unsigned long i = 0; i < count; ++i) {
        // The delay stands before each burst, the first included: with count 5 and burst 2 it
        // sleeps before frames 0, 2 and 4. A burst of 0 means one sleep before frame 0 and none
        // after, and the test on burst also avoids a division by zero.
        if (burst ? i % burst == 0 : i == 0) tx_thread_sleep(cli_ms_to_ticks(delay));
        uint32_t frame[2] = {uint32_t(i), 0};   // the socket sends without waiting (no wait given)
        // A failed frame is counted and the loop goes on, so the running number in the frame still
        // advances and the total is reported once at the end.
        if (can_send(socket, frame, sizeof frame, can_id_t(can_id), nullptr) != VLTR_OK) ++failed;
    }
    if (failed) cli_print(cli, "CAN send failed. Send %lu packet from %lu", count - failed, count);
    return failed ? -1 : 0;
}

// ---- receive monitor ----

std::atomic<int> g_print{0};

// One receiver per device. `running` is the receiver's own mark: set while its thread lives and
// cleared when it ends, so a later "can_receive start" starts it again.
struct receiver {
    vltr_thread_t thread{};
    // Lives in the static g_receivers, so the memory outlasts the command that creates the thread.
    // It may be given to a new thread only after the old one has been released.
    alignas(8) uint8_t stack[4096];
    std::atomic<bool> running{false};
    cli_instance_t* session = nullptr;
};
receiver g_receivers[kDevices];
constexpr const char* kReceiverNames[kDevices] = {"CLI: CAN Rx #0", "CLI: CAN Rx #1"};

void receive_loop(unsigned device) {
    receiver& self = g_receivers[device];
    vltr_rc_t rc = VLTR_OK;
    can_socket_t* socket = device_socket_get(device, &rc);
    if (socket) {
        for (;;) {
            // Cleared for each frame, because eight bytes are printed whatever the received size;
            // bytes a short frame leaves unwritten show as 0x0.
            uint8_t data[CAN_DATA_MAX] = {};
            uint32_t size = sizeof data;
            can_id_t id = 0;
            rc = can_receive(socket, data, &size, &id, &vltr_wait_forever);
            if (rc != VLTR_OK) {
                cli_print(self.session, "ERROR: can_receive failed: %d\n", int(rc));
                break;
            }
            char flags[3] = {};
            size_t n = 0;
            if (id & CAN_ID_EXT_FLAG) flags[n++] = 'E';
            if (id & CAN_ID_RTR_FLAG) flags[n++] = 'R';
            // The flag bits share the word with the identifier and must go before it is printed as
            // a number; they are already kept as letters in flags.
            id &= ~(CAN_ID_EXT_FLAG | CAN_ID_RTR_FLAG);
            // Tested after the receive, so frames that arrive while printing is stopped are taken
            // and dropped rather than shown at the next start.
            if (g_print.load())
                cli_print(self.session,
                          "Received CAN message. Port: %d ID: %lu %s%sMSG: 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x",
                          int(device), static_cast<unsigned long>(id), flags, n ? " " : "", data[0], data[1], data[2],
                          data[3], data[4], data[5], data[6], data[7]);
        }
    }
    // The last touch of the receiver by its own thread. From here a new start may pass the running
    // test, and cli_thread_release then waits for the thread to finish returning.
    self.running = false;
}

void receive_entry0(void*) { receive_loop(0); }
void receive_entry1(void*) { receive_loop(1); }
constexpr vltr_thread_entry_func_t kReceiverEntries[kDevices] = {receive_entry0, receive_entry1};

int cmd_can_receive(cli_instance_t* cli, const char* command, char** argv, int argc) {
    if (argc > 0) {
        cli_print(cli, "Usage: can_receive [start | stop]");
        return -1;
    }
    // A shortened path is a prefix of the full one, so "can_receive" alone and "can_receive s"
    // match both words and count as stop. "can_receive sta" matches only start.
    if (cli_path_is(command, "can_receive start") && !cli_path_is(command, "can_receive stop")) {
        g_print = 1;
    } else {
        g_print = 0;
        return 0;
    }
    for (unsigned d = 0; d < kDevices; ++d) {
        receiver& r = g_receivers[d];
        // A live receiver is left as it is, session included, so its output stays on the instance
        // that created it even when another one types start.
        if (r.running) continue;
        cli_thread_release(&r.thread);   // a receiver that ended: its thread is released first
        r.session = cli;
        // Set before the thread exists: a receiver that fails at once clears the mark itself, and
        // setting it afterwards would leave a dead receiver marked as running.
        r.running = true;
        const vltr_thread_attr_t attr = {kReceiverNames[d], r.stack, sizeof r.stack, 30, 10000, 0};
        vltr_rc_t rc = vltr_thread_create(&r.thread, &attr, kReceiverEntries[d], nullptr);
        if (rc != VLTR_OK) {
            r.running = false;
            cli_print(cli, "Failed creating can receive thread: 0x%x\n", unsigned(rc));
            return -1;
        }
    }
    return 0;
}

// ---- statistics ----

// Per device: the previous statistics and the two time stamps, with the toggle that picks the
// one the next display overwrites.
struct device_stats {
    mibstat_canDevEntry_t previous{};
    ULONG stamps[2] = {};
    unsigned toggle = 0;
};
device_stats g_stats[kDevices];

constexpr ULONG kTicksPerSecond = 1000000 / TX_TICK_US;

int cmd_can_driver_info(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (argc != 1 || cli_usage_asked(argc, argv)) {
        cli_print(cli, "can_driver_info <device id [0-1]>");
        return -1;
    }
    unsigned long device = 0;
    std::sscanf(argv[0], "%lu", &device);
    can_driver_t* driver = nullptr;
    // The range test comes first, so the cast sees only 0 or 1; otherwise 256 would be cut to 0
    // and pass for the first device.
    if (device >= kDevices || can_driver_get_device(uint8_t(device), &driver) != VLTR_OK) {
        cli_print(cli, "Faild to get device: %lu", device);
        return -1;
    }
    mibstat_canDevEntry_t now{};
    if (can_driver_get_statistics(driver, &now) != VLTR_OK) {
        cli_print(cli, "Faild to get device [%lu] statistics", device);
        return -1;
    }
    device_stats& st = g_stats[device];
    const mibstat_canDevEntry_t& was = st.previous;
    st.stamps[st.toggle] = tx_time_get();
    // The other slot holds the time of the previous display. On the first display it is still 0,
    // so elapsed counts from tick 0, just as the differences count from zeroed statistics.
    const ULONG elapsed = st.stamps[st.toggle] - st.stamps[st.toggle ^ 1u];
    using ull = unsigned long long;
    using ul = unsigned long;
    cli_print(cli, "CAN Total (Diff) statistics for device: %lu", device);
    cli_print(cli, "-------------------------------------------");
    cli_print(cli, "CAN interface rx frames count             %10c %8llu  (%8llu)", '=', ull(now.canRxFrameCnt),
              ull(now.canRxFrameCnt - was.canRxFrameCnt));
    cli_print(cli, "CAN interface rx sw filtered frames count %10c %8llu  (%8llu)", '=', ull(now.canRxSwFilteredCnt),
              ull(now.canRxSwFilteredCnt - was.canRxSwFilteredCnt));
    cli_print(cli, "CAN interface tx frames count             %10c %8llu  (%8llu)", '=', ull(now.canTxFrameCnt),
              ull(now.canTxFrameCnt - was.canTxFrameCnt));
    struct row {
        const char* text;
        uint32_t mibstat_canDevEntry_t::*field;
    };
    // Each text is used as a format and must take a character and two unsigned longs, in that
    // order.
    static constexpr row kRows[] = {
        {"CAN interface rx error count              %10c %8lu  (%8lu)", &mibstat_canDevEntry_t::canRxErrorCnt},
        {"CAN interface tx error count              %10c %8lu  (%8lu)", &mibstat_canDevEntry_t::canTxErrorCnt},
        {"CAN interface error interrupts count      %10c %8lu  (%8lu)", &mibstat_canDevEntry_t::canInterruptErrorCnt},
        {"CAN interface block alloc failed count    %10c %8lu  (%8lu)", &mibstat_canDevEntry_t::canBlockAllocErrorCnt},
        {"CAN interface queue send failed count     %10c %8lu  (%8lu)", &mibstat_canDevEntry_t::canTxQueueErrorCnt},
    };
    // The difference is kept to 32 bits, so it survives a counter wrap: from 0xFFFFFFFE to 3 gives
    // 5.
    for (const row& r : kRows) cli_print(cli, r.text, '=', ul(now.*r.field), ul(uint32_t(now.*r.field - was.*r.field)));
    cli_print(cli, "CAN interface rx hw error (CANEC reg)     %10c      0x%lx", '=', ul(now.canRxHwErrorCnt));
    cli_print(cli, "CAN interface tx hw error (CANEC reg)     %10c      0x%lx", '=', ul(now.canTxHwErrorCnt));
    const uint64_t grown = now.canRxFrameCnt - was.canRxFrameCnt;
    if (grown == 0)
        cli_print(cli, "CAN interface received rate (p/s)         %10c      0/0", '=');
    else
        cli_print(cli, "CAN interface received rate (p/s)         %10c %8llu/%8lu", '=', ull(grown),
                  ul(elapsed / kTicksPerSecond));
    // Stored only now because `was` refers to this very object; an earlier store would turn the
    // differences into zeros. Failed reads return before this point and keep the old baseline.
    st.previous = now;
    st.toggle ^= 1u;
    return 0;
}

cli_instance_t* g_seen[CLI_INSTANCE_TYPE_MAX + 1];

}  // namespace

void can_cli_register(cli_instance_t* cli) {
    // Keeps a repeated call from adding the commands twice to the same instance.
    if (!cli_set_first_time(g_seen, cli)) return;
    constexpr int p = PRIVILEGE_UNPRIVILEGED, m = MODE_ANY;
    cli_register_command(cli, nullptr, "can_send", cmd_can_send, p, m, "Send CAN message");
    cli_command* rx = cli_register_command(cli, nullptr, "can_receive", cmd_can_receive, p, m, "Report incoming CAN messages");
    cli_register_command(cli, rx, "start", cmd_can_receive, p, m, "can_receive start");
    cli_register_command(cli, rx, "stop", cmd_can_receive, p, m, "can_receive stop");
    cli_register_command(cli, nullptr, "can_driver_info", cmd_can_driver_info, p, m, "Print the can information");
}
