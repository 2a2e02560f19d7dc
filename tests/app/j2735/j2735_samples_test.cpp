// The TIM, SRM and SSM members' samples: their frames (the SSM's bytes, the TIM's and SRM's
// lengths and first bytes), the print-outs of the samples and of the records decoded from
// them (line counts and named lines), failed allocations inside the fills, and the releases.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/j2735/j2735_samples.h"
#include "tests/j2735/j2735_test_support.h"

namespace {

using namespace j2735_demo;

// One member: its sample encoded into a 2048-byte frame buffer, and the same frame decoded and
// printed.
struct member {
    // Goes into the expected console text, such as "[TIM] Encoded success..." and "==========TIM
    // Message==========", so it must be spelled just as the commands print it.
    std::string tag;
    // Allocates and fills the sample, encodes it into frame, prints it, releases it: the first
    // failure's code.
    std::function<int(std::vector<uint8_t>& frame)> encode_sample;
    // Decodes frame into a fresh record, prints and releases it.
    std::function<int(std::vector<uint8_t>& frame)> decode_and_show;
    // Allocates and fills the sample, then releases it.
    std::function<int()> fill_only;
    // What the decoded record prints as its message_id; the sample prints 0. It is also in the
    // frame's first two bytes: 31 is 0x00 0x1F.
    int message_id;
    size_t length;
    // The byte after the message id counts the bytes that follow it: 0x6B is 107 for the TIM's
    // 110-byte frame, 0x23 is 35 for the SSM's 38. A change to a sample that alters its length
    // therefore changes the head as well.
    std::vector<uint8_t> head;  // the frame's first bytes (the whole frame for the SSM)
    int lines;                   // between the header and the closing line
    // Each entry is searched for as one piece of text, so an entry of several lines also fixes
    // their order and that nothing is printed between them.
    std::vector<std::string> named;
};

// Runs a sample through its whole life and returns the first failure's code. Once the record
// exists it is released on every path, also after a fill that stopped halfway, so the release
// routine must cope with a partly filled record. Record has to be named by the caller, since it
// cannot be deduced through the std::function parameter from a plain function or a lambda.
template <typename Record>
int encode_sample(std::vector<uint8_t>& frame, void* (*calloc)(size_t, size_t), const std::function<int(Record*)>& fill,
                  int (*encode)(Record*, unsigned char*, size_t, size_t*, unsigned char), void (*show)(const Record*),
                  void (*release)(Record*)) {
    auto record = static_cast<Record*>(calloc(1, sizeof(Record)));
    if (record == nullptr) return -MEMORY_ALLOCATE_FAIL;
    int rc = fill(record);
    size_t out = 0;
    frame.assign(2048, 0);
    // Printed ahead of encoding, so the print-out shows the record as the fill left it.
    if (rc == 0) show(record);
    if (rc == 0) rc = encode(record, frame.data(), frame.size(), &out, 1);
    // Cuts the 2048-byte buffer to what the encoder wrote, 110 bytes for the TIM. After a failure
    // the frame is empty, so no zero-filled buffer can pass for one.
    frame.resize(rc ? 0 : out);
    release(record);
    return rc;
}

// The fill and the release without the encoder or the print-out, for the failed-allocation test.
// The fill's code is returned after the release, so blocks taken before the failure are given back
// as well.
template <typename Record>
int fill_only(void* (*calloc)(size_t, size_t), const std::function<int(Record*)>& fill, void (*release)(Record*)) {
    auto record = static_cast<Record*>(calloc(1, sizeof(Record)));
    if (record == nullptr) return -MEMORY_ALLOCATE_FAIL;
    int rc = fill(record);
    release(record);
    return rc;
}

// The record comes from tx_alloc and goes back through the j2735r63 release, while the samples
// pair the member's own calloc with the _cmd release. Keep each pair together when adding a
// member. The record is released whether or not the frame decoded.
template <typename Record>
int decode_and_show(std::vector<uint8_t>& frame, int (*decode)(Record*, unsigned char*, size_t, unsigned char),
                    void (*show)(const Record*), void (*release)(Record*)) {
    auto record = static_cast<Record*>(tx_alloc(1, sizeof(Record)));
    int rc = decode(record, frame.data(), frame.size(), 1);
    if (rc == 0) show(record);
    release(record);
    return rc;
}

// The order matters: the print-and-read-back test takes members()[0] as the TIM. The transit
// status changes the SRM row alone; its lambdas capture it by value, so they stay valid after this
// function has returned.
std::vector<member> members(uint8_t srm_transit_status = 255) {
    return {
        {"TIM",
         [](std::vector<uint8_t>& f) {
             return encode_sample<tim_standard_item>(f, j2735_tim_calloc, _fill_tim_standard_item, j2735r63_tim_encode,
                                                     _show_tim_standard_item, _cmd_tim_free_struct);
         },
         [](std::vector<uint8_t>& f) {
             return decode_and_show<tim_standard_item>(f, j2735r63_tim_decode, _show_tim_standard_item, j2735r63_tim_free_struct);
         },
         [] { return fill_only<tim_standard_item>(j2735_tim_calloc, _fill_tim_standard_item, _cmd_tim_free_struct); },
         31, 110, {0x00, 0x1F, 0x6B}, 42,
         {"data_frames[0].further_info_id = 11 22\n",
          "data_frames[0].regions[0].path.xy.nodes[0].delta.choice = 4\n"
          "data_frames[0].regions[0].path.xy.nodes[0].delta.node_xy4.x = 4094\n",
          "data_frames[0].work_zone[0].itis = 65535\n", "packet_id = 12345678\n", "data_frames[0].url = TIM URL\n"}},
        {"SRM",
         [srm_transit_status](std::vector<uint8_t>& f) {
             // The SRM fill takes the transit status as a second argument, so a lambda binds it to
             // fit the one-argument fill that the templates call.
             return encode_sample<srm_standard_item>(
                 f, j2735_srm_calloc, [srm_transit_status](srm_standard_item* s) { return _fill_srm_standard_item(s, srm_transit_status); },
                 j2735r63_srm_encode, _show_srm_standard_item, _cmd_srm_free_struct);
         },
         [](std::vector<uint8_t>& f) {
             return decode_and_show<srm_standard_item>(f, j2735r63_srm_decode, _show_srm_standard_item, j2735r63_srm_free_struct);
         },
         [srm_transit_status] {
             return fill_only<srm_standard_item>(
                 j2735_srm_calloc, [srm_transit_status](srm_standard_item* s) { return _fill_srm_standard_item(s, srm_transit_status); },
                 _cmd_srm_free_struct);
         },
         29, 109, {0x00, 0x1D}, 34,
         {"requestor.transitStatus = " + std::to_string(srm_transit_status) + "\n",
          "requestor.id.entity_id[0] = 49\nrequestor.id.entity_id[1] = 50\nrequestor.id.entity_id[2] = 51\n"
          "requestor.id.entity_id[3] = 52\n",
          "requests[0].request.inBoundLane.lane = 255\n", "requests[0].request.outBoundLane.connection = 255\n",
          "requestor.routeName = SRM_RequestorDescription_routeName\n"}},
        {"SSM",
         [](std::vector<uint8_t>& f) {
             return encode_sample<ssm_standard_item>(f, j2735_ssm_calloc, _fill_ssm_standard_item, j2735r63_ssm_encode,
                                                     _show_ssm_standard_item, _cmd_ssm_free_struct);
         },
         [](std::vector<uint8_t>& f) {
             return decode_and_show<ssm_standard_item>(f, j2735r63_ssm_decode, _show_ssm_standard_item, j2735r63_ssm_free_struct);
         },
         [] { return fill_only<ssm_standard_item>(j2735_ssm_calloc, _fill_ssm_standard_item, _cmd_ssm_free_struct); },
         30, 38,
         {0x00, 0x1E, 0x23, 0x68, 0x0A, 0xC0, 0xFF, 0xFF, 0xFE, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 0x0F, 0x98, 0xC4, 0xC8,
          0xCC, 0xD3, 0xFF, 0xFA, 0xCF, 0x2D, 0xFF, 0x91, 0xE3, 0xFD, 0x7F, 0xC0, 0x56, 0x07, 0xFF, 0xFF, 0xFF, 0xFB, 0x80},
         30,
         {"status[0]->sig_status[0]->requester.id.entity_id[0] = 31\n"
          "status[0]->sig_status[0]->requester.id.entity_id[1] = 32\n"
          "status[0]->sig_status[0]->requester.id.entity_id[2] = 33\n"
          "status[0]->sig_status[0]->requester.id.entity_id[3] = 34\n",
          "status[0]->sig_status[0]->outboundOn.intersection_access_point_choice = 3\n", "status[0]->sig_status[0]->status = 7\n"}},
    };
}

// The lines of the print-out that starts at from (header excluded, up to the closing line).
int lines_of_print_out(const std::string& out, const std::string& header, size_t from, size_t* end = nullptr) {
    // Returns the number of newlines between the header and the closing line, or -1 when either is
    // missing, which can match no member's count. The header brings its own newline, so that one
    // is not counted: a header, two lines and the closing line give 2. On success *end is the
    // position of the closing line; on -1 it is left as it was.
    size_t start = out.find(header, from);
    if (start == std::string::npos) return -1;
    start += header.size();
    size_t close = out.find("===============================\n", start);
    if (close == std::string::npos) return -1;
    if (end) *end = close;
    return static_cast<int>(std::count(out.begin() + static_cast<long>(start), out.begin() + static_cast<long>(close), '\n'));
}

using J2735SamplesTest = J2735Test;

TEST_F(J2735SamplesTest, SamplesEncodePrintAndReadBack) {
    // Two values of the SRM's transit status, 16 and 255. Both must give the same frame length and
    // the same number of lines; only the transitStatus line differs. The TIM and SSM rows do not
    // depend on it and simply run twice.
    for (uint8_t transit_status : {16, 255}) {
        for (const auto& m : members(transit_status)) {
            SCOPED_TRACE(m.tag + " " + std::to_string(transit_status));
            test_console::clear();
            std::vector<uint8_t> frame;
            ASSERT_EQ(m.encode_sample(frame), 0) << console();
            // Fatal on purpose: the next check copies the first head.size() bytes of the frame and
            // would run past the end of a shorter one.
            ASSERT_EQ(frame.size(), m.length);
            EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + static_cast<long>(m.head.size())), m.head);
            EXPECT_NE(console().find("[" + m.tag + "] Encoded success..."), std::string::npos);
            const std::string header = "==========" + m.tag + " Message==========\n";
            size_t end = 0;
            EXPECT_EQ(lines_of_print_out(console(), header, 0, &end), m.lines) << console();
            EXPECT_NE(console().find("message_id = 0\n"), std::string::npos) << "the sample's identifier stays 0";
            for (const auto& n : m.named) EXPECT_NE(console().find(n), std::string::npos) << n << console();

            // The sample's print-out has the same header and the same named lines as the decoded
            // record's. Left in the transcript, it would satisfy the checks below even if decoding
            // printed nothing.
            test_console::clear();
            ASSERT_EQ(m.decode_and_show(frame), 0) << console();
            EXPECT_NE(console().find(m.tag + " PER decoding..."), std::string::npos);
            EXPECT_EQ(lines_of_print_out(console(), header, 0), m.lines) << console();
            // The identifier is now the one read from the frame, the one line expected to differ
            // between the two print-outs.
            EXPECT_NE(console().find("message_id = " + std::to_string(m.message_id) + "\n"), std::string::npos);
            for (const auto& n : m.named) EXPECT_NE(console().find(n), std::string::npos) << n << console();
        }
    }
    // The TIM print-out has no line for the content choice or the work zone's item choice.
    test_console::clear();
    std::vector<uint8_t> frame;
    ASSERT_EQ(members()[0].encode_sample(frame), 0);
    EXPECT_EQ(console().find("content_choice"), std::string::npos);
    EXPECT_EQ(console().find("item_choice"), std::string::npos);
}

// A failed allocation inside a fill prints the member's line and ends with -9; whatever was
// filled so far is released with the record.
TEST_F(J2735SamplesTest, FailedAllocationsInsideTheFills) {
    for (const auto& m : members()) {
        SCOPED_TRACE(m.tag);
        test_console::clear();
        // The lambda hands the fill's code back so that the helper can tell a failed run from a
        // complete one. Each failed run must end with the allocation code and no other.
        int failures = failures_until_success([&] {
            int rc = m.fill_only();
            if (rc != 0) {
                EXPECT_EQ(rc, -MEMORY_ALLOCATE_FAIL) << console();
            }
            return rc;
        });
        // The record's own allocation accounts for one failure, so more than one shows that
        // allocations inside the fill were made to fail too.
        EXPECT_GT(failures, 1);
        // The transcript is not cleared between the runs, so this asks for the member's line at
        // least once over all of them, not once per failure.
        EXPECT_NE(console().find("[" + m.tag + "] Error: MEMORY_ALLOCATE_FAIL"), std::string::npos);
    }
}

// Each release must accept a null record, print its line and return. The texts are written out
// instead of being built from the tag because the SSM's names free_struct() where the others name
// free_tim_struct() and free_srm_struct().
TEST_F(J2735SamplesTest, NullRecordsOfTheReleases) {
    _cmd_tim_free_struct(nullptr);
    _cmd_srm_free_struct(nullptr);
    _cmd_ssm_free_struct(nullptr);
    for (const char* text : {"[TIM] Error: free_tim_struct() input is NULL", "[SRM] Error: free_srm_struct() input is NULL",
                             "[SSM] Error: free_struct() input is NULL"})
        EXPECT_NE(console().find(text), std::string::npos) << text;
}

}  // namespace
