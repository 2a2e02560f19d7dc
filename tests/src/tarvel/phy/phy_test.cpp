// The PHY driver over the PHY models: the whole programming of initialize_phy and
// vltr_phy_configuration checked write by write against a transcription of its own (the
// default registers, AGC table, chip lists, filters, adjacent-channel table, modem words), the
// transmitter silenced during the programming, counters read without interleaving, the
// statistics' differences, the field rule, the LAGC TSF load and the RSSI conversion.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chip_bus.h"
#include "sim_chip.h"
#include "tarvel/phy/phy.h"
#include "tests/src/tarvel/rf/rf_fixture.h"
#include "tx_api.h"

namespace {

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

// The test's own transcription of the tables.
constexpr std::string_view kDefaultHex =
    "000000002000e800830868799b0000001400000000080800000000000081c18a9800a5161b07240f11090d8d1f1f011af5d0"
    "3233071600167c0a000ddd33530019470000186562100aa55a00ff00000047100000aec2a1e8fefe001805bd72000002181d"
    "0155821f051981a880000803312700000000280100000000ce0000009000ff600000000429e6e6000040402abee61c840c70"
    "3549d2b4281a060205ff3f000010500100510000000000000000050000000000000000000000000000000000ff00ff7c0000"
    "00001206b05322b3000008000000a8b7020640d1a43e00000000087fe800fc516a00ba00";
// Two bytes per entry, 256 entries: the first byte of each goes to register 95 and the second to
// 96.
constexpr std::string_view kAgcHex =
    "0716041602160116011600160016ff15ff15ff15fe15fe15fe15fe14fd14fd14fd14fd14fd14fc14fc13fc13fc13fc13fc13"
    "fc13fc13fb12fb12fb12fb12fb12fb12fb12fb12fb11fb11fb11fa11fa11fa11fa11fa10fa10fa10fa10fa10fa10fa10fa0f"
    "fa0ffa0ffa0ffa0ff90ff90ff90ff90ef90ef90ef90ef90ef90ef90e000e000d000d000d000d000c000c000c000c000c000c"
    "000c000c000c000c000c000b000b000b000b000b000b000b000a000a000a000a000900090009000900090009000900090009"
    "00090009000800080008000800100010000f000f000f000f000e000e000e000e000e000e000e000e000e000e000e000d000d"
    "000d000d000d000c000c000c000c000c000c000c000b000b000b000b000b000b000b000a000a000a000a000a000a000a000a"
    "00090009000900090009000900100010001000100010001000100010000f000f000f000f000f000f000f000f000e000e000e"
    "000e000e000e000e000d000d000d000d000d000d000d000c000c000c000c000c000c000c000c000b000b000b000b000b000b"
    "000b000a000a000a000a000a000a000a00090009000900090009000900090008000800080008000800080008000800070007"
    "0007000700070007000700060006000600060006000600060005000500050005000500050005000400040004000400040004"
    "000400030003000300030003";
// Pairs of register and value, written in this order after the default registers. Some registers
// are set again later, such as 41, so the order decides what remains in the chip.
constexpr uint32_t kChipList[][2] = {
    {8, 63}, {11, 98}, {12, 98}, {16, 40}, {29, 13}, {30, 1}, {32, 154}, {35, 14}, {36, 11}, {38, 36}, {39, 6},
    {40, 18}, {41, 8}, {43, 253}, {44, 255}, {45, 255}, {46, 8}, {47, 24}, {52, 2}, {53, 13}, {54, 96}, {55, 255},
    {56, 255}, {57, 8}, {58, 15}, {62, 101}, {63, 68}, {66, 72}, {67, 72}, {68, 31}, {69, 100}, {71, 18}, {72, 0},
    {76, 105}, {77, 0}, {78, 31}, {81, 80}, {82, 0}, {83, 72}, {84, 171}, {85, 191}, {86, 154}, {87, 0}, {88, 98},
    {89, 98}, {91, 168}, {98, 13}, {99, 20}, {101, 85}, {104, 0}, {106, 33}, {107, 44}, {111, 4}, {112, 122},
    {113, 0}, {118, 0}, {123, 10}, {124, 79}, {127, 2}, {196, 192}, {205, 82}, {207, 226}, {210, 50}, {219, 189},
    {220, 180}, {227, 127}, {228, 233}, {269, 1}, {277, 80}, {305, 16}, {322, 1}, {326, 0}};
// A second list, written after the first one. It replaces values such as register 39, which goes
// from 6 to 2.
constexpr uint32_t k5gList[][2] = {{8, 63}, {39, 2}, {46, 4}, {57, 4}, {42, 43}, {53, 47}, {277, 2}, {305, 112}, {306, 112}};

// Entry i takes the two hex digits at 2 * i, so index 1 of "0716" gives 0x16 = 22.
uint32_t hex_byte(std::string_view h, size_t i) { return uint32_t(std::stoul(std::string(h.substr(2 * i, 2)), nullptr, 16)); }

// The adjacent-channel table, entry by entry.
std::vector<std::pair<uint32_t, uint32_t>> adjacent_entries() {
    // The table is kept as runs of equal pairs. The first ten runs make 64 entries and zero_runs
    // makes 192, together the 256 of a full table, so a changed run length has to be balanced
    // elsewhere.
    std::vector<std::pair<uint32_t, uint32_t>> e;
    auto add = [&](uint32_t first, uint32_t second, int n) {
        for (int i = 0; i < n; ++i) e.push_back({first, second});
    };
    add(0, 22, 1); add(253, 22, 1); add(252, 22, 1); add(251, 21, 2); add(250, 21, 3); add(249, 21, 5);
    add(248, 20, 7); add(247, 20, 12); add(246, 19, 19); add(245, 18, 13);
    // Each run is the second value and its repeat count; the first value is 0 throughout.
    const int zero_runs[][2] = {{14, 1}, {13, 4}, {12, 11}, {11, 7}, {10, 4}, {9, 11}, {8, 4}, {16, 2}, {15, 4}, {14, 11},
                                {13, 5}, {12, 7}, {11, 7}, {10, 8}, {9, 6}, {16, 8}, {15, 8}, {14, 7}, {13, 7}, {12, 8},
                                {11, 7}, {10, 7}, {9, 7}, {8, 8}, {7, 7}, {6, 7}, {5, 7}, {4, 7}, {3, 5}};
    for (const auto& r : zero_runs) add(0, uint32_t(r[0]), r[1]);
    return e;
}

// Builds the complete list of register writes in order. Repeated writes to one register are kept,
// because the test compares the sequence and not the final register contents.
Writes expected_initialize_phy() {
    Writes w;
    // Registers 0 to 235 each get one byte of the default string, in ascending order.
    for (uint32_t n = 0; n < 236; ++n) w.push_back({n, hex_byte(kDefaultHex, n)});
    w.push_back({4, 36});
    w.push_back({215, 132});
    // Register 97 is written twice before each table load, 34 then 2 here and 6 then 2 before the
    // adjacent-channel table. Both tables go through registers 95 and 96, so only the sequence
    // tells them apart.
    w.push_back({97, 34});
    w.push_back({97, 2});
    for (size_t i = 0; i < 256; ++i) {
        w.push_back({95, hex_byte(kAgcHex, 2 * i)});
        w.push_back({96, hex_byte(kAgcHex, 2 * i + 1)});
    }
    w.push_back({87, 0});
    // Each 16-bit word is split into its low byte for register 161 and its high byte for 162:
    // 0x1018 gives 24 and then 16.
    for (uint32_t c : {0x1018u, 0x17BAu, 0x1904u}) {
        w.push_back({161, c & 0xFF});
        w.push_back({162, c >> 8});
    }
    for (const auto& p : kChipList) w.push_back({p[0], p[1]});
    // Overrides the 8 that the chip list has just put in register 41.
    w.push_back({41, 10});   // B0
    w.push_back({393, 0});
    for (const auto& p : k5gList) w.push_back({p[0], p[1]});
    for (auto p : Writes{{375, 0x03FA03FC}, {376, 0x3FB}, {377, 0x000C0007}, {378, 0x0002000A}, {379, 0x03EA03F5},
                         {380, 0x03F703E9}, {381, 0x003D0016}, {382, 0x00780062}, {227, 64}})
        w.push_back(p);
    for (auto p : Writes{{361, 0x40000000}, {362, 0x30040000}, {363, 0x20400000}, {364, 0x00E00603}, {366, 0x02000020},
                         {367, 0x00A00E00}, {373, 0x2826106B}, {374, 0x00020000}, {389, 264}, {37, 5}, {38, 37},
                         {39, 10}, {42, 1}, {43, 224}, {46, 10}, {48, 119}, {53, 1}, {57, 10}, {62, 101}, {64, 31},
                         {86, 154}, {204, 64}, {97, 6}, {97, 2}})
        w.push_back(p);
    for (auto [first, second] : adjacent_entries()) {
        w.push_back({95, first});
        w.push_back({96, second});
    }
    for (auto p : Writes{{365, 0x83F03FB6}, {394, 0x9AA39BBC}, {405, 0x7FFFF000}, {407, 0x180600}, {408, 0x3C1809},
                         {409, 18}})
        w.push_back(p);
    return w;
}

Writes expected_configuration_10mhz() {
    // Registers 389 and 338 appear twice with different values, so the intermediate steps are
    // checked too. The writes to 341, 85 and 84 have the same order as those of pin_correction,
    // tested on its own below.
    return {{337, 0x6432812C}, {338, 0x7A2051E8}, {339, 0},         {340, 0x100000}, {385, 0x0307111C},
            {341, 2},          {85, 203},         {84, 183},       {389, 264},      // the filter bit cleared
            {389, 0x909},      {69, 134},         {71, 20},        {91, 136},       {338, 0x661051E8},
            {327, 0x18618618}, {328, 0x18618},    {374, 0x20000},  {394, 0x86A1EC40}};
}

}  // namespace

// Stand-ins for the next radio issues' operations that the sample-gain step calls. The MIB
// getter also tells whether the transmitter is silenced in the middle of the programming.
namespace {
// These records start empty and no test clears them. The exact comparisons below therefore count
// on the gain step having run once in the process.
int front_end_calls = 0;
bool silenced_during = false;
std::vector<std::pair<int, int>> gains_set;
}  // namespace

vltr_rc_t wlan_mib_rf_front_end_connected_get(int if_index, int* connected) {
    ++front_end_calls;
    // Interface indexes start at 1 and the chip model's PHY indexes at 0, hence the subtraction.
    // The state has to be sampled here, since it is restored by the time initialize_phy returns.
    silenced_during = sim::chip::grfi_tx_silenced(unsigned(if_index - 1));
    *connected = 1;
    return VLTR_OK;
}
vltr_rc_t rf_set_sample_gain(int, int index, int tenths) {
    // Keeps the calls in order, so the test can check both the index of each gain and its value.
    gains_set.push_back({index, tenths});
    return VLTR_OK;
}

namespace {

struct PhyTest : rf_test::RfTest {};

TEST_F(PhyTest, ProgrammingAndConfigurationWriteExactlyTheirSequence) {
    constexpr wlan_rf_gpo_config_t kNoPins{};
    grfi_init(0, WLAN_RF_CHANNEL_A, GRFI_SIG_MAPPING_DEFAULT, &kNoPins, 13, 1, RF_FEM_TYPE_NONE);
    const uint32_t tx_signals = grfi_tx_signals_get(WLAN_RF_CHANNEL_A);
    // If the signals already had the silenced value, the later check that they were restored would
    // prove nothing.
    ASSERT_NE(tx_signals, 0x80000000u);
    const wlan_sample_gain_params gains{{{-10, 0, 10}, {-20, 5, 30}}};
    ASSERT_EQ(phy_ch_sample_gain_set(0, &gains), VLTR_OK);
    // Taking the writes also empties the record. Whatever the setup wrote is dropped here, and the
    // next take holds only what initialize_phy wrote.
    sim::chip::phy_writes_take(0);

    ASSERT_EQ(initialize_phy(0, 0x1234), VLTR_OK);
    const Writes init = sim::chip::phy_writes_take(0);
    const Writes want = expected_initialize_phy();
    // The sizes are asserted first so that the loop cannot index past the shorter list. The loop
    // then stops at the first difference, since one missing write would shift all that follow.
    ASSERT_EQ(init.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(init[i], want[i]) << "write " << i << ": register " << init[i].first;
    EXPECT_EQ(chip_read32(0x41000000 + 0x288), 0x1234u) << "the MAC's protection rate";
    EXPECT_EQ(front_end_calls, 1);
    EXPECT_TRUE(silenced_during) << "TX signals 0x80000000 during the programming";
    EXPECT_EQ(grfi_tx_signals_get(WLAN_RF_CHANNEL_A), tx_signals) << "and restored after";
    EXPECT_EQ(gains_set, (std::vector<std::pair<int, int>>{{0, -20}, {1, 5}, {2, 30}})) << "the connected row";

    ASSERT_EQ(vltr_phy_configuration(0, CHANNEL_WIDTH_10MHZ), VLTR_OK);
    EXPECT_EQ(sim::chip::phy_writes_take(0), expected_configuration_10mhz());
    // There are PHYs 0 and 1 only, so index 2 is refused.
    EXPECT_EQ(vltr_phy_configuration(2, CHANNEL_WIDTH_10MHZ), VLTR_ERR_NOT_FOUND);

    // RSSI of the last frame (measurement registers, latched by the receiver): 120 = 0x100 and
    // 121 = 0 is raw 0; the backoff code takes 6 dB a step, and an unknown code 12 dB.
    sim::chip::phy_rssi_raw_set(0, 0x100 << 3);
    for (auto [code, dbm] : {std::pair{0u, 0.0f}, {2u, -12.0f}, {5u, -12.0f}, {1u, -6.0f}}) {
        // Register 341 holds the backoff code, which pin_correction and the channel configuration
        // also write. The RSSI must follow its present value, and code 5 stands for the unknown
        // ones.
        phy_write_reg(0, 341, code);
        EXPECT_FLOAT_EQ(wlan_get_rssi_input_power(1), dbm) << "code " << code;
    }
    // The low three bits are eighths of a dB. 0x110 is 16 above the zero point 0x100, and 4/8 adds
    // 0.5, which gives 16.5.
    sim::chip::phy_rssi_raw_set(0, 0x110 << 3 | 4);
    phy_write_reg(0, 341, 0);
    EXPECT_FLOAT_EQ(wlan_get_rssi_input_power(1), 16.5f);
    EXPECT_FLOAT_EQ(wlan_get_rssi_input_power(2), 0.0f) << "PHY 1 not running";
}

TEST_F(PhyTest, FieldRulePinCorrectionAndLagcTsf) {
    constexpr uint32_t base = PHY_BLOCK_1;
    struct {
        uint32_t before, value, shift, width, after;
    } const cases[] = {{0xFFFFFFFF, 3, 4, 2, 0xFFFFFFFF}, {0xFFFFFFFF, 0, 4, 2, 0xFFFFFFCF}, {0, 0x1FF, 8, 4, 0xF00},
                       {0x12345678, 0xCAFEF00D, 0, 32, 0xCAFEF00D}, {0x12345678, 0, 32, 4, 0x12345678}};
    // A field write first clears width bits at shift and then puts in the value cut to that width.
    // Writing 0 to two bits at 4 turns all ones into 0xFFFFFFCF, and 0x1FF in four bits at 8
    // leaves 0xF00. A width of 32 replaces the whole register, and a shift of 32 leaves it alone.
    for (const auto& c : cases) {
        write_phy_reg(base, 200, c.before);
        write_phy_reg_field(base, 200, c.value, c.shift, c.width);
        uint32_t v = 0;
        read_phy_reg(base, 200, &v);
        EXPECT_EQ(v, c.after) << c.shift << "/" << c.width;
    }
    // The start value 7 makes sure that the 0 was really stored by the read and not just left
    // over.
    uint32_t out = 7;
    read_phy_reg_field(base, 200, &out, 32, 4);
    EXPECT_EQ(out, 0u);

    // Drops the writes of the field cases, so the following comparisons see only pin_correction.
    // The register block used here belongs to PHY 1, hence the index.
    sim::chip::phy_writes_take(1);
    pin_correction(base, 12, CHANNEL_WIDTH_20MHZ);
    EXPECT_EQ(sim::chip::phy_writes_take(1), (Writes{{341, 2}, {85, 205}, {84, 186}}));
    // Another channel and width select backoff code 1 instead of 2, along with other values for
    // registers 85 and 84.
    pin_correction(base, 7, CHANNEL_WIDTH_10MHZ);
    EXPECT_EQ(sim::chip::phy_writes_take(1), (Writes{{341, 1}, {85, 209}, {84, 189}}));

    // Only bytes 4 to 7 are expected in the writes. Each goes to register 278 and is followed by
    // its own number in 279, from 26 for byte 4 to 29 for byte 7. The first four bytes differ from
    // these, so using the wrong half would show.
    const uint8_t tsf[8] = {1, 2, 3, 4, 0xA5, 0xB6, 0xC7, 0xD8};
    init_lagc_tsf(base, tsf, 8);
    EXPECT_EQ(sim::chip::phy_writes_take(1),
              (Writes{{278, 0xA5}, {279, 26}, {278, 0xB6}, {279, 27}, {278, 0xC7}, {279, 28}, {278, 0xD8}, {279, 29},
                      {278, 65}, {279, 0}, {279, 1}}));
    // One byte short of a full TSF, and nothing at all may be written, not even the bytes that are
    // there.
    init_lagc_tsf(base, tsf, 7);
    EXPECT_EQ(sim::chip::phy_writes_take(1), Writes{});

    // Starting from 0xFFFF shows that disabling clears bit 0 and leaves the other bits as they
    // were.
    write_phy_reg(base, 389, 0xFFFF);
    _adjacent_enable(base, 0);
    uint32_t v = 0;
    read_phy_reg(base, 389, &v);
    EXPECT_EQ(v, 0xFFFEu);
}

TEST_F(PhyTest, StatisticsAreDifferencesAcrossAWrap) {
    // The marker value lets the checks below tell an untouched output from a stored one.
    uint32_t out = 0x5555;
    EXPECT_EQ(phy_get_statistic_counter(2, 4, &out), VLTR_ERR_NOT_FOUND);
    EXPECT_EQ(phy_get_statistic_counter(0, 4, nullptr), VLTR_ERR_INVALID_ARG);
    // PHY 1 may already be initialised when this test runs, so the case is checked only if it is
    // not. The call then succeeds but leaves the output alone.
    if (!phy_status_get(1)) {
        EXPECT_EQ(phy_get_statistic_counter(1, 4, &out), VLTR_OK);
        EXPECT_EQ(out, 0x5555u) << "not initialised: no value";
    }
    phy_init_struct_ptr(phy_get_ctrl_by_dev(0), 0);
    phy_init_struct_ptr(phy_get_ctrl_by_dev(1), 1);
    // A single counter is returned as it stands, without a difference. The value sits 16 below the
    // wrap for the next step.
    sim::chip::phy_counter_set(0, PHY_HEADER_ERR, 0xFFFFFFF0);
    EXPECT_EQ(phy_get_statistic_counter(0, PHY_HEADER_ERR, &out), VLTR_OK);
    EXPECT_EQ(out, 0xFFFFFFF0u);
    uint32_t *c0, *c1, *l0, *l1;
    // This first call sets the baseline of the differences; its own results are not checked.
    ASSERT_EQ(phy_get_statistics(&c0, &c1, &l0, &l1), VLTR_OK);
    sim::chip::phy_counter_set(0, PHY_HEADER_ERR, 0x10);
    sim::chip::phy_counter_set(1, PHY_CCA_CNT, 1234);
    ASSERT_EQ(phy_get_statistics(&c0, &c1, &l0, &l1), VLTR_OK);
    // From 0xFFFFFFF0 up to 0x10 is 0x20 counts in unsigned 32-bit subtraction, so one wrap
    // between two calls does no harm.
    EXPECT_EQ(c0[PHY_HEADER_ERR], 0x20u) << "modulo 2^32";
    EXPECT_EQ(c1[PHY_CCA_CNT], 1234u);
    // Nothing has changed since the last call, so the difference must be 0. This shows that each
    // call moves the baseline forward.
    ASSERT_EQ(phy_get_statistics(&c0, &c1, &l0, &l1), VLTR_OK);
    EXPECT_EQ(c0[PHY_HEADER_ERR], 0u);
    EXPECT_EQ(l0[0], 0u);
    EXPECT_EQ(sim::chip::phy_counter_interleaved(0), 0u);
}

// A reading is select, read, deselect: a thread woken by the tick in the middle of another's
// reading waits for it.
TEST_F(PhyTest, CounterReadingsOfTwoThreadsNeverInterleave) {
    phy_init_struct_ptr(phy_get_ctrl_by_dev(0), 0);
    static TX_THREAD high;
    alignas(16) static unsigned char stack[16 * 1024];
    static volatile bool done = false;
    done = false;
    // The model's count may include earlier readings, so the test compares it with this start
    // value and not with 0.
    const unsigned before = sim::chip::phy_counter_interleaved(0);
    tx_thread_create(&high, const_cast<CHAR*>("high reader"), [](ULONG) {
        uint32_t v;
        for (int i = 0; i < 200; ++i) {
            // Sleeping for one tick makes this thread wake on the timer tick, which can fall
            // anywhere in a reading of the test thread. At priority 10 it then runs ahead of the
            // test thread, and 200 rounds give many chances for a collision.
            tx_thread_sleep(1);
            phy_get_statistic_counter(0, PHY_LP_CNT, &v);
        }
        done = true;
    }, 0, stack, sizeof stack, 10, 10, TX_NO_TIME_SLICE, TX_AUTO_START);
    uint32_t v;
    while (!done) phy_get_statistic_counter(0, PHY_SP_CNT, &v);
    // ThreadX deletes only threads that are completed or terminated. The flag is set shortly
    // before the entry function returns, so the thread is terminated first in case it has not got
    // to its end.
    tx_thread_terminate(&high);
    tx_thread_delete(&high);
    EXPECT_EQ(sim::chip::phy_counter_interleaved(0), before);
}

}  // namespace
