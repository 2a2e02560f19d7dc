// The WSA body: built for each WSA set from the configuration, the set's providers and the
// active channels, and parsed from received WSAs into available services.
#include <array>
#include <cstddef>
#include <cstring>

#include "wave/dot3_hal.h"
#include "wave/dot3_mac.h"
#include "wave/dot3_octets.h"
#include "wave/dot3_shed.h"
#include "wave/dot3_tables.h"
#include "wave/dot3_wme.h"
#include "wave/dot3_wsa.h"
#include "wave/dot3_wsmp.h"

namespace {

// The initialisers are positional, so their order must follow the members of wsa_cfg.
constexpr wsa_cfg start_cfg = {
    247773880, 1210431310, 1000, {'Z', 'E', 'M', 'O'}, 5, 2000, {}, 0, {}, {}, {}, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55},
    0x4005,
};
// Shared by the builders and the configuration calls. write_header and wsa_build read it without
// locking, so whoever starts a build must hold the refresh lock.
wsa_cfg cfg = start_cfg;
// The build buffer, reused by every rebuild under the refresh lock.
wsa_content wsa;

constexpr uint8_t kWsaVersion = 3;
// One bit per part of the body: 0x8 header, 0x4 services, 0x2 channels, 0x1 routing. wsa_build
// writes all four, and wsa_parse tests them one by one.
constexpr uint8_t kPresenceAll = 0x0F;
constexpr size_t kMaxServices = 8;
constexpr size_t kMaxChannels = 8;
// Lifetime 2, prefix 16, prefix length 1, gateway 16, DNS 16 and the element count 1 make 52
// octets.
constexpr size_t kRoutingSize = 52;
// One above the largest valid value, so it cannot be taken for a real position. Zero could not
// serve, being a valid coordinate.
constexpr int32_t kLatUnavailable = 900000001;
constexpr int32_t kLonUnavailable = 1800000001;
constexpr int32_t kElevationUnavailable = 61440;


// Shifts the range to start at zero: -900000000 goes out as 0 and 247773880 as 1147773880.
// Anything out of range becomes 1800000001, which lat_of turns back into kLatUnavailable.
uint32_t lat_raw(int32_t lat) {
    return lat >= -900000000 && lat <= 900000000 ? static_cast<uint32_t>(lat + 900000000) : 1800000001u;
}
uint32_t lon_raw(int32_t lon) {
    // The sum needs 64 bits: 1210431310 + 1800000000 = 3010431310 is beyond int32_t, though it
    // fits the unsigned result.
    return lon >= -1800000000 && lon <= 1800000000 ? static_cast<uint32_t>(int64_t{lon} + 1800000000) : 3600000001u;
}
// Negative heights wrap to the top of the 16 bits: -1 becomes 0xFFFF and -4095 becomes 0xF001.
// Positive ones end at 61439 (0xEFFF), which leaves 0xF000 free to mean unavailable.
uint16_t elevation_raw(int32_t e) { return e >= -4095 && e <= 61439 ? static_cast<uint16_t>(e) : 0xF000; }

// Reserves the count octet first and fills it in at the end, once the optional elements are known.
// Running out of room is not reported here; wsa_build finds it through w.ok().
void write_header(octet_writer& w, const wsa_entry& set) {
    uint8_t* count = w.reserve(1);
    uint8_t n = 0;
    if (cfg.option_flags & WSA_OPT_REPEAT) {
        w.u8(ELEMENT_REPEAT_RATE);
        w.u8(1);
        w.u8(set.repeat_rate);
        ++n;
    }
    // The two positions are independent options, so with both flags set both elements go out, 2D
    // first.
    for (const bool three_d : {false, true}) {
        if (!(cfg.option_flags & (three_d ? WSA_OPT_3D : WSA_OPT_2D))) continue;
        w.u8(three_d ? ELEMENT_3D : ELEMENT_2D);
        w.u8(three_d ? 10 : 8);
        w.u32(lat_raw(cfg.latitude));
        w.u32(lon_raw(cfg.longitude));
        if (three_d) w.u16(elevation_raw(cfg.elevation));
        ++n;
    }
    if (cfg.option_flags & WSA_OPT_ADV_ID) {
        const uint8_t len = cfg.adv_id_len > sizeof cfg.adv_id ? sizeof cfg.adv_id : cfg.adv_id_len;
        w.u8(ELEMENT_ADV_ID);
        // The element length also covers the inner length octet: an identifier of 4 octets goes
        // out as 7, 5, 4 and then its octets. counted() checks this same layout on reception.
        w.u8(static_cast<uint8_t>(len + 1));
        w.u8(len);
        w.bytes(cfg.adv_id, len);
        ++n;
    }
    if (count) *count = n;
}

}  // namespace

int wme_wsa_cfg_get(wsa_cfg* out) {
    if (!out) return -INVALID_PARAMETER;
    hal_lock lock(wme_refresh_lock());
    *out = cfg;
    return 0;
}

int wme_wsa_cfg_set(const wsa_cfg* in) {
    if (!in) return -INVALID_PARAMETER;
    hal_lock lock(wme_refresh_lock());
    // Only stores the configuration. It reaches the slots at the next update_wsa, where a changed
    // body also gets a new content count.
    cfg = *in;
    return 0;
}

// The body is written in turns: an octet_writer fills a part, a table function appends its entries
// at the offset it is given and returns the new end, and the next writer resumes there. A returned
// end of 0 means failure and abandons the whole body.
uint16_t wsa_build(int set, uint8_t* buf, size_t size) {
    wsa_entry entry{};
    psentry_get_wsa_set(set, &entry);
    octet_writer w(buf, size);
    w.u8(kWsaVersion << 4 | kPresenceAll);
    // The set number is the WSA identifier in the high four bits. The low four stay 0 because
    // wsa_set_content puts the content count there.
    w.u8(static_cast<uint8_t>(set << 4));
    write_header(w, entry);
    uint8_t* services = w.reserve(1);
    // Must come before the store through services, which is null when the buffer had no room for
    // the octet.
    if (!w.ok()) return 0;
    *services = 0;
    const size_t after_services = psentry_set_service_info(buf, w.at(), size, set, services);
    if (after_services == 0 || *services == 0) return 0;
    octet_writer c(buf, size, after_services);
    uint8_t* channels = c.reserve(1);
    if (!channels) return 0;
    *channels = 0;
    const size_t after_channels = mac_set_channel_info(buf, c.at(), size, channels, 0, 1);
    if (after_channels == 0) return 0;
    octet_writer r(buf, size, after_channels);
    r.u16(cfg.router_lifetime);
    r.bytes(cfg.ip_prefix, sizeof cfg.ip_prefix);
    r.u8(cfg.prefix_len);
    r.bytes(cfg.default_gateway, sizeof cfg.default_gateway);
    r.bytes(cfg.primary_dns, sizeof cfg.primary_dns);
    r.u8(0);   // no routing-advertisement elements
    return r.ok() ? static_cast<uint16_t>(r.at()) : 0;
}

// Hands over every set, even an empty one, since length 0 is what stops a slot from sending.
// Rebuilding without a change is harmless: wsa_set_content compares the bodies and leaves an equal
// one with its count and signature.
void update_wsa() {
    for (int set = 0; set < 4; ++set) {
        wsa_entry entry{};
        psentry_get_wsa_set(set, &entry);
        wsa.key = {entry.repeat_rate, entry.control_channel, entry.wsa_type, entry.cmh, entry.sign_lifetime};
        wsa.length = entry.member_count ? wsa_build(set, wsa.body, sizeof wsa.body) : 0;
        wsa_set_content(set, &wsa);
    }
}

namespace {

// The element (id, length, value) that the reader is at; false when it runs past the end.
struct element {
    uint8_t id;
    uint8_t len;
    // Points into the received body, so it lasts only as long as that buffer and must not be read
    // when next_element returned false.
    const uint8_t* value;
};
bool next_element(octet_reader& r, element* e) {
    e->id = static_cast<uint8_t>(r.u8());
    e->len = static_cast<uint8_t>(r.u8());
    e->value = r.take(e->len);
    return r.ok();
}

// A counted value (its inner length octet, then the octets) as value and length: the inner
// octet must agree with the element and the value fit `capacity`.
bool counted(const element& e, uint8_t* out, uint8_t* out_len, size_t capacity) {
    // The zero test has to come first, because an empty element has no inner octet to read. An
    // element of length 1 with inner octet 0 is accepted as an empty value.
    if (e.len == 0 || e.value[0] != e.len - 1 || size_t{e.len} - 1 > capacity) return false;
    *out_len = static_cast<uint8_t>(e.len - 1);
    std::memcpy(out, e.value + 1, *out_len);
    return true;
}

// Reads big-endian octets, at most four: 0x12 0x34 gives 0x1234.
uint32_t be(const uint8_t* p, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// Inverse of lat_raw. The subtraction is done in 64 bits because unsigned arithmetic would wrap
// for southern latitudes.
int32_t lat_of(uint32_t raw) { return raw <= 1800000000u ? static_cast<int32_t>(int64_t{raw} - 900000000) : kLatUnavailable; }
int32_t lon_of(uint32_t raw) {
    return raw <= 3600000000u ? static_cast<int32_t>(int64_t{raw} - 1800000000) : kLonUnavailable;
}
// Inverse of elevation_raw: 0xF001 is 61441, and 61441 - 65536 = -4095.
int32_t elevation_of(uint32_t raw) {
    return raw < 0xF000 ? static_cast<int32_t>(raw) : raw == 0xF000 ? kElevationUnavailable : static_cast<int32_t>(raw) - 65536;
}

struct parsed_channel {
    uint8_t op_class, channel, adaptable, data_rate, tx_power, access;
    // Bit 0x1000 tells that access was received; without it access is just the initial 0.
    uint32_t flags;
};

// Fills the values shared by all services of the WSA and sets a bit in header_flags for each
// element found. A known element of the wrong length rejects the whole WSA.
bool parse_header(octet_reader& r, avail_info* head) {
    const unsigned count = r.u8();
    for (unsigned i = 0; i < count && r.ok(); ++i) {
        element e{};
        if (!next_element(r, &e)) return false;
        switch (e.id) {
        case ELEMENT_REPEAT_RATE:
            if (e.len != 1) return false;
            head->repeat_rate = e.value[0];
            head->header_flags |= 0x1;
            break;
        case ELEMENT_2D:
        case ELEMENT_3D:
            if (e.len != (e.id == ELEMENT_2D ? 8 : 10)) return false;
            head->latitude = lat_of(be(e.value, 4));
            head->longitude = lon_of(be(e.value + 4, 4));
            // A 2D position leaves the elevation at the unavailable value that wsa_parse set.
            if (e.id == ELEMENT_3D) head->elevation = elevation_of(be(e.value + 8, 2));
            head->header_flags |= e.id == ELEMENT_2D ? 0x2 : 0x4;
            break;
        case ELEMENT_ADV_ID:
            if (!counted(e, head->adv_id, &head->adv_id_len, sizeof head->adv_id)) return false;
            head->header_flags |= 0x8;
            break;
        // An unknown element is skipped; next_element has already moved past its value.
        default:
            break;
        }
    }
    return r.ok();
}

// One fixed-length service element: its id, length, where it goes and its flag.
struct service_element {
    uint8_t id;
    // Both the length required on the air and the number of octets copied, so it must match the
    // size of the field at offset.
    uint8_t len;
    size_t offset;
    uint32_t flag;
};
constexpr std::array<service_element, 6> service_elements = {{
    {ELEMENT_IPV6, 16, offsetof(avail_info, ipv6_address), 0x20},
    {ELEMENT_PROVIDER_MAC, 6, offsetof(avail_info, provider_mac), 0x80},
    {ELEMENT_RCPI, 1, offsetof(avail_info, rcpi_threshold), 0x100},
    {ELEMENT_COUNT_THRESHOLD, 1, offsetof(avail_info, count_threshold), 0x200},
    {ELEMENT_COUNT_INTERVAL, 1, offsetof(avail_info, count_threshold_interval), 0x400},
    {ELEMENT_PORT, 2, offsetof(avail_info, service_port), 0x40},
}};

bool parse_service(octet_reader& r, avail_info* s) {
    // The PSID has a variable length: psid_decode reports how many octets it used, and the reader
    // is then moved past them.
    const size_t used = psid_decode(&s->psid, r.here(), r.left());
    if (used == 0 || !r.take(used)) return false;
    const uint8_t octet = static_cast<uint8_t>(r.u8());
    // The upper five bits are the channel index and bit 0 tells that elements follow: 0x09 means
    // channel index 1 with elements.
    s->channel_index = octet >> 3;
    if (!(octet & 1)) return r.ok();
    s->count_threshold_interval = 10;   // until element 22 says otherwise
    const unsigned count = r.u8();
    for (unsigned i = 0; i < count && r.ok(); ++i) {
        element e{};
        if (!next_element(r, &e)) return false;
        if (e.id == ELEMENT_PSC) {
            if (!counted(e, s->psc, &s->psc_len, sizeof s->psc)) return false;
            s->service_flags |= 0x10;
            continue;
        }
        for (const service_element& se : service_elements) {
            if (se.id != e.id) continue;
            if (e.len != se.len) return false;
            auto* field = reinterpret_cast<uint8_t*>(s) + se.offset;
            // The port is a number in network order and has to be converted; the other fields are
            // plain octets and are copied as they are.
            if (se.id == ELEMENT_PORT)
                s->service_port = static_cast<uint16_t>(be(e.value, 2));
            else
                std::memcpy(field, e.value, se.len);
            s->service_flags |= se.flag;
        }
    }
    return r.ok();
}

bool parse_channel(octet_reader& r, parsed_channel* c) {
    c->op_class = static_cast<uint8_t>(r.u8());
    c->channel = static_cast<uint8_t>(r.u8());
    c->tx_power = static_cast<uint8_t>(r.u8());
    const uint8_t rate = static_cast<uint8_t>(r.u8());
    // The top bit is the adaptable flag and the rest the rate: 0x8C gives adaptable 1 and rate 12.
    c->adaptable = rate >> 7;
    c->data_rate = rate & 0x7F;
    const uint8_t option = static_cast<uint8_t>(r.u8());
    if (!r.ok() || option == 0) return r.ok();
    const unsigned count = r.u8();
    for (unsigned i = 0; i < count && r.ok(); ++i) {
        element e{};
        if (!next_element(r, &e)) return false;
        if (e.id != ELEMENT_CHANNEL_ACCESS) continue;
        if (e.len != 1) return false;
        c->access = e.value[0];
        c->flags |= 0x1000;
    }
    return r.ok();
}

bool parse_routing(octet_reader& r, avail_info* head) {
    // Checked once for the whole fixed part, so that the take() results below can be copied
    // without a test each.
    if (r.left() < kRoutingSize) return false;
    head->router_lifetime = static_cast<uint16_t>(r.u16());
    std::memcpy(head->ip_prefix, r.take(16), 16);
    head->prefix_len = static_cast<uint8_t>(r.u8());
    std::memcpy(head->default_gateway, r.take(16), 16);
    std::memcpy(head->primary_dns, r.take(16), 16);
    const unsigned count = r.u8();
    for (unsigned i = 0; i < count && r.ok(); ++i) {
        element e{};
        if (!next_element(r, &e)) return false;
        if (e.id == ELEMENT_SECONDARY_DNS || e.id == ELEMENT_GATEWAY_MAC) {
            const size_t want = e.id == ELEMENT_SECONDARY_DNS ? 16 : 6;
            if (e.len != want) return false;
            std::memcpy(e.id == ELEMENT_SECONDARY_DNS ? head->secondary_dns : head->gateway_mac, e.value, want);
        }
    }
    return r.ok();
}

}  // namespace

int wsa_parse(const uint8_t* body, uint16_t length, int8_t rssi, const uint8_t* src_mac, uint8_t wsa_type) {
    // The version, presence, identifier and count sit in the first two octets, so both must exist.
    // This also keeps length - 2 below from wrapping.
    if (length <= 1) return 0;
    if (body[0] >> 4 != kWsaVersion) return 0;
    const uint8_t presence = body[0] & 0x0F;
    const uint8_t wsa_id = body[1] >> 4;
    const uint8_t content_count = body[1] & 0x0F;
    // Asked before the parse, so a 0 here ends the work with only the first two octets read.
    if (asentry_counter_update(src_mac, wsa_id, content_count, rssi) == 0) return 0;

    // Collects what the services have in common; each available service below starts as a copy of
    // it.
    avail_info head{};
    head.wsa_type = wsa_type;
    std::memcpy(head.src_mac, src_mac, sizeof head.src_mac);
    head.rssi = rssi;
    head.latitude = kLatUnavailable;
    head.longitude = kLonUnavailable;
    head.elevation = kElevationUnavailable;
    head.wsa_id = wsa_id;
    head.content_count = content_count;

    octet_reader r(body + 2, length - 2u);
    // The parts have no offsets of their own: each begins where the one before ended, so this
    // order of calls is fixed.
    if ((presence & 0x8) && !parse_header(r, &head)) return 0;
    std::array<avail_info, kMaxServices> services{};
    size_t service_count = 0;
    if (presence & 0x4) {
        service_count = r.u8();
        // The count comes from the sender and must be limited before it indexes the fixed array.
        if (!r.ok() || service_count > kMaxServices) return 0;
        for (size_t i = 0; i < service_count; ++i)
            if (!parse_service(r, &services[i])) return 0;
    }
    std::array<parsed_channel, kMaxChannels> channels{};
    size_t channel_count = 0;
    if (presence & 0x2) {
        channel_count = r.u8();
        if (!r.ok() || channel_count > kMaxChannels) return 0;
        for (size_t i = 0; i < channel_count; ++i)
            if (!parse_channel(r, &channels[i])) return 0;
    }
    if ((presence & 0x1) && !parse_routing(r, &head)) return 0;

    // One available service per service whose channel index names a channel of this WSA.
    // The receive thread never waits for memory: a WSA it cannot hold now is dropped, counted.
    auto* out = static_cast<avail_info*>(hal_malloc_nowait(sizeof(avail_info) * kMaxServices));
    if (!out) {
        dot3_shed_count(dot3_shed::rx_no_memory);
        return 0;
    }
    size_t n = 0;
    for (size_t i = 0; i < service_count; ++i) {
        const avail_info& s = services[i];
        // Only this service is left out; the others of the WSA are still reported.
        if (s.channel_index == 0 || s.channel_index > channel_count) continue;
        avail_info a = head;
        a.psid = s.psid;
        a.psc_len = s.psc_len;
        std::memcpy(a.psc, s.psc, sizeof a.psc);
        std::memcpy(a.ipv6_address, s.ipv6_address, sizeof a.ipv6_address);
        a.service_port = s.service_port;
        std::memcpy(a.provider_mac, s.provider_mac, sizeof a.provider_mac);
        a.rcpi_threshold = s.rcpi_threshold;
        a.count_threshold = s.count_threshold;
        a.count_threshold_interval = s.count_threshold_interval;
        a.service_flags = s.service_flags;
        a.channel_index = s.channel_index;
        // Channel indexes count from 1, so index 1 is channels[0].
        const parsed_channel& c = channels[s.channel_index - 1];
        a.op_class = c.op_class;
        a.channel_number = c.channel;
        a.adaptable = c.adaptable;
        a.data_rate = c.data_rate;
        a.tx_power = c.tx_power;
        a.channel_access = c.access;
        a.channel_flags = c.flags;
        out[n++] = a;
    }
    if (n > 0 && asentry_update(out, n)) {
        // Taken only when asentry_update asks for a new plan, and held over both calls because
        // update_wsa uses the shared build buffer and cfg. The reschedule goes first, as the
        // rebuilt bodies take their channel entries from the MAC side.
        hal_lock lock(wme_refresh_lock());
        mac_channel_reschedule();
        update_wsa();
    }
    // Freed whatever asentry_update returned, so nothing may keep a pointer into this array.
    hal_free(out);
    return 0;
}
