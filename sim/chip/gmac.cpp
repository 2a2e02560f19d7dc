// Model of the Ethernet MAC (a Synopsys GMAC) at 0x411D0000: MAC registers from 0x0000, MMC
// counters from 0x0100, time stamping from 0x0700, DMA registers from 0x1000. Registers hold
// what is written, except: the management bus (MII address/data) reaches the board's PHY; the
// DMA software reset clears the block and completes at once (a test can make it hang); the
// DMA status bits clear when written with 1; the MMC control's reset bit clears the counters.
// Frames are not carried: the unit's IP traffic rides on host sockets.

#include <array>
#include <mutex>

#include "sim_board.h"
#include "sim_bus.h"
#include "sim_chip.h"

namespace {

constexpr uint32_t kBase = 0x411D0000;
constexpr uint32_t kSize = 0x2000;
constexpr uint32_t kMiiAddress = 0x10, kMiiData = 0x14, kVersion = 0x20;
constexpr uint32_t kMmcControl = 0x100, kMmcFirst = 0x114, kMmcLast = 0x284;
constexpr uint32_t kBusMode = 0x1000, kDmaStatus = 0x1014, kHwFeature = 0x1058;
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
            case kDmaStatus:
                regs_[offset / 4] &= ~(value & 0x0001E7FFu);
                break;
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
};

Gmac& gmac() {
    static Gmac m;
    return m;
}

}  // namespace

namespace sim::chip {

void gmac_install() { sim::bus::map(kBase, kSize, &gmac(), "Ethernet MAC"); }
void gmac_set_reset_stuck(bool stuck) { gmac().set_reset_stuck(stuck); }
void gmac_register_set(uint32_t offset, uint32_t value) { gmac().set(offset, value); }

}  // namespace sim::chip
