// Two receive threads and two application threads at once: service changes with their re-plan
// and events, queueing and taking messages. Every lock is taken in the stack's order, so all of
// them finish.
#include <atomic>

#include "tests/wave/wave_fixture.h"

namespace {

constexpr int kRounds = 200;

struct app_thread {
    TX_THREAD thread{};
    alignas(8) unsigned char stack[32768];
    wme_handle_t handle = 0;
    uint32_t psid = 0;
    bool providers = false;   // providers on radio 1, or channel services on radio 2
    std::atomic<int> received{0};
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};

    static VOID entry(ULONG self) {
        auto* a = reinterpret_cast<app_thread*>(self);
        // Static storage keeps the message off the thread's 32768-byte stack, and thread_local
        // gives each thread its own copy.
        static thread_local in_wsm wsm;
        for (int i = 0; i < kRounds; ++i) {
            uint16_t index = 0;
            int rc;
            if (a->providers) {
                provider_info p{};
                p.wsa_type = 2;
                p.psid = a->psid;
                p.radio_number = 1;
                // The channel changes from round to round (174, 172, 174 and so on), so a round
                // does not simply repeat the request before it.
                p.service_channel = static_cast<uint8_t>(i % 2 ? 172 : 174);
                p.priority = 5;
                p.repeat_rate = 1;
                rc = wme_provider_serv_create(&a->handle, &index, &p);
            } else {
                const channel_info c{0, 5, 2, static_cast<uint8_t>(i % 2 ? 176 : 180), 3};
                rc = wme_channel_serv_create(&a->handle, &index, &c);
            }
            if (rc != 0) ++a->failures;
            // Takes one message per round, so 200 rounds match the 200 frames delivered for this
            // service; a timeout or a foreign psid leaves the count short.
            if (wme_wsm_recv(&a->handle, &wsm, 20000) == 0 && wsm.psid == a->psid) ++a->received;
            wme_event event;
            while (wme_event_recv(&a->handle, &event, 0) == 0) {
            }
            rc = a->providers ? wme_provider_serv_delete(&a->handle, index) : wme_channel_serv_delete(&a->handle, index);
            if (rc != 0) ++a->failures;
        }
        // Set last, so the counters are final once the test sees it.
        a->done = true;
    }

    // The handle, its message service and the fields are set before the thread is created, since
    // TX_AUTO_START lets it run at once.
    void start(uint32_t p, bool prov, UINT priority) {
        psid = p;
        providers = prov;
        ASSERT_EQ(wme_init(&handle), 0);
        uint16_t index;
        const wsm_info info{0, psid};
        ASSERT_EQ(wme_wsm_serv_create(&handle, &index, &info), 0);
        tx_thread_create(&thread, "app", entry, reinterpret_cast<ULONG>(this), stack, sizeof stack, priority, priority,
                         TX_NO_TIME_SLICE, TX_AUTO_START);
    }
    ~app_thread() {
        // ThreadX deletes only a completed or terminated thread, so terminating comes first.
        tx_thread_terminate(&thread);
        tx_thread_delete(&thread);
    }
};

TEST_F(WaveStack, ReceiveAndApplicationThreadsAtOnceAllFinish) {
    // Room for 400 messages, the 200 frames of both services together, so a slow reader does not
    // lose any to the limit.
    wme_wsm_queue_limit_set(2 * kRounds);
    // Static, so that a failed assertion leaving the test early does not destroy stacks that
    // running threads still use.
    static app_thread a, b;
    a.start(0x41, true, 20);
    b.start(0x42, false, 21);
    for (int i = 0; i < kRounds; ++i) {
        v2x_standin::deliver(1, wsmp_frame(0x41, {static_cast<uint8_t>(i)}), 178);
        v2x_standin::deliver(2, wsmp_frame(0x42, {static_cast<uint8_t>(i)}), 176);
        // Sleeping a tick in every sixteenth round mixes bursts of frames with pauses in which the
        // other threads can run.
        if (i % 16 == 0) tx_thread_sleep(1);
    }
    ASSERT_TRUE(eventually([] { return a.done && b.done; }));
    EXPECT_EQ(a.received, kRounds);
    EXPECT_EQ(b.received, kRounds);
    EXPECT_EQ(a.failures, 0);
    EXPECT_EQ(b.failures, 0);
}

}  // namespace
