// The GRFI blocks over their models and the transceiver model: the sequence layout by revision
// and front end, the pins by board mapping, registers written through the GRFI path reading
// back over I2C and the other way round, delays, the TX-signals word and refused pin sets.

#include <unistd.h>

#include "chip_bus.h"
#include "tarvel/rf/grfi.h"
#include "tarvel/rf/mavrin.h"
#include "tests/src/tarvel/rf/rf_fixture.h"

namespace {

// Register base of each GRFI unit, indexed by unit number.
constexpr uint32_t kGrfi[2] = {0x4100C000, 0x4100E000};
constexpr wlan_rf_gpo_config_t kNoPins{};

// Sequence words are 4 bytes apart from the unit's base, so word(0, 6) reads 0x4100C018.
uint32_t word(unsigned id, uint32_t w) { return chip_read32(kGrfi[id] + 4 * w); }
// Each event has one byte holding the index of its first sequence word, four events to a register.
// Event 5 is in bits 8 to 15 of 0x1F04. Only events 0 to 7 fit this lookup.
uint32_t event_first_word(unsigned id, unsigned event) {
    return (chip_read32(kGrfi[id] + (event < 4 ? 0x1F00 : 0x1F04)) >> (8 * (event % 4))) & 0xFF;
}

struct GrfiTest : rf_test::RfTest {};

// Two transceivers are taken as B0 without a read.
TEST_F(GrfiTest, B0SequenceLayoutAndPins) {
    grfi_dev* d = grfi_init(0, WLAN_RF_CHANNEL_A, GRFI_SIG_MAPPING_DEFAULT, &kNoPins, 13, 2, RF_FEM_TYPE_NONE);
    EXPECT_EQ(event_first_word(0, GRFI_EVENT_RX_MODE), 1u);
    EXPECT_EQ(event_first_word(0, GRFI_EVENT_TX), 5u) << "the transmit sequence";
    // 12 | 71 = 79 (0x4F). In a sequence word the low byte holds the pin values and the next byte
    // this mask, so word 2 ends in 0x4F0C and word 6 is 0xE0004F06.
    const uint32_t mask = 12 | 71;
    EXPECT_EQ(word(0, 6), 0x80000000u | 1u << 30 | 1u << 29 | mask << 8 | 6) << "the TX-signals word: tx pins";
    EXPECT_EQ(grfi_tx_signals_get(WLAN_RF_CHANNEL_A), word(0, 6));
    EXPECT_EQ(word(0, 2) & 0xFFFF, mask << 8 | 12);
    EXPECT_EQ(word(0, 3) & 0xFFFF, mask << 8 | 8) << "rx alternate";
    EXPECT_EQ(word(0, 12) & 0xFFFF, mask << 8 | 71) << "the path after five empty words";
    // Slot 8 is the word that switching the transmit power on fills, as TxPowerEnableAndTheBap
    // shows on unit 1; until then it reads 0x80000000.
    EXPECT_EQ(d->event_seq[8], 13u);
    EXPECT_EQ(word(0, 13), 0x80000000u);
    EXPECT_EQ(event_first_word(0, GRFI_EVENT_SW_REQUEST), 17u);
    uint8_t delay = 0;
    EXPECT_EQ(grfi_read_delay(0, GRFI_EVENT_TX, &delay), VLTR_OK);
    // The 13 passed to grfi_init comes back as the transmit event's delay.
    EXPECT_EQ(delay, 13u);
    EXPECT_EQ(grfi_read_delay(0, GRFI_EVENT_SW_REQUEST, &delay), VLTR_OK);
    EXPECT_EQ(delay, 2u);
    EXPECT_EQ(chip_read32(kGrfi[0] + 0x1F20), 1u);
    // The table depends on the revision: B0 turns 15 into 11, while the A0 test below expects 41
    // for the same input.
    EXPECT_EQ(mavrin_vga_val(0, 15), swap_8bits(11));
    EXPECT_EQ(mavrin_vga_val(0, 70), swap_8bits(70));

    // Silencing and restoring the transmitter; the model sees it.
    const uint32_t tx = grfi_tx_signals_get(WLAN_RF_CHANNEL_A);
    grfi_tx_signals_set(WLAN_RF_CHANNEL_A, 0x80000000u);
    EXPECT_TRUE(sim::chip::grfi_tx_silenced(0));
    grfi_tx_signals_set(WLAN_RF_CHANNEL_A, tx);
    EXPECT_FALSE(sim::chip::grfi_tx_silenced(0));

    // Mapping 5 differs by channel.
    grfi_init(1, WLAN_RF_CHANNEL_B, GRFI_SIG_MAPPING_EXT_LNA_VLT61847, &kNoPins, 13, 2, RF_FEM_TYPE_SKYWORKS);
    grfi_init(0, WLAN_RF_CHANNEL_A, GRFI_SIG_MAPPING_EXT_LNA_VLT61847, &kNoPins, 13, 2, RF_FEM_TYPE_SKYWORKS);
    EXPECT_EQ(grfi_signals_get(WLAN_RF_CHANNEL_A).rx, 12u);
    EXPECT_EQ(grfi_signals_get(WLAN_RF_CHANNEL_B).rx, 14u);
    // 69 is 64 + 4 + 1 and already contains the 4, so the low byte is 69. With both in one word,
    // word 7 stays empty.
    EXPECT_EQ(word(1, 6) & 0xFF, 69u | 4u) << "Skyworks: path and tx at once";
    EXPECT_EQ(word(1, 7), 0x80000000u);
}

// A0 with one transceiver, in a child process (the revision is read once per run).
TEST_F(GrfiTest, A0SequenceLayout) {
    // This style runs the binary afresh for the child, so no earlier test there has already read
    // and kept a revision.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto a0 = [] {
        // Has to come before grfi_init, which would otherwise settle on the model's default. One
        // transceiver is passed as well, since two are taken as B0 without looking.
        sim::board::mavrin_set_revision(0x00A0);
        grfi_init(0, WLAN_RF_CHANNEL_A, GRFI_SIG_MAPPING_DEFAULT, &kNoPins, 13, 1, RF_FEM_TYPE_NONE);
        // The transmit sequence starts two words earlier than on B0, at 3, which puts the
        // TX-signals word at 4 instead of 6.
        const bool ok = event_first_word(0, GRFI_EVENT_TX) == 3 && grfi_tx_signals_get(WLAN_RF_CHANNEL_A) == word(0, 4) &&
                        (word(0, 4) & 0xFF) == 6 && (word(0, 2) & (1u << 30)) == 0 &&
                        mavrin_vga_val(0, 15) == swap_8bits(41) && mavrin_vga_val(0, 20) == swap_8bits(52);
        // The exit code is all that reaches the parent, so every check is folded into it. _exit
        // leaves without running exit handlers or static destructors.
        _exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(a0(), testing::ExitedWithCode(0), "");
}

TEST_F(GrfiTest, RegistersCrossBetweenTheGrfiPathAndI2c) {
    grfi_dev* d = grfi_init(0, WLAN_RF_CHANNEL_A, GRFI_SIG_MAPPING_DEFAULT, &kNoPins, 13, 2, RF_FEM_TYPE_NONE);
    mavrin_rf_chip* chip = mavrin_chip_get(0);
    const mavrin_reg_access_ops* i2c = mavrin_chip_ops_get(0);

    // The address carries the page in its high byte and the register in its low byte.
    grfi_spi_write_reg(d, 0, 0x0345, 0xABCD);   // page 3, register 0x45
    grfi_spi_write_reg(d, 0, 0x0012, 0x5A);     // 8-bit
    uint16_t v = 0;
    EXPECT_EQ(i2c->read(chip, 3, 0x45, &v), 0);
    EXPECT_EQ(v, 0xABCDu);
    EXPECT_EQ(i2c->read(chip, 0, 0x12, &v), 0);
    EXPECT_EQ(v, 0x5Au);

    EXPECT_EQ(i2c->write(chip, 4, 0x60, 0x1357), 0);
    EXPECT_EQ(i2c->write(chip, 0, 0x34, 0x2468), 0);
    EXPECT_EQ(i2c->write(chip, 0x11, 0x70, 0x0F0F), 0);
    EXPECT_EQ(grfi_spi_read_reg(d, 0, 0x0460), 0x1357u);
    EXPECT_EQ(grfi_spi_read_reg(d, 0, 0x0034), 0x2468u);
    EXPECT_EQ(grfi_spi_read_reg(d, 0, 0x1170), 0x0F0Fu);
    // Bit 4 of register 0x27 on page 0 is set directly in the model. The read of 0x0460, which
    // gave 0x1357 a moment ago, then returns 0xBADD.
    sim::board::mavrin_register_set(0, 0x27, 1u << 4);
    EXPECT_EQ(grfi_spi_read_reg(d, 0, 0x0460), 0xBADDu) << "page 4 does not read back";
    EXPECT_EQ(grfi_spi_read_reg(d, 0, 0x0F60), 0xBADDu) << "page 15";

    // Each path keeps its own page: the I2C port's page is still 0x11 after the GRFI's selects.
    EXPECT_EQ(sim::board::mavrin_port_read(sim::board::MavrinPort::i2c, 0), 0x1100u);

    // Another device on the port changes nothing.
    sim::board::mavrin_log_take();
    grfi_spi_write_reg(d, 1, 0x0012, 0x77);
    EXPECT_EQ(sim::board::mavrin_register(0, 0x12), 0x5Au);
}

TEST_F(GrfiTest, DelaysAndTheirRefusals) {
    EXPECT_EQ(grfi_write_delay(1, 6, 0x42), VLTR_OK);
    uint8_t delay = 0;
    EXPECT_EQ(grfi_read_delay(1, 6, &delay), VLTR_OK);
    EXPECT_EQ(delay, 0x42u);
    // Delays are packed four to a register as well: event 6 is byte 2 (6 % 4), bits 16 to 23.
    EXPECT_EQ((chip_read32(kGrfi[1] + 0x1F1C) >> 16) & 0xFF, 0x42u);
    EXPECT_EQ(grfi_write_delay(0, 8, 1), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(grfi_write_delay(2, 1, 1), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(grfi_read_delay(0, 9, &delay), VLTR_ERR_INVALID_ARG);
}

TEST_F(GrfiTest, TxPowerEnableAndTheBap) {
    grfi_dev* d = grfi_init(1, WLAN_RF_CHANNEL_B, GRFI_SIG_MAPPING_DEFAULT, &kNoPins, 13, 2, RF_FEM_TYPE_NONE);
    grfi_tx_power_enable_set(d, 1);
    EXPECT_EQ(word(1, d->event_seq[8]), 0x108740u);
    // One switch fills two slots, 1 and 8, with the same word.
    EXPECT_EQ(word(1, d->event_seq[1]), 0x108740u);
    grfi_set_bap(d, 0x123);
    uint32_t bap = 0;
    grfi_get_bap(d, &bap);
    EXPECT_EQ(bap, 0x123u);
    grfi_tx_power_enable_set(d, 0);
    EXPECT_EQ(word(1, d->event_seq[8]), 0x80000000u);
    // Starts at 1 so that the 0 must come from the call.
    int on = 1;
    grfi_tx_power_enable_get(d, &on);
    EXPECT_EQ(on, 0);
    uint8_t codes[168];
    // Repeating 0 to 15 gives neighbouring entries different codes, so a read from the wrong
    // position shows: entry 37 must be 5 and entry 100 must be 4.
    for (unsigned i = 0; i < 168; ++i) codes[i] = uint8_t(i % 16);
    grfi_tssi_set_tx_power(d, codes);
    EXPECT_EQ(grfi_tssi_get_tx_power(d, 37), 37 % 16);
    EXPECT_EQ(grfi_tssi_get_tx_power(d, 100), 100 % 16);
}

TEST_F(GrfiTest, OverlappingCustomPinsStopTheUnitWithTheirValues) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // GPO_1 serves both switches, and that overlap is what stops the unit. The expected text also
    // shows the pin bits: GPO_0 is 8, GPO_1 is 2, GPO_2 is 4 and GPO_NA is 0.
    const wlan_rf_gpo_config_t overlap{.switch_tx = GPO_1, .switch_rx = GPO_1, .lna_enable = GPO_0, .pa_enable = GPO_2,
                                       .compensator_control = GPO_NA};
    EXPECT_DEATH(grfi_init(0, WLAN_RF_CHANNEL_A, GRFI_SIG_MAPPING_NOT_FOUND, &overlap, 13, 2, RF_FEM_TYPE_NONE),
                 "rx_switch \\[2\\],tx_switch \\[2\\],lna_enbale \\[8\\],pa_enbale \\[4\\],compensator_control \\[0\\]");
    const wlan_rf_gpo_config_t fine{.switch_tx = GPO_1, .switch_rx = GPO_3, .lna_enable = GPO_0, .pa_enable = GPO_2,
                                    .compensator_control = GPO_NA};
    // The init above ran only in the death test's child, so this is the one that sets up the unit
    // in this process.
    grfi_init(0, WLAN_RF_CHANNEL_A, GRFI_SIG_MAPPING_NOT_FOUND, &fine, 13, 2, RF_FEM_TYPE_NONE);
    const grfi_signal_values s = grfi_signals_get(WLAN_RF_CHANNEL_A);
    // Receive joins the LNA pin (8) with the receive switch on GPO_3 (1), giving 9.
    EXPECT_EQ(s.rx, 8u | 1u);
    EXPECT_EQ(s.tx, 2u);
    // The mask covers more than rx and tx together: it also takes in the PA pin (4) and bit 64,
    // which none of the configured pins supplies. The sum is 79, the same as in the default
    // mapping.
    EXPECT_EQ(s.mask, (8u | 1u) | (2u | 4u | 64u));
}

}  // namespace
