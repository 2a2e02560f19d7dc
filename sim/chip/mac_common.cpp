// Model of the start of the radios' common register range (0x41015000 .. 0x41015033), which
// both MAC devices reach at the same address. It is storage except for the hardware statistics
// unit: eight slots, each mapped to a counter id and a clock domain, read through a latch.
// - map a slot: the id is written to the selection register (0x018), then the command
//   0x80000000 | (slot | domain << 4) << 21 to the command register (0x014);
// - read a slot: 0x69000000 | (slot | domain << 4) << 21 written to the command register
//   latches the slot's count, which the data register (0x01C) then reads.
// A slot reads the MAC models' counts for the ids they keep (frames sent and TTL discards of
// either MAC, in the 20 MHz domain 0), any other id or domain 0.

#include <array>
#include <mutex>

#include "sim_bus.h"
#include "sim_chip.h"

namespace sim::chip {

namespace {

constexpr uint32_t kBase = 0x41015000;
constexpr uint32_t kSize = 0x34;   // the interrupt controllers follow
constexpr uint32_t kCommand = 0x14, kSelection = 0x18, kData = 0x1C;
constexpr uint32_t kMapCommand = 0x80000000u, kReadCommand = 0x69000000u;

struct KeptCount {
    uint32_t id;   // domain << 6 | counter id, as the driver's map byte
    unsigned dev;
    MacCount what;
};
constexpr std::array<KeptCount, 4> kKept = {{
    {0, 0, MacCount::sent},
    {2, 0, MacCount::ttl_discard},
    {7, 1, MacCount::sent},
    {9, 1, MacCount::ttl_discard},
}};

uint32_t count_of(uint32_t id) {
    for (const KeptCount& k : kKept)
        if (k.id == id) return mac_count_total(k.dev, k.what);
    return 0;
}

class Common final : public sim::bus::Device {
public:
    uint32_t read32(uint32_t offset) override {
        std::lock_guard<std::mutex> g(mu_);
        return offset == kData ? latched_ : regs_[offset / 4];
    }

    void write32(uint32_t offset, uint32_t value) override {
        std::lock_guard<std::mutex> g(mu_);
        regs_[offset / 4] = value;
        if (offset != kCommand) return;
        const unsigned slot = (value >> 21) & 0x7;
        const uint32_t domain = (value >> 25) & 0x3;
        if (value & kMapCommand) {
            slots_[slot] = domain << 6 | (regs_[kSelection / 4] & 0x3F);
        } else if ((value & kReadCommand) == kReadCommand) {
            latched_ = count_of(slots_[slot]);
        }
    }

private:
    std::mutex mu_;
    std::array<uint32_t, kSize / 4> regs_{};
    std::array<uint32_t, 8> slots_{};
    uint32_t latched_ = 0;
};

}  // namespace

void mac_common_install() {
    static Common common;
    sim::bus::map(kBase, kSize, &common, "radio common");
}

}  // namespace sim::chip
