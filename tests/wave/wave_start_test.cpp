// The stack's start as the application runs it, with failures injected: the radio glue's start
// and the stack's start on the recording stand-in of the V2X service.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/console_capture.h"
#include "tests/wave/v2x_standin.h"
#include "wave/dot3_api.h"
#include "wave/dot3_hal.h"
#include "wave/dot4_wave.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool logged(const std::string& line) {
    for (const std::string& l : test_console::syslog_lines())
        if (l == line) return true;
    return false;
}

// One process, one start: the failures come first, each followed by its stop.
TEST(WaveStart, FailuresArePrintedAndTheStartThatFollowsWorks) {
    // A failing EPD switch ends the radio glue's start before any socket.
    test_console::clear();
    v2x_standin::epd_fail(VLTR_ERR_NOT_SUPPORTED);
    EXPECT_EQ(wave_init(), VLTR_ERR_NOT_SUPPORTED);
    EXPECT_TRUE(has(test_console::output(), std::string("mib_set_wlanEpdEnabled: ") +
                                                vltr_rc_to_str(VLTR_ERR_NOT_SUPPORTED) +
                                                "\nInitializing DOT4 ... FAIL\n"))
        << test_console::output();
    EXPECT_EQ(v2x_standin::sockets_created(), 0);
    EXPECT_EQ(v2x_standin::accuracy_set(), 41);

    v2x_standin::reset();
    test_console::clear();
    ASSERT_EQ(wave_init(), VLTR_OK);
    EXPECT_EQ(test_console::output(), "Initializing DOT4 ... OK\n");
    EXPECT_EQ(v2x_standin::sockets_created(), 2);

    // Each mutex of the stack that cannot be created: its line, and the start says FAIL.
    struct mutex_case {
        unsigned nth;
        const char* line;
        bool syslog;
    };
    const mutex_case cases[] = {
        {1, "Dot3: wme mutex creation failure\n", false},
        {2, "Dot3: refresh mutex creation failure\n", false},
        {3, "Dot3: psentry mutex creation failure\n", false},
        {4, "Dot3: usentry mutex creation failure", false},
        {5, "Dot3: csentry mutex creation failure\n", false},
        {6, "3 Dot3: wsentry mutex creation failure\n", true},
        {7, "Dot3: asentry mutex creation failure\n", false},
    };
    for (const mutex_case& c : cases) {
        SCOPED_TRACE(c.line);
        test_console::clear();
        hal_mutex_create_fail_at(c.nth);
        EXPECT_EQ(dot3_init(), 0);
        hal_mutex_create_fail_at(0);
        EXPECT_TRUE(c.syslog ? logged(c.line) : has(test_console::output(), c.line)) << test_console::output();
        EXPECT_TRUE(has(test_console::output(), "Initializing DOT3 ... FAIL\n"));
        EXPECT_FALSE(has(test_console::output(), "Initializing DOT3 ... OK"));
        dot3_exit();
    }

    // Without its pool the stack says so, and a handle cannot be had.
    test_console::clear();
    hal_pool_create_fail(true);
    dot3_init();
    hal_pool_create_fail(false);
    EXPECT_TRUE(has(test_console::output(), "Dot3: dsrc_pool creation failure\n"));
    EXPECT_TRUE(has(test_console::output(), "Initializing DOT3 ... FAIL\n"));
    wme_handle_t handle = 0;
    EXPECT_EQ(wme_init(&handle), -INVALID_PARAMETER);
    dot3_exit();

    // The start proper: channel 178 continuous on radio 1, entry 0 as the template gives it.
    v2x_standin::reset();
    test_console::clear();
    dot3_init();
    EXPECT_EQ(test_console::output(), "dev_id = 0, channel = 178\nInitializing DOT3 ... OK\n");
    const v2x_standin::dot4_call start{true, 1, 178, 1, V2X_TIME_SLOT_EITHER, 0xFF};
    ASSERT_EQ(v2x_standin::calls().size(), 1u);
    EXPECT_EQ(v2x_standin::calls()[0], start);
    dev_info info{};
    ASSERT_EQ(wme_dev_info_get(0, &info), 0);
    EXPECT_EQ(info.channel_number, 178);
    EXPECT_EQ(info.data_rate, 12);
    EXPECT_EQ(info.tx_power, 20);
    EXPECT_EQ(wme_dev_info_get(6, &info), -NO_DEVICE);
    EXPECT_EQ(wme_init(&handle), 0);
    EXPECT_EQ(handle, 1);
}

}  // namespace
