// The J2735 demonstration commands on a started stack over the recording stand-in of the V2X
// service: the loopback, the transmitter and the receiver, the receiver fed over the stand-in's
// air (a sent frame comes back as from a peer on the channel) or by frames put on the air.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/cmd_dot3_v3.h"
#include "app/cmd_j2735r63_bsm.h"
#include "app/j2735_demo.h"
#include "j2735/j2735_common.h"
#include "tests/app/console_commands.h"
#include "tests/j2735/asn_converter.h"
#include "tests/wave/wave_fixture.h"
#include "wave/port/linux_malloc.h"

namespace {

using console_commands::handler_t;
using console_commands::lines;
using console_commands::run;

size_t count_prefix(const std::vector<std::string>& in, const std::string& prefix) {
    return static_cast<size_t>(std::count_if(in.begin(), in.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}
size_t count_line(const std::vector<std::string>& in, const std::string& line) {
    return static_cast<size_t>(std::count(in.begin(), in.end(), line));
}

// The print-outs in a transcript, each the lines from its header to its closing line.
std::vector<std::vector<std::string>> printouts(const std::vector<std::string>& in, const std::string& header) {
    std::vector<std::vector<std::string>> out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != header) continue;
        std::vector<std::string> p;
        for (++i; i < in.size() && in[i] != "==============================="; ++i) p.push_back(in[i]);
        out.push_back(p);
    }
    return out;
}

const char* const kBsmHeader = "==========BSM Message==========";

// A command run in a kernel thread of its own, as from a second console.
class background {
public:
    explicit background(std::function<int()> body) : body_(std::move(body)) {
        tx_thread_create(&thread_, const_cast<CHAR*>("demo cmd"), entry, reinterpret_cast<ULONG>(this),
                         stack_.data(), stack_.size(), 20, 20, TX_NO_TIME_SLICE, TX_AUTO_START);
    }
    ~background() {
        wait();
        tx_thread_delete(&thread_);
    }
    background(const background&) = delete;
    background& operator=(const background&) = delete;
    // Waits (for up to 60 s of ticks) until the command has returned.
    bool wait() {
        for (int i = 0; i < 120000 && !done_; ++i) tx_thread_sleep(1);
        return done_;
    }
    int result() const { return result_; }

private:
    static VOID entry(ULONG self) {
        auto* b = reinterpret_cast<background*>(self);
        b->result_ = b->body_();
        b->done_ = true;
    }
    std::function<int()> body_;
    TX_THREAD thread_{};
    alignas(16) std::array<uint8_t, 65536> stack_{};
    volatile bool done_ = false;
    int result_ = -100;
};

class J2735Demo : public WaveStack {
protected:
    void SetUp() override {
        WaveStack::SetUp();
        linux_api_init();
        blocks_ = linux_malloc_block_count();
        timers_ = _tx_timer_created_count;
    }
    void TearDown() override {
        j2735_demo_alloc_fail_at(0);
        EXPECT_EQ(linux_malloc_block_count(), blocks_) << "tracked blocks left behind";
        EXPECT_EQ(_tx_timer_created_count, timers_) << "a receive window's timer is left";
        WaveStack::TearDown();
    }
    static bool has(const std::string& line) { return count_line(lines(), line) > 0; }
    // The WSM table holds no entry (every receiver has unregistered).
    static bool wsm_table_empty() {
        wme_mib_request request{};
        request.table = WME_MIB_WSM;
        request.next = 1;
        request.index = -1;
        return wme_mib_get(&request) != 0;
    }
    size_t blocks_ = 0;
    ULONG timers_ = 0;
};

// The transmit sample's frame, as the transmitter encodes it.
std::vector<uint8_t> transmit_frame() {
    std::vector<uint8_t> buf(kJ2735DemoFrameSize);
    size_t length = 0;
    EXPECT_EQ(_encode_txBsm(buf.data(), buf.size(), &length), 0);
    buf.resize(length);
    return buf;
}

TEST_F(J2735Demo, LoopbackPrintsTheDecodedSampleAndGivesEveryBlockBack) {
    ASSERT_EQ(run(cmd_j2735r63_bsm, {"further", "words"}), 0);
    const std::vector<std::string> out = lines();
    const std::vector<std::string> opening = {"Start J2735R63 BSM test!", "BSM loopCnt = 1", "[BSM] Encoded success...",
                                              "BSM PER decoding...", kBsmHeader, "message_id = 20"};
    ASSERT_GE(out.size(), opening.size());
    EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + 6), opening) << test_console::output();
    EXPECT_EQ(out.back(), "J2735R63 BSM Test command executed successfully.");
    EXPECT_EQ(out[out.size() - 2], "===============================");
    const auto records = printouts(out, kBsmHeader);
    ASSERT_EQ(records.size(), 1u);
    const std::vector<std::string>& r = records[0];
    EXPECT_EQ(count_prefix(r, "core_data."), 25u);
    EXPECT_EQ(count_prefix(r, "partII[0].vse->"), 0u);
    EXPECT_EQ(count_prefix(r, "partII[0].suve->"), 0u);
    // Every line is the header's message id, core data or the special-vehicle extension.
    EXPECT_EQ(1 + 25 + count_prefix(r, "partII[0].spve->"), r.size());
    for (const char* line : {"core_data.id = ff ff ff ff", "core_data.accel_set.longitude = 2001",
                             "core_data.size.length = 4095", "partII[0].spve->trailers.connection.pivots = 1",
                             "partII[0].spve->trailers.connection.pivot_offset = -1024",
                             "partII[0].spve->description.priority = 97",
                             "partII[0].spve->trailers.units[0].rear_wheel_offset = -2048",
                             "partII[0].spve->trailers.units[0].crumb_data[0].heading = 240",
                             "partII[0].spve->trailers.units[0].crumb_data[0].position_offset.y = -2048"})
        EXPECT_EQ(count_line(r, line), 1u) << line;
}

// Each allocation of the samples fails in turn: the allocation line, -9 from the loopback, 0
// and nothing sent from the transmitter, every block given back; the loopback's decoding record
// after them is a decoding failure.
TEST_F(J2735Demo, AnAllocationFailureAtEachStepOfTheSamplesIsToldAndLeaksNothing) {
    v2x_standin::air(false);
    int n = 1;
    for (;; ++n) {
        SCOPED_TRACE(n);
        test_console::clear();
        j2735_demo_alloc_fail_at(static_cast<unsigned>(n));
        const size_t before = linux_malloc_block_count();
        int rc = run(cmd_j2735r63_bsm, {});
        EXPECT_EQ(linux_malloc_block_count(), before);
        if (rc != -MEMORY_ALLOCATE_FAIL) {
            EXPECT_EQ(rc, -1);
            EXPECT_TRUE(has("decode error..."));
            break;
        }
        EXPECT_TRUE(has("[BSM] Error: MEMORY_ALLOCATE_FAIL"));
        EXPECT_FALSE(has("BSM loopCnt = 1"));
    }
    EXPECT_EQ(n, 7);   // buffer, record, part II entries, extension, trailer units, their crumbs
    j2735_demo_alloc_fail_at(n + 1);
    EXPECT_EQ(run(cmd_j2735r63_bsm, {}), 0);

    for (n = 1;; ++n) {
        SCOPED_TRACE(n);
        test_console::clear();
        j2735_demo_alloc_fail_at(static_cast<unsigned>(n));
        const size_t before = linux_malloc_block_count();
        EXPECT_EQ(run(cmd_txBsm, {"123", "12", "18", "FF:FF:FF:FF:FF:FF", "0", "1"}), 0);
        EXPECT_EQ(linux_malloc_block_count(), before);
        if (!has("[BSM] Error: MEMORY_ALLOCATE_FAIL")) break;
        EXPECT_TRUE(v2x_standin::sent().empty());
        EXPECT_FALSE(has("BSM Encode Data:"));
    }
    EXPECT_EQ(n, 9);   // buffer, record, entries, extension, path history, position, time, crumbs
    EXPECT_EQ(v2x_standin::sent().size(), 1u);
}

// B's receiver and A's transmitter on one air: five frames 200 ms apart, each decoded and
// printed by the receiver, which closes its window after 5 s and leaves nothing behind.
TEST_F(J2735Demo, TransmitterAndReceiverOverTheAir) {
    v2x_standin::air(true);
    background rx([] { return run(cmd_rxBsm, {"123"}); });
    ASSERT_TRUE(eventually([] { return has("waiting 5s to recv wsm packets"); })) << test_console::output();
    EXPECT_TRUE(has("wme_init success, handle = 1"));
    EXPECT_TRUE(has("wme_wsm_service success"));

    const ULONG start = tx_time_get();
    ASSERT_EQ(run(cmd_txBsm, {"123", "12", "18", "FF:FF:FF:FF:FF:FF", "200", "5"}), 0);
    // The interval is in milliseconds: four sleeps of 400 ticks lie between the first send and
    // the closing line at least.
    EXPECT_GE(tx_time_get() - start, 5u * 400u);
    ASSERT_TRUE(rx.wait());
    EXPECT_EQ(rx.result(), 0);
    const std::vector<std::string> out = lines();

    // The transmitter's lines in their order.
    std::vector<std::string> tx_lines;
    for (const std::string& l : out)
        if (l.rfind("wsm_send", 0) == 0 || l == "BSM Encode Data:" || l == "[BSM] Encoded success..." ||
            l.rfind("cmd_txBsm", 0) == 0 || l == "wme_init success, handle = 2")
            tx_lines.push_back(l);
    EXPECT_EQ(tx_lines, (std::vector<std::string>{"wme_init success, handle = 2", "BSM Encode Data:",
                                                  "[BSM] Encoded success...", "wsm_send success count: 1",
                                                  "wsm_send success count: 2", "wsm_send success count: 3",
                                                  "wsm_send success count: 4", "wsm_send success count: 5",
                                                  "cmd_txBsmPartIIStatus command executed successfully."}));
    const auto records = printouts(out, kBsmHeader);
    ASSERT_EQ(records.size(), 6u) << test_console::output();
    // The sample before encoding: identifier 0, the initial position with all its optional
    // lines, no GNSS status.
    const std::vector<std::string>& sample = records[0];
    EXPECT_EQ(sample[0], "message_id = 0");
    EXPECT_EQ(count_prefix(sample, "partII[0].vse->path_history->initial_position->utc_time->"), 7u);
    EXPECT_EQ(count_prefix(sample, "partII[0].vse->path_history->initial_position->"), 7u + 15u);
    EXPECT_EQ(count_prefix(sample, "partII[0].vse->path_history->curr_gps_status"), 0u);
    EXPECT_EQ(count_line(sample, "partII[0].vse->path_history->initial_position->lat = 900000001"), 1u);
    EXPECT_EQ(count_line(sample, "partII[0].vse->path_history->initial_position->utc_time->offset = 840"), 1u);
    EXPECT_EQ(count_prefix(sample, "partII[0].spve->"), 0u);
    // Each received one is the sample as decoded; every print-out came out whole.
    for (size_t i = 1; i < records.size(); ++i) {
        EXPECT_EQ(records[i][0], "message_id = 20");
        std::vector<std::string> other = records[i];
        other[0] = records[0][0];
        EXPECT_EQ(other, records[0]);
    }
    EXPECT_EQ(count_line(out, "wsm_recv success"), 5u);
    EXPECT_EQ(count_line(out, "wsm data len = 95"), 5u);
    EXPECT_EQ(count_line(out, "BSM PER decoding..."), 5u);
    EXPECT_EQ(out.back(), "wme_wsm_service to del success");

    // On the air: five WSMs for PSID 123 on channel 178 at rate 12 and 18 dBm, each carrying the
    // 95-byte frame that asn1c reads as a BasicSafetyMessage in a MessageFrame.
    const std::vector<v2x_standin::sent_frame> sent = v2x_standin::sent();
    ASSERT_EQ(sent.size(), 5u);
    const std::vector<uint8_t> frame = transmit_frame();
    ASSERT_EQ(frame.size(), 95u);
    for (const v2x_standin::sent_frame& f : sent) {
        EXPECT_EQ(f.if_index, 1);
        EXPECT_EQ(f.params.channel_id.channel_num, 178);
        EXPECT_EQ(f.params.datarate, 12);
        EXPECT_EQ(f.params.power_dbm8, 18 * 8);
        ASSERT_GE(f.data.size(), frame.size());
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), f.data.end() - 95));
        EXPECT_EQ(f.data[f.data.size() - 96], 95);   // the WSM length octet
    }
    const std::string xer = asn_converter::run("MessageFrame", frame);
    EXPECT_NE(xer.find("<messageId>20</messageId>"), std::string::npos) << xer;
    EXPECT_EQ(asn_converter::per_of_xer("MessageFrame", xer), frame);
    const std::vector<uint8_t> value = asn_converter::octets(xer, "value");
    const std::string bsm = asn_converter::run("BasicSafetyMessage", value);
    EXPECT_NE(bsm.find("<msgCnt>127</msgCnt>"), std::string::npos) << bsm;
    EXPECT_NE(bsm.find("<partII-Id>0</partII-Id>"), std::string::npos) << bsm;
    EXPECT_EQ(asn_converter::per_of_xer("BasicSafetyMessage", bsm), value);
    EXPECT_TRUE(wsm_table_empty());
}

// The failure table: command lines and what they print, as one table.
TEST_F(J2735Demo, FailuresPrintTheirLines) {
    const std::vector<std::string> tx_usage = {
        "txBsm <psid> <data_rate> <tx_power> <dest_mac> <interval> <num>",
        "-- usage --",
        "<psid> psid of sending WSMV2 packets, 1 - 127",
        "<data_rate> data rate of sending WSMV2 packets, 6 9 12 18 24 36 48 54",
        "<tx_power> tx power level of sending WSMV2 packets, 12- 25, unit:dBm",
        "<dest_mac> peer mac address of sending WSMV2 packets, format: XX:XX:XX:XX:XX:XX",
        "<interval> the interval of sending packets, 0 - 1000, unit:ms",
        "<num> the number of sending packets, 1 - 10000",
        "-- example --",
        "txBsm 123 6 18 FF:FF:FF:FF:FF:FF 1000 2",
    };
    const std::vector<std::string> rx_usage = {"rxBsm <psid>", "-- usage --",
                                               "<psid> psid of sending WSM packets, 1 - 127", "-- example --",
                                               "rxBsm 123"};
    // Another handle holds PSID 99.
    wme_handle_t other = 0;
    ASSERT_EQ(wme_init(&other), 0);
    uint16_t index = 0;
    const wsm_info held{0, 99};
    ASSERT_EQ(wme_wsm_serv_create(&other, &index, &held), 0);

    struct failure {
        handler_t handler;
        std::vector<std::string> words;
        int result;
        std::vector<std::string> printed;   // the whole transcript, or its lines after "wme_init success"
    };
    const std::vector<std::string> none;
    const failure cases[] = {
        {cmd_txBsm, {"123", "12", "18", "FF:FF:FF:FF:FF:FF", "200"}, 1, tx_usage},
        {cmd_txBsm, {}, 1, tx_usage},
        {cmd_rxBsm, {}, 1, rx_usage},
        {cmd_rxBsm, {"123", "1"}, 1, rx_usage},
        {cmd_txBsm, {"123", "12", "18", "FF-FF-FF-FF-FF-FF", "200", "5"}, 0, {"peerMacAddress invalid..."}},
        {cmd_txBsm, {"123", "12", "18", "FF:FF:FF:FF:FF:FF", "1001", "5"}, 1, tx_usage},
        {cmd_txBsm, {"123", "12", "18", "FF:FF:FF:FF:FF:FF", "0", "10001"}, 1, tx_usage},
        {cmd_txBsm, {"123", "12", "18", "FF:FF:FF:FF:FF:FF", "-1", "1"}, 1, tx_usage},
        {cmd_rxBsm, {"99"}, 0, {"wme_init success, handle = 2", "wme_wsm_service = -5"}},
    };
    for (const failure& c : cases) {
        SCOPED_TRACE(c.words.empty() ? std::string("(no words)") : c.words.front() + " ... " + c.words.back());
        test_console::clear();
        EXPECT_EQ(run(c.handler, c.words), c.result);
        EXPECT_EQ(lines(), c.printed);
    }
    // A refused rate fails the first send; nothing went out and the handle is closed.
    test_console::clear();
    EXPECT_EQ(run(cmd_txBsm, {"123", "7", "18", "FF:FF:FF:FF:FF:FF", "0", "3"}), 0);
    EXPECT_EQ(lines().back(), "wsm_send = -1");
    EXPECT_EQ(count_prefix(lines(), "wsm_send success"), 0u);
    // Nothing of the failed calls is left open: the next handle is the one after `other`.
    wme_handle_t next = 0;
    ASSERT_EQ(wme_init(&next), 0);
    EXPECT_EQ(next, 2);
    wme_exit(&next);
    // num 0 sends nothing and ends with the closing line.
    test_console::clear();
    EXPECT_EQ(run(cmd_txBsm, {"123", "12", "18", "FF:FF:FF:FF:FF:FF", "1000", "0"}), 0);
    EXPECT_EQ(lines().back(), "cmd_txBsmPartIIStatus command executed successfully.");
    EXPECT_TRUE(v2x_standin::sent().empty());
    wme_exit(&other);
}

// A member whose frame does not fit a WSM: the transmitter names the length and sends nothing.
int long_frame_encode(void*, unsigned char* buf, size_t, size_t* length, unsigned char) {
    std::fill(buf, buf + 1481, 0x5A);
    *length = 1481;
    return 0;
}
std::atomic<int> stop_long{0};

TEST_F(J2735Demo, AFrameTooLongForAWsmIsToldAndNotSent) {
    const j2735_demo_member long_member = {
        "LONG", "long", "Long", "long_member.c", 16, [](void*) { return 0; }, [](void*) { return 0; },
        long_frame_encode, [](void*, unsigned char*, size_t, unsigned char) { return -3; },
        [](void* r) { j2735_demo_free("long_member.c", r); }, [](void* r) { j2735_demo_free("long_member.c", r); },
        [](const void*) {}, false, "cmd_txLong command executed successfully.", "", "", &stop_long,
        [](ULONG) { stop_long = 1; }};
    char* argv[] = {const_cast<char*>("123"), const_cast<char*>("12"), const_cast<char*>("18"),
                    const_cast<char*>("FF:FF:FF:FF:FF:FF"), const_cast<char*>("0"), const_cast<char*>("1")};
    EXPECT_EQ(j2735_demo_transmit(long_member, argv, 6), 0);
    EXPECT_TRUE(has("long frame of 1481 bytes is too long for a WSM (at most 1480)")) << test_console::output();
    EXPECT_TRUE(v2x_standin::sent().empty());
}

// With nothing on the air the receiver reports each empty wait and closes after its window.
TEST_F(J2735Demo, AQuietWindowEndsAfterFiveSeconds) {
    const ULONG start = tx_time_get();
    EXPECT_EQ(run(cmd_rxBsm, {"123"}), 0);
    EXPECT_GE(tx_time_get() - start, kJ2735DemoWindowTicks);
    const std::vector<std::string> out = lines();
    // One wait of 0.5 s after another: about ten in 5 s.
    EXPECT_GE(count_line(out, "wsm_recv = -3"), 8u);
    EXPECT_LE(count_line(out, "wsm_recv = -3"), 11u);
    EXPECT_EQ(out.size(), 3u + count_line(out, "wsm_recv = -3") + 1u) << test_console::output();
    EXPECT_EQ(out.back(), "wme_wsm_service to del success");
    EXPECT_TRUE(wsm_table_empty());
}

// A WSM on the receiver's PSID that is no BSM ends the window at once with -1; "?" is PSID 0.
TEST_F(J2735Demo, AFrameThatDoesNotDecodeEndsTheWindow) {
    v2x_standin::air(true);
    for (const char* psid : {"123", "?"}) {
        SCOPED_TRACE(psid);
        test_console::clear();
        background rx([psid] { return run(cmd_rxBsm, {psid}); });
        ASSERT_TRUE(eventually([] { return has("waiting 5s to recv wsm packets"); })) << test_console::output();
        const ULONG start = tx_time_get();
        // Zero-filled WSMs from the 1609.3 test command of another handle.
        wme_handle_t sender = 0;
        ASSERT_EQ(wme_init(&sender), 0);
        const std::string h = std::to_string(sender);
        const std::string p = psid[0] == '?' ? "0" : psid;
        EXPECT_EQ(run(cmd_dot3_wsm_send, {h, p, "1", "178", "12", "18", "FF:FF:FF:FF:FF:FF", "20", "0", "1"}), 0);
        ASSERT_TRUE(rx.wait());
        EXPECT_LT(tx_time_get() - start, kJ2735DemoWindowTicks);
        EXPECT_EQ(rx.result(), -1);
        const std::vector<std::string> out = lines();
        EXPECT_EQ(count_line(out, "wsm data len = 20"), 1u) << test_console::output();
        EXPECT_EQ(count_line(out, "decode error..."), 1u);
        EXPECT_EQ(out.back(), "wme_wsm_service to del success");
        EXPECT_EQ(count_prefix(out, "rxBsm <psid>"), 0u);
        EXPECT_TRUE(wsm_table_empty());
        wme_exit(&sender);
    }
}

}  // namespace
