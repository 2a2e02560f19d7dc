// WSM services: the PSIDs whose received short messages a handle takes.
#include "wave/dot3_table.h"
#include "wave/dot3_tables.h"

namespace {

service_table<uint32_t> ws_table;

}  // namespace

UINT wsentry_init() { return ws_table.init("Dot3: wsentry mutex creation failure\n", true); }
void wsentry_exit() { ws_table.exit(); }

int wsentry_create(wme_handle_t handle, uint16_t* index, const wsm_info* info) {
    // The lock covers both the duplicate test and the add, so two callers cannot both find the
    // same PSID free.
    hal_lock lock(ws_table.mutex());
    // wsentry_get_handle_by_psid stops at the first match, so a PSID held twice would leave the
    // later holder without messages.
    if (table_psid_taken(ws_table, info->psid, [](uint32_t psid) { return psid; })) return -WME_CONFLIT_PSID;
    auto* e = ws_table.add(handle, info->psid);
    if (!e) return -OUT_OF_MEM;
    *index = e->index;
    return 0;
}

// The handle's queued messages go with the service.
int wsentry_delete(wme_handle_t handle, uint16_t index) {
    return table_delete(ws_table, handle, index, [handle](uint32_t) { wme_wsm_release(handle); });
}

void wsentry_del_by_handle(wme_handle_t handle) {
    // The empty callback leaves the queue alone, and the release then runs once for the handle
    // rather than once per entry.
    table_del_by_handle(ws_table, handle, [](uint32_t) {});
    wme_wsm_release(handle);
}

int wsentry_get(uint32_t* psid, int16_t* index, uint8_t next) { return ws_table.get(psid, index, next); }

bool wsentry_get_handle_by_psid(uint32_t psid, wme_handle_t* handle) {
    hal_lock lock(ws_table.mutex());
    bool found = false;
    ws_table.for_each([&](table_entry<uint32_t>* e) {
        // The walk is not cut short here, so `found` makes the remaining entries return at once;
        // without a match `*handle` stays untouched.
        if (found || e->rec != psid) return;
        *handle = e->handle;
        found = true;
    });
    return found;
}
