// The bootparam commands over the boot configuration file's store ("B:/boot.conf"). With the
// boot loader's parameter area as the store they only say that they are not available.
#include "cli-commands/cli_commands.h"
#include "tarvel/bootparam/bootconf.h"
#include "tarvel/bootparam/bootparam.h"

namespace {


// Runs each bootparam command through the same steps: check that the configuration store is
// enabled, answer a '?' or check the word count, then call the store and turn its result code into
// 0 or -1. When the store is disabled, the command prints its handler name and stops before it
// looks at its words. No state is kept here between commands; what they read and change belongs to
// the store.
bool available(cli_instance_t* cli, const char* handler) {
    if (bootconf_enabled()) return true;
    cli_print(cli, "%s is not available.\n", handler);
    return false;
}

}  // namespace

int cli_cmd_bootparam(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (!available(cli, "cmd_bootparam")) return -1;
    if (cli_usage_asked(argc, argv)) cli_print(cli, "Boot parameter operations:\n");
    return 0;
}

int cli_cmd_bootparam_print(cli_instance_t* cli, const char*, char**, int argc) {
    if (!available(cli, "cmd_bootparam_print")) return -1;
    if (argc != 0) {
        cli_print(cli, "Invalid parameters number.");
        return -1;
    }
    // The entries are read from the table itself, so prints on two instances share nothing.
    const bootconf_array_t* table = bootconf_array_get();
    // A null table is reported as an invalid state. An existing table with no entries prints
    // nothing and still succeeds.
    vltr_rc_t rc = table ? VLTR_OK : VLTR_ERR_INVALID_STATE;
    for (uint32_t i = 0; table && i < table->num_of_entries; ++i)
        cli_print(cli, "[%3lu]%s=%s", static_cast<unsigned long>(i), table->entries[i].key, table->entries[i].value);
    if (rc != VLTR_OK) {
        cli_print(cli, "bootconf_print failed, vltr_rc %d", rc);
        return -1;
    }
    return 0;
}

int cli_cmd_bootparam_save(cli_instance_t* cli, const char* command, char** argv, int argc) {
    if (!available(cli, "cmd_bootparam_save")) return -1;
    // Tested before the word count, because a '?' is itself a word and would otherwise be refused
    // as one too many.
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "Save boot parameter list into boot.conf file.\nusage: %s\n", command);
        return 0;
    }
    if (argc != 0) {
        cli_print(cli, "Invalid parameters number.");
        return -1;
    }
    vltr_rc_t rc = bootconf_save(BOOTCONF_PATH);
    if (rc != VLTR_OK) {
        cli_print(cli, "bootconf_save failed, vltr_rc %d", rc);
        return -1;
    }
    return 0;
}

int cli_cmd_bootparam_set(cli_instance_t* cli, const char* command, char** argv, int argc) {
    if (!available(cli, "cmd_bootparam_set")) return -1;
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli,
                  "Set, edit or delete boot parameter.\nTo delete a parameter, enter its name without value.\n"
                  "usage: %s <parameter-name> [<value>]\n",
                  command);
        return 0;
    }
    if (argc != 1 && argc != 2) {
        cli_print(cli, "Invalid parameters number. Use bootparam set <name> [<value>]");
        return -1;
    }
    // A null value is the request to delete: one word gives argc 1 and passes null, while a name
    // and a value give argc 2 and pass argv[1].
    vltr_rc_t rc = bootparam_set(argv[0], argc == 2 ? argv[1] : nullptr);
    if (rc != VLTR_OK) {
        cli_print(cli, "bootparam_set failed, vltr_rc %d", rc);
        return -1;
    }
    return 0;
}

int cli_cmd_bootparam_get(cli_instance_t* cli, const char* command, char** argv, int argc) {
    if (!available(cli, "cmd_bootparam_get")) return -1;
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "Get boot parameter value.\nusage: %s <parameter-name>\n", command);
        return 0;
    }
    if (argc != 1) {
        cli_print(cli, "Invalid parameters number. Use bootparam get name value");
        return -1;
    }
    // Zero-filled so that a shorter value ends in a null for the %s below; size carries the
    // capacity of 64 bytes into the call.
    char value[64] = {};
    size_t size = sizeof value;
    vltr_rc_t rc = bootparam_get(argv[0], value, &size);
    if (rc != VLTR_OK) {
        cli_print(cli, "bootparam_get %s failed, vltr_rc %d", argv[0], rc);
        return -1;
    }
    cli_print(cli, "%s %s", argv[0], value);
    return 0;
}
