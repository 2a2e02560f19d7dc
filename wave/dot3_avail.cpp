// Available services learnt from received WSAs. WSA reception fills the table; until it is
// linked the table stays empty, nothing matches and the age-out walks nothing.
#include "wave/dot3_table.h"
#include "wave/dot3_tables.h"

namespace {

service_table<avail_info> as_table;

}  // namespace

UINT asentry_init() { return as_table.init("Dot3: asentry mutex creation failure\n"); }
void asentry_exit() { as_table.exit(); }

bool asentry_check_match(const us_record*, uint8_t*, uint8_t*) {
    hal_lock lock(as_table.mutex());
    bool matched = false;
    as_table.for_each([&](table_entry<avail_info>*) {});
    return matched;
}

void asentry_clear_match(uint32_t psid) {
    hal_lock lock(as_table.mutex());
    as_table.for_each([psid](table_entry<avail_info>* e) {
        if (e->rec.psid == psid) e->handle = 0;
    });
}

void asentry_notify_match() {
    hal_lock lock(as_table.mutex());
    as_table.for_each([](table_entry<avail_info>* e) {
        if (!e->handle) return;
        wme_event event{};
        event.type = WME_EVENT_SERVICE;
        event.status = WME_SERVICE_AVAILABLE;
        event.avail = e->rec;
        _wme_event_notify(e->handle, &event);
    });
}

void asentry_counter_ageout() {
    hal_lock lock(as_table.mutex());
    as_table.for_each([](table_entry<avail_info>*) {});
}

int asentry_get(avail_info* info, int16_t* index, uint8_t next) { return as_table.get(info, index, next); }
