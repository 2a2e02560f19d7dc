// The untrusted IP instance: made on the first enable of IPv6 over WAVE, on the trusted
// instance's IPv4 address, over the WAVE driver; it lives for the rest of the run.
#include <array>
#include <atomic>

#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/net/net_ip.h"
#include "wave/wave_ipv6_state.h"

namespace {

constexpr const char* kFile = "wave_ipv6_init_untrusted_ip.c";
constexpr ULONG kUntrustedPriority = 2;

// The buffers and control blocks are static because NetX keeps working in them after creation. The
// pool holds fewer than 512 packets: 1048576 / 2048 = 512, and each packet's header takes room
// beside its payload.
alignas(16) std::array<UCHAR, 1048576> wave_ipv6_untrusted_packet_pool_memory;
alignas(16) std::array<UCHAR, 8192> untrusted_ip_instance_stack;
alignas(16) std::array<UCHAR, 1024> wave_ipv6_arp_cache_memory;
NX_PACKET_POOL untrusted_packet_pool;
NX_IP untrusted_ip_instance;
// Goes from 0 to 1 once create() has finished and is not cleared afterwards; the getter hands out
// no pointer before that.
std::atomic<int> untrusted_ip_instance_is_ready{0};

#define UNTRUSTED_LOG(format, ...) VLTR_LOG_AT(LOG_ERR, kFile, "wave_ipv6_init_untrusted_ip", format, ##__VA_ARGS__)

// The instance's steps; the failing one's status or 1.
int create() {
    NX_IP* trusted = nullptr;
    // The trusted instance must be up first, since its address is reused. Its error code is passed
    // on as it is, while a NetX failure further down becomes 1.
    if (vltr_rc_t rc = net_ip_trusted_instance_get(&trusted); rc != VLTR_OK) {
        UNTRUSTED_LOG("net_ip_trusted_instance failed: %d", static_cast<int>(rc));
        return static_cast<int>(rc);
    }
    ULONG address = 0, mask = 0;
    // Reads address and mask of interface 0 by value; the outputs not needed are null.
    if (UINT rc = nx_ip_interface_info_get(trusted, 0, nullptr, &address, &mask, nullptr, nullptr, nullptr);
        rc != NX_SUCCESS) {
        UNTRUSTED_LOG("nx_ip_interface_info_get failed: %d", static_cast<int>(rc));
        return 1;
    }
    // Comes before nx_ip_create, which takes this pool as the instance's default for the packets
    // it builds itself.
    if (UINT rc = nx_packet_pool_create(&untrusted_packet_pool, "untrusted packet pool", WAVE_IPV6_MAX_PACKET_SIZE,
                                        wave_ipv6_untrusted_packet_pool_memory.data(),
                                        wave_ipv6_untrusted_packet_pool_memory.size());
        rc != NX_SUCCESS) {
        UNTRUSTED_LOG("nx_packet_pool_create failed for IP type : %d", static_cast<int>(rc));
        return 1;
    }
    // Starts the instance's own thread, which calls the driver to initialize and enable the link,
    // so wave_ipv6_driver_entry can run before the ready flag is set.
    if (UINT rc = nx_ip_create(&untrusted_ip_instance, "NetX: Untrusted IP Instance", address, mask,
                               &untrusted_packet_pool, wave_ipv6_driver_entry, untrusted_ip_instance_stack.data(),
                               untrusted_ip_instance_stack.size(), kUntrustedPriority);
        rc != NX_SUCCESS) {
        UNTRUSTED_LOG("nx_ip_create failed: %d", static_cast<int>(rc));
        // With no instance created, nothing uses the pool, so its control block and memory are
        // released.
        nx_packet_pool_delete(&untrusted_packet_pool);
        return 1;
    }
    // NetX leaves each protocol off until it is enabled on a created instance, hence this and the
    // next three steps.
    if (UINT rc = nx_arp_enable(&untrusted_ip_instance, wave_ipv6_arp_cache_memory.data(),
                                wave_ipv6_arp_cache_memory.size());
        rc != NX_SUCCESS) {
        UNTRUSTED_LOG("nx_arp_enable failed: %d", static_cast<int>(rc));
        return 1;
    }
    if (UINT rc = nx_icmp_enable(&untrusted_ip_instance); rc != NX_SUCCESS) {
        UNTRUSTED_LOG("nx_icmp_enable failed: %d", static_cast<int>(rc));
        return 1;
    }
    if (UINT rc = nx_udp_enable(&untrusted_ip_instance); rc != NX_SUCCESS) {
        UNTRUSTED_LOG("nx_udp_enable failed: %d", static_cast<int>(rc));
        return 1;
    }
    if (UINT rc = nx_tcp_enable(&untrusted_ip_instance); rc != NX_SUCCESS) {
        UNTRUSTED_LOG("nx_tcp_enable failed: %d", static_cast<int>(rc));
        return 1;
    }
    // Matches the pool's payload size, so an IP packet of up to 2048 bytes needs no fragmentation.
    if (UINT rc = nx_ip_interface_mtu_set(&untrusted_ip_instance, 0, WAVE_IPV6_MAX_PACKET_SIZE); rc != NX_SUCCESS) {
        UNTRUSTED_LOG("nx_ip_interface_mtu_set failed: %d", static_cast<int>(rc));
        return 1;
    }
    return 0;
}

}  // namespace

vltr_rc_t wave_ipv6_init_untrusted_ip() {
    fw::printf("Initializing untrusted TCP/IP stack ... ");
    const int rc = create();
    if (rc != 0) {
        fw::printf("FAIL\n");
        UNTRUSTED_LOG("sys_init_untrusted_ip failed, rc=%d", rc);
        return static_cast<vltr_rc_t>(rc);
    }
    // The release store pairs with the acquire load in is_untrusted_ip_ready: a thread that reads
    // 1 also sees the finished instance.
    untrusted_ip_instance_is_ready.store(1, std::memory_order_release);
    fw::printf("OK\n");
    return VLTR_OK;
}

vltr_rc_t net_ip_untrusted_instance_get(NX_IP** out) {
    if (!out) {
        VLTR_LOG_AT(LOG_ERR, kFile, __func__, "Null IP instance pointer");
        return VLTR_ERR_INVALID_ARG;
    }
    // On this path *out stays untouched. On success the caller borrows a static object and must
    // not free it.
    if (!is_untrusted_ip_ready()) return VLTR_ERR_NOT_FOUND;
    *out = &untrusted_ip_instance;
    return VLTR_OK;
}

int is_untrusted_ip_ready() { return untrusted_ip_instance_is_ready.load(std::memory_order_acquire); }
