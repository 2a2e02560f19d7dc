// The MAC driver on the models: both devices started by the tests' user, then the transmit path
// (frames as the MAC model radiates them), the receive path (frames the model's hook hands the
// MAC), the queues, and the interrupt handler's cause order on a scripted register block.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "chip_bus.h"
#include "sim_bus.h"
#include "sim_chip.h"
#include "sim_clock.h"
#include "sim_intc.h"
#include "sim_adc.h"
#include "sim_mac.h"
#include "tarvel/rf/tssi.h"
#include "tarvel/wlan/wlan_dscr.h"
#include "tarvel/wlan/wlan_mac.h"
#include "tarvel/wlan/wlan_mac_internal.h"
#include "tarvel/wlan/wlan_regs.h"
#include "tests/src/tarvel/rf/rf_fixture.h"
#include "tests/src/tarvel/wlan/mac_test_user.h"
#include "tests/support/console_capture.h"

namespace {

using Addr = std::array<uint8_t, 6>;
constexpr Addr kA0 = {0x02, 0x11, 0x22, 0x33, 0x44, 0x01}, kA1 = {0x02, 0x11, 0x22, 0x33, 0x44, 0x02};
constexpr Addr kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kPeer = {0x02, 0x99, 0x88, 0x77, 0x66, 0x55};

std::array<std::vector<std::pair<uint32_t, uint32_t>>, 2> start_writes;
std::array<vltr_rc_t, 2> start_rc;

std::mutex radiated_mu;
std::vector<sim::mac::Frame> radiated;

uint32_t rx_status(const uint8_t* buf) { return dscr_field_get(reinterpret_cast<const uint32_t*>(buf), RX_STATUS); }

size_t count_logged(const std::string& text) {
    size_t n = 0;
    for (const std::string& line : test_console::syslog_lines()) n += line.find(text) != std::string::npos;
    return n;
}

std::vector<sim::mac::Frame> radiated_take() {
    std::lock_guard<std::mutex> g(radiated_mu);
    return std::exchange(radiated, {});
}

// A data frame as a radio would hear it: header (QoS or not), body, FCS.
std::vector<uint8_t> data_frame(const Addr& da, const Addr& sa, const std::vector<uint8_t>& body, bool qos = true,
                                uint8_t fc1 = 0) {
    std::vector<uint8_t> f = {uint8_t(qos ? 0x88 : 0x08), fc1, 0, 0};
    f.insert(f.end(), da.begin(), da.end());
    f.insert(f.end(), sa.begin(), sa.end());
    f.insert(f.end(), kBroadcast.begin(), kBroadcast.end());
    f.push_back(0x10);
    f.push_back(0);
    if (qos) {
        f.push_back(0x36);
        f.push_back(0);
    }
    f.insert(f.end(), body.begin(), body.end());
    const uint32_t fcs = sim::mac::fcs32(f.data(), f.size());
    for (int i = 0; i < 4; ++i) f.push_back(uint8_t(fcs >> (8 * i)));
    return f;
}

struct MacTest : ::testing::Test {
    static void SetUpTestSuite() {
        static bool once = false;
        if (once) return;
        once = true;
        mac_test::platform_up();
        sim::mac::radiated_watch([](unsigned, const sim::mac::Frame& f) {
            std::lock_guard<std::mutex> g(radiated_mu);
            radiated.push_back(f);
        });
        for (unsigned dev : {0u, 1u}) sim::mac::writes_take(dev);
        test_console::clear();
        mac_test::StartOptions o;
        o.address = {kA0, kA1};
        start_rc = mac_test::start(o);
        for (unsigned dev : {0u, 1u}) start_writes[dev] = sim::mac::writes_take(dev);
    }
    void SetUp() override {
        test_console::clear();
        radiated_take();
        mac_test::completions_take();
        mac_test::received_take();
        baseline = mac_test::buffers_out();
    }
    int baseline = 0;
    wlan_device* d0 = wlan_device_get(1);
    wlan_device* d1 = wlan_device_get(2);
};

// `expected` appears in `log` in this order, other writes between.
bool in_order(const std::vector<std::pair<uint32_t, uint32_t>>& log,
              const std::vector<std::pair<uint32_t, uint32_t>>& expected, size_t* missing) {
    size_t i = 0;
    for (const auto& w : log)
        if (i < expected.size() && w == expected[i]) ++i;
    *missing = i;
    return i == expected.size();
}

TEST_F(MacTest, BothDevicesStartInTheBringUpOrder) {
    EXPECT_EQ(start_rc[0], VLTR_OK);
    EXPECT_EQ(start_rc[1], VLTR_OK);
    unsigned seed = 0;
    for (uint8_t o : kA0) seed += o;
    const uint32_t seed0 = seed % 256;
    for (uint8_t o : kA1) seed += o;
    const uint32_t seed1 = seed % 256;
    const std::vector<std::pair<uint32_t, uint32_t>> order0 = {
        {0x004, 0},        {0x00C, 0x0211},  {0x010, 0x22334401}, {0x014, 0},          {0x018, 0},
        {0x020, 4},        {0x100, 2},       {0x110, 0xA4},       {0x01C, seed0},      {0x080, 0x6EF},
        {0x084, 0},        {0x090, 0x924924}, {0x0A8, 0},         {0x0A0, 0x3FF},      {0x034, 3},
        {0x200, 0xFFFFFFFE}, {0x20C, 100},   {0x210, 3},          {0x280, 1},          {0x284, 2347},
        {0x294, 0x76543210}, {0x298, 0x9999AABB}, {0x304, 0x100A}, {0x308, 0xA4},     {0x380, 4},
        {0x384, 7},        {0x140, 0x200},   {0x584, 0xFFFFFFFF}, {0x600, 0},          {0x618, 0xC0},
        {0x62C, 0xCA4},    {0x634, 0},       {0x500, 0},          {0x50C, 0x20},       {0x508, 3},
        {0x4840, 4},       {0x638, 0x83},    {0x580, 0xFFFF},     {0x200, 3},
    };
    size_t reached = 0;
    EXPECT_TRUE(in_order(start_writes[0], order0, &reached)) << "stopped before write " << reached;
    const auto seed_write = std::find_if(start_writes[1].begin(), start_writes[1].end(),
                                         [](const auto& w) { return w.first == 0x01C; });
    ASSERT_NE(seed_write, start_writes[1].end());
    EXPECT_EQ(seed_write->second, seed1) << "device 1 adds its address to device 0's seed";
    // The queue registers were cleared and the receive list handed over.
    EXPECT_NE(get_machw_regs(WLAN_MAC_BASE_0, MAC_RX_QUEUE), 0u);
    EXPECT_TRUE(rf_test::thread_named("WLAN: Event processor #0"));
    EXPECT_TRUE(rf_test::thread_named("WLAN: Event processor #1"));
    EXPECT_EQ(sim::chip::intc_enabled(sim::chip::Intc::Vic) & (3u << 30), 3u << 30);
    // Unmasked: RX and TX complete, error, TX FIFO middle (the TX abort pair, unmasked earlier,
    // is masked again with all the others before the interrupts are set up).
    EXPECT_EQ(~get_machw_regs(WLAN_MAC_BASE_0, MAC_INT_MASK) & 0x3FFFFu, 0x20043u);
    EXPECT_EQ(d0->qmu_handle.rx_handle.rx_list_count, 8);

    sim::mac::writes_take(0);
    EXPECT_EQ(v2x_mac_dev_start(v2x_mac_devtab_get(nullptr, 1), &mac_test::kUser, mac_test::context()),
              VLTR_ERR_INVALID_STATE);
    EXPECT_TRUE(sim::mac::writes_take(0).empty());
}

// The header, rate and power of frames as the MAC radiates them, and the owner's report.
TEST_F(MacTest, FramesGoOutAsBuiltAndReturnTheirBuffers) {
    struct Case {
        const char* name;
        Addr dest;
        int qos;
        size_t header;
        uint8_t fc0, qos_byte;
    };
    const Case cases[] = {{"broadcast", kBroadcast, 1, 26, 0x88, 0x36},
                          {"unicast", kPeer, 1, 26, 0x88, 0x16},
                          {"QoS off", kPeer, 0, 24, 0x08, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        d0->qos_enabled = c.qos;
        const std::vector<uint8_t> body(300, 0x5A);
        ASSERT_EQ(mac_test::send(1, c.dest, body), VLTR_OK);
        ASSERT_TRUE(mac_test::wait_completions(1));
        EXPECT_EQ(mac_test::completions_take(), std::vector<int>{V2X_MAC_DEV_TX_OK});
        const auto frames = radiated_take();
        ASSERT_EQ(frames.size(), 1u);
        const sim::mac::Frame& f = frames[0];
        ASSERT_EQ(f.mpdu.size(), c.header + body.size() + 4);
        EXPECT_EQ(f.mpdu[0], c.fc0);
        EXPECT_EQ(f.mpdu[1], 0);
        if (c.qos) EXPECT_EQ(f.mpdu[24], c.qos_byte);
        EXPECT_TRUE(std::equal(c.dest.begin(), c.dest.end(), f.mpdu.begin() + 4));
        EXPECT_TRUE(std::equal(kA0.begin(), kA0.end(), f.mpdu.begin() + 10));
        EXPECT_TRUE(std::equal(kBroadcast.begin(), kBroadcast.end(), f.mpdu.begin() + 16));
        EXPECT_EQ(sim::mac::fcs32(f.mpdu.data(), f.mpdu.size() - 4),
                  uint32_t(f.mpdu[f.mpdu.size() - 4]) | uint32_t(f.mpdu[f.mpdu.size() - 3]) << 8 |
                      uint32_t(f.mpdu[f.mpdu.size() - 2]) << 16 | uint32_t(f.mpdu[f.mpdu.size() - 1]) << 24);
        EXPECT_EQ(f.rate_code, 0x0A) << "12 (6 Mb/s) is the default rate";
        EXPECT_EQ(f.power_dbm8, 160);
        EXPECT_EQ(f.freq_mhz, 5860);
        EXPECT_EQ(std::equal(body.begin(), body.end(), f.mpdu.begin() + long(c.header)), true);
        EXPECT_EQ(mac_test::buffers_out(), baseline);
    }
    d0->qos_enabled = 1;
    EXPECT_EQ(sim::mac::air_time_ns(338, 0x0A, 10), 496000u);
}

wlan_tx_frame_info_t monitored{};
void tx_monitor(const wlan_frame_t*, const wlan_tx_frame_info_t* info) { monitored = *info; }

// The TX monitor reports the power that was sent (20 dBm, not its low 8 bits); the owner learns
// the status the MAC gave the frame.
TEST_F(MacTest, MonitorPowerAndTheOwnersStatus) {
    ASSERT_EQ(wlan_tx_traffic_monitor_set(0, tx_monitor), VLTR_OK);
    ASSERT_EQ(mac_test::send(1, kBroadcast, std::vector<uint8_t>(40, 1)), VLTR_OK);
    ASSERT_TRUE(mac_test::wait_completions(1));
    wlan_tx_traffic_monitor_set(0, nullptr);
    EXPECT_EQ(monitored.power_dbm8, 160);
    EXPECT_EQ(monitored.datarate, 12);
    EXPECT_GE(monitored.tx_isr_time_us, monitored.tx_queue_time_us);
    mac_test::completions_take();
    sim::mac::tx_status_next(0, 4);
    ASSERT_EQ(mac_test::send(1, kBroadcast, std::vector<uint8_t>(40, 1)), VLTR_OK);
    ASSERT_TRUE(mac_test::wait_completions(1));
    EXPECT_EQ(mac_test::completions_take(), std::vector<int>{V2X_MAC_DEV_TX_FAILED});
    EXPECT_EQ(mac_test::buffers_out(), baseline);
}

// The TSSI feed: a radiated frame's FIFO word holds its power code and a detector reading that
// the PA table of the same slope and intercept maps back to the radiated power; by default the
// board's detector, whose reading the board's PA table (and the computed table of its slope and
// intercept) maps back to the power.
TEST_F(MacTest, TheTssiFeedReportsTheRadiatedPower) {
    ASSERT_EQ(tssi_cfg_interval(0, 0), VLTR_OK);   // no TSSI step reads the FIFO meanwhile
    struct detector {
        int slope, intercept, error_dbm8;
    };
    for (const detector d : {detector{1000, -8000, 12}, detector{sim::mac::kBoardTssiSlope, sim::mac::kBoardTssiIntercept, 0}}) {
        const bool board = d.slope == sim::mac::kBoardTssiSlope;
        SCOPED_TRACE(board ? "the board's detector" : "a test's detector");
        mac_test::completions_take();
        sim::chip::adc_tssi_clear();
        sim::mac::power_error_set(0, d.error_dbm8);
        if (!board) sim::mac::tssi_feed_set(true, d.slope, d.intercept);
        ASSERT_EQ(mac_test::send(1, kBroadcast, std::vector<uint8_t>(40, 1)), VLTR_OK);
        ASSERT_TRUE(mac_test::wait_completions(1));
        sim::mac::tssi_feed_set(true, sim::mac::kBoardTssiSlope, sim::mac::kBoardTssiIntercept);
        sim::mac::power_error_set(0, 0);
        const auto frames = radiated_take();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].power_dbm8, 160 + d.error_dbm8) << "20 dBm and the radio's error";
        const uint32_t word = chip_read32(0x41031800 + 0x10);
        ASSERT_EQ(word & 0x80000000u, 0u);
        EXPECT_EQ(word >> 10 & 0xFF, 91u) << "the power code of 20 dBm";
        const int reading = int(word >> 2 & 0xFF);
        EXPECT_EQ(tssi_calc_pant_conversion(d.slope, d.intercept, reading), 160 + d.error_dbm8);
        if (board) {
            EXPECT_EQ(sim::mac::board_pa_table_dbm(reading), 20) << reading;
        }
        EXPECT_EQ(chip_read32(0x41031800 + 0x10) & 0x80000000u, 0x80000000u) << "one word per frame";
    }
}

TEST_F(MacTest, SendRefusals) {
    EXPECT_EQ(mac_test::send(1, kA0, {1, 2, 3}), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(count_logged("Destination address equals to source address"), 1u);
    EXPECT_EQ(mac_test::buffers_out(), baseline);
}

// Frames the model hears on device 1, through every check of the receive path.
TEST_F(MacTest, ReceivedFramesPassTheChecks) {
    const std::vector<uint8_t> body(100, 0x77);
    struct Case {
        const char* name;
        std::vector<uint8_t> mpdu;
        bool delivered;
        const char* logged;
    };
    std::vector<uint8_t> version1 = data_frame(kBroadcast, kPeer, body);
    version1[0] |= 1;
    std::vector<uint8_t> management = data_frame(kBroadcast, kPeer, body, false);
    management[0] = 0x80;
    std::vector<uint8_t> null_data = data_frame(kBroadcast, kPeer, {}, false);
    null_data[0] = 0x48;
    std::vector<uint8_t> big = data_frame(kBroadcast, kPeer, std::vector<uint8_t>(2341 - 30, 1));
    std::vector<uint8_t> biggest = data_frame(kBroadcast, kPeer, std::vector<uint8_t>(2340 - 30, 1));
    const Case cases[] = {
        {"broadcast data", data_frame(kBroadcast, kPeer, body), true, nullptr},
        {"unicast to this radio", data_frame(kA1, kPeer, body), true, nullptr},
        {"unicast to another", data_frame(kPeer, kPeer, body), false, nullptr},
        {"protected", data_frame(kBroadcast, kPeer, body, true, 0x40), false, nullptr},
        {"protocol version 1", version1, false, "get_protocol_version != PROTOCOL_VERSION, discarding"},
        {"management", management, false, nullptr},
        {"null data", null_data, false, nullptr},
        {"2341 bytes", big, false, "get_rx_dscr_frame_len > 2340"},
        {"2340 bytes", biggest, true, nullptr},
        {"runt", {0x88, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_console::clear();
        const uint32_t failed = d1->vltr_statistics.drv_stats_cntrs[DRV_RX_FAIL];
        ASSERT_TRUE(sim::mac::inject(1, c.mpdu, 0x0A, -60));
        if (c.delivered) {
            ASSERT_TRUE(mac_test::wait_received(1));
            const auto got = mac_test::received_take();
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].if_index, 2);
            EXPECT_EQ(got[0].src, kPeer);
            EXPECT_EQ(got[0].power_dbm8, -480) << "-60 dBm";
            EXPECT_EQ(got[0].datarate, 12);
            EXPECT_EQ(got[0].body.size(), c.mpdu.size() - 26 - 4);
        } else {
            // The buffer comes back before the list is topped up again.
            for (int i = 0; i < 200 && d1->event_ctl->event_cnt > 0; ++i) tx_thread_sleep(2);
            tx_thread_sleep(20);
            EXPECT_TRUE(mac_test::received_take().empty());
        }
        if (c.logged) EXPECT_EQ(count_logged(c.logged), 1u) << c.logged;
        if (std::string(c.name) == "runt") EXPECT_EQ(d1->vltr_statistics.drv_stats_cntrs[DRV_RX_FAIL], failed + 1);
        EXPECT_EQ(mac_test::buffers_out(), baseline) << "the list keeps its length";
    }
    EXPECT_EQ(wlan_ucast_da_filter_set(1, 0), VLTR_OK);
    ASSERT_TRUE(sim::mac::inject(1, data_frame(kPeer, kPeer, body), 0x0A, -60));
    EXPECT_TRUE(mac_test::wait_received(1)) << "with the filter off a unicast frame for another is delivered";
    EXPECT_EQ(wlan_ucast_da_filter_set(1, 1), VLTR_OK);
}

TEST_F(MacTest, DuplicateFilteringAcrossBothRadios) {
    ASSERT_EQ(wlan_set_rx_duplicate_frame_filtering(1), VLTR_OK);
    const std::vector<uint8_t> f = data_frame(kBroadcast, kPeer, std::vector<uint8_t>(50, 3));
    ASSERT_TRUE(sim::mac::inject(0, f, 0x0A, -60));
    ASSERT_TRUE(mac_test::wait_received(1));
    ASSERT_TRUE(sim::mac::inject(1, f, 0x0A, -60));
    tx_thread_sleep(100);
    EXPECT_EQ(mac_test::received_take().size(), 1u) << "the copy on the other radio is a duplicate";
    ASSERT_TRUE(sim::mac::inject(1, f, 0x0A, -60));
    EXPECT_TRUE(mac_test::wait_received(1)) << "a third copy is delivered again";
    ASSERT_TRUE(sim::mac::inject(1, f, 0x0A, -60));
    EXPECT_TRUE(mac_test::wait_received(2)) << "twice on one radio is no duplicate";
    ASSERT_EQ(wlan_set_rx_duplicate_frame_filtering(0), VLTR_OK);
}

// A suspended MAC holds frames; frames that wait past their time to live are reported as TTL
// and freed in the handler; flushed frames come back to their owner.
TEST_F(MacTest, SuspendTtlAndFlush) {
    const uint32_t control = get_machw_regs(WLAN_MAC_BASE_0, MAC_CONTROL);
    set_machw_regs(WLAN_MAC_BASE_0, MAC_CONTROL, control | 1u << 12);
    ASSERT_EQ(mac_test::send(1, kBroadcast, std::vector<uint8_t>(40, 1), V2X_DATARATE_NA, -32768, 2), VLTR_OK);
    tx_thread_sleep(40);
    EXPECT_TRUE(radiated_take().empty()) << "suspend holds frames";
    set_machw_regs(WLAN_MAC_BASE_0, MAC_CONTROL, control);
    ASSERT_TRUE(mac_test::wait_completions(1));
    EXPECT_EQ(mac_test::completions_take(), std::vector<int>{V2X_MAC_DEV_TX_TTL});
    EXPECT_EQ(count_logged("Dropped packet due to TTL, dev_id=0"), 1u);
    EXPECT_TRUE(radiated_take().empty());

    set_machw_regs(WLAN_MAC_BASE_0, MAC_CONTROL, control | 1u << 12);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(mac_test::send(1, kBroadcast, std::vector<uint8_t>(40, 1)), VLTR_OK);
    EXPECT_EQ(d0->qmu_handle.tx_handles[0].tx_header[1].element_cnt, 3);
    qmu_flush_tx_queue(d0, 0, 1);
    set_machw_regs(WLAN_MAC_BASE_0, MAC_CONTROL, control);
    EXPECT_EQ(mac_test::completions_take(), std::vector<int>(3, V2X_MAC_DEV_TX_FAILED));
    EXPECT_EQ(mac_test::buffers_out(), baseline);
    EXPECT_EQ(get_machw_regs(WLAN_MAC_BASE_0, 0x134), 0u);
    tx_thread_sleep(20);
    EXPECT_TRUE(radiated_take().empty());
}

// A suspend (the guard before a channel switch) that comes while a frame waits its backoff keeps
// it from starting: it goes out once transmission resumes. A backoff of up to 1,023 slots makes
// the wait long (the request comes half a millisecond after the send, mostly inside it); a frame
// that started before the request is allowed.
TEST_F(MacTest, ASuspendDuringTheBackoffHoldsTheFrame) {
    const uint32_t control = get_machw_regs(WLAN_MAC_BASE_0, MAC_CONTROL);
    constexpr std::array<uint32_t, 4> kCw = {0x104, 0x108, 0x10C, 0x110};   // the access categories' windows
    std::array<uint32_t, 4> cw{};
    for (size_t i = 0; i < kCw.size(); ++i) {
        cw[i] = get_machw_regs(WLAN_MAC_BASE_0, kCw[i]);
        set_machw_regs(WLAN_MAC_BASE_0, kCw[i], 10);
    }
    ASSERT_EQ(mac_test::send(1, kBroadcast, std::vector<uint8_t>(40, 1)), VLTR_OK);
    tx_thread_sleep(1);   // the engine takes the frame and starts its backoff
    const uint64_t requested_ns = sim::clock::now_ns();
    set_machw_regs(WLAN_MAC_BASE_0, MAC_CONTROL, control | 1u << 12);
    tx_thread_sleep(60);   // 30 ms: past the longest backoff (13.3 ms)
    const auto held = radiated_take();
    set_machw_regs(WLAN_MAC_BASE_0, MAC_CONTROL, control);
    ASSERT_TRUE(mac_test::wait_completions(1));
    for (size_t i = 0; i < kCw.size(); ++i) set_machw_regs(WLAN_MAC_BASE_0, kCw[i], cw[i]);
    EXPECT_EQ(mac_test::completions_take(), std::vector<int>{V2X_MAC_DEV_TX_OK});
    for (const auto& f : held) EXPECT_LT(f.first_bit_ns, requested_ns) << "a frame started while suspended";
    EXPECT_EQ(held.size() + radiated_take().size(), 1u) << "the frame goes out once";
}

// A frame queued while the hardware queue is idle behind a sent descriptor whose completion the
// event thread has not handled yet still goes out once that descriptor is removed.
TEST_F(MacTest, AFrameQueuedBehindASentOneStillGoesOut) {
    UINT old_prio = 0, old_threshold = 0;
    tx_thread_priority_change(tx_thread_identify(), 10, &old_prio);
    tx_thread_preemption_change(tx_thread_identify(), 10, &old_threshold);
    ASSERT_EQ(mac_test::send(1, kBroadcast, std::vector<uint8_t>(40, 1)), VLTR_OK);
    // Busy-wait on the bus (no kernel call) until the MAC has sent it and cleared the queue:
    // the event thread, below this thread's priority, cannot remove the descriptor meanwhile.
    for (int i = 0; i < 50'000'000 && get_machw_regs(WLAN_MAC_BASE_0, 0x134) != 0; ++i) {
    }
    ASSERT_EQ(get_machw_regs(WLAN_MAC_BASE_0, 0x134), 0u);
    ASSERT_EQ(mac_test::send(1, kBroadcast, std::vector<uint8_t>(40, 2)), VLTR_OK);
    EXPECT_EQ(get_machw_regs(WLAN_MAC_BASE_0, 0x134), 0u) << "the head is the sent one: not handed over";
    tx_thread_preemption_change(tx_thread_identify(), old_threshold, &old_threshold);
    tx_thread_priority_change(tx_thread_identify(), old_prio, &old_prio);
    ASSERT_TRUE(mac_test::wait_completions(2, 5000));
    EXPECT_EQ(mac_test::completions_take(), std::vector<int>(2, V2X_MAC_DEV_TX_OK));
    EXPECT_EQ(radiated_take().size(), 2u);
}

// A frame that expires behind a sent one whose completion the event thread has not handled
// yet takes that one off the queue too: its owner still gets it back (as sent).
TEST_F(MacTest, ASentFrameRemovedAheadOfAnExpiredOneReturnsToItsOwner) {
    UINT old_prio = 0, old_threshold = 0;
    const uint32_t control = get_machw_regs(WLAN_MAC_BASE_0, MAC_CONTROL);
    tx_thread_priority_change(tx_thread_identify(), 10, &old_prio);
    tx_thread_preemption_change(tx_thread_identify(), 10, &old_threshold);
    set_machw_regs(WLAN_MAC_BASE_0, MAC_CONTROL, control | 1u << 12);
    ASSERT_EQ(mac_test::send(1, kBroadcast, std::vector<uint8_t>(40, 1)), VLTR_OK);
    ASSERT_EQ(mac_test::send(1, kBroadcast, std::vector<uint8_t>(40, 2), V2X_DATARATE_NA, -32768, 1), VLTR_OK);
    // Busy-wait on the bus past the second frame's time to live, then let the MAC go on.
    const uint32_t t0 = chip_read32(0x41015138);
    while (((chip_read32(0x41015138) - t0) & 0x7FFF) < 4) {
    }
    set_machw_regs(WLAN_MAC_BASE_0, MAC_CONTROL, control);
    // Each register read is a point where the MAC's interrupts are taken.
    for (int i = 0; i < 50'000'000 && d0->qmu_handle.tx_handles[0].tx_header[1].element_cnt != 0; ++i)
        get_machw_regs(WLAN_MAC_BASE_0, MAC_STATUS);
    EXPECT_EQ(d0->qmu_handle.tx_handles[0].tx_header[1].element_cnt, 0) << "the handler removed both";
    tx_thread_preemption_change(tx_thread_identify(), old_threshold, &old_threshold);
    tx_thread_priority_change(tx_thread_identify(), old_prio, &old_prio);
    tx_thread_sleep(40);
    EXPECT_EQ(mac_test::completions_take(), (std::vector<int>{V2X_MAC_DEV_TX_OK, V2X_MAC_DEV_TX_TTL}));
    EXPECT_EQ(mac_test::buffers_out(), baseline);
    EXPECT_EQ(radiated_take().size(), 1u);
}

// The device API's table cases.
TEST_F(MacTest, DeviceApi) {
    struct Rate {
        uint32_t rate;
        vltr_rc_t rc;
        uint32_t index;
    };
    for (const Rate& r : {Rate{12, VLTR_OK, 2}, Rate{13, VLTR_ERR_NOT_FOUND, 2}, Rate{0, VLTR_ERR_INVALID_ARG, 0}}) {
        SCOPED_TRACE(r.rate);
        if (r.rate == 0) d0->phy_ctl->curr_rate_idx = 0;
        EXPECT_EQ(wlan_set_tx_rate(0, r.rate), r.rc);
        EXPECT_EQ(d0->phy_ctl->curr_rate_idx, r.index);
    }
    EXPECT_EQ(wlan_set_tx_rate(0, 12), VLTR_OK);
    int32_t rate = 0;
    EXPECT_EQ(wlan_get_tx_rate(0, &rate), VLTR_OK);
    EXPECT_EQ(rate, 12);

    const uint32_t vo = get_machw_regs(WLAN_MAC_BASE_0, MAC_CW_VO);
    set_machw_regs(WLAN_MAC_BASE_0, MAC_CW_VO, 0xA4);
    struct Cw {
        bool min;
        uint32_t cw;
        vltr_rc_t rc;
        uint32_t reg;
    };
    for (const Cw& c : {Cw{true, 7, VLTR_OK, 0xA3}, Cw{false, 1023, VLTR_OK, 0xA3}, Cw{true, 16, VLTR_ERR_NOT_FOUND, 0xA3},
                        Cw{true, 0, VLTR_OK, 0xA0}}) {
        SCOPED_TRACE(c.cw);
        EXPECT_EQ(c.min ? wlan_set_edca_cwmin(0, AC_VO, c.cw) : wlan_set_edca_cwmax(0, AC_VO, c.cw), c.rc);
        EXPECT_EQ(get_machw_regs(WLAN_MAC_BASE_0, MAC_CW_VO), c.reg);
    }
    uint32_t cw = 0;
    EXPECT_EQ(wlan_get_edca_cwmax(0, AC_VO, &cw), VLTR_OK);
    EXPECT_EQ(cw, 1023u);
    EXPECT_EQ(wlan_set_edca_cwmin(0, 7, 7), VLTR_ERR_INVALID_ARG);
    int32_t on = 0;
    EXPECT_EQ(wlan_set_mac_RandomBackoffEnabled(0, 1), VLTR_OK);
    EXPECT_EQ(get_machw_regs(WLAN_MAC_BASE_0, MAC_CW_VO), 0xE6u) << "the backoff bits overlap CWmin's";
    EXPECT_EQ(get_machw_regs(WLAN_MAC_BASE_0, MAC_RANDOM_BACKOFF), 0x66u);
    EXPECT_EQ(wlan_get_mac_RandomBackoffEnabled(0, &on), VLTR_OK);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(wlan_set_mac_RandomBackoffEnabled(0, 0), VLTR_OK);
    EXPECT_EQ(get_machw_regs(WLAN_MAC_BASE_0, MAC_CW_VO), 0x80u);
    set_machw_regs(WLAN_MAC_BASE_0, MAC_CW_VO, vo);

    EXPECT_EQ(wlan_set_rx_duplicate_frame_filtering(1), VLTR_OK);
    EXPECT_EQ(d1->duplicate_rx_frame_filtering_enabled, 1);
    EXPECT_EQ(wlan_set_rx_duplicate_frame_filtering(0), VLTR_OK);
    test_console::clear();
    EXPECT_EQ(wlan_set_tx_rate(2, 12), VLTR_ERR_NOT_FOUND);
    EXPECT_EQ(count_logged("(wlan_api) wlan_set_tx_rate: wlan_set_tx_rate wrong dev_id 2"), 1u);
    const uint8_t mac[6] = {0x02, 0xAB, 0xCD, 0xEF, 0x01, 0x23};
    uint8_t keep[6];
    wlan_get_dev_addr(1, keep);
    EXPECT_EQ(wlan_set_dev_addr(1, mac), VLTR_OK);
    EXPECT_EQ(get_machw_regs(WLAN_MAC_BASE_1, MAC_ADDR_HI), 0x02ABu);
    EXPECT_EQ(get_machw_regs(WLAN_MAC_BASE_1, MAC_STA_ADDR_LO), 0xCDEF0123u);
    wlan_set_dev_addr(1, keep);
    EXPECT_EQ(tssi_get_dscr_from_tx_power(d0, 160), 91) << "20 dBm: position 67";
    // A frame's power beyond the table is the table's end: 100 dBm radiates its top, 34 dBm.
    EXPECT_EQ(tssi_get_dscr_from_tx_power(d0, 800), 127) << "position 95";
    EXPECT_EQ(tssi_get_dscr_from_tx_power(d0, -800), 2) << "position 0";
}

// A register block of the MAC's layout that a test scripts: storage with 0x580 cleared by 1s.
class ScriptedMac final : public sim::bus::Device {
public:
    uint32_t read32(uint32_t offset) override {
        std::lock_guard<std::mutex> g(mu_);
        return regs_[offset / 4];
    }
    void write32(uint32_t offset, uint32_t value) override {
        std::lock_guard<std::mutex> g(mu_);
        if (offset == MAC_INT_STATUS)
            regs_[offset / 4] &= ~value;
        else
            regs_[offset / 4] = value;
    }
    void set(uint32_t offset, uint32_t value) {
        std::lock_guard<std::mutex> g(mu_);
        regs_[offset / 4] = value;
    }

private:
    std::mutex mu_;
    std::array<uint32_t, 0x5000 / 4> regs_{};
};
constexpr uint32_t kScriptedBase = 0x42000000;

struct ScriptedIsrTest : MacTest {
    static ScriptedMac& regs() {
        static ScriptedMac m;
        static bool mapped = [] {
            sim::bus::map(kScriptedBase, 0x5000, &m, "scripted MAC");
            return true;
        }();
        (void)mapped;
        return m;
    }
    void SetUp() override {
        MacTest::SetUp();
        regs();
        fake = *d0;   // device 0's user, pools and statistics index, on scripted registers
        fake.pa_base = kScriptedBase;
        fake.cfg = &cfg;
        fake.event_ctl = &events;
        fake.vltr_statistics = {};
        fake.qmu_handle = {};
        events = {};
        vltr_sem_create(&events.event_semaphore, "scripted", 0);
        regs().set(MAC_INT_MASK, 0);
        regs().set(MAC_INT_STATUS, 0);
    }
    void TearDown() override { vltr_sem_destroy(&events.event_semaphore); }
    wlan_device fake{};
    _wlan_cfg_t cfg{};
    _wlan_event_ctl events{};
};

TEST_F(ScriptedIsrTest, OneCausePerCallInOrder) {
    regs().set(MAC_INT_STATUS, MAC_INT_CAPTURE_END | MAC_INT_TBTT | MAC_INT_DEAUTH | MAC_INT_TX_ABORT_START |
                                   MAC_INT_TX_ABORT_END | MAC_INT_RTS_FIFO_EMPTY | MAC_INT_TX_SUSPEND | (1u << 20));
    const uint32_t order[] = {MAC_INT_CAPTURE_END, MAC_INT_TBTT,       MAC_INT_DEAUTH,
                              MAC_INT_TX_SUSPEND,  MAC_INT_TX_ABORT_START, MAC_INT_TX_ABORT_END, MAC_INT_RTS_FIFO_EMPTY};
    for (uint32_t bit : order) {
        const uint32_t before = regs().read32(MAC_INT_STATUS);
        mac_isr(&fake);
        EXPECT_EQ(before & ~regs().read32(MAC_INT_STATUS), bit) << std::hex << bit;
        if (bit == MAC_INT_TX_ABORT_START) EXPECT_TRUE(cfg.machw_tx_aborted);
    }
    EXPECT_FALSE(cfg.machw_tx_aborted);
    mac_isr(&fake);
    EXPECT_EQ(regs().read32(MAC_INT_MASK), 1u << 20);
    mac_isr(&fake);
    EXPECT_EQ(count_logged("unknown isr 100000 ...masking it"), 1u) << "masked after one line";

    // Bit 12 is never cleared and holds back every cause after it; bit 10 only logs.
    regs().set(MAC_INT_STATUS, MAC_INT_BIT12 | MAC_INT_TBTT);
    mac_isr(&fake);
    EXPECT_EQ(regs().read32(MAC_INT_STATUS), MAC_INT_BIT12 | MAC_INT_TBTT);
    regs().set(MAC_INT_STATUS, MAC_INT_HIPRI_QUEUE);
    mac_isr(&fake);
    EXPECT_EQ(regs().read32(MAC_INT_STATUS), MAC_INT_HIPRI_QUEUE);
    EXPECT_EQ(count_logged("UNEXPECTED High Priority Queue ISR"), 1u);
}

// With 256 events pending a received frame is refused an event: counted, its buffer returned;
// the high-priority queue is never refused for fullness.
TEST_F(ScriptedIsrTest, AFullEventQueueRefusesReceivedFrames) {
    uint8_t* buf = alloc_rx_buf(&fake, WLAN_RX_BUFFER_BYTES);
    ASSERT_NE(buf, nullptr);
    reset_rx_dscr(buf);
    dscr_field_set(reinterpret_cast<uint32_t*>(buf), RX_STATUS, WLAN_RX_STATUS_OK);
    q_rx_struct_t* e = alloc_rx_linklist();
    *e = {bus_addr(buf), 0};
    fake.qmu_handle.rx_handle = {e, e, 1};
    regs().set(MAC_RX_DONE_ELEMENT, bus_addr(e));
    regs().set(MAC_RX_QUEUE, 1);   // the MAC still has elements: the refill only appends
    events.event_cnt = 256;
    regs().set(MAC_INT_STATUS, MAC_INT_RX_COMPLETE);
    const int before = mac_test::buffers_out();
    mac_isr(&fake);
    EXPECT_EQ(regs().read32(MAC_INT_STATUS), 0u);
    EXPECT_EQ(fake.vltr_statistics.drv_stats_cntrs[DRV_RX_FAIL], 1u);
    EXPECT_EQ(fake.vltr_statistics.drv_stats_cntrs[DRV_RX_QUEUE_EVENT_FAIL], 1u);
    EXPECT_EQ(mac_test::buffers_out(), before) << "the frame's buffer went back, a fresh one was listed";
    EXPECT_EQ(fake.qmu_handle.rx_handle.rx_list_count, 1);
    wlan_event_t* ev = alloc_event();
    *ev = {WLAN_EVENT_TX_DONE, 0, nullptr, 0};
    EXPECT_EQ(post_event(&fake, ev, 2), 0);
    ev = alloc_event();
    *ev = {WLAN_EVENT_TX_DONE, 0, nullptr, 0};
    EXPECT_EQ(post_event(&fake, ev, 3), 1) << "a queue-0 completion is still posted";
    // Leave the scripted list and queue empty again.
    events.event_cnt = 0;
    for (wlan_event_entry_t* x = events.event_q[3].head; x;) {
        wlan_event_entry_t* n = x->next;
        free_event(x->event);
        free_queue_entry(x);
        x = n;
    }
    for (q_rx_struct_t* x = fake.qmu_handle.rx_handle.rx_header; x;) {
        q_rx_struct_t* n = x->next_rx_buffer_ptr ? static_cast<q_rx_struct_t*>(bus_ptr(x->next_rx_buffer_ptr)) : nullptr;
        free_rx_buf(&fake, static_cast<uint8_t*>(bus_ptr(x->element_ptr)));
        free_rx_linklist(x);
        x = n;
    }
}

// The queue rules on the scripted registers: a descriptor with a header byte that is no data
// frame, so that its removal calls no owner.
struct ScriptedQueueTest : ScriptedIsrTest {
    void SetUp() override {
        ScriptedIsrTest::SetUp();
        ASSERT_EQ(qmu_init(&fake, 5), VLTR_OK);
    }
    uint32_t* descriptor(uint32_t status) {
        uint32_t* d = alloc_tx_dscr(WLAN_TX_DSCR_BYTES);
        for (uint32_t i = 0; i < WLAN_TX_DSCR_AREA_BYTES / 4; ++i) d[i] = 0;
        dscr_field_set(d, TX_STATUS_BYTE, status << 5);
        dscr_field_set(d, TX_BUFFER, bus_addr(scratch.data()));
        dscr_field_set(d, TX_HEADER_OFFSET, 8);
        return d;
    }
    alignas(8) static inline std::array<uint8_t, 64> scratch{};
};

TEST_F(ScriptedQueueTest, FullQueueAtTheLimits) {
    qmu_handle_t& h = fake.qmu_handle;
    ASSERT_EQ(h.rx_handle.rx_list_count, 1);
    h.tx_handles[0].tx_list_count = 255;
    for (const auto& [count, full] : {std::pair{29, false}, std::pair{30, true}}) {
        SCOPED_TRACE(count);
        h.tx_handles[0].tx_header[1].element_cnt = uint16_t(count);
        EXPECT_EQ(is_txq_full(&fake, 0, 1, 0), full);
    }
    EXPECT_EQ(fake.vltr_statistics.drv_stats_cntrs[DRV_TX_FAILED], 1u);
    EXPECT_EQ(fake.vltr_statistics.drv_stats_cntrs[DRV_TX_QUEUE_FULL], 1u);
    h.tx_handles[0].tx_list_count = 254;
    EXPECT_FALSE(is_txq_full(&fake, 0, 1, 0)) << "under 256 pending no queue is full";
    h.tx_handles[0].tx_list_count = 0;
    h.tx_handles[0].tx_header[1].element_cnt = 0;
}

TEST_F(ScriptedQueueTest, RemovalSwitchAndRefill) {
    // A descriptor behind a waiting one is not found.
    uint32_t* waiting = descriptor(WLAN_TX_STATUS_PENDING);
    uint32_t* behind = descriptor(WLAN_TX_STATUS_SENT);
    ASSERT_EQ(qmu_add_tx_packet(&fake, 0, 1, waiting), VLTR_OK);
    EXPECT_EQ(regs().read32(0x134), bus_addr(waiting)) << "an idle queue takes its waiting head";
    ASSERT_EQ(qmu_add_tx_packet(&fake, 0, 1, behind), VLTR_OK);
    EXPECT_EQ(qmu_del_tx_packet(&fake, 1, behind, 0), VLTR_ERR_NOT_SUPPORTED);
    EXPECT_EQ(count_logged("packet not found, q=1"), 1u);
    qmu_flush_tx_queue(&fake, 0, 1);
    EXPECT_EQ(regs().read32(0x134), 0u);

    // Switching handles: an empty queue's register is cleared, a waiting head is handed over, a
    // head already sent leaves the register as it is.
    uint32_t* sent = descriptor(WLAN_TX_STATUS_SENT);
    uint32_t* next = descriptor(WLAN_TX_STATUS_PENDING);
    regs().set(0x12C, 0x1234);
    regs().set(0x124, 0x5678);
    regs().set(0x13C, 0x9ABC);
    fake.qmu_handle.active_tx_handle = 0;
    ASSERT_EQ(qmu_add_tx_packet(&fake, 1, 2, sent), VLTR_OK);
    ASSERT_EQ(qmu_add_tx_packet(&fake, 1, 3, next), VLTR_OK);
    EXPECT_EQ(qmu_tx_queue_switch(&fake, 1), VLTR_OK);
    EXPECT_EQ(regs().read32(0x12C), 0x1234u);
    EXPECT_EQ(regs().read32(0x124), bus_addr(next));
    EXPECT_EQ(regs().read32(0x13C), 0u);
    EXPECT_EQ(qmu_tx_queue_switch(&fake, 2), VLTR_ERR_NOT_FOUND);
    qmu_tx_queue_flush(&fake, 1);
    EXPECT_EQ(qmu_tx_queue_switch(&fake, 0), VLTR_OK);

    // A refill that fails while a filled buffer was unlinked gives that buffer back, and the
    // second attempt lists a fresh one.
    qmu_rx_handle_t& rh = fake.qmu_handle.rx_handle;
    uint8_t* filled = static_cast<uint8_t*>(bus_ptr(rh.rx_header->element_ptr));
    dscr_field_set(reinterpret_cast<uint32_t*>(filled), RX_STATUS, WLAN_RX_STATUS_OK);
    const int out = mac_test::buffers_out();
    mac_test::alloc_failures(1);
    bool missed = true;
    EXPECT_EQ(qmu_get_rx_buffer(&fake, bus_addr(rh.rx_header), &missed), nullptr);
    EXPECT_FALSE(missed);
    EXPECT_EQ(rh.rx_list_count, 1);
    EXPECT_EQ(mac_test::buffers_out(), out);
    EXPECT_EQ(rx_status(static_cast<uint8_t*>(bus_ptr(rh.rx_header->element_ptr))), WLAN_RX_STATUS_EMPTY);
    free_rx_buf(&fake, static_cast<uint8_t*>(bus_ptr(rh.rx_header->element_ptr)));
    free_rx_linklist(rh.rx_header);
    rh = {};
}

// Stopping the switch leaves handle 0 active with its frames, handle 1 empty; closing empties
// both, releases their arrays and gives every receive buffer back, the MAC's list head cleared.
TEST_F(ScriptedQueueTest, StoppingTheSwitchAndClosing) {
    qmu_handle_t& h = fake.qmu_handle;
    const int listed = mac_test::buffers_out();
    ASSERT_EQ(qmu_add_rx_buffer(&fake), VLTR_OK);
    uint32_t* kept = descriptor(WLAN_TX_STATUS_PENDING);
    ASSERT_EQ(qmu_add_tx_packet(&fake, 0, 1, kept), VLTR_OK);
    ASSERT_EQ(qmu_add_tx_packet(&fake, 1, 2, descriptor(WLAN_TX_STATUS_PENDING)), VLTR_OK);
    ASSERT_EQ(qmu_add_tx_packet(&fake, 1, 3, descriptor(WLAN_TX_STATUS_PENDING)), VLTR_OK);
    ASSERT_EQ(qmu_tx_queue_switch(&fake, 1), VLTR_OK);
    EXPECT_EQ(regs().read32(0x134), 0u);

    EXPECT_EQ(qmu_tx_stop_queue_switch(&fake), VLTR_OK);
    EXPECT_EQ(h.active_tx_handle, 0);
    EXPECT_EQ(regs().read32(0x134), bus_addr(kept)) << "handle 0's waiting head is handed back";
    EXPECT_EQ(h.tx_handles[1].tx_list_count, 0);
    ASSERT_NE(h.tx_handles[1].tx_header, nullptr);
    EXPECT_EQ(h.tx_handles[1].tx_header[2].element_cnt, 0);
    EXPECT_EQ(h.tx_handles[1].tx_header[3].element_head, nullptr);
    EXPECT_EQ(h.tx_handles[0].tx_list_count, 1);

    qmu_close(&fake);
    for (const qmu_tx_handle_t& th : h.tx_handles) {
        EXPECT_EQ(th.tx_header, nullptr);
        EXPECT_EQ(th.q_tx_last_element_ptr, nullptr);
    }
    EXPECT_EQ(total_pending_pkt_cnt(&h), 0);
    EXPECT_EQ(h.rx_handle.rx_header, nullptr);
    EXPECT_EQ(regs().read32(0x088), 0u);
    EXPECT_EQ(mac_test::buffers_out(), listed - 1) << "every receive buffer is back, the first one's too";
}

// The error interrupt alone is a broken hardware invariant.
TEST_F(MacTest, TheErrorBitAloneStopsTheUnit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            sim::mac::inject_error(0, 0x2A);
            tx_thread_sleep(200);
        },
        "MAC error_isr");
}

}  // namespace

