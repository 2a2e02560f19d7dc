// Available services learnt from received WSAs: replaced per sender and WSA identifier when the
// content count changes, counted per window and aged out, matched against the user services.
// The table has a bound: anyone on the air can send WSAs from any number of addresses, so a full
// table gives the place of its oldest unconfirmed service (heard once, matched by no user) to the
// newcomer, and refuses it when every service is confirmed; both are counted, nothing waits.
#include <cstring>

#include "wave/dot3_shed.h"
#include "wave/dot3_table.h"
#include "wave/dot3_tables.h"
#include "wave/dot3_wsa.h"

namespace {

struct as_record {
    uint8_t miss_count;
    avail_info info;
    uint8_t rx_count;
    uint8_t window_pass;
    uint32_t quiet_passes;   // age-out passes since the last WSA of its sender and identifier
    uint32_t arrival;        // order of arrival: the oldest unconfirmed service goes first
    bool confirmed;          // its WSA was heard again, or a user matched it
};

service_table<as_record> as_table;
constexpr uint32_t kPassMs = 50;
uint32_t default_lifetime_ms = 15000;
uint32_t limit = kAvailDefaultLimit;
uint32_t arrivals = 0;

// With the table's mutex held: the oldest unconfirmed service of another sender or WSA, or null.
table_entry<as_record>* oldest_unconfirmed(const avail_info& newcomer) {
    table_entry<as_record>* oldest = nullptr;
    as_table.for_each([&](table_entry<as_record>* e) {
        const as_record& r = e->rec;
        if (r.confirmed || e->handle ||
            (r.info.wsa_id == newcomer.wsa_id && std::memcmp(r.info.src_mac, newcomer.src_mac, 6) == 0))
            return;
        if (!oldest || r.arrival - oldest->rec.arrival > 0x80000000u) oldest = e;
    });
    return oldest;
}

bool same_wsa(const avail_info& a, const uint8_t* src_mac, uint8_t wsa_id) {
    return a.wsa_id == wsa_id && std::memcmp(a.src_mac, src_mac, sizeof a.src_mac) == 0;
}

void notify(wme_handle_t handle, const avail_info& info, uint8_t status) {
    wme_event event{};
    event.type = WME_EVENT_SERVICE;
    event.status = status;
    event.avail = info;
    _wme_event_notify(handle, &event);
}

constexpr uint8_t kAnyMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The user's request against one service. Contexts and identifiers compare as value and length
// on both sides; a user asking for secured (1) or unsecured (2) WSAs only gets those.
bool matches(const us_record& u, const avail_info& a) {
    if (a.psid != u.psid) return false;
    if (u.wsa_type == WSA_SECURED && a.wsa_type != WSA_SECURED) return false;
    if (u.wsa_type == WSA_UNSECURED && a.wsa_type != WSA_UNSECURED) return false;
    if (u.psc_len && (u.psc_len != a.psc_len || std::memcmp(u.psc, a.psc, u.psc_len) != 0)) return false;
    if (u.channel && a.channel_number != u.channel) return false;
    if (std::memcmp(u.provider_mac, kAnyMac, sizeof kAnyMac) != 0 &&
        std::memcmp(u.provider_mac, a.src_mac, sizeof a.src_mac) != 0)
        return false;
    if (u.adv_id_len && (u.adv_id_len != a.adv_id_len || std::memcmp(u.adv_id, a.adv_id, u.adv_id_len) != 0))
        return false;
    return true;
}

// Channel access 0 gives mode 2 (continuous), 1 gives 1 (SCH interval), others 0.
uint8_t mode_of_access(uint8_t access) { return access == 0 ? 2 : access == 1 ? 1 : 0; }

}  // namespace

UINT asentry_init() { return as_table.init("Dot3: asentry mutex creation failure\n"); }
void asentry_exit() { as_table.exit(); }

void asentry_default_lifetime_set(uint32_t ms) { default_lifetime_ms = ms; }
uint32_t asentry_default_lifetime_get() { return default_lifetime_ms; }
void asentry_limit_set(uint32_t n) { limit = n ? n : 1; }
uint32_t asentry_limit_get() { return limit; }

bool asentry_check_match(wme_handle_t handle, const us_record* user, uint8_t* channel, uint8_t* mode) {
    hal_lock lock(as_table.mutex());
    bool matched = false;
    as_table.for_each([&](table_entry<as_record>* e) {
        if ((matched && user->request_type == 0) || !matches(*user, e->rec.info)) return;
        e->handle = handle;
        e->rec.confirmed = true;
        *channel = e->rec.info.channel_number;
        *mode = mode_of_access(e->rec.info.channel_access);
        matched = true;
    });
    return matched;
}

void asentry_clear_match(uint32_t psid) {
    hal_lock lock(as_table.mutex());
    as_table.for_each([psid](table_entry<as_record>* e) {
        if (e->rec.info.psid == psid) e->handle = 0;
    });
}

void asentry_notify_match() {
    hal_lock lock(as_table.mutex());
    as_table.for_each([](table_entry<as_record>* e) {
        if (e->handle) notify(e->handle, e->rec.info, WME_SERVICE_AVAILABLE);
    });
}

void asentry_notify_match_of(const uint8_t* src_mac, uint8_t wsa_id) {
    hal_lock lock(as_table.mutex());
    as_table.for_each([&](table_entry<as_record>* e) {
        if (e->handle && same_wsa(e->rec.info, src_mac, wsa_id)) notify(e->handle, e->rec.info, WME_SERVICE_AVAILABLE);
    });
}

int asentry_counter_update(const uint8_t* src_mac, uint8_t wsa_id, uint8_t content_count, int8_t rssi) {
    hal_lock lock(as_table.mutex());
    bool known = false;
    as_table.for_each([&](table_entry<as_record>* e) {
        as_record& r = e->rec;
        if (!same_wsa(r.info, src_mac, wsa_id) || r.info.content_count != content_count) return;
        ++r.rx_count;
        r.info.rssi = rssi;
        r.quiet_passes = 0;
        r.confirmed = true;
        known = true;
    });
    return known ? 0 : 1;
}

bool asentry_update(const avail_info* services, size_t count) {
    if (count == 0) return false;
    const avail_info& first = services[0];
    {
        hal_lock lock(as_table.mutex());
        as_table.for_each([&](table_entry<as_record>* e) {
            if (!same_wsa(e->rec.info, first.src_mac, first.wsa_id)) return;
            if (e->handle) notify(e->handle, e->rec.info, WME_SERVICE_UNAVAILABLE);
            as_table.remove(e);
        });
        for (size_t i = 0; i < count; ++i) {
            if (as_table.size() >= limit) {
                table_entry<as_record>* old = oldest_unconfirmed(first);
                if (!old) {
                    for (; i < count; ++i) dot3_shed_count(dot3_shed::avail_refused);
                    break;
                }
                as_table.remove(old);
                dot3_shed_count(dot3_shed::avail_replaced);
            }
            as_record rec{};
            rec.info = services[i];
            rec.arrival = arrivals++;
            if (!as_table.add(0, rec)) {
                dot3_shed_count(dot3_shed::rx_no_memory);   // the rest of this WSA is not held
                break;
            }
        }
    }
    // Users waiting for these services get them now, not only at their next change.
    usentry_do_match();
    bool taken = false;
    {
        hal_lock lock(as_table.mutex());
        as_table.for_each([&](table_entry<as_record>* e) {
            taken = taken || (e->handle && same_wsa(e->rec.info, first.src_mac, first.wsa_id));
        });
    }
    if (taken) asentry_notify_match_of(first.src_mac, first.wsa_id);
    return taken;
}

void asentry_counter_ageout() {
    hal_lock lock(as_table.mutex());
    const uint32_t lifetime_passes = default_lifetime_ms / kPassMs;
    as_table.for_each([&](table_entry<as_record>* e) {
        as_record& r = e->rec;
        // Without a WSA count threshold the service lives as long as its WSAs keep coming.
        const bool counted = r.info.service_flags & 0x200;
        if (r.miss_count >= 3 || (!counted && ++r.quiet_passes > lifetime_passes)) {
            if (e->handle) notify(e->handle, r.info, WME_SERVICE_UNAVAILABLE);
            as_table.remove(e);
            return;
        }
        if (!counted) return;
        ++r.window_pass;
        if (r.window_pass == r.info.count_threshold_interval) {
            r.miss_count = r.rx_count < r.info.count_threshold ? r.miss_count + 1 : 0;
            r.rx_count = 0;
            r.window_pass = 0;
        }
    });
}

int asentry_get(avail_info* info, int16_t* index, uint8_t next) {
    hal_lock lock(as_table.mutex());
    int rc = -MIB_NOT_FOUND;
    as_table.for_each([&](table_entry<as_record>* e) {
        if (rc == 0) return;
        if (next ? e->index > *index : e->index == *index) {
            *info = e->rec.info;
            *index = static_cast<int16_t>(e->index);
            rc = 0;
        }
    });
    return rc;
}
