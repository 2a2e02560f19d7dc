// User services: the requests that look for advertised services.
#include <cstring>

#include "wave/dot3_table.h"
#include "wave/dot3_tables.h"

namespace {

service_table<us_record> us_table;

bool record_of(const user_info& in, us_record* r) {
    // Lengths are checked against the arrays they describe, so later readers can use psc_len and
    // adv_id_len as bounds.
    if (in.priority > 63 || in.request_type > 1 || in.wsa_type > 4 || (in.radio_number != 1 && in.radio_number != 2) ||
        in.psc_len > sizeof in.psc || in.adv_id_len > sizeof in.adv_id)
        return false;
    *r = us_record{};
    r->request_type = in.request_type;
    r->psid = in.psid;
    std::memcpy(r->psc, in.psc, sizeof r->psc);
    r->psc_len = in.psc_len;
    r->priority = in.priority;
    r->wsa_type = in.wsa_type;
    std::memcpy(r->provider_mac, in.provider_mac, sizeof r->provider_mac);
    std::memcpy(r->adv_id, in.adv_id, sizeof r->adv_id);
    r->adv_id_len = in.adv_id_len;
    r->op_class = static_cast<uint8_t>(mac_channel_validate(in.channel_number));
    r->channel = in.channel_number;
    r->radio_number = in.radio_number;
    return true;
}

// A matched user of request type 0 claims the channel of the service it matched.
chan_view view_of(us_record& r) {
    // The fresh record has matched_channel 0, which stands for no match, so a new user claims
    // nothing until usentry_do_match stores a channel. A user of request type 1 never claims one.
    return {r.request_type == 0 && r.matched_channel != 0, r.radio_number, r.matched_channel, r.priority,
            r.matched_mode, &r.channel_assigned};
}

}  // namespace

UINT usentry_init() { return us_table.init("Dot3: usentry mutex creation failure"); }
void usentry_exit() { us_table.exit(); }

int usentry_create(wme_handle_t handle, uint16_t* index, const user_info* info) {
    us_record rec;
    if (!record_of(*info, &rec)) return -INVALID_PARAMETER;
    // The PSID check and the insertion share one hold of the lock, so one PSID cannot be entered
    // twice by two threads.
    hal_lock lock(us_table.mutex());
    if (table_psid_taken(us_table, rec.psid, [](const us_record& r) { return r.psid; })) return -WME_CONFLIT_PSID;
    auto* e = us_table.add(handle, rec);
    if (!e) return -OUT_OF_MEM;
    *index = e->index;
    return 0;
}

int usentry_delete(wme_handle_t handle, uint16_t index) {
    // The match is cleared by PSID alone, which is enough because usentry_create admits one user
    // per PSID over all handles.
    return table_delete(us_table, handle, index, [](const us_record& r) { asentry_clear_match(r.psid); });
}

void usentry_del_by_handle(wme_handle_t handle) {
    table_del_by_handle(us_table, handle, [](const us_record& r) { asentry_clear_match(r.psid); });
}

int usentry_get(us_record* record, int16_t* index, uint8_t next) { return us_table.get(record, index, next); }

void usentry_do_match() {
    // The available services are searched with this mutex held, as they are on a delete, so the
    // lock order is user table first, then available services. Taking them the other way round
    // could deadlock.
    hal_lock lock(us_table.mutex());
    us_table.for_each([](table_entry<us_record>* e) {
        uint8_t channel = 0, mode = 0;
        // Without a match the earlier channel and mode stay in the record instead of being
        // overwritten by the two zeros.
        if (asentry_check_match(e->handle, &e->rec, &channel, &mode)) {
            e->rec.matched_channel = channel;
            e->rec.matched_mode = mode;
        }
    });
}

bool usentry_set_channel_table(chan_plan plans[2]) { return table_set_channel_table(us_table, plans, view_of); }

void usentry_channel_changed(int action, uint8_t radio, uint8_t channel, uint8_t mode) {
    table_channel_changed(us_table, action, radio, channel, mode, view_of);
}
