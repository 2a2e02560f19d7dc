// The message tests' common steps: a record encoded into a frame and decoded back, round
// trips, a table of boundary cases run against a sample, and frames built around a value.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <MessageFrame.h>
#include <per_encoder.h>

#include "tests/j2735/map_spat_samples.h"
#include "tests/support/console_capture.h"
#include "wave/port/linux_malloc.h"

namespace message_test_support {

template <typename Record>
using api = map_spat_samples::message_api<Record>;

constexpr size_t kCapacity = 4096;

template <typename Record>
int encode_frame(const api<Record>& a, Record* item, std::vector<uint8_t>& frame, size_t capacity = kCapacity) {
    frame.assign(capacity, 0);
    size_t out = 0;
    int rc = a.encode(item, frame.data(), frame.size(), &out, 0);
    frame.resize(rc ? 0 : out);
    return rc;
}

// Decodes frame into a record from the tracked heap, runs check on it and frees it.
template <typename Record>
int decode_frame(const api<Record>& a, std::vector<uint8_t> frame, const std::function<void(Record&)>& check = {}) {
    auto back = static_cast<Record*>(tx_alloc(1, sizeof(Record)));
    int rc = a.decode(back, frame.data(), frame.size(), 0);
    if (rc == 0 && check) check(*back);
    a.free(back);
    return rc;
}

// record -> frame -> record -> frame: the two frames are the same.
template <typename Record>
std::vector<uint8_t> round_trip(const api<Record>& a, Record* item) {
    std::vector<uint8_t> first, second;
    EXPECT_EQ(encode_frame(a, item, first), 0) << test_console::output();
    EXPECT_EQ(decode_frame<Record>(a, first, [&](Record& r) {
                  r.message_id = 0;
                  EXPECT_EQ(encode_frame(a, &r, second), 0);
              }),
              0);
    EXPECT_EQ(first, second);
    return first;
}

// One refused or accepted edge: a change to a sample, the expected result and a line.
template <typename Sample>
struct edge {
    std::string name;
    std::function<void(Sample&)> change;
    int rc;
    std::string text;  // printed (empty: nothing checked); a leading '!' means not printed
};

template <typename Sample, typename Record>
void run_edges(const api<Record>& a, const std::vector<edge<Sample>>& edges) {
    for (const auto& e : edges) {
        SCOPED_TRACE(e.name);
        test_console::clear();
        Sample s;
        e.change(s);
        std::vector<uint8_t> frame;
        size_t before = linux_malloc_block_count();
        EXPECT_EQ(encode_frame(a, &s.item, frame), e.rc) << test_console::output();
        EXPECT_EQ(linux_malloc_block_count(), before);
        if (e.rc == 0) {
            EXPECT_EQ(decode_frame<Record>(a, frame), 0);
        }
        if (e.text.empty()) continue;
        if (e.text[0] == '!') {
            EXPECT_EQ(test_console::output().find(e.text.substr(1)), std::string::npos) << test_console::output();
        } else {
            EXPECT_NE(test_console::output().find(e.text), std::string::npos) << test_console::output();
        }
    }
}

// A MessageFrame of the given id whose value is size bytes.
inline std::vector<uint8_t> frame_with_value(long id, size_t size) {
    MessageFrame_t frame{};
    frame.messageId = id;
    std::vector<uint8_t> value(size, 0x5A);
    frame.value.buf = value.data();
    frame.value.size = static_cast<int>(size);
    std::vector<uint8_t> out(size + 16);
    asn_enc_rval_t er = uper_encode_to_buffer(&asn_DEF_MessageFrame, &frame, out.data(), out.size());
    EXPECT_GT(er.encoded, 0);
    out.resize(static_cast<size_t>((er.encoded + 7) / 8));
    return out;
}

}  // namespace message_test_support
