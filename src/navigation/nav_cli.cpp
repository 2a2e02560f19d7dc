// The `nav` command group and the registration the four navigation groups share (see nav_cli.h).
// The receive commands hand their work to one thread, "NAV-CLI: Fix receive" or "NAV-CLI: Data
// receive", which traces what it receives to the system log at level 6.
#include "navigation/nav_cli.h"

#include <cstdlib>
#include <cstring>

#include "navigation/nav_service.h"
#include "tarvel/log/log.h"
#include "tx_api.h"

namespace {

// Implements three shell commands and the helpers that register and run command groups. The two
// receive commands parse their arguments into a receive_params record and pass it to
// receive_start, which copies it into the shared params and creates the thread. receive_entry then
// subscribes, receives and traces frames until the count is used up or a receive fails, and
// deletes its subscriber. With one record, one thread and one stack, only one receive can run at a
// time; data_seq_get runs within the shell's call and needs none of them.
constexpr UINT kReceivePriority = 40;
constexpr uint32_t kFixTimeoutMsDefault = 1000;
constexpr uint32_t kDataTimeoutMsDefault = 2000;

constexpr char kFixUsage[] =
    "usage: nav fix_receive <fix_count> [<timeout_ms>]\n* fix_count: Receive these many navigation fixes\n"
    "* timeout_ms: Maximum time to wait for a fix in ms (default: 1000 ms)";
constexpr char kDataUsage[] =
    "usage: nav data_receive <data_mask> <data_count> [<timeout_ms>]\n"
    "* data_mask: 0x1 - navigation fix, 0x2 - satellites info\n* data_count: Receive these many data frames\n"
    "* timeout_ms: Maximum time to wait for a data frame in ms (default: 2000 ms)";

// The one parameter record and thread both receive commands share.
struct receive_params {
    // Frames still to receive; the thread counts it down, and zero or less receives nothing.
    long count;
    int log_level;
    bool fixes_only;      // through a fix subscriber, else a data subscriber with the mask
    uint32_t data_mask;
    vltr_wait_t wait;
    // The thread prints its errors here after the command has returned, so the instance must
    // outlive the thread.
    cli_instance_t* cli;
};
receive_params params;
TX_THREAD receive_thread;
alignas(16) unsigned char receive_stack[8 * 1024];

// Takes its level from params, so it is usable only once receive_start has filled the record.
#define TRACE(fmt, ...) VLTR_LOG_AT(params.log_level, "nav_cli.cpp", "nav_cli_receive", fmt, ##__VA_ARGS__)

const char* leap_text(const nav_time_t& t) { return t.positive_leap_second ? " (positive leap second)" : ""; }

void fix_trace(const nav_fix_t& f) {
    TRACE("time: %.1f sec (err: %.4f sec), leap: %d sec%s", f.time.tai_seconds_since_2004, f.error_time_s,
          int(f.time.leap_seconds_since_2004), leap_text(f.time));
    TRACE("lat: %.7f deg, lon: %.7f deg, alt: %.1f m (err: %.1f m)", f.position_latitude_deg,
          f.position_longitude_deg, f.position_altitude_m, f.error_position_altitude_m);
    TRACE("err ellipse: hdg: %.1f deg, major len: %.1f m, minor len: %.1f m",
          f.error_position_horizontal_major_axis_direction_deg, f.error_position_horizontal_semi_major_axis_length_m,
          f.error_position_horizontal_semi_minor_axis_length_m);
    TRACE("heading: %.2f deg (err: %.2f deg)", f.movement_horizontal_direction_deg,
          f.error_movement_horizontal_direction_deg);
    TRACE("speed: %.1f mps (err: %.1f mps), v-speed: %.1f mps (err: %.1f mps)", f.movement_horizontal_speed_mps,
          f.error_movement_horizontal_speed_mps, f.movement_vertical_speed_mps, f.error_movement_vertical_speed_mps);
    TRACE("mode: %d, data source: 0x%lu, hdop: %.2f", int(f.mode), static_cast<unsigned long>(f.data_source), f.hdop);
    TRACE("sat in use: %d, GP in view: %d, GL in view: %d", int(f.satellites_in_use_num),
          int(f.satellites_num[NAV_SATELLITES_GPS]), int(f.satellites_num[NAV_SATELLITES_GLONASS]));
}

void sat_trace(const nav_satellite_report_t& r) {
    TRACE("time: %.1f sec, leap: %d sec%s", r.time.tai_seconds_since_2004, int(r.time.leap_seconds_since_2004),
          leap_text(r.time));
    // The second limit stops the walk at NAV_SATELLITES_MAX even if the report's size field is
    // larger.
    for (size_t i = 0; i < r.satellite_info_array_size && i < NAV_SATELLITES_MAX; ++i) {
        const nav_satellite_info_t& s = r.satellite_info_array[i];
        // A system other than GLONASS prints as GP. The values 255 and 65535 mark missing data and
        // are still printed, as in "255 deg (unknown)".
        TRACE("[%zd] %s prn: %u, elev: %u deg%s, azimuth %u deg%s, %u db%s", i + 1,
              s.satellite_system == NAV_SATELLITES_GLONASS ? "GL" : "GP", unsigned(s.prn_num),
              unsigned(s.elevation_deg), s.elevation_deg == 255 ? " (unknown)" : "", unsigned(s.azimuth_deg),
              s.azimuth_deg == 65535 ? " (unknown)" : "", unsigned(s.cnr_db), s.cnr_db == 255 ? " (not tracked)" : "");
    }
}

void receive_entry(ULONG) {
    const bool fixes_only = params.fixes_only;
    const char* what = fixes_only ? "nav_fix" : "nav_data";
    nav_service_t* service = nullptr;
    vltr_rc_t rc = nav_default_service_get(&service);
    if (rc != VLTR_OK) {
        cli_print(params.cli, "nav_default_service_get: %s", vltr_rc_to_str(rc));
        return;
    }
    nav_subscriber* subscriber = nullptr;
    rc = fixes_only ? nav_fix_subscriber_create(service, &subscriber)
                    : nav_data_subscriber_create(service, params.data_mask, &subscriber);
    if (rc != VLTR_OK) {
        cli_print(params.cli, "%s_subscriber_create: %s", what, vltr_rc_to_str(rc));
        return;
    }
    // Static storage keeps the frame off the thread's 8 KiB stack; with one receive thread at a
    // time, nothing else uses it.
    static nav_data_t data;
    while (params.count > 0) {
        rc = fixes_only ? nav_fix_receive(subscriber, &data.fix, &params.wait)
                        : nav_data_receive(subscriber, &data, &params.wait);
        // Both codes mean that no frame came within the wait, and they end the whole run, not just
        // this frame.
        if (rc == VLTR_ERR_NOT_READY || rc == VLTR_ERR_TIMEOUT) {
            cli_print(params.cli, "%s_receive timed-out", what);
            break;
        }
        if (rc != VLTR_OK) {
            cli_print(params.cli, "%s_receive: %s", what, vltr_rc_to_str(rc));
            break;
        }
        // The fix receive is handed only data.fix, so data_type says nothing on that path and
        // fixes_only has to be tested first.
        if (fixes_only || data.data_type == NAV_DATA_TYPE_FIX)
            fix_trace(data.fix);
        else
            sat_trace(data.sat);
        // Only a received frame counts; a timeout or an error leaves the loop before this.
        --params.count;
    }
    // Each break above lands here too, so the subscriber is released however the loop ends.
    fixes_only ? nav_fix_subscriber_delete(subscriber) : nav_data_subscriber_delete(subscriber);
}

// Starts the receive thread; a finished one is deleted first, a running one makes the
// creation fail.
int receive_start(cli_instance_t* cli, const char* name, const receive_params& p, const char* failure) {
    // ThreadX deletes a thread only once it has completed or been terminated, so TX_DELETE_ERROR
    // means a receive is still running. Other results are let through, since on first use there is
    // no thread to delete.
    if (tx_thread_delete(&receive_thread) == TX_DELETE_ERROR) {
        // The failure text is itself the format and must hold exactly one %ld, which is why the
        // code is cast to long.
        cli_print(cli, failure, long(TX_THREAD_ERROR));
        return -1;
    }
    // Copied after the delete, so a running thread's record is not overwritten, and before the
    // creation, because TX_AUTO_START lets the new thread run at once.
    params = p;
    UINT trv = tx_thread_create(&receive_thread, const_cast<CHAR*>(name), receive_entry, 0, receive_stack,
                                sizeof receive_stack, kReceivePriority, kReceivePriority, TX_NO_TIME_SLICE,
                                TX_AUTO_START);
    if (trv != TX_SUCCESS) {
        cli_print(cli, failure, long(trv));
        return -1;
    }
    return 0;
}

// Scales by 1000, so 2000 ms becomes an interval of 2000000. The 32-bit product holds timeouts up
// to 4294967 ms.
vltr_wait_t wait_ms(uint32_t ms) { return {VLTR_WAIT_INTERVAL, ms * 1000u}; }

int fix_receive(cli_instance_t* cli, const char*, char** argv, int argc) {
    // The command word is not part of argv: argv[0] is the fix count and argv[1] the optional
    // timeout.
    if (nav_cli_usage_asked(argv, argc) || argc < 1 || argc > 2) {
        cli_print(cli, "%s", kFixUsage);
        return -1;
    }
    const uint32_t timeout = argc == 2 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : kFixTimeoutMsDefault;
    // The mask is 0 because the fix path does not read it. A count that is not a number parses as
    // 0, and the thread then ends without receiving.
    receive_params p = {std::strtol(argv[0], nullptr, 10), LOG_INFO, true, 0, wait_ms(timeout), cli};
    return receive_start(cli, "NAV-CLI: Fix receive", p, "Failed to create fix receive thread (trv=%ld)");
}

// The data mask first and the count second, in the order of the usage text.
int data_receive(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (nav_cli_usage_asked(argv, argc) || argc < 2 || argc > 3) {
        cli_print(cli, "%s", kDataUsage);
        return -1;
    }
    // Base 16 takes the mask with or without its prefix: "0x3" and "3" both ask for fixes and
    // satellite info.
    const uint32_t mask = uint32_t(std::strtoul(argv[0], nullptr, 16));
    const uint32_t timeout = argc == 3 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : kDataTimeoutMsDefault;
    receive_params p = {std::strtol(argv[1], nullptr, 10), LOG_INFO, false, mask, wait_ms(timeout), cli};
    return receive_start(cli, "NAV-CLI: Data receive", p, "Failed to create data receive thread (trv=%ld)");
}

int data_seq_get(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (nav_cli_usage_asked(argv, argc)) {
        cli_print(cli, "usage: nav data_seq_get");
        return -1;
    }
    nav_service_t* service = nullptr;
    vltr_rc_t rc = nav_default_service_get(&service);
    if (rc != VLTR_OK) {
        cli_print(cli, "Failed to get default navigation service (rc=%d)", rc);
        return -1;
    }
    cli_print(cli, "Navigation seq numbers - fix: %d, sat: %d", nav_service_fix_seq_get(service),
              nav_service_sat_seq_get(service));
    return 0;
}

constexpr nav_cli_command_t kCommands[] = {
    {"fix_receive", fix_receive, "Receive navigation fix data frames"},
    {"data_receive", data_receive, "Receive navigation data frames"},
    {"data_seq_get", data_seq_get, "Get current navigation seq numbers"},
};

}  // namespace

// argc is tested first because a bare command has no argv[0] to look at.
bool nav_cli_usage_asked(char** argv, int argc) { return argc > 0 && argv[0][0] == '?'; }

int nav_cli_start_stop(cli_instance_t* cli, char** argv, int argc, vltr_rc_t (*start)(), vltr_rc_t (*stop)(),
                       const char* usage, const char* failure) {
    // Stays null for an unknown word or a wrong number of words, and both cases then print the
    // usage.
    vltr_rc_t (*operation)() = nullptr;
    if (argc == 1 && std::strcmp(argv[0], "start") == 0) operation = start;
    if (argc == 1 && std::strcmp(argv[0], "stop") == 0) operation = stop;
    if (!operation) {
        cli_print(cli, "%s", usage);
        return -1;
    }
    vltr_rc_t rc = operation();
    if (rc != VLTR_OK) {
        // Here the failure text is an argument printed through %s, unlike the format that
        // receive_start takes.
        cli_print(cli, "%s (rc=%d)", failure, rc);
        return -1;
    }
    return 0;
}

vltr_rc_t nav_cli_group_register(cli_instance_t* cli, const char* group, const char* help,
                                 const nav_cli_command_t* commands, size_t count) {
    if (!cli) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    // The group word has no handler of its own. It is registered first because the commands below
    // need it as their parent.
    cli_command* parent = cli_register_command(cli, nullptr, group, nullptr, PRIVILEGE_UNPRIVILEGED, MODE_ANY, help);
    for (size_t i = 0; i < count; ++i)
        cli_register_command(cli, parent, commands[i].word, commands[i].handler, PRIVILEGE_UNPRIVILEGED, MODE_ANY,
                             commands[i].help);
    return VLTR_OK;
}

vltr_rc_t nav_cli_init(cli_instance_t* cli) {
    return nav_cli_group_register(cli, "nav", "Navigation commands", kCommands, std::size(kCommands));
}
