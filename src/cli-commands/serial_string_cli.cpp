// The serial_string commands: the device serial string in the first 128 bytes of the NOR
// partition that can be locked (type lockable or locked), read, written and locked for good.
// Results go to the console, as the factory tools read them there.
#include <cstdio>
#include <cstring>

#include "cli-commands/cli_commands.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/nvm/norfl_part.h"

namespace {

// Reads, writes and locks a serial string kept as one fixed 128-byte block in a flash partition.
// Each command first gets the partition index from partition(), which searches the table until it
// succeeds and then answers from g_partition. The command then makes a single read, rewrite or
// lock call and prints its outcome. Registration attaches the three handlers under one parent
// command.
constexpr size_t kSerialBytes = 128;
// Both states are searched for, so the serial can still be found and read after the lock has
// changed the type.
constexpr uint32_t kLockable = NORFL_PART_TYPE_OTP | NORFL_PART_TYPE_LOCKABLE;
constexpr uint32_t kLocked = NORFL_PART_TYPE_OTP | NORFL_PART_TYPE_LOCKED;
constexpr int kUnknown = -1;

int g_partition = kUnknown;   // found on first use, kept for the run

// The partition's index, or kUnknown after the failure is printed (the search runs again next time).
int partition(cli_instance_t* cli) {
    if (g_partition != kUnknown) return g_partition;
    norfl_part_table_t table{};
    vltr_rc_t rc = norfl_part_table_read(&table);
    if (rc != VLTR_OK) {
        fw::printf("ERROR: Failed to read partition table, rc=%d\n", rc);
        cli_print(cli, "Failed to initialize OTP arguments, rc=%d", rc);
        return kUnknown;
    }
    for (int i = 0; i < NORFL_PART_COUNT; ++i) {
        // The type must equal one of the two combinations exactly; a partition with a further flag
        // set does not match. The first match wins and its index is cached.
        const uint32_t type = table.part_info[i].part_type;
        if (type == kLockable || type == kLocked) return g_partition = i;
    }
    fw::printf("ERROR: Didn't Find Lockable/Locked Partition, rc=%d\n", 0);
    return kUnknown;
}

int cmd_serial_get(cli_instance_t* cli, const char*, char**, int) {
    const int part = partition(cli);
    if (part == kUnknown) return -1;
    uint8_t block[kSerialBytes];
    vltr_rc_t rc = norfl_part_read(norfl_part_num_t(part), 0, block, sizeof block);
    if (rc != VLTR_OK) {
        fw::printf("ERROR: Failed to read serial, rc=%d\n", rc);
        return -1;
    }
    bool empty = true;
    // Erased NOR flash reads as 0xFF, so a block counts as empty when no byte differs. A block of
    // zeros is not empty and prints as ''.
    for (uint8_t b : block) empty = empty && b == 0xFF;
    if (empty) {
        fw::printf("Serial Is empty\n");
        return 0;
    }
    // The precision stops the print after 128 bytes if the stored block has no terminator.
    fw::printf("Serial '%.*s' was read from partition %d\n", int(kSerialBytes), reinterpret_cast<const char*>(block), part);
    return 0;
}

int cmd_serial_set(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (argc < 1 || cli_usage_asked(argc, argv)) {
        cli_print(cli, "Set Device Serial String\nusage: otp serial_set <serial>\n\t<serial>: Device Serial\n");
        // A missing argument is an error, while a request for help succeeds, though both print the
        // same text.
        return argc < 1 ? -1 : 0;
    }
    // Leaves room for the terminator: 127 characters pass, 128 are refused.
    if (std::strlen(argv[0]) > kSerialBytes - 1) {
        cli_print(cli, "ERROR: Serial string exceed %d", int(kSerialBytes));
        return -1;
    }
    const int part = partition(cli);
    if (part == kUnknown) return -1;
    // Zero filling terminates the string for the print below and, as the whole block is written,
    // overwrites the tail of a longer earlier serial.
    char block[kSerialBytes] = {};
    std::memcpy(block, argv[0], std::strlen(argv[0]));
    vltr_rc_t rc = norfl_part_rewrite(norfl_part_num_t(part), block, sizeof block);
    if (rc != VLTR_OK) {
        fw::printf("ERROR: Failed to re-write, rc=%d\n", rc);
        return -1;
    }
    fw::printf("Serial '%s' was written to partition %d\n", block, part);
    return 0;
}

// The type is not tested again here; the driver's return code decides what happens with a
// partition that is already locked.
int cmd_serial_lock(cli_instance_t* cli, const char*, char**, int) {
    const int part = partition(cli);
    if (part == kUnknown) return -1;
    vltr_rc_t rc = norfl_part_lock(norfl_part_num_t(part));
    if (rc != VLTR_OK) {
        fw::printf("ERROR: Failed to lock partition, rc=%d\n", rc);
        return -1;
    }
    fw::printf("Serial String is locked! (partition %d)\n", part);
    return 0;
}

cli_instance_t* g_seen[CLI_INSTANCE_TYPE_MAX + 1];

}  // namespace

void serial_string_cli_register(cli_instance_t* cli) {
    // A repeated call for the same instance stops here, before anything is registered twice.
    if (!cli_set_first_time(g_seen, cli)) return;
    constexpr int p = PRIVILEGE_UNPRIVILEGED, m = MODE_ANY;
    cli_command* top = cli_register_command(cli, nullptr, "serial_string", nullptr, p, m, "Serial String");
    cli_register_command(cli, top, "get", cmd_serial_get, p, m, "Read Serial String from OTP area");
    cli_register_command(cli, top, "set", cmd_serial_set, p, m, "Write Serial String to OTP area");
    cli_register_command(cli, top, "lock", cmd_serial_lock, p, m, "Make OTP area to be read only");
}
