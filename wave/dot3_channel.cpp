// Channel services: a channel asked for directly, on a radio and in a time slot.
#include "wave/dot3_table.h"
#include "wave/dot3_tables.h"

namespace {

service_table<cs_record> cs_table;

bool record_of(const channel_info& in, cs_record* r) {
    const int op_class = mac_channel_validate(in.channel_number);
    // Priority stops at 63, one below kFreePriority, so a valid request can still win a free slot.
    // Class 0 is refused along with -1: channels 0 and 170 mean "none" and cannot be asked for.
    if (in.service_priority > 63 || (in.radio_number != 1 && in.radio_number != 2) || op_class <= 0 ||
        in.time_slot < 1 || in.time_slot > 3)
        return false;
    *r = cs_record{};
    r->priority = in.service_priority;
    r->op_class = static_cast<uint8_t>(op_class);
    r->channel = in.channel_number;
    r->time_slot = in.time_slot;
    r->radio_number = in.radio_number;
    r->channel_mode = static_cast<uint8_t>(in.time_slot - 1);   // 1, 2, 3 give 0, 1, 2
    return true;
}

chan_view view_of(cs_record& r) {
    // Passes the address of the record's own channel_assigned, so the shared table code can write
    // the flag back; the view must not outlive the record.
    return {true, r.radio_number, r.channel, r.priority, r.channel_mode, &r.channel_assigned};
}

}  // namespace

UINT csentry_init() { return cs_table.init("Dot3: csentry mutex creation failure\n"); }
void csentry_exit() { cs_table.exit(); }

// Only stores the request. The channel plan takes it up at the next mac_channel_reschedule, and
// *index is written only on success.
int csentry_create(wme_handle_t handle, uint16_t* index, const channel_info* info) {
    cs_record rec;
    if (!record_of(*info, &rec)) return -INVALID_PARAMETER;
    hal_lock lock(cs_table.mutex());
    auto* e = cs_table.add(handle, rec);
    if (!e) return -OUT_OF_MEM;
    *index = e->index;
    return 0;
}

int csentry_delete(wme_handle_t handle, uint16_t index) {
    return table_delete(cs_table, handle, index, [](const cs_record&) {});
}

void csentry_del_by_handle(wme_handle_t handle) { table_del_by_handle(cs_table, handle, [](const cs_record&) {}); }

int csentry_get(cs_record* record, int16_t* index, uint8_t next) { return cs_table.get(record, index, next); }

// Must end up returning false once no claim wins, because mac_channel_reschedule repeats its
// rounds until all three tables do.
bool csentry_set_channel_table(chan_plan plans[2]) { return table_set_channel_table(cs_table, plans, view_of); }

void csentry_channel_changed(int action, uint8_t radio, uint8_t channel, uint8_t mode) {
    table_channel_changed(cs_table, action, radio, channel, mode, view_of);
}
