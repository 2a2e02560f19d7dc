// The syslog UDP sink: every syslog line as one datagram to the configured server.
//
// A socket or bind failure is logged and the sink stays off; the unit goes on.

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "nx_bsd.h"
#include "syslog/syslog_sinks.h"
#include "tarvel/bootparam/bootparam.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/syslog/syslog_core.h"
#include "tx_api.h"

namespace {

// Sends each syslog line as a datagram to one server. The boot parameter step fills in the address
// and port and must run before the init, which checks them, stores the destination and starts a
// thread. That thread only opens the socket and installs the send function, then ends; sending
// happens on the thread that calls it. Both sides share udp_fd, where -1 means that there is no
// socket and lines are dropped.
constexpr ULONG kStack = 4096;
constexpr int kDefaultPort = 514;

TX_THREAD udp_thread;
alignas(16) unsigned char udp_stack[kStack];
volatile int udp_fd = -1;
nx::sockaddr_in udp_destination;

void udp_close() {
    int fd = udp_fd;
    // Cleared before the close, so a sender that reads it from now on sees -1 and not a closed
    // descriptor. With no socket open the call does nothing.
    udp_fd = -1;
    if (fd >= 0) nx::soc_close(fd);
}

void udp_thread_entry(ULONG port) {
    int fd = nx::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        VLTR_LOG(LOG_ERR, "socket failed, errno %d: UDP sink off", errno);
        return;
    }
    nx::sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = nx::htons(uint16_t(port));
    local.sin_addr.s_addr = nx::htonl(INADDR_ANY);
    if (nx::bind(fd, reinterpret_cast<nx::sockaddr*>(&local), sizeof local) != 0) {
        VLTR_LOG(LOG_ERR, "bind to port %d failed, errno %d: UDP sink off", int(port), errno);
        nx::soc_close(fd);
        return;
    }
    // Set before the send function is installed; the other way round the first lines would find -1
    // and be lost.
    udp_fd = fd;
    syslog_sink_func_set(SYSLOG_TO_UDP, syslog_udp_send, "UDP (active)");
}

}  // namespace

vltr_rc_t syslog_udp_bootparam_read(syslog_udp_config_t* config) {
    if (!config) return VLTR_ERR_INVALID_ARG;
    size_t size = sizeof config->ip_addr_string;
    vltr_rc_t rc = bootparam_get("syslog_server_ip", config->ip_addr_string, &size);
    if (rc != VLTR_OK) {
        // The first call may have changed size, so the full room is given again for the fallback
        // name.
        size = sizeof config->ip_addr_string;
        rc = bootparam_get("serverip", config->ip_addr_string, &size);
    }
    if (rc != VLTR_OK) {
        fw::printf("ERROR: Default server ip not found, closing UDP sink (rc = %d)\n", int(rc));
        udp_close();
        return VLTR_ERR_NOT_FOUND;
    }
    // Room for the five digits of 65535 and the terminator. Text that is not a number becomes 0,
    // which syslog_udp_init rejects.
    char port[6];
    size = sizeof port;
    config->port = bootparam_get("syslog_server_port", port, &size) == VLTR_OK ? std::atoi(port) : kDefaultPort;
    return VLTR_OK;
}

vltr_rc_t syslog_udp_init(const syslog_udp_config_t* config) {
    if (!config) return VLTR_ERR_INVALID_ARG;
    syslog_sink_func_set(SYSLOG_TO_UDP, nullptr, "UDP (closed)");
    nx::in_addr server{};
    if (!nx::inet_aton(config->ip_addr_string, &server) || config->port <= 0 || config->port > 65535) {
        VLTR_LOG(LOG_ERR, "bad server %s port %d: UDP sink off", config->ip_addr_string, config->port);
        return VLTR_ERR_INVALID_ARG;
    }
    // Filled before the thread exists, because the thread may run at once and let lines through to
    // this address.
    udp_destination = nx::sockaddr_in{};
    udp_destination.sin_family = AF_INET;
    udp_destination.sin_port = nx::htons(uint16_t(config->port));
    udp_destination.sin_addr = server;
    // Rounds up to whole ticks: TX_TICK_US + 1 gives 2, and 0 stays 0, which means no time slice
    // in ThreadX.
    ULONG slice = (config->sched_params.time_slice + TX_TICK_US - 1) / TX_TICK_US;
    UINT rc = tx_thread_create(&udp_thread, "Syslog: UDP", udp_thread_entry, ULONG(config->port), udp_stack,
                               sizeof udp_stack, config->sched_params.priority, config->sched_params.priority,
                               slice, TX_AUTO_START);
    BUG_ON(rc != TX_SUCCESS);
    return VLTR_OK;
}

void syslog_udp_send(const char* line) {
    int fd = udp_fd;
    if (fd < 0) return;
    if (nx::sendto(fd, line, std::strlen(line), 0, reinterpret_cast<nx::sockaddr*>(&udp_destination),
                   sizeof udp_destination) < 0 &&
        udp_fd == fd)
        udp_close();   // silent for the rest of the run
}
