// The TIM, SRM and SSM members of the J2735 demonstration commands on a started stack over the
// recording stand-in of the V2X service: one table of the three drives the loopbacks'
// transcripts, the allocation failures (inside the fills too) and the transmitters with
// receivers on one air, each command on a thread with the console's stack.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/cmd_j2735r63_srm.h"
#include "app/cmd_j2735r63_ssm.h"
#include "app/cmd_j2735r63_tim.h"
#include "app/j2735_demo.h"
#include "j2735/j2735_common.h"
#include "libcli/cli.h"
#include "tests/app/console_commands.h"
#include "tests/app/j2735_demo_support.h"
#include "tests/j2735/asn_converter.h"

namespace {

using console_commands::handler_t;
using console_commands::lines;
using console_commands::run;
using namespace j2735_demo_support;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kStackBound = false;   // sanitizer builds run larger frames
#else
constexpr bool kStackBound = true;
#endif

struct member_case {
    std::string tag, form;
    handler_t loopback, transmit, receive;
    int (*encode_tx)(unsigned char*, size_t, size_t*);
    const char* psid;
    std::vector<uint8_t> head;   // the frame's first bytes; the SSM's whole frame
    size_t frame_length;
    int message_id;
    const char* pdu;
    int fill_allocations;        // the sample's own, beyond the frame buffer and the record
    size_t printed;              // lines of a print-out between its header and its closing line
    std::vector<std::vector<std::string>> runs;   // runs of consecutive lines of the loopback's print-out
    std::vector<std::string> tx_lines;            // lines of the transmit sample's print-out
};

const std::vector<member_case>& members() {
    static const std::vector<member_case> cases = {
        {"TIM", "Tim", cmd_j2735r63_tim, cmd_txTim, cmd_rxTim, _encode_txTim, "123", {0x00, 0x1F, 0x6B}, 110, 31,
         "TravelerInformation", 4, 42,
         {{"data_frames[0].further_info_id = 11 22"},
          {"data_frames[0].regions[0].path.xy.nodes[0].delta.choice = 4",
           "data_frames[0].regions[0].path.xy.nodes[0].delta.node_xy4.x = 4094"},
          {"data_frames[0].work_zone[0].itis = 65535"}},
         {"data_frames[0].work_zone[0].itis = 65535"}},
        {"SRM", "Srm", cmd_j2735r63_srm, cmd_txSrm, cmd_rxSrm, _encode_txSrm, "124", {0x00, 0x1D}, 109, 29,
         "SignalRequestMessage", 1, 34,
         {{"requestor.id.entity_id[0] = 49", "requestor.id.entity_id[1] = 50", "requestor.id.entity_id[2] = 51",
           "requestor.id.entity_id[3] = 52"},
          {"requestor.transitStatus = 255"}},
         {"requestor.transitStatus = 16"}},
        {"SSM", "Ssm", cmd_j2735r63_ssm, cmd_txSsm, cmd_rxSsm, _encode_txSsm, "125",
         {0x00, 0x1E, 0x23, 0x68, 0x0A, 0xC0, 0xFF, 0xFF, 0xFE, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 0x0F, 0x98, 0xC4, 0xC8,
          0xCC, 0xD3, 0xFF, 0xFA, 0xCF, 0x2D, 0xFF, 0x91, 0xE3, 0xFD, 0x7F, 0xC0, 0x56, 0x07, 0xFF, 0xFF, 0xFF, 0xFB, 0x80},
         38, 30, "SignalStatusMessage", 2, 30,
         {{"status[0]->sig_status[0]->requester.id.entity_id[0] = 31",
           "status[0]->sig_status[0]->requester.id.entity_id[1] = 32",
           "status[0]->sig_status[0]->requester.id.entity_id[2] = 33",
           "status[0]->sig_status[0]->requester.id.entity_id[3] = 34"}},
         {"status[0]->sig_status[0]->status = 7"}},
    };
    return cases;
}

std::string header_of(const member_case& c) { return "==========" + c.tag + " Message=========="; }

bool holds_run(const std::vector<std::string>& in, const std::vector<std::string>& run) {
    return std::search(in.begin(), in.end(), run.begin(), run.end()) != in.end();
}

size_t index_of(const std::vector<std::string>& in, const std::string& line, size_t from = 0) {
    const auto it = std::find(in.begin() + static_cast<long>(std::min(from, in.size())), in.end(), line);
    return static_cast<size_t>(it - in.begin());
}

// The dump of a decoder's input at `at`: "size: N ", rows of eight "%02x  " items, "dump complete ".
// The index after it, or 0 when the lines are not the dump of bytes.
size_t after_dump(const std::vector<std::string>& out, size_t at, const std::vector<uint8_t>& bytes) {
    if (at >= out.size() || out[at] != "size: " + std::to_string(bytes.size()) + " ") return 0;
    ++at;
    for (size_t row = 0; row * 8 < bytes.size(); ++row, ++at) {
        std::string expected;
        char item[8];
        for (size_t i = row * 8; i < bytes.size() && i < row * 8 + 8; ++i) {
            std::snprintf(item, sizeof item, "%02x  ", bytes[i]);
            expected += item;
        }
        if (at >= out.size() || out[at] != expected) return 0;
    }
    return at < out.size() && out[at] == "dump complete " ? at + 1 : 0;
}

// The frame as the transmitter encodes it.
std::vector<uint8_t> frame_of(const member_case& c) {
    std::vector<uint8_t> frame(kJ2735DemoFrameSize);
    size_t length = 0;
    EXPECT_EQ(c.encode_tx(frame.data(), frame.size(), &length), 0);
    frame.resize(length);
    return frame;
}

class J2735TimSrmSsm : public J2735Demo {};

// The loopbacks in order: the start and loop-count lines, the codec's lines (the TIM's trace
// and the dump of its 2,048-byte input), the decoded record and the closing line.
TEST_F(J2735TimSrmSsm, LoopbacksPrintTheTranscriptAndTheDecodedSample) {
    for (const member_case& c : members()) [&] {
        SCOPED_TRACE(c.tag);
        test_console::clear();
        ASSERT_EQ(run(c.loopback, {}), 0);
        const std::vector<std::string> out = lines();
        ASSERT_GE(out.size(), 6u);
        EXPECT_EQ(out[0], "Start J2735R63 " + c.tag + " test!");
        EXPECT_EQ(out[1], c.tag + " loopCnt = 1");
        size_t at = index_of(out, "[" + c.tag + "] Encoded success...");
        ASSERT_LT(at, out.size()) << test_console::output();
        ++at;
        if (c.tag == "TIM") {
            EXPECT_EQ(out[2], "msgCnt=127");
            EXPECT_EQ(out[at - 2], "url=TIM URL");
            std::vector<uint8_t> input = frame_of(c);
            input.resize(kJ2735DemoFrameSize, 0);
            at = after_dump(out, at, input);
            ASSERT_NE(at, 0u) << test_console::output();
        } else {
            EXPECT_EQ(at, 3u) << "no trace lines";
        }
        ASSERT_LT(at + 2, out.size());
        EXPECT_EQ(out[at], c.tag + " PER decoding...");
        EXPECT_EQ(out[at + 1], header_of(c));
        EXPECT_EQ(out[at + 2], "message_id = " + std::to_string(c.message_id));
        const auto records = printouts(out, header_of(c));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].size(), c.printed);
        for (const auto& r : c.runs) EXPECT_TRUE(holds_run(records[0], r)) << r.front();
        EXPECT_EQ(out[out.size() - 2], "===============================");
        EXPECT_EQ(out.back(), "J2735R63 " + c.tag + " Test command executed successfully.");
    }();
    // The TIM trace leaves out what the sample does not carry, and its print-out has no line
    // for the content choice or the item choice.
    test_console::clear();
    ASSERT_EQ(run(cmd_j2735r63_tim, {}), 0);
    EXPECT_EQ(count_prefix(lines(), "regional"), 0u);
    for (const std::string& l : lines()) {
        EXPECT_EQ(l.find("content_choice"), std::string::npos) << l;
        EXPECT_EQ(l.find("item_choice"), std::string::npos) << l;
    }
}

// Each allocation fails in turn (the frame buffer, the record, each of the fill's own): the
// member's line once, -9 from the loopback, -9 from the transmit routine, 0 and nothing sent
// from the transmitter, every block given back. The allocation after them is the loopback's
// decoding record: a decoding failure.
TEST_F(J2735TimSrmSsm, AnAllocationFailureAtEachStepIsToldOnceAndLeaksNothing) {
    for (const member_case& c : members()) {
        const std::string line = "[" + c.tag + "] Error: MEMORY_ALLOCATE_FAIL";
        const int allocations = 2 + c.fill_allocations;
        for (int n = 1; n <= allocations; ++n) {
            SCOPED_TRACE(c.tag + " allocation " + std::to_string(n));
            expect_failed_allocation_told(c.loopback, c.transmit, c.tag, c.psid, static_cast<unsigned>(n));
            // The transmit routine alone: the record, then the fill's.
            if (n <= 1 + c.fill_allocations) {
                const size_t before = linux_malloc_block_count();
                test_console::clear();
                j2735_demo_alloc_fail_at(static_cast<unsigned>(n));
                std::vector<uint8_t> frame(kJ2735DemoFrameSize);
                size_t length = 0;
                EXPECT_EQ(c.encode_tx(frame.data(), frame.size(), &length), -MEMORY_ALLOCATE_FAIL);
                EXPECT_EQ(lines(), (std::vector<std::string>{line}));
                EXPECT_EQ(linux_malloc_block_count(), before);
            }
        }
        SCOPED_TRACE(c.tag);
        test_console::clear();
        j2735_demo_alloc_fail_at(static_cast<unsigned>(allocations + 1));
        const size_t before = linux_malloc_block_count();
        EXPECT_EQ(run(c.loopback, {}), -1);
        EXPECT_EQ(linux_malloc_block_count(), before);
        EXPECT_TRUE(has("decode error..."));
        EXPECT_FALSE(has(line));
        j2735_demo_alloc_fail_at(0);
    }
}

// The three receivers at once, each on its own PSID, and the three transmitters on the same
// air: each frame as the radio gets it (the SSM's bytes whole), asn1c's reading of it, each
// receiver's "wsm data len = N" (the TIM's with the dump of its input) and its print-out equal
// to the sample as the transmitter printed it but for the message id. Every command runs on a
// thread with the console's stack and stays inside it.
TEST_F(J2735TimSrmSsm, TheThreeGoOverTheAirWithinTheConsoleStack) {
    v2x_standin::air(true);
    std::vector<std::unique_ptr<background>> receivers;
    for (const member_case& c : members())
        receivers.push_back(std::make_unique<background>([&c] { return run(c.receive, {c.psid}); }, cli_thread_stack_bytes));
    ASSERT_TRUE(eventually([] { return count_line(lines(), "waiting 5s to recv wsm packets") == 3; }))
        << test_console::output();
    std::vector<std::unique_ptr<background>> transmitters;
    for (const member_case& c : members()) {
        transmitters.push_back(std::make_unique<background>(
            [&c] { return run(c.transmit, {c.psid, "12", "18", "FF:FF:FF:FF:FF:FF", "0", "1"}); }, cli_thread_stack_bytes));
        ASSERT_TRUE(transmitters.back()->wait());
        EXPECT_EQ(transmitters.back()->result(), 0) << c.tag;
    }
    for (auto& r : receivers) {
        ASSERT_TRUE(r->wait());
        EXPECT_EQ(r->result(), 0);
    }
    const std::vector<v2x_standin::sent_frame> sent = v2x_standin::sent();
    ASSERT_EQ(sent.size(), members().size());
    const std::vector<std::string> out = lines();
    for (size_t i = 0; i < sent.size(); ++i) [&] {
        const member_case& c = members()[i];
        SCOPED_TRACE(c.tag);
        const v2x_standin::sent_frame& f = sent[i];
        EXPECT_EQ(f.params.channel_id.channel_num, 178);
        ASSERT_GT(f.data.size(), c.frame_length + 1);
        const std::vector<uint8_t> frame(f.data.end() - static_cast<long>(c.frame_length), f.data.end());
        EXPECT_EQ(f.data[f.data.size() - c.frame_length - 1], c.frame_length) << "the WSM's length field";
        EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + static_cast<long>(c.head.size())), c.head);
        if (c.tag == "TIM") {
            const std::vector<uint8_t> digits = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38};
            EXPECT_NE(std::search(frame.begin(), frame.end(), digits.begin(), digits.end()), frame.end());
            EXPECT_NE(after_dump(out, index_of(out, "wsm data len = 110") + 1, frame), 0u) << test_console::output();
        }
        asn_converter::expect_reads_back(c.pdu, frame);

        EXPECT_EQ(count_line(out, "wsm data len = " + std::to_string(c.frame_length)), 1u);
        EXPECT_EQ(count_line(out, "cmd_tx" + c.form + " command executed successfully."), 1u);
        expect_received_as_sent(out, header_of(c), c.printed, c.message_id, c.tx_lines);
        // The sample prints before it is encoded.
        EXPECT_LT(index_of(out, c.tag + " Encode Data:"), index_of(out, "[" + c.tag + "] Encoded success..."));
        if (kStackBound) {
            EXPECT_LT(receivers[i]->stack_used(), cli_thread_stack_bytes);
            EXPECT_LT(transmitters[i]->stack_used(), cli_thread_stack_bytes);
        }
    }();
    EXPECT_EQ(count_line(out, "wme_wsm_service to del success"), 3u);
    EXPECT_TRUE(wsm_table_empty());
}

TEST_F(J2735TimSrmSsm, LoopbacksFitTheConsoleStack) {
    for (const member_case& c : members()) {
        SCOPED_TRACE(c.tag);
        background loop([&c] { return run(c.loopback, {}); }, cli_thread_stack_bytes);
        ASSERT_TRUE(loop.wait());
        EXPECT_EQ(loop.result(), 0);
        if (kStackBound) {
            EXPECT_LT(loop.stack_used(), cli_thread_stack_bytes);
        }
    }
}

}  // namespace
