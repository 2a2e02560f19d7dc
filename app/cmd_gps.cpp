/*
 * Copies the cached fix into a local structure and prints it line by line; any word other than
 * "show" gives the usage, and a failed fetch prints one error line instead.
 */
#include "app/cmd_gps.h"

#include <cstring>
#include <ctime>

#include "app/cmd_gpio_pca9554a.h"
#include "app/gps.h"

int cmd_gps(cli_instance_t* cli, const char*, char* argv[], int argc) {
    if (argc < 1 || std::strcmp(argv[0], "show") != 0) {
        app_cli_print(cli, "gps commands");
        app_cli_print(cli, "usage: gps <command>");
        app_cli_print(cli, "<command>: show");
        return 0;
    }
    gps_info_t info{};
    if (get_gps_info(&info) != 0) {
        app_cli_print(cli, "GPSINFO: GPS error!!");
        return 0;
    }
    const time_t t = info.time_s;
    // ctime_r writes up to 26 octets for an ordinary date, including a newline and the terminating
    // zero.
    char when[32];
    ctime_r(&t, when);
    app_cli_print(cli, "GPSINFO: time: %s", when);
    app_cli_print(cli, "    latitude %.7lf, longitude %.7lf", info.lat_deg, info.lon_deg);
    app_cli_print(cli, "    altitude %.7lf m", info.alt_m);
    app_cli_print(cli, "    ground speed %.7lf m/s", info.speed_mps);
    app_cli_print(cli, "    angle %.7lf", info.heading_deg);
    return 0;
}
