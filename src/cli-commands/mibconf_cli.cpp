// mibconf save <module>: writes a MIB module's configuration file through its save status. The
// anti-watchdog thread runs one step above the caller meanwhile, so it keeps the external
// watchdog fed during the synchronous write.
#include <cstring>

#include "cli-commands/cli_commands.h"
#include "mibconf/mib_service.h"
#include "navigation/nav_mib.h"
#include "snmp/mib_system.h"
#include "tarvel/wlan/wlan_mib.h"
#include "tarvel/wd/anti_wd.h"
#include "tarvel/wlan/wlan_mib.h"
#include "tx_api.h"

namespace {

// A module by its two accepted spellings and the setter of its save status.
struct save_module {
    const char* upper;
    const char* lower;
    // The three setters share this signature, which lets save() call whichever one the word
    // selects. A new module needs only one more row in the table.
    vltr_rc_t (*save)(mib_service_t* service, mib_ConfigSaveStatus_t status);
};
constexpr save_module kModules[] = {
    {"WLAN", "wlan", mib_set_wlanConfigSaveStatus},
    {"NAV", "nav", mib_set_navConfigSaveStatus},
    {"VCA", "vca", mib_set_vcaConfigSaveStatus},
};

void usage(cli_instance_t* cli, const char* command) {
    cli_print(cli, "%s <module>\nmodule - could be one of the MIB modules WLAN\\NAV\\VCA", command);
}

const save_module* module_find(const char* word) {
    // Only the two listed spellings match, so "Wlan" is refused. The result points into a constant
    // table and stays valid for the whole run.
    for (const save_module& m : kModules)
        if (std::strcmp(word, m.upper) == 0 || std::strcmp(word, m.lower) == 0) return &m;
    return nullptr;
}

int save(cli_instance_t* cli, const char* word) {
    mib_service_t* service = nullptr;
    // The service is fetched before the word is checked, so a missing service is reported even for
    // an unknown module.
    vltr_rc_t rc = mib_default_service_get(&service);
    if (rc != VLTR_OK) {
        cli_print(cli, "MIB service get failure, rc = %d", rc);
        return -1;
    }
    const save_module* module = module_find(word);
    if (!module) {
        cli_print(cli, "Unsupported module");
        return -1;
    }
    rc = module->save(service, MIB_ConfigSaveStatus_save);
    if (rc != VLTR_OK) {
        cli_print(cli, "Save Failed, rc = %d", rc);
        return -1;
    }
    return 0;
}

cli_instance_t* g_seen[CLI_INSTANCE_TYPE_MAX + 1];

}  // namespace

int cli_cmd_mibconf_save(cli_instance_t* cli, const char* command, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        usage(cli, command);
        return 0;
    }
    if (argc != 1) {
        cli_print(cli, "Argument is missing");
        usage(cli, command);
        return -1;
    }
    // The state is read once and kept, so the priority is put back exactly when it was raised,
    // even if the activity changes during the save.
    const bool raise = anti_wd_is_active();
    // The running thread's own priority is read here, so the command has to run in thread context.
    const UINT own = tx_thread_identify()->tx_thread_priority;
    unsigned old_priority = 0;
    // In ThreadX a smaller number is a higher priority, so a caller at 16 puts the anti-watchdog
    // thread at 15. Priority 0 has nothing above it, and subtracting from it would wrap. If the
    // change fails, nothing is saved.
    if (raise && anti_wd_change_priority(own ? own - 1 : 0, &old_priority) != VLTR_OK) {
        cli_print(cli, "Failed to change Anti-WD priority");
        return -1;
    }
    int result = save(cli, argv[0]);
    unsigned ignored = 0;
    // This runs after a failed save as well, otherwise the raised priority would remain. A failure
    // here turns a successful save into -1 and suppresses the "Saving Done" line.
    if (raise && anti_wd_change_priority(old_priority, &ignored) != VLTR_OK) {
        cli_print(cli, "Failed to get back to oruiginal Anti-WD priority");
        result = -1;
    }
    if (result == 0) cli_print(cli, "Saving Done, to %s module", argv[0]);
    return result;
}

void mibconf_cli_register(cli_instance_t* cli) {
    // A repeated call for the same instance must not add the commands twice.
    if (!cli_set_first_time(g_seen, cli)) return;
    cli_command* top = cli_register_command(cli, nullptr, "mibconf", nullptr, PRIVILEGE_UNPRIVILEGED, MODE_ANY,
                                            "MIB configuration handling");
    cli_register_command(cli, top, "save", cli_cmd_mibconf_save, PRIVILEGE_UNPRIVILEGED, MODE_ANY,
                         "Save Current system configuration");
}
