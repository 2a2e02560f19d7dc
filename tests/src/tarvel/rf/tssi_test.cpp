// TSSI power control on the models: samples pushed into the ADC model's FIFO move the compensation
// index (clamped so the position stays in the table), the convergence status, the PA tables (the
// index recorded is the table used, and a computed table never lands on a loaded one), the
// conversion, the thresholds by width and unknown interfaces.

#include <cstring>

#include "sim_adc.h"
#include "tarvel/rf/tssi.h"
#include "tests/src/tarvel/rf/rf_start_fixture.h"

namespace {
// Holds the last index handed over for each interface. An entry still at -99 shows that no call
// came for that interface, and nothing resets the array between tests.
std::array<int, 2> mac_index = {-99, -99};
}  // namespace
// Defined here so that the TSSI code's calls land in the test. dev_id is an unchecked array index,
// so it must be 0 or 1.
int wlan_update_tssi_params(int dev_id, int index, int) {
    mac_index[size_t(dev_id)] = index;
    return 0;
}

namespace {

constexpr int16_t kPower = 120;   // 15 dBm
// Detector readings and what the computed table gives there, in half-dB: (21 + 2) / 4 = 5 at
// 100 and (65 + 2) / 4 = 16 at 255.
struct reading {
    uint32_t at;
    int half_db;
};
constexpr reading kMid = {100, 5}, kTop = {255, 16};
constexpr tssi_init_params kParams = {72, -8157, 70, -8000, 0, RF_FEM_TYPE_NONE};

// A sample whose difference is d half-dB against the record's current index.
uint32_t sample(int d, int index, reading at = kMid) {
    // Works back from the wanted difference to a table position: sample(3, 0) gives k = 3 + 5 + 27
    // + 0 = 35. The sum must stay within 0 to 95, as the cast turns a negative one into a huge
    // number.
    const uint32_t k = uint32_t(d + at.half_db + 27 + index);
    return uint32_t(tssi_tx_power_compensation_code(k)) << 10 | at.at << 2;
}
// 32 equal words average as (32 x d + 16) / 32, so a positive d comes back unchanged: d = 3 gives
// 112 / 32 = 3.
void push(int dev, uint32_t word, int n = 32) {
    for (int i = 0; i < n; ++i) sim::chip::adc_tssi_push(unsigned(dev), word);
}

struct TssiTest : rf_test::RfStartedTest {
    static void SetUpTestSuite() {
        rf_test::RfStartedTest::SetUpTestSuite();
        // GoogleTest calls this again when tests are repeated in one process; the flag keeps the
        // interfaces from being initialised twice.
        static bool once = false;
        if (once) return;
        once = true;
        for (int dev : {0, 1}) {
            ASSERT_NE(tssi_init_db(dev, &kParams), nullptr);
            ASSERT_EQ(tssi_update_tx_power_dbm8(dev, kPower), VLTR_OK);
            ASSERT_EQ(vltr_tssi_configure(dev), VLTR_OK);
            ASSERT_EQ(tssi_cfg_interval(dev, 0), VLTR_OK);   // steps by hand only
        }
    }
    void SetUp() override {
        rf_test::RfStartedTest::SetUp();
        // Only the FIFO is emptied. Compensation index, status and chosen PA table carry over
        // between tests, so a test that needs a given start must set it.
        sim::chip::adc_tssi_clear();
    }
    tssi_ctrl* r0 = tssi_device_get(0);
};

TEST_F(TssiTest, SamplesMoveTheCompensationIndexWithinTheTable) {
    EXPECT_TRUE(rf_test::thread_named("RF: TSSI calibration"));
    ASSERT_EQ(tssi_calibration(0), VLTR_OK);   // empty FIFO: nothing
    EXPECT_EQ(r0->tx_power_compensation_index, 0);
    EXPECT_EQ(r0->status, 0);

    push(0, sample(3, 0));
    ASSERT_EQ(tssi_calibration(0), VLTR_OK);
    EXPECT_EQ(r0->tx_power_compensation_index, 3);
    EXPECT_EQ(mac_index[0], 3) << "handed to the MAC";
    EXPECT_EQ(sim::chip::adc_tssi_level(0), 0u);

    // One usable word, then empty: no correction.
    push(0, sample(4, 3), 1);
    ASSERT_EQ(tssi_calibration(0), VLTR_OK);
    EXPECT_EQ(r0->tx_power_compensation_index, 3);

    // Position (120 + 2) / 4 + index + 27 would pass 95: clamped to 95.
    push(0, sample(50, 3));
    ASSERT_EQ(tssi_calibration(0), VLTR_OK);
    // The power takes (120 + 2) / 4 = 30 and the offset 27, so 95 leaves 38 for the index, where 3
    // + 50 = 53 was asked for.
    EXPECT_EQ(r0->tx_power_compensation_index, 95 - 30 - 27);
    push(0, sample(-16, r0->tx_power_compensation_index, kTop));
    ASSERT_EQ(tssi_calibration(0), VLTR_OK);
    // The 16 is added to negative sums too: -512 + 16 = -496, and -496 / 32 loses its half. The
    // index ends at 23.
    EXPECT_EQ(r0->tx_power_compensation_index, 38 - 15) << "and down: (32 x -16 + 16) / 32 truncates to -15";
    EXPECT_EQ(mac_index[1], -99) << "interface 2 untouched";
}

TEST_F(TssiTest, FourCorrectionsInARowSetTheStatus) {
    ASSERT_EQ(tssi_set_compensator_mode(0, 0), VLTR_OK);   // index back to 0
    // A step without samples corrects nothing, so the two corrections that end the test above do
    // not count towards the four below.
    ASSERT_EQ(tssi_calibration(0), VLTR_OK);
    for (int i = 1; i <= 4; ++i) {
        // Built from the current index each time: a sample made for index 0 would measure no
        // difference once the index had reached 1, and the run would break.
        push(0, sample(1, r0->tx_power_compensation_index));
        ASSERT_EQ(tssi_calibration(0), VLTR_OK);
        EXPECT_EQ(r0->status, i < 4 ? 0 : -11) << i;
    }
    ASSERT_EQ(tssi_calibration(0), VLTR_OK);   // d = 0
    EXPECT_EQ(r0->status, 0);
    EXPECT_EQ(r0->tx_power_compensation_index, 4);
}

TEST_F(TssiTest, PaTablesAndTheirIndex) {
    // Table t holds 100 + t in each entry, so a value read back tells which table it came from.
    std::array<wlan_pant_lut, 5> tables{};
    for (size_t t = 0; t < tables.size(); ++t)
        for (int16_t& v : tables[t].values) v = int16_t(100 + t);
    int16_t v = 0;
    EXPECT_EQ(vltr_tssi_set_lut_tables(tables.data(), 2), VLTR_OK);
    EXPECT_EQ(vltr_tssi_set_lut_tables(tables.data(), 0), VLTR_OK) << "count 0 does nothing";
    ASSERT_EQ(tssi_pant_lut_element_get(1, 255, &v), VLTR_OK);
    EXPECT_EQ(v, 101);

    // Interface 1 on loaded table 0, interface 2 on its computed table.
    ASSERT_EQ(tssi_pant_lut_apply(0, 1), VLTR_OK);
    ASSERT_EQ(tssi_pant_lut_apply(1, 0), VLTR_OK);
    int index = -1, val = 0;
    ASSERT_EQ(tssi_pant_lut_active_index_get(1, &index), VLTR_OK);
    EXPECT_EQ(index, 0) << "the index recorded is the table used";
    ASSERT_EQ(tssi_get_lut_val(1, 100, &val), VLTR_OK);
    EXPECT_EQ(val, 21);
    ASSERT_EQ(tssi_get_lut_val(0, 100, &val), VLTR_OK);
    EXPECT_EQ(val, 100);
    ASSERT_EQ(tssi_pant_lut_element_get(1, 100, &v), VLTR_OK);
    EXPECT_EQ(v, 101) << "loaded table 1 not overwritten by a computed one";
    ASSERT_EQ(tssi_pant_lut_active_index_get(0, &index), VLTR_OK);
    EXPECT_EQ(index, 1);

    EXPECT_EQ(vltr_tssi_set_lut_tables(tables.data(), 5), vltr_rc_t(2));
    for (uint32_t t = 0; t < 4; ++t) {
        ASSERT_EQ(tssi_pant_lut_element_get(t, 7, &v), VLTR_OK);
        EXPECT_EQ(v, 0) << t;
    }
    EXPECT_EQ(tssi_pant_lut_element_set(0, 256, 1), vltr_rc_t(2));
    EXPECT_EQ(tssi_pant_lut_element_get(4, 0, &v), vltr_rc_t(2));
    EXPECT_EQ(tssi_pant_lut_apply(0, 5), vltr_rc_t(2));
    EXPECT_EQ(tssi_get_lut_val(0, 256, &val), vltr_rc_t(10));
    uint32_t size = 0;
    ASSERT_EQ(tssi_get_lut_table_size(&size), VLTR_OK);
    EXPECT_EQ(size, 256u);
    EXPECT_EQ(tssi_get_lut_table_size(nullptr), VLTR_ERR_INVALID_ARG);
    // The choice outlives the test, and loaded table 0 has just read 0. kMid and kTop fit the
    // computed table, so interface 0 goes back to it.
    ASSERT_EQ(tssi_pant_lut_apply(0, 0), VLTR_OK);
}

TEST_F(TssiTest, ConversionThresholdsAndUnknownInterfaces) {
    struct {
        int32_t slope, intercept, i;
        int16_t out;
    } const conv[] = {{72, -8157, 0, -8}, {72, -8157, 100, 21}, {72, -8157, 255, 65}, {0, 1500, 0, 1}, {0, -1500, 0, -1}, {0, 1501, 0, 2}, {0, -1501, 0, -2},
                      {0, 500, 0, 0}, {0, 501, 0, 1}, {0, -501, 0, -1}};
    // The rows fit (4 x slope x i + intercept) / 1000, rounded to the nearest with an exact half
    // going towards zero: 4 x 72 x 100 - 8157 = 20643 gives 21, while 1500 gives 1 and 1501 gives
    // 2.
    for (const auto& c : conv) EXPECT_EQ(tssi_calc_pant_conversion(c.slope, c.intercept, c.i), c.out) << c.intercept << "/" << c.i;
    struct {
        uint32_t k;
        int16_t code;
    } const codes[] = {{0, 2}, {5, 7}, {6, 10}, {95, 127}};
    for (const auto& c : codes) EXPECT_EQ(tssi_tx_power_compensation_code(c.k), c.code) << c.k;

    // Throws away earlier writes, so the list compared below holds those of the width 20 call
    // alone.
    sim::chip::phy_writes_take(1);
    EXPECT_EQ(tssi_short_packet_threshold_adjust(WLAN_RF_CHANNEL_B, 20), 0);
    EXPECT_EQ(sim::chip::phy_writes_take(1),
              (std::vector<std::pair<uint32_t, uint32_t>>{{398, 0xFFDA8852}, {399, 0xFFFFFFFF}}));
    EXPECT_EQ(tssi_short_packet_threshold_adjust(WLAN_RF_CHANNEL_B, 40), 2);

    int v = 0;
    tssi_cfg_info info{};
    for (int dev : {-1, 2}) {
        EXPECT_EQ(tssi_calibration(dev), VLTR_ERR_NOT_FOUND);
        EXPECT_EQ(tssi_get_interval(dev, &v), VLTR_ERR_NOT_FOUND);
        EXPECT_EQ(tssi_cfg_interval(dev, 3), VLTR_ERR_NOT_FOUND);
        EXPECT_EQ(tssi_get_front_end_offset(dev, &v), VLTR_ERR_NOT_FOUND);
        EXPECT_EQ(tssi_cfg_front_end_offset(dev, 2), VLTR_ERR_NOT_FOUND);
        EXPECT_EQ(tssi_get_lut_val(dev, 0, &v), VLTR_ERR_NOT_FOUND);
        EXPECT_EQ(tssi_tx_power_enable_set(dev, 1), VLTR_ERR_NOT_FOUND);
        EXPECT_EQ(tssi_get_info(dev, &info), VLTR_ERR_NOT_FOUND);
        EXPECT_EQ(vltr_tssi_configure(dev), VLTR_ERR_NOT_FOUND);
        EXPECT_EQ(tssi_init_db(dev, &kParams), nullptr);
    }
    bool logged = false;
    for (const std::string& l : test_console::syslog_lines())
        logged = logged || l == "4 (tssi.cpp) tssi_calibration: Invalid device ID (2)";
    EXPECT_TRUE(logged) << "at level 4";
}

}  // namespace
