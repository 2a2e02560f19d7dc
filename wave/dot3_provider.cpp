// Provider services and the WSA sets that group them into at most four WSAs.
#include <array>
#include <cstring>

#include "wave/dot3_octets.h"
#include "wave/dot3_table.h"
#include "wave/dot3_wsa.h"
#include "wave/dot3_wsmp.h"
#include "wave/dot3_tables.h"

namespace {

service_table<ps_record> ps_table;
// Shared by all providers and changed with the mutex of ps_table held. Each member_count is the
// number of records whose wsa_set_index names that set.
std::array<wsa_entry, 4> wsa_sets{};

// Channel access 0, 1, 2 gives mode 2 (continuous), 1 (SCH interval), 0 (CCH interval).
constexpr std::array<uint8_t, 3> mode_of_access = {MODE_BOTH, MODE_SCH, MODE_CCH};

wsa_entry key_of(const ps_record& r) {
    // Only the low 8 bits of cmh enter the key, so providers that differ just above bit 7 share a
    // set. The member count of 0 is a filler; set_join puts in the real one.
    return {r.repeat_rate, r.control_channel, r.wsa_type, static_cast<uint8_t>(r.cmh & 0xFF), r.sign_lifetime, 0};
}

bool same_key(const wsa_entry& a, const wsa_entry& b) {
    // member_count stays out of the comparison, because a set in use has a count above 0 and a
    // fresh key has 0.
    return a.repeat_rate == b.repeat_rate && a.control_channel == b.control_channel && a.wsa_type == b.wsa_type &&
           a.cmh == b.cmh && a.sign_lifetime == b.sign_lifetime;
}

// The set index joined, or -1 with all four in use by other keys.
int set_join(const wsa_entry& key) {
    // A matching set is looked for in all four places before a free one is taken. With set 0 free
    // and set 1 matching, taking the first usable place would split one key over two sets.
    for (size_t i = 0; i < wsa_sets.size(); ++i) {
        if (wsa_sets[i].member_count != 0 && same_key(wsa_sets[i], key)) {
            ++wsa_sets[i].member_count;
            return static_cast<int>(i);
        }
    }
    for (size_t i = 0; i < wsa_sets.size(); ++i) {
        if (wsa_sets[i].member_count == 0) {
            wsa_sets[i] = key;
            wsa_sets[i].member_count = 1;
            return static_cast<int>(i);
        }
    }
    return -1;
}

void set_leave(int set) {
    // The key stays in the set after its last member has left; only the count tells that it is
    // free. An index out of range or a count already at 0 is ignored, so the count cannot wrap to
    // 255.
    if (set >= 0 && set < static_cast<int>(wsa_sets.size()) && wsa_sets[set].member_count) --wsa_sets[set].member_count;
}

// The request as a provider record; false when refused.
bool record_of(const provider_info& in, ps_record* r) {
    const int op_class = mac_channel_validate(in.service_channel);
    if ((in.wsa_type != 1 && in.wsa_type != 2) || in.psc_len > sizeof in.psc || in.priority > 63 ||
        (in.radio_number != 1 && in.radio_number != 2) || op_class <= 0 || in.channel_access > 2 ||
        in.repeat_rate == 0)   // no period: WSAs per 5 s
        return false;
    *r = ps_record{};
    std::memcpy(r->dest_mac, in.dest_mac, sizeof r->dest_mac);
    r->wsa_type = in.wsa_type;
    r->psid = in.psid;
    std::memcpy(r->psc, in.psc, sizeof r->psc);
    r->psc_len = in.psc_len;
    r->priority = in.priority;
    r->channel_access = in.channel_access;
    r->op_class = static_cast<uint8_t>(op_class);
    r->service_channel = in.service_channel;
    r->control_channel = kControlChannel;
    r->repeat_rate = in.repeat_rate;
    r->ip_service = in.ip_service ? 1 : 0;
    // Without IP service the address and port keep the zeros of the fresh record, whatever the
    // request holds.
    if (in.ip_service) {
        std::memcpy(r->ipv6_address, in.ipv6_address, sizeof r->ipv6_address);
        r->service_port = in.service_port;
    }
    std::memcpy(r->provider_mac, in.provider_mac, sizeof r->provider_mac);
    r->rcpi_threshold = in.rcpi_threshold;
    r->count_threshold = in.count_threshold;
    // An interval of 0 in the request is stored as 10.
    r->count_threshold_interval = in.count_threshold_interval ? in.count_threshold_interval : 10;
    r->sign_lifetime = in.sign_lifetime;
    r->radio_number = in.radio_number;
    r->cmh = in.cmh;
    // The index is in range because an access above 2 was refused at the top.
    r->channel_mode = mode_of_access[in.channel_access];
    r->info_flags = in.info_flags;
    return true;
}

chan_view view_of(ps_record& r) {
    // A provider claims its channel from the moment it exists, matched or not. The pointer leads
    // into the table's own record, so table_channel_changed can flip the flag in place.
    return {true, r.radio_number, r.service_channel, r.priority, r.channel_mode, &r.channel_assigned};
}

}  // namespace

UINT psentry_init() {
    // Leaving the table through psentry_exit does not go through set_leave, so the counts of an
    // earlier run are cleared here.
    wsa_sets.fill({});
    return ps_table.init("Dot3: psentry mutex creation failure\n");
}

void psentry_exit() { ps_table.exit(); }

int psentry_create(wme_handle_t handle, uint16_t* index, const provider_info* info) {
    ps_record rec;
    if (!record_of(*info, &rec)) return -INVALID_PARAMETER;
    // The PSID check, the set and the new entry share one hold of the lock, so two threads cannot
    // both find the same PSID free.
    hal_lock lock(ps_table.mutex());
    if (table_psid_taken(ps_table, rec.psid, [](const ps_record& r) { return r.psid; })) return -WME_CONFLIT_PSID;
    const int set = set_join(key_of(rec));
    if (set < 0) return -OUT_OF_ENTRY;
    rec.wsa_set_index = static_cast<uint8_t>(set);
    auto* e = ps_table.add(handle, rec);
    if (!e) {
        // The set was joined before the entry existed; giving the membership back keeps a failed
        // create from occupying one of the four sets.
        set_leave(set);
        return -OUT_OF_MEM;
    }
    *index = e->index;
    return 0;
}

int psentry_change(wme_handle_t handle, uint16_t index, const provider_info* info) {
    ps_record rec;
    if (!record_of(*info, &rec)) return -INVALID_PARAMETER;
    hal_lock lock(ps_table.mutex());
    auto* e = ps_table.find(handle, index);
    if (!e) return -ENTRY_NOT_FOUND;
    int set = e->rec.wsa_set_index;
    if (!same_key(wsa_sets[set], key_of(rec))) {
        // Leaving comes before joining so that a sole member can reuse its own place. With all
        // four sets in use and this provider alone in set 2, the leave frees set 2 and set_join
        // fills it with the new key.
        set_leave(set);
        const int joined = set_join(key_of(rec));
        if (joined < 0) {
            // Joining fails only when all four sets still have members, the old one included, so
            // its key is untouched and raising the count restores it fully.
            ++wsa_sets[set].member_count;   // back into its old set
            return -OUT_OF_ENTRY;
        }
        set = joined;
    }
    rec.wsa_set_index = static_cast<uint8_t>(set);
    // The assigned flag stays only while the entry claims the same channel.
    if (rec.radio_number == e->rec.radio_number && rec.service_channel == e->rec.service_channel &&
        rec.channel_mode == e->rec.channel_mode)
        rec.channel_assigned = e->rec.channel_assigned;
    // Only the record is replaced; the entry keeps its handle, its index and its place in the
    // list.
    e->rec = rec;
    return 0;
}

int psentry_delete(wme_handle_t handle, uint16_t index) {
    // The callback runs under the table's mutex and before the entry is freed, so the set index is
    // still readable and the count changes under its lock.
    return table_delete(ps_table, handle, index, [](const ps_record& r) { set_leave(r.wsa_set_index); });
}

void psentry_del_by_handle(wme_handle_t handle) {
    table_del_by_handle(ps_table, handle, [](const ps_record& r) { set_leave(r.wsa_set_index); });
}

int psentry_get(ps_record* record, int16_t* index, uint8_t next) { return ps_table.get(record, index, next); }

void psentry_get_wsa_set(int set, wsa_entry* out) {
    // With a bad index or a null pointer nothing is written, so the caller's struct keeps what it
    // held.
    if (set >= 0 && set < static_cast<int>(wsa_sets.size()) && out) *out = wsa_sets[set];
}

bool psentry_set_channel_table(chan_plan plans[2]) { return table_set_channel_table(ps_table, plans, view_of); }

void psentry_channel_changed(int action, uint8_t radio, uint8_t channel, uint8_t mode) {
    table_channel_changed(ps_table, action, radio, channel, mode, view_of);
}

namespace {


void write_service_info(octet_writer& w, const ps_record& r, int channel_index) {
    std::array<uint8_t, 4> psid{};
    const size_t n = psid_encode(r.psid, psid.data());
    if (n == 0) {
        // Asking for one octet more than is left always fails the writer, and a failed writer
        // stays failed, so psentry_set_service_info returns 0.
        w.reserve(w.left() + 1);   // not writable: the WSA is empty
        return;
    }
    w.bytes(psid.data(), n);
    // The channel index sits above the low three bits, which hold 1: index 2 gives 2 << 3 | 1 =
    // 17.
    w.u8(static_cast<uint8_t>(channel_index << 3 | 1));
    // The number of elements is known only at the end, so its octet is reserved now and filled
    // last. It is null when the buffer is full.
    uint8_t* count = w.reserve(1);
    uint8_t elements = 0;
    auto element = [&](uint8_t id, const uint8_t* value, size_t len) {
        w.u8(id);
        w.u8(static_cast<uint8_t>(len));
        w.bytes(value, len);
        ++elements;
    };
    const uint32_t f = r.info_flags;
    if ((f & 0x10) && r.psc_len) {
        w.u8(ELEMENT_PSC);
        // This element carries its own inner length, so the outer one is larger by 1: a psc_len of
        // 5 writes 6, then 5, then the five octets.
        w.u8(static_cast<uint8_t>(r.psc_len + 1));
        w.u8(r.psc_len);
        w.bytes(r.psc, r.psc_len);
        ++elements;
    }
    if (r.ip_service && (f & 0x20)) element(ELEMENT_IPV6, r.ipv6_address, sizeof r.ipv6_address);
    if (r.ip_service && (f & 0x40)) {
        // High octet first: port 8080 (0x1F90) becomes 0x1F, 0x90.
        const uint8_t port[2] = {static_cast<uint8_t>(r.service_port >> 8), static_cast<uint8_t>(r.service_port)};
        element(ELEMENT_PORT, port, 2);
    }
    if (f & 0x80) element(ELEMENT_PROVIDER_MAC, r.provider_mac, sizeof r.provider_mac);
    if (f & 0x100) element(ELEMENT_RCPI, &r.rcpi_threshold, 1);
    if (f & 0x200) element(ELEMENT_COUNT_THRESHOLD, &r.count_threshold, 1);
    if (f & 0x400) element(ELEMENT_COUNT_INTERVAL, &r.count_threshold_interval, 1);
    if (count) *count = elements;
}

}  // namespace

size_t psentry_set_service_info(uint8_t* buf, size_t offset, size_t size, int set, uint8_t* counter) {
    hal_lock lock(ps_table.mutex());
    octet_writer w(buf, size, offset);
    ps_table.for_each([&](table_entry<ps_record>* e) {
        if (e->rec.wsa_set_index != set) return;
        const int index = mac_get_channel_index(e->rec.service_channel);
        if (index == 0) return;   // its channel is not in the plan
        write_service_info(w, e->rec, index);
        // The caller's counter is added to, not reset, and an instance that did not fit is not
        // counted.
        if (w.ok()) ++*counter;
    });
    // One instance that does not fit voids the whole result, even if earlier ones were written to
    // the buffer.
    return w.ok() ? w.at() : 0;
}
