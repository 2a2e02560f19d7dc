// Antenna status over the GPIO and ADC models: no multiplexers fitted, feed selection, the
// classification bands, a converter without result.

#include <gtest/gtest.h>

#include <array>
#include <atomic>

#include "sim_adc.h"
#include "sim_chip.h"
#include "tarvel/antenna/ant.h"
#include "tarvel/cpu/reset.h"

namespace {

constexpr gpio_num_t kGnssMux = 21, kDsrcMux = 22;

// The DC level on each feed; the converter reads the feed the multiplexers select.
std::array<std::atomic<int>, 3> feed{};

// The converter model takes its level from here, so the pins decide what the driver reads: a high
// GNSS multiplexer wins whatever the other pin says, and otherwise kDsrcMux picks DSRC 2 when high
// and DSRC 1 when low.
int selected_feed() {
    if (sim::chip::gpio_level(kGnssMux)) return feed[ANT_GNSS];
    return feed[sim::chip::gpio_level(kDsrcMux) ? ANT_DSRC_2 : ANT_DSRC_1];
}

struct AntTest : ::testing::Test {
    static void SetUpTestSuite() {
        sim::chip::install_models();
        tarvel_vic_init();
        arm_low_level_init();
        sim::chip::adc_source_set(selected_feed);
    }
    static mib_AntennaStatus_t status(ant_id_t a) {
        mib_AntennaStatus_t s = MIB_AntennaStatus_error;
        EXPECT_EQ(ant_status_get(a, &s), VLTR_OK) << a;
        return s;
    }
};

}  // namespace

// Runs first: the configuration is the board's until a test sets one.
TEST_F(AntTest, WithoutMultiplexersEveryAntennaIsNotSupported) {
    ant_config_t none{GPIO_NUM_NONE, GPIO_NUM_NONE};
    ASSERT_EQ(ant_init(&none), VLTR_OK);
    for (ant_id_t a : {ANT_DSRC_1, ANT_DSRC_2, ANT_GNSS}) EXPECT_EQ(status(a), MIB_AntennaStatus_notSupported);
    EXPECT_EQ(ant_init(nullptr), VLTR_ERR_INVALID_ARG);
}

TEST_F(AntTest, SamplesAreClassifiedByTheFeedsBands) {
    ant_config_t fitted{kGnssMux, kDsrcMux};
    ASSERT_EQ(ant_init(&fitted), VLTR_OK);
    // The two kinds of feed read in opposite directions: a low level is a short on DSRC (20) but
    // not connected on GNSS (50), and a high one the reverse (800 and 700). With -1, a converter
    // without result, the call still returns VLTR_OK and the status is error.
    struct {
        ant_id_t antenna;
        int sample;
        mib_AntennaStatus_t status;
    } const cases[] = {
        {ANT_DSRC_1, 450, MIB_AntennaStatus_connected},    {ANT_DSRC_1, 500, MIB_AntennaStatus_error},
        {ANT_DSRC_2, 800, MIB_AntennaStatus_notConnected}, {ANT_DSRC_2, 20, MIB_AntennaStatus_shorted},
        {ANT_DSRC_1, 403, MIB_AntennaStatus_connected},    {ANT_DSRC_2, 775, MIB_AntennaStatus_error},
        {ANT_GNSS, 50, MIB_AntennaStatus_notConnected},    {ANT_GNSS, 700, MIB_AntennaStatus_shorted},
        {ANT_GNSS, 300, MIB_AntennaStatus_connected},      {ANT_GNSS, 684, MIB_AntennaStatus_connected},
        {ANT_DSRC_1, -1, MIB_AntennaStatus_error},         {ANT_GNSS, -1, MIB_AntennaStatus_error},
    };
    for (const auto& c : cases) {
        for (auto& f : feed) f = 0;
        feed[c.antenna] = c.sample;
        EXPECT_EQ(status(c.antenna), c.status) << c.antenna << " sample " << c.sample;
    }
}

TEST_F(AntTest, TheSameAntennaTwiceSwitchesTheMultiplexerOnce) {
    // There is no ant_init here: the test works with the multiplexers that the test before it
    // configured.
    feed[ANT_DSRC_1] = 20;
    feed[ANT_DSRC_2] = 450;
    EXPECT_EQ(status(ANT_DSRC_2), MIB_AntennaStatus_connected);
    // The driver still takes DSRC 2 as selected and leaves the pin alone, so the low level routes
    // DSRC 1 to the converter and its 20 reads as shorted. Had the driver switched again, the 450
    // would have read as connected.
    ASSERT_EQ(gpio_data_set(kDsrcMux, 0), VLTR_OK);  // behind the driver's back
    EXPECT_EQ(status(ANT_DSRC_2), MIB_AntennaStatus_shorted) << "reselected a selected antenna";
    EXPECT_EQ(status(ANT_DSRC_1), MIB_AntennaStatus_shorted);
    EXPECT_EQ(status(ANT_DSRC_2), MIB_AntennaStatus_connected);
}

TEST_F(AntTest, UnknownAntennaIsRefused) {
    mib_AntennaStatus_t s;
    // Three antennas share the feed array's indices 0 to 2, so 3 is the first id past them.
    EXPECT_EQ(ant_status_get(ant_id_t(3), &s), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(ant_status_get(ANT_GNSS, nullptr), VLTR_ERR_INVALID_ARG);
}
