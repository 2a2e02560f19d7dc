// The "dot4" command group. Each command checks its words and hands them to the channel-switching
// test functions; numbers are read whole and checked on their low byte, as the functions take
// bytes.
#include "cli-commands/dot4_cli.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "cli-commands/cli_commands.h"
#include "navigation/nav_cli.h"
#include "tarvel/log/log.h"
#include "v2x/v2x_dot4_cli.h"

namespace {

// The text is used as a print format with one %s, filled by usage() with the group path. Keep
// exactly one conversion in each of these texts, and write any literal percent sign doubled.
constexpr const char* kStartUsage =
    "Issue 1609.4 channel access request\nusage: %s start <if_index> <channel_id> <op_class> <slot> <imm_access>\n"
    "   <if_index>    : Phy interface <0..1> \n   <channel_id>  : Channel ID <0, 172..184>\n"
    "   <op_class>    : Operation class <0: NA, 1-4:>\n"
    "   <slot>        : Slot number <0: NA, 1: SLOT_0, 2: SLOT_1, 3:SLOT_EITHER>\n"
    "   <imm_access>  : immediate access <0..255>\n";
constexpr const char* kEndUsage =
    "Issue 1609.4 channel end request\nusage: %s end <if_index> <channel_id>\n"
    "   <if_index>    : Phy interface <0..1> \n   <channel_id>  : Channel ID <0, 172..184>\n"
    "   <op_class>    : Operation class <0: NA, 1-4:>\n";
// The second channel and its class are bracketed one by one here, but send_start accepts them only
// as a pair: six words or eight, never seven.
constexpr const char* kSendStartUsage =
    "Start sending v2x_packets over requested channels\nusage: %s send_start <if_index> <ch_id 1> <op_class 1> "
    "[<ch_id 2>] [<op_class 2>] <size> <amount> <interval>\n";
constexpr const char* kSendStopUsage = "Stop sending v2x_packets over requested channels\nusage: %s send_stop \n";

constexpr unsigned kChannelMin = 172, kChannelMax = 184;

// Base 0 lets the prefix choose the base: 172 and 0xAC are the same channel, while a leading zero
// means octal, so 010 is 8. A word with no digits gives 0.
unsigned long number(const char* text) { return std::strtoul(text, nullptr, 0); }
// Keeps the value modulo 256, so 428 becomes 172. Range checks that use this see the reduced
// value, which is also the one passed on.
uint8_t low_byte(const char* text) { return uint8_t(number(text)); }

// The usage, after "Invalid parameters number" when the count was wrong; -1. The texts name
// the command word after the path, so the path is the group's (the words before the last).
int usage(cli_instance_t* cli, const char* command, const char* text, bool wrong_count) {
    if (wrong_count) cli_print(cli, "Invalid parameters number");
    // Cuts at the last space: "dot4 start" leaves "dot4", and the text then adds its own "start".
    // A command without a space is used whole.
    const char* last = std::strrchr(command, ' ');
    const std::string_view group = last ? std::string_view(command, size_t(last - command)) : command;
    // The group is not zero-terminated where it ends, so it is copied with an explicit length.
    // Paths longer than 63 characters are cut to fit.
    std::array<char, 64> path{};
    std::snprintf(path.data(), path.size(), "%.*s", int(group.size()), group.data());
    cli_print(cli, text, path.data());
    return -1;
}

// The interface, channel and class words that start and end share: printed refusal, or true.
bool channel_words_check(cli_instance_t* cli, char** argv) {
    // Reads three words without looking at a count, so the caller must have checked that argc is
    // at least 3.
    const uint8_t if_index = low_byte(argv[0]), channel = low_byte(argv[1]), op_class = low_byte(argv[2]);
    if (if_index != WLAN_IF_1 && if_index != WLAN_IF_2) {
        cli_print(cli, "Invalid interface index");
        return false;
    }
    // Channel 0 passes as well as 172..184, matching the usage text; the refusal message prints
    // only the range.
    if (channel != 0 && (channel < kChannelMin || channel > kChannelMax)) {
        cli_print(cli, "Invalid channel id <%d..%d>", int(kChannelMin), int(kChannelMax));
        return false;
    }
    if (op_class > V2X_OP_CLASS_EUROPE_ITS_5GHZ_SPACING_20MHZ) {
        cli_print(cli, "Invalid Operation class id <%d..%d>", 0, 4);
        return false;
    }
    return true;
}

int start(cli_instance_t* cli, const char* command, char** argv, int argc) {
    // The count is settled before anything else because the checks below index up to argv[4].
    // Words beyond the fifth are ignored.
    if (cli_usage_asked(argc, argv) || argc < 5) return usage(cli, command, kStartUsage, argc < 5);
    if (!channel_words_check(cli, argv)) return -1;
    const uint8_t slot = low_byte(argv[3]);
    if (slot > V2X_TIME_SLOT_EITHER) {
        cli_print(cli, "Invalid slot <%d..%d>", 0, 3);
        return -1;
    }
    // The words are converted again with the same low_byte that the checks used, so the request
    // gets the values that were checked. The last word has no check of its own, as every byte
    // value is in its range.
    const vltr_rc_t rc = dot4_cli_channel_start_request(low_byte(argv[0]), low_byte(argv[1]),
                                                        v2x_op_class_t(low_byte(argv[2])), v2x_time_slot_t(slot),
                                                        low_byte(argv[4]));
    if (rc != VLTR_OK) {
        cli_print(cli, "Failed to start channel request (ret = %d)\n", int(rc));
        return -1;
    }
    return 0;
}

int end(cli_instance_t* cli, const char* command, char** argv, int argc) {
    if (cli_usage_asked(argc, argv) || argc < 3) return usage(cli, command, kEndUsage, argc < 3);
    if (!channel_words_check(cli, argv)) return -1;
    const vltr_rc_t rc =
        dot4_cli_channel_end_request(low_byte(argv[0]), low_byte(argv[1]), v2x_op_class_t(low_byte(argv[2])));
    if (rc != VLTR_OK) {
        cli_print(cli, "Failed to end channel request (ret = %d)\n", int(rc));
        return -1;
    }
    return 0;
}

// Six words send on one channel, eight on two.
int send_start(cli_instance_t* cli, const char* command, char** argv, int argc) {
    // This branch is reached either by a question or by a wrong count, so negating the question
    // tells usage() whether to print the count complaint first.
    if (cli_usage_asked(argc, argv) || (argc != 6 && argc != 8))
        return usage(cli, command, kSendStartUsage, !cli_usage_asked(argc, argv));
    const uint8_t if_index = low_byte(argv[0]);
    if (if_index != WLAN_IF_1 && if_index != WLAN_IF_2) {
        cli_print(cli, "Invalid interface index");
        return -1;
    }
    const bool two = argc == 8;
    // Size, amount and interval follow the channel pairs: they start at argv[3] with one channel
    // and at argv[5] with two.
    char** rest = argv + (two ? 5 : 3);
    // With one channel, the second channel and class are passed as 0. Size is narrowed to 16 bits
    // and interval to 8, so an interval of 300 arrives as 44.
    const vltr_rc_t rc = dot4_cli_send_start(
        if_index, low_byte(argv[1]), v2x_op_class_t(low_byte(argv[2])), two ? low_byte(argv[3]) : 0,
        v2x_op_class_t(two ? low_byte(argv[4]) : 0), uint16_t(number(rest[0])), uint32_t(number(rest[1])),
        low_byte(rest[2]));
    if (rc != VLTR_OK) {
        cli_print(cli, "Failed to start channel switching (ret = %d)\n", int(rc));
        return -1;
    }
    return 0;
}

int send_stop(cli_instance_t* cli, const char* command, char** argv, int argc) {
    // The command takes no words, so a question is itself a nonzero count and lands here too; it
    // gets the usage without the count complaint.
    if (argc != 0) return usage(cli, command, kSendStopUsage, !cli_usage_asked(argc, argv));
    const vltr_rc_t rc = dot4_cli_send_stop();
    if (rc != VLTR_OK) {
        cli_print(cli, "Failed to stop channel switching (ret = %d)\n", int(rc));
        return -1;
    }
    return 0;
}

// The handlers share one signature and get argv without the command word itself, so argv[0] is the
// first parameter. A new command needs only a row here, as the count is taken from the array.
constexpr nav_cli_command_t kCommands[] = {
    {"start", start, "Start channel access request"},
    {"end", end, "End channel access request"},
    {"send_start", send_start, "Start send v2x packets"},
    {"send_stop", send_stop, "Start send v2x packets"},
};

}  // namespace

vltr_rc_t dot4_cli_init(cli_instance_t* cli) {
    if (!cli) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    return nav_cli_group_register(cli, "dot4", "1609.4 channel switching control", kCommands, std::size(kCommands));
}
