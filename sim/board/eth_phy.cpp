// Model of the board's Ethernet PHY: the standard control/status/identifier registers, the
// auto-negotiation registers and the KSZ vendor registers the driver reads for the negotiated
// mode (register 30 bits 0-2 on the 0x1550/0x1560 family, register 31 bits 8-10 on 0x1450,
// bits 2-4 on 0x1510).

#include <array>
#include <mutex>

#include "sim_board.h"

namespace sim::board {

namespace {

constexpr unsigned kControl = 0, kStatus = 1, kId1 = 2, kId2 = 3, kAdvertise = 4, kPartner = 5;
constexpr unsigned kCtrl1 = 30, kCtrl2 = 31;
constexpr uint16_t kReset = 0x8000, kAutoNegEnable = 0x1000, kRestartAutoNeg = 0x0200;
constexpr uint16_t kLinkUp = 0x0004, kAutoNegDone = 0x0020, kStatusAbilities = 0x7809;

class EthPhy final : public MdioDevice {
public:
    EthPhy() { reset_model(); }

    uint16_t mdio_read(unsigned phy_address, unsigned reg) override {
        std::lock_guard<std::mutex> g(mu_);
        if (phy_address != address_ || reg >= regs_.size()) return 0xFFFF;
        if (reg == kStatus) return status();
        if (reg == kCtrl1 || reg == kCtrl2) return vendor(reg);
        return regs_[reg];
    }

    void mdio_write(unsigned phy_address, unsigned reg, uint16_t value) override {
        std::lock_guard<std::mutex> g(mu_);
        if (phy_address != address_ || reg >= regs_.size()) return;
        switch (reg) {
        case kControl:
            // Reset completes at once and leaves auto-negotiation on; a restart negotiates
            // as soon as the link is there.
            if (value & kReset) value = kAutoNegEnable;
            negotiated_ = (value & kAutoNegEnable) != 0;
            regs_[kControl] = uint16_t(value & ~(kReset | kRestartAutoNeg));
            break;
        case kStatus:
        case kId1:
        case kId2:
            break;   // read-only
        default:
            regs_[reg] = value;
        }
    }

    void reset_model() {
        std::lock_guard<std::mutex> g(mu_);
        regs_.fill(0);
        regs_[kControl] = kAutoNegEnable;
        regs_[kId1] = 0x0022;
        regs_[kId2] = 0x1561;
        regs_[kAdvertise] = 0x01E1;
        regs_[kPartner] = 0x45E1;
        address_ = 1;
        link_ = true;
        mode_ = 6;
        negotiated_ = true;
    }

    void set_link(bool up) {
        std::lock_guard<std::mutex> g(mu_);
        link_ = up;
    }
    void set_address(unsigned a) {
        std::lock_guard<std::mutex> g(mu_);
        address_ = a;
    }
    void set_id(uint16_t id1, uint16_t id2) {
        std::lock_guard<std::mutex> g(mu_);
        regs_[kId1] = id1;
        regs_[kId2] = id2;
    }
    void set_mode(uint16_t mode) {
        std::lock_guard<std::mutex> g(mu_);
        mode_ = mode;
    }
    uint16_t reg(unsigned r) {
        std::lock_guard<std::mutex> g(mu_);
        if (r == kStatus) return status();
        if (r == kCtrl1 || r == kCtrl2) return vendor(r);
        return r < regs_.size() ? regs_[r] : 0xFFFF;
    }

private:
    uint16_t status() const {
        uint16_t s = kStatusAbilities;
        if (link_) s |= kLinkUp;
        if (link_ && negotiated_ && mode_ != 0) s |= kAutoNegDone;
        return s;
    }

    // The negotiated mode sits where this PHY family reports it; the rest of the register
    // holds what the driver wrote.
    uint16_t vendor(unsigned reg) const {
        uint16_t v = regs_[reg];
        uint16_t mode = (link_ && negotiated_) ? mode_ : 0;
        uint16_t family = regs_[kId2] & 0xFFF0;
        if (reg == kCtrl1 && (family == 0x1550 || family == 0x1560)) v = uint16_t((v & ~0x7u) | (mode & 0x7));
        if (reg == kCtrl2 && family == 0x1450) v = uint16_t((v & ~0x700u) | ((mode & 0x7) << 8));
        if (reg == kCtrl2 && family == 0x1510) v = uint16_t((v & ~0x1Cu) | ((mode & 0x7) << 2));
        return v;
    }

    std::mutex mu_;
    std::array<uint16_t, 32> regs_{};
    unsigned address_ = 1;
    bool link_ = true;
    bool negotiated_ = true;
    uint16_t mode_ = 6;
};

EthPhy& phy() {
    static EthPhy p;
    return p;
}

}  // namespace

MdioDevice& eth_phy() { return phy(); }
void eth_phy_reset_model() { phy().reset_model(); }
void eth_phy_set_link(bool up) { phy().set_link(up); }
void eth_phy_set_address(unsigned address) { phy().set_address(address); }
void eth_phy_set_id(uint16_t id1, uint16_t id2) { phy().set_id(id1, id2); }
void eth_phy_set_mode(uint16_t mode) { phy().set_mode(mode); }
uint16_t eth_phy_register(unsigned reg) { return phy().reg(reg); }

}  // namespace sim::board
