// The region-checked register accessors over register blocks that answer with their own bus
// address: the tables admit exactly their regions, each device reaches the right address, and
// nothing outside the tables, misaligned, or where no block answers reaches the bus.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cli-commands/reg_devices.h"
#include "cli-commands/safe_regs.h"
#include "tarvel/rf/rf_ops.h"
#include "sim_bus.h"

namespace {

// A block whose 32-bit registers read as their own address; writes are recorded.
struct EchoBlock : sim::bus::Device {
    explicit EchoBlock(uint32_t base) : base(base) {}
    uint32_t read32(uint32_t offset) override { return base + offset; }
    void write32(uint32_t offset, uint32_t value) override { writes.push_back({base + offset, value}); }
    uint16_t read16(uint32_t offset) override { return static_cast<uint16_t>(base + offset); }
    void write16(uint32_t offset, uint16_t value) override { writes.push_back({base + offset, value}); }
    uint32_t base;
    std::vector<std::pair<uint32_t, uint32_t>> writes;
};

// Parts of MAC 0, PHY 0 and PHY 1 answer; MAC 1 does not. Part of the chip space and the
// whole external chip-select space answer.
struct Blocks {
    EchoBlock mac0{0x41000000}, mac0_edca{0x4100C000}, mac0_high{0x41180000};
    EchoBlock phy0{0x41005000}, phy1{0x411CD000}, chip{0x41015000}, cs{0x0};
    Blocks() {
        sim::bus::map(mac0.base, 0x1000, &mac0, "mac-0");
        sim::bus::map(mac0_edca.base, 0x4000, &mac0_edca, "mac-0 edca");
        sim::bus::map(mac0_high.base, 0x1000, &mac0_high, "mac-0 high");
        sim::bus::map(phy0.base, 0x4000, &phy0, "phy-0");
        sim::bus::map(phy1.base, 0x1000, &phy1, "phy-1");
        sim::bus::map(chip.base, 0x2000, &chip, "chip");
        sim::bus::map(cs.base, 0x4100000, &cs, "chip-select");
    }
    size_t writes() const {
        size_t n = 0;
        for (const EchoBlock* b : {&mac0, &mac0_edca, &mac0_high, &phy0, &phy1, &chip, &cs}) n += b->writes.size();
        return n;
    }
};
Blocks& blocks() {
    static auto* b = new Blocks();   // mapped for the whole run
    return *b;
}

std::vector<std::pair<uint32_t, uint32_t>> rf_writes;

}  // namespace

// The radio RF driver's register access, for both interfaces as if the RF start had run.
uint16_t read_rf(int iface, uint16_t reg) { return uint16_t(0x8000u | (unsigned(iface) << 14) | reg); }
void write_rf(int iface, uint16_t reg, uint16_t value) { rf_writes.push_back({(uint32_t(iface) << 16) | reg, value}); }
int rf_chip_channel_get(int, mavrin_rf_chip**, wlan_rf_channel_t*) { return 0; }

namespace {

struct Access {
    char device;
    int iface;
    uint32_t addr;
    bool allowed;
    uint32_t reads;   // what an allowed read gives (the bus address it reached)
};

const Access kAccesses[] = {
    {'p', 0, 0xFFF, true, 0x41005000 + 4 * 0xFFF},
    {'p', 0, 0x1000, false, 0},
    {'p', 1, 0x10, true, 0x411CD040},
    {'p', 2, 0x10, false, 0},
    {'m', 0, 0x1003, false, 0},
    {'m', 0, 0xC002, true, 0x4100C000},
    {'m', 0, 0x180000, true, 0x41180000},
    {'m', 0, 0x31C00, false, 0},
    {'m', 1, 0x1000, false, 0},       // allowed by its table, but no block answers
    {'c', 0, 0x41015004, true, 0x41015004},
    {'c', 0, 0x41015006, false, 0},   // misaligned
    {'c', 0, 0x41000000, false, 0},   // outside the table
    {'c', 0, 0x41017000, false, 0},   // inside the table, nothing answers
    {'e', 0, 0x12, true, 0x12},
    {'e', 0, 0x13, false, 0},
    {'e', 0, 0x40FFFFE, true, 0xFFFE},
    {'e', 0, 0x4100000, false, 0},
    {'f', 1, 0x2001, true, 0xE001},
    {'f', 0, 0x2100, false, 0},       // page 33
};

TEST(SafeRegs, TablesAdmitTheirRegionsAndReachTheRightAddress) {
    blocks();
    for (const Access& a : kAccesses) {
        SCOPED_TRACE(testing::Message() << a.device << a.iface << " " << std::hex << a.addr);
        const reg_device_t* device = reg_device_find(a.device);
        ASSERT_NE(device, nullptr);
        uint32_t value = 0xDEAD;
        EXPECT_EQ(device->read(a.iface, a.addr, &value), a.allowed ? 0 : -1);
        EXPECT_EQ(value, a.allowed ? a.reads : 0xDEADu);
        const size_t before = blocks().writes() + rf_writes.size();
        EXPECT_EQ(device->write(a.iface, a.addr, 0x5A5A), a.allowed ? 0 : -1);
        const size_t after = blocks().writes() + rf_writes.size();
        EXPECT_EQ(after - before, a.allowed ? 1u : 0u);
    }
}

TEST(SafeRegs, WritesLandWhereReadsCameFrom) {
    Blocks& b = blocks();
    ASSERT_EQ(safe_write_phy(1, 0x20, 7), 0);
    EXPECT_EQ(b.phy1.writes.back(), (std::pair<uint32_t, uint32_t>{0x411CD080, 7}));
    ASSERT_EQ(safe_write_mac(0, 0xE006, 9), 0);
    EXPECT_EQ(b.mac0_edca.writes.back(), (std::pair<uint32_t, uint32_t>{0x4100E004, 9}));
    ASSERT_EQ(safe_write_extneded_chip_select(0x2000010, 0x12345678), 0);
    EXPECT_EQ(b.cs.writes.back(), (std::pair<uint32_t, uint32_t>{0x2000010, 0x5678}));
    ASSERT_EQ(safe_write_rf(0, 0x2005, 3), 0);
    EXPECT_EQ(rf_writes.back(), (std::pair<uint32_t, uint32_t>{0x2005, 3}));
}

TEST(SafeRegs, DevicesStepByTheirRegisterWidth) {
    const std::pair<char, uint32_t> steps[] = {{'c', 4}, {'m', 4}, {'e', 2}, {'f', 1}, {'p', 1}};
    for (const auto& [letter, step] : steps) EXPECT_EQ(reg_device_find(letter)->step, step) << letter;
    EXPECT_EQ(reg_device_find('x'), nullptr);
    EXPECT_EQ(reg_device_find('r'), nullptr);
}

}  // namespace
