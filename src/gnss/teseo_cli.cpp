// The `teseo` command group: the firmware update from a file, the dead-reckoning feeder and
// the DR calibration reports. The update blocks the shell instance for its whole length.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "gnss/teseo.h"
#include "gnss/teseo_fw_update.h"
#include "gnss/teseo_sou.h"
#include "navigation/nav_cli.h"
#include "tarvel/libc/fw_libc.h"

namespace {

// Turns shell commands into calls on the Teseo update, feeder and calibration interfaces.
// teseo_cli_init registers the command table, and the shell then calls the handler of the chosen
// entry with the arguments that follow the command name. Handlers answer a help request or a wrong
// argument count with the usage text and 0, and report a failed call with its code and -1. The
// firmware update first reads the whole file into one static buffer, which the update then sends
// from.
constexpr size_t kImageMax = 1024 * 1024;
constexpr unsigned kReaderPriority = 20;
constexpr char kUpdateUsage[] =
    "usage: teseo fw_update <fw_image> [<nmea_speed_bps> <download_speed_bps> <erase_nvm_area> <nvm_area_size_kb> "
    "<recovery_mode>]\n* Example 1: teseo fw_update A:/teseo.bin\n* Example 2: teseo fw_update A:/teseo.bin 230400 "
    "230400 0 0 0";

// One image at a time: the shell instances share it.
alignas(8) unsigned char image[kImageMax];

// The image file whole into `image`: its size, or -1 after printing why not.
long image_read(cli_instance_t* cli, const char* path) {
    const int fd = fw::open(path, O_RDONLY);
    if (fd < 0) {
        cli_print(cli, "Failed to open file (errno=%d)", errno);
        return -1;
    }
    struct stat st;
    if (fw::fstat(fd, &st) != 0) {
        cli_print(cli, "Failed to get file stats (errno=%d)", errno);
        fw::close(fd);
        return -1;
    }
    if (size_t(st.st_size) > kImageMax) {
        cli_print(cli, "FW image size is too large, max supported: %zd", kImageMax);
        fw::close(fd);
        return -1;
    }
    long done = 0;
    while (done < st.st_size) {
        // A read may deliver less than asked, so each round continues at `done` and asks only for
        // what is left.
        const ssize_t n = fw::read(fd, image + done, size_t(st.st_size - done));
        if (n < 0) {
            cli_print(cli, "Failed to read file (errno=%d)", errno);
            fw::close(fd);
            return -1;
        }
        // The file ended earlier than its size promised; the comparison after the loop reports it.
        if (n == 0) break;
        done += n;
    }
    fw::close(fd);
    if (done != st.st_size) {
        cli_print(cli, "Partial read, %d/%ld bytes read", int(done), long(st.st_size));
        return -1;
    }
    return done;
}

int fw_update(cli_instance_t* cli, const char*, char** argv, int argc) {
    // Either the path alone or the path with all five settings; a partial list gets the usage
    // text.
    if (nav_cli_usage_asked(argv, argc) || (argc != 1 && argc != 6)) {
        cli_print(cli, "%s", kUpdateUsage);
        return 0;
    }
    const long size = image_read(cli, argv[0]);
    // image_read has already printed the reason. An empty file passes with size 0 and is refused
    // by gnss_teseo_fw_update.
    if (size < 0) return -1;
    // The defaults in field order: NMEA speed 230400, download speed 921600, NVM erased, default
    // NVM size, no recovery mode. The message below repeats them by hand, so the two must be
    // changed together.
    gnss_teseo_fw_update_params_t p = {image, size_t(size), 230400, 921600, 1, 0, 0, {kReaderPriority, 0}};
    if (argc == 1) {
        cli_print(cli, "Using parameters: 230400 921600 1 0 0");
    } else {
        // Text that is not a number becomes 0. As an NMEA speed, 0 means the speed is sensed; as a
        // download speed it is refused by the update.
        p.nmea_speed_bps = uart_speed_bps_t(std::strtoul(argv[1], nullptr, 10));
        p.download_speed_bps = uart_speed_bps_t(std::strtoul(argv[2], nullptr, 10));
        p.erase_nvm_area = int(std::strtol(argv[3], nullptr, 10));
        p.nvm_area_size_kb = size_t(std::strtoul(argv[4], nullptr, 10));
        p.recovery_mode = int(std::strtol(argv[5], nullptr, 10));
    }
    // Returns only when the update has finished or failed, so `image` stays in use until then.
    vltr_rc_t rc = gnss_teseo_fw_update(&p);
    if (rc != VLTR_OK) {
        cli_print(cli, "Failed to update Teseo firmware (rc=%d)", rc);
        return -1;
    }
    return 0;
}

int sou_feeder(cli_instance_t* cli, const char*, char** argv, int argc) {
    // Parsing, the choice between the two functions and the messages are left to the shared
    // start/stop helper.
    return nav_cli_start_stop(cli, argv, argc, teseo_sou_start, teseo_sou_stop, "usage: teseo sou_feeder <start | stop>",
                              "Failed to set SOU feeder state");
}

int sou_stats_get(cli_instance_t* cli, const char*, char** argv, int argc) {
    // The command takes no arguments, so anything after its name shows the usage.
    if (nav_cli_usage_asked(argv, argc) || argc != 0) {
        cli_print(cli, "usage: teseo sou_stats_get");
        return 0;
    }
    teseo_sou_stats_t s;
    vltr_rc_t rc = teseo_sou_stats_get(&s);
    if (rc != VLTR_OK) {
        cli_print(cli, "Failed to get Teseo SOU status (rc=%d)", rc);
        return -1;
    }
    // The counters are cast to long to match the format.
    cli_print(cli, "gyro_1axis_data_na_cnt: %ld", long(s.gyro_1axis_data_na_cnt));
    cli_print(cli, "wheels_speed_data_na_cnt: %ld", long(s.wheels_speed_data_na_cnt));
    cli_print(cli, "gyro_1axis_scaling_underflow_cnt: %ld", long(s.gyro_1axis_scaling_underflow_cnt));
    cli_print(cli, "gyro_1axis_scaling_overflow_cnt: %ld", long(s.gyro_1axis_scaling_overflow_cnt));
    return 0;
}

int sou_stats_reset(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (nav_cli_usage_asked(argv, argc) || argc != 0) {
        cli_print(cli, "usage: teseo sou_stats_reset");
        return 0;
    }
    // Clears the counters that sou_stats_get prints.
    vltr_rc_t rc = teseo_sou_stats_reset();
    if (rc != VLTR_OK) {
        cli_print(cli, "Failed to reset Teseo SOU status (rc=%d)", rc);
        return -1;
    }
    return 0;
}

int drcal_report_set(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (nav_cli_usage_asked(argv, argc) || argc != 1) {
        cli_print(cli, "usage: teseo drcal_report_set <0/1>");
        return 0;
    }
    // Any nonzero number turns reporting on; 0 or text that is not a number turns it off.
    teseo_drcal_report_set(int(std::strtol(argv[0], nullptr, 10)));
    return 0;
}

// Each entry holds the name typed after "teseo", the handler and the help text; adding a command
// needs only a handler and a line here.
constexpr nav_cli_command_t kCommands[] = {
    {"fw_update", fw_update, "Update Teseo firmware"},
    {"sou_feeder", sou_feeder, "Set Teseo SOU feeder state"},
    {"sou_stats_get", sou_stats_get, "Get Teseo SOU status"},
    {"sou_stats_reset", sou_stats_reset, "Reset Teseo SOU status"},
    {"drcal_report_set", drcal_report_set, "Enable/disable DR calibration reporting"},
};

}  // namespace

vltr_rc_t teseo_cli_init(cli_instance_t* cli) {
    // The table has static storage, so its address stays valid after this call returns.
    return nav_cli_group_register(cli, "teseo", "Teseo commands", kCommands, std::size(kCommands));
}
