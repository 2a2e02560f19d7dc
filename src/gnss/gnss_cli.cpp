// The `gnss` command group: the receiver through the GNSS layer and its NMEA link.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gnss/gnss.h"
#include "tarvel/bootparam/bootconf.h"
#include "tarvel/bootparam/bootparam.h"
#include "navigation/nav_cli.h"

namespace {

// Implements the gnss commands as thin handlers over the GNSS layer and its NMEA link. A handler
// first deals with a request for usage, then makes its call, and prints either the result or the
// failing code. It returns 0 on success and after printing usage, and -1 when the call fails.
// Handlers keep no state between commands; nmea_speed_sense alone also writes to the boot
// configuration. The table at the end ties each word to its handler for registration.
constexpr size_t kVersionBytes = 100;
// The test in write_sentence is "at least", so the longest sentence accepted has 239 characters.
constexpr size_t kSentenceMax = 240;   // characters, without the CR LF

constexpr char kResetUsage[] =
    "usage: gnss reset <reset_type> <start_type> <cold_start_flags>\n* reset_type: 0 - HW, 1 - SW, 2 - GNSS only\n"
    "* start_type: 0 - Hot, 1 - Warm, 2 - Cold\n* cold_start_flags: 0x1 - Almanac, 0x2 - Ephemeris, 0x4 - Pos, 0x8 - Time";
constexpr char kSpeedUsage[] =
    "usage: gnss speed_set <speed_bps>\n"
    "* Supported speeds: 4800, 9600, 14400, 19200, 38400, 57600, 115200, 230400, 460800, 921600";

// The usage for '?' or a count other than `want`.
bool usage(cli_instance_t* cli, char** argv, int argc, int want, const char* text) {
    // Once this returns false, argc equals want, so the handler may read argv[0] to argv[want - 1]
    // without further tests. On true the text is already printed and the handler must stop.
    if (!nav_cli_usage_asked(argv, argc) && argc == want) return false;
    cli_print(cli, "%s", text);
    return true;
}

int fw_version_get(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (nav_cli_usage_asked(argv, argc)) {
        cli_print(cli, "usage: gnss fw_version_get");
        return 0;
    }
    char version[kVersionBytes];
    // Carries the capacity of the buffer into the call; the text is printed only after success, as
    // version holds nothing before.
    size_t size = sizeof version;
    vltr_rc_t rc = gnss_fw_version_get(version, &size, &gnss_default_wait);
    if (rc != VLTR_OK) {
        cli_print(cli, "Failed to get GNSS FW version (rc=%d)", rc);
        return -1;
    }
    cli_print(cli, "FW version: %s", version);
    return 0;
}

int reset(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (usage(cli, argv, argc, 3, kResetUsage)) return 0;
    // The types are read as decimal but the flags as hexadecimal, with or without 0x: "0x5" and
    // "5" both select almanac and position (1 + 4). Ranges are left to gnss_reset, which refuses a
    // type of 3 or more.
    gnss_reset_params_t p = {gnss_reset_type_t(std::strtoul(argv[0], nullptr, 10)),
                             gnss_start_type_t(std::strtoul(argv[1], nullptr, 10)),
                             uint32_t(std::strtoul(argv[2], nullptr, 16))};
    vltr_rc_t rc = gnss_reset(&p, &gnss_default_wait);
    if (rc != VLTR_OK) {
        cli_print(cli, "Failed to reset GNSS device (rc=%d)", rc);
        return -1;
    }
    return 0;
}

int input_poll(cli_instance_t* cli, const char*, char** argv, int argc) {
    // Passes both functions to the shared helper, which runs the one that the word asks for.
    return nav_cli_start_stop(cli, argv, argc, gnss_input_poll_start, gnss_input_poll_stop,
                              "usage: gnss input_poll <start | stop>", "Failed to set input poll state");
}

int stats_get(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (usage(cli, argv, argc, 0, "usage: gnss stats_get")) return 0;
    nmea_io_stats_t s;
    vltr_rc_t rc = gnss_stats_get(&s);
    if (rc != VLTR_OK) {
        cli_print(cli, "Failed to get GNSS status (rc=%d)", rc);
        return -1;
    }
    // The casts make each counter match %ld whatever the width of its field.
    cli_print(cli, "rx_bytes_cnt: %ld", long(s.rx_bytes_cnt));
    cli_print(cli, "rx_nmea_sentence_cnt: %ld", long(s.rx_nmea_sentence_cnt));
    cli_print(cli, "rx_nmea_sentence_error_cnt: %ld", long(s.rx_nmea_sentence_error_cnt));
    cli_print(cli, "tx_bytes_cnt: %ld", long(s.tx_bytes_cnt));
    cli_print(cli, "tx_nmea_sentence_cnt: %ld", long(s.tx_nmea_sentence_cnt));
    cli_print(cli, "tx_nmea_sentence_error_cnt: %ld", long(s.tx_nmea_sentence_error_cnt));
    return 0;
}

int stats_reset(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (usage(cli, argv, argc, 0, "usage: gnss stats_reset")) return 0;
    vltr_rc_t rc = gnss_stats_reset();
    if (rc != VLTR_OK) {
        cli_print(cli, "Failed to reset GNSS status (rc=%d)", rc);
        return -1;
    }
    return 0;
}

int write_sentence(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (usage(cli, argv, argc, 1, "usage: gnss write_sentence <sentence>\n* Note: <CR><LF> is automatically appended."))
        return 0;
    const size_t length = std::strlen(argv[0]);
    // Must precede the copy: 239 characters plus CR, LF and terminator take 242 bytes, which fits
    // the 243 of the buffer.
    if (length >= kSentenceMax) {
        cli_print(cli, "Sentence is too long");
        return -1;
    }
    char sentence[kSentenceMax + 3];
    std::memcpy(sentence, argv[0], length);
    // Three bytes: CR, LF and the terminating zero of the literal.
    std::memcpy(sentence + length, "\r\n", 3);
    // The size passed here includes the terminator, while the count printed below leaves it out: a
    // sentence of 20 characters passes 23 and reports 22. The wait has no time limit, so the
    // command returns only when the write has ended.
    vltr_rc_t rc = nmea_io_write_sentence(gnss_nmea_io_get(), sentence, length + 3, &vltr_wait_forever);
    if (rc != VLTR_OK) {
        cli_print(cli, "Failed to write sentence (rc=%d)", rc);
        return -1;
    }
    cli_print(cli, "Written %zd bytes", length + 2);
    return 0;
}

int speed_set(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (usage(cli, argv, argc, 1, kSpeedUsage)) return 0;
    // The number is not compared with the speeds listed in the usage text; the return code of the
    // link decides. Unlike nmea_speed_sense, this command stores nothing for the next start.
    const long speed = std::strtol(argv[0], nullptr, 10);
    vltr_rc_t rc = nmea_io_speed_set(gnss_nmea_io_get(), uart_speed_bps_t(speed));
    if (rc != VLTR_OK) {
        cli_print(cli, "Failed to set speed (rc=%d)", rc);
        return -1;
    }
    cli_print(cli, "Speed set to: %ld bits/s", speed);
    return 0;
}

int nmea_speed_sense(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (usage(cli, argv, argc, 0, "usage: gnss nmea_speed_sense")) return 0;
    uart_speed_bps_t speed = 0;
    vltr_rc_t rc = nmea_io_nmea_speed_sense(gnss_nmea_io_get(), &speed);
    if (rc != VLTR_OK) {
        cli_print(cli, "Failed to sense NMEA speed (rc=%d)", rc);
        return -1;
    }
    cli_print(cli, "Sensed NMEA speed: %ld bits/s", long(speed));
    // The next start opens the link at this speed: "nmea_baudrate" in the boot configuration.
    char text[16];
    // Boot parameters are set as text, so the speed is written out in decimal; 921600 needs 7 of
    // the 16 bytes, terminator included.
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(speed));
    rc = bootparam_set("nmea_baudrate", text);
    // Saved only if the parameter was accepted, so a failed set does not rewrite the file; rc then
    // holds whichever step failed.
    if (rc == VLTR_OK) rc = bootconf_save(BOOTCONF_PATH);
    // A storage failure is reported, but the command still returns 0 because the sensing itself
    // succeeded.
    if (rc != VLTR_OK) cli_print(cli, "Sensed NMEA speed not kept for the next start (rc=%d)", rc);
    return 0;
}

int cycle_enders_get(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (usage(cli, argv, argc, 0, "usage: gnss cycle_enders_get")) return 0;
    nmea_address_t e10, e1;
    vltr_rc_t rc = gnss_cycle_enders_get(&e10, &e1);
    if (rc != VLTR_OK) {
        cli_print(cli, "Failed to get NMEA cycle enders (rc=%d)", rc);
        return -1;
    }
    // The parts of the address are printed as their numeric codes, not as sentence text.
    cli_print(cli, "10 Hz cycle ender: %d,%d,%d", e10.type, e10.sentence_id, e10.formatter);
    cli_print(cli, "1 Hz cycle ender: %d,%d,%d", e1.type, e1.sentence_id, e1.formatter);
    return 0;
}

// A handler becomes a command only through a row here: word, function, help text. The array is
// static, so it outlives the registration call.
constexpr nav_cli_command_t kCommands[] = {
    {"fw_version_get", fw_version_get, "Get GNSS firmware version"},
    {"reset", reset, "Reset GNSS device"},
    {"input_poll", input_poll, "Set GNSS input polling"},
    {"stats_get", stats_get, "Get GNSS status"},
    {"stats_reset", stats_reset, "Reset GNSS status"},
    {"write_sentence", write_sentence, "Write sentence via NMEA I/O"},
    {"speed_set", speed_set, "Set NMEA I/O speed"},
    {"nmea_speed_sense", nmea_speed_sense, "Sense NMEA speed via NMEA I/O"},
    {"cycle_enders_get", cycle_enders_get, "Get NMEA cycle enders"},
};

}  // namespace

// The count comes from the array itself, so a new row needs no change here.
vltr_rc_t gnss_cli_init(cli_instance_t* cli) {
    return nav_cli_group_register(cli, "gnss", "GNSS commands", kCommands, std::size(kCommands));
}
