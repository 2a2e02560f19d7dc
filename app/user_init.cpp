/*
 * Starts the application's services one after another, then fills the console by registering each
 * row of one static table on the UART command-line instance. The calls run in the caller's thread
 * in a fixed order: WAVE and position, then security and dot3, then the two boot-parameter hooks,
 * and the console last. Nothing already started is undone on a failure: a missing console aborts
 * the start, while a row that cannot register is normally just printed and passed over. A new
 * command needs a handler and a row here, with no change to the loop.
 */
#include "app/user_init.h"

#include <cstring>
#include <iterator>

#include "app/cmd_dot3_v3.h"
#include "app/cmd_j2735r63_bsm.h"
#include "app/cmd_j2735r63_map.h"
#include "app/cmd_j2735r63_spat.h"
#include "app/cmd_j2735r63_csr.h"
#include "app/cmd_j2735r63_eva.h"
#include "app/cmd_j2735r63_ica.h"
#include "app/cmd_j2735r63_nmea.h"
#include "app/cmd_j2735r63_pdm.h"
#include "app/cmd_j2735r63_psm.h"
#include "app/cmd_j2735r63_pvd.h"
#include "app/cmd_j2735r63_rsa.h"
#include "app/cmd_j2735r63_rtcm.h"
#include "app/cmd_j2735r63_srm.h"
#include "app/cmd_j2735r63_ssm.h"
#include "app/cmd_j2735r63_tim.h"
#include "app/cmd_gps.h"
#include "app/cmd_oslink.h"
#include "app/cmd_test_us_sec.h"
#include "app/gps.h"
#include "app/gps_dot2.h"
#include "app/wave_ipv6_test_hook.h"
#include "app/wsa_cert.h"
#include "security/dot2/dot2_crypto.h"
#include "tarvel/libc/fw_libc.h"
#include "wave/dot3_api.h"
#include "wave/dot3_print.h"
#include "wave/dot4_wave.h"
#include "wave/port/linux_malloc.h"

// One table in the order of registration; each later command set adds its rows at its place
// when its handlers land.
const app_command app_commands[] = {
    {"gps", cmd_gps, "GPS Test"},
    {"dot3_test_init", cmd_dot3_test_init, "\tInit dot3 test environment"},
    {"dot3_test_exit", cmd_dot3_test_exit, "\tExit dot3 test environment"},
    {"dot3_provider_serv_create", cmd_dot3_provider_serv_create, "\tCreate a provider service"},
    {"dot3_provider_serv_change", cmd_dot3_provider_serv_change, "\tChange a provider service"},
    {"dot3_provider_serv_delete", cmd_dot3_provider_serv_delete, "\tDelete a provider service"},
    {"dot3_user_serv_create", cmd_dot3_user_serv_create, "\tCreate a user service"},
    {"dot3_user_serv_delete", cmd_dot3_user_serv_delete, "\tDelete a user service"},
    {"dot3_channel_serv_create", cmd_dot3_channel_serv_create, "\tCreate a channel service"},
    {"dot3_channel_serv_delete", cmd_dot3_channel_serv_delete, "\tDelete a channel service"},
    {"dot3_wsm_serv_create", cmd_dot3_wsm_serv_create, "\tCreate a WSM service"},
    {"dot3_wsm_serv_delete", cmd_dot3_wsm_serv_delete, "\tDelete a WSM service"},
    {"dot3_wsm_send", cmd_dot3_wsm_send, "\tSend WSM packets"},
    {"dot3_show_mib", cmd_dot3_show_mib, "\tShow dot3 MIB Information"},
    {"test_us_sec", cmd_test_us_sec, "\tDot2 encode/decode test"},
    {"j2735r63_bsm", cmd_j2735r63_bsm, "j2735r63_bsm encode/decode test"},
    {"txBsm", cmd_txBsm, "Send BSM"},
    {"rxBsm", cmd_rxBsm, "Receive BSM"},
    {"j2735r63_map", cmd_j2735r63_map, "j2735r63_map encode/decode test"},
    {"txMap", cmd_txMap, "Send MAP"},
    {"rxMap", cmd_rxMap, "Receive MAP"},
    {"j2735r63_rsa", cmd_j2735r63_rsa, "j2735r63_rsa encode/decode test"},
    {"txRsa", cmd_txRsa, "Send RSA"},
    {"rxRsa", cmd_rxRsa, "Receive RSA"},
    {"j2735r63_spat", cmd_j2735r63_spat, "j2735r63_spat encode/decode test"},
    {"txSpat", cmd_txSpat, "Send SPAT"},
    {"rxSpat", cmd_rxSpat, "Receive SPAT"},
    {"j2735r63_rtcm", cmd_j2735r63_rtcm, "j2735r63_rtcm encode/decode test"},
    {"txRtcm", cmd_txRtcm, "Send RTCM"},
    {"rxRtcm", cmd_rxRtcm, "Receive RTCM"},
    {"j2735r63_tim", cmd_j2735r63_tim, "j2735r63_tim encode/decode test"},
    {"txTim", cmd_txTim, "Send TIM"},
    {"rxTim", cmd_rxTim, "Receive TIM"},
    {"j2735r63_csr", cmd_j2735r63_csr, "j2735r63_csr encode/decode test"},
    {"txCsr", cmd_txCsr, "Send CSR "},
    {"rxCsr", cmd_rxCsr, "Receive CSR"},
    {"j2735r63_nmea", cmd_j2735r63_nmea, "j2735r63_nmea encode/decode test"},
    {"txNmea", cmd_txNmea, "Send NMEA"},
    {"rxNmea", cmd_rxNmea, "Receive NMEA"},
    {"j2735r63_ica", cmd_j2735r63_ica, "j2735r63_ica encode/decode test"},
    {"txIca", cmd_txIca, "Send ICA"},
    {"rxIca", cmd_rxIca, "Receive ICA"},
    {"j2735r63_eva", cmd_j2735r63_eva, "j2735r63_eva encode/decode test"},
    {"txEva", cmd_txEva, "Send EVA"},
    {"rxEva", cmd_rxEva, "Receive EVA"},
    {"j2735r63_pdm", cmd_j2735r63_pdm, "j2735r63_pdm encode/decode test"},
    {"txPdm", cmd_txPdm, "Send PDM"},
    {"rxPdm", cmd_rxPdm, "Receive PDM"},
    {"j2735r63_ssm", cmd_j2735r63_ssm, "j2735r63_ssm encode/decode test"},
    {"txSsm", cmd_txSsm, "Send SSM"},
    {"rxSsm", cmd_rxSsm, "Receive SSM"},
    {"j2735r63_srm", cmd_j2735r63_srm, "j2735r63_srm encode/decode test"},
    {"txSrm", cmd_txSrm, "Send SRM"},
    {"rxSrm", cmd_rxSrm, "Receive SRM"},
    {"j2735r63_pvd", cmd_j2735r63_pvd, "j2735r63_pvd encode/decode test"},
    {"txPvd", cmd_txPvd, "Send PVD"},
    {"rxPvd", cmd_rxPvd, "Receive PVD"},
    {"j2735r63_psm", cmd_j2735r63_psm, "j2735r63_psm encode/decode test"},
    {"txPsm", cmd_txPsm, "Send PSM"},
    {"rxPsm", cmd_rxPsm, "Receive PSM"},
    {"oslink_debug", cmd_oslink_debug, "os link rule command debug for US protocol"},
    {"cvt_rule", cmd_cvt_rule, "Convert packet between WSM & UDP"},
};
// Other files see the table only as an array of unknown size, so they cannot take its length
// themselves and need this count. It follows the rows at compile time. Both objects are const,
// which would keep them local to this file if the header did not declare them extern.
const unsigned app_command_count = std::size(app_commands);

void tarvel_user_init() {
    fw::printf("This is US, version 914, Protocol: P1609-2016 and J2735R63, Date: 20170224\n");
    linux_api_init();
    wave_init();
    gps_init();
    gps_dot2_position_install();   // the 1609.2 library's position is the cache's newest record
    // The security side is set up before dot3_init and before wsa_cert_boot, which stores a
    // certificate and key in a new handle of that library.
    sec_hsm_init();
    dot3_init();
    // Test boot parameters: a signing handle for secured WSAs once the stack is up, and the
    // test of IPv6 over WAVE.
    wsa_cert_boot();
    // With its parameter set, this runs the whole test before returning, including a wait of up to
    // 10 s for the link, so the console commands appear only afterwards. Its result is not passed
    // back, so a failed test does not stop the start.
    wave_ipv6_test_boot();

    cli_instance_t* cli = nullptr;
    // The result code is tested before the pointer, because only a failing code can be turned into
    // text for the message.
    if (vltr_rc_t rc = cli_instance_get(&cli, CLI_INSTANCE_TYPE_UART); rc != VLTR_OK) {
        fw::printf("cli_instance_get: %s\n", vltr_rc_to_str(rc));
        fw::abort();
    }
    // A success code with a null instance is fatal too, since every registration below would be
    // handed that null pointer.
    if (!cli) {
        fw::printf("main:146: tarvel_user_init: Assertion `cli != NULL' failed.\n");
        fw::abort();
    }
    // A failed registration is told with the command's name; only the last one stops the start.
    // The UDP-to-WSM link starts just before its own commands register.
    for (unsigned i = 0; i < app_command_count; ++i) {
        const app_command& c = app_commands[i];
        // The link's start is tied to the row by its name, so renaming "oslink_debug" in the table
        // would silently drop this call, and moving the row moves the start with it. It must stay
        // ahead of "cvt_rule" as well. The handler is called here with null command and argv and a
        // count of 0.
        if (std::strcmp(c.command, "oslink_debug") == 0) cmd_oslink(cli, nullptr, nullptr, 0);
        // The null parent makes each command a top-level word. A non-null result means success and
        // goes straight to the next row.
        if (cli_register_command(cli, nullptr, c.command, c.handler, PRIVILEGE_UNPRIVILEGED, MODE_ANY, c.help))
            continue;
        fw::printf("cli_register_command returned NULL: %s\n", c.command);
        // With the present 62 rows, a failure at "gps" (i = 0) is only printed, while one at
        // "cvt_rule" (i = 61) aborts. Appending a row makes that new row the fatal one.
        if (i + 1 == app_command_count) fw::abort();
    }
}
