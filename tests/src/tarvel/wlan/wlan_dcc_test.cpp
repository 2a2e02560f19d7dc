// The channel busy ratio on a started device of the models: the PHY's busy time turned into a
// ratio each period and published to a subscriber, the monitor's reconfiguration read back, and
// the sample service's refusals. Interface 2 only (the adapter's tests switch interface 1 off).
#include <gtest/gtest.h>

#include <cstring>

#include "sim_chip.h"
#include "tarvel/wlan/wlan_dcc.h"
#include "tarvel/wlan/wlan_mib.h"
#include "tx_api.h"
#include "v2x/v2x_sample.h"

namespace wlan_dcc_test {
namespace {

constexpr uint64_t kMs = 1000000;

class Dcc : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static constexpr v2x_sample_config_t config{{20, 0}};
        ASSERT_EQ(v2x_sample_init(&config), VLTR_OK);
    }
    // The test thread runs at the timer thread's priority: from a publication's wake-up to its
    // next wait no period ends, however long the host keeps it from running, so the busy time it
    // adds falls in the period it waits for and "nothing new yet" means what it says.
    void SetUp() override {
        const v2x_sample_subscriber_config_t config{2, V2X_SAMPLE_TYPE_CBR};
        ASSERT_EQ(v2x_sample_subscriber_create(reinterpret_cast<v2x_service_t*>(&service), &sub, &config), VLTR_OK);
        ASSERT_EQ(tx_thread_priority_change(tx_thread_identify(), 0, &priority), TX_SUCCESS);
    }
    void TearDown() override {
        UINT was = 0;
        tx_thread_priority_change(tx_thread_identify(), priority, &was);
        v2x_sample_subscriber_delete(sub);
    }
    // Adds `ns` of busy time at a period boundary and returns the value published for the period
    // that read it. Only the newest value is delivered: when the host held the unit up so long
    // that the next period's value replaced it (the busy count shows the time read, yet the value
    // seen is 0), the time is added again, a bounded number of times.
    int32_t busy_period_value(uint64_t ns) {
        const int units = int(ns / 8000);
        int32_t v = 0;
        for (int attempt = 0; attempt < 20; ++attempt) {
            int read_before = 0, read = 0;
            EXPECT_EQ(dcc_cb_stats_get(2, &read_before), VLTR_OK);
            EXPECT_EQ(v2x_sample_int32_receive(sub, &v, &vltr_wait_forever), VLTR_OK);   // a period boundary
            sim::chip::phy_busy_add(1, ns);
            added += units;
            for (int period = 0; period < 100; ++period) {
                EXPECT_EQ(v2x_sample_int32_receive(sub, &v, &vltr_wait_forever), VLTR_OK);
                if (v != 0) return v;
                EXPECT_EQ(dcc_cb_stats_get(2, &read), VLTR_OK);
                if (read - read_before >= units) break;
            }
        }
        return v;
    }
    int service = 0;
    v2x_sample_subscriber_t* sub = nullptr;
    UINT priority = 0;
    int added = 0;   // busy time added, in 8 µs units
};

// One-second periods, so a busy host rarely holds the unit up long enough that a value is
// replaced before it is read.
TEST_F(Dcc, BusyTimeBecomesTheRatioClampedTo100) {
    dcc_monitor(2, 1000, -85);
    EXPECT_EQ(busy_period_value(500 * kMs), 50);   // half of one period
    int cbr = -1;
    EXPECT_EQ(dcc_cbr_get(2, &cbr), VLTR_OK);
    EXPECT_EQ(cbr, 50);   // no period ends while this thread runs
    EXPECT_EQ(busy_period_value(1500 * kMs), 100);   // more than one period's time in one reading
    EXPECT_EQ(dcc_cb_stats_get(2, &cbr), VLTR_OK);
    EXPECT_EQ(cbr, added);   // every 8 µs unit counted once
    dcc_monitor(2, 100, -85);
}

TEST_F(Dcc, MonitorReconfiguresAndReadsBack) {
    dcc_monitor(2, 200, -85);
    EXPECT_EQ(dcc_monitor_period_ticks(2), 400u);
    unsigned ms = 0;
    int threshold = 0;
    EXPECT_EQ(dcc_monitor_get_interval(2, &ms), VLTR_OK);
    EXPECT_EQ(dcc_monitor_get_threshold(2, &threshold), VLTR_OK);
    EXPECT_EQ(ms, 200u);
    EXPECT_EQ(threshold, -85);
    mib_service_t* s = nullptr;
    ASSERT_EQ(mib_default_service_get(&s), VLTR_OK);
    ASSERT_EQ(mib_set_wlanChannelLoadThreshold(s, 2, -70), VLTR_OK);
    int32_t value = 0;
    EXPECT_EQ(mib_get_wlanChannelLoadThreshold(s, 2, &value), VLTR_OK);
    EXPECT_EQ(value, -70);
    EXPECT_EQ(mib_get_wlanChannelProbingInterval(s, 2, &value), VLTR_OK);
    EXPECT_EQ(value, 200);   // kept while the threshold changed
    EXPECT_EQ(mib_set_wlanChannelProbingInterval(s, 2, 1001), VLTR_ERR_NOT_SUPPORTED);
    EXPECT_EQ(mib_set_wlanChannelLoadThreshold(s, 2, -96), VLTR_ERR_NOT_SUPPORTED);
    ASSERT_EQ(mib_set_wlanChannelProbingInterval(s, 2, 100), VLTR_OK);
    ASSERT_EQ(mib_set_wlanChannelLoadThreshold(s, 2, -85), VLTR_OK);
    EXPECT_EQ(dcc_monitor_period_ticks(2), 200u);
}

TEST_F(Dcc, OnlyTheNewestValueAndTheRefusals) {
    int32_t v = -1;
    ASSERT_EQ(v2x_sample_int32_receive(sub, &v, &vltr_wait_forever), VLTR_OK);
    EXPECT_EQ(v2x_sample_int32_receive(sub, &v, nullptr), VLTR_ERR_NOT_READY);   // nothing new yet
    // Several publications, as a second subscriber sees them.
    v2x_sample_subscriber_t* watcher = nullptr;
    const v2x_sample_subscriber_config_t config{2, V2X_SAMPLE_TYPE_CBR};
    ASSERT_EQ(v2x_sample_subscriber_create(reinterpret_cast<v2x_service_t*>(&service), &watcher, &config), VLTR_OK);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(v2x_sample_int32_receive(watcher, &v, &vltr_wait_forever), VLTR_OK);
    v2x_sample_subscriber_delete(watcher);
    EXPECT_EQ(v2x_sample_int32_receive(sub, &v, nullptr), VLTR_OK);   // the newest one, once
    EXPECT_EQ(v2x_sample_int32_receive(sub, &v, nullptr), VLTR_ERR_NOT_READY);
    const vltr_wait_t interval{VLTR_WAIT_INTERVAL, 1000};
    EXPECT_EQ(v2x_sample_int32_receive(sub, &v, &interval), VLTR_ERR_NOT_SUPPORTED);
    EXPECT_EQ(v2x_cbr_publish(3, 10), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(v2x_sample_int32_receive(nullptr, &v, nullptr), VLTR_ERR_INVALID_ARG);
    v2x_sample_subscriber_t* other = nullptr;
    const v2x_sample_subscriber_config_t wrong{2, V2X_SAMPLE_TYPE_NA};
    EXPECT_EQ(v2x_sample_subscriber_create(reinterpret_cast<v2x_service_t*>(&service), &other, &wrong),
              VLTR_ERR_INVALID_ARG);
    int cbr = 0;
    EXPECT_EQ(dcc_cbr_get(3, &cbr), VLTR_ERR_INVALID_ARG);
}

// The kernel measures how deep each thread's stack was used (its high-water mark after every
// test above). Interrupt entries land on the stack of whichever thread holds the CPU: on a booted
// unit on a loaded machine one took about 1.3 KiB of a publisher's stack beyond its own use, so
// the stack keeps room for that. Sanitizer builds run larger frames, so there the bound means
// nothing.
TEST_F(Dcc, PublishersStayInsideTheirStacks) {
    constexpr size_t kInterruptEntry = 1536;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr bool kStackBound = false;
#else
    constexpr bool kStackBound = true;
#endif
    tx_thread_sleep(400);   // a few more publications
    int found = 0;
    TX_THREAD* t = _tx_thread_created_ptr;
    for (ULONG n = _tx_thread_created_count; t && n; --n, t = t->tx_thread_created_next) {
        if (std::strncmp(t->tx_thread_name, "V2X sample: CBR publish #", 25) != 0) continue;
        ++found;
        _tx_thread_stack_analyze(t);
        const auto used = static_cast<size_t>(static_cast<uint8_t*>(t->tx_thread_stack_end) -
                                              static_cast<uint8_t*>(t->tx_thread_stack_highest_ptr));
        if (kStackBound) EXPECT_LT(used + kInterruptEntry, t->tx_thread_stack_size) << t->tx_thread_name << ": " << used;
    }
    EXPECT_EQ(found, 2);
}

}  // namespace
}  // namespace wlan_dcc_test
