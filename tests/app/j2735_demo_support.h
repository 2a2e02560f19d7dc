// What the J2735 demonstration command tests share: a started stack on the recording stand-in
// of the V2X service with the tracked allocator's blocks and the kernel's timers counted around
// each test, a command run in a thread of its own, and the print-outs in a transcript.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "app/j2735_demo.h"
#include "tests/app/console_commands.h"
#include "tests/wave/wave_fixture.h"
#include "wave/port/linux_malloc.h"

namespace j2735_demo_support {

using console_commands::lines;

inline size_t count_prefix(const std::vector<std::string>& in, const std::string& prefix) {
    return static_cast<size_t>(std::count_if(in.begin(), in.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}
inline size_t count_line(const std::vector<std::string>& in, const std::string& line) {
    return static_cast<size_t>(std::count(in.begin(), in.end(), line));
}

// The print-outs in a transcript, each the lines from its header to its closing line.
inline std::vector<std::vector<std::string>> printouts(const std::vector<std::string>& in, const std::string& header) {
    std::vector<std::vector<std::string>> out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != header) continue;
        std::vector<std::string> p;
        for (++i; i < in.size() && in[i] != "==============================="; ++i) p.push_back(in[i]);
        out.push_back(p);
    }
    return out;
}

// A command run in a kernel thread of its own, as from a second console.
class background {
public:
    explicit background(std::function<int()> body, size_t stack_bytes = 65536)
        : body_(std::move(body)), stack_(stack_bytes) {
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
    // The deepest the thread's stack was used, in bytes.
    size_t stack_used() {
        _tx_thread_stack_analyze(&thread_);
        return static_cast<size_t>(static_cast<uint8_t*>(thread_.tx_thread_stack_end) -
                                   static_cast<uint8_t*>(thread_.tx_thread_stack_highest_ptr));
    }

private:
    static VOID entry(ULONG self) {
        auto* b = reinterpret_cast<background*>(self);
        b->result_ = b->body_();
        b->done_ = true;
    }
    std::function<int()> body_;
    TX_THREAD thread_{};
    std::vector<uint8_t> stack_;
    volatile bool done_ = false;
    int result_ = -100;
};

// Allocation n of a member's commands fails: the loopback prints its start line and the member's
// line and returns -9; the transmitter prints the line once, returns 0 and sends nothing; every
// block is given back.
inline void expect_failed_allocation_told(console_commands::handler_t loopback, console_commands::handler_t transmit,
                                          const std::string& tag, const std::string& psid, unsigned n) {
    const std::string line = "[" + tag + "] Error: MEMORY_ALLOCATE_FAIL";
    const size_t before = linux_malloc_block_count();
    const size_t sent = v2x_standin::sent().size();
    test_console::clear();
    j2735_demo_alloc_fail_at(n);
    EXPECT_EQ(console_commands::run(loopback, {}), -MEMORY_ALLOCATE_FAIL);
    EXPECT_EQ(linux_malloc_block_count(), before);
    EXPECT_EQ(lines(), (std::vector<std::string>{"Start J2735R63 " + tag + " test!", line}));
    test_console::clear();
    j2735_demo_alloc_fail_at(n);
    EXPECT_EQ(console_commands::run(transmit, {psid, "12", "18", "FF:FF:FF:FF:FF:FF", "0", "1"}), 0);
    EXPECT_EQ(linux_malloc_block_count(), before);
    EXPECT_EQ(count_line(lines(), line), 1u) << test_console::output();
    EXPECT_EQ(count_line(lines(), tag + " Encode Data:"), 0u);
    EXPECT_EQ(v2x_standin::sent().size(), sent);
}

// The transmitter's print-out of its sample and the receiver's of the frame, in out: the
// sample of `printed` lines with message id 0, holding each of tx_lines once; the received
// record the same but for its message id. The two records, or none after a failed check.
inline std::vector<std::vector<std::string>> expect_received_as_sent(const std::vector<std::string>& out,
                                                                     const std::string& header, size_t printed,
                                                                     int message_id,
                                                                     const std::vector<std::string>& tx_lines) {
    const auto records = printouts(out, header);
    EXPECT_EQ(records.size(), 2u) << test_console::output();
    if (records.size() != 2 || records[0].empty() || records[1].empty()) return {};
    EXPECT_EQ(records[0].size(), printed);
    EXPECT_EQ(records[0][0], "message_id = 0");
    EXPECT_EQ(records[1][0], "message_id = " + std::to_string(message_id));
    for (const std::string& l : tx_lines) EXPECT_EQ(count_line(records[0], l), 1u) << l;
    std::vector<std::string> received = records[1];
    received[0] = records[0][0];
    EXPECT_EQ(received, records[0]);
    return records;
}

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

}  // namespace j2735_demo_support
