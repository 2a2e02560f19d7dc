// The transceiver's register access over I2C, checked against the frames the transceiver model
// logged: byte-exact framing, page 15, the read-back through page 0, refused frames (a NACK on a
// data frame and on a page select), the revision read once, the auxiliary registers written once
// and the TX power codes.

#include <unistd.h>

#include "tarvel/rf/grfi.h"
#include "tarvel/rf/mavrin.h"
#include "tests/src/tarvel/rf/rf_fixture.h"

namespace {

using rf_test::frames;
using Frames = std::vector<std::string>;

struct MavrinTest : rf_test::RfTest {
    mavrin_rf_chip* chip = mavrin_chip_get(MAVRIN_CHIP_0);
    const mavrin_reg_access_ops* ops = mavrin_chip_ops_get(MAVRIN_CHIP_0);
};

TEST_F(MavrinTest, WritesAreFramedByRegisterKind) {
    struct {
        uint8_t page, reg;
        uint16_t value;
        Frames sent;
    } const cases[] = {
        {0, 0x10, 0x1234, {"w 10 34 00"}},                       // 8-bit: the low byte and a 0
        {7, 0x2A, 0xBEEF, {"w 2A BE EF"}},                       // 16-bit, unpaged: no page select
        {3, 0x50, 0xCAFE, {"w 00 03 00", "w 50 CA FE"}},         // paged: the page first
        {0x13, 0x7F, 0x0102, {"w 00 13 00", "w 7F 01 02"}},
        {15, 0x40, 0x5555, {}},                                  // page 15 is no page: nothing sent
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.page) << "/" << std::hex << int(c.reg));
        EXPECT_EQ(ops->write(chip, c.page, c.reg, c.value), 0);
        EXPECT_EQ(frames(), c.sent);
    }
    EXPECT_EQ(sim::board::mavrin_register(0, 0x10), 0x34u);
    EXPECT_EQ(sim::board::mavrin_register(0, 0x2A), 0xBEEFu);
    EXPECT_EQ(sim::board::mavrin_register(3, 0x50), 0xCAFEu);
    EXPECT_EQ(sim::board::mavrin_register(0x13, 0x7F), 0x0102u);
    EXPECT_EQ(sim::board::mavrin_register(15, 0x40), 0u);
}

TEST_F(MavrinTest, ReadsAndTheReadBackThroughPageZero) {
    sim::board::mavrin_register_set(0, 0x05, 0xA7);
    sim::board::mavrin_register_set(0, 0x33, 0x1357);
    sim::board::mavrin_register_set(3, 0x50, 0xBEEF);
    sim::board::mavrin_register_set(0x11, 0x44, 0x2468);
    uint16_t v = 0;
    EXPECT_EQ(ops->read(chip, 0, 0x05, &v), 0);
    EXPECT_EQ(v, 0xA7u);
    EXPECT_EQ(frames(), (Frames{"w 05", "r A7 00"}));
    EXPECT_EQ(ops->read(chip, 0, 0x33, &v), 0);
    EXPECT_EQ(v, 0x1357u);
    EXPECT_EQ(frames(), (Frames{"w 33", "r 13 57"}));
    EXPECT_EQ(ops->read(chip, 0x11, 0x44, &v), 0);   // page 16 and up: read directly
    EXPECT_EQ(v, 0x2468u);
    EXPECT_EQ(frames(), (Frames{"w 00 11 00", "w 44", "r 24 68"}));

    // Mask bit 3 clear: the value comes from register 0x30.
    EXPECT_EQ(ops->read(chip, 3, 0x50, &v), 0);
    EXPECT_EQ(v, 0xBEEFu);
    EXPECT_EQ(frames(), (Frames{"w 00 03 00", "w 50", "r 00 00", "w 00 00 00", "w 27", "r 00 00", "w 30", "r BE EF"}));
    // Set: no value, the output left alone. The mask travels low byte first.
    sim::board::mavrin_register_set(0, 0x27, 0x0108);
    v = 0x7777;
    EXPECT_EQ(ops->read(chip, 3, 0x50, &v), 0);
    EXPECT_EQ(v, 0x7777u);
    EXPECT_EQ(frames(), (Frames{"w 00 03 00", "w 50", "r 00 00", "w 00 00 00", "w 27", "r 08 01"}));
    // Page 15: nothing sent, 0.
    v = 0x7777;
    EXPECT_EQ(ops->read(chip, 15, 0x50, &v), 0);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(frames(), Frames{});
}

TEST_F(MavrinTest, BitAndFieldOperationsKeepTheRest) {
    sim::board::mavrin_register_set(5, 0x41, 0x0F0F);
    EXPECT_EQ(ops->set_bit(chip, 5, 0x41, 15), 0);
    EXPECT_EQ(sim::board::mavrin_register(5, 0x41), 0x8F0Fu);
    EXPECT_EQ(ops->clear_bit(chip, 5, 0x41, 0), 0);
    EXPECT_EQ(sim::board::mavrin_register(5, 0x41), 0x8F0Eu);
    EXPECT_EQ(ops->set_bit(chip, 5, 0x41, 21), 0);   // outside the register: written back unchanged
    EXPECT_EQ(sim::board::mavrin_register(5, 0x41), 0x8F0Eu);
    EXPECT_EQ(ops->write_field(chip, 5, 0x41, 4, 4, 0x1A), 0);   // only the field's 4 bits
    EXPECT_EQ(sim::board::mavrin_register(5, 0x41), 0x8FAEu);
}

// A refused frame fails the access. A failed page select fails the write too, so the data never
// lands on the page selected before.
TEST_F(MavrinTest, RefusedFramesFailTheAccess) {
    ASSERT_EQ(ops->write(chip, 2, 0x50, 0x0001), 0);   // page 2 is now selected
    frames();
    sim::board::mavrin_inject_nack(sim::board::MavrinNack::page_select);
    EXPECT_EQ(ops->write(chip, 3, 0x50, 0x7777), -1);
    EXPECT_EQ(frames(), (Frames{"w 00 03"})) << "no data frame after the refused select";
    EXPECT_EQ(sim::board::mavrin_register(2, 0x50), 0x0001u);
    EXPECT_EQ(sim::board::mavrin_register(3, 0x50), 0u);

    sim::board::mavrin_inject_nack(sim::board::MavrinNack::data_frame);
    EXPECT_EQ(ops->write(chip, 0, 0x2A, 0x4242), -1);
    EXPECT_EQ(sim::board::mavrin_register(0, 0x2A), 0u);
    uint16_t v = 0;
    sim::board::mavrin_inject_nack(sim::board::MavrinNack::page_select);
    EXPECT_EQ(ops->read(chip, 4, 0x60, &v), -1);
    EXPECT_EQ(ops->write(chip, 3, 0x50, 0x7777), 0) << "one NACK only";
}

TEST_F(MavrinTest, TxPowerCodes) {
    struct {
        int power;
        wlan_rf_channel_t channel;
        int rc;
        Frames sent;
    } const cases[] = {
        {210, WLAN_RF_CHANNEL_A, 0, {"w 11 0E 00"}},   // 26.25 dBm: the lower step, 25 dBm
        {224, WLAN_RF_CHANNEL_A, 0, {"w 11 0F 00"}},
        {200, WLAN_RF_CHANNEL_B, 0, {"w 19 0E 00"}},
        {-136, WLAN_RF_CHANNEL_A, 0, {"w 11 00 00"}},
        {-100, WLAN_RF_CHANNEL_A, 0, {"w 11 01 00"}},
        {-137, WLAN_RF_CHANNEL_A, -22, {}},
        {225, WLAN_RF_CHANNEL_A, -22, {}},
    };
    chip->ops = ops;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.power);
        EXPECT_EQ(mavrin_ch_set_tx_power(chip, c.channel, c.power), c.rc);
        EXPECT_EQ(frames(), c.sent);
    }
}

// In a child process of its own (the revision is read once per run): the child ends with the
// revision it read.
void read_revision_and_exit(uint16_t reg) {
    sim::board::mavrin_set_revision(reg);
    mavrin_revision_t rev = MAVRIN_REV_MAX;
    unsigned rc = mavrin_revision_get(0, &rev);
    _exit(rc == 0 ? int(rev) : 100 + int(rc));
}

TEST_F(MavrinTest, RevisionByte) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct {
        uint16_t reg;
        int rev;
    } const cases[] = {{0x00B0, MAVRIN_REV_B0}, {0x0000, MAVRIN_REV_B0}, {0x00C0, MAVRIN_REV_B0},
                       {0x12A0, MAVRIN_REV_A0}, {0x00A0, MAVRIN_REV_A0}};
    for (const auto& c : cases)
        EXPECT_EXIT(read_revision_and_exit(c.reg), testing::ExitedWithCode(c.rev), "") << std::hex << c.reg;
    EXPECT_DEATH(read_revision_and_exit(0x00D0), "unknown mavrin revision");
}

TEST_F(MavrinTest, RevisionIsReadOnceAndAuxRegistersOnceForTheSystem) {
    mavrin_revision_t rev = MAVRIN_REV_MAX;
    EXPECT_EQ(mavrin_revision_get(0, nullptr), 2u);
    ASSERT_EQ(mavrin_revision_get(1, &rev), 0u);
    EXPECT_EQ(rev, MAVRIN_REV_B0);
    frames();
    sim::board::mavrin_set_revision(0x00A0);
    ASSERT_EQ(mavrin_revision_get(0, &rev), 0u);
    EXPECT_EQ(rev, MAVRIN_REV_B0) << "cached";
    EXPECT_EQ(frames(), Frames{}) << "no second read";

    EXPECT_EQ(mavrin_chip_count_get(), 1u);
    EXPECT_EQ(mavrin_chip_get(1), nullptr) << "beyond the count";
    rf_mavrin_chip_count_set(2);
    for (int i : {MAVRIN_CHIP_0, MAVRIN_CHIP_1}) {
        mavrin_rf_chip* c = mavrin_chip_get(i);
        ASSERT_EQ(mavrin_chip_init(c, RF_BAND_5GHZ, mavrin_chip_ops_get(i)), 0);
        EXPECT_EQ(c->init_done, 1);
        EXPECT_EQ(c->rf_ch_state[1].freq_calib_params.band_5g9[6].freq, 5920u);
    }
    EXPECT_EQ(frames(), (Frames{"w 00 00 00", "w 41 13 13", "w 00 00 00", "w 45 04 04", "w 00 00 00", "w 46 00 54",
                                "w 00 00 00", "w 49 ED A5"}));
    EXPECT_EQ(mavrin_chip_init(mavrin_chip_get(1), rf_band(7), mavrin_chip_ops_get(1)), -22);
    EXPECT_EQ(mavrin_chip_get(2), nullptr);
    EXPECT_EQ(mavrin_chip_ops_get(-1), nullptr);
    mavrin_chip_count_set(1);
}

// An instance at another address moves the transceiver there through the GRFI path first.
TEST_F(MavrinTest, AnotherAddressIsProgrammedThroughTheGrfi) {
    mavrin_chip_count_set(2);
    mavrin_rf_chip* c = mavrin_chip_get(MAVRIN_CHIP_1);
    ASSERT_NE(c, nullptr);
    c->i2c_slave_addr = 0x49;
    sim::board::mavrin_register_set(0, 0x03, 0x91);   // bit 0 is kept
    EXPECT_EQ(mavrin_if_init(c), 0);
    EXPECT_EQ(sim::board::mavrin_address(), 0x49u);
    EXPECT_EQ(sim::board::mavrin_register(0, 0x03), 0x93u);
    EXPECT_EQ(frames(), Frames{}) << "nothing over I2C";
    EXPECT_EQ(mavrin_chip_ops_get(1)->write(c, 0, 0x10, 0x5A), 0);
    EXPECT_EQ(sim::board::mavrin_register(0, 0x10), 0x5Au);
    c->i2c_slave_addr = MAVRIN_DEFAULT_I2C_ADDRESS;
    mavrin_chip_count_set(1);
}

}  // namespace
