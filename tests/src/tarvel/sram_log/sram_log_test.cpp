// The SRAM log over internal SRAM as the launcher maps it (noise at power-on), with the kernel
// running: validity, the 8 KiB limit, the printed lines, the dump step, and appends from
// several threads and an interrupt.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "records_console.h"
#include "sim_cpu.h"
#include "tarvel/sram_log/sram_log.h"
#include "tx_api.h"

namespace {

// The record sits at a fixed address, so a test can reach past the API and spoil its magic.
sram_log_t& record() { return *reinterpret_cast<sram_log_t*>(uintptr_t(SRAM_LOG_ADDR)); }

class SramLog : public ::testing::Test {
protected:
    // The memory must be mapped before the clear writes to it, and the clear must succeed because
    // the other calls refuse a record without a valid magic. Taking the syslog last drops lines
    // left by an earlier test.
    void SetUp() override {
        records_test::memory_map();
        ASSERT_EQ(sram_log_clear(), VLTR_OK);
        records_test::syslog_take();
    }
    // The buffer is one byte larger than the text area. The size goes in as capacity and comes
    // back as the bytes read, so the resize leaves exactly the stored text, NULs included.
    std::string text() {
        std::string s(SRAM_LOG_TEXT_SIZE + 1, '\0');
        size_t n = s.size();
        EXPECT_EQ(sram_log_read(s.data(), &n), VLTR_OK);
        s.resize(n);
        return s;
    }
};

TEST_F(SramLog, InvalidRecordRefusesEverythingButClearAndReadsNoPanic) {
    record().magic = 0x12345678;   // power-on contents
    size_t n = 0;
    char buf[4];
    // Starts nonzero so that the 0 expected below has to be written by the call.
    int panic = 7;
    EXPECT_EQ(sram_log_length_get(&n), VLTR_ERR_INVALID_STATE);
    EXPECT_EQ(sram_log_read(buf, &n), VLTR_ERR_INVALID_STATE);
    EXPECT_EQ(sram_log_append("x", 1), VLTR_ERR_INVALID_STATE);
    EXPECT_EQ(sram_log_panic_set(1), VLTR_ERR_INVALID_STATE);
    EXPECT_EQ(sram_log_panic_get(&panic), VLTR_OK);
    EXPECT_EQ(panic, 0);
    EXPECT_EQ(sram_log_print_to_syslog(3), VLTR_OK);
    EXPECT_TRUE(records_test::syslog_take().empty());
    // The record is still invalid here, so these two results show that arguments are checked
    // before the magic.
    EXPECT_EQ(sram_log_length_get(nullptr), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(sram_log_append(nullptr, 1), VLTR_ERR_INVALID_ARG);
}

TEST_F(SramLog, FullTextFitsAndOneMoreByteIsRefusedWhole) {
    std::string full(SRAM_LOG_TEXT_SIZE - 1, 'a');
    ASSERT_EQ(sram_log_append(full.data(), full.size()), VLTR_OK);
    // One byte is free and two are offered. Had the refused call stored its first byte, the append
    // of "b" that follows would find no room.
    EXPECT_EQ(sram_log_append("bc", 2), VLTR_ERR_NO_MEMORY);
    ASSERT_EQ(sram_log_append("b", 1), VLTR_OK);
    EXPECT_EQ(sram_log_append("c", 1), VLTR_ERR_NO_MEMORY);
    size_t n = 0;
    ASSERT_EQ(sram_log_length_get(&n), VLTR_OK);
    EXPECT_EQ(n, SRAM_LOG_TEXT_SIZE);
    EXPECT_EQ(text(), full + "b");
    char small[3];
    size_t size = sizeof small;
    // A buffer shorter than the text is no error: the read fills it and reports its 3 bytes.
    ASSERT_EQ(sram_log_read(small, &size), VLTR_OK);
    EXPECT_EQ(size, 3u);
}

TEST_F(SramLog, PrintsBannerLinesAndClosingRule) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    // Text splits at newlines and at NULs, a percent sign is printed as it stands, and a long run
    // breaks every 199 characters: 450 = 199 + 199 + 52.
    const std::vector<Case> cases = {
        {"first text\nsecond text", {"first text", "second text"}},
        {std::string("a\0b\n", 4), {"a", "b"}},
        {"100% sure\n", {"100% sure"}},
        {std::string(450, 'x'), {std::string(199, 'x'), std::string(199, 'x'), std::string(52, 'x')}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(sram_log_clear(), VLTR_OK);
        ASSERT_EQ(sram_log_append(c.text.data(), c.text.size()), VLTR_OK);
        ASSERT_EQ(sram_log_print_to_syslog(3), VLTR_OK);
        std::vector<std::string> expected = {"**************SRAM LOG**************"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        expected.push_back("************************************");
        EXPECT_EQ(records_test::syslog_take(), expected) << c.text;
    }
    ASSERT_EQ(sram_log_clear(), VLTR_OK);
    ASSERT_EQ(sram_log_print_to_syslog(3), VLTR_OK);
    EXPECT_TRUE(records_test::syslog_take().empty());   // an empty log prints nothing
}

TEST_F(SramLog, DumpPrintsOnlyAfterAPanicAndAlwaysClears) {
    // The second round relies on the first having cleared the text although nothing was printed.
    for (int panic : {0, 1}) {
        ASSERT_EQ(sram_log_append("report\n", 7), VLTR_OK);
        ASSERT_EQ(sram_log_panic_set(panic), VLTR_OK);
        ASSERT_EQ(sram_log_dump_and_clear(), VLTR_OK);
        auto lines = records_test::syslog_take();
        // Three lines are the banner, "report" and the closing rule.
        EXPECT_EQ(lines.size(), panic ? 3u : 0u);
        size_t n = 1;
        int flag = 1;
        ASSERT_EQ(sram_log_length_get(&n), VLTR_OK);
        ASSERT_EQ(sram_log_panic_get(&flag), VLTR_OK);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(flag, 0);
    }
    record().magic = 0;   // a power-on record is cleared silently
    ASSERT_EQ(sram_log_dump_and_clear(), VLTR_OK);
    EXPECT_TRUE(records_test::syslog_take().empty());
    EXPECT_EQ(record().magic, SRAM_LOG_MAGIC);
}

// Threads of one priority with time slices and an interrupt handler append chunks at once, the
// interrupt raised inside the append, between its room check and its copy: every chunk lands
// whole and the length adds up.
constexpr int kWriters = 3;
// Even if an interrupt append joined each of the 3 * 40 thread appends, 240 chunks of 16 bytes
// make 3840, well under the limit, so no append is short of room.
constexpr int kChunks = 40;
constexpr char kChunk[] = "0123456789abcdef";
TX_THREAD writers[kWriters];
alignas(16) unsigned char writer_stacks[kWriters][16384];
TX_SEMAPHORE done;
int isr_appends;

// Set while the handler's own append runs. That append reaches the hook too, which would otherwise
// raise the interrupt again from inside itself.
bool in_isr;

void writer(ULONG) {
    for (int i = 0; i < kChunks; i++) {
        // The result is not checked here; a lost chunk shows up later in the total length. The
        // size leaves out the terminating NUL.
        sram_log_append(kChunk, sizeof kChunk - 1);
        tx_thread_relinquish();
    }
    tx_semaphore_put(&done);
}

// Inside a writer's append: the interrupt comes, and is taken at once unless masked.
void raise_inside_append() {
    if (in_isr) return;
    sim::cpu::irq_raise(5);
    sim::cpu::preempt_point();
}

void isr() {
    sim::cpu::irq_lower(5);
    in_isr = true;
    if (sram_log_append(kChunk, sizeof kChunk - 1) == VLTR_OK) isr_appends++;
    in_isr = false;
}

TEST_F(SramLog, AppendsFromThreadsAndInterruptsLandWhole) {
    sim::cpu::irq_bind(5, isr);
    // The handler and the hook must be in place before the writers are created, as they start on
    // their own.
    sram_log_append_hook_set(raise_inside_append);
    ASSERT_EQ(tx_semaphore_create(&done, "writers done", 0), TX_SUCCESS);
    for (int i = 0; i < kWriters; i++)
        ASSERT_EQ(tx_thread_create(&writers[i], "sram log writer", writer, 0, writer_stacks[i], sizeof writer_stacks[i],
                                   20, 20, 1, TX_AUTO_START),
                  TX_SUCCESS);
    // One get for each writer, with a timeout so that a stuck writer fails the test instead of
    // hanging it. Only after the last one is isr_appends final.
    for (int i = 0; i < kWriters; i++) ASSERT_EQ(tx_semaphore_get(&done, 2000), TX_SUCCESS);
    std::string t = text();
    size_t chunks = size_t(kWriters * kChunks + isr_appends);
    EXPECT_GT(isr_appends, 0);
    ASSERT_EQ(t.size(), chunks * (sizeof kChunk - 1));
    // Chunks are all alike, so their order does not matter, but one that is torn or overlapped
    // breaks the comparison at its 16-byte slot.
    for (size_t i = 0; i < chunks; i++) EXPECT_EQ(t.substr(i * 16, 16), kChunk);
    for (auto& w : writers) tx_thread_delete(&w);
    sram_log_append_hook_set(nullptr);
}

}  // namespace
