// The IP stack over host sockets: the instance's thread drives its driver, sockets sit on the
// unit's own address with the port offset, and a thread blocked in a socket call leaves the
// CPU to the others. Peers are socat processes on loopback addresses.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "nx_api.h"
#include "nx_bsd.h"
#include "sim_cpu.h"
#include "sim_ip.h"

namespace {

constexpr uint32_t kUnit = 0x7F000002;   // 127.0.0.2

std::vector<UINT> g_requests;
std::vector<TX_THREAD*> g_request_threads;

void recording_driver(NX_IP_DRIVER* req) {
    g_requests.push_back(req->nx_ip_driver_command);
    g_request_threads.push_back(tx_thread_identify());
    if (req->nx_ip_driver_command == NX_LINK_ENABLE) req->nx_ip_driver_interface->nx_interface_link_up = 1;
    req->nx_ip_driver_status = NX_SUCCESS;
}

struct Stack {
    alignas(16) unsigned char bytes[16384];
};

alignas(16) unsigned char pool_memory[64 * 1024];
NX_PACKET_POOL pool;
NX_IP ip;
Stack ip_stack;
bool ip_up = false;

// One unit's instance for the whole test program (the BSD layer serves one instance).
void bring_up() {
    if (ip_up) return;
    sim::ip::port_offset_set(30000 + int(getpid() % 500) * 40);
    nx_system_initialize();
    ASSERT_EQ(nx_packet_pool_create(&pool, "test pool", 1536, pool_memory, sizeof pool_memory), NX_SUCCESS);
    ASSERT_EQ(nx_ip_create(&ip, "test ip", kUnit, 0xFF000000, &pool, recording_driver, ip_stack.bytes,
                           sizeof ip_stack.bytes, 2),
              NX_SUCCESS);
    ASSERT_EQ(nx::bsd_initialize(&ip, &pool, nullptr, 0, 0), NX_SUCCESS);
    ip_up = true;
}

// Runs a shell command off the CPU; returns its standard output.
std::string run(const std::string& cmd) {
    sim::cpu::OffCpu off;
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Whether a host socket is bound to the UDP port at the address (host order), as the kernel's
// socket table shows it ("0100007F:0202" for 127.0.0.1:514).
bool udp_bound(uint32_t address, int port) {
    char local[32];
    std::snprintf(local, sizeof local, " %08X:%04X ", __builtin_bswap32(address), port);
    FILE* f = std::fopen("/proc/net/udp", "r");
    if (!f) return false;
    bool found = false;
    char line[512];
    while (!found && std::fgets(line, sizeof line, f)) found = std::strstr(line, local) != nullptr;
    std::fclose(f);
    return found;
}

// A socat peer that receives one datagram on the address and port and prints it, then the
// sender's address (and `extra`, a text of socat's variables). The test sends only once the
// peer's socket is bound; a slow start on a busy host only delays it.
class UdpPeer {
public:
    UdpPeer(uint32_t address, int port, const std::string& extra) {
        sim::cpu::OffCpu off;
        char at[16];
        std::snprintf(at, sizeof at, "%u.%u.%u.%u", address >> 24, address >> 16 & 0xFF, address >> 8 & 0xFF,
                      address & 0xFF);
        const std::string cmd = "timeout 60 socat -u UDP-RECVFROM:" + std::to_string(port) + ",bind=" + at +
                                " SYSTEM:'cat; echo; echo $SOCAT_PEERADDR" + extra + "'";
        bg_ = popen(cmd.c_str(), "r");
        for (int i = 0; i < 6000 && bg_ && !udp_bound(address, port); ++i) usleep(10 * 1000);
        up_ = bg_ && udp_bound(address, port);
    }
    ~UdpPeer() {
        if (bg_) finish();
    }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;
    bool up() const { return up_; }
    // Everything the peer printed, once it has ended.
    std::string finish() {
        sim::cpu::OffCpu off;
        std::string out;
        char buf[256];
        size_t r;
        while ((r = fread(buf, 1, sizeof buf, bg_)) > 0) out.append(buf, r);
        pclose(bg_);
        bg_ = nullptr;
        return out;
    }

private:
    FILE* bg_ = nullptr;
    bool up_ = false;
};

int host_port(int system_port) { return system_port + sim::ip::port_offset(); }

nx::sockaddr_in addr(uint32_t host_order, uint16_t port) {
    nx::sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = nx::htons(port);
    a.sin_addr.s_addr = nx::htonl(host_order);
    return a;
}

TEST(IpInstance, ThreadAttachesInitialisesEnablesAndServesDeferredProcessing) {
    bring_up();
    ULONG status = 0;
    ASSERT_EQ(nx_ip_interface_status_check(&ip, 0, NX_IP_INITIALIZE_DONE | NX_IP_LINK_ENABLED, &status, 200),
              NX_SUCCESS);
    ASSERT_GE(g_requests.size(), 3u);
    EXPECT_EQ(g_requests[0], NX_INTERFACE_ATTACH);
    EXPECT_EQ(g_requests[1], NX_LINK_INITIALIZE);
    EXPECT_EQ(g_requests[2], NX_LINK_ENABLE);
    for (TX_THREAD* t : g_request_threads) EXPECT_EQ(t, &ip.nx_ip_thread);

    size_t before = g_requests.size();
    _nx_ip_driver_deferred_processing(&ip);
    tx_thread_sleep(2);   // the instance's thread (priority 2) runs at once
    ASSERT_EQ(g_requests.size(), before + 1);
    EXPECT_EQ(g_requests.back(), NX_LINK_DEFERRED_PROCESSING);
}

TEST(IpInstance, RefusesAnAddressTheHostDoesNotHaveAndBadSettings) {
    bring_up();
    static NX_IP other;
    static Stack stack;
    EXPECT_EQ(nx_ip_create(&other, "other", 0x0A0A00FB, 0xFFFFF800, &pool, recording_driver, stack.bytes,
                           sizeof stack.bytes, 2),
              NX_IP_ADDRESS_ERROR);
    EXPECT_EQ(nx_ip_gateway_address_set(&ip, 0x0A0A0001), NX_IP_ADDRESS_ERROR);   // off its network
    EXPECT_EQ(nx_ip_gateway_address_set(&ip, 0x7F000001), NX_SUCCESS);
    EXPECT_EQ(nx_udp_enable(&ip), NX_SUCCESS);
    EXPECT_EQ(nx_udp_enable(&ip), NX_ALREADY_ENABLED);
    EXPECT_EQ(nx_ip_interface_mtu_set(&ip, 1, 1500), NX_INVALID_INTERFACE);
    EXPECT_EQ(nx_ip_interface_mtu_set(&ip, 0, 1500), NX_SUCCESS);
}

TEST(PacketPool, AllocatesUntilEmptyAndRefusesASecondRelease) {
    bring_up();
    static NX_PACKET_POOL small;
    alignas(16) static unsigned char memory[4 * 1024];
    ASSERT_EQ(nx_packet_pool_create(&small, "small", 256, memory, sizeof memory), NX_SUCCESS);
    std::vector<NX_PACKET*> got;
    NX_PACKET* p = nullptr;
    while (nx_packet_allocate(&small, &p, NX_RECEIVE_PACKET, NX_NO_WAIT) == NX_SUCCESS) got.push_back(p);
    ASSERT_EQ(got.size(), small.nx_packet_pool_total);
    ASSERT_GT(got.size(), 4u);
    for (NX_PACKET* q : got) {
        EXPECT_EQ(q->nx_packet_data_end - q->nx_packet_data_start, 256);
        for (NX_PACKET* r : got) {  // payload areas never overlap
            if (r != q) {
                EXPECT_TRUE(r->nx_packet_data_start >= q->nx_packet_data_end ||
                            r->nx_packet_data_end <= q->nx_packet_data_start);
            }
        }
    }
    EXPECT_EQ(nx_packet_release(got[0]), NX_SUCCESS);
    EXPECT_EQ(nx_packet_release(got[0]), NX_PTR_ERROR);
    // The second release is the pool's invalid release; the pool lent out one packet less.
    ULONG total = 0, free_packets = 0, empty = 0, suspensions = 0, invalid = 0;
    ASSERT_EQ(nx_packet_pool_info_get(&small, &total, &free_packets, &empty, &suspensions, &invalid), NX_SUCCESS);
    EXPECT_EQ(total, got.size());
    EXPECT_EQ(free_packets, 1u);
    EXPECT_EQ(empty, 1u);   // the allocation that ended the loop
    EXPECT_EQ(suspensions, 0u);
    EXPECT_EQ(invalid, 1u);
    EXPECT_EQ(nx_packet_allocate(&small, &p, NX_RECEIVE_PACKET, NX_NO_WAIT), NX_SUCCESS);
    EXPECT_EQ(nx_packet_release(p), NX_SUCCESS);
    EXPECT_EQ(nx_packet_pool_info_get(&small, nullptr, &free_packets, nullptr, nullptr, &invalid), NX_SUCCESS);
    EXPECT_EQ(free_packets, 1u);
    EXPECT_EQ(invalid, 1u);
}

// A listener waits in accept on a thread of its own while the test thread starts the client.
struct Listener {
    TX_THREAD thread;
    Stack stack;
    int fd = -1;
    int client = -1;
    char text[64] = {};
    nx::sockaddr_in peer{};
};

void listener_entry(ULONG arg) {
    auto* l = reinterpret_cast<Listener*>(arg);
    nx::socklen_t n = sizeof l->peer;
    l->client = nx::accept(l->fd, reinterpret_cast<nx::sockaddr*>(&l->peer), &n);
    if (l->client < 0) return;
    size_t used = 0;
    for (long r; used < sizeof l->text - 1 && (r = nx::recv(l->client, l->text + used, sizeof l->text - 1 - used, 0)) > 0;)
        used += size_t(r);
    nx::send(l->client, "bye\n", 4, 0);
    nx::soc_close(l->client);
}

TEST(BsdSockets, TcpListenerSitsOnTheUnitAddressAtTheOffsetPort) {
    bring_up();
    static Listener l;
    l.fd = nx::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(l.fd, 0);
    auto any = addr(INADDR_ANY, 57);
    ASSERT_EQ(nx::bind(l.fd, reinterpret_cast<nx::sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(nx::listen(l.fd, 1), 0);
    nx::sockaddr_in local{};
    nx::socklen_t n = sizeof local;
    ASSERT_EQ(nx::getsockname(l.fd, reinterpret_cast<nx::sockaddr*>(&local), &n), 0);
    EXPECT_EQ(nx::ntohs(local.sin_port), 57);   // the system's port number
    EXPECT_EQ(nx::ntohl(local.sin_addr.s_addr), kUnit);
    // Priority above the test thread: it runs at once and blocks in accept.
    ASSERT_EQ(tx_thread_create(&l.thread, "listener", listener_entry, reinterpret_cast<ULONG>(&l), l.stack.bytes,
                               sizeof l.stack.bytes, 20, 20, TX_NO_TIME_SLICE, TX_AUTO_START),
              TX_SUCCESS);
    // The same port on another unit's address is not taken by this unit.
    std::string other = run("socat -T2 - TCP:127.0.0.3:" + std::to_string(host_port(57)) + " </dev/null 2>&1");
    EXPECT_NE(other.find("refused"), std::string::npos) << other;
    std::string reply = run("printf 'hello unit' | socat -T60 - TCP:127.0.0.2:" + std::to_string(host_port(57)));
    EXPECT_EQ(reply, "bye\n");
    EXPECT_STREQ(l.text, "hello unit");
    EXPECT_EQ(nx::ntohl(l.peer.sin_addr.s_addr), 0x7F000001u);
    nx::soc_close(l.fd);
}

TEST(BsdSockets, UdpDatagramLeavesFromTheUnitAddressToTheOffsetPort) {
    bring_up();
    // socat prints each datagram it receives, then the sender's address.
    UdpPeer peer(0x7F000001, host_port(514), "");
    ASSERT_TRUE(peer.up());
    int fd = nx::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    auto to = addr(0x7F000001, 514);
    ASSERT_EQ(nx::sendto(fd, "a line", 6, 0, reinterpret_cast<nx::sockaddr*>(&to), sizeof to), 6);
    EXPECT_EQ(peer.finish(), "a line\n127.0.0.2\n");
    nx::soc_close(fd);
}

TEST(BsdSockets, SelectTimesOutAndReportsAReadableSocket) {
    bring_up();
    int fd = nx::socket(AF_INET, SOCK_DGRAM, 0);
    auto any = addr(INADDR_ANY, 3333);
    ASSERT_EQ(nx::bind(fd, reinterpret_cast<nx::sockaddr*>(&any), sizeof any), 0);
    nx::fdset rd;
    nx::fdset_zero(&rd);
    nx::fdset_add(fd, &rd);
    nx::timeval tv{0, 20000};
    EXPECT_EQ(nx::select(fd + 1, &rd, nullptr, nullptr, &tv), 0);
    run("printf x | socat -u - UDP:127.0.0.2:" + std::to_string(host_port(3333)));
    nx::fdset_zero(&rd);
    nx::fdset_add(fd, &rd);
    tv = {2, 0};
    EXPECT_EQ(nx::select(fd + 1, &rd, nullptr, nullptr, &tv), 1);
    EXPECT_TRUE(nx::fdset_has(fd, &rd));
    nx::soc_close(fd);
}

TEST(BsdSockets, AddressTexts) {
    nx::in_addr a{};
    EXPECT_EQ(nx::inet_aton("127.0.0.3", &a), 1);
    EXPECT_EQ(nx::ntohl(a.s_addr), 0x7F000003u);
    EXPECT_EQ(nx::inet_aton("127.0.0.300", &a), 0);
    EXPECT_STREQ(nx::inet_ntoa(a), "127.0.0.3");
}

TEST(PacketChain, AppendsAcrossSmallPacketsAllOrNothingAndRetrievesTheBytes) {
    bring_up();
    static NX_PACKET_POOL small;
    alignas(16) static unsigned char memory[30720];
    ASSERT_EQ(nx_packet_pool_create(&small, "chain", 128, memory, sizeof memory), NX_SUCCESS);
    const ULONG all = small.nx_packet_pool_total;
    std::vector<unsigned char> data(1480);
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<unsigned char>(i * 7 + 1);
    NX_PACKET* p = nullptr;
    ASSERT_EQ(nx_packet_allocate(&small, &p, NX_UDP_PACKET, NX_NO_WAIT), NX_SUCCESS);
    ASSERT_EQ(nx_packet_data_append(p, data.data(), 10, &small, NX_NO_WAIT), NX_SUCCESS);
    ASSERT_EQ(nx_packet_data_append(p, data.data() + 10, 1470, &small, NX_NO_WAIT), NX_SUCCESS);
    EXPECT_EQ(p->nx_packet_length, 1480u);
    size_t packets = 0;
    for (NX_PACKET* q = p; q; q = q->nx_packet_next) packets++;
    EXPECT_EQ(packets, 1 + (1480 - (128 - NX_UDP_PACKET) + 127) / 128);   // the first one after its headroom
    std::vector<unsigned char> back(1480);
    ULONG copied = 0;
    ASSERT_EQ(nx_packet_data_retrieve(p, back.data(), &copied), NX_SUCCESS);
    EXPECT_EQ(copied, 1480u);
    EXPECT_EQ(back, data);
    // Too little left in the pool: nothing is appended and no packet is lost.
    std::vector<NX_PACKET*> held;
    NX_PACKET* q = nullptr;
    while (small.nx_packet_pool_available > 2 && nx_packet_allocate(&small, &q, NX_RECEIVE_PACKET, NX_NO_WAIT) == NX_SUCCESS)
        held.push_back(q);
    EXPECT_EQ(nx_packet_data_append(p, data.data(), 3 * 128, &small, NX_NO_WAIT), NX_NO_PACKET);
    EXPECT_EQ(p->nx_packet_length, 1480u);
    EXPECT_EQ(small.nx_packet_pool_available, 2u);
    for (NX_PACKET* h : held) nx_packet_release(h);
    EXPECT_EQ(nx_packet_release(p), NX_SUCCESS);
    EXPECT_EQ(small.nx_packet_pool_available, all);   // the whole chain came back
    EXPECT_EQ(nx_packet_pool_delete(&small), NX_SUCCESS);
    EXPECT_EQ(nx_packet_allocate(&small, &p, NX_RECEIVE_PACKET, NX_NO_WAIT), NX_PTR_ERROR);
    EXPECT_EQ(nx_packet_pool_delete(&small), NX_PTR_ERROR);
}

struct Notified {
    std::vector<std::string> datagrams;
    std::vector<ULONG> senders;
    std::vector<TX_THREAD*> threads;
} notified;

void on_datagram(NX_UDP_SOCKET* s) {
    NX_PACKET* p = nullptr;
    notified.threads.push_back(tx_thread_identify());
    if (nx_udp_socket_receive(s, &p, NX_NO_WAIT) != NX_SUCCESS) return;
    std::string text(p->nx_packet_length, '\0');
    ULONG n = 0;
    nx_packet_data_retrieve(p, text.data(), &n);
    ULONG from = 0;
    UINT port = 0;
    nx_udp_source_extract(p, &from, &port);
    notified.datagrams.push_back(text);
    notified.senders.push_back(from);
    nx_packet_release(p);
}

template <class F>
bool eventually(F&& done) {
    for (int i = 0; i < 20000 && !done(); ++i) tx_thread_sleep(2);
    return done();
}

TEST(UdpSockets, NotifyOnTheInstanceThreadReceiveSendAndPortsInUse) {
    bring_up();
    static NX_UDP_SOCKET s, other;
    ASSERT_EQ(nx_udp_socket_create(&ip, &s, "udp", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, 30), NX_SUCCESS);
    ASSERT_EQ(nx_udp_socket_create(&ip, &other, "udp2", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, 30), NX_SUCCESS);
    ASSERT_EQ(nx_udp_socket_bind(&s, 1120, NX_NO_WAIT), NX_SUCCESS);
    EXPECT_EQ(s.nx_udp_socket_port, 1120u);
    // A port in use is refused at once without a wait, and after the wait with one.
    EXPECT_EQ(nx_udp_socket_bind(&other, 1120, NX_NO_WAIT), NX_PORT_UNAVAILABLE);
    EXPECT_EQ(nx_udp_socket_bind(&other, 1120, 10), NX_PORT_UNAVAILABLE);
    ASSERT_EQ(nx_udp_socket_receive_notify(&s, on_datagram), NX_SUCCESS);
    // Two datagrams from a host peer on another loopback address, each notified once.
    std::string port = std::to_string(host_port(1120));
    run("printf 'first' | socat -u - UDP:127.0.0.2:" + port + ",bind=127.0.0.5");
    run("printf 'second' | socat -u - UDP:127.0.0.2:" + port + ",bind=127.0.0.5");
    ASSERT_TRUE(eventually([] { return notified.datagrams.size() == 2; }));
    EXPECT_EQ(notified.datagrams, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(notified.senders, (std::vector<ULONG>{0x7F000005u, 0x7F000005u}));
    for (TX_THREAD* t : notified.threads) EXPECT_EQ(t, &ip.nx_ip_thread);
    // Without a datagram a bounded receive times out.
    NX_PACKET* p = nullptr;
    EXPECT_EQ(nx_udp_socket_receive_notify(&s, nullptr), NX_SUCCESS);
    EXPECT_EQ(nx_udp_socket_receive(&s, &p, 20), NX_NO_PACKET);

    // A send leaves from the unit's address at the socket's port, to the offset port.
    UdpPeer peer(0x7F000006, host_port(1121), " $SOCAT_PEERPORT");
    ASSERT_TRUE(peer.up());
    ASSERT_EQ(nx_packet_allocate(&pool, &p, NX_UDP_PACKET, NX_NO_WAIT), NX_SUCCESS);
    ASSERT_EQ(nx_packet_data_append(p, const_cast<char*>("back"), 4, &pool, NX_NO_WAIT), NX_SUCCESS);
    ASSERT_EQ(nx_udp_socket_send(&s, p, 0x7F000006, 1121), NX_SUCCESS);
    EXPECT_EQ(peer.finish(), "back\n127.0.0.2 " + port + "\n");

    EXPECT_EQ(nx_udp_socket_delete(&s), NX_STILL_BOUND);
    EXPECT_EQ(nx_udp_socket_unbind(&s), NX_SUCCESS);
    EXPECT_EQ(nx_udp_socket_unbind(&s), NX_NOT_BOUND);
    EXPECT_EQ(nx_udp_socket_bind(&other, 1120, NX_NO_WAIT), NX_SUCCESS);   // free again
    EXPECT_EQ(nx_udp_socket_delete(&s), NX_SUCCESS);
    EXPECT_EQ(nx_udp_socket_unbind(&other), NX_SUCCESS);
    EXPECT_EQ(nx_udp_socket_delete(&other), NX_SUCCESS);
}

TEST(UdpSockets, ADatagramTo127001AtTheUnitsOwnPortReachesTheUnit) {
    bring_up();
    // The unit's command port as a BSD socket, and a UDP socket of the unit that sends to it.
    int server = nx::socket(AF_INET, SOCK_DGRAM, 0);
    auto any = addr(INADDR_ANY, 3334);
    ASSERT_EQ(nx::bind(server, reinterpret_cast<nx::sockaddr*>(&any), sizeof any), 0);
    int client = nx::socket(AF_INET, SOCK_DGRAM, 0);
    auto loop = addr(0x7F000001, 3334);
    ASSERT_EQ(nx::sendto(client, "cmd", 3, 0, reinterpret_cast<nx::sockaddr*>(&loop), sizeof loop), 3);
    static NX_UDP_SOCKET s;
    ASSERT_EQ(nx_udp_socket_create(&ip, &s, "udp", NX_IP_NORMAL, NX_FRAGMENT_OKAY, 128, 30), NX_SUCCESS);
    ASSERT_EQ(nx_udp_socket_bind(&s, NX_ANY_PORT, NX_NO_WAIT), NX_SUCCESS);
    NX_PACKET* p = nullptr;
    ASSERT_EQ(nx_packet_allocate(&pool, &p, NX_UDP_PACKET, NX_NO_WAIT), NX_SUCCESS);
    ASSERT_EQ(nx_packet_data_append(p, const_cast<char*>("udp"), 3, &pool, NX_NO_WAIT), NX_SUCCESS);
    ASSERT_EQ(nx_udp_socket_send(&s, p, 0x7F000001, 3334), NX_SUCCESS);
    char buf[16] = {};
    nx::sockaddr_in from{};
    nx::socklen_t n = sizeof from;
    nx::timeval tv{2, 0};
    nx::setsockopt(server, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ASSERT_EQ(nx::recvfrom(server, buf, sizeof buf, 0, reinterpret_cast<nx::sockaddr*>(&from), &n), 3);
    EXPECT_STREQ(buf, "cmd");
    ASSERT_EQ(nx::recvfrom(server, buf, sizeof buf, 0, reinterpret_cast<nx::sockaddr*>(&from), &n), 3);
    EXPECT_EQ(std::string(buf, 3), "udp");
    EXPECT_EQ(nx::ntohl(from.sin_addr.s_addr), kUnit);
    EXPECT_EQ(nx::ntohs(from.sin_port), s.nx_udp_socket_port);
    nx_udp_socket_unbind(&s);
    nx_udp_socket_delete(&s);
    nx::soc_close(server);
    nx::soc_close(client);
}

// The UDP counts of the instance: a datagram the caller takes only the start of counts whole,
// one over the MTU counts its fragments, and a failed send is a dropped one.
TEST(IpStatistics, UdpCountsFollowTheHostSocketsTraffic) {
    bring_up();
    nx_udp_enable(&ip);
    ULONG before[7] = {}, after[7] = {}, frag_before = 0, frag_after = 0;
    ASSERT_EQ(nx_udp_info_get(&ip, &before[0], &before[1], &before[2], &before[3], &before[4], &before[5], &before[6]),
              NX_SUCCESS);
    ASSERT_EQ(nx_ip_info_get(&ip, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &frag_before,
                             nullptr),
              NX_SUCCESS);
    int rx = nx::socket(AF_INET, SOCK_DGRAM, 0);
    auto any = addr(INADDR_ANY, 3340);
    ASSERT_EQ(nx::bind(rx, reinterpret_cast<nx::sockaddr*>(&any), sizeof any), 0);
    int tx = nx::socket(AF_INET, SOCK_DGRAM, 0);
    auto to = addr(kUnit, 3340);
    std::vector<char> big(2000, 'x');
    ASSERT_EQ(nx::sendto(tx, big.data(), 100, 0, reinterpret_cast<nx::sockaddr*>(&to), sizeof to), 100);
    ASSERT_EQ(nx::sendto(tx, big.data(), big.size(), 0, reinterpret_cast<nx::sockaddr*>(&to), sizeof to), 2000);
    nx::timeval tv{2, 0};
    nx::setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char word[4];
    EXPECT_EQ(nx::recv(rx, word, sizeof word, 0), 4);   // the caller takes four bytes
    EXPECT_EQ(nx::recv(rx, word, sizeof word, 0), 4);
    ASSERT_EQ(nx_udp_info_get(&ip, &after[0], &after[1], &after[2], &after[3], &after[4], &after[5], &after[6]),
              NX_SUCCESS);
    ASSERT_EQ(nx_ip_info_get(&ip, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &frag_after,
                             nullptr),
              NX_SUCCESS);
    EXPECT_EQ(after[0] - before[0], 2u);
    EXPECT_EQ(after[1] - before[1], 2100u);
    EXPECT_EQ(after[2] - before[2], 2u);
    EXPECT_EQ(after[3] - before[3], 2100u);   // whole datagrams, not the four bytes taken
    EXPECT_EQ(frag_after - frag_before, 2u);   // 2,008 bytes over a 1,480-byte IP payload
    nx::soc_close(rx);
    nx::soc_close(tx);
}

// One echo request to another loopback address: its reply's data in a packet of the pool; the
// hook's dropped reply is a time-out. The counts follow both.
TEST(IpStatistics, EchoRequestAnsweredThenADroppedReplyTimesOut) {
    bring_up();
    nx_icmp_enable(&ip);
    ULONG sent0 = 0, timeouts0 = 0, responses0 = 0, raw_sent0 = 0, raw_dropped0 = 0;
    ASSERT_EQ(nx_icmp_info_get(&ip, &sent0, &timeouts0, nullptr, &responses0, nullptr, nullptr), NX_SUCCESS);
    ASSERT_EQ(nx_ip_raw_info_get(&ip, &raw_sent0, nullptr, nullptr, nullptr, nullptr, &raw_dropped0), NX_SUCCESS);
    const CHAR data[4] = {'a', 'b', 'c', 0};
    NX_PACKET* reply = nullptr;
    ASSERT_EQ(nx_icmp_ping(&ip, 0x7F000003, data, sizeof data, &reply, 2000), NX_SUCCESS);
    ASSERT_NE(reply, nullptr);
    ASSERT_EQ(reply->nx_packet_length, 4u);
    EXPECT_EQ(std::memcmp(reply->nx_packet_prepend_ptr, data, 4), 0);
    EXPECT_EQ(reply->nx_packet_pool_owner, &pool);
    EXPECT_EQ(nx_packet_release(reply), NX_SUCCESS);
    sim::ip::icmp_reply_drop(1);
    reply = nullptr;
    EXPECT_EQ(nx_icmp_ping(&ip, 0x7F000003, data, sizeof data, &reply, 400), NX_NO_RESPONSE);
    EXPECT_EQ(reply, nullptr);
    ULONG sent = 0, timeouts = 0, responses = 0, raw_sent = 0, raw_dropped = 0;
    ASSERT_EQ(nx_icmp_info_get(&ip, &sent, &timeouts, nullptr, &responses, nullptr, nullptr), NX_SUCCESS);
    ASSERT_EQ(nx_ip_raw_info_get(&ip, &raw_sent, nullptr, nullptr, nullptr, nullptr, &raw_dropped), NX_SUCCESS);
    EXPECT_EQ(sent - sent0, 2u);
    EXPECT_EQ(responses - responses0, 1u);
    EXPECT_EQ(timeouts - timeouts0, 1u);
    EXPECT_EQ(raw_sent - raw_sent0, 2u);
    EXPECT_EQ(raw_dropped - raw_dropped0, 1u);
    // The hook is spent: the next request is answered again.
    ASSERT_EQ(nx_icmp_ping(&ip, 0x7F000003, data, sizeof data, &reply, 2000), NX_SUCCESS);
    nx_packet_release(reply);
}

}  // namespace
