// The Ethernet wire over a UDP multicast group on loopback, and its pcap capture.
//
// Two sockets: the receiving one is bound to the group's port (shared by every process on the
// group) and has joined the group on loopback; the sending one is bound to an ephemeral port of
// 127.0.0.1, so its address and port name this unit, and the receiving thread skips datagrams
// from it (the group loops every datagram back to every member, the sender's own included).

#include "sim_ether.h"
#include "sim_thread_name.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace sim::ether {
namespace {

// The longest frame the wire carries (a jumbo frame's; a datagram read takes it whole, and it is
// the capture's snap length). Frames longer than Ethernet's are carried too: the receiving MAC
// counts them and its driver drops them, as on a cable.
constexpr size_t kMaxFrame = 9216;
constexpr uint32_t kLoopback = 0x7F000001;   // 127.0.0.1

struct Wire {
    std::mutex mu;   // the sockets' set-up, the capture file
    int rx = -1, tx = -1;
    int stop_rd = -1, stop_wr = -1;   // wakes the receiving thread for close()
    sockaddr_in to{}, self{};
    std::thread reader;
    FILE* capture = nullptr;
    std::atomic<void (*)(const uint8_t*, size_t)> receiver{nullptr};
    std::atomic<uint64_t> received{0}, own{0}, too_long{0};
};

Wire& wire() {
    static Wire w;
    return w;
}

std::string reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

sockaddr_in inet(uint32_t address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return a;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// pcap record: seconds, microseconds, captured and original length, then the frame.
void capture_write(Wire& w, const uint8_t* frame, size_t len) {
    std::lock_guard<std::mutex> g(w.mu);
    if (!w.capture) return;
    timeval now{};
    gettimeofday(&now, nullptr);
    const uint32_t header[4] = {uint32_t(now.tv_sec), uint32_t(now.tv_usec), uint32_t(len), uint32_t(len)};
    std::fwrite(header, sizeof header, 1, w.capture);
    std::fwrite(frame, 1, len, w.capture);
    std::fflush(w.capture);
}

void read_loop(Wire& w) {
    sim::host_thread_name("ether wire");
    std::array<uint8_t, kMaxFrame> buf;
    for (;;) {
        pollfd fds[2] = {{w.rx, POLLIN, 0}, {w.stop_rd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        // MSG_TRUNC: the datagram's own length, also past the buffer.
        ssize_t n = recvfrom(w.rx, buf.data(), buf.size(), MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                             &from_len);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        if (from.sin_addr.s_addr == w.self.sin_addr.s_addr && from.sin_port == w.self.sin_port) {
            w.own++;
            continue;
        }
        if (size_t(n) > kMaxFrame) {   // more than the wire carries: no MAC takes any of it
            w.too_long++;
            continue;
        }
        w.received++;
        capture_write(w, buf.data(), size_t(n));
        if (auto* r = w.receiver.load()) r(buf.data(), size_t(n));
    }
}

bool set_up(Wire& w, const Group& group, std::string* error) {
    const in_addr lo{htonl(kLoopback)};
    const int one = 1;
    const unsigned char ttl = 0, loop = 1;
    w.rx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (w.rx < 0) return *error = reason("socket"), false;
    sockaddr_in at = inet(group.address, group.port);
    ip_mreq join{};
    join.imr_multiaddr.s_addr = htonl(group.address);
    join.imr_interface = lo;
    if (setsockopt(w.rx, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(w.rx, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
        return *error = reason("bind to the group's port"), false;
    if (setsockopt(w.rx, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0)
        return *error = reason("join the group on loopback"), false;
    w.tx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (w.tx < 0) return *error = reason("socket"), false;
    sockaddr_in self = inet(kLoopback, 0);
    socklen_t self_len = sizeof self;
    if (bind(w.tx, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        getsockname(w.tx, reinterpret_cast<sockaddr*>(&self), &self_len) != 0)
        return *error = reason("bind the sending socket"), false;
    if (setsockopt(w.tx, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo) != 0 ||
        setsockopt(w.tx, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0 ||
        setsockopt(w.tx, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0)
        return *error = reason("multicast on loopback"), false;
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return *error = reason("pipe"), false;
    w.stop_rd = pipe_fds[0];
    w.stop_wr = pipe_fds[1];
    w.to = at;
    w.self = self;
    return true;
}

}  // namespace

bool parse_group(const std::string& text, Group* out) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    in_addr a{};
    if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &a) != 1) return false;
    const std::string port = text.substr(colon + 1);
    char* end = nullptr;
    unsigned long p = std::strtoul(port.c_str(), &end, 10);
    if (port.empty() || *end || p == 0 || p > 65535) return false;
    uint32_t address = ntohl(a.s_addr);
    if ((address >> 28) != 0xE) return false;   // 224.0.0.0/4
    *out = {address, uint16_t(p)};
    return true;
}

bool open(const Group& group, std::string* error) {
    Wire& w = wire();
    std::lock_guard<std::mutex> g(w.mu);
    if (w.rx >= 0) return *error = "the wire is open already", false;
    if (!set_up(w, group, error)) {
        close_fd(w.rx);
        close_fd(w.tx);
        close_fd(w.stop_rd);
        close_fd(w.stop_wr);
        return false;
    }
    w.reader = std::thread([&w] { read_loop(w); });
    return true;
}

bool is_open() {
    Wire& w = wire();
    std::lock_guard<std::mutex> g(w.mu);
    return w.tx >= 0;
}

void close() {
    Wire& w = wire();
    std::thread reader;
    {
        std::lock_guard<std::mutex> g(w.mu);
        if (w.rx < 0) return;
        const char stop = 1;
        if (write(w.stop_wr, &stop, 1) < 0) std::perror("stationfw: the Ethernet wire's stop");
        reader = std::move(w.reader);
    }
    reader.join();
    std::lock_guard<std::mutex> g(w.mu);
    close_fd(w.rx);
    close_fd(w.tx);
    close_fd(w.stop_rd);
    close_fd(w.stop_wr);
}

bool capture_open(const std::string& path, bool append, std::string* error) {
    Wire& w = wire();
    std::lock_guard<std::mutex> g(w.mu);
    if (w.capture) std::fclose(w.capture);
    w.capture = std::fopen(path.c_str(), append ? "abe" : "wbe");
    if (!w.capture) return *error = reason(path.c_str()), false;
    if (std::ftell(w.capture) > 0) return true;   // the file has its header
    // Global header: magic, version 2.4, time zone 0, accuracy 0, snap length, Ethernet.
    const uint32_t magic = 0xA1B2C3D4;
    const uint16_t version[2] = {2, 4};
    const uint32_t rest[4] = {0, 0, uint32_t(kMaxFrame), 1};
    std::fwrite(&magic, sizeof magic, 1, w.capture);
    std::fwrite(version, sizeof version, 1, w.capture);
    std::fwrite(rest, sizeof rest, 1, w.capture);
    std::fflush(w.capture);
    return true;
}

void capture_close() {
    Wire& w = wire();
    std::lock_guard<std::mutex> g(w.mu);
    if (w.capture) std::fclose(w.capture);
    w.capture = nullptr;
}

void receiver_set(void (*receiver)(const uint8_t*, size_t)) { wire().receiver.store(receiver); }

void send(const uint8_t* frame, size_t len) {
    Wire& w = wire();
    capture_write(w, frame, len);
    std::lock_guard<std::mutex> g(w.mu);
    // A datagram the host cannot take at once is lost, as a frame on a busy cable can be.
    if (w.tx >= 0) sendto(w.tx, frame, len, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&w.to), sizeof w.to);
}

uint64_t received_count() { return wire().received.load(); }
uint64_t own_skipped_count() { return wire().own.load(); }
uint64_t too_long_count() { return wire().too_long.load(); }

}  // namespace sim::ether
