// The fatal report of each trap entry and the halt that follows it, with the kernel running in
// the test thread. The halt is left through the core's wait-for-interrupt, as the launcher's
// --leave-halt does, here by throwing back into the test.
#include <gtest/gtest.h>

#include <string>

#include "chip_cp15.h"
#include "records_console.h"
#include "sim_chip.h"
#include "tarvel/exception/exception.h"
#include "tarvel/sysinfo/system_info.h"
#include "tx_api.h"

namespace {

// Thrown by leave() from inside the halt and caught in fatal(), which is how control gets back
// from code that does not return.
struct LeftHalt {};
[[noreturn]] void leave() { throw LeftHalt{}; }

// Runs a trap entry into the halt and back; returns the console text.
template <typename Entry>
std::string fatal(Entry entry, uint64_t halt_ms = 0) {
    // Text left on the console by earlier work is thrown away, so the returned string holds this
    // one report.
    records_test::console_take();
    sim::chip::halt_leave_set(halt_ms, leave);
    // The halt is left by an exception, which skips the rest of the entry, so the interrupt
    // posture is saved here and put back by hand after the catch.
    UINT posture = tx_interrupt_control(TX_INT_ENABLE);
    bool left = false;
    try {
        entry();
    } catch (const LeftHalt&) {
        left = true;
    }
    tx_interrupt_control(posture);
    // With the hook removed, a later halt cannot throw LeftHalt where nothing catches it.
    sim::chip::halt_leave_set(0, nullptr);
    // An entry that returned by itself leaves the flag false, so this also proves that the entry
    // reached the halt.
    EXPECT_TRUE(left);
    return records_test::console_take();
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count too.
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}

class FatalReport : public ::testing::Test {
protected:
    void SetUp() override {
        records_test::memory_map();
        static system_info_config_t config{};
        ASSERT_EQ(system_info_init(&config), VLTR_OK);
    }
};

TEST_F(FatalReport, EachTrapReportsItsTypeReasonAndOperation) {
    struct Case {
        const char* name;
        void (*entry)(const exception_arm_regs_t*);
        uint32_t fsr, far;
        const char* expected;
    };
    // The status words follow ARM's short-descriptor layout: bit 11 marks a write, and the reason
    // is bits 3:0 with bit 10 on top. So 0x808 is a write with status 8, and 0x406 a read with
    // status 0x16. An undefined instruction has no fault address, so its row expects the PC set
    // below.
    const Case cases[] = {
        {"data abort, write", tarvel_do_data_abort, 0x808, 0xDEAD0004,
         "Fault type: Data abort\nFault reason: Sync External\nFaulted operation: write dead0004\n"},
        {"data abort, read", tarvel_do_data_abort, 0x001, 0x00000003,
         "Fault type: Data abort\nFault reason: Alignment\nFaulted operation: read 00000003\n"},
        {"data abort, async", tarvel_do_data_abort, 0x406, 0x10,
         "Fault type: Data abort\nFault reason: Async External\nFaulted operation: read 00000010\n"},
        {"prefetch abort", tarvel_do_prefetch_abort, 0x00D, 0x50001000,
         "Fault type: Prefetch abort\nFault reason: Permission\nFaulted operation: fetch 50001000\n"},
        {"undefined instruction", tarvel_do_undef_instruction, 0, 0,
         "Fault type: Undefined instruction\nFault reason: Unknown\nFaulted operation: execute 50000168\n"},
        {"unused vector", tarvel_do_not_used, 0, 0,
         "Fault type: N/A\nFault reason: Unknown\nFaulted operation: N/A 00000000\n"},
    };
    for (const Case& c : cases) {
        // Data aborts have their own status and address registers; the other entries get the
        // instruction pair. The last two rows write zeros there, which clears what the prefetch
        // row left.
        bool data = c.entry == tarvel_do_data_abort;
        cp15_write(data ? cp15_reg::DFSR : cp15_reg::IFSR, c.fsr);
        cp15_write(data ? cp15_reg::DFAR : cp15_reg::IFAR, c.far);
        // Zeroed first, which is why the report must show SP as 00000000.
        exception_arm_regs_t regs{};
        regs.r0 = 0x11;
        regs.lr = 0x50000201;
        regs.pc = 0x50000168;
        regs.cpsr = 0x3F;   // IRQ on, Thumb
        std::string out = fatal([&] { c.entry(&regs); });
        EXPECT_NE(out.find("\n\n************ ARM PANIC ************\n"), std::string::npos) << c.name;
        EXPECT_NE(out.find(c.expected), std::string::npos) << c.name << "\n" << out;
        EXPECT_NE(out.find("\"test runner\" \nPC : 50000168\tLR : 50000201\tSP : 00000000"), std::string::npos)
            << c.name;
        EXPECT_NE(out.find("r0 : 00000011\nIRQ: on         Thumb: on\nLast thread's stack dump follows ...\n"),
                  std::string::npos)
            << c.name;
        EXPECT_NE(out.find("+----------------------------+\n|Press ctrl-c for system info|\n"
                           "+----------------------------+\n"),
                  std::string::npos)
            << c.name;
    }
}

TEST_F(FatalReport, ExitReportsAnAbnormalExitWithTheCapturedStack) {
    std::string out = fatal([] { tarvel_exit_exception_report(1); });
    EXPECT_NE(out.find("Fault type: N/A\nFault reason: Abnormal exit\nFaulted operation: N/A 00000000\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("IRQ: on         Thumb: off\n"), std::string::npos);
    // 512 bytes of the thread's stack: 16 lines of eight words, then an empty line.
    size_t dump = out.find("Last thread's stack dump follows ...\n");
    ASSERT_NE(dump, std::string::npos);
    // The marker is 37 characters long with its newline. A dump line is eight words of eight
    // digits, each with a separator, plus a newline: 8 * 9 + 1 = 73.
    std::string words = out.substr(dump + 37, 16 * 73 + 1);
    EXPECT_EQ(count(words, "\n"), 17u);
    EXPECT_EQ(words.substr(16 * 73), "\n");
}

TEST_F(FatalReport, EachCtrlCAtTheHaltPrintsTheSystemInformation) {
    // The low byte is the character. Ctrl-C (3) comes twice, so each heading is expected twice;
    // the other entries must print nothing. The 200 ms halt leaves time to read them.
    records_test::console_input({0x10061, 0x10003, 0, 0x1000D, 0x10003});
    std::string out = fatal([] { tarvel_exit_exception_report(1); }, 200);
    EXPECT_EQ(count(out, "\n****************ThreadX Info****************\n"), 2u);
    EXPECT_EQ(count(out, "\n******************HEAP Info*****************\n"), 2u);
}

TEST_F(FatalReport, NullRecordIsRefused) {
    // Emptied first, so the single line counted below comes from the null call, which returns
    // instead of halting.
    records_test::syslog_take();
    debug_exception_info_print(nullptr);
    auto lines = records_test::syslog_take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "(exception.cpp) debug_exception_info_print: Mandatory function argument is not specified");
}

}  // namespace
