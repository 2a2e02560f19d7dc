// The NMEA UDP mirror (see nmea_udp_forward.h). The copy routine runs in the thread that read or
// wrote the bytes and only queues a pool block; the sender thread does the network work.
#include "nmea/nmea_udp_forward.h"

#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nx_bsd.h"
#include "tarvel/bootparam/bootparam.h"
#include "tarvel/log/log.h"
#include "tarvel/net/net_ip.h"
#include "tarvel/timer/time_of_day.h"
#include "tx_api.h"

namespace {

// Mirrors NMEA traffic to a UDP destination, using one port for received bytes and the next for
// sent ones when set up from the boot parameter. The observer callback copies the bytes into a
// pool block and queues a pointer to it; the sender thread takes the pointer, copies the data out,
// returns the block and sends the datagram. A block thus belongs to the callback until it is
// queued and to the sender afterwards. Initialization sets up socket, queue, pool and thread
// before it registers the callback, which uses them at once.
constexpr uint16_t kPortDefault = 50100;
constexpr unsigned kPriority = 30;
constexpr size_t kParamChars = 22;
constexpr ULONG kQueueDepth = 100;
constexpr ULONG kBlocks = 100;

struct nmea_data {
    char data[NMEA_UDP_FORWARD_DATA_BYTES];
    size_t data_size;
    nmea_io_direction_t direction;
};
struct nmea_queue_message {
    nmea_data* message;
    size_t message_size;
};
// The queue is created with messages of two ULONGs and copies exactly that much, so the struct
// must have this size.
static_assert(sizeof(nmea_queue_message) == 2 * sizeof(ULONG));

nmea_udp_forward_config_t destination;
NX_IP* ip;
int fd = -1;
TX_QUEUE queue;
ULONG queue_area[kQueueDepth * 2];
TX_BLOCK_POOL pool;
// ThreadX takes a pointer's worth of overhead for each block; the 16 extra bytes cover it, so at
// least 100 blocks fit.
alignas(8) unsigned char pool_area[kBlocks * (sizeof(nmea_data) + 16)];
TX_THREAD sender;
alignas(16) unsigned char sender_stack[16 * 1024];
bool timestamps;
bool initialized;

// "a.b.c.d[:port]" into the configuration; the port after the last ':' is taken modulo 65536.
vltr_rc_t config_from_boot_param(nmea_udp_forward_config_t* c) {
    char text[kParamChars + 1] = {};
    size_t size = sizeof text;
    vltr_rc_t rc = bootparam_get("nmea_over_udp", text, &size);
    if (rc != VLTR_OK) return rc;
    uint32_t port = kPortDefault;
    // Cutting the text at the colon leaves only the address for the parser below. A port of 70000
    // becomes 70000 - 65536 = 4464.
    if (char* colon = std::strrchr(text, ':')) {
        *colon = '\0';
        port = uint32_t(std::strtoul(colon + 1, nullptr, 10)) & 0xFFFFu;
    }
    rc = net_ipv4_address_parse(text, &c->ipv4_address);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Parsing IPv4 address failed (rc=%d)", rc);
        return rc;
    }
    // The output port is the next one: 65535 leaves none.
    if (port >= 0xFFFFu) {
        VLTR_LOG(LOG_ERR, "NMEA UDP port %lu leaves no output port, forwarding stays off", static_cast<unsigned long>(port));
        return VLTR_ERR_INVALID_ARG;
    }
    // Without a port in the parameter, input goes to 50100 and output to 50101.
    c->sched_params = {kPriority, 0};
    c->input_udp_port = uint16_t(port);
    c->output_udp_port = uint16_t(port + 1);
    VLTR_LOG(LOG_INFO, "Streaming NMEA RX to port %d, TX to %d", c->input_udp_port, c->output_udp_port);
    return VLTR_OK;
}

// Serves both owners of a block, the callback's error paths and the sender. A failed release means
// the pointer or pool is corrupt, so it is treated as a bug.
void block_release(nmea_data* block) {
    UINT trv = tx_block_release(block);
    if (trv != TX_SUCCESS) {
        VLTR_LOG_AT(LOG_ERR, "nmea_udp_forward.cpp", "nmea_udp_forward_copy", "Releasing TX block failed (trv=%u)", trv);
        BUG_ON(true);
    }
}

void sender_entry(ULONG) {
    for (;;) {
        nmea_queue_message m = {};
        UINT trv = tx_queue_receive(&queue, &m, TX_WAIT_FOREVER);
        if (trv != TX_SUCCESS) {
            VLTR_LOG_AT(LOG_ERR, "nmea_udp_forward.cpp", "nmea_udp_forward_thread", "Receiving from TX queue failed (rc=%d)", trv);
            // Pauses two ticks so that a lasting queue error does not become a busy loop.
            tx_thread_sleep(2);
            continue;
        }
        // Both values are fixed before a message can arrive: the callback sends this one size, and
        // initialization obtains ip before the thread starts.
        BUG_ON(m.message_size != sizeof(nmea_data) || !ip);
        nmea_data* block = m.message;
        BUG_ON(block->direction != NMEA_IO_DIRECTION_INPUT && block->direction != NMEA_IO_DIRECTION_OUTPUT);
        nx::sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = nx::htons(block->direction == NMEA_IO_DIRECTION_OUTPUT ? destination.output_udp_port
                                                                             : destination.input_udp_port);
        to.sin_addr.s_addr = nx::htonl(destination.ipv4_address);
        char datagram[NMEA_UDP_FORWARD_DATA_BYTES];
        const size_t size = block->data_size;
        // The data moves to the stack so that the block returns to the pool before the network
        // call; a slow send then holds no block. The size fits because the callback bounds it.
        std::memcpy(datagram, block->data, size);
        block_release(block);
        // A datagram that fails or goes out short is logged and not repeated.
        if (nx::sendto(fd, datagram, size, 0, reinterpret_cast<nx::sockaddr*>(&to), sizeof to) != ssize_t(size))
            VLTR_LOG_AT(LOG_ERR, "nmea_udp_forward.cpp", "nmea_udp_forward_thread", "Sending via NX UDP socket failed (nrv=%u)",
                        unsigned(errno));
    }
}

}  // namespace

// Runs in the thread doing the serial I/O, so pool and queue are used with TX_NO_WAIT: when either
// is exhausted, the data is dropped rather than delaying the link.
void nmea_udp_forward_copy(const void* data, size_t size, nmea_io_direction_t direction) {
    if (size == 0) return;
    if (size > NMEA_UDP_FORWARD_DATA_BYTES) {
        VLTR_LOG(LOG_ERR, "NMEA data size %zu is too large", size);
        return;
    }
    void* memory = nullptr;
    UINT trv = tx_block_allocate(&pool, &memory, TX_NO_WAIT);
    if (trv != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "Allocating TX block for NMEA data failed (trv=%u)", trv);
        return;
    }
    auto* block = static_cast<nmea_data*>(memory);
    size_t prefix = 0;
    if (timestamps) {
        struct timeval tv = {};
        fw::gettimeofday(&tv, nullptr);
        // 5 s and 42 us give "5.000042,". The count leaves out the NUL, which the sentence then
        // overwrites.
        const int n = std::snprintf(block->data, sizeof block->data, "%ld.%06d,", long(tv.tv_sec), int(tv.tv_usec));
        if (n < 0 || size_t(n) >= sizeof block->data) {
            VLTR_LOG(LOG_ERR, "Not enough room for timestamp");
            block_release(block);
            return;
        }
        prefix = size_t(n);
    }
    // Checked again because the prefix takes room from the sentence, which is dropped whole rather
    // than cut.
    if (prefix + size > sizeof block->data) {
        VLTR_LOG(LOG_ERR, "Not enough room for sentence");
        block_release(block);
        return;
    }
    std::memcpy(block->data + prefix, data, size);
    block->data_size = prefix + size;
    block->direction = direction;
    nmea_queue_message m = {block, sizeof *block};
    trv = tx_queue_send(&queue, &m, TX_NO_WAIT);
    // After a successful send the block belongs to the sender thread and must not be touched here;
    // after a failure it is still ours to return.
    if (trv != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "Sending NMEA data to TX queue failed (trv=%u)", trv);
        block_release(block);
    }
}

// The flag is read for each copy, so a change applies from the next one on, before or after
// initialization.
void nmea_udp_forward_ts_set(int enabled) { timestamps = enabled != 0; }

vltr_rc_t nmea_udp_forward_init(nmea_io_t* nmea_io, const nmea_udp_forward_config_t* config) {
    if (initialized) {
        VLTR_LOG(LOG_ERR, "NMEA UDP forward has already been initialized");
        return VLTR_ERR_UNSPECIFIED;
    }
    // The link must be open already, because nmea_io_open clears both callbacks.
    BUG_ON(!nmea_io || nmea_io->fd == -1);
    vltr_rc_t rc = VLTR_OK;
    if (config) {
        destination = *config;
    } else {
        rc = config_from_boot_param(&destination);
        if (rc != VLTR_OK) return rc;
    }
    rc = net_ip_trusted_instance_get(&ip);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Getting trusted IP instance failed (rc=%d)", rc);
        return rc;
    }
    fd = nx::socket(AF_INET, SOCK_DGRAM, 0);
    BUG_ON(fd < 0);
    nx::sockaddr_in local{};
    local.sin_family = AF_INET;
    // Port 0 lets the stack choose the source port, as this socket only sends.
    local.sin_port = 0;
    local.sin_addr.s_addr = nx::htonl(INADDR_ANY);
    if (nx::bind(fd, reinterpret_cast<nx::sockaddr*>(&local), sizeof local) != 0) {
        VLTR_LOG(LOG_ERR, "Failed to bind NX UDP socket (nrv=%u)", unsigned(errno));
        // Undone so that a later call can start again with a new socket.
        nx::soc_close(fd);
        fd = -1;
        return VLTR_ERR_UNSPECIFIED;
    }
    UINT trv = tx_queue_create(&queue, const_cast<CHAR*>("NMEA: UDP Forwarding"), TX_2_ULONG, queue_area, sizeof queue_area);
    BUG_ON(trv != TX_SUCCESS);
    trv = tx_block_pool_create(&pool, const_cast<CHAR*>("nmea_bpool"), sizeof(nmea_data), pool_area, sizeof pool_area);
    BUG_ON(trv != TX_SUCCESS);
    const UINT priority = destination.sched_params.priority;
    // The time slice is rounded up to whole ticks: with a tick of 1000 us, 1500 gives 2, and 0
    // stays 0, which ThreadX takes as no slicing. Giving the priority twice sets an equal
    // preemption threshold, which has no extra effect.
    trv = tx_thread_create(&sender, const_cast<CHAR*>("NMEA: UDP Forwarding"), sender_entry, 0, sender_stack,
                           sizeof sender_stack, priority, priority,
                           ULONG((destination.sched_params.time_slice + TX_TICK_US - 1) / TX_TICK_US), TX_AUTO_START);
    BUG_ON(trv != TX_SUCCESS);
    // Registered last, since bytes may arrive from the polling thread as soon as the callback is
    // set.
    rc = nmea_io_input_callback_set(nmea_io, nmea_udp_forward_copy);
    if (rc == VLTR_OK) rc = nmea_io_output_callback_set(nmea_io, nmea_udp_forward_copy);
    if (rc != VLTR_OK) return rc;
    initialized = true;
    return VLTR_OK;
}
