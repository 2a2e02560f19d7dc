// mibconf save with the anti-watchdog toggle running: its thread runs one step above the caller
// for the whole save and is back at its own priority after, whether the save succeeds or fails.
// The session is a plain libcli instance whose output a callback records.
#include <gtest/gtest.h>
#include <libcli.h>

#include <cstring>
#include <string>
#include <vector>

#include "cli-commands/cli_commands.h"
#include "sim_chip.h"
#include "snmp/mib_system.h"
#include "tarvel/cpu/reset.h"
#include "tarvel/irq/irq.h"
#include "tarvel/wd/anti_wd.h"
#include "tx_api.h"

// The names the start-up defines, which the command tree's other handlers print.
extern const char tarvel_sdk_name[] = "sdk-test";
extern const char tarvel_board_name[] = "board-test";

namespace {

constexpr unsigned kToggleGpio = 13;
constexpr unsigned kTogglePriority = 50;

std::vector<std::string> printed;
UINT priority_during_save = 0;
vltr_rc_t save_result = VLTR_OK;

UINT toggle_priority() {
    TX_THREAD* t = _tx_thread_created_ptr;
    for (ULONG n = _tx_thread_created_count; t && n > 0; --n, t = t->tx_thread_created_next)
        if (t->tx_thread_name && std::strcmp(t->tx_thread_name, "WD: Anti-WD toggle") == 0) return t->tx_thread_priority;
    return 0xFFFF;
}

// The VCA module's save, as an application installs it.
vltr_rc_t vca_save(mib_service_t*, mib_ConfigSaveStatus_t status) {
    priority_during_save = toggle_priority();
    return status == MIB_ConfigSaveStatus_save ? save_result : VLTR_ERR_INVALID_ARG;
}

std::vector<std::string> save(cli_def* cli, const char* module) {
    printed.clear();
    char word[16];
    std::snprintf(word, sizeof word, "%s", module);
    char* argv[] = {word, nullptr};
    cli_cmd_mibconf_save(cli, "mibconf save", argv, 1);
    return printed;
}

TEST(MibconfSave, AntiWatchdogRunsAboveTheCallerDuringTheSave) {
    sim::chip::install_models();
    tarvel_vic_init();
    arm_low_level_init();
    const anti_wd_config_t config{gpio_num_t(kToggleGpio), 500, {kTogglePriority, 0}, nullptr};
    ASSERT_EQ(anti_wd_init(&config), VLTR_OK);
    ASSERT_EQ(toggle_priority(), kTogglePriority);
    mib_set_vcaConfigSaveStatus_ptr = vca_save;

    cli_def* cli = cli_init();
    cli_print_callback(cli, [](cli_def*, const char* line) { printed.emplace_back(line); });
    const UINT own = tx_thread_identify()->tx_thread_priority;

    EXPECT_EQ(save(cli, "VCA"), std::vector<std::string>{"Saving Done, to VCA module"});
    EXPECT_EQ(priority_during_save, own - 1);
    EXPECT_EQ(toggle_priority(), kTogglePriority);

    save_result = VLTR_ERR_IO;
    priority_during_save = 0;
    EXPECT_EQ(save(cli, "vca"), std::vector<std::string>{"Save Failed, rc = 20"});
    EXPECT_EQ(priority_during_save, own - 1);
    EXPECT_EQ(toggle_priority(), kTogglePriority);

    EXPECT_EQ(save(cli, "Vca"), std::vector<std::string>{"Unsupported module"});
    EXPECT_EQ(toggle_priority(), kTogglePriority);
    cli_done(cli);
}

}  // namespace
