// The WLAN configuration record: its defaults, the boot-parameter readers and the MIB record
// reader, on a unit's boot loader area.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bootparam_fixture.h"
#include "log_capture.h"
#include "tarvel/wlan/wlan_config.h"

namespace wlan_config_test {
namespace {

using bootparam_test::set_area;
using bootparam_test::take_console;

class Readers : public bootparam_test::Unit {};

std::string mac(const eui48_t& a) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", a.octets[0], a.octets[1], a.octets[2], a.octets[3],
                  a.octets[4], a.octets[5]);
    return text;
}

// Searches everything captured since lines was last cleared, so a test clears it first or an older
// message may satisfy the check.
bool logged(const std::string& part) {
    return std::any_of(log_capture::lines.begin(), log_capture::lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// A PA table text of 256 entries of one value, but entry `at` set to `other`.
std::string lut_text(int value, size_t at = 256, int other = 0) {
    // The default position 256 lies past the last index, so no entry differs unless the caller
    // names one. Each value is followed by a comma, the last one too.
    std::string t;
    for (size_t i = 0; i < 256; ++i) t += std::to_string(i == at ? other : value) + ",";
    return t;
}

TEST_F(Readers, DefaultsAndBoardValues) {
    wlan_config_t c = wlan_config_defaults();
    wlan_config_board_values_apply(&c);
    EXPECT_EQ(c.mavrin_count, 1u);
    EXPECT_EQ(c.if_count, 2u);
    EXPECT_EQ(c.dot4_config.sched.priority, 5u);
    EXPECT_EQ(c.dot4_config.sched.time_slice, 0u);
    EXPECT_EQ(c.pant_lut_count, 0u);
    struct Expect {
        uint16_t frequency;
        uint32_t gpio, lut_index;
        int32_t gains[2][3];
    };
    // In each gains block the first row is the normal set and the second the one the ".comp" keys
    // write; the columns are low, mid and high.
    const Expect e[2] = {{5860, 10, 1, {{52, 50, 38}, {75, 69, 54}}}, {5920, 13, 2, {{35, 31, 20}, {52, 43, 32}}}};
    for (int d : {0, 1}) {
        SCOPED_TRACE(d);
        const wlan_if_config& i = c.if_config[d];
        const wlan_rf_params& p = i.rf_params;
        EXPECT_EQ(mac(i.wlan_mac), "00:00:00:00:00:00");
        EXPECT_EQ(i.tx_rate, 12);
        // Power is in eighths of a dBm, so 160 is 20 dBm.
        EXPECT_EQ(p.tx_power_dbm8, 160);
        EXPECT_EQ(i.priority, 20);
        EXPECT_EQ(i.time_slice_us, 10000u);
        EXPECT_EQ(i.i2c_addr, 0x48);
        EXPECT_EQ(p.channel_frequency, e[d].frequency);
        EXPECT_EQ(p.band, RF_BAND_5GHZ);
        EXPECT_EQ(p.gpio_id_front_end_control, e[d].gpio);
        EXPECT_EQ(p.pant_lut_index, e[d].lut_index);
        // Compares all six gains as raw bytes, which works only while both arrays have the same
        // element type and shape.
        EXPECT_EQ(std::memcmp(p.ch_sample_gain.gain, e[d].gains, sizeof e[d].gains), 0);
        EXPECT_EQ(p.rx_balance.phase, 0x20000000);
        EXPECT_EQ(p.tx_balance.phase, 0x01FF0000);
        EXPECT_EQ(p.rx_balance.gain, 256);
        EXPECT_EQ(p.tssi_pslope, 78);
        EXPECT_EQ(p.tssi_pintercept, -1450);
        EXPECT_EQ(p.tssi_front_end_offset, 24);
        EXPECT_EQ(p.tssi_pslope_compensator, 156);
        EXPECT_EQ(p.tssi_pintercept_compensator, -4375);
        EXPECT_EQ(p.sig_delay, 13);
        EXPECT_EQ(p.bb_regulator, 3);
        EXPECT_EQ(p.sig_mapping_cfg, 255);
        EXPECT_EQ(p.rx_gain_override_enable, 1);
        EXPECT_EQ(p.rx_gain_override.values[0], 0x1900);
        EXPECT_EQ(p.rx_gain_override.values[3], 0x3C00);
        EXPECT_EQ(p.gpo_config.switch_rx, 0x02);
        EXPECT_EQ(p.gpo_config.compensator_control, 0x08);
        EXPECT_EQ(p.rf_fem_type, RF_FEM_TYPE_NONE);
    }
}

// Each case: the boot loader's entries, then both groups read over the defaults.
struct ReaderCase {
    const char* name;
    std::vector<std::string> entries;
    // Runs after both groups have been read, so it sees their combined result as well as the log
    // and console output of this case alone.
    std::function<void(const wlan_config_t&)> check;
};

TEST_F(Readers, BootParameterCases) {
    const ReaderCase cases[] = {
        {"no parameters: defaults, four empty tables",
         {},
         [](const wlan_config_t& c) {
             EXPECT_EQ(mac(c.if_config[0].wlan_mac), "00:00:00:00:00:00");
             EXPECT_EQ(mac(c.if_config[1].wlan_mac), "00:00:00:00:00:00");
             // The table count becomes 4 even though no table was given; the defaults alone leave
             // it at 0.
             EXPECT_EQ(c.pant_lut_count, 4u);
             EXPECT_EQ(c.if_config[0].rf_params.rf_calibration_disable, 0);
             EXPECT_TRUE(logged("wlan_get_eth_param: Failed to read Ethernet MAC address from bootparams (rc = "));
         }},
        {"ethaddr gives both interfaces",
         {"ethaddr=00:11:22:33:44:55"},
         [](const wlan_config_t& c) {
             // The first octet gets the locally administered bit (00 to 02), and the fourth is
             // raised by 1 for the first interface and by 2 for the second: 33 becomes 34 and 35.
             EXPECT_EQ(mac(c.if_config[0].wlan_mac), "02:11:22:34:44:55");
             EXPECT_EQ(mac(c.if_config[1].wlan_mac), "02:11:22:35:44:55");
         }},
        {"ethaddr octet 3 wraps, group bit cleared",
         {"ethaddr=ff:1:2:ff:4:5"},
         [](const wlan_config_t& c) {
             // ff loses the group bit and becomes fe. The fourth octet wraps without a carry, ff +
             // 1 = 00 and ff + 2 = 01, so the third stays 02. Single-digit fields are accepted.
             EXPECT_EQ(mac(c.if_config[0].wlan_mac), "fe:01:02:00:04:05");
             EXPECT_EQ(mac(c.if_config[1].wlan_mac), "fe:01:02:01:04:05");
         }},
        {"ethaddr with an octet above 0xFF is refused whole",
         {"ethaddr=00:11:122:33:44:55"},
         [](const wlan_config_t& c) {
             // No part of the address is used: both interfaces keep the all-zero default, and the
             // log quotes the text as it was given.
             EXPECT_EQ(mac(c.if_config[0].wlan_mac), "00:00:00:00:00:00");
             EXPECT_EQ(mac(c.if_config[1].wlan_mac), "00:00:00:00:00:00");
             EXPECT_TRUE(logged("Malformed Ethernet MAC address in bootparams: 00:11:122:33:44:55"));
         }},
        {"ethaddr of five fields is refused whole",
         {"ethaddr=00:11:22:33:44"},
         [](const wlan_config_t& c) { EXPECT_EQ(mac(c.if_config[0].wlan_mac), "00:00:00:00:00:00"); }},
        {"PA table: 40 dBm kept as 320, 41 dBm out of limit becomes 0, indices",
         {"pant_lut_vector_2=" + lut_text(40, 7, 41), "ch_0_pant_lut_index=3", "ch_3_pant_lut_index=1"},
         [](const wlan_config_t& c) {
             // Boot parameters give whole dBm and the table stores eighths: 40 x 8 = 320. The
             // key's number counts from 1, so pant_lut_vector_2 fills pant_lut[1].
             EXPECT_EQ(c.pant_lut[1].values[0], 320);
             // 41 dBm is over the limit, so this entry alone becomes 0; its neighbours keep their
             // values.
             EXPECT_EQ(c.pant_lut[1].values[7], 0);
             EXPECT_EQ(c.pant_lut[1].values[255], 320);
             EXPECT_EQ(c.pant_lut[0].values[0], 0);
             EXPECT_EQ(c.pant_lut_count, 4u);
             EXPECT_EQ(c.if_config[0].rf_params.pant_lut_index, 3u);
             // The key for channel 3 matches neither interface, so the second one keeps its
             // default index 2.
             EXPECT_EQ(c.if_config[1].rf_params.pant_lut_index, 2u);
             EXPECT_TRUE(logged("TSSI PANT LUT[1][7] = 41 size is out of limit. Value set to zero."));
         }},
        {"PA table that does not parse: printed, the group goes on",
         {"pant_lut_vector_1=1,2,x", "rx_0_balance_gain=1f"},
         [](const wlan_config_t& c) {
             // This message goes to the console and not to the log, hence take_console here. The
             // gain check that follows shows that later keys are still read.
             EXPECT_EQ(take_console(), "Could not parse pANT LUT\n");
             EXPECT_EQ(c.if_config[0].rf_params.rx_balance.gain, 0x1f);
         }},
        {"balances, LO leakage, TSSI and sample gains of group A",
         {"rx_0_balance_gain=1f", "rx_1_balance_phase=100", "tx_0_balance_gain=20", "tx_1_balance_phase=ff",
          "LO_1_leakage_a=ff", "LO_0_leakage_0=12", "tssi_0_pintercept=-100", "tssi_1_pslope=90",
          "tssi_0_front_end_offset=7", "ch_0_sample_gain_low=7f8", "ch_1_sample_gain_high=008"},
         [](const wlan_config_t& c) {
             const wlan_rf_params& a = c.if_config[0].rf_params;
             const wlan_rf_params& b = c.if_config[1].rf_params;
             // Balance and leakage values are read as hexadecimal (1f is 31), while the TSSI
             // values below are decimal and may be negative.
             EXPECT_EQ(a.rx_balance.gain, 0x1f);
             EXPECT_EQ(b.rx_balance.phase, 0x100);
             EXPECT_EQ(a.tx_balance.gain, 0x20);
             EXPECT_EQ(b.tx_balance.phase, 0xff);
             // The key's suffix is a hexadecimal index, so "a" selects entry 10.
             EXPECT_EQ(b.lo_leakage.value[10], 0xff);
             EXPECT_EQ(a.lo_leakage.value[0], 0x12);
             // Single leakage values from boot parameters are stored without marking the set as
             // calibrated.
             EXPECT_EQ(a.lo_leakage.is_calibrated, 0);
             EXPECT_EQ(a.tssi_pintercept, -100);
             EXPECT_EQ(b.tssi_pslope, 90);
             EXPECT_EQ(a.tssi_front_end_offset, 7);
             // Sample gains of this group pass through the gain format correction: hexadecimal 7f8
             // gives -10, and 008 further down gives 10.
             EXPECT_EQ(a.ch_sample_gain.gain[0][0], -10);
             EXPECT_EQ(a.ch_sample_gain.gain[0][1], 50);   // not given
             EXPECT_EQ(b.ch_sample_gain.gain[0][2], 10);
         }},
        {"group B",
         {"tssi_1_pslope.comp=200", "tssi_0_pintercept.comp=-10", "ch_0_sample_gain_mid.comp=40",
          "rx_baseband_biasing=0", "rf_calibration_disabled=1", "grfi_custom_sig_mapping=7", "ch_1_iq_cross=1",
          "grfi_2_signal_delay=1a"},
         [](const wlan_config_t& c) {
             const wlan_rf_params& a = c.if_config[0].rf_params;
             const wlan_rf_params& b = c.if_config[1].rf_params;
             EXPECT_EQ(b.tssi_pslope_compensator, 200);
             EXPECT_EQ(a.tssi_pintercept_compensator, -10);
             // The text 40 is read as hexadecimal 0x40, which is 64, and stored as it is; the
             // correction used for group A would have made it 80.
             EXPECT_EQ(a.ch_sample_gain.gain[1][1], 0x40);   // no format correction
             // One key without a channel number sets the regulator of both interfaces: 0 selects
             // 1, while 1 leaves 3 in place.
             EXPECT_EQ(a.bb_regulator, 1);
             EXPECT_EQ(b.bb_regulator, 1);
             EXPECT_EQ(a.rf_calibration_disable, 1);
             EXPECT_EQ(b.sig_mapping_cfg, 7);
             EXPECT_EQ(a.iq_cross_enable, 0);
             EXPECT_EQ(b.iq_cross_enable, 1);
             EXPECT_EQ(a.sig_delay, 13);   // interface 1's delay is not a boot parameter
             EXPECT_EQ(b.sig_delay, 0x1a);
         }},
        {"baseband biasing 1 keeps the regulator at 3",
         {"rx_baseband_biasing=1"},
         [](const wlan_config_t& c) { EXPECT_EQ(c.if_config[1].rf_params.bb_regulator, 3); }},
    };
    for (const ReaderCase& k : cases) {
        SCOPED_TRACE(k.name);
        set_area(k.entries);
        // Log lines and console text left by the previous case are dropped, so the checks match
        // only what this case produces.
        log_capture::lines.clear();
        take_console();
        // Each case starts from fresh defaults, so a value left unset shows its default and not
        // the previous case's result.
        auto c = std::make_unique<wlan_config_t>(wlan_config_defaults());
        // Both readers must return VLTR_OK in every case, including those with missing or
        // malformed entries: bad input costs the value, not the whole read.
        EXPECT_EQ(wlan_boot_param_group_a_read(c.get()), VLTR_OK);
        EXPECT_EQ(wlan_boot_param_group_b_read(c.get()), VLTR_OK);
        k.check(*c);
    }
    EXPECT_EQ(wlan_boot_param_group_a_read(nullptr), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(wlan_boot_param_group_b_read(nullptr), VLTR_ERR_INVALID_ARG);
}

TEST_F(Readers, GainFormatCorrectionAndTheKeyReader) {
    // The expected values fit an 11-bit two's complement number scaled by 10/8. 0x7F8 is -8 and
    // gives -10; 0x400 is -1024 and gives -1280; 0x3FF is 1023 and gives 1278, the fraction
    // dropped. 0xFFF8 equals 0x7F8 in its low 11 bits, so higher bits do not count.
    const std::pair<uint32_t, int> gains[] = {{0x7F8, -10}, {0x008, 10}, {0x000, 0}, {0x400, -1280},
                                              {0x3FF, 1278}, {0xFFF8, -10}};
    for (auto [raw, expect] : gains) EXPECT_EQ(gain_format_correction(raw), expect) << std::hex << raw;

    set_area({"ch_1_x=2a"});
    uint32_t out = 0;
    // The second argument is the length of the key pattern, 7 here, and the third replaces %d,
    // giving "ch_1_x". The last is the number base, so 2a reads as 42.
    EXPECT_EQ(wlan_get_channel_boot_param("ch_%d_x", 7, 1, &out, 16), VLTR_OK);
    EXPECT_EQ(out, 0x2au);
    EXPECT_NE(wlan_get_channel_boot_param("ch_%d_x", 7, 0, &out, 16), VLTR_OK);   // missing: the store's code
    EXPECT_EQ(wlan_get_channel_boot_param(nullptr, 7, 0, &out, 16), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(wlan_get_channel_boot_param("ch_%d_x", 7, 0, nullptr, 16), VLTR_ERR_INVALID_ARG);
    // The stated length alone decides this refusal: 33 is over the limit of 32, although the
    // pattern itself is short.
    EXPECT_EQ(wlan_get_channel_boot_param("ch_%d_x", 33, 0, &out, 16), VLTR_ERR_INVALID_ARG);
    EXPECT_TRUE(logged("Invalid Input string length[33], maximum expected[32]"));
    // A stated length of 32 passes the first check, but channel 10 expands the key to 31 + 2 = 33
    // characters. That is caught later and answered with a different code.
    const std::string long_key(31, 'k');
    EXPECT_EQ(wlan_get_channel_boot_param((long_key + "%d").c_str(), 32, 10, &out, 16), VLTR_ERR_UNSPECIFIED);
}

// A MIB record with every PA table entry given.
std::unique_ptr<mibconf_wlanMib_t> full_record() {
    auto m = std::make_unique<mibconf_wlanMib_t>();
    std::memset(m.get(), 0, sizeof *m);
    // Four tables of 256 entries lie one after another, each running from -100 to 155 with its set
    // flag at 1. Everything else in the record stays zero, which means not given.
    for (size_t n = 0; n < 1024; ++n) m->wlanPantLutDbm8Table[n] = {int32_t(n % 256) - 100, 1};
    return m;
}

TEST_F(Readers, MibRecordReader) {
    auto m = full_record();
    // The first octet has the group bit set on purpose, so the reader has to turn it into a
    // unicast address.
    m->wlanMacTable[0].wlanMacAddress = {{0x01, 1, 2, 3, 4, 5}};
    m->wlanMacTable[0].wlanMacAddress_set = 1;
    m->wlanMacTable[1].wlanDefaultTxDataRate = 24;
    m->wlanMacTable[1].wlanDefaultTxDataRate_set = 1;
    m->wlanMacTable[0].wlanDefaultTxPowerDbm8 = -16;
    m->wlanMacTable[0].wlanDefaultTxPowerDbm8_set = 1;
    auto& cal0 = m->wlanRfCalibrationTable[0];
    cal0.wlanRxIqImbalanceAmplitude = 5;
    cal0.wlanRxIqImbalanceAmplitude_set = 1;
    cal0.wlanRxIqImbalancePhase = -7;
    cal0.wlanRxIqImbalancePhase_set = 1;
    cal0.wlanTxIqImbalanceAmplitude = 9;   // without its phase: not calibrated
    cal0.wlanTxIqImbalanceAmplitude_set = 1;
    cal0.wlanPantLutIndex = 4;
    cal0.wlanPantLutIndex_set = 1;
    // Leakage values lie 16 per interface in one table: entries 0 to 15 belong to the first, 16 to
    // 31 to the second.
    for (int j = 0; j < 16; ++j) m->wlanLoLeakageTable[j] = {100 + j, 1};
    for (int j = 0; j < 15; ++j) m->wlanLoLeakageTable[16 + j] = {200 + j, 1};   // interface 2 lacks its last
    m->wlanRfTable[1].wlanFrequency = 5890;
    m->wlanRfTable[1].wlanFrequency_set = 1;
    m->wlanRfTable[0].wlanRfEnabled = 0;   // interface 1 off...
    m->wlanRfTable[0].wlanRfEnabled_set = 1;
    m->wlanRfCalibrationTable[1].wlanRfCalibrationRequired = 1;   // ...until interface 2 asks for a calibration
    m->wlanRfCalibrationTable[1].wlanRfCalibrationRequired_set = 1;
    m->wlanRfCalibrationTable[1].wlanRxSampleGainMid = 33;
    m->wlanRfCalibrationTable[1].wlanRxSampleGainMid_set = 1;
    m->wlanRfTable[1].wlanRfFrontEndConnected = 1;
    m->wlanRfTable[1].wlanRfFrontEndConnected_set = 1;

    auto c = std::make_unique<wlan_config_t>(wlan_config_defaults());
    // Cleared so that the search for the missing-address message below cannot match a line from an
    // earlier test.
    log_capture::lines.clear();
    ASSERT_EQ(wlan_get_mibconf_data(m.get(), c.get()), VLTR_OK);
    const wlan_if_config& a = c->if_config[0];
    const wlan_if_config& b = c->if_config[1];
    EXPECT_EQ(c->pant_lut_count, 4u);
    // Table 2, entry 5 is record entry 2 x 256 + 5 = 517, whose value is 5 - 100 = -95. Unlike the
    // boot parameters, the record already holds eighths of a dBm, so nothing is multiplied.
    EXPECT_EQ(c->pant_lut[2].values[5], -95);
    // 01 becomes 02: local bit set, group bit cleared. The fourth octet stays 03, since each
    // interface has an address of its own here and none is derived by counting up.
    EXPECT_EQ(mac(a.wlan_mac), "02:01:02:03:04:05");   // unicast, locally administered
    // A missing address is logged and leaves the default, but does not make the read fail.
    EXPECT_EQ(mac(b.wlan_mac), "00:00:00:00:00:00");
    EXPECT_TRUE(logged("4 (wlan_init.cpp) wlan_get_mibconf_data: Failed to read WLAN MAC address from configuration file"));
    EXPECT_EQ(a.rf_params.rx_balance.gain, 5);
    EXPECT_EQ(a.rf_params.rx_balance.phase, -7);
    // Calibrated needs both amplitude and phase; the transmit side below has only its amplitude,
    // which is stored but not marked.
    EXPECT_EQ(a.rf_params.rx_balance.is_calibrated, 1);
    EXPECT_EQ(a.rf_params.tx_balance.gain, 9);
    EXPECT_EQ(a.rf_params.tx_balance.is_calibrated, 0);
    EXPECT_EQ(a.rf_params.pant_lut_index, 4u);
    EXPECT_EQ(a.rf_params.lo_leakage.is_calibrated, 1);
    EXPECT_EQ(a.rf_params.lo_leakage.value[15], 115);
    // With 15 of 16 values given the set does not count as calibrated, yet the values present are
    // still copied, as entry 14 shows.
    EXPECT_EQ(b.rf_params.lo_leakage.is_calibrated, 0);
    EXPECT_EQ(b.rf_params.lo_leakage.value[14], 214);
    EXPECT_EQ(b.rf_params.channel_frequency, 5890);
    EXPECT_EQ(a.rf_params.tx_power_dbm8, -16);
    EXPECT_EQ(b.tx_rate, 24);
    EXPECT_EQ(a.tx_rate, 12);
    EXPECT_EQ(b.rf_params.ch_sample_gain.gain[0][1], 33);
    EXPECT_EQ(b.rf_params.tssi_front_end_connected, 1);
    EXPECT_EQ(a.rf_params.rf_disable, 0);   // enabled again for the calibration
    EXPECT_EQ(b.rf_params.rf_disable, 0);
    int required = -1;
    // The request is kept outside the configuration record, so it has to be read through its own
    // getter.
    EXPECT_EQ(wlan_calibration_required_get(1, &required), VLTR_OK);
    EXPECT_EQ(required, 1);

    // Without the calibration request interface 1 stays off.
    m->wlanRfCalibrationTable[1].wlanRfCalibrationRequired = 0;
    // Fresh defaults are needed here, because the first read left its values in c.
    c = std::make_unique<wlan_config_t>(wlan_config_defaults());
    ASSERT_EQ(wlan_get_mibconf_data(m.get(), c.get()), VLTR_OK);
    EXPECT_EQ(c->if_config[0].rf_params.rf_disable, 1);

    // One PA table entry missing: 4, and nothing but the table entries before it is taken.
    m->wlanPantLutDbm8Table[600].wlanPantLutDbm8_set = 0;
    c = std::make_unique<wlan_config_t>(wlan_config_defaults());
    // Entry 600 is entry 88 of table 2. One gap in the tables fails the whole read, unlike a
    // missing address or leakage value.
    EXPECT_EQ(wlan_get_mibconf_data(m.get(), c.get()), VLTR_ERR_INVALID_STATE);
    EXPECT_EQ(mac(c->if_config[0].wlan_mac), "00:00:00:00:00:00");
    // Still the default, although the record gives 5890: the radio settings are not reached once
    // the tables fail.
    EXPECT_EQ(c->if_config[1].rf_params.channel_frequency, 5920);
    EXPECT_EQ(c->pant_lut_count, 0u);
    EXPECT_EQ(wlan_get_mibconf_data(nullptr, c.get()), VLTR_ERR_INVALID_ARG);
    // The calibration request outlives this test's records, so it is set back to 0 for tests that
    // run later in the same process.
    EXPECT_EQ(wlan_calibration_required_set(1, 0), VLTR_OK);
}

}  // namespace
}  // namespace wlan_config_test
