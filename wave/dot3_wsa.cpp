// The four WSA slots and the WSA thread that sends them at their repeat rates as 1609.2 data
// (signed for secured sets, the signature reused for its lifetime), and WSA reception.
#include <algorithm>
#include <array>
#include <cstring>

#include "security/dot2/dot2_cmh.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/timer/time_of_day.h"
#include "tarvel/timer/timestd.h"
#include "wave/dot3_hal.h"
#include "wave/dot3_print.h"
#include "wave/dot3_wsa.h"

namespace {

struct wsa_slot {
    wsa_content content;
    out_wsm msg;
    uint64_t signed_ms;
    uint64_t due_ms;
    uint8_t fresh;   // new content not yet encoded
    bool waits_for_time;   // told once that its signature waits for the system time
    bool signer_known;
    uint8_t signer_cmh;
    std::array<uint8_t, 32> signer_hash;   // the certificate of the last signature
};

std::array<wsa_slot, 4> slots;
std::array<uint8_t, 4> content_count;
wsa_content scratch;   // the record being compared (under the slot lock)
TX_MUTEX slot_mutex;
bool slot_mutex_ready = false;
TX_THREAD wsa_thread;
bool thread_running = false;
volatile bool thread_stop = false;
volatile bool thread_held = false;
// The host's formatted printing needs more than the chip's 4 KiB.
alignas(16) std::array<uint8_t, 16384> wsa_stack;

constexpr uint32_t kMaxSleepMs = 5000;
constexpr uint8_t kWsaRate = 6;
constexpr int8_t kWsaPower = 20;
constexpr uint32_t kMsgCapacity = 1480;
// How often a signature that waits for the system time looks for it.
constexpr uint32_t kTimeWaitMs = 100;

uint64_t tick_ms() { return uint64_t{tx_time_get()} * TX_TICK_US / 1000; }
uint64_t (*clock_ms)() = tick_ms;

uint32_t period_ms(const wsa_key& key) { return key.repeat_rate ? 5000u / key.repeat_rate : kMaxSleepMs; }

// A signed slot's certificate: when the handle holds another certificate than at the last
// signature (it was cleared and given a new one) that is told, since peers judge the WSAs by it.
void note_signer(wsa_slot& s) {
    std::array<uint8_t, 32> hash{};
    if (cmh_get_cert_hashid(s.content.key.cmh, hash.data()) != DOT2_OK) return;
    if (s.signer_known && s.signer_cmh == s.content.key.cmh && hash != s.signer_hash)
        fw::syslog(LOG_WARNING, "Dot3: WSA %d: the signing credential of handle %u changed\n",
                   static_cast<int>(&s - slots.data()), unsigned(s.content.key.cmh));
    s.signer_hash = hash;
    s.signer_cmh = s.content.key.cmh;
    s.signer_known = true;
}

// The slot's message with the body as 1609.2 data; false (the library's line printed) on failure.
bool encode(wsa_slot& s) {
    out_wsm& m = s.msg;
    m = out_wsm{};
    m.radio_number = 1;
    m.channel_number = s.content.key.control_channel;
    m.data_rate = kWsaRate;
    m.txpwr_level = kWsaPower;
    m.psid = kWsaPsid;
    std::fill(std::begin(m.dest_mac), std::end(m.dest_mac), 0xFF);
    m.extensions.channel = 1;
    m.extensions.rate = 1;
    m.extensions.power = 1;
    dot2_encode_req_t req{};
    req.cmh = s.content.key.cmh;
    req.sign = s.content.key.wsa_type == WSA_SECURED ? 1 : 0;
    req.data_len = s.content.length;
    req.data = s.content.body;
    req.lifetime_ms = s.content.key.sign_lifetime;
    req.out_len = kMsgCapacity;
    req.out = m.data;
    const dot2_rc_t rc = dot2_encode_msg(kWsaPsid, &req);
    if (rc != DOT2_OK) {
        dot3_printf("dot2 = %d\n", static_cast<int>(rc));
        return false;
    }
    m.length = static_cast<uint16_t>(req.out_len);
    if (req.sign) note_signer(s);
    return true;
}

// A signature carries the generation time: a secured slot signs only once the system time is
// set and the time of day carries it (the radio takes a second set in PPS mode at the next
// pulse), since a peer refuses a WSA dated near 2004 as too old; until then it sends nothing,
// having said so once. False when it waits.
bool may_sign(wsa_slot& s) {
    if (s.content.key.wsa_type != WSA_SECURED) return true;
    if (nav_sys_time_status_get() == MIB_navSysTimeStatus_set && !time_of_day_set_pending()) {
        s.waits_for_time = false;
        return true;
    }
    if (!s.waits_for_time)
        fw::syslog(LOG_WARNING, "Dot3: WSA %d: signing waits for the system time to be set\n",
                   static_cast<int>(&s - slots.data()));
    s.waits_for_time = true;
    return false;
}

bool same_body(const wsa_content& a, const wsa_content& b) {
    return a.length == b.length && a.key == b.key && a.body[0] == b.body[0] &&
           (a.body[1] & 0xF0) == (b.body[1] & 0xF0) && std::memcmp(a.body + 2, b.body + 2, a.length - 2) == 0;
}

VOID wsa_tx_handler(ULONG) {
    while (!thread_stop) {
        const uint32_t sleep_ms = thread_held ? 10 : wsa_tx_pass();
        tx_thread_sleep(std::max<ULONG>(1, sleep_ms * 1000 / TX_TICK_US));
    }
}

}  // namespace

void wsa_clock_set(uint64_t (*now_ms)()) { clock_ms = now_ms ? now_ms : tick_ms; }
void wsa_thread_hold(bool hold) { thread_held = hold; }

UINT wsa_serv_init() {
    for (wsa_slot& s : slots) s = wsa_slot{};
    content_count.fill(0);
    UINT rc = hal_mutex_create(&slot_mutex);
    if (rc != TX_SUCCESS) return rc;
    slot_mutex_ready = true;
    thread_stop = false;
    rc = tx_thread_create(&wsa_thread, nullptr, wsa_tx_handler, 0, wsa_stack.data(), wsa_stack.size(), 30, 30,
                          TX_NO_TIME_SLICE, TX_AUTO_START);
    thread_running = rc == TX_SUCCESS;
    return rc;
}

void wsa_serv_exit() {
    if (thread_running) {
        // The thread ends at its next wake; waking it ends its sleep at once.
        thread_stop = true;
        for (UINT state = 0;;) {
            tx_thread_wait_abort(&wsa_thread);
            tx_thread_info_get(&wsa_thread, nullptr, &state, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            if (state == TX_COMPLETED) break;
            tx_thread_sleep(1);
        }
        tx_thread_delete(&wsa_thread);
        thread_running = false;
    }
    if (slot_mutex_ready) hal_mutex_delete(&slot_mutex);
    slot_mutex_ready = false;
}

uint8_t wsa_content_count(int set) { return set >= 0 && set < 4 ? content_count[set] : 0; }

void wsa_set_content(int set, const wsa_content* content) {
    if (set < 0 || set > 3 || !content) return;
    {
        hal_lock lock(&slot_mutex);
        wsa_slot& s = slots[set];
        if (content->length == 0) {
            s.content.length = 0;
            return;
        }
        wsa_content& next = scratch;
        next = *content;
        next.body[1] = static_cast<uint8_t>((next.body[1] & 0xF0) | content_count[set]);
        if (same_body(s.content, next)) return;
        s.content = next;
        s.signed_ms = s.due_ms = clock_ms();
        s.fresh = 1;
        content_count[set] = (content_count[set] + 1) & 0x0F;
    }
    // The new WSA goes out at once, not after the thread's sleep.
    if (thread_running) tx_thread_wait_abort(&wsa_thread);
}

uint32_t wsa_tx_pass() {
    // New content first: encoded (signed for a secured set) once per change.
    for (wsa_slot& s : slots) {
        hal_lock lock(&slot_mutex);
        if (!s.content.length || !s.fresh) continue;
        const uint64_t now = clock_ms();
        if (s.due_ms > now) continue;   // a failed encoding waits one period
        if (!may_sign(s)) {
            s.due_ms = now + kTimeWaitMs;
            continue;
        }
        if (!encode(s)) {
            s.due_ms = now + period_ms(s.content.key);
            continue;
        }
        s.signed_ms = s.due_ms = now;
        s.fresh = 0;
    }
    uint64_t now = clock_ms();
    uint64_t next = now + kMaxSleepMs;
    for (wsa_slot& s : slots) {
        hal_lock lock(&slot_mutex);
        if (!s.content.length) continue;
        if (!s.fresh && s.due_ms <= now) {
            const bool resign = s.content.key.wsa_type == WSA_SECURED && now - s.signed_ms >= s.content.key.sign_lifetime;
            if (resign && !may_sign(s)) {
                s.due_ms = now + kTimeWaitMs;
            } else if (resign && !encode(s)) {
                s.due_ms = now + period_ms(s.content.key);   // tried again a period later
            } else {
                if (resign) s.signed_ms = now;
                if (int rc = _wme_wsm_send(&s.msg); rc != 0) dot3_printf("wsa fail %d\n", rc);
                s.due_ms = now + period_ms(s.content.key);
            }
        }
        next = std::min(next, s.due_ms);
    }
    now = clock_ms();
    return next > now ? static_cast<uint32_t>(next - now) : 0;
}

int wsa_rcv(const uint8_t* data, uint16_t length, int8_t rssi, const uint8_t* src_mac) {
    std::array<uint8_t, kWsaBodySize> payload;
    dot2_decode_req_t req{};
    req.verify = 1;
    req.in_len = length;
    req.in = data;
    req.payload_len = payload.size();
    req.payload = payload.data();
    const dot2_rc_t rc = dot2_decode_msg(kWsaPsid, &req);
    if (rc != DOT2_OK) {
        dot3_printf("dec =%d, g_time = %llu, e_time = %llu\n", static_cast<int>(rc),
                    static_cast<unsigned long long>(req.generation_time),
                    static_cast<unsigned long long>(req.expiry_time));
        return 0;
    }
    if (req.payload_len == 0) return 0;
    const uint8_t type = req.reserved == DOT2_DATA_VERIFIED     ? WSA_SECURED
                         : req.reserved == DOT2_DATA_UNSECURED ? WSA_UNSECURED
                                                               : 0;
    return wsa_parse(payload.data(), static_cast<uint16_t>(req.payload_len), rssi, src_mac, type);
}
