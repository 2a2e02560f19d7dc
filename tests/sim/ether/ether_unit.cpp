// A unit of the wire test (ether_wire_test.py) that runs in a kernel of its own: the Ethernet
// port's driver on the MAC model, the MAC on the wire. Once its port is up it prints "ready";
// at the first frame that comes in it sends one of its own (IPv4 type, to the broadcast
// address, 100 bytes of the pattern 0..99), and it serves the driver's deferred processing
// until `expected` frames of other senders have come in, at most 60 s. At the end it prints
// what it received:
//   received N mmc M own K
// (frames delivered by the driver, the MAC's receive counter, own datagrams the wire skipped).
//
// Usage: ether_unit GROUP:PORT CAPTURE MAC EXPECTED   (MAC as 02:00:00:00:01:01)

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net_unit.h"
#include "sim_ether.h"
#include "tarvel/net/ethernet.h"
#include "tx_api.h"

namespace {

int g_argc;
char** g_argv;
TX_THREAD runner;
alignas(16) unsigned char runner_stack[64 * 1024];
NX_PACKET_POOL pool;
alignas(16) unsigned char pool_memory[96 * 1024];
NX_IP ip;
NX_INTERFACE iface;

[[noreturn]] void fail(const std::string& what) {
    std::printf("failed: %s\n", what.c_str());
    std::fflush(stdout);
    _exit(1);
}

UINT request(UINT command, NX_PACKET* p = nullptr, ULONG msw = 0, ULONG lsw = 0) {
    NX_IP_DRIVER req{};
    req.nx_ip_driver_ptr = &ip;
    req.nx_ip_driver_interface = &iface;
    req.nx_ip_driver_command = command;
    req.nx_ip_driver_packet = p;
    req.nx_ip_driver_physical_address_msw = msw;
    req.nx_ip_driver_physical_address_lsw = lsw;
    nx_driver_stm32f2xx(&req);
    return req.nx_ip_driver_status;
}

void run(ULONG) {
    sim::ether::Group group;
    if (!sim::ether::parse_group(g_argv[1], &group)) fail("bad group");
    unsigned mac[6];
    if (std::sscanf(g_argv[3], "%x:%x:%x:%x:%x:%x", &mac[0], &mac[1], &mac[2], &mac[3], &mac[4], &mac[5]) != 6)
        fail("bad MAC");
    const ULONG expected = std::strtoul(g_argv[4], nullptr, 10);
    net_unit::boot({});
    std::string why;
    if (!sim::ether::capture_open(g_argv[2], false, &why) || !sim::ether::open(group, &why)) fail(why);

    ethernet_config c{};
    c.isolate_mii = ETHERNET_ISOLATE_MII_ON;
    c.phy_address = 1;
    c.ref_clock = 25;
    c.speed = ETH_Speed_100M;
    c.auto_negotiation_enable = 1;
    if (ethernet_init(&c) != VLTR_OK) fail("ethernet_init");
    ETH_BSP_Config();
    if (nx_packet_pool_create(&pool, "wire unit", 1536, pool_memory, sizeof pool_memory) != NX_SUCCESS) fail("pool");
    ip.nx_ip_default_packet_pool = &pool;
    request(NX_LINK_SET_PHYSICAL_ADDRESS, nullptr, ULONG(mac[0]) << 8 | mac[1],
            ULONG(mac[2]) << 24 | ULONG(mac[3]) << 16 | ULONG(mac[4]) << 8 | mac[5]);
    if (request(NX_INTERFACE_ATTACH) || request(NX_LINK_INITIALIZE) || request(NX_LINK_ENABLE)) fail("driver");

    std::printf("ready\n");
    std::fflush(stdout);
    for (int tick = 0; tick < 6000 && ip.nx_ip_packets_received == 0; ++tick) {
        tx_thread_sleep(20);   // 10 ms
        request(NX_LINK_DEFERRED_PROCESSING);
    }
    NX_PACKET* p = nullptr;
    if (nx_packet_allocate(&pool, &p, NX_PHYSICAL_HEADER, NX_NO_WAIT) != NX_SUCCESS) fail("packet");
    for (int i = 0; i < 100; ++i) p->nx_packet_prepend_ptr[i] = UCHAR(i);
    p->nx_packet_append_ptr = p->nx_packet_prepend_ptr + 100;
    p->nx_packet_length = 100;
    if (request(NX_LINK_PACKET_SEND, p, 0xFFFF, 0xFFFFFFFF) != NX_SUCCESS) fail("send");

    for (int tick = 0; tick < 6000 && ip.nx_ip_packets_received < expected; ++tick) {
        tx_thread_sleep(20);   // 10 ms
        request(NX_LINK_DEFERRED_PROCESSING);
    }
    tx_thread_sleep(200);   // anything more that comes is counted too
    request(NX_LINK_DEFERRED_PROCESSING);
    mibstat_ethMib_t m{};
    mibstat_get_ethMib(&m);
    std::printf("received %lu mmc %lu own %llu\n", static_cast<unsigned long>(ip.nx_ip_packets_received),
                static_cast<unsigned long>(m.ethRxFrameCnt),
                static_cast<unsigned long long>(sim::ether::own_skipped_count()));
    std::fflush(stdout);
    sim::ether::close();
    sim::ether::capture_close();
    _exit(0);
}

}  // namespace

void tx_application_define(void*) {
    tx_thread_create(&runner, "wire unit", run, 0, runner_stack, sizeof runner_stack, 32, 32, TX_NO_TIME_SLICE,
                     TX_AUTO_START);
}

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: ether_unit GROUP:PORT CAPTURE MAC EXPECTED\n");
        return 2;
    }
    g_argc = argc;
    g_argv = argv;
    tx_kernel_enter();
}
