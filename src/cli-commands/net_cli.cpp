// Network commands of the internal tree: the UDP generator (udp) and receiver (udp_receive), and
// Ethernet PHY register access (eth_phy_read, eth_phy_write).
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "cli-commands/cli_commands.h"
#include "nx_bsd.h"
#include "tarvel/log/log.h"
#include "tarvel/net/eth_lib.h"
#include "tarvel/platform/vltr_os.h"
#include "tx_api.h"

// Sends numbered UDP datagrams, counts those arriving on a chosen port, and reads or writes
// Ethernet PHY registers. The generator works in the calling thread and holds the session until
// its last packet. The receiver has a thread of its own: one command stores the port and starts
// the thread if none is running, another prints its counters, and they meet in one static
// structure of atomics. Both sides treat the first four bytes of a datagram as a sequence number
// in the machine's own byte order. The PHY commands stand apart and share no state with the rest.
static constexpr unsigned long kMinSize = 4;
static constexpr unsigned long kMaxSize = 1400;

namespace {
// Closes the socket when the scope ends, on whatever path; -1 means there is nothing to close. It
// must not be copied, as both copies would close the same descriptor.
struct socket_holder {
    int fd = -1;
    ~socket_holder() {
        if (fd >= 0) nx::soc_close(fd);
    }
};
}  // namespace

// A UDP socket bound to any local port and connected to the destination, or -1 after the log.
static int open_udp_send_socket(const nx::sockaddr_in& to) {
    socket_holder s{nx::socket(AF_INET, SOCK_DGRAM, 0)};
    if (s.fd < 0) {
        VLTR_LOG_AT(LOG_ERR, "network.c", "open_udp_send_socket", "Failed creating socket");
        return -1;
    }
    // The zeroed address and port ask for any local address and a port picked by the stack.
    nx::sockaddr_in local{};
    local.sin_family = AF_INET;
    if (nx::bind(s.fd, reinterpret_cast<nx::sockaddr*>(&local), sizeof local) != 0) {
        VLTR_LOG_AT(LOG_ERR, "network.c", "open_udp_send_socket", "Failed binding socket");
        return -1;
    }
    if (nx::connect(s.fd, reinterpret_cast<const nx::sockaddr*>(&to), sizeof to) != 0) {
        VLTR_LOG_AT(LOG_ERR, "network.c", "open_udp_send_socket", "Failed connecting socket");
        return -1;
    }
    // Ownership passes to the caller: with the holder set to -1, its destructor leaves the
    // returned socket open.
    const int fd = s.fd;
    s.fd = -1;
    return fd;
}

int cli_cmd_udp(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (argc != 4) {
        cli_print(cli, "udp <ip>:<port> <sleep msec> <amount> <packet size (4-1400)>");
        return -1;
    }
    // The address field is bounded: a longer word fails to parse instead of overrunning it.
    char address[16] = {};
    unsigned long port = 0, sleep_ms = 0, amount = 0, size = 0;
    char rest = 0;
    nx::in_addr ip{};
    if (std::sscanf(argv[0], "%15[0-9.]:%lu%c", address, &port, &rest) != 2 || port > 65535 ||
        !nx::inet_aton(address, &ip) || std::sscanf(argv[1], "%lu", &sleep_ms) != 1 ||
        std::sscanf(argv[2], "%lu", &amount) != 1 || std::sscanf(argv[3], "%lu", &size) != 1) {
        cli_print(cli, "udp <ip>:<port> <sleep msec> <amount> <packet size (4-1400)>");
        return -1;
    }
    // The lower limit leaves room for the four-byte sequence number copied into each packet, so
    // this check must stay ahead of the allocation and the loop.
    if (size < kMinSize || size > kMaxSize) {
        cli_print(cli, "Min/Max packet size for this tool: %d/%d\n", int(kMinSize), int(kMaxSize));
        return -1;
    }
    // The trailing () zeroes the buffer, so the bytes after the sequence number go out as zeros.
    // The nothrow form returns null, which the test below relies on.
    std::unique_ptr<uint8_t[]> packet(new (std::nothrow) uint8_t[size]());
    if (!packet) {
        cli_print(cli, "message alloc failed.\n");
        return -1;
    }
    nx::sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = nx::htons(uint16_t(port));
    to.sin_addr = ip;
    socket_holder s{open_udp_send_socket(to)};
    if (s.fd < 0) {
        cli_print(cli, "open_udp_send_socket failed: %d\n", 1);
        return -1;
    }
    cli_print(cli, "start");
    // Numbers start at 1, and only the first four bytes change from packet to packet. An amount of
    // 0 prints "start" and "stop" and sends nothing.
    for (unsigned long i = 1; i <= amount; ++i) {
        const uint32_t seq = uint32_t(i);
        std::memcpy(packet.get(), &seq, sizeof seq);
        const ssize_t sent = nx::send(s.fd, packet.get(), size, 0);
        // A failed send does not end the run, and its number is not used again.
        if (sent < 4) cli_print(cli, "send failed: %d\n", int(sent));
        tx_thread_sleep(cli_ms_to_ticks(sleep_ms));
    }
    cli_print(cli, "stop");
    return 0;
}

// ---- UDP receiver ----

namespace {
// The atomics are shared between the receiver thread and the commands. The two "shown" values
// belong to the stats command alone, and `session` is set before the thread starts and left alone
// while it runs.
struct udp_receiver {
    std::atomic<bool> running{false};
    std::atomic<uint32_t> port{0};
    std::atomic<uint32_t> packets{0}, bytes{0}, last_seq{0};
    uint32_t packets_shown = 0, bytes_shown = 0;
    cli_instance_t* session = nullptr;
    vltr_thread_t thread{};
    // The receiver thread runs on this memory, so it must outlive the thread; the static instance
    // below ensures that.
    alignas(8) uint8_t stack[4096];
};
}  // namespace
static udp_receiver g_rx;

static constexpr size_t kReceiveBuffer = 1401;

static void udp_receive_entry(void*) {
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kReceiveBuffer]);
    if (!buffer) {
        cli_print(g_rx.session, "Receive message alloc failed.\n");
        g_rx.running = false;
        return;
    }
    // Each pass serves one port. When the port changes, the inner loop ends, the holder closes the
    // old socket, and the next pass binds a new one.
    for (;;) {
        socket_holder s{nx::socket(AF_INET, SOCK_DGRAM, 0)};
        if (s.fd < 0) {
            VLTR_LOG_AT(LOG_ERR, "network.c", "open_udp_receive_socket", "Failed creating socket");
            cli_print(g_rx.session, "Failed creating socket: %d\n", 1);
            break;
        }
        // One copy serves both the bind and the comparison below, so a port changed in between is
        // still noticed and leads to a new pass.
        const uint32_t port = g_rx.port;
        nx::sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = nx::htons(uint16_t(port));
        if (nx::bind(s.fd, reinterpret_cast<nx::sockaddr*>(&local), sizeof local) != 0) {
            VLTR_LOG_AT(LOG_ERR, "network.c", "open_udp_receive_socket", "Failed binding socket");
            cli_print(g_rx.session, "Failed creating socket: %d\n", 1);
            break;
        }
        // Without the timeout, recv would wait on a silent port for ever and a port change would
        // go unseen. With it, the change is noticed within about a second.
        const nx::timeval one_second = {1, 0};
        nx::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &one_second, sizeof one_second);
        while (g_rx.port == port) {
            const ssize_t got = nx::recv(s.fd, buffer.get(), 4, 0);
            if (got <= 0) continue;
            uint32_t seq = 0;
            // A datagram may be shorter than four bytes; only the bytes received are copied, and
            // the rest of `seq` stays 0.
            std::memcpy(&seq, buffer.get(), size_t(got) < sizeof seq ? size_t(got) : sizeof seq);
            g_rx.packets += 1;
            g_rx.bytes += uint32_t(got);
            g_rx.last_seq = seq;
        }
    }
    // An ended receiver clears its mark: the next "udp_receive set" starts it again.
    g_rx.running = false;
}

int cli_cmd_udp_receive_set(cli_instance_t* cli, const char*, char** argv, int argc) {
    unsigned long port = 0;
    char rest = 0;
    if (argc != 1 || std::sscanf(argv[0], "%lu%c", &port, &rest) != 1) {
        cli_print(cli, "usage: udp_receive set <port num>");
        return -1;
    }
    // Stored before the running test, because a running receiver picks it up from here and a new
    // one reads it on its first pass.
    g_rx.port = uint32_t(port);
    if (g_rx.running) return 0;   // the running receiver moves to the new port by itself
    // The earlier thread has to be released before its control block and stack are used again for
    // the new one.
    cli_thread_release(&g_rx.thread);
    g_rx.session = cli;
    // Set before the thread is created: a thread that ends at once clears the mark, and setting it
    // afterwards would leave it true with nothing running.
    g_rx.running = true;
    const vltr_thread_attr_t attr = {"CLI: UDP RX", g_rx.stack, sizeof g_rx.stack, 30, 10000, 0};
    const vltr_rc_t rc = vltr_thread_create(&g_rx.thread, &attr, udp_receive_entry, nullptr);
    if (rc != VLTR_OK) {
        g_rx.running = false;
        cli_print(cli, "Failed creating new thread: 0x%x\n", unsigned(rc));
        return -1;
    }
    return 0;
}

int cli_cmd_udp_receive_stats(cli_instance_t* cli, const char*, char**, int) {
    // Each counter is read once, so the printed total and the value remembered for the next
    // display agree although the receiver keeps counting. The counters are not reset by a new port
    // or a restarted receiver.
    const uint32_t packets = g_rx.packets, bytes = g_rx.bytes;
    using ul = unsigned long;
    cli_print(cli, "\nUDP socket total (Diff)");
    cli_print(cli, "-------------------------");
    cli_print(cli, "UDP port:  %lu", ul(g_rx.port.load()));
    // With 100 packets at the last display and 120 now, this prints 120 and (20).
    cli_print(cli, "UDP socket Packets received  %20c  %8lu  (%8lu)", '=', ul(packets), ul(packets - g_rx.packets_shown));
    cli_print(cli, "UDP Data received            %20c  %8lu  (%8lu)", '=', ul(bytes), ul(bytes - g_rx.bytes_shown));
    cli_print(cli, "UDP last packet seq number   %20c  %8lu", '=', ul(g_rx.last_seq.load()));
    g_rx.packets_shown = packets;
    g_rx.bytes_shown = bytes;
    return 0;
}

// ---- Ethernet PHY ----

int cli_cmd_eth_phy_read(cli_instance_t* cli, const char* command, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "%s <phy_addr(hex)> <register(hex)>", command);
        return 0;
    }
    unsigned phy = 0, reg = 0;
    // Both words are read as hex with or without "0x"; the count is tested first so that missing
    // words are not read.
    if (argc != 2 || std::sscanf(argv[0], "%x", &phy) != 1 || std::sscanf(argv[1], "%x", &reg) != 1) {
        cli_print(cli, "Bad argument[%d](e %s). usage: %s <phy_addr(hex)> <register(hex)>", argc, command,
                  argc > 0 ? argv[0] : "");
        return -1;
    }
    cli_print(cli, "ETH PHY REG value: %x", unsigned(ETH_ReadPHYRegister(uint16_t(phy), uint16_t(reg))));
    return 0;
}

int cli_cmd_eth_phy_write(cli_instance_t* cli, const char* command, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "%s <phy_addr(hex)> <register(hex)> <value(hex)>", command);
        return 0;
    }
    unsigned phy = 0, reg = 0, value = 0;
    if (argc != 3 || std::sscanf(argv[0], "%x", &phy) != 1 || std::sscanf(argv[1], "%x", &reg) != 1 ||
        std::sscanf(argv[2], "%x", &value) != 1) {
        cli_print(cli, "Bad argument[%d]. usage: %s <phy_addr(hex)><register(hex)> <value(hex)>", argc, command);
        return -1;
    }
    // All three values are cut to 16 bits, so a typed 12345 is written as 0x2345. Success prints
    // nothing.
    ETH_WritePHYRegister(uint16_t(phy), uint16_t(reg), uint16_t(value));
    return 0;
}

