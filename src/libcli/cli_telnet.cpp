// The telnet instances' listeners: the connections that wait for an instance's session, told
// so, and the order in which they are served.
#include "libcli/cli_telnet.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "cli_port.h"
#include "nx_bsd.h"
#include "tarvel/log/log.h"

namespace {

// The module's messages name the shell's original source file.
constexpr const char* kFile = "cli.c";

constexpr size_t kStackBytes = 8192;
constexpr int kPruneMs = 1000;   // how often the waiting connections are looked at without news
constexpr ULONG kWaitRetryTicks = 200;   // 100 ms

constexpr char kBusy[] = "This command line serves another session: please wait, you are in line.\r\n";
constexpr char kFull[] = "This command line serves another session: try again later.\r\n";
constexpr char kRefused[] = "Too many failed logins from your address, try again later.\r\n";

struct Waiting {
    int fd;
    uint32_t address;
    uint64_t order;   // of arrival
};

struct Door {
    int listen_fd = -1;
    TX_THREAD thread{};
    TX_MUTEX lock{};
    TX_SEMAPHORE arrived{};   // one put for each connection queued, and one when the listener ends
    alignas(8) std::array<unsigned char, kStackBytes> stack{};
    // Under the lock:
    std::vector<Waiting> waiting;
    uint64_t arrivals = 0;
    bool serving = false;   // a session runs
    bool ended = false;     // accept failed: no more connections come
};
std::array<Door, CLI_INSTANCE_TYPE_MAX + 1> doors;

class Hold {
public:
    explicit Hold(Door& d) : d_(d) { tx_mutex_get(&d_.lock, TX_WAIT_FOREVER); }
    ~Hold() { tx_mutex_put(&d_.lock); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    Door& d_;
};

template <size_t N>
void say(int fd, const char (&text)[N]) {
    nx::send(fd, text, N - 1, MSG_DONTWAIT);
}

template <size_t N>
void say_and_close(int fd, const char (&text)[N]) {
    say(fd, text);
    nx::soc_close(fd);
}

// Turns the connection away when the login guard refuses its address.
bool refused(int fd, uint32_t address) {
    if (!cli_port::peer_refused(address)) return false;
    say_and_close(fd, kRefused);
    VLTR_LOG_AT(LOG_NOTICE, kFile, "_main", "Connection refused: too many failed logins.");
    return true;
}

// Closes the waiting connections whose peers have left.
void prune(Door& d) {
    std::erase_if(d.waiting, [](const Waiting& w) {
        if (!cli_port::peer_left(w.fd)) return false;
        nx::soc_close(w.fd);
        return true;
    });
}

// Fewer failed logins of the address first, then the earlier arrival.
bool served_before(const Waiting& a, const Waiting& b) {
    const unsigned fa = cli_port::peer_failures(a.address), fb = cli_port::peer_failures(b.address);
    return fa != fb ? fa < fb : a.order < b.order;
}

// Room for a newcomer from `address` in a full list: the one served last gives way if its
// address failed more logins.
bool make_room(Door& d, uint32_t address) {
    auto last = std::max_element(d.waiting.begin(), d.waiting.end(), served_before);
    if (cli_port::peer_failures(last->address) <= cli_port::peer_failures(address)) return false;
    say_and_close(last->fd, kFull);
    d.waiting.erase(last);
    return true;
}

void listener_entry(ULONG type) {
    Door& d = doors[type];
    for (;;) {
        const int ready = cli_port::wait_input(d.listen_fd, kPruneMs);
        if (ready < 0) tx_thread_sleep(kWaitRetryTicks);   // tried again, without spinning
        nx::sockaddr_in peer{};
        nx::socklen_t peer_len = sizeof peer;
        const int fd = ready > 0 ? nx::accept(d.listen_fd, reinterpret_cast<nx::sockaddr*>(&peer), &peer_len) : -1;
        Hold hold(d);
        prune(d);
        if (ready <= 0) continue;
        if (fd < 0) {
            d.ended = true;
            tx_semaphore_put(&d.arrived);
            return;
        }
        const uint32_t address = nx::ntohl(peer.sin_addr.s_addr);
        if (refused(fd, address)) continue;
        if (d.serving || !d.waiting.empty()) {
            if (d.waiting.size() >= kCliTelnetWaitingMax && !make_room(d, address)) {
                say_and_close(fd, kFull);
                continue;
            }
            say(fd, kBusy);
        }
        d.waiting.push_back({fd, address, d.arrivals++});
        tx_semaphore_put(&d.arrived);
    }
}

}  // namespace

bool cli_telnet_open(cli_instance_type_t type, uint16_t port, UINT priority) {
    Door& d = doors[type];
    const char* failed = "socket";
    const int fd = nx::socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0) {
        const int on = 1;
        nx::sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = nx::htons(port);
        local.sin_addr.s_addr = nx::htonl(INADDR_ANY);
        if (nx::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0)
            failed = "setsocketopt";
        else if (nx::bind(fd, reinterpret_cast<const nx::sockaddr*>(&local), sizeof local) != 0)
            failed = "bind";
        else if (nx::listen(fd, 1) != 0)
            failed = "listen";
        else
            failed = nullptr;
    }
    if (failed) {
        // Logged, rather than written straight to the console, so that it never cuts into a
        // line another thread is printing there.
        const int error = errno;
        if (fd >= 0) nx::soc_close(fd);
        VLTR_LOG_AT(LOG_ERR, kFile, "_main", "%s: %s", failed, std::strerror(error));
        return false;
    }
    d.listen_fd = fd;
    static const char* const kNames[] = {nullptr, "CLI: Telnet1 listen", "CLI: Telnet2 listen"};
    if (tx_mutex_create(&d.lock, const_cast<char*>(kNames[type]), TX_INHERIT) != TX_SUCCESS ||
        tx_semaphore_create(&d.arrived, const_cast<char*>(kNames[type]), 0) != TX_SUCCESS ||
        tx_thread_create(&d.thread, const_cast<char*>(kNames[type]), listener_entry, type, d.stack.data(),
                         d.stack.size(), priority, priority, TX_NO_TIME_SLICE, TX_AUTO_START) != TX_SUCCESS) {
        VLTR_LOG_AT(LOG_ERR, kFile, "_main", "listener thread: not created");
        return false;
    }
    return true;
}

int cli_telnet_next(cli_instance_type_t type, uint32_t* address) {
    Door& d = doors[type];
    for (;;) {
        tx_semaphore_get(&d.arrived, TX_WAIT_FOREVER);
        Hold hold(d);
        prune(d);
        if (d.waiting.empty()) {
            if (d.ended) return -1;
            continue;   // its connection left, or made room for another
        }
        const auto next = std::min_element(d.waiting.begin(), d.waiting.end(), served_before);
        const Waiting w = *next;
        d.waiting.erase(next);
        if (refused(w.fd, w.address)) continue;   // the guard may refuse the address since it came
        d.serving = true;
        *address = w.address;
        return w.fd;
    }
}

void cli_telnet_session_end(cli_instance_type_t type) {
    Door& d = doors[type];
    Hold hold(d);
    d.serving = false;
}
