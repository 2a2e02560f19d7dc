// The trusted IP instance: created at start-up from boot parameters on the Ethernet port, with
// ARP, ICMP, UDP, TCP and the BSD socket layer, then published through a ready flag.

#include <atomic>
#include <cstdlib>

#include "nx_bsd.h"
#include "tarvel/bootparam/bootparam.h"
#include "tarvel/iomux/iomux.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/net/ethernet.h"
#include "tarvel/net/net_ip.h"
#include "tarvel/net/net_seams.h"

// Brings up the Ethernet side of the NetX stack in one pass and hands the IP instance to the rest
// of the program. sys_init_trusted_ip reads the boot parameters, creates the packet pool, sets up
// the Ethernet port, creates the IP instance, switches on its protocols and gives it a MAC
// address. The pool, stack and ARP cache are static because NetX goes on using them after the
// function returns. An atomic flag is the hand-over: net_ip_trusted_instance_get yields the
// instance only once it is set, while the plain getters return their pointers at any time.
const char* trusted_ip_default_ethaddr = "00:11:22:33:44:78";

namespace {

// Holds a whole 1,514-byte frame in one packet.
constexpr ULONG kPayloadSize = 2048;
constexpr ULONG kPoolMemory = 1048576;
constexpr ULONG kIpStack = 8192;
constexpr UINT kIpPriority = 2;
constexpr ULONG kArpCache = 1024;
// The driver takes frames of up to 1,514 bytes with their 14-byte header.
constexpr ULONG kMtu = 1500;
// Bounds the wait for the Ethernet driver: 3002 sleeps of 10 ticks, 30,020 ticks at most.
constexpr ULONG kReadyPolls = 3002;
constexpr ULONG kReadyPollTicks = 10;
constexpr unsigned kPhyResetGpio = 31;
constexpr uint32_t kBroadrReachPhyAddress = 4, kPhyAddress = 1;
constexpr uint32_t kBoardRefClock = 25;

NX_IP trusted_ip;
NX_PACKET_POOL trusted_pool;
alignas(16) unsigned char trusted_pool_memory[kPoolMemory];
alignas(16) unsigned char trusted_ip_stack[kIpStack];
alignas(16) unsigned char trusted_arp_cache[kArpCache];
// 0 until the instance has its protocols and its MAC address. Go through the two status functions,
// which supply the memory ordering.
std::atomic<int> trusted_ip_instance_is_ready{0};

// One row of the address table: the boot parameter, the text used as its default and the variable
// that receives the result.
struct address_param {
    const char* key;
    const char* default_text;
    uint32_t* out;
};

struct speed_choice {
    uint32_t speed;
    uint32_t auto_negotiation;
};

// "eth_speed": the low 8 bits of its value; -1 when absent. False for a value the PHY kind
// does not take.
bool choose_speed(int value, bool broadr_reach, speed_choice& out) {
    // Tested before the value, so with a BroadR-Reach PHY no "eth_speed" setting is refused.
    if (broadr_reach) {
        out = {ETH_Speed_100M, 0};   // BroadR-Reach runs at 100 Mb/s without negotiation
        return true;
    }
    switch (value) {
    // An absent parameter and 0 both mean 100 Mb/s with negotiation; 1 and 2 fix the speed at 10
    // or 100 Mb/s.
    case -1:
    case 0: out = {ETH_Speed_100M, 1}; return true;
    case 1: out = {ETH_Speed_10M, 0}; return true;
    case 2: out = {ETH_Speed_100M, 0}; return true;
    default: return false;
    }
}

// Returns the fallback only when the parameter cannot be read. Text without a leading number gives
// 0 through atoi, which for "eth_speed" selects negotiation.
int read_int_param(const char* key, size_t capacity, int fallback) {
    char value[16];
    size_t size = capacity < sizeof value ? capacity : sizeof value;
    if (bootparam_get(key, value, &size) != VLTR_OK) return fallback;
    return std::atoi(value);
}

}  // namespace

NX_IP* get_trusted_ip_instance() { return &trusted_ip; }
NX_PACKET_POOL* get_trusted_ip_pool() { return &trusted_pool; }
int trusted_ip_status_get() { return trusted_ip_instance_is_ready.load(std::memory_order_acquire); }
// The release store pairs with the acquire load above: a thread that reads 1 also sees all the
// writes made to the instance before the flag was set.
void trusted_ip_status_set(int ready) { trusted_ip_instance_is_ready.store(ready, std::memory_order_release); }

vltr_rc_t net_ip_trusted_instance_get(NX_IP** out) {
    if (!out) {
        VLTR_LOG(LOG_ERR, "Null IP instance pointer");
        return VLTR_ERR_INVALID_ARG;
    }
    // Callers get an error instead of a half-built instance, so they can try again later.
    if (!trusted_ip_status_get()) return VLTR_ERR_NOT_FOUND;
    *out = &trusted_ip;
    return VLTR_OK;
}

// Run once at start-up, from a thread, since it sleeps while it waits for the driver. It returns 0
// only at its very end; the steps that stop it return the failing call's code, -1 or 1.
int sys_init_trusted_ip() {
    bool broadr_reach = ethernet_is_phy_broadr_reach() != 0;

    uint32_t address = 0, gateway = 0, mask = 0;
    const address_param addresses[] = {
        {"ipaddr", "10.10.0.251", &address},
        {"gatewayip", "10.10.0.1", &gateway},
        {"netmask", "255.255.248.0", &mask},
    };
    for (const address_param& a : addresses) {
        vltr_rc_t rc = get_bootparam_address(a.key, a.out, a.default_text);
        // A failed address is reported but does not stop the start-up.
        if (rc != VLTR_OK) fw::printf("\nERROR: failed to read %s from bootparams (rc = %d)\n", a.key, int(rc));
    }

    int speed_value = read_int_param("eth_speed", 10, -1);
    // -1 stands for "absent" and must escape the mask, which would make it 255, an unsupported
    // value. Other values keep their low 8 bits: 257 becomes 1, which is 10 Mb/s.
    if (speed_value != -1) speed_value &= 0xFF;
    speed_choice speed{};
    if (!choose_speed(speed_value, broadr_reach, speed)) {
        fw::printf("Unsupported ETH speed %d", speed_value);
        return VLTR_ERR_INVALID_ARG;   // the port cannot run with that setting
    }

    // NetX's own globals must be set up before the first pool or IP instance is created.
    _nx_system_initialize();
    UINT status = nx_packet_pool_create(&trusted_pool, "trusted packet pool", kPayloadSize, trusted_pool_memory,
                                        sizeof trusted_pool_memory);
    if (status != NX_SUCCESS) {
        fw::printf("nx_packet_pool_create failed for IP type : %d\n", 0);
        return -1;
    }

    // The MII pins are switched on only when the board does not use RMII.
    if (!ethernet_is_rmii()) {
        vltr_rc_t rc = iomux_mii_enable();
        if (rc != VLTR_OK) {
            fw::printf("iomux_mii_enable failed: %d\n", int(rc));
            return int(rc);
        }
    }

    ethernet_config config{};
    config.isolate_mii = ETHERNET_ISOLATE_MII_ON;
    config.phy_address = kPhyAddress;
    if (broadr_reach) {
        config.phy_address = kBroadrReachPhyAddress;
        fw::printf("BoardR-Reach ETH PHY found, setting PHY address to %d\n", int(config.phy_address));
    }
    // Set before the parameter is looked at, so any value other than 25 or 50 leaves the board's
    // 25 in place.
    config.ref_clock = kBoardRefClock;
    int clock = read_int_param("eth_phy_clock_mhz", 4, int(kBoardRefClock));
    if (clock == 25 || clock == 50) {
        config.ref_clock = uint32_t(clock);
    } else {
        VLTR_LOG(LOG_ERR, "Illegal eth_phy_clk_mhz value. Using board default %lu", (unsigned long)kBoardRefClock);
    }
    config.speed = speed.speed;
    config.auto_negotiation_enable = speed.auto_negotiation;
    vltr_rc_t rc = ethernet_init(&config);
    if (rc != VLTR_OK) {
        fw::printf("ethernet_init failed: %d\n", int(rc));
        return int(rc);
    }
    tarvel_ether_phy_rst(kPhyResetGpio);

    // Creating the instance also starts its thread and calls the driver to initialise the link, so
    // the port must already be configured.
    status = nx_ip_create(&trusted_ip, "NetX: Trusted IP Instance", address, mask, &trusted_pool, nx_driver_stm32f2xx,
                          trusted_ip_stack, sizeof trusted_ip_stack, kIpPriority);
    if (status != NX_SUCCESS) {
        fw::printf("nx_ip_create trusted failed: %d\n", int(status));
        return 1;
    }

    ULONG polls = 0;
    while (!ETH_BSP_is_ready() && polls++ < kReadyPolls) tx_thread_sleep(kReadyPollTicks);
    // A driver that is still not ready is reported, and the start-up continues.
    if (!ETH_BSP_is_ready()) fw::printf("ETH BSP is not ready");

    // The protocol switches, each failure reported with its own text.
    struct netx_step {
        // Used directly as the printf format with the status as its one argument, so each text
        // needs exactly one %d.
        const char* failure;
        // The lambdas capture nothing, as conversion to a plain function pointer requires; the
        // gateway therefore comes in as a parameter, which only the first step uses.
        UINT (*call)(uint32_t gateway);
    };
    static const netx_step steps[] = {
        {"nx_ip_gateway_address_set failed: %d\n", [](uint32_t gw) { return nx_ip_gateway_address_set(&trusted_ip, gw); }},
        {"nx_arp_enable failed: %d\n",
         [](uint32_t) { return nx_arp_enable(&trusted_ip, trusted_arp_cache, sizeof trusted_arp_cache); }},
        {"nx_icmp_enable failed: %d\n", [](uint32_t) { return nx_icmp_enable(&trusted_ip); }},
        {"nx_udp_enable failed: %d\n", [](uint32_t) { return nx_udp_enable(&trusted_ip); }},
        {"nx_tcp_enable failed: %d\n", [](uint32_t) { return nx_tcp_enable(&trusted_ip); }},
        {"nx_ip_interface_mtu_set failed: %d\n", [](uint32_t) { return nx_ip_interface_mtu_set(&trusted_ip, 0, kMtu); }},
    };
    // Runs the steps in table order and stops at the first failure, so later protocols stay off
    // and the ready flag stays 0.
    for (const netx_step& step : steps) {
        status = step.call(gateway);
        if (status != NX_SUCCESS) {
            fw::printf(step.failure, int(status));
            return 1;
        }
    }

    // Six pairs of digits with five colons are 17 characters, and the terminator makes 18.
    char ethaddr[18];
    size_t size = sizeof ethaddr;
    rc = bootparam_get("ethaddr", ethaddr, &size);
    const char* mac_text = ethaddr;
    if (rc != VLTR_OK) {
        fw::printf("\nWARNING: failed to read Ethernet MAC address from bootparams (rc = %d)\nSetting default value %s\n",
                   int(rc), trusted_ip_default_ethaddr);
        mac_text = trusted_ip_default_ethaddr;
    }
    // NetX takes the address as two words, the upper 16 bits and the lower 32. The default
    // 00:11:22:33:44:78 is 0x0011 and 0x22334478.
    uint32_t msw = 0, lsw = 0;
    rc = net_mac_address_parse(mac_text, &msw, &lsw);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "failed to transform MAC address to NETX form rc = %d", int(rc));
        return VLTR_ERR_INVALID_ARG;   // the port cannot run without its address
    }
    // Interface 0 is the Ethernet port; the last argument, 1, has NetX pass the address to the
    // driver too.
    status = nx_ip_interface_physical_address_set(&trusted_ip, 0, msw, lsw, 1);
    if (status != NX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "nx_ip_interface_physical_address_set failed: %d", int(status));
        return 1;
    }

    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    // From here other threads can obtain the instance. The flag covers the IP instance only, as
    // the socket layer is started after it.
    trusted_ip_status_set(1);

    status = nx::bsd_initialize(&trusted_ip, &trusted_pool, nullptr, 0, 0);
    if (status != NX_SUCCESS) {
        fw::printf("bsd_initialize failed: %d\n", int(status));
        return 1;
    }
    return 0;
}
