// WSM operations of the V2X test application (see the header).
#include "v2x_test_wsm.h"

#include <array>
#include <cstring>

#include "tarvel/libc/fw_libc.h"
#include "tarvel/platform/vltr_os.h"
#include "v2x_test_util.h"
#include "wave/dot3_api.h"
#include "wave/dot4_wave.h"

namespace {

constexpr ULONG kTicksPerSecond = 2000;

// Static storage because the counting thread keeps using the handle, lock and stack after the
// command that started it has returned. The lock covers count, first_us and last_us.
struct counter_t {
    bool running;
    wme_handle_t handle;
    uint32_t count;
    uint64_t first_us, last_us;
    vltr_mutex_t lock;
    vltr_thread_t thread;
    alignas(16) std::array<uint8_t, 16384> stack;
};
counter_t counter{};

// The WAVE stack as the reference application starts it, on the first WSM operation.
bool stack_started() {
    // Latched only on success, so after a failed start the next operation tries both calls again,
    // in the same order.
    static bool started = false;
    if (!started) started = wave_init() == VLTR_OK && dot3_init() == 0;
    return started;
}

// Runs until a receive returns non-zero. The time is read before taking the lock, so waiting for a
// report does not shift it.
void count_wsms(void*) {
    static in_wsm wsm;
    while (wme_wsm_recv(&counter.handle, &wsm, 0xFFFFFFFFu) == 0) {
        const uint64_t now = v2x_test::tsf_us(1);
        vltr_mutex_lock(&counter.lock);
        // The old count of 0 marks the first WSM of a period. A report clears only the count, so
        // both times mean something only when the count is not 0.
        if (counter.count++ == 0) counter.first_us = now;
        counter.last_us = now;
        vltr_mutex_unlock(&counter.lock);
    }
    fw::printf("v2x wsmcount end\n");
}

int wsm_count(uint32_t psid) {
    if (counter.running) return 0;
    int rc = wme_init(&counter.handle);
    uint16_t index = 0;
    const wsm_info info{0, psid};
    if (rc == 0) rc = wme_wsm_serv_create(&counter.handle, &index, &info);
    if (rc == 0) {
        // The service and the lock must exist before the thread starts, since it receives and
        // locks at once.
        vltr_mutex_create(&counter.lock, "v2x test wsm count");
        const vltr_thread_attr_t attr{"v2x test wsm counter", counter.stack.data(), counter.stack.size(), 20, 0, 0};
        counter.running = vltr_thread_create(&counter.thread, &attr, count_wsms, nullptr) == VLTR_OK;
    }
    fw::printf("v2x wsmcount psid=%lu rc=%d\n", static_cast<unsigned long>(psid), rc);
    return 0;
}

int wsm_report() {
    if (!counter.running) return 0;
    vltr_mutex_lock(&counter.lock);
    fw::printf("v2x wsmreport count=%u first=%llu last=%llu\n", counter.count,
               static_cast<unsigned long long>(counter.first_us), static_cast<unsigned long long>(counter.last_us));
    counter.count = 0;
    vltr_mutex_unlock(&counter.lock);
    return 0;
}

int wsm_send(uint32_t psid, unsigned long size, unsigned long count, unsigned long rate) {
    wme_handle_t handle = 0;
    int rc = wme_init(&handle);
    if (rc != 0) {
        fw::printf("v2x wsmsend rc=%d\n", rc);
        return 0;
    }
    static out_wsm wsm;
    // The message is static, so this clears what an earlier call left; the payload goes out as
    // zeros.
    wsm = out_wsm{};
    wsm.psid = psid;
    wsm.radio_number = 1;
    wsm.channel_number = 178;
    wsm.data_rate = 12;
    wsm.txpwr_level = 18;
    std::memset(wsm.dest_mac, 0xFF, sizeof wsm.dest_mac);
    // Clamped before narrowing: 65537 cast directly would become 1.
    wsm.length = static_cast<uint16_t>(size < kWsmDataSize ? size : kWsmDataSize);
    unsigned long sent = 0, refused = 0;
    const ULONG start = tx_time_get();
    for (unsigned long i = 0; i < count;) {
        // Due times count from the start, so rounding never adds up: at rate 300, frames 1, 2 and
        // 3 are due at ticks 6, 13 and 20.
        if (rate) {
            // Frame i is due i / rate seconds after the start (the kernel's 500 us tick).
            const ULONG due = start + static_cast<ULONG>((static_cast<unsigned long long>(i) * kTicksPerSecond) / rate);
            const ULONG now = tx_time_get();
            // A late frame gives a negative difference and goes out without sleeping, so the loop
            // catches up.
            if (static_cast<long>(due - now) > 0) tx_thread_sleep(due - now);
        }
        rc = wme_wsm_send(&handle, &wsm);
        // Back to back, i stays put and the same frame is retried, so refused counts tries. With a
        // rate, a refused frame is dropped and sent plus refused equals count.
        if (rc != 0 && rate == 0) {
            ++refused;
            v2x_test::pool_wait();
            continue;
        }
        if (rc == 0) ++sent;
        else ++refused;
        ++i;
    }
    wme_exit(&handle);
    fw::printf("v2x wsmsend sent=%lu refused=%lu ticks=%lu\n", sent, refused,
               static_cast<unsigned long>(tx_time_get() - start));
    return 0;
}

}  // namespace

int v2x_test_wsm(char* argv[], int argc) {
    using v2x_test::number;
    const char* op = argv[0];
    if (!stack_started()) {
        fw::printf("v2x %s: the WAVE stack did not start\n", op);
        return 0;
    }
    // argc includes the operation's own word. With too few words, wsmcount and wsmsend fall
    // through to the final 1.
    if (std::strcmp(op, "wsmcount") == 0 && argc >= 2) return wsm_count(static_cast<uint32_t>(number(argv[1])));
    if (std::strcmp(op, "wsmreport") == 0) return wsm_report();
    if (std::strcmp(op, "wsmsend") == 0 && argc >= 5)
        return wsm_send(static_cast<uint32_t>(number(argv[1])), number(argv[2]), number(argv[3]), number(argv[4]));
    return 1;
}
