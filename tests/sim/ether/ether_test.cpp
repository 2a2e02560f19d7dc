// The wire's group option and its capture file: what "GROUP:PORT" accepts, and the pcap header
// written once, also when a unit after its reset goes on in the same file; the frames the wire
// takes: up to Ethernet's longest, a VLAN-tagged 1,518 bytes.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim_ether.h"

namespace {

TEST(EtherWire, GroupOptionTakesMulticastAddressAndPort) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t address;
        uint16_t port;
    } cases[] = {
        {"239.255.0.1:5000", true, 0xEFFF0001, 5000},
        {"224.0.0.251:1", true, 0xE00000FB, 1},
        {"239.255.0.1:65535", true, 0xEFFF0001, 65535},
        {"239.255.0.1:0", false, 0, 0},
        {"239.255.0.1:65536", false, 0, 0},
        {"239.255.0.1:", false, 0, 0},
        {"239.255.0.1:50x", false, 0, 0},
        {"239.255.0.1", false, 0, 0},
        {"127.0.0.1:5000", false, 0, 0},   // not a group
        {"240.0.0.1:5000", false, 0, 0},
        {"239.255.0:5000", false, 0, 0},
    };
    for (const Case& c : cases) {
        sim::ether::Group g;
        ASSERT_EQ(sim::ether::parse_group(c.text, &g), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(g.address, c.address) << c.text;
        EXPECT_EQ(g.port, c.port) << c.text;
    }
}

std::vector<unsigned char> bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Without a wire a sent frame still reaches the capture; a reopened capture in append mode
// keeps the records and writes no second header.
TEST(EtherWire, CaptureHasOneHeaderAndEveryRecord) {
    std::string name = std::string(P_tmpdir) + "/ether-capture-XXXXXX";
    std::vector<char> path(name.begin(), name.end());
    path.push_back('\0');
    int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    close(fd);
    std::string why;
    const unsigned char frame[60] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 0, 1, 0x88, 0xB5};
    ASSERT_TRUE(sim::ether::capture_open(path.data(), false, &why)) << why;
    sim::ether::send(frame, sizeof frame);
    ASSERT_TRUE(sim::ether::capture_open(path.data(), true, &why)) << why;
    sim::ether::send(frame, 20);
    sim::ether::capture_close();
    std::vector<unsigned char> file = bytes_of(path.data());
    std::remove(path.data());
    ASSERT_EQ(file.size(), 24u + 16 + 60 + 16 + 20);
    const unsigned char header[] = {0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0};
    EXPECT_TRUE(std::equal(std::begin(header), std::end(header), file.begin()));
    EXPECT_EQ(file[20], 1) << "link type: Ethernet";
    EXPECT_EQ(file[24 + 8], 60) << "captured length";
    EXPECT_EQ(file[24 + 12], 60) << "original length";
    EXPECT_EQ(file[24 + 16 + 12], 0x88);
    EXPECT_EQ(file[24 + 16 + 60 + 8], 20);
}

std::atomic<size_t> g_longest{0}, g_frames{0};

// A peer on the group sends frames of each length; the unit's end hands on those up to 9,216
// bytes (longer than Ethernet's too: the MAC counts those) and counts the longer ones as refused.
TEST(EtherWire, FramesLongerThanTheWireCarriesAreRefusedAndCounted) {
    std::mt19937 pick(std::random_device{}());
    const sim::ether::Group group{0xEF000000u | (pick() & 0xFFFFFF), uint16_t(20000 + pick() % 40000)};
    std::string why;
    ASSERT_TRUE(sim::ether::open(group, &why)) << why;
    sim::ether::receiver_set([](const uint8_t*, size_t len) {
        if (len > g_longest) g_longest = len;
        g_frames++;
    });
    int peer = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(peer, 0);
    in_addr lo{htonl(INADDR_LOOPBACK)};
    unsigned char ttl = 0;
    setsockopt(peer, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
    setsockopt(peer, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(group.address);
    to.sin_port = htons(group.port);
    const uint64_t refused_before = sim::ether::too_long_count();
    std::vector<unsigned char> frame(12000, 0x5A);
    for (size_t len : {1514u, 1519u, 9216u, 9217u, 12000u})
        ASSERT_EQ(sendto(peer, frame.data(), len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), ssize_t(len));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((g_frames < 3 || sim::ether::too_long_count() - refused_before < 2) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    close(peer);
    sim::ether::close();
    sim::ether::receiver_set(nullptr);
    EXPECT_EQ(g_frames.load(), 3u);
    EXPECT_EQ(g_longest.load(), 9216u);
    EXPECT_EQ(sim::ether::too_long_count() - refused_before, 2u);
}

}  // namespace
