// The air: frames between units as UDP multicast datagrams on the loopback interface (TTL 0).
// A datagram carries one frame: the sending unit and radio, frequency, width, RATE code, radiated
// power, first-bit time on the shared host clock, the sender's TSF, the air time and the MPDU
// with FCS. Carrier sense does not wait for datagrams: every unit on the group maps one
// carrier-sense board (sense_board.h), on which a transmitter posts each frame before it radiates
// it, and a radio senses the channel from it. A transmitter whose frame would overlap one that
// starts a slot time or more apart from it defers, so frames overlap only when they start within
// one slot.
// Each radio of this unit decides for itself: never a frame of its own unit; only while its
// channel is enabled on the frame's frequency and width for the whole air time, and while it
// does not transmit. RSSI = radiated power - path loss. A frame at or above the PHY's busy
// threshold (register 414) counts as busy time; one at or above the receiver's sensitivity for
// its rate is received: two such frames overlapping on its channel are both lost (the later one
// breaks the earlier's body, which fails its FCS, and its own header), a link's loss probability
// is drawn per receiver (the frame fails its FCS). Delivery comes at the end of the air time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "capture.h"
#include "sense_board.h"
#include "sim_air.h"
#include "sim_chip.h"
#include "sim_clock.h"
#include "sim_mac.h"
#include "sim_socket.h"
#include "sim_thread_name.h"

namespace sim::air {

namespace {

constexpr uint32_t kMagic = 0x31524941;   // "AIR1"
constexpr size_t kHeaderBytes = 4 + 4 + 1 + 1 + 1 + 1 + 2 + 2 + 8 + 8 + 4 + 2;
constexpr size_t kMaxFrame = 4096;

template <typename T>
void put(std::vector<uint8_t>& b, T v) {
    for (size_t i = 0; i < sizeof v; ++i) b.push_back(uint8_t(uint64_t(v) >> (8 * i)));
}
template <typename T>
T get(const uint8_t*& p) {
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t(p[i]) << (8 * i);
    p += sizeof(T);
    return T(v);
}

std::vector<uint8_t> encode(const sim::mac::Frame& f) {
    std::vector<uint8_t> b;
    put<uint32_t>(b, kMagic);
    put<uint32_t>(b, f.unit);
    put<uint8_t>(b, f.radio);
    put<uint8_t>(b, f.width_mhz);
    put<uint8_t>(b, f.rate_code);
    put<uint8_t>(b, 0);
    put<uint16_t>(b, f.freq_mhz);
    put<int16_t>(b, f.power_dbm8);
    put<uint64_t>(b, f.first_bit_ns);
    put<uint64_t>(b, f.tsf_us);
    put<uint32_t>(b, f.air_ns);
    put<uint16_t>(b, uint16_t(f.mpdu.size()));
    b.insert(b.end(), f.mpdu.begin(), f.mpdu.end());
    return b;
}

bool decode(const uint8_t* p, size_t n, sim::mac::Frame* f) {
    if (n < kHeaderBytes) return false;
    const uint8_t* end = p + n;
    if (get<uint32_t>(p) != kMagic) return false;
    f->unit = get<uint32_t>(p);
    f->radio = get<uint8_t>(p);
    f->width_mhz = get<uint8_t>(p);
    f->rate_code = get<uint8_t>(p);
    get<uint8_t>(p);
    f->freq_mhz = get<uint16_t>(p);
    f->power_dbm8 = get<int16_t>(p);
    f->first_bit_ns = get<uint64_t>(p);
    f->tsf_us = get<uint64_t>(p);
    f->air_ns = get<uint32_t>(p);
    const uint16_t len = get<uint16_t>(p);
    if (size_t(end - p) != len) return false;
    f->mpdu.assign(p, end);
    return true;
}

struct Reception {
    std::shared_ptr<const sim::mac::Frame> frame;
    unsigned radio;
    int rssi_dbm;
    uint64_t first, end;
    bool collided = false, link_lost = false;
    bool late = false;   // began while another frame was being received: its header is broken
};

class Air final : public sim::mac::Medium {
public:
    bool start(const Options& o) {
        options_ = o;
        fd_ = sim::ip::host::socket_open(SOCK_DGRAM);
        if (fd_ < 0) return fail("cannot open the air socket");
        const int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(o.port);
        if (inet_pton(AF_INET, o.group.c_str(), &a.sin_addr) != 1) return fail("bad air group " + o.group);
        group_ = a;
        if (!board_.open(sense_board_name(o.group, o.port))) return fail("cannot open the carrier-sense board");
        if (bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return fail("cannot bind the air port");
        ip_mreq m{};
        m.imr_multiaddr = a.sin_addr;
        m.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
        if (setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) return fail("cannot join the air group");
        const in_addr lo{htonl(INADDR_LOOPBACK)};
        const unsigned char ttl = 0, loop = 1;
        setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
        setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
        std::thread([this] {
            sim::host_thread_name("air");
            air_loop();
        }).detach();
        sim::mac::unit_id_set(o.unit);
        sim::mac::medium_set(this);
        return true;
    }

    void radiate(const sim::mac::Frame& f) override {
        const std::vector<uint8_t> d = encode(f);
        sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&group_), sizeof group_);
        capture_frame(f, f.tsf_us, false, f.power_dbm8 / 8);
    }

    bool claim(unsigned radio, sim::mac::Frame* f) override {
        Posting p{f->unit, f->radio, f->width_mhz, f->rate_code, f->freq_mhz, f->power_dbm8, f->first_bit_ns, 0};
        return board_.claim(&p, f->air_ns, sim::mac::kSlotTimeNs, audible_to(radio));
    }

    uint64_t busy_until_ns(unsigned radio) override { return board_.busy_until(sim::clock::now_ns(), audible_to(radio)); }
    uint64_t taken_at_ns(unsigned radio, uint64_t since_ns) override { return board_.first_since(since_ns, audible_to(radio)); }

    Counts counts(unsigned radio) {
        std::lock_guard<std::mutex> g(mu_);
        return counts_[radio];
    }

private:
    // A radio senses a frame on its channel that it could receive or whose power is above its
    // busy threshold.
    Audible audible_to(unsigned radio) {
        const sim::mac::RadioState s = sim::mac::radio_state(radio);
        const int threshold = sim::chip::phy_busy_threshold_dbm(radio);
        const uint32_t me = options_.unit;
        return [s, threshold, me](const Posting& p) {
            if (p.unit == me || !s.enabled || p.freq_mhz != s.freq_mhz || p.width_mhz != s.width_mhz) return false;
            const int rssi = rssi_of(p.power_dbm8, link(p.unit, me));
            return rssi >= threshold || rssi >= sim::mac::sensitivity_dbm(p.rate_code, p.width_mhz);
        };
    }

    static int rssi_of(int16_t power_dbm8, const Link& l) { return int(std::lround(power_dbm8 / 8.0 - l.loss_db)); }

    bool fail(const std::string& what) {
        std::fprintf(stderr, "stationfw: %s: %s\n", what.c_str(), std::strerror(errno));
        return false;
    }

    // Datagrams taken in one go before the frames due are delivered, so that a flood of them
    // never holds a delivery back.
    static constexpr int kBatch = 64;

    // One host thread takes the datagrams as they come and hands each frame to the MAC at the
    // end of its air time: a frame costs it the wake of its datagram and the wake at its end.
    void air_loop() {
        std::vector<uint8_t> buf(kHeaderBytes + kMaxFrame);
        int input = fd_;
        for (;;) {
            for (int taken = 0; input >= 0 && taken < kBatch; ++taken) {
                const ssize_t n = recv(input, buf.data(), buf.size(), MSG_DONTWAIT);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    if (errno != EAGAIN && errno != EWOULDBLOCK) input = -1;   // closed: deliver what is on its way
                    break;
                }
                auto f = std::make_shared<sim::mac::Frame>();
                if (!decode(buf.data(), size_t(n), f.get()) || f->unit == options_.unit) continue;
                for (unsigned r = 0; r < 2; ++r) arrive(r, f);
            }
            uint64_t next = sim::clock::kForever;
            std::vector<Reception> due;
            {
                std::lock_guard<std::mutex> g(mu_);
                const uint64_t now = sim::clock::now_ns();
                while (!pending_.empty() && pending_.begin()->first <= now) {
                    due.push_back(std::move(pending_.begin()->second));
                    pending_.erase(pending_.begin());
                }
                if (!pending_.empty()) next = pending_.begin()->first;
            }
            for (const Reception& rx : due) deliver(rx);
            if (due.empty()) sleeper_.sleep_until(next, input);
        }
    }

    // A frame reaching radio r of this unit at its first bit.
    void arrive(unsigned r, const std::shared_ptr<const sim::mac::Frame>& f) {
        using sim::chip::PhyCounter;
        const sim::mac::RadioState s = sim::mac::radio_state(r);
        if (!s.enabled || s.freq_mhz != f->freq_mhz || s.width_mhz != f->width_mhz) return;
        const Link l = link(f->unit, options_.unit);
        const int rssi = rssi_of(f->power_dbm8, l);
        const uint64_t first = f->first_bit_ns, end = first + f->air_ns;
        // The busy threshold decides what counts as busy, the sensitivity what is received.
        if (rssi >= sim::chip::phy_busy_threshold_dbm(r)) {
            sim::chip::phy_busy_over(r, first, end);
            sim::chip::phy_count(r, PhyCounter::rssi_above_threshold);
            sim::chip::phy_count(r, PhyCounter::cca);
        }
        if (rssi < sim::mac::sensitivity_dbm(f->rate_code, f->width_mhz)) return;
        sim::chip::phy_count(r, PhyCounter::short_preamble);
        sim::chip::phy_count(r, PhyCounter::long_preamble);
        std::lock_guard<std::mutex> g(mu_);
        Reception rx{f, r, rssi, first, end};
        rx.link_lost = l.loss_probability > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < l.loss_probability;
        for (auto& [at, other] : pending_) {
            if (other.radio == r && other.first < end && first < other.end) {
                other.collided = true;
                rx.collided = true;
                (other.first <= first ? rx : other).late = true;
            }
        }
        pending_.emplace(end, std::move(rx));
    }

    // A frame at the end of its air time: handed to the MAC, or counted where the chip counts it.
    void deliver(const Reception& rx) {
        using sim::chip::PhyCounter;
        const sim::mac::Frame& f = *rx.frame;
        const sim::mac::RadioState s = sim::mac::radio_state(rx.radio);
        const bool held = s.enabled && s.freq_mhz == f.freq_mhz && s.width_mhz == f.width_mhz;
        const bool sent_meanwhile = sim::mac::radio_transmitted_between(rx.radio, rx.first, rx.end);
        // The board knows every frame from its first bit: an overlap whose datagram came late
        // (after this frame's end, on a busy host) is a collision all the same.
        const Posting self{f.unit, f.radio, f.width_mhz, f.rate_code, f.freq_mhz, f.power_dbm8, rx.first, rx.end};
        const SenseBoard::Overlap o = board_.overlapping(self, audible_to(rx.radio));
        const bool collided = rx.collided || o.any, late = rx.late || o.earlier;
        {
            std::lock_guard<std::mutex> g(mu_);
            if (collided) counts_[rx.radio].collided++;
            if (rx.link_lost && !collided) counts_[rx.radio].link_lost++;
        }
        if (!held || sent_meanwhile) return;   // the radio left the channel or sent: it never had the frame whole
        if (late) {
            sim::chip::phy_count(rx.radio, PhyCounter::header_error);
            return;
        }
        sim::chip::phy_count(rx.radio, PhyCounter::header_pass);
        if (collided || rx.link_lost) {
            sim::chip::mac_count(rx.radio, sim::chip::MacCount::fcs_fail);
            return;
        }
        if (!sim::mac::hear(rx.radio, f, rx.rssi_dbm)) return;
        capture_frame(f, sim::mac::tsf_at(rx.radio, f.first_bit_ns), true, rx.rssi_dbm);
        std::lock_guard<std::mutex> g(mu_);
        counts_[rx.radio].delivered++;
    }

    Options options_;
    int fd_ = -1;
    sockaddr_in group_{};
    std::mutex mu_;
    std::multimap<uint64_t, Reception> pending_;   // by the end of the air time
    SenseBoard board_;
    std::array<Counts, 2> counts_{};
    std::mt19937 rng_{std::random_device{}()};
    sim::clock::Sleeper sleeper_;
};

Air& air() {
    static Air a;
    return a;
}

}  // namespace

bool parse_group(const std::string& text, Options* o) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    in_addr a{};
    if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &a) != 1 || !IN_MULTICAST(ntohl(a.s_addr))) return false;
    char* end = nullptr;
    const long port = std::strtol(text.c_str() + colon + 1, &end, 10);
    if (*end || port <= 0 || port > 65535) return false;
    o->group = text.substr(0, colon);
    o->port = uint16_t(port);
    return true;
}

bool start(const Options& o) {
    if (!o.links.empty()) {
        std::string error;
        if (!links_load(o.links, &error)) {
            std::fprintf(stderr, "stationfw: %s\n", error.c_str());
            return false;
        }
    }
    if (!o.capture.empty() && !capture_open(o.capture)) {
        std::fprintf(stderr, "stationfw: cannot write the capture %s\n", o.capture.c_str());
        return false;
    }
    return air().start(o);
}

Counts counts(unsigned radio) { return air().counts(radio); }

}  // namespace sim::air
