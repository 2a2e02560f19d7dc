// The stack's start and stop, and the age-out thread.
#include <array>

#include "tarvel/libc/fw_libc.h"
#include "wave/dot3_api.h"
#include "wave/dot3_hal.h"
#include "wave/dot3_mac.h"
#include "wave/dot3_print.h"
#include "wave/dot3_shed.h"
#include "wave/dot3_tables.h"
#include "wave/dot3_wme.h"
#include "wave/dot3_wsa.h"
#include "wave/dot3_wsmp.h"

namespace {

TX_THREAD dot3_thread;
bool dot3_thread_created = false;

constexpr ULONG kAgeOutTicks = 100;   // 50 ms

volatile bool ageout_held = false;

VOID thread_match(ULONG) {
    for (;;) {
        if (!ageout_held) asentry_counter_ageout();
        tx_thread_sleep(kAgeOutTicks);
    }
}

}  // namespace

void dot3_ageout_hold(bool hold) { ageout_held = hold; }

int dot3_init() {
    dot3_print_init();
    dot3_shed_reset();
    bool ok = wme_lists_init() == TX_SUCCESS;
    if (hal_init() != TX_SUCCESS) {
        fw::debug_printf("Dot3: dsrc_pool creation failure\n");
        ok = false;
    }
    ok = wme_refresh_lock_init() == TX_SUCCESS && ok;
    // The five tables in their order; each prints its own failure line.
    for (UINT (*table_init)() : {psentry_init, usentry_init, csentry_init, wsentry_init, asentry_init})
        ok = table_init() == TX_SUCCESS && ok;
    mac_init(wsmp_rcv);
    if (wsa_serv_init() != TX_SUCCESS) {
        fw::debug_printf("Dot3: wsa thread creation failure\n");
        ok = false;
    }
    if (hal_thread_create(&dot3_thread, thread_match, nullptr, "dot3_thread") != TX_SUCCESS) {
        fw::debug_printf("Dot3: thread creation failure\n");
        ok = false;
    } else {
        dot3_thread_created = true;
    }
    dot3_printf("Initializing DOT3 ... %s\n", ok ? "OK" : "FAIL");
    return 0;
}

void dot3_exit() {
    if (dot3_thread_created) hal_thread_delete(&dot3_thread);
    dot3_thread_created = false;
    mac_exit();
    wsa_serv_exit();
    // Handles hold kernel objects in pool memory: they are closed before the pool goes.
    wme_lists_release();
    // The tables give their entries back before the pool goes.
    for (void (*table_exit)() : {asentry_exit, wsentry_exit, csentry_exit, usentry_exit, psentry_exit}) table_exit();
    hal_exit();
    hal_mutex_delete(wme_refresh_lock());
    wme_lists_exit();
}
