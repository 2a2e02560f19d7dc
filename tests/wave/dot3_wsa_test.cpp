// WAVE service advertisements in process: the body as built (golden bytes and the encodings),
// parse tables (round trips, the malformed cases), the available-service table (matching,
// windows, the default lifetime, replacement), the WSA slots against a fake clock (repeat rates,
// content counts, signatures and their lifetime, signing failures) and reception through the
// 1609.2 stand-in, on the recording stand-in of the radio.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tests/wave/dot2_standin.h"
#include "tarvel/timer/timestd.h"
#include "tests/wave/wave_fixture.h"
#include "wave/dot3_mac.h"
#include "wave/dot3_tables.h"
#include "wave/dot3_wsa.h"
#include "wave/dot3_wsmp.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The address of a request for the call it is passed to.
template <class T>
const T* ptr(const T& request) {
    return &request;
}

uint64_t fake_ms = 0;
uint64_t fake_clock() { return fake_ms; }

constexpr uint8_t kSender[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr uint8_t kOther[6] = {0x02, 0x66, 0x77, 0x88, 0x99, 0xAA};

// The demonstration command's provider: PSID, rate, radio, channel, access, elements 20 and 22.
provider_info provider(uint32_t psid, uint8_t rate = 10, uint8_t radio = 2, uint8_t channel = 172, uint8_t type = 2,
                       uint16_t lifetime = 0) {
    provider_info p{};
    std::memset(p.dest_mac, 0xFF, sizeof p.dest_mac);
    p.wsa_type = type;
    p.psid = psid;
    p.priority = 5;
    p.radio_number = radio;
    p.service_channel = channel;
    p.repeat_rate = rate;
    p.count_threshold = 1;
    p.count_threshold_interval = 50;
    p.info_flags = 0x600;
    p.sign_lifetime = lifetime;
    return p;
}

user_info user(uint32_t psid, uint8_t wsa_type = 0) {
    user_info u{};
    u.psid = psid;
    u.priority = 5;
    u.radio_number = 2;
    u.wsa_type = wsa_type;
    std::memset(u.provider_mac, 0xFF, sizeof u.provider_mac);
    return u;
}

// The body of a WSA frame the radio got: the WSMP payload with its 1609.2 wrapping.
Bytes payload_of(const v2x_standin::sent_frame& f) {
    wave_frame frame{};
    std::memcpy(frame.data, f.data.data(), f.data.size());
    frame.length = static_cast<uint16_t>(f.data.size());
    in_wsm wsm{};
    EXPECT_TRUE(wsmp_parse(&frame, &wsm));
    EXPECT_EQ(wsm.psid, kWsaPsid);
    return Bytes(wsm.data, wsm.data + wsm.length);
}

std::vector<avail_info> available() {
    std::vector<avail_info> out;
    avail_info a{};
    for (int16_t index = -1; asentry_get(&a, &index, 1) == 0;) out.push_back(a);
    return out;
}

class Wsa : public WaveStack {
protected:
    void SetUp() override {
        WaveStack::SetUp();
        fake_ms = 1000000;
        wsa_clock_set(fake_clock);
        nav_sys_time_status_set(MIB_navSysTimeStatus_set);
        wsa_thread_hold(true);
        dot3_ageout_hold(true);
        ASSERT_EQ(wme_init(&h), 0);
        ASSERT_EQ(wme_wsa_cfg_get(&start), 0);
    }
    void TearDown() override {
        wme_wsa_cfg_set(&start);
        asentry_default_lifetime_set(15000);
        dot3_ageout_hold(false);
        wsa_thread_hold(false);
        wsa_clock_set(nullptr);
        nav_sys_time_status_set(MIB_navSysTimeStatus_notSet);
        WaveStack::TearDown();
    }

    // The WSA frames the radio got so far.
    static std::vector<v2x_standin::sent_frame> wsas() {
        std::vector<v2x_standin::sent_frame> out;
        for (const auto& f : v2x_standin::sent())
            if (f.data.size() > 14 && f.data[12] == 0x80 && f.data[13] == 0x07) out.push_back(f);
        return out;
    }
    // Passes of the WSA thread at each millisecond from now to now + ms.
    static void run_ms(uint64_t ms) {
        const uint64_t end = fake_ms + ms;
        for (; fake_ms <= end; ++fake_ms) wsa_tx_pass();
        fake_ms = end;
    }

    // A body built for set 0 with the current providers.
    static Bytes body() {
        Bytes b(kWsaBodySize);
        b.resize(wsa_build(0, b.data(), b.size()));
        return b;
    }

    wme_handle_t h = 0;
    uint16_t index = 0;
    wsa_cfg start{};
};

// The demonstration provider on radio 2, channel 172, with the start configuration.
TEST_F(Wsa, TheBodyOfTheDemonstrationProvider) {
    ASSERT_EQ(wme_provider_serv_create(&h, &index, ptr(provider(123))), 0);
    const Bytes want = {
        0x3F, 0x00, 0x02,                                                                    // header, 2 elements
        0x11, 0x01, 0x0A,                                                                    // repeat rate 10
        0x06, 0x0A, 0x44, 0x69, 0xA3, 0xB8, 0xB3, 0x6F, 0x89, 0x4E, 0x03, 0xE8,              // 3D location
        0x01, 0x7B, 0x11, 0x02, 0x14, 0x01, 0x01, 0x16, 0x01, 0x32,                          // PSID 123 on index 2
        0x02,                                                                                // two channels
        0x11, 0xB2, 0x14, 0x0C, 0x01, 0x01, 0x15, 0x01, 0x00,                                // 178 continuous
        0x11, 0xAC, 0x14, 0x0C, 0x01, 0x01, 0x15, 0x01, 0x00,                                // 172 continuous
    };
    Bytes routing(52, 0);
    routing[0] = 0x07;
    routing[1] = 0xD0;   // router lifetime 2,000
    Bytes expected = want;
    expected.insert(expected.end(), routing.begin(), routing.end());
    EXPECT_EQ(body(), expected);

    // Sent at once as unsecured 1609.2 data on interface 1, channel 178, 3 Mb/s, 20 dBm.
    wsa_tx_pass();
    const auto sent = wsas();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].if_index, 1);
    EXPECT_EQ(Bytes(sent[0].data.begin() + 2, sent[0].data.begin() + 11),
              (Bytes{0x0F, 0x01, 0xB2, 0x10, 0x01, 0x06, 0x04, 0x01, 0x94}));
    Bytes wrapped = {0x03, 0x80, static_cast<uint8_t>(expected.size())};
    wrapped.insert(wrapped.end(), expected.begin(), expected.end());
    EXPECT_EQ(payload_of(sent[0]), wrapped);
}

TEST_F(Wsa, HeaderEncodingsOfTheConfiguration) {
    ASSERT_EQ(wme_provider_serv_create(&h, &index, ptr(provider(123))), 0);
    struct row {
        int32_t lat, lon, elevation;
        uint32_t options;
        Bytes header;   // from the count octet to the service count
    };
    const std::vector<row> rows = {
        {-100000000, 0, 0, WSA_OPT_2D, {0x01, 0x05, 0x08, 0x2F, 0xAF, 0x08, 0x00, 0x6B, 0x49, 0xD2, 0x00}},
        {900000001, 1800000001, 0, WSA_OPT_2D, {0x01, 0x05, 0x08, 0x6B, 0x49, 0xD2, 0x01, 0xD6, 0x93, 0xA4, 0x01}},
        {0, 0, -1, WSA_OPT_3D, {0x01, 0x06, 0x0A, 0x35, 0xA4, 0xE9, 0x00, 0x6B, 0x49, 0xD2, 0x00, 0xFF, 0xFF}},
        {0, 0, -4096, WSA_OPT_3D, {0x01, 0x06, 0x0A, 0x35, 0xA4, 0xE9, 0x00, 0x6B, 0x49, 0xD2, 0x00, 0xF0, 0x00}},
        {0, 0, 61440, WSA_OPT_3D, {0x01, 0x06, 0x0A, 0x35, 0xA4, 0xE9, 0x00, 0x6B, 0x49, 0xD2, 0x00, 0xF0, 0x00}},
        {0, 0, 0, WSA_OPT_ADV_ID | WSA_OPT_REPEAT, {0x02, 0x11, 0x01, 0x0A, 0x07, 0x06, 0x05, 'Z', 'E', 'M', 'O', 0x00}},
        {0, 0, 0, 0x4000, {0x00}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.header));
        wsa_cfg cfg = start;
        cfg.latitude = r.lat;
        cfg.longitude = r.lon;
        cfg.elevation = r.elevation;
        cfg.option_flags = r.options;
        ASSERT_EQ(wme_wsa_cfg_set(&cfg), 0);
        const Bytes b = body();
        ASSERT_GT(b.size(), 2 + r.header.size());
        EXPECT_EQ(Bytes(b.begin() + 2, b.begin() + 2 + static_cast<long>(r.header.size())), r.header);
        EXPECT_EQ(b[2 + r.header.size()], 1) << "one service follows";
    }
}

// What the builder writes the parser takes back, at the largest context and identifier.
TEST_F(Wsa, ABuiltBodyParsesBackWhole) {
    provider_info p = provider(0x4080, 10, 2, 174);   // a three-octet PSID
    p.info_flags = 0x7F0;
    p.psc_len = 31;
    for (uint8_t i = 0; i < 31; ++i) p.psc[i] = static_cast<uint8_t>('a' + i % 26);
    p.ip_service = 1;
    for (uint8_t i = 0; i < 16; ++i) p.ipv6_address[i] = static_cast<uint8_t>(0xF0 + i);
    p.service_port = 0x1234;
    std::memcpy(p.provider_mac, kOther, 6);
    p.rcpi_threshold = 7;
    p.count_threshold = 3;
    p.count_threshold_interval = 20;
    p.channel_access = 1;
    ASSERT_EQ(wme_provider_serv_create(&h, &index, &p), 0);
    wsa_cfg cfg = start;
    cfg.option_flags = 0xF;
    cfg.latitude = -123456789;
    cfg.longitude = 987654321;
    cfg.elevation = -50;
    cfg.adv_id_len = 32;
    for (uint8_t i = 0; i < 32; ++i) cfg.adv_id[i] = static_cast<uint8_t>('A' + i % 26);
    cfg.router_lifetime = 777;
    cfg.prefix_len = 64;
    cfg.ip_prefix[0] = 0x20;
    cfg.default_gateway[15] = 1;
    cfg.primary_dns[15] = 2;
    ASSERT_EQ(wme_wsa_cfg_set(&cfg), 0);
    const Bytes b = body();
    ASSERT_FALSE(b.empty());
    wsa_parse(b.data(), static_cast<uint16_t>(b.size()), -60, kSender, WSA_UNSECURED);

    const auto got = available();
    ASSERT_EQ(got.size(), 1u);
    const avail_info& a = got[0];
    EXPECT_EQ(a.psid, 0x4080u);
    EXPECT_EQ(a.psc_len, 31);
    EXPECT_EQ(std::memcmp(a.psc, p.psc, 31), 0);
    EXPECT_EQ(a.adv_id_len, 32);
    EXPECT_EQ(std::memcmp(a.adv_id, cfg.adv_id, 32), 0);
    EXPECT_EQ(a.header_flags, 0xFu);
    EXPECT_EQ(a.service_flags, 0x7F0u);
    EXPECT_EQ(std::memcmp(a.ipv6_address, p.ipv6_address, 16), 0);
    EXPECT_EQ(a.service_port, 0x1234);
    EXPECT_EQ(std::memcmp(a.provider_mac, kOther, 6), 0);
    EXPECT_EQ(a.rcpi_threshold, 7);
    EXPECT_EQ(a.count_threshold, 3);
    EXPECT_EQ(a.count_threshold_interval, 20);
    EXPECT_EQ(a.latitude, -123456789);
    EXPECT_EQ(a.longitude, 987654321);
    EXPECT_EQ(a.elevation, -50);
    EXPECT_EQ(a.repeat_rate, 10);
    EXPECT_EQ(a.channel_number, 174);
    EXPECT_EQ(a.channel_access, 1);
    EXPECT_EQ(a.channel_flags, 0x1000u);
    EXPECT_EQ(a.router_lifetime, 777);
    EXPECT_EQ(a.prefix_len, 64);
    EXPECT_EQ(a.ip_prefix[0], 0x20);
    EXPECT_EQ(a.default_gateway[15], 1);
    EXPECT_EQ(a.primary_dns[15], 2);
    EXPECT_EQ(a.rssi, -60);
    EXPECT_EQ(a.wsa_type, WSA_UNSECURED);
    EXPECT_EQ(std::memcmp(a.src_mac, kSender, 6), 0);

    // A user asking for that context and identifier (value and length, as a user gives them)
    // matches it.
    wme_handle_t hu = 0;
    ASSERT_EQ(wme_init(&hu), 0);
    user_info u = user(0x4080);
    u.psc_len = 31;
    std::memcpy(u.psc, p.psc, 31);
    u.adv_id_len = 32;
    std::memcpy(u.adv_id, cfg.adv_id, 32);
    ASSERT_EQ(wme_user_serv_create(&hu, &index, &u), 0);
    wme_event e{};
    while (wme_event_recv(&hu, &e, 0) == 0 && e.type != WME_EVENT_SERVICE) {
    }
    EXPECT_EQ(e.type, WME_EVENT_SERVICE);
    EXPECT_EQ(e.status, WME_SERVICE_AVAILABLE);
}

// Malformed WSAs are dropped whole and leave the table as it was; a service whose channel index
// names no channel of the WSA is left out.
TEST_F(Wsa, MalformedBodiesLeaveTheTableAsItWas) {
    ASSERT_EQ(wme_provider_serv_create(&h, &index, ptr(provider(123))), 0);
    wsa_cfg cfg = start;
    cfg.option_flags = WSA_OPT_REPEAT | WSA_OPT_2D;
    ASSERT_EQ(wme_wsa_cfg_set(&cfg), 0);
    const Bytes good = body();
    // 3F 00 02 | 11 01 0A | 05 08 lat lon | count ...
    constexpr size_t kServiceCount = 16, kIndexOctet = 18, kChannelCount = 26;
    ASSERT_EQ(good[kServiceCount], 1);
    ASSERT_EQ(good[kChannelCount], 2);
    wsa_parse(good.data(), static_cast<uint16_t>(good.size()), -50, kOther, WSA_UNSECURED);
    const auto before = available();
    ASSERT_EQ(before.size(), 1u);

    struct mutation {
        const char* name;
        size_t at;
        uint8_t value;
    };
    for (const mutation& m : {mutation{"2D element of length 9", 7, 9}, mutation{"nine services", kServiceCount, 9},
                              mutation{"nine channels", kChannelCount, 9}, mutation{"version 2", 0, 0x2F}}) {
        SCOPED_TRACE(m.name);
        Bytes bad = good;
        bad[m.at] = m.value;
        wsa_parse(bad.data(), static_cast<uint16_t>(bad.size()), -50, kSender, WSA_UNSECURED);
        EXPECT_EQ(available().size(), before.size());
    }
    // Every shorter body runs out somewhere and is dropped.
    for (size_t n = 0; n < good.size(); ++n) wsa_parse(good.data(), static_cast<uint16_t>(n), -50, kSender, 2);
    EXPECT_EQ(available().size(), before.size());

    Bytes beyond = good;
    beyond[kIndexOctet] = 3 << 3 | 1;   // index 3 of two channels
    wsa_parse(beyond.data(), static_cast<uint16_t>(beyond.size()), -50, kSender, WSA_UNSECURED);
    EXPECT_EQ(available().size(), before.size());
    // The good one from that sender is taken.
    wsa_parse(good.data(), static_cast<uint16_t>(good.size()), -50, kSender, WSA_UNSECURED);
    EXPECT_EQ(available().size(), 2u);
}

// The user's WSA type against the security a WSA arrived with, and the other request fields.
TEST_F(Wsa, UsersMatchBySecurityContextChannelSenderAndIdentifier) {
    provider_info p = provider(123);
    p.info_flags |= 0x10;
    p.psc_len = 3;
    std::memcpy(p.psc, "abc", 3);
    ASSERT_EQ(wme_provider_serv_create(&h, &index, &p), 0);
    wsa_cfg cfg = start;
    cfg.option_flags |= WSA_OPT_ADV_ID;
    ASSERT_EQ(wme_wsa_cfg_set(&cfg), 0);
    const Bytes b = body();
    struct row {
        const char* name;
        uint8_t arrived;   // the WSA's security
        user_info u;
        bool matches;
    };
    std::vector<row> rows;
    for (uint8_t asked : {0, 1, 2, 3})
        for (uint8_t arrived : {WSA_SECURED, WSA_UNSECURED})
            rows.push_back({"security", arrived, user(123, asked),
                            !(asked == 1 && arrived != 1) && !(asked == 2 && arrived != 2)});
    auto with = [](auto change) {
        user_info u = user(123);
        change(u);
        return u;
    };
    rows.push_back({"other PSID", 2, user(124), false});
    rows.push_back({"same context", 2, with([](user_info& u) { u.psc_len = 3, std::memcpy(u.psc, "abc", 3); }), true});
    rows.push_back({"other context", 2, with([](user_info& u) { u.psc_len = 3, std::memcpy(u.psc, "abd", 3); }), false});
    rows.push_back({"shorter context", 2, with([](user_info& u) { u.psc_len = 2, std::memcpy(u.psc, "ab", 2); }), false});
    rows.push_back({"its channel", 2, with([](user_info& u) { u.channel_number = 172; }), true});
    rows.push_back({"another channel", 2, with([](user_info& u) { u.channel_number = 174; }), false});
    rows.push_back({"its sender", 2, with([](user_info& u) { std::memcpy(u.provider_mac, kSender, 6); }), true});
    rows.push_back({"another sender", 2, with([](user_info& u) { std::memcpy(u.provider_mac, kOther, 6); }), false});
    rows.push_back({"its identifier", 2, with([](user_info& u) { u.adv_id_len = 5, std::memcpy(u.adv_id, "ZEMO", 5); }),
                    true});
    rows.push_back({"another identifier", 2,
                    with([](user_info& u) { u.adv_id_len = 5, std::memcpy(u.adv_id, "ZEMA", 5); }), false});
    uint8_t count = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " type " + std::to_string(r.u.wsa_type) + " arrived " +
                     std::to_string(r.arrived));
        // A new content count each time replaces the sender's service with one of this security.
        Bytes next = b;
        next[1] = ++count & 0x0F;
        wsa_parse(next.data(), static_cast<uint16_t>(next.size()), -50, kSender, r.arrived);
        ASSERT_EQ(available().size(), 1u);
        wme_handle_t hu = 0;
        ASSERT_EQ(wme_init(&hu), 0);
        uint16_t ui = 0;
        ASSERT_EQ(wme_user_serv_create(&hu, &ui, &r.u), 0);
        wme_event e{};
        int rc = 0;
        while ((rc = wme_event_recv(&hu, &e, 0)) == 0 && e.type != WME_EVENT_SERVICE) {
        }
        EXPECT_EQ(rc == 0, r.matches);
        if (r.matches) {
            EXPECT_EQ(e.status, WME_SERVICE_AVAILABLE);
            EXPECT_EQ(e.avail.wsa_type, r.arrived);
            EXPECT_EQ(e.avail.channel_number, 172);
        }
        ASSERT_EQ(wme_exit(&hu), 0);
    }
}

// A matched user of request type 0 claims the service's channel on its radio; a new content
// count replaces the sender's services with unavailable and available events.
TEST_F(Wsa, ArrivalTunesTheUserAndANewContentCountReplacesIt) {
    // The body of another unit's provider: built here, the provider gone again.
    ASSERT_EQ(wme_provider_serv_create(&h, &index, ptr(provider(123))), 0);
    Bytes b = body();
    ASSERT_EQ(wme_provider_serv_delete(&h, index), 0);
    wme_handle_t hu = 0;
    ASSERT_EQ(wme_init(&hu), 0);
    ASSERT_EQ(wme_user_serv_create(&hu, &index, ptr(user(123))), 0);
    test_console::clear();
    wsa_parse(b.data(), static_cast<uint16_t>(b.size()), -50, kSender, WSA_UNSECURED);
    EXPECT_EQ(mac_plan_get(2).channel[0], 172);
    EXPECT_EQ(lines_with("index = 1, channel 172 BOTH add").size(), 1u) << test_console::output();
    wme_event e{};
    // Newest first: the channel event, then the service.
    ASSERT_EQ(wme_event_recv(&hu, &e, 0), 0);
    EXPECT_EQ(e.type, WME_EVENT_CHANNEL);
    EXPECT_EQ(e.status, WME_CHANNEL_ASSIGNED);
    ASSERT_EQ(wme_event_recv(&hu, &e, 0), 0);
    EXPECT_EQ(e.status, WME_SERVICE_AVAILABLE);

    // The same content count again only counts.
    wsa_parse(b.data(), static_cast<uint16_t>(b.size()), -40, kSender, WSA_UNSECURED);
    EXPECT_EQ(wme_event_recv(&hu, &e, 0), -WME_SYS_ABORT);
    ASSERT_EQ(available().size(), 1u);
    EXPECT_EQ(available()[0].rssi, -40);

    // The provider moves to 174: a new count, the old service goes and the new one comes.
    ASSERT_EQ(wme_provider_serv_create(&h, &index, ptr(provider(123, 10, 2, 174))), 0);
    b = body();
    ASSERT_EQ(wme_provider_serv_delete(&h, index), 0);
    b[1] = 0x01;
    wsa_parse(b.data(), static_cast<uint16_t>(b.size()), -50, kSender, WSA_UNSECURED);
    std::vector<std::pair<uint8_t, uint8_t>> events;
    while (wme_event_recv(&hu, &e, 0) == 0) events.emplace_back(e.type, e.status);
    EXPECT_NE(std::find(events.begin(), events.end(), std::pair<uint8_t, uint8_t>{0, WME_SERVICE_UNAVAILABLE}),
              events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), std::pair<uint8_t, uint8_t>{0, WME_SERVICE_AVAILABLE}),
              events.end());
    ASSERT_EQ(available().size(), 1u);
    EXPECT_EQ(available()[0].channel_number, 174);
}

// Windows of interval x 50 ms: a service below its threshold for three windows goes at the next
// pass; one without a WSA count threshold goes after the default lifetime without WSAs.
TEST_F(Wsa, AgeOutByWindowsAndByTheDefaultLifetime) {
    provider_info p = provider(123);
    p.count_threshold = 2;
    p.count_threshold_interval = 10;
    ASSERT_EQ(wme_provider_serv_create(&h, &index, &p), 0);
    const Bytes counted = body();
    p.info_flags = 0;
    p.psid = 124;
    ASSERT_EQ(wme_provider_serv_change(&h, 0, &p), 0);
    const Bytes uncounted = body();
    wme_handle_t hu = 0;
    ASSERT_EQ(wme_init(&hu), 0);
    ASSERT_EQ(wme_user_serv_create(&hu, &index, ptr(user(123))), 0);
    asentry_default_lifetime_set(1000);

    wsa_parse(counted.data(), static_cast<uint16_t>(counted.size()), -50, kSender, WSA_UNSECURED);
    wsa_parse(uncounted.data(), static_cast<uint16_t>(uncounted.size()), -50, kOther, WSA_UNSECURED);
    ASSERT_EQ(available().size(), 2u);
    wme_event e{};
    while (wme_event_recv(&hu, &e, 0) == 0) {
    }
    // Once per window (threshold 2): a miss each; the uncounted one hears its sender each window.
    for (int pass = 1; pass <= 30; ++pass) {
        if (pass % 10 == 1) {
            wsa_parse(counted.data(), static_cast<uint16_t>(counted.size()), -50, kSender, WSA_UNSECURED);
            wsa_parse(uncounted.data(), static_cast<uint16_t>(uncounted.size()), -50, kOther, WSA_UNSECURED);
        }
        asentry_counter_ageout();
        ASSERT_EQ(available().size(), 2u) << "pass " << pass;
    }
    asentry_counter_ageout();
    ASSERT_EQ(available().size(), 1u);
    EXPECT_EQ(available()[0].psid, 124u);
    ASSERT_EQ(wme_event_recv(&hu, &e, 0), 0);
    EXPECT_EQ(e.status, WME_SERVICE_UNAVAILABLE);
    EXPECT_EQ(e.avail.psid, 123u);
    // 1,000 ms = 20 passes without a WSA of its sender, then it goes.
    wsa_parse(uncounted.data(), static_cast<uint16_t>(uncounted.size()), -50, kOther, WSA_UNSECURED);
    for (int pass = 1; pass <= 20; ++pass) asentry_counter_ageout();
    EXPECT_EQ(available().size(), 1u);
    asentry_counter_ageout();
    EXPECT_TRUE(available().empty());
}

TEST_F(Wsa, RepeatRatesSetThePeriodAndZeroIsRefused) {
    EXPECT_EQ(wme_provider_serv_create(&h, &index, ptr(provider(123, 0))), -INVALID_PARAMETER);
    for (const auto& [rate, period] : std::vector<std::pair<uint8_t, uint64_t>>{{10, 500}, {1, 5000}, {3, 1666}}) {
        SCOPED_TRACE(int{rate});
        v2x_standin::reset();
        ASSERT_EQ(wme_provider_serv_create(&h, &index, ptr(provider(123, rate))), 0);
        std::vector<uint64_t> at;
        for (const uint64_t end = fake_ms + 4 * period; fake_ms <= end; ++fake_ms) {
            const size_t before = wsas().size();
            wsa_tx_pass();
            if (wsas().size() > before) at.push_back(fake_ms);
        }
        ASSERT_EQ(at.size(), 5u);
        for (size_t i = 1; i < at.size(); ++i) EXPECT_EQ(at[i] - at[i - 1], period);
        ASSERT_EQ(wme_provider_serv_delete(&h, index), 0);
        run_ms(10 * period);
        EXPECT_EQ(wsas().size(), 5u) << "deleting the last provider stops the WSA";
    }
}

// The content count moves exactly when the body changes; a change goes out at once.
TEST_F(Wsa, ContentCountsFollowTheContent) {
    ASSERT_EQ(wme_provider_serv_create(&h, &index, ptr(provider(123))), 0);
    run_ms(200);
    ASSERT_EQ(wsas().size(), 1u);
    const uint8_t first = payload_of(wsas()[0])[4];
    EXPECT_EQ(first & 0x0F, 0);
    // A rebuild with the same body (a change of nothing the WSA carries) keeps count and timing.
    ASSERT_EQ(wme_provider_serv_change(&h, 0, ptr(provider(123))), 0);
    run_ms(299);
    EXPECT_EQ(wsas().size(), 1u);
    run_ms(1);
    ASSERT_EQ(wsas().size(), 2u);
    EXPECT_EQ(payload_of(wsas()[1])[4], first);
    for (int change = 1; change <= 16; ++change) {
        SCOPED_TRACE(change);
        ASSERT_EQ(wme_provider_serv_change(&h, 0, ptr(provider(123, 10, 2, change % 2 ? 174 : 172))), 0);
        const size_t before = wsas().size();
        wsa_tx_pass();
        ASSERT_EQ(wsas().size(), before + 1) << "sent at once";
        EXPECT_EQ(payload_of(wsas().back())[4], 0x00 | (change & 0x0F));
    }
    EXPECT_EQ(payload_of(wsas().back())[4], first);
}

// A secured set is signed when its content changes and again on the first transmission after the
// signature lifetime: 20 transmissions per signature at rate 10 and 10 s.
TEST_F(Wsa, SignaturesLastTheirLifetime) {
    ASSERT_EQ(wme_provider_serv_create(&h, &index, ptr(provider(124, 10, 2, 172, 1, 10000))), 0);
    run_ms(30000 - 1);
    const auto sent = wsas();
    ASSERT_EQ(sent.size(), 60u);
    EXPECT_EQ(dot2_standin::signatures(), 3);
    for (size_t i = 0; i < sent.size(); ++i) {
        const Bytes p = payload_of(sent[i]);
        ASSERT_EQ(p[1], 0x81) << "signed data";
        EXPECT_EQ(p[4], i / 20 + 1) << "transmission " << i;
    }
}

// A signature carries the generation time: until the system time is set a secured set signs and
// sends nothing and says so once, while an unsecured set goes out; it signs and sends within a
// tenth of a second of the time being set. A re-signature waits the same way.
TEST_F(Wsa, SigningWaitsForTheSystemTime) {
    auto waiting = [] {
        size_t n = 0;
        for (const std::string& line : test_console::syslog_lines())
            n += line.find("Dot3: WSA 0: signing waits for the system time to be set") != std::string::npos;
        return n;
    };
    nav_sys_time_status_set(MIB_navSysTimeStatus_notSet);
    ASSERT_EQ(wme_provider_serv_create(&h, &index, ptr(provider(124, 10, 2, 172, 1, 10000))), 0);
    ASSERT_EQ(wme_provider_serv_create(&h, &index, ptr(provider(123, 10, 2, 172))), 0);
    test_console::clear();
    run_ms(3000);
    EXPECT_EQ(dot2_standin::signatures(), 0);
    EXPECT_EQ(waiting(), 1u);
    const auto unsecured = wsas();
    ASSERT_EQ(unsecured.size(), 7u) << "every 500 ms";
    for (const auto& f : unsecured) EXPECT_EQ(payload_of(f)[1], 0x80) << "unsecured data";

    nav_sys_time_status_set(MIB_navSysTimeStatus_set);
    const size_t before = wsas().size();
    run_ms(100);
    ASSERT_EQ(dot2_standin::signatures(), 1);
    ASSERT_GE(wsas().size(), before + 1);
    EXPECT_EQ(payload_of(wsas()[before])[1], 0x81) << "the signed WSA at once";

    // The time known no longer when the signature's lifetime ends: the signed set holds again.
    nav_sys_time_status_set(MIB_navSysTimeStatus_notSet);
    test_console::clear();
    run_ms(12000);
    EXPECT_EQ(dot2_standin::signatures(), 1);
    EXPECT_EQ(waiting(), 1u);
    size_t signed_after = 0;
    for (size_t i = before + 1; i < wsas().size(); ++i) signed_after += payload_of(wsas()[i])[1] == 0x81;
    EXPECT_EQ(signed_after, 19u) << "sent for its lifetime (10 s at 500 ms), then held";
}

// A signing failure is printed once per period, the slot neither sent nor spinning; it is sent
// once signing works again.
TEST_F(Wsa, ASigningFailureWaitsForTheNextPeriod) {
    dot2_standin::unsigned_handle(0);
    ASSERT_EQ(wme_provider_serv_create(&h, &index, ptr(provider(124, 10, 2, 172, 1, 10000))), 0);
    test_console::clear();
    for (int i = 0; i < 100; ++i) EXPECT_GT(wsa_tx_pass(), 0u) << "the next try is a period away";
    EXPECT_EQ(lines_with("dot2 = 7").size(), 1u);
    run_ms(2000);
    EXPECT_EQ(lines_with("dot2 = 7").size(), 5u);
    EXPECT_TRUE(wsas().empty());
    dot2_standin::reset();
    run_ms(500);
    EXPECT_EQ(wsas().size(), 1u);
    // Re-signing after the lifetime fails: that transmission waits a period too.
    run_ms(10000 - 1);
    const size_t before = wsas().size();
    dot2_standin::encode_fail(DOT2_E_FAIL);
    test_console::clear();
    run_ms(1000);
    EXPECT_EQ(wsas().size(), before);
    EXPECT_EQ(lines_with("dot2 = 1").size(), 2u);

    // On the running thread with a real clock the console is not flooded either.
    dot2_standin::reset();
    dot2_standin::unsigned_handle(0);
    wsa_clock_set(nullptr);
    ASSERT_EQ(wme_provider_serv_change(&h, 0, ptr(provider(124, 10, 2, 174, 1, 10000))), 0);
    wsa_thread_hold(false);
    tx_thread_sleep(2000);   // 1 s
    wsa_thread_hold(true);
    EXPECT_GE(dot2_standin::encodings(), 1);
    EXPECT_LE(dot2_standin::encodings(), 4);
}

// Reception: unsecured and verified data are parsed with their security; a signature that does
// not verify prints the decoder's line and adds nothing.
TEST_F(Wsa, ReceptionUnwrapsAndVerifies) {
    ASSERT_EQ(wme_provider_serv_create(&h, &index, ptr(provider(123))), 0);
    const Bytes b = body();
    Bytes tampered = dot2_standin::sign(b);
    tampered[20] ^= 1;
    test_console::clear();
    wsa_rcv(tampered.data(), static_cast<uint16_t>(tampered.size()), -50, kSender);
    EXPECT_EQ(lines_with("dec =44, g_time = 1000, e_time = 2000").size(), 1u) << test_console::output();
    EXPECT_TRUE(available().empty());
    const Bytes signed_wsa = dot2_standin::sign(b);
    wsa_rcv(signed_wsa.data(), static_cast<uint16_t>(signed_wsa.size()), -50, kSender);
    const Bytes plain = dot2_standin::unsecured(b);
    wsa_rcv(plain.data(), static_cast<uint16_t>(plain.size()), -50, kOther);
    const auto got = available();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].wsa_type, WSA_SECURED);
    EXPECT_EQ(got[1].wsa_type, WSA_UNSECURED);
}

// One unit hearing its own WSAs over the stand-in's air: a signed WSA reaches a user asking for
// secured services through the receive thread, and closing the provider's handle withdraws it.
TEST_F(Wsa, OverTheAirASignedWsaReachesASecuredUser) {
    v2x_standin::air(true);
    wme_handle_t hu = 0;
    ASSERT_EQ(wme_init(&hu), 0);
    ASSERT_EQ(wme_user_serv_create(&hu, &index, ptr(user(124, 1))), 0);
    ASSERT_EQ(wme_provider_serv_create(&h, &index, ptr(provider(124, 10, 2, 172, 1, 10000))), 0);
    wsa_tx_pass();
    ASSERT_TRUE(eventually([] { return !available().empty(); }));
    wme_event e{};
    ASSERT_TRUE(eventually([&] { return wme_event_recv(&hu, &e, 0) == 0 && e.type == WME_EVENT_SERVICE; }));
    EXPECT_EQ(e.status, WME_SERVICE_AVAILABLE);
    EXPECT_EQ(e.avail.wsa_type, WSA_SECURED);
    EXPECT_EQ(e.avail.psid, 124u);
    ASSERT_EQ(wme_exit(&h), 0);
    const size_t sent = wsas().size();
    run_ms(5000);
    EXPECT_EQ(wsas().size(), sent);
}

// WSAs leave on interface 1's control channel whatever the provider's radio: a provider that
// takes radio 1 off 178 for good is never advertised, and each period says so.
TEST_F(Wsa, AProviderThatMovesRadioOneOffTheControlChannelIsNotAdvertised) {
    ASSERT_EQ(wme_provider_serv_create(&h, &index, ptr(provider(123, 10, 1, 172))), 0);
    test_console::clear();
    run_ms(1000);
    EXPECT_TRUE(wsas().empty());
    EXPECT_EQ(lines_with("wsa fail -4").size(), 3u) << test_console::output();
}

// WSAs that one sender sends with eight services each from many addresses, as the air brings
// them: the body of eight providers with PSIDs 200..207 (no WSA count threshold).
Bytes eight_services(wme_handle_t* h) {
    uint16_t index = 0;
    for (uint32_t psid = 0; psid < 8; ++psid) {
        provider_info p = provider(200 + psid);
        p.info_flags = 0;
        EXPECT_EQ(wme_provider_serv_create(h, &index, &p), 0);
    }
    Bytes b(kWsaBodySize);
    b.resize(wsa_build(0, b.data(), b.size()));
    return b;
}

void from_sender(const Bytes& body, int sender) {
    const uint8_t mac[6] = {0x02, 0, 0, static_cast<uint8_t>(sender >> 16), static_cast<uint8_t>(sender >> 8),
                            static_cast<uint8_t>(sender)};
    wsa_parse(body.data(), static_cast<uint16_t>(body.size()), -50, mac, WSA_UNSECURED);
}

dot3_shed_counts shed() {
    dot3_shed_counts c{};
    dot3_shed_get(&c);
    return c;
}

// A flood from 500 addresses: the table keeps its bound, each newcomer takes the place of the
// oldest unconfirmed service; services heard again or matched by a user stay; with nothing left
// to give way the newcomers are refused. Every service shed is counted, and the age-out gives
// the pool back.
TEST_F(Wsa, AFloodOfSendersFillsTheTableToItsBoundAndNoFurther) {
    ASSERT_EQ(asentry_limit_get(), kAvailDefaultLimit);
    const Bytes b = eight_services(&h);
    const size_t free_before = hal_pool_available();
    wme_handle_t hu = 0;
    ASSERT_EQ(wme_init(&hu), 0);
    ASSERT_EQ(wme_user_serv_create(&hu, &index, ptr(user(203))), 0);
    from_sender(b, 2);   // its PSID 203 takes the user, and keeps it: the lowest index with that PSID
    from_sender(b, 1);
    from_sender(b, 1);   // heard again: confirmed
    for (int s = 3; s < 503; ++s) from_sender(b, s);
    const auto got = available();
    ASSERT_EQ(got.size(), kAvailDefaultLimit);
    auto count_of = [&](uint8_t last) {
        return std::count_if(got.begin(), got.end(), [&](const avail_info& a) { return a.src_mac[5] == last && a.src_mac[4] == 0; });
    };
    EXPECT_EQ(count_of(1), 8) << "the confirmed sender keeps its services";
    EXPECT_EQ(count_of(2), 1) << "the matched service stays, its unconfirmed neighbours go";
    // The newest senders are there (the last 30 WSAs whole), the oldest unconfirmed are gone.
    const auto newest = std::count_if(got.begin(), got.end(), [](const avail_info& a) {
        const int s = a.src_mac[3] << 16 | a.src_mac[4] << 8 | a.src_mac[5];
        return s >= 473;
    });
    EXPECT_EQ(newest, 30 * 8);
    dot3_shed_counts c = shed();
    EXPECT_EQ(c.avail_replaced, 503u * 8 - kAvailDefaultLimit - 8);   // sender 1's second WSA only counted
    EXPECT_EQ(c.avail_refused, 0u);
    EXPECT_EQ(c.rx_no_memory, 0u);

    // A table of confirmed services only: newcomers are refused, none waits.
    asentry_limit_set(16);
    asentry_default_lifetime_set(0);
    asentry_counter_ageout();
    ASSERT_TRUE(available().empty());
    asentry_default_lifetime_set(15000);
    for (int s = 1000; s < 1002; ++s) {
        from_sender(b, s);
        from_sender(b, s);
    }
    from_sender(b, 2000);
    EXPECT_EQ(available().size(), 16u);
    EXPECT_EQ(shed().avail_refused, 8u);
    asentry_limit_set(kAvailDefaultLimit);

    asentry_default_lifetime_set(0);
    asentry_counter_ageout();
    EXPECT_TRUE(available().empty());
    // Freed blocks stay apart until an allocation merges them: each costs its header until then,
    // far less than one leaked entry or parse array.
    EXPECT_GE(hal_pool_available() + (kAvailDefaultLimit + 600) * 2 * sizeof(void*), free_before);
}

// A handle that never takes its events holds at most a full queue of them; the rest are counted.
TEST_F(Wsa, AHandleThatDoesNotReadItsEventsHoldsAFullQueueAtMost) {
    const Bytes b = eight_services(&h);
    wme_handle_t hu = 0;
    ASSERT_EQ(wme_init(&hu), 0);
    user_info u = user(200);
    u.request_type = 1;   // every matching service
    ASSERT_EQ(wme_user_serv_create(&hu, &index, &u), 0);
    for (int s = 1; s <= 100; ++s) from_sender(b, s);
    int queued = 0;
    wme_event e{};
    while (wme_event_recv(&hu, &e, 0) == 0) ++queued;
    EXPECT_EQ(queued, static_cast<int>(kWmeEventQueueLimit));
    EXPECT_GT(shed().event_dropped, 0u);
    from_sender(b, 101);
    EXPECT_EQ(wme_event_recv(&hu, &e, 0), 0) << "room again once taken";
}

// With the pool empty nothing waits: the receive path drops what it cannot hold and counts it,
// a send fails with -6 after a bounded wait, the tables still answer; once memory is back all
// goes on.
TEST_F(Wsa, AnEmptyPoolStopsNoThread) {
    const Bytes b = eight_services(&h);
    wme_handle_t hw = 0;
    ASSERT_EQ(wme_init(&hw), 0);
    const wsm_info info{0, 123};
    ASSERT_EQ(wme_wsm_serv_create(&hw, &index, &info), 0);
    std::vector<void*> held;
    for (size_t size : {size_t{65536}, size_t{4096}, size_t{256}, size_t{16}})
        for (void* p; (p = hal_malloc_nowait(size)) != nullptr;) held.push_back(p);
    from_sender(b, 1);
    const std::vector<uint8_t> wsm = wsmp_frame(123, {1, 2, 3});
    wave_frame frame{};
    std::memcpy(frame.data, wsm.data(), wsm.size());
    frame.length = static_cast<uint16_t>(wsm.size());
    wsmp_rcv(&frame);
    EXPECT_EQ(shed().rx_no_memory, 2u);
    EXPECT_TRUE(available().empty());
    in_wsm got{};
    EXPECT_EQ(wme_wsm_recv(&hw, &got, 0), -WME_SYS_ABORT);
    out_wsm out{};
    out.psid = 123;
    out.radio_number = 1;
    out.channel_number = 178;
    out.data_rate = 12;
    out.length = 3;
    EXPECT_EQ(wme_wsm_send(&hw, &out), -OUT_OF_MEM);
    EXPECT_EQ(shed().send_no_memory, 1u);
    avail_info a{};
    int16_t i = -1;
    EXPECT_EQ(asentry_get(&a, &i, 1), -MIB_NOT_FOUND);
    for (void* p : held) hal_free(p);
    from_sender(b, 1);
    EXPECT_EQ(available().size(), 8u);
    wsmp_rcv(&frame);
    EXPECT_EQ(wme_wsm_recv(&hw, &got, 0), 0);
    EXPECT_EQ(wme_wsm_send(&hw, &out), 0);
}

}  // namespace
