// The management entity on a started stack: handles, queues, events, sends through the stand-in
// and faults of the pool and the radio.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "tests/wave/wave_fixture.h"

namespace {

// The count outlives a single test, so a test that registers the callback sets it back to zero
// first and then polls it until the expected number of calls has come.
std::atomic<int> delivered{0};
void count_delivery(wme_handle_t*) { ++delivered; }

// A thread that runs `f` once and keeps its result.
struct waiter {
    // Control block and stack are members, so the object must stay alive as long as its thread can
    // run; the destructor sees to that.
    TX_THREAD thread{};
    alignas(8) unsigned char stack[16384];
    int (*f)(wme_handle_t*) = nullptr;
    wme_handle_t handle = 0;
    // 1 stands for a call that has not returned. The tests expect 0 or a negative code from the
    // calls, so 1 cannot be mistaken for an outcome. It is atomic because the test thread reads it
    // while the waiter may be writing it.
    std::atomic<int> result{1};
    // ThreadX hands a thread one ULONG, which here carries the object's address. The casts need a
    // ULONG at least as wide as a pointer.
    static VOID entry(ULONG self) {
        auto* w = reinterpret_cast<waiter*>(self);
        // The call gets the waiter's own handle, so a function that fills in a handle, such as
        // wme_init, leaves it where the test can read it.
        w->result = w->f(&w->handle);
    }
    // The fields are set before the thread is created: with TX_AUTO_START a thread of higher
    // priority than the caller runs before tx_thread_create returns, and would otherwise find a
    // null function or an old result.
    void start(int (*fn)(wme_handle_t*), wme_handle_t h, UINT priority = 20) {
        f = fn;
        handle = h;
        result = 1;
        tx_thread_create(&thread, "waiter", entry, reinterpret_cast<ULONG>(this), stack, sizeof stack, priority,
                         priority, TX_NO_TIME_SLICE, TX_AUTO_START);
    }
    // ThreadX deletes only a completed or terminated thread, so terminate comes first. This also
    // ends a waiter that is still blocked when a failed ASSERT leaves the test early, before its
    // stack goes away.
    ~waiter() {
        tx_thread_terminate(&thread);
        tx_thread_delete(&thread);
    }
};

// The message is static, so two waiters running this function at once would share one buffer; the
// test that uses it starts a single one.
int recv_forever(wme_handle_t* h) {
    static in_wsm wsm;
    return wme_wsm_recv(h, &wsm, kWaitForever);
}
int event_forever(wme_handle_t* h) {
    wme_event event;
    return wme_event_recv(h, &event, kWaitForever);
}
// This call takes no time limit: it blocks until there is an event, the handle is closed or the
// waiting is terminated.
int event_waiting(wme_handle_t* h) {
    wme_event event;
    return wme_event_waiting(h, &event);
}

// Fields not named here stay zero. The repeat rate has its own argument because providers of
// different rates need different WSA sets.
provider_info provider(uint32_t psid, uint8_t channel, uint8_t access, uint8_t priority, uint8_t repeat = 1) {
    provider_info p{};
    p.wsa_type = 2;
    p.psid = psid;
    p.radio_number = 1;
    p.service_channel = channel;
    p.channel_access = access;
    p.priority = priority;
    p.repeat_rate = repeat;
    return p;
}

// The payload stays zero and the length is stored unchecked, so the same helper also builds
// messages that the send must refuse.
out_wsm message(uint32_t psid, uint16_t length, uint8_t rate = 12) {
    out_wsm m{};
    m.radio_number = 1;
    m.channel_number = 178;
    m.data_rate = rate;
    m.txpwr_level = 18;
    m.psid = psid;
    std::memset(m.dest_mac, 0xFF, sizeof m.dest_mac);
    // These three flags put channel, rate and power into the frame's header, where the send test
    // looks for them.
    m.extensions.channel = m.extensions.rate = m.extensions.power = 1;
    m.length = length;
    return m;
}

TEST_F(WaveStack, HandlesAreTheLowestFreeNumberAndUnknownOnesAreRefused) {
    wme_handle_t h[3];
    for (auto& x : h) ASSERT_EQ(wme_init(&x), 0);
    EXPECT_EQ(h[0], 1);
    EXPECT_EQ(h[1], 2);
    EXPECT_EQ(h[2], 3);
    // Closing the middle handle leaves 1 and 3 open, so the next one opened must be 2 and not 4.
    ASSERT_EQ(wme_exit(&h[1]), 0);
    wme_handle_t again;
    ASSERT_EQ(wme_init(&again), 0);
    EXPECT_EQ(again, 2);
    wme_handle_t unknown = 9;
    EXPECT_EQ(wme_exit(&unknown), -INVALID_HANDLE);
    static in_wsm wsm;
    EXPECT_EQ(wme_wsm_recv(&unknown, &wsm, 0), -INVALID_HANDLE);
    uint16_t index;
    const wsm_info info{0, 5};
    EXPECT_EQ(wme_wsm_serv_create(&unknown, &index, &info), -INVALID_HANDLE);
}

// Waiters without limit on a handle that another thread closes wake with -3.
TEST_F(WaveStack, WaitersOnAClosedHandleWakeWithAbort) {
    wme_handle_t h;
    ASSERT_EQ(wme_init(&h), 0);
    // Three kinds of blocking call wait on one handle, so the close has to wake message and event
    // waiters alike.
    waiter wsm, event, waiting;
    wsm.start(recv_forever, h);
    event.start(event_forever, h);
    waiting.start(event_waiting, h);
    // Gives the three threads time to block inside their calls. A waiter that came only after the
    // close would test an unknown handle instead of an interrupted wait.
    tx_thread_sleep(4);
    EXPECT_EQ(wsm.result, 1);
    ASSERT_EQ(wme_exit(&h), 0);
    // Being woken and having stored the result are separate moments, so the results are polled
    // before they are compared.
    EXPECT_TRUE(eventually([&] { return wsm.result != 1 && event.result != 1 && waiting.result != 1; }));
    EXPECT_EQ(wsm.result, -WME_SYS_ABORT);
    EXPECT_EQ(event.result, -WME_SYS_ABORT);
    EXPECT_EQ(waiting.result, -WME_SYS_ABORT);
}

TEST_F(WaveStack, MessagesComeOutNewestFirstAndAnEmptyHandleAbortsAtOnce) {
    wme_handle_t h;
    ASSERT_EQ(wme_init(&h), 0);
    uint16_t index;
    const wsm_info info{0, 0x20};
    ASSERT_EQ(wme_wsm_serv_create(&h, &index, &info), 0);
    static in_wsm wsm;
    // A limit of 0 means no waiting: an empty queue answers with the abort code at once.
    EXPECT_EQ(wme_wsm_recv(&h, &wsm, 0), -WME_SYS_ABORT);
    delivered = 0;
    ASSERT_EQ(wme_wsm_recv_notify(&h, count_delivery), 0);
    const uint8_t sender[6] = {2, 4, 6, 8, 10, 12};
    v2x_standin::deliver(1, wsmp_frame(0x20, {1}), 172, 12, -403, sender);
    // The second message is sent only after the first has been delivered. Otherwise the order in
    // the queue, which the receives below depend on, would not be certain.
    ASSERT_TRUE(eventually([] { return delivered == 1; }));
    v2x_standin::deliver(2, wsmp_frame(0x20, {2, 2}), 174, 18, -80, sender);
    ASSERT_TRUE(eventually([] { return delivered == 2; }));
    ASSERT_EQ(wme_wsm_recv(&h, &wsm, 0), 0);
    EXPECT_EQ(wsm.length, 2);
    EXPECT_EQ(wsm.real_channel, 174);
    // The radio's value counts eighths: -80/8 is exactly -10. The other message tells the
    // roundings apart, since -403/8 is -50.375 and rounding down would give -51.
    EXPECT_EQ(wsm.rssi, -10);
    ASSERT_EQ(wme_wsm_recv(&h, &wsm, 0), 0);
    EXPECT_EQ(wsm.length, 1);
    EXPECT_EQ(wsm.real_channel, 172);
    EXPECT_EQ(wsm.rssi, -50);   // -403/8, toward zero
    EXPECT_EQ(0, std::memcmp(wsm.src_mac, sender, 6));
    EXPECT_EQ(wme_wsm_recv(&h, &wsm, 0), -WME_SYS_ABORT);
}

TEST_F(WaveStack, APsidRegisteredTwiceIsRefusedAlsoAcrossHandles) {
    wme_handle_t a, b;
    ASSERT_EQ(wme_init(&a), 0);
    ASSERT_EQ(wme_init(&b), 0);
    uint16_t index;
    const wsm_info info{0, 123};
    ASSERT_EQ(wme_wsm_serv_create(&a, &index, &info), 0);
    EXPECT_EQ(wme_wsm_serv_create(&a, &index, &info), -WME_CONFLIT_PSID);
    EXPECT_EQ(wme_wsm_serv_create(&b, &index, &info), -WME_CONFLIT_PSID);
    // The same PSID 123 is accepted once as a WSM service, once as a provider and once as a user:
    // a conflict is looked for within one table, but across handles.
    const provider_info p = provider(123, 172, 0, 5);
    ASSERT_EQ(wme_provider_serv_create(&a, &index, &p), 0);
    EXPECT_EQ(wme_provider_serv_create(&b, &index, &p), -WME_CONFLIT_PSID);
    user_info u{};
    u.psid = 123;
    u.radio_number = 1;
    ASSERT_EQ(wme_user_serv_create(&a, &index, &u), 0);
    EXPECT_EQ(wme_user_serv_create(&b, &index, &u), -WME_CONFLIT_PSID);
}

TEST_F(WaveStack, RefusedRequestsChangeNothing) {
    wme_handle_t h;
    ASSERT_EQ(wme_init(&h), 0);
    uint16_t index;
    // Each row spoils one field of a provider that would otherwise be accepted: access 3, priority
    // 64, channel 171 and channel 170.
    const provider_info refused[] = {provider(1, 172, 3, 5), provider(1, 172, 0, 64), provider(1, 171, 0, 5),
                                     provider(1, 170, 0, 5)};
    for (const provider_info& p : refused) EXPECT_EQ(wme_provider_serv_create(&h, &index, &p), -INVALID_PARAMETER);
    // Each row differs in one value from {0, 5, 1, 172, 3}: 64, 3, 171 and 4 in turn.
    const channel_info channels[] = {{0, 64, 1, 172, 3}, {0, 5, 3, 172, 3}, {0, 5, 1, 171, 3}, {0, 5, 1, 172, 4}};
    for (const channel_info& c : channels) EXPECT_EQ(wme_channel_serv_create(&h, &index, &c), -INVALID_PARAMETER);
    wme_mib_request request{};
    request.table = WME_MIB_PROVIDER;
    request.next = 1;
    // Asking for the next entry after -1 asks for the first one, so "not found" shows that the
    // refused providers left the table empty.
    request.index = -1;
    EXPECT_EQ(wme_mib_get(&request), -MIB_NOT_FOUND);
    request.table = 5;
    EXPECT_EQ(wme_mib_get(&request), -INVALID_PARAMETER);
    EXPECT_TRUE(lines_with("index = ").empty());
}

// Five repeat rates need five WSA sets: the fifth waits for one of the first four to go.
TEST_F(WaveStack, WsaSetsAreFourAndFreedByDeleteAndClose) {
    wme_handle_t a, b;
    ASSERT_EQ(wme_init(&a), 0);
    ASSERT_EQ(wme_init(&b), 0);
    uint16_t index[5];
    // Rates 1 to 4 take the four sets, two through each handle, so that deleting a provider and
    // closing a handle can be tested separately as ways to free them.
    for (uint8_t i = 0; i < 4; ++i) {
        const provider_info p = provider(10 + i, 172, 0, 5, static_cast<uint8_t>(1 + i));
        ASSERT_EQ(wme_provider_serv_create(i < 2 ? &a : &b, &index[i], &p), 0);
    }
    const provider_info fifth = provider(20, 172, 0, 5, 9);
    EXPECT_EQ(wme_provider_serv_create(&a, &index[4], &fifth), -OUT_OF_ENTRY);
    // Frees the set of rate 1, which the fifth provider with rate 9 then takes; the sixth, with
    // rate 11, is refused again until closing b gives back the sets of rates 3 and 4.
    ASSERT_EQ(wme_provider_serv_delete(&a, index[0]), 0);
    ASSERT_EQ(wme_provider_serv_create(&a, &index[4], &fifth), 0);
    const provider_info sixth = provider(21, 172, 0, 5, 11);
    EXPECT_EQ(wme_provider_serv_create(&a, &index[0], &sixth), -OUT_OF_ENTRY);
    ASSERT_EQ(wme_exit(&b), 0);
    EXPECT_EQ(wme_provider_serv_create(&a, &index[0], &sixth), 0);
    // A change that keeps the key keeps the set.
    wme_mib_request request{};
    request.table = WME_MIB_PROVIDER;
    // With `next` left at zero the request reads exactly this index instead of searching for the
    // one after it.
    request.index = static_cast<int16_t>(index[4]);
    ASSERT_EQ(wme_mib_get(&request), 0);
    const uint8_t set = request.entry.provider.wsa_set_index;
    provider_info changed = fifth;
    changed.priority = 7;
    ASSERT_EQ(wme_provider_serv_change(&a, index[4], &changed), 0);
    ASSERT_EQ(wme_mib_get(&request), 0);
    EXPECT_EQ(request.entry.provider.wsa_set_index, set);
    EXPECT_EQ(request.entry.provider.priority, 7);
    uint16_t missing = 40;
    EXPECT_EQ(wme_provider_serv_change(&a, missing, &changed), -ENTRY_NOT_FOUND);
}

TEST_F(WaveStack, TheTableViewWalksInIndexOrder) {
    wme_handle_t h;
    ASSERT_EQ(wme_init(&h), 0);
    uint16_t index;
    for (uint32_t psid : {30u, 31u, 32u}) {
        const wsm_info info{0, psid};
        ASSERT_EQ(wme_wsm_serv_create(&h, &index, &info), 0);
    }
    ASSERT_EQ(wme_wsm_serv_delete(&h, 1), 0);
    wme_mib_request request{};
    request.table = WME_MIB_WSM;
    request.next = 1;
    // Each successful call writes the index it found back into the request, so the loop goes on
    // from there: -1 gives 0, 0 skips the deleted 1 and gives 2, and 2 ends the walk.
    request.index = -1;
    std::vector<std::pair<int, uint32_t>> seen;
    while (wme_mib_get(&request) == 0) seen.emplace_back(request.index, request.entry.psid);
    EXPECT_EQ(seen, (std::vector<std::pair<int, uint32_t>>{{0, 30}, {2, 32}}));
    const wsm_info info{0, 33};
    ASSERT_EQ(wme_wsm_serv_create(&h, &index, &info), 0);
    EXPECT_EQ(index, 1);   // the gap
    EXPECT_EQ(wme_wsm_serv_delete(&h, 7), -ENTRY_NOT_FOUND);
}

// Sends: the frame as the radio gets it, the lengths and rates refused before the pool is
// touched, and the radio's refusals.
TEST_F(WaveStack, SendsGoToTheRadioAndRefusalsAreReported) {
    wme_handle_t h;
    ASSERT_EQ(wme_init(&h), 0);
    static out_wsm m;
    m = message(123, 100);
    ASSERT_EQ(wme_wsm_send(&h, &m), 0);
    auto sent = v2x_standin::sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].if_index, 1);
    // The values of the message can be found in the header: 0xB2 is channel 178, 0x0C rate 12,
    // 0x92 is 128 + 18 for the power, 0x7B is PSID 123 and 0x64 the length 100.
    const std::vector<uint8_t> header = {0x0B, 0x03, 0x0F, 0x01, 0xB2, 0x10, 0x01, 0x0C, 0x04, 0x01, 0x92, 0x00, 0x7B, 0x64};
    ASSERT_EQ(sent[0].data.size(), header.size() + 100);
    EXPECT_EQ(std::vector<uint8_t>(sent[0].data.begin(), sent[0].data.begin() + header.size()), header);
    EXPECT_EQ(sent[0].params.channel_id.op_class, 1);
    EXPECT_EQ(sent[0].params.channel_id.channel_num, 178);
    EXPECT_EQ(sent[0].params.datarate, 12);
    // The radio takes power in eighths of a dBm: 18 x 8 = 144.
    EXPECT_EQ(sent[0].params.power_dbm8, 144);
    EXPECT_EQ(sent[0].params.user_priority, -128);
    EXPECT_EQ(sent[0].params.expiry_time_ms, 0);
    EXPECT_EQ(sent[0].params.dest_address.octets[0], 0xFF);

    const size_t pool = hal_pool_available();
    // One fault each: no payload, a payload of 1481 bytes, rate 7, and a PSID one above
    // 0x1020407F, the largest that four octets can encode.
    for (const out_wsm& refused : {message(123, 0), message(123, 1481), message(123, 10, 7), message(0x10204080, 10)}) {
        m = refused;
        EXPECT_EQ(wme_wsm_send(&h, &m), -INVALID_PARAMETER);
    }
    EXPECT_EQ(hal_pool_available(), pool);

    m = message(123, 10);
    m.radio_number = 2;   // radio 2 runs no channel
    EXPECT_EQ(wme_wsm_send(&h, &m), -UNSPEC);
    m.radio_number = 1;
    v2x_standin::send_fail(VLTR_ERR_NO_MEMORY);
    EXPECT_EQ(wme_wsm_send(&h, &m), -UNSPEC);
    // Both sends that the radio refused must have given their memory back, or the pool would be
    // smaller than before.
    EXPECT_EQ(hal_pool_available(), pool);
    // One line for each of the radio's two refusals; the four requests refused for their
    // parameters never reached it and print none.
    EXPECT_EQ(lines_with("v2x_send: ").size(), 2u);
}

// Over the stand-in's air: what one handle sends, the handle of the PSID receives.
TEST_F(WaveStack, ShortMessagesTravelFromSendToReceive) {
    v2x_standin::air(true);
    wme_handle_t h;
    ASSERT_EQ(wme_init(&h), 0);
    uint16_t index;
    const wsm_info info{0, 123};
    ASSERT_EQ(wme_wsm_serv_create(&h, &index, &info), 0);
    static out_wsm m;
    m = message(123, 100);
    for (int i = 0; i < 10; ++i) {
        // The first payload byte numbers the message, so a lost or doubled one shows up in the
        // list below.
        m.data[0] = static_cast<uint8_t>(i);
        ASSERT_EQ(wme_wsm_send(&h, &m), 0);
    }
    static in_wsm wsm;
    std::vector<int> seen;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(wme_wsm_recv(&h, &wsm, 20000), 0);
        EXPECT_EQ(wsm.psid, 123u);
        EXPECT_EQ(wsm.channel_number, 178);
        EXPECT_EQ(wsm.txpwr_level, 18);
        EXPECT_EQ(wsm.data_rate, 12);
        EXPECT_EQ(wsm.length, 100);
        EXPECT_EQ(wsm.rssi, -60);
        seen.push_back(wsm.data[0]);
    }
    // Receiving overlaps with arrival and the queue gives the newest first, so the order is not
    // fixed; sorting leaves just the question whether each number came once.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(wme_wsm_recv(&h, &wsm, 0), -WME_SYS_ABORT);
}

// A deleted WSM service takes its messages' counts with them; a taken event its count.
TEST_F(WaveStack, StaleCountsNeverMakeALaterReceiveFail) {
    wme_handle_t h;
    ASSERT_EQ(wme_init(&h), 0);
    uint16_t index;
    const wsm_info info{0, 0x21};
    ASSERT_EQ(wme_wsm_serv_create(&h, &index, &info), 0);
    delivered = 0;
    ASSERT_EQ(wme_wsm_recv_notify(&h, count_delivery), 0);
    v2x_standin::deliver(1, wsmp_frame(0x21, {1}), 178);
    v2x_standin::deliver(1, wsmp_frame(0x21, {2}), 178);
    // Both messages must be in the queue before the service is deleted, or the deletion would have
    // nothing to discard.
    ASSERT_TRUE(eventually([] { return delivered == 2; }));
    ASSERT_EQ(wme_wsm_serv_delete(&h, index), 0);
    static in_wsm wsm;
    EXPECT_EQ(wme_wsm_recv(&h, &wsm, 0), -WME_SYS_ABORT);
    ASSERT_EQ(wme_wsm_serv_create(&h, &index, &info), 0);
    v2x_standin::deliver(1, wsmp_frame(0x21, {3}), 178);
    ASSERT_EQ(wme_wsm_recv(&h, &wsm, 20000), 0);
    EXPECT_EQ(wsm.data[0], 3);

    // The provider's channel event, taken by wme_event_waiting: wme_event_recv then waits.
    const provider_info p = provider(0x21, 172, 0, 5);
    ASSERT_EQ(wme_provider_serv_create(&h, &index, &p), 0);
    wme_event event{};
    ASSERT_EQ(wme_event_waiting(&h, &event), 0);
    EXPECT_EQ(event.type, WME_EVENT_CHANNEL);
    EXPECT_EQ(event.status, WME_CHANNEL_ASSIGNED);
    // The channel event has already been taken by the other call, so a receive without waiting
    // must find nothing, not a count left behind.
    EXPECT_EQ(wme_event_recv(&h, &event, 0), -WME_SYS_ABORT);
    EXPECT_EQ(test_console::output().find("should be blocked"), std::string::npos) << test_console::output();
}

TEST_F(WaveStack, EventsComeOutNewestFirstAndTerminateStays) {
    wme_handle_t h;
    ASSERT_EQ(wme_init(&h), 0);
    uint16_t index;
    const provider_info continuous = provider(0x22, 172, 0, 5);
    const provider_info sch = provider(0x23, 174, 1, 3);
    ASSERT_EQ(wme_provider_serv_create(&h, &index, &continuous), 0);
    ASSERT_EQ(wme_provider_serv_create(&h, &index, &sch), 0);
    struct seen {
        int status, channel, mode;
        // Comparing the two vectors with EXPECT_EQ needs an equality operator on their elements.
        bool operator==(const seen&) const = default;
    };
    std::vector<seen> events;
    wme_event event{};
    while (wme_event_recv(&h, &event, 0) == 0) events.push_back({event.status, event.channel_number, event.channel_mode});
    // In order of occurrence: 172 is assigned to the first provider, then the second, with
    // priority 3 against 5, makes 172 unassigned and 174 assigned. Read newest first, the list is
    // reversed.
    EXPECT_EQ(events, (std::vector<seen>{{WME_CHANNEL_ASSIGNED, 174, 1}, {WME_CHANNEL_UNASSIGNED, 172, 2},
                                         {WME_CHANNEL_ASSIGNED, 172, 2}}));
    ASSERT_EQ(wme_event_waiting_terminate(&h), 0);
    EXPECT_EQ(wme_event_waiting(&h, &event), -WME_SYS_ABORT);
    // The second call shows that the first did not use up the termination.
    EXPECT_EQ(wme_event_waiting(&h, &event), -WME_SYS_ABORT);
}

// A handle that never reads keeps at most its bound; the others' traffic goes on.
TEST_F(WaveStack, AHandleThatNeverReadsHasABoundedQueue) {
    wme_wsm_queue_limit_set(4);
    wme_handle_t idle, busy;
    ASSERT_EQ(wme_init(&idle), 0);
    ASSERT_EQ(wme_init(&busy), 0);
    uint16_t index;
    const wsm_info idle_psid{0, 0x30}, busy_psid{0, 0x31};
    ASSERT_EQ(wme_wsm_serv_create(&idle, &index, &idle_psid), 0);
    ASSERT_EQ(wme_wsm_serv_create(&busy, &index, &busy_psid), 0);
    for (uint8_t i = 0; i < 10; ++i) v2x_standin::deliver(1, wsmp_frame(0x30, {i}), 178);
    uint32_t dropped = 0;
    // Ten messages against a bound of 4 leave 6 dropped. Waiting for exactly 6 also means that all
    // ten have been dealt with before the queue is read.
    ASSERT_TRUE(eventually([&] { return wme_wsm_dropped_get(&idle, &dropped) == 0 && dropped == 6; }));
    v2x_standin::deliver(1, wsmp_frame(0x31, {7}), 178);
    static in_wsm wsm;
    ASSERT_EQ(wme_wsm_recv(&busy, &wsm, 20000), 0);
    EXPECT_EQ(wsm.data[0], 7);
    for (int i = 3; i >= 0; --i) {
        ASSERT_EQ(wme_wsm_recv(&idle, &wsm, 0), 0);
        EXPECT_EQ(wsm.data[0], i);   // the first four stayed, newest first
    }
    EXPECT_EQ(wme_wsm_recv(&idle, &wsm, 0), -WME_SYS_ABORT);
}

// With the pool exhausted a request waits, and goes on when memory comes back.
TEST_F(WaveStack, AnExhaustedPoolMakesRequestsWait) {
    std::vector<void*> taken;
    // Blocks of falling size fill the pool down to at most 96 free bytes (32 + 64). The margin of
    // 64 keeps this thread from asking for more than is left, which could make it wait itself.
    for (size_t chunk : {size_t{1} << 20, size_t{65536}, size_t{4096}, size_t{256}, size_t{32}})
        while (hal_pool_available() > chunk + 64) taken.push_back(hal_malloc(chunk));
    waiter opener;
    opener.start(wme_init, 0);
    tx_thread_sleep(20);
    EXPECT_EQ(opener.result, 1);   // still waiting for memory
    hal_free(taken.back());
    taken.pop_back();
    // The first block taken is of the largest size that fitted, so enough memory comes back for
    // the waiting wme_init. Both freed blocks leave the list, or the loop at the end would free
    // them twice.
    hal_free(taken.front());
    taken.erase(taken.begin());
    ASSERT_TRUE(eventually([&] { return opener.result != 1; }));
    EXPECT_EQ(opener.result, 0);
    EXPECT_EQ(opener.handle, 1);
    for (void* p : taken) hal_free(p);
}

}  // namespace
