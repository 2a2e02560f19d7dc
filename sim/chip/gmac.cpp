// Model of the Ethernet MAC (a Synopsys GMAC) at 0x411D0000: MAC registers from 0x0000, MMC
// counters from 0x0100, time stamping from 0x0700, DMA registers from 0x1000. Registers hold
// what is written, except: the management bus (MII address/data) reaches the board's PHY; the
// DMA software reset clears the block and completes at once (a test can make it hang); the
// DMA status bits clear when written with 1; the MMC control's reset bit clears the counters.
// The MMC counts frames sent (all and good), frames received, and received frames longer than
// Ethernet's longest (Rx oversize).
// The normal summary (bit 16: transmit, transmit buffer unavailable, receive, early receive) and
// the abnormal summary (bit 15: the other status bits) are set by their bits that the interrupt
// enable register lets through, and stay set until written with 1.
//
// The DMA walks the chained descriptor rings (enhanced 32-byte layout): a transmit poll demand
// sends every frame the driver handed over (kept for tests; with MAC loopback on it comes back
// in on the receive ring), and a frame a test injects is written into the receive ring. The
// status bits raise VIC line 19 while the DMA interrupt enable lets them. Every frame sent goes
// to the Ethernet wire (sim_ether.h), unless MAC loopback keeps it inside; every frame from the
// wire goes into the receive ring (the driver runs promiscuous). Without a wire the frames stay
// here; the unit's IP traffic rides on host sockets either way.

#include <array>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "chip_bus.h"
#include "sim_board.h"
#include "sim_bus.h"
#include "sim_chip.h"
#include "sim_ether.h"
#include "sim_intc.h"

namespace {

constexpr uint32_t kBase = 0x411D0000;
constexpr uint32_t kSize = 0x2000;
constexpr uint32_t kMiiAddress = 0x10, kMiiData = 0x14, kVersion = 0x20;
constexpr uint32_t kMmcControl = 0x100, kMmcFirst = 0x114, kMmcLast = 0x284;
constexpr uint32_t kBusMode = 0x1000, kTxPoll = 0x1004, kRxPoll = 0x1008, kRxList = 0x100C, kTxList = 0x1010;
constexpr uint32_t kDmaStatus = 0x1014, kOpMode = 0x1018, kIntEnable = 0x101C, kMissed = 0x1020;
constexpr uint32_t kHwFeature = 0x1058;
constexpr uint32_t kMacConfig = 0x0, kLoopback = 1u << 12;
constexpr uint32_t kMmcTxFrames = 0x118, kMmcTxGood = 0x168, kMmcRxFrames = 0x180, kMmcRxOversize = 0x1A8;
// Ethernet's longest frame with its FCS, 4 bytes more with an IEEE 802.1Q tag: a longer one
// counts as oversize (and is written to the ring; the driver drops it).
constexpr size_t kLongestFrame = 1518, kTagBytes = 4, kFcsBytes = 4;
constexpr uint16_t kVlanTpid = 0x8100;
constexpr uint32_t kOwn = 1u << 31, kTxLast = 1u << 29, kTxIrqOnDone = 1u << 30;
constexpr uint32_t kRxFirst = 1u << 9, kRxLast = 1u << 8;
constexpr uint32_t kStTransmit = 1u << 0, kStTxUnavailable = 1u << 2, kStReceive = 1u << 6;
constexpr uint32_t kStRxUnavailable = 1u << 7, kStAbnormal = 1u << 15, kStNormal = 1u << 16;
constexpr uint32_t kStNormalBits = 0x00004045u, kStAbnormalBits = 0x000027BAu;
constexpr uint32_t kStWriteOneToClear = kStNormal | kStAbnormal | kStNormalBits | kStAbnormalBits;
constexpr unsigned kVicLine = 19;
constexpr size_t kMaxFrames = 64;
constexpr uint32_t kMiiBusy = 1u << 0, kMiiWrite = 1u << 1;
constexpr uint32_t kSoftwareReset = 1u << 0;

class Gmac final : public sim::bus::Device {
public:
    Gmac() { reset(); }

    uint32_t read32(uint32_t offset) override {
        std::lock_guard<std::mutex> g(mu_);
        return regs_[offset / 4];
    }

    void write32(uint32_t offset, uint32_t value) override {
        uint32_t mii_read_address = 0, mii_read_reg = 0;
        bool mii_read = false;
        {
            std::lock_guard<std::mutex> g(mu_);
            if (offset == kTxPoll || (offset == kOpMode && (value & (1u << 13)))) {
                regs_[offset / 4] = value;
                transmit();
            }
        }
        if (offset == kTxPoll) {
            update_line();
            return;
        }
        {
            std::lock_guard<std::mutex> g(mu_);
            if (offset == kRxList) rx_cur_ = value;
            if (offset == kTxList) tx_cur_ = value;
        }
        {
            std::lock_guard<std::mutex> g(mu_);
            switch (offset) {
            case kMiiAddress:
                if (value & kMiiBusy) {
                    unsigned phy = (value >> 11) & 0x1F, reg = (value >> 6) & 0x1F;
                    if (value & kMiiWrite) {
                        sim::board::eth_phy().mdio_write(phy, reg, uint16_t(regs_[kMiiData / 4]));
                    } else {
                        mii_read = true;
                        mii_read_address = phy;
                        mii_read_reg = reg;
                    }
                }
                regs_[offset / 4] = value & ~kMiiBusy;   // the transfer is done at once
                break;
            case kBusMode:
                if (value & kSoftwareReset) {
                    bool stuck = reset_stuck_;
                    reset();
                    if (stuck) regs_[kBusMode / 4] |= kSoftwareReset;
                } else {
                    regs_[offset / 4] = value;
                }
                break;
            case kDmaStatus: regs_[offset / 4] &= ~(value & kStWriteOneToClear); break;
            case kMmcControl:
                if (value & 1u)
                    for (uint32_t o = kMmcFirst; o <= kMmcLast; o += 4) regs_[o / 4] = 0;
                regs_[offset / 4] = value & ~1u;
                break;
            case kVersion:
            case kHwFeature:
                break;   // read-only
            default:
                regs_[offset / 4] = value;
            }
        }
        if (mii_read) {
            uint16_t v = sim::board::eth_phy().mdio_read(mii_read_address, mii_read_reg);
            std::lock_guard<std::mutex> g(mu_);
            regs_[kMiiData / 4] = v;
        }
        update_line();
    }

    bool receive(const uint8_t* frame, size_t len) {
        bool ok;
        {
            std::lock_guard<std::mutex> g(mu_);
            ok = receive_locked(frame, len);
        }
        update_line();
        return ok;
    }

    std::vector<std::vector<uint8_t>> sent() {
        std::lock_guard<std::mutex> g(mu_);
        return {sent_.begin(), sent_.end()};
    }

    void set_reset_stuck(bool stuck) {
        std::lock_guard<std::mutex> g(mu_);
        reset_stuck_ = stuck;
        if (!stuck) regs_[kBusMode / 4] &= ~kSoftwareReset;
    }

    void set(uint32_t offset, uint32_t value) {
        std::lock_guard<std::mutex> g(mu_);
        regs_[offset / 4] = value;
    }

private:
    static uint32_t* desc(uint32_t addr) { return static_cast<uint32_t*>(bus_ptr(addr)); }

    // Sends every frame the driver owns to the DMA, from the current descriptor on.
    void transmit() {
        if (!tx_cur_) return;
        std::vector<uint8_t> frame;
        for (unsigned guard = 0; guard < 1024; ++guard) {
            uint32_t* d = desc(tx_cur_);
            if (!(d[0] & kOwn)) {
                regs_[kDmaStatus / 4] |= kStTxUnavailable;
                return;
            }
            uint32_t size = d[1] & 0x1FFF;
            auto* buf = static_cast<const uint8_t*>(bus_ptr(d[2]));
            frame.insert(frame.end(), buf, buf + size);
            uint32_t status = d[0];
            d[0] = status & ~kOwn;
            tx_cur_ = d[3];
            if (status & kTxLast) {
                regs_[kMmcTxFrames / 4]++;
                regs_[kMmcTxGood / 4]++;
                if (status & kTxIrqOnDone) regs_[kDmaStatus / 4] |= kStTransmit;
                if (regs_[kMacConfig / 4] & kLoopback)
                    receive_locked(frame.data(), frame.size());
                else
                    sim::ether::send(frame.data(), frame.size());
                sent_.push_back(frame);
                if (sent_.size() > kMaxFrames) sent_.pop_front();
                frame.clear();
            }
        }
    }

    // Writes a frame into the receive ring; false (counted as missed) when the DMA owns too few
    // descriptors.
    bool receive_locked(const uint8_t* frame, size_t len) {
        if (!rx_cur_) return false;
        uint32_t cur = rx_cur_;
        size_t done = 0;
        std::vector<uint32_t*> used;
        while (done < len || used.empty()) {
            uint32_t* d = desc(cur);
            if (!(d[0] & kOwn) || used.size() > 32) {
                regs_[kDmaStatus / 4] |= kStRxUnavailable;
                regs_[kMissed / 4]++;
                return false;
            }
            size_t room = d[1] & 0x1FFF;
            size_t take = len - done < room ? len - done : room;
            std::memcpy(bus_ptr(d[2]), frame + done, take);
            done += take;
            used.push_back(d);
            cur = d[3];
        }
        for (size_t i = 0; i < used.size(); ++i) {
            uint32_t status = uint32_t((len + 4) & 0x3FFF) << 16;
            if (i == 0) status |= kRxFirst;
            if (i + 1 == used.size()) status |= kRxLast;
            used[i][0] = status;   // own bit cleared: the frame is the driver's
        }
        rx_cur_ = cur;
        regs_[kMmcRxFrames / 4]++;
        const bool tagged = len >= 14 && (frame[12] << 8 | frame[13]) == kVlanTpid;
        if (len + kFcsBytes > kLongestFrame + (tagged ? kTagBytes : 0)) regs_[kMmcRxOversize / 4]++;
        regs_[kDmaStatus / 4] |= kStReceive;
        return true;
    }

    // The summaries take the enabled status bits, and VIC line 19 follows the enabled summaries.
    // The level is set under the model's lock (a level set after it could be stale), the CPU
    // signalled after it, since a handler may run at once and read the registers.
    void update_line() {
        bool level;
        {
            std::lock_guard<std::mutex> g(mu_);
            uint32_t& status = regs_[kDmaStatus / 4];
            const uint32_t enabled = regs_[kIntEnable / 4];
            if (status & enabled & kStNormalBits) status |= kStNormal;
            if (status & enabled & kStAbnormalBits) status |= kStAbnormal;
            level = (status & enabled & (kStNormal | kStAbnormal)) != 0;
            sim::chip::intc_set_level(sim::chip::Intc::Vic, kVicLine, level);
        }
        if (level) sim::chip::intc_deliver();
    }

    void reset() {
        regs_.fill(0);
        regs_[0x00 / 4] = 0x00008000;   // MAC configuration: port select
        regs_[kVersion / 4] = 0x00001037;
        regs_[0x40 / 4] = 0x8000FFFF;   // MAC address 0: all ones until written
        regs_[0x44 / 4] = 0xFFFFFFFF;
        regs_[kBusMode / 4] = 0x00002100;   // reset done: the reset bit reads 0
        regs_[kHwFeature / 4] = 0x000D7F3F;
    }

    std::mutex mu_;
    std::array<uint32_t, kSize / 4> regs_{};
    bool reset_stuck_ = false;
    uint32_t tx_cur_ = 0, rx_cur_ = 0;
    std::deque<std::vector<uint8_t>> sent_;
};

Gmac& gmac() {
    static Gmac m;
    return m;
}

}  // namespace

namespace sim::chip {

void gmac_install() {
    sim::bus::map(kBase, kSize, &gmac(), "Ethernet MAC");
    sim::ether::receiver_set([](const uint8_t* frame, size_t len) { gmac().receive(frame, len); });
}
void gmac_set_reset_stuck(bool stuck) { gmac().set_reset_stuck(stuck); }
void gmac_register_set(uint32_t offset, uint32_t value) { gmac().set(offset, value); }
bool gmac_receive(const uint8_t* frame, size_t len) { return gmac().receive(frame, len); }
std::vector<std::vector<uint8_t>> gmac_sent_frames() { return gmac().sent(); }

}  // namespace sim::chip
