// The V2X radio service over a fake MAC device: the front-end checks, sockets and bindings, the
// link header both ways, the send and receive rules, the queue bound, the pools, the EPD switch
// and the calibration broadcast.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "mibconf/mib_service.h"
#include "tests/src/v2x/v2x_fake_mac.h"
#include "tests/support/console_capture.h"
#include "tx_api.h"
#include "v2x/v2x_api.h"
#include "v2x/v2x_hw_service.h"
#include "v2x/v2x_mib.h"

namespace {

// Drives the V2X service through its public calls, with fake_mac capturing what it sends and
// injecting what it receives. The service is started once for the suite, and SetUp brings its
// switches and the fake back to known values before each test. Sockets made with open() are noted
// in the fixture; TearDown deletes them, completes held frames and then expects both pools full,
// so a lost buffer fails the test that lost it. Expected results are mostly plain numbers, the
// values of vltr_rc_t. The two constants are the EtherTypes of the protocols.
constexpr uint64_t WSMP = 0x88DC, IPV6 = 0x86DD;

// Searches for a substring in the lines since the last test_console::clear(). Table tests clear
// before each case, otherwise a line from an earlier case could satisfy a later one.
bool logged(const std::string& text) {
    const auto& lines = test_console::syslog_lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// Value initialisation leaves the source address, channel and expiry time at zero. Tests that need
// one of them set it on their own copy.
v2x_send_params_t broadcast() {
    v2x_send_params_t p{};
    std::memset(p.dest_address.octets, 0xFF, 6);
    p.user_priority = 7;
    p.datarate = V2X_DATARATE_6MBPS;
    p.power_dbm8 = 160;
    return p;
}

// Builds the eight-byte LLC/SNAP header and appends the payload. The identifier goes out as five
// bytes, highest first, so WSMP gives AA AA 03 00 00 00 88 DC.
std::vector<uint8_t> llc(uint64_t id, std::vector<uint8_t> payload) {
    std::vector<uint8_t> f{0xAA, 0xAA, 0x03};
    for (int i = 0; i < 5; ++i) f.push_back(uint8_t(id >> (32 - 8 * i)));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// Converts to ticks of 500 microseconds: 5 ms gives (5000 + 499) / 500 = 10 ticks.
void sleep_ms(unsigned ms) { tx_thread_sleep((ms * 1000 + 499) / 500); }

// The fixture owns the sockets through `sockets`, so they are deleted even when an ASSERT leaves a
// test body early.
class V2x : public ::testing::Test {
protected:
    // Runs once, because a second initialisation is refused with 4. The first check needs a
    // process in which nothing has started the service yet.
    static void SetUpTestSuite() {
        v2x_service_t* none = nullptr;
        ASSERT_EQ(v2x_default_service_get(&none), 5u);   // before the start-up made it
        ASSERT_EQ(v2x_hw_service_init(nullptr), 0u);
    }
    void SetUp() override {
        fake_mac::reset();
        // The EPD switch and the queue limit live in the service, out of reach of
        // fake_mac::reset(), so a test that changes them relies on these two lines to undo it for
        // the next.
        v2x_hw_epd_enabled_set(0);
        v2x_hw_socket_queue_limit_set(64);
        ASSERT_EQ(v2x_default_service_get(&service), 0u);
        test_console::clear();
    }
    // The order matters: deleting the sockets releases the frames queued on them, completing the
    // held frames returns the sent ones, and only then do the pool counts tell whether something
    // was lost.
    void TearDown() override {
        for (v2x_socket_t* s : sockets) EXPECT_EQ(v2x_socket_delete(s), 0u);
        fake_mac::complete_held(V2X_MAC_DEV_TX_FAILED);
        v2x_hw_pool_stats_t pools{};
        v2x_hw_pool_stats_get(&pools);
        // Every frame went back: sent, flushed, received or dropped.
        EXPECT_EQ(pools.blocks_free, pools.pool_size);
        EXPECT_EQ(pools.packets_free, pools.pool_size);
    }
    // Expects the given result and keeps the socket only if one was made. A refused call returns
    // null and adds nothing to `sockets`. `s` has to start as null, since creation refuses a
    // reference that is already set.
    v2x_socket_t* open(uint8_t if_index, uint64_t id, vltr_rc_t expected = VLTR_OK) {
        v2x_socket_t* s = nullptr;
        const v2x_socket_config_t config{if_index, {V2X_FRAME_TYPE_DATA, id}};
        EXPECT_EQ(v2x_socket_create(service, &s, &config), expected) << "if " << int(if_index) << " id " << std::hex << id;
        if (s) sockets.push_back(s);
        return s;
    }
    // Takes the socket off the list first, so that TearDown does not delete it a second time. It
    // must have come from open(): erasing a pointer that is not found would be undefined.
    void close(v2x_socket_t* s) {
        sockets.erase(std::find(sockets.begin(), sockets.end(), s));
        ASSERT_EQ(v2x_socket_delete(s), 0u);
    }
    v2x_service_t* service = nullptr;
    std::vector<v2x_socket_t*> sockets;
};

TEST_F(V2x, StartUpStartsBothDevicesAndSendsTheDummyFramesOnce) {
    EXPECT_EQ(fake_mac::start_order(), (std::vector<int>{1, 2}));
    EXPECT_EQ(fake_mac::dummy_frames(), (std::vector<int>{2, 1}));
    // The WLAN MIB file reaches the EPD switch from now on.
    EXPECT_EQ(fake_mac::epd_file_accessors(), std::make_pair(&mib_get_wlanEpdEnabled, &mib_set_wlanEpdEnabled));
    // The service already exists, so a second start is refused.
    EXPECT_EQ(v2x_hw_service_init(nullptr), 4u);
    EXPECT_TRUE(logged("Link object is not initialized or already created"));
    // `this` merely serves as a non-null pointer. The answer is 3 and not 4, which shows that the
    // configuration is looked at before the check for an existing service.
    EXPECT_EQ(v2x_hw_service_init(reinterpret_cast<const v2x_hw_config_t*>(this)), 3u);
    EXPECT_EQ(v2x_default_service_get(nullptr), 2u);
    EXPECT_TRUE(logged("V2X service is not specified"));
    // Deleting the default service reports success but leaves it usable; SetUp of the following
    // tests still gets it.
    EXPECT_EQ(v2x_service_delete(service), 0u);
    v2x_hw_pool_stats_t pools{};
    v2x_hw_pool_stats_get(&pools);
    EXPECT_EQ(pools.pool_size, 256u);
}

// A binding is the pair of interface and identifier, and identifier 0 overlaps with all others on
// its interface. WSMP can thus be bound on both interfaces, while 0 is refused wherever a socket
// is already bound.
TEST_F(V2x, BindingsOverlapByInterfaceAndIdentifier) {
    open(1, WSMP);
    open(1, WSMP, VLTR_ERR_ADDR_IN_USE);
    open(1, 0, VLTR_ERR_ADDR_IN_USE);
    open(2, WSMP);
    open(1, IPV6);
    open(2, 0, VLTR_ERR_ADDR_IN_USE);
    // Beside a wildcard nothing else binds.
    v2x_socket_t* wildcard_owner = sockets[1];
    // Refused opens are not stored, so index 1 is the WSMP socket of interface 2. With it gone
    // that interface is empty and the wildcard fits.
    close(wildcard_owner);
    open(2, 0);
    open(2, WSMP, VLTR_ERR_ADDR_IN_USE);
}

TEST_F(V2x, SocketCreationRefusesBadConfigurations) {
    // `line` is null where no log line is expected.
    struct Case {
        uint8_t if_index;
        v2x_frame_type_t type;
        uint64_t id;
        int epd;
        vltr_rc_t rc;
        const char* line;
    };
    // With EPD off the identifier may fill five bytes, so 0xFFFFFFFFFF is the largest accepted and
    // 1 << 40 is refused. With EPD on the header carries two bytes, and 0x1000088DC, which would
    // fit in five, is refused.
    const Case cases[] = {
        {0, V2X_FRAME_TYPE_DATA, WSMP, 0, 2, "Invalid if_index 0"},
        {3, V2X_FRAME_TYPE_DATA, WSMP, 0, 2, "Invalid if_index 3"},
        {1, V2X_FRAME_TYPE_VSA, WSMP, 0, 2, "Invalid MAC frame type 1"},
        {1, V2X_FRAME_TYPE_DATA, 0xFFFFFFFFFFull, 0, 0, nullptr},
        {1, V2X_FRAME_TYPE_DATA, 1ull << 40, 0, 2, "Invalid service protocol identifier 10000000000"},
        {1, V2X_FRAME_TYPE_DATA, WSMP, 1, 0, nullptr},
        {1, V2X_FRAME_TYPE_DATA, 0x1000088DCull, 1, 2, "Invalid service protocol identifier 1000088dc"},
    };
    for (const Case& c : cases) {
        test_console::clear();
        v2x_hw_epd_enabled_set(c.epd);
        v2x_socket_t* s = nullptr;
        const v2x_socket_config_t config{c.if_index, {c.type, c.id}};
        EXPECT_EQ(v2x_socket_create(service, &s, &config), c.rc) << std::hex << c.id;
        if (c.line) EXPECT_TRUE(logged(c.line)) << c.line;
        // Deleted at once, so that its binding cannot turn a later case into "address in use".
        if (s) EXPECT_EQ(v2x_socket_delete(s), 0u);
    }
    v2x_hw_epd_enabled_set(0);
    // Again `this` is just some non-null value; creation must refuse it and not overwrite it as an
    // output.
    v2x_socket_t* taken = reinterpret_cast<v2x_socket_t*>(this);
    const v2x_socket_config_t config{1, {V2X_FRAME_TYPE_DATA, WSMP}};
    EXPECT_EQ(v2x_socket_create(service, &taken, &config), 4u);
    EXPECT_TRUE(logged("Socket reference must be initialized to NULL"));
    // Device fields are not restored by fake_mac::reset(), so this test puts back what it changes.
    // open() uses EXPECT, so the restoring line runs even after a mismatch.
    fake_mac::device(2)->dev.rf_disable = 1;
    open(2, WSMP, VLTR_ERR_INVALID_ARG);
    EXPECT_TRUE(logged("RF channel for if_index 2 is disabled"));
    fake_mac::device(2)->dev.rf_disable = 0;
    void* started = fake_mac::device(2)->user_context;
    // A null context makes the device count as not started. It has to be put back, since the
    // service starts its devices once and later tests need this one.
    fake_mac::device(2)->user_context = nullptr;
    open(2, WSMP, VLTR_ERR_INVALID_STATE);
    EXPECT_TRUE(logged("Device with index 2 was not started"));
    fake_mac::device(2)->user_context = started;
}

// Sends four frames: one socket with EPD off and then on, and a wildcard socket at 10 and then 20
// MHz. They are collected in one batch and checked by position.
TEST_F(V2x, SentFramesCarryTheLinkHeaderAndTheParameters) {
    v2x_socket_t* wsmp = open(1, WSMP);
    v2x_socket_t* raw = open(2, 0);
    const std::vector<uint8_t> payload{1, 2, 3, 4, 5};
    v2x_send_params_t p = broadcast();
    p.source_address = {{2, 9, 9, 9, 9, 9}};
    p.expiry_time_ms = 32767;
    ASSERT_EQ(v2x_send(wsmp, payload.data(), payload.size(), &p, nullptr), 0u);
    // The socket stays the same; the switch alone changes its next frame from the eight-byte
    // header to the two-byte one.
    v2x_hw_epd_enabled_set(1);
    ASSERT_EQ(v2x_send(wsmp, payload.data(), payload.size(), &p, nullptr), 0u);
    ASSERT_EQ(v2x_send(raw, payload.data(), payload.size(), &p, nullptr), 0u);
    fake_mac::settings().bandwidth_mhz[1] = 20;
    p.datarate = V2X_DATARATE_54MBPS;   // 27 on the MAC's scale at 20 MHz
    ASSERT_EQ(v2x_send(raw, payload.data(), payload.size(), &p, nullptr), 0u);
    const auto sent = fake_mac::sent_take();
    // Must be an ASSERT, because the checks below index up to sent[3].
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].body, llc(WSMP, payload));
    EXPECT_EQ(sent[1].body, (std::vector<uint8_t>{0x88, 0xDC, 1, 2, 3, 4, 5}));
    // A wildcard socket adds no header: the caller's bytes go out as they are.
    EXPECT_EQ(sent[2].body, payload);
    EXPECT_EQ(sent[2].if_index, 2);
    const v2x_mac_tx_t& tx = sent[0].tx;
    EXPECT_EQ(0, std::memcmp(tx.source_addr, p.source_address.octets, 6));
    EXPECT_EQ(0, std::memcmp(tx.dest_addr, p.dest_address.octets, 6));
    EXPECT_EQ(tx.datarate, 12);
    EXPECT_EQ(tx.user_prio, 7);
    EXPECT_EQ(tx.power_dbm8, 160);
    EXPECT_EQ(tx.expiry_time_ms, 32767);
    // Channel switching is inactive here, so the queue selector stays 0.
    EXPECT_EQ(tx.dot4_tx_q_select, 0);
    EXPECT_TRUE(sent[0].has_callback);
    // The rate 108 halved for 20 MHz. In units of 500 kb/s, 54 is the 27 Mb/s named above.
    EXPECT_EQ(sent[3].tx.datarate, 54);
}

// Some cases break two rules at once, and the code returned shows which check comes first. The
// expiry and channel cases also pass a wait, yet give 2 and not 3; the wait case also has size 0,
// yet gives 3 and not 2.
TEST_F(V2x, SendChecksComeInOrder) {
    v2x_socket_t* s1 = open(1, WSMP);
    v2x_socket_t* s2 = open(2, WSMP);
    // Longer than the largest size in the table, so a case that is accepted by mistake still reads
    // valid memory.
    std::vector<uint8_t> data(3100, 0x5A);
    // `tweak` is a plain function pointer, so the lambdas in the table cannot capture; they work
    // on the parameters passed in.
    struct Case {
        const char* what;
        v2x_socket_t* socket;
        size_t size;
        void (*tweak)(v2x_send_params_t&);
        bool wait, tx_diversity, epd;
        vltr_rc_t rc;
        const char* line;
    };
    // The size limits apply to header plus payload. 2302 + 8 and 2308 + 2 both make 2310 bytes,
    // the longest frame accepted, and one byte more gives 2. 3021 + 8 and 3027 + 2 both make 3029,
    // from where the answer is 3. The rate cases show that 108 is refused at 10 MHz, while
    // V2X_DATARATE_NA is accepted.
    const Case cases[] = {
        {"diversity", s2, 10, [](v2x_send_params_t&) {}, false, true, false, 2,
         "Unsupported if_index value when Tx Diversity is enabled"},
        {"diversity on if 1", s1, 10, [](v2x_send_params_t&) {}, false, true, false, 0, nullptr},
        {"expiry", s1, 10, [](v2x_send_params_t& p) { p.expiry_time_ms = 32768; }, true, false, false, 2,
         "Unsupported expiry_time_ms value"},
        {"channel idle", s1, 10, [](v2x_send_params_t& p) { p.channel_id = {V2X_OP_CLASS_US_ITS_5GHZ_SPACING_10MHZ, 172}; },
         true, false, false, 2, "Unsupported channel_id value"},
        {"wait", s1, 0, [](v2x_send_params_t&) {}, true, false, false, 3, "Unsupported wait type 1"},
        {"empty", s1, 0, [](v2x_send_params_t&) {}, false, false, false, 2, "Buffer Allocation failed (rc = 2)"},
        {"3021", s1, 3021, [](v2x_send_params_t&) {}, false, false, false, 3, "Unsupported size 3021"},
        {"3027 epd", s1, 3027, [](v2x_send_params_t&) {}, false, false, true, 3, "Unsupported size 3027"},
        {"2302", s1, 2302, [](v2x_send_params_t&) {}, false, false, false, 0, nullptr},
        {"2303", s1, 2303, [](v2x_send_params_t&) {}, false, false, false, 2, "Unsupported size 2303"},
        {"3020", s1, 3020, [](v2x_send_params_t&) {}, false, false, false, 2, "Unsupported size 3020"},
        {"2308 epd", s1, 2308, [](v2x_send_params_t&) {}, false, false, true, 0, nullptr},
        {"2309 epd", s1, 2309, [](v2x_send_params_t&) {}, false, false, true, 2, "Unsupported size 2309"},
        {"rate 13", s1, 10, [](v2x_send_params_t& p) { p.datarate = v2x_datarate_t(13); }, false, false, false, 2,
         "Unsupported datarate 13"},
        {"rate 108 at 10 MHz", s1, 10, [](v2x_send_params_t& p) { p.datarate = V2X_DATARATE_54MBPS; }, false, false,
         false, 2, "Unsupported datarate 108"},
        {"default rate", s1, 10, [](v2x_send_params_t& p) { p.datarate = V2X_DATARATE_NA; }, false, false, false, 0,
         nullptr},
    };
    for (const Case& c : cases) {
        test_console::clear();
        // Set for each case, because the table turns it on and off; it makes the service refuse
        // interface 2 while interface 1 still sends.
        fake_mac::settings().tx_diversity = c.tx_diversity;
        v2x_hw_epd_enabled_set(c.epd);
        // Fresh parameters each time, so one case's tweak does not reach the next.
        v2x_send_params_t p = broadcast();
        c.tweak(p);
        EXPECT_EQ(v2x_send(c.socket, data.data(), c.size, &p, c.wait ? &vltr_wait_forever : nullptr), c.rc) << c.what;
        if (c.line) EXPECT_TRUE(logged(c.line)) << c.what << ": " << c.line;
    }
    v2x_send_params_t p = broadcast();
    EXPECT_EQ(v2x_send(s1, nullptr, 10, &p, nullptr), 2u);
    EXPECT_EQ(v2x_send(s1, data.data(), 10, nullptr, nullptr), 2u);
    // A refusal of the MAC is returned and its buffer goes back (checked at tear-down).
    fake_mac::settings().tx_rc = VLTR_ERR_NO_MEMORY;
    EXPECT_EQ(v2x_send(s1, data.data(), 10, &p, nullptr), 11u);
    EXPECT_TRUE(logged("Failed to transmit the frame (rc=11)"));
}

// With channel switching active a send must name a running channel, and the handle found for it
// becomes the MAC's queue selector.
TEST_F(V2x, SendsFollowTheRunningSlots) {
    v2x_socket_t* s = open(1, WSMP);
    // Index 0 is interface 1, the one the socket is bound to.
    fake_mac::settings().dot4_active[0] = true;
    // The position is the handle: 178 maps to 0 and 172 to 1.
    fake_mac::settings().dot4_channels = {178, 172};
    const uint8_t byte = 1;
    v2x_send_params_t p = broadcast();
    for (uint8_t channel : {178, 172}) {
        p.channel_id = {V2X_OP_CLASS_US_ITS_5GHZ_SPACING_10MHZ, channel};
        EXPECT_EQ(v2x_send(s, &byte, 1, &p, nullptr), 0u);
    }
    p.channel_id = {V2X_OP_CLASS_US_ITS_5GHZ_SPACING_10MHZ, 184};
    EXPECT_EQ(v2x_send(s, &byte, 1, &p, nullptr), 2u);
    EXPECT_TRUE(logged("Unsupported channel_id or time_slot value"));
    // An empty channel, which is accepted while switching is inactive, is refused now, since 0 is
    // neither 178 nor 172.
    p.channel_id = {};
    EXPECT_EQ(v2x_send(s, &byte, 1, &p, nullptr), 2u);
    const auto sent = fake_mac::sent_take();
    // Two of four: the refused sends never reached the MAC.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].tx.dot4_tx_q_select, 0);
    EXPECT_EQ(sent[1].tx.dot4_tx_q_select, 1);
}

// Held frames keep their buffers, so sending without completion drains the pool. Sent and received
// frames draw on the same one, which is why an injected frame is refused here as well.
TEST_F(V2x, AnExhaustedPoolRefusesSendsAndCountsThem) {
    v2x_socket_t* s = open(1, WSMP);
    fake_mac::settings().hold = true;
    const uint8_t byte = 1;
    const v2x_send_params_t p = broadcast();
    vltr_rc_t rc = VLTR_OK;
    size_t sent = 0;
    while ((rc = v2x_send(s, &byte, 1, &p, nullptr)) == VLTR_OK) ++sent;
    EXPECT_EQ(rc, 11u);
    // Equal to the pool size: 256 sends each keep one buffer and the 257th gets none.
    EXPECT_EQ(sent, 256u);
    // Just the one refused send is counted, not the 256 held frames.
    EXPECT_EQ(fake_mac::tx_fail_count(1), 1u);
    EXPECT_TRUE(logged("Buffer Allocation failed (rc = 11), data_size = 1"));
    // A full pool drops what arrives.
    ASSERT_EQ(fake_mac::inject(1, llc(WSMP, {1, 2, 3})), 11u);
    // The flush returns every buffer; sends work again.
    fake_mac::complete_held(V2X_MAC_DEV_TX_FAILED);
    // Without this the next frame would be parked as well and stay out of the pool until
    // tear-down.
    fake_mac::settings().hold = false;
    EXPECT_EQ(v2x_send(s, &byte, 1, &p, nullptr), 0u);
}

// Injects one frame per case and then asks both sockets for it, so a frame given to the wrong
// socket shows up as well as one that is missing.
TEST_F(V2x, ReceivedFramesFindTheirSocket) {
    v2x_socket_t* wsmp = open(1, WSMP);
    v2x_socket_t* raw = open(2, 0);
    struct Case {
        const char* what;
        int if_index;
        std::vector<uint8_t> body;
        int epd;
        v2x_socket_t* to;   // null: dropped
        std::vector<uint8_t> payload;
    };
    // A frame needs at least 8 bytes in either mode: 7 are dropped even with EPD on, where the
    // header takes only 2. A frame of exactly 8 LLC bytes arrives as an empty payload. Identifier
    // 0 acts as a wildcard in a socket, not in a frame, so a frame carrying 0 does not reach the
    // WSMP socket.
    const Case cases[] = {
        {"wsmp", 1, llc(WSMP, {9, 8, 7}), 0, wsmp, {9, 8, 7}},
        {"ipv6 beside wsmp", 1, llc(IPV6, {9, 8, 7}), 0, nullptr, {}},
        {"identifier 0 beside wsmp", 1, llc(0, {9, 8, 7}), 0, nullptr, {}},
        {"not LLC/SNAP", 1, {0xAA, 0xAB, 0x03, 0, 0, 0, 0x88, 0xDC, 1}, 0, nullptr, {}},
        {"7 bytes", 1, {0xAA, 0xAA, 0x03, 0, 0, 0, 0x88}, 0, nullptr, {}},
        {"8 bytes", 1, llc(WSMP, {}), 0, wsmp, {}},
        {"wildcard keeps the header", 2, llc(IPV6, {1}), 0, raw, llc(IPV6, {1})},
        {"epd", 1, {0x88, 0xDC, 5, 6, 7, 8, 9, 10}, 1, wsmp, {5, 6, 7, 8, 9, 10}},
        {"epd 7 bytes", 1, {0x88, 0xDC, 5, 6, 7, 8, 9}, 1, nullptr, {}},
        {"epd wildcard", 2, {0x86, 0xDD, 5, 6, 7, 8, 9, 10}, 1, raw, {0x86, 0xDD, 5, 6, 7, 8, 9, 10}},
    };
    for (const Case& c : cases) {
        v2x_hw_epd_enabled_set(c.epd);
        // Zero for the dropped cases too, since the MAC side is not told that no socket matched.
        ASSERT_EQ(fake_mac::inject(c.if_index, c.body), 0u) << c.what;
        // Reading from both also leaves their queues empty for the next case.
        for (v2x_socket_t* s : {wsmp, raw}) {
            std::vector<uint8_t> got(3000);
            size_t size = got.size();
            v2x_receive_params_t r{};
            const vltr_rc_t rc = v2x_receive(s, got.data(), &size, &r, nullptr);
            if (s != c.to) {
                // 7 is the answer when nothing is queued and no wait is given.
                EXPECT_EQ(rc, 7u) << c.what;
                continue;
            }
            ASSERT_EQ(rc, 0u) << c.what;
            // v2x_receive has set `size` to the number of bytes delivered; the vector is cut to it
            // before the comparison.
            got.resize(size);
            EXPECT_EQ(got, c.payload) << c.what;
        }
    }
}

// Two frames are queued before the first read: one longer than the read buffer and with a channel,
// one short and without.
TEST_F(V2x, ReceiveParametersComeFromTheMac) {
    v2x_socket_t* s = open(2, WSMP);
    fake_mac::settings().bandwidth_mhz[1] = 20;
    fake_mac::Rx rx;
    rx.src = {2, 1, 2, 3, 4, 5};
    rx.channel = 172;
    ASSERT_EQ(fake_mac::inject(2, llc(WSMP, std::vector<uint8_t>(100, 0x33)), rx), 0u);
    // Channel 0 stands for no channel and must come out with the operation class V2X_OP_CLASS_NA.
    rx.channel = 0;
    ASSERT_EQ(fake_mac::inject(2, llc(WSMP, {1}), rx), 0u);
    std::vector<uint8_t> got(10);
    size_t size = got.size();
    v2x_receive_params_t r{};
    ASSERT_EQ(v2x_receive(s, got.data(), &size, &r, nullptr), 0u);
    EXPECT_EQ(size, 10u);   // the rest of the 100 bytes is lost
    EXPECT_EQ(got, std::vector<uint8_t>(10, 0x33));
    EXPECT_EQ(0, std::memcmp(r.source_address.octets, rx.src.data(), 6));
    EXPECT_EQ(0, std::memcmp(r.dest_address.octets, rx.dest.data(), 6));
    EXPECT_EQ(r.datarate, 24);   // doubled at 20 MHz
    EXPECT_EQ(r.power_dbm8, -480);
    EXPECT_EQ(r.user_priority, 7);
    EXPECT_EQ(r.receive_time_us, 123456u);
    EXPECT_EQ(r.channel_id.op_class, V2X_OP_CLASS_US_ITS_5GHZ_SPACING_10MHZ);
    EXPECT_EQ(r.channel_id.channel_num, 172);
    // `size` works both ways, capacity in and length out, so it is set anew before each call.
    size = got.size();
    ASSERT_EQ(v2x_receive(s, got.data(), &size, &r, nullptr), 0u);
    // One byte shows that this is the second frame, not the remainder of the first.
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(r.channel_id.op_class, V2X_OP_CLASS_NA);
    EXPECT_EQ(r.channel_id.channel_num, 0);
}

// Covers the three kinds of wait: none returns 7 at once, an interval is refused with 3, and
// waiting forever blocks until a frame or the deletion of the socket ends it.
TEST_F(V2x, ReceiveWaitsAndDeletionWakesIt) {
    v2x_socket_t* s = open(1, WSMP);
    uint8_t buf[16];
    size_t size = sizeof buf;
    v2x_receive_params_t r{};
    EXPECT_EQ(v2x_receive(s, buf, &size, &r, nullptr), 7u);
    const vltr_wait_t interval{VLTR_WAIT_INTERVAL, 1000};
    EXPECT_EQ(v2x_receive(s, buf, &size, &r, &interval), 3u);
    EXPECT_TRUE(logged("Unsupported wait type 0"));
    EXPECT_EQ(v2x_receive(s, nullptr, &size, &r, nullptr), 2u);
    EXPECT_TRUE(logged("Mandatory function argument is not specified (data_ptr)"));
    EXPECT_EQ(v2x_receive(s, buf, nullptr, &r, nullptr), 2u);
    EXPECT_EQ(v2x_receive(s, buf, &size, nullptr, nullptr), 2u);

    // A receiver of lower priority than this thread, woken first by a frame, then by the deletion.
    struct Receiver {
        v2x_socket_t* socket;
        // 99 marks a receive that has not returned yet; the loop below waits for it to change.
        vltr_rc_t rc[2] = {99, 99};
        size_t size = 0;
        volatile int done = 0;
        TX_THREAD thread;
        alignas(16) uint8_t stack[16384];
    };
    // Static, so that the thread entry, a lambda without captures, can name it, and so that thread
    // and stack stay valid if an ASSERT ends the test early.
    static Receiver rcv;
    rcv = {};
    rcv.socket = s;
    tx_thread_create(
        &rcv.thread, const_cast<char*>("v2x receiver"),
        [](ULONG) {
            // Two receives: the first should bring the frame, the second should end when the
            // socket is deleted.
            for (vltr_rc_t& rc : rcv.rc) {
                uint8_t b[64];
                size_t n = sizeof b;
                v2x_receive_params_t p{};
                rc = v2x_receive(rcv.socket, b, &n, &p, &vltr_wait_forever);
                // Stored on success only, so the second receive, which fails, leaves the length of
                // the frame in place.
                if (rc == VLTR_OK) rcv.size = n;
            }
            rcv.done = 1;
        },
        0, rcv.stack, sizeof rcv.stack, 30, 30, TX_NO_TIME_SLICE, TX_AUTO_START);
    // Gives the lower-priority receiver time to reach its wait, so that the frame wakes it and is
    // not already queued when it asks.
    sleep_ms(20);
    ASSERT_EQ(fake_mac::inject(1, llc(WSMP, {1, 2, 3})), 0u);
    // Bounded at 2000 rounds of 5 ms, about ten seconds, so a receiver that never wakes fails the
    // test and does not hang it.
    for (int i = 0; i < 2000 && rcv.rc[0] == 99; ++i) sleep_ms(5);
    EXPECT_EQ(rcv.rc[0], 0u);
    EXPECT_EQ(rcv.size, 3u);
    sleep_ms(20);   // back in its wait
    close(s);
    for (int i = 0; i < 2000 && !rcv.done; ++i) sleep_ms(5);
    // A wait cut short by deletion ends with 4, distinct from the 7 of an empty queue.
    EXPECT_EQ(rcv.rc[1], 4u);
    // ThreadX deletes only threads that are completed or terminated, so this has to come first.
    tx_thread_terminate(&rcv.thread);
    tx_thread_delete(&rcv.thread);
    // The record went back to the pool and serves the next socket.
    open(1, WSMP);
}

TEST_F(V2x, AStalledReceiversQueueStopsAtItsBound) {
    v2x_socket_t* stalled = open(1, WSMP);
    v2x_socket_t* sender = open(2, WSMP);
    // The payload is the frame's number, which later tells the oldest frame from the newest.
    for (int i = 0; i < 70; ++i) ASSERT_EQ(fake_mac::inject(1, llc(WSMP, {uint8_t(i)})), 0u);
    v2x_hw_socket_stats_t stats{};
    ASSERT_EQ(v2x_hw_socket_stats_get(stalled, &stats), 0u);
    // 70 frames against a bound of 64: 64 are kept and 6 dropped.
    EXPECT_EQ(stats.queued, 64u);
    EXPECT_EQ(stats.dropped, 6u);
    const uint8_t byte = 1;
    const v2x_send_params_t p = broadcast();
    // The stalled socket holds 64 of the 256 buffers, so another socket can still send.
    EXPECT_EQ(v2x_send(sender, &byte, 1, &p, nullptr), 0u);
    // The oldest frames stay; the newest were dropped.
    uint8_t got = 0xFF;
    size_t size = 1;
    v2x_receive_params_t r{};
    ASSERT_EQ(v2x_receive(stalled, &got, &size, &r, nullptr), 0u);
    EXPECT_EQ(got, 0);
    // Lowers the bound below the 63 frames still queued. The next arrival is dropped, giving 7,
    // and the frames already queued are not counted as dropped.
    v2x_hw_socket_queue_limit_set(2);
    ASSERT_EQ(fake_mac::inject(1, llc(WSMP, {100})), 0u);
    ASSERT_EQ(v2x_hw_socket_stats_get(stalled, &stats), 0u);
    EXPECT_EQ(stats.dropped, 7u);
    // Deleting the socket drops its queue (the pools are checked full at tear-down).
}

// The V2X service's lines of the services the WAVE stack, management and the application use.
TEST_F(V2x, ServiceContractLines) {
    v2x_socket_t* s = open(1, WSMP);
    const uint8_t byte = 1;
    v2x_send_params_t p = broadcast();
    uint8_t buf[4];
    size_t size = sizeof buf;
    v2x_receive_params_t r{};
    using start_t = v2x_dot4_channel_start_request_t;
    using end_t = v2x_dot4_channel_end_request_t;
    const v2x_channel_id_t ch172{V2X_OP_CLASS_US_ITS_5GHZ_SPACING_10MHZ, 172};
    // Interface 2, so the request should reach the fake as device 1.
    start_t start{2, ch172, V2X_TIME_SLOT_1, 3};
    end_t end{1, ch172};
    // Input and output in one: the caller names the interface, and the service fills in the
    // channel and the reason.
    v2x_dot4_channel_end_indication_t ind{1, {V2X_OP_CLASS_NA, 0}, V2X_DOT4_CHANNEL_END_REASON_UNSPECIFIED};
    // `call` is a std::function because the lambdas capture the locals above by reference.
    struct Line {
        const char* what;
        std::function<vltr_rc_t()> call;
        vltr_rc_t rc;
        const char* log;
    };
    // The lines run in order and share those locals. A lambda that needs a different request
    // alters a copy, and the one that changes `p` sets it back, so later lines see the original
    // values.
    const Line lines[] = {
        {"v2x_socket_create existing binding", [&] { v2x_socket_t* t = nullptr;
             const v2x_socket_config_t c{1, {V2X_FRAME_TYPE_DATA, WSMP}}; return v2x_socket_create(service, &t, &c); }, 12, nullptr},
        {"v2x_socket_create null service", [&] { v2x_socket_t* t = nullptr;
             const v2x_socket_config_t c{1, {V2X_FRAME_TYPE_DATA, IPV6}}; return v2x_socket_create(nullptr, &t, &c); }, 2,
         "Mandatory function argument is not specified"},
        {"v2x_send null socket", [&] { return v2x_send(nullptr, &byte, 1, &p, nullptr); }, 2,
         "v2x_send: Mandatory function argument is not specified"},
        {"v2x_send queues", [&] { return v2x_send(s, &byte, 1, &p, nullptr); }, 0, nullptr},
        {"v2x_send must not wait", [&] { return v2x_send(s, &byte, 1, &p, &vltr_wait_forever); }, 3, nullptr},
        {"v2x_send channel not running", [&] { p.channel_id = ch172; auto rc = v2x_send(s, &byte, 1, &p, nullptr);
             p.channel_id = {}; return rc; }, 2, nullptr},
        {"v2x_receive null socket", [&] { return v2x_receive(nullptr, buf, &size, &r, nullptr); }, 2, nullptr},
        {"v2x_receive nothing queued", [&] { return v2x_receive(s, buf, &size, &r, nullptr); }, 7, nullptr},
        {"v2x_socket_delete null", [&] { return v2x_socket_delete(nullptr); }, 2, nullptr},
        {"v2x_service_delete default", [&] { return v2x_service_delete(service); }, 0, nullptr},
        {"v2x_service_delete null", [&] { return v2x_service_delete(nullptr); }, 2, nullptr},
        {"v2x_dot4_channel_start forwards", [&] { return v2x_dot4_channel_start(service, &start, nullptr); }, 0, nullptr},
        {"v2x_dot4_channel_start slot 0", [&] { start_t q = start; q.time_slot = V2X_TIME_SLOT_NA;
             return v2x_dot4_channel_start(service, &q, nullptr); }, 2, "slot_check: Invalid slot 0"},
        {"v2x_dot4_channel_start class 5", [&] { start_t q = start; q.channel_id.op_class = v2x_op_class_t(5);
             return v2x_dot4_channel_start(service, &q, nullptr); }, 2, "Invalid operation class 5"},
        {"v2x_dot4_channel_start channel 0", [&] { start_t q = start; q.channel_id.channel_num = 0;
             return v2x_dot4_channel_start(service, &q, nullptr); }, 2, "Invalid channel number 0"},
        {"v2x_dot4_channel_start interface 3", [&] { start_t q = start; q.if_index = 3;
             return v2x_dot4_channel_start(service, &q, nullptr); }, 2, "interface_check: Invalid interface index 3"},
        {"v2x_dot4_channel_start null request", [&] { return v2x_dot4_channel_start(service, nullptr, nullptr); }, 2,
         "'request' is null"},
        {"v2x_dot4_channel_end forwards", [&] { return v2x_dot4_channel_end(service, &end, nullptr); }, 0, nullptr},
        {"v2x_dot4_channel_end interface 0", [&] { end_t q = end; q.if_index = 0;
             return v2x_dot4_channel_end(service, &q, nullptr); }, 2, "Invalid interface index 0"},
        {"v2x_dot4_channel_end_receive ignores the channel", [&] { return v2x_dot4_channel_end_receive(service, &ind, nullptr); },
         0, nullptr},
        {"v2x_dot4_channel_end_receive interface 3", [&] { auto q = ind; q.if_index = 3;
             return v2x_dot4_channel_end_receive(service, &q, nullptr); }, 2, "Invalid interface index 3"},
        {"v2x_dot4_channel_end_receive null", [&] { return v2x_dot4_channel_end_receive(service, nullptr, nullptr); }, 2,
         "'indication' is null"},
    };
    for (const Line& l : lines) {
        test_console::clear();
        EXPECT_EQ(l.call(), l.rc) << l.what;
        if (l.log) EXPECT_TRUE(logged(l.log)) << l.what << ": " << l.log;
    }
    // Just the two valid requests got through; those refused by the checks never reached channel
    // switching. The first is interface 2 as device 1, with 2 as the value of V2X_TIME_SLOT_1 and
    // 3 as immediate access. The second is the end request for interface 1, device 0.
    EXPECT_EQ(fake_mac::dot4_requests(), (std::vector<std::array<int, 4>>{{1, 172, 2, 3}, {0, 172, -1, -1}}));
    // Filled in by the one successful call, for device 0. The interface 3 line worked on a copy.
    EXPECT_EQ(ind.channel_id.channel_num, 172);
    EXPECT_EQ(ind.reason, V2X_DOT4_CHANNEL_END_REASON_LOSS_OF_SYNC);
    // The channel-switching results come back as they are.
    fake_mac::settings().dot4_rc = VLTR_ERR_NOT_READY;
    EXPECT_EQ(v2x_dot4_channel_start(service, &start, nullptr), 7u);
}

// The MIB accessors and the device API work on the same switch, so a value set through one is read
// back through the other.
TEST_F(V2x, EpdSwitchThroughTheMibAndTheDeviceApi) {
    mib_service_t* mib = nullptr;
    ASSERT_EQ(mib_default_service_get(&mib), 0u);
    int value = -1;
    EXPECT_EQ(mib_set_wlanEpdEnabled(nullptr, 1), 2u);
    EXPECT_TRUE(logged("Invalid MIB service"));
    EXPECT_EQ(mib_get_wlanEpdEnabled(nullptr, &value), 2u);
    EXPECT_EQ(mib_get_wlanEpdEnabled(mib, nullptr), 2u);
    EXPECT_TRUE(logged("EPD value is not specified"));
    // Any non-zero value switches EPD on: 5 is accepted and reads back as 1.
    EXPECT_EQ(mib_set_wlanEpdEnabled(mib, 5), 0u);
    EXPECT_EQ(mib_get_wlanEpdEnabled(mib, &value), 0u);
    EXPECT_EQ(value, 1);
    int32_t flag = -1;
    EXPECT_EQ(wlan_epd_enabled_get(&flag), 0u);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(wlan_epd_enabled_set(0), 0u);
    EXPECT_EQ(mib_get_wlanEpdEnabled(mib, &value), 0u);
    EXPECT_EQ(value, 0);
    // The switch is read at every send: a socket made while it was off sends with EPD now on.
    v2x_socket_t* s = open(1, WSMP);
    EXPECT_EQ(mib_set_wlanEpdEnabled(mib, 1), 0u);
    const uint8_t byte = 7;
    const v2x_send_params_t p = broadcast();
    ASSERT_EQ(v2x_send(s, &byte, 1, &p, nullptr), 0u);
    const auto sent = fake_mac::sent_take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, (std::vector<uint8_t>{0x88, 0xDC, 7}));
}

TEST_F(V2x, CalibrationBroadcastEveryTenMilliseconds) {
    // Stopping is refused with 4 while nothing runs, and a second start with 7 while the first is
    // still running.
    EXPECT_EQ(async_transmit_stop(), 4u);
    ASSERT_EQ(async_transmit_start(2), 0u);
    EXPECT_EQ(async_transmit_start(2), 7u);
    std::vector<fake_mac::Sent> sent;
    // Polls until three frames have come, for at most about ten seconds. sent_take() empties the
    // record, so no frame is collected twice.
    for (int i = 0; i < 2000 && sent.size() < 3; ++i) {
        sleep_ms(5);
        for (auto& f : fake_mac::sent_take()) sent.push_back(f);
    }
    // Stopped before the ASSERT, so a failure there does not leave the broadcast running into the
    // next test.
    EXPECT_EQ(async_transmit_stop(), 0u);
    ASSERT_GE(sent.size(), 3u);
    for (const auto& f : sent) {
        EXPECT_EQ(f.if_index, 2);
        // 100 zero bytes and nothing in front of them: these frames carry no link header.
        EXPECT_EQ(f.body, std::vector<uint8_t>(100, 0));
        EXPECT_EQ(f.tx.datarate, 12);
        // This and the power below are the lowest values of their 8-bit and 16-bit types.
        EXPECT_EQ(f.tx.user_prio, -128);
        EXPECT_EQ(f.tx.power_dbm8, -32768);
        EXPECT_EQ(f.tx.expiry_time_ms, 0);
        EXPECT_EQ(f.tx.dot4_tx_q_select, 0);
        // No completion is asked for, so these frames do not return through a callback as those of
        // v2x_send do.
        EXPECT_FALSE(f.has_callback);
        EXPECT_EQ(0, std::memcmp(f.tx.dest_addr, "\xFF\xFF\xFF\xFF\xFF\xFF", 6));
    }
    EXPECT_EQ(async_transmit_stop(), 4u);
}

}  // namespace
