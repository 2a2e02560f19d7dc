// The syslog TCP sink: a listener on the trusted IP instance that serves one client at a time
// with every syslog line, each followed by a carriage return.
//
// A socket, bind, listen or accept failure is logged and the sink stays off; the unit goes on.

#include <cerrno>
#include <cstring>

#include "nx_bsd.h"
#include "syslog/syslog_sinks.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/syslog/syslog_core.h"
#include "tx_api.h"

namespace {

constexpr ULONG kStack = 4096;
constexpr const char* kClosed = "TCP (Session closed)";
constexpr const char* kOpened = "TCP (Session opened)";
constexpr char kGreeting[] = "Connection established\r\n";   // sent with its terminator

TX_THREAD tcp_thread;
alignas(16) unsigned char tcp_stack[kStack];
volatile int tcp_session_fd = -1;

void session_close() {
    syslog_sink_func_set(SYSLOG_TO_TCP, nullptr, kClosed);
    int fd = tcp_session_fd;
    tcp_session_fd = -1;
    if (fd >= 0) nx::soc_close(fd);
}

// Opens the listener; -1 (logged) when the sink cannot listen.
int listener_open(int port) {
    int fd = nx::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        VLTR_LOG(LOG_ERR, "socket failed, errno %d: TCP sink off", errno);
        return -1;
    }
    nx::sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = nx::htons(uint16_t(port));
    local.sin_addr.s_addr = nx::htonl(INADDR_ANY);
    if (nx::bind(fd, reinterpret_cast<nx::sockaddr*>(&local), sizeof local) != 0) {
        VLTR_LOG(LOG_ERR, "bind to port %d failed, errno %d: TCP sink off", port, errno);
        nx::soc_close(fd);
        return -1;
    }
    if (nx::listen(fd, 1) != 0) {
        VLTR_LOG(LOG_ERR, "listen failed, errno %d: TCP sink off", errno);
        nx::soc_close(fd);
        return -1;
    }
    return fd;
}

void tcp_thread_entry(ULONG port) {
    syslog_sink_func_set(SYSLOG_TO_TCP, nullptr, kClosed);
    int listener = listener_open(int(port));
    if (listener < 0) return;
    for (;;) {
        int fd = nx::accept(listener, nullptr, nullptr);
        if (fd < 0) {
            VLTR_LOG(LOG_ERR, "accept failed, errno %d: TCP sink off", errno);
            nx::soc_close(listener);
            return;
        }
        nx::timeval timeout{0, 1000};
        if (nx::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0)
            (void)errno_to_vltr_rc(errno);   // the sink works without the time-out
        nx::send(fd, kGreeting, sizeof kGreeting, 0);
        tcp_session_fd = fd;
        syslog_sink_func_set(SYSLOG_TO_TCP, syslog_tcp_send, kOpened);
        // What the client sends is read and ignored until it closes.
        char discard[10];
        while (tcp_session_fd == fd && nx::recv(fd, discard, sizeof discard, 0) > 0) {
        }
        if (tcp_session_fd == fd) session_close();
    }
}

// Sends `len` bytes on the session; false (the session closed) on a failure.
bool session_send(const void* data, size_t len) {
    int fd = tcp_session_fd;
    if (fd < 0) return false;
    if (nx::send(fd, data, len, 0) < 0) {
        if (tcp_session_fd == fd) session_close();
        return false;
    }
    return true;
}

}  // namespace

vltr_rc_t syslog_tcp_init(const syslog_tcp_config_t* config) {
    if (!config) return VLTR_ERR_INVALID_ARG;
    ULONG slice = (config->sched_params.time_slice + TX_TICK_US - 1) / TX_TICK_US;
    UINT rc = tx_thread_create(&tcp_thread, "Syslog: TCP", tcp_thread_entry, ULONG(config->port), tcp_stack,
                               sizeof tcp_stack, config->sched_params.priority, config->sched_params.priority,
                               slice, TX_AUTO_START);
    BUG_ON(rc != TX_SUCCESS);
    return VLTR_OK;
}

void syslog_tcp_send(const char* line) {
    if (tcp_session_fd < 0) return;
    if (!session_send(line, std::strlen(line))) return;
    session_send("\r", 1);
}
