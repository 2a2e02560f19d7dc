#include "tarvel/crypto/ecc_driver.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "chip_bus.h"
#include "chip_cp15.h"
#include "tarvel/irq/irq.h"
#include "tarvel/crypto/crypto_fmt.h"
#include "tarvel/crypto/ecc_domain.h"
#include "tarvel/crypto/ecc_t5200_lib.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tx_api.h"

namespace {

constexpr unsigned ECC_CORE_COUNT = 3;
constexpr uint32_t ECC_CORE_BASE = 0x41080000;
constexpr uint32_t ECC_CORE_STRIDE = 0x20000;
constexpr unsigned ECC_CORE_IRQ_FIRST = 21;   // core 2
constexpr unsigned ECC_CORE_IRQ_LAST = 23;    // core 0

enum ecc_core_reg : uint32_t {
    ECC_CORE_REG_BER = 0x0000,
    ECC_CORE_REG_MMR = 0x1000,
    ECC_CORE_REG_TSR = 0x2000,
    ECC_CORE_REG_FPR = 0x3000,
    ECC_CORE_REG_LIR = 0x4000,
    ECC_CORE_REG_CSR = 0x6000,
};

constexpr uint32_t ECC_CSR_RESET = 1;
constexpr uint32_t ECC_CSR_RELEASE = 0;
constexpr uint32_t ECC_CSR_ACK = 2;
constexpr uint32_t ECC_CSR_RESET_DONE = 1u << 0;
constexpr uint32_t ECC_P256_REDUCTION = 0x00000C00;
constexpr ULONG ECC_EVENT_NEW_WORK = 1ul << 31;
constexpr ULONG ECC_EVENT_ALL = ECC_EVENT_NEW_WORK | 0x7;
constexpr uint32_t ECC_ALL_CORES_READY = 0x7;

constexpr const char* MODULE = "ecc_driver";
// Each request type's name in the log lines, by ecc_request_type_t.
constexpr std::array<const char*, 3> kRequestNames = {"verify", "sign", "multiply"};

// Start command of each request type, by ecc_request_type_t.
constexpr std::array<uint32_t, 3> kStartCommand = {0xA10, 0x810, 0x610};
// Operand size in words by curve (curves 3..6 never reach the cores).
constexpr std::array<unsigned, ECC_CURVE_COUNT> kOperandWords = {7, 8, 8, 8, 12, 12, 12};

// What the driver knows of a core beyond its item: when its answer is due, and, for a core that
// missed one, when it is tried again.
enum class core_state : uint8_t { in_service, quarantined };

struct core_watch {
    core_state state = core_state::in_service;
    ULONG due = 0;   // busy: the tick by which it must answer; quarantined: the tick of its probe
    ecc_work probe{};
};

struct ecc_driver_t {
    uint32_t ready_cores;
    std::array<ecc_work*, ECC_CORE_COUNT> cores;
    std::array<core_watch, ECC_CORE_COUNT> watch;
    ULONG timeout_ticks;
    ecc_work* queue_head;
    ecc_work* queue_tail;
    // Guards the queue and the cores' state: a submitter starts an idle core itself.
    TX_MUTEX queue_lock;
    // The driver thread's wait has no time-out: a core a submitter starts must wake it.
    bool waits_forever;
    // A core answered since the last time-out: the driver keeps a time-out a while, so that
    // the next submitter's start needs no wake of it.
    bool recently_active;
    TX_EVENT_FLAGS_GROUP flags;
    TX_THREAD thread;
    alignas(8) unsigned char stack[4096];
};

ecc_driver_t ecc_driver;

constexpr uint32_t ECC_CORE_TIMEOUT_DEFAULT_MS = 1000;

ULONG ticks_of_ms(uint32_t ms) { return std::max<ULONG>(1, (ULONG(ms) * 1000 + TX_TICK_US - 1) / TX_TICK_US); }

// The end of what a signature uses of the operand memory: R.y at 12S, n words.
constexpr uint32_t ECC_SIGN_OPERAND_END(uint32_t S, unsigned n) { return 12 * S + 4 * n; }

uint32_t core_addr(unsigned id, uint32_t reg, uint32_t offset) {
    return ECC_CORE_BASE + id * ECC_CORE_STRIDE + reg + offset;
}

void core_write(unsigned id, uint32_t reg, uint32_t offset, uint32_t value) {
    cpu_dsb();
    chip_write32(core_addr(id, reg, offset), value);
}

uint32_t core_read(unsigned id, uint32_t reg, uint32_t offset) {
    const uint32_t value = chip_read32(core_addr(id, reg, offset));
    cpu_dsb();
    return value;
}

// n words at a byte offset, least significant first.
void core_write_words(unsigned id, uint32_t reg, uint32_t offset, const uint32_t* words, unsigned n) {
    for (unsigned i = 0; i < n; ++i) core_write(id, reg, offset + 4 * i, words[i]);
}

void core_read_scalar(unsigned id, uint32_t offset, unsigned n, ecc_scalar_t* scalar) {
    *scalar = ecc_scalar_t{};
    for (unsigned i = 0; i < n; ++i) scalar->value[i] = core_read(id, ECC_CORE_REG_BER, offset + 4 * i);
}

void core_read_point(unsigned id, uint32_t x_offset, uint32_t y_offset, unsigned n, ecc_point_t* point) {
    point->point_type = ECC_POINT_UNCOMPRESSED;
    core_read_scalar(id, x_offset, n, &point->x_coordinate);
    core_read_scalar(id, y_offset, n, &point->y_coordinate);
}

// A point operand: its y, or for a compressed point the curve's b in y's place and the point
// type as the flag of word 0.
uint32_t core_write_point(unsigned id, uint32_t x_offset, uint32_t y_offset, unsigned n, const ecc_point_t& point,
                          const ecc_domain_t* domain) {
    core_write_words(id, ECC_CORE_REG_BER, x_offset, point.x_coordinate.value, n);
    switch (point.point_type) {
    case ECC_POINT_UNCOMPRESSED:
        core_write_words(id, ECC_CORE_REG_BER, y_offset, point.y_coordinate.value, n);
        return 0;
    case ECC_POINT_COMPRESSED_LSB_Y_0:
    case ECC_POINT_COMPRESSED_LSB_Y_1:
        core_write_words(id, ECC_CORE_REG_BER, y_offset, domain->b->value, n);
        return point.point_type;
    default: BUG();
    }
}

// e as FIPS 186-4 takes it: the leftmost 4n bytes of a longer digest (the cores' orders have
// exactly 32n bits), a shorter one as the integer it is.
void core_write_digest(unsigned id, uint32_t offset, unsigned n, const sha_digest_t& digest) {
    uint8_t bytes[sizeof digest.value] = {};
    const size_t used = std::min<size_t>(digest.value_size, 4 * n);
    std::memcpy(bytes + 4 * n - used, digest.value, used);
    uint32_t e[ECC_SCALAR_WORDS];
    fmt_os2ip(bytes, e, n);
    core_write_words(id, ECC_CORE_REG_BER, offset, e, n);
}

// a < m over all twelve words, so a word beyond the curve's size counts.
bool scalar_below(const ecc_scalar_t& a, const ecc_scalar_t& m) {
    for (size_t i = ECC_SCALAR_WORDS; i-- > 0;)
        if (a.value[i] != m.value[i]) return a.value[i] < m.value[i];
    return false;
}

bool scalar_zero(const ecc_scalar_t& a) {
    for (uint32_t w : a.value)
        if (w) return false;
    return true;
}

// 1 <= a < n, the range of a private key, a nonce, r, s and a multiplier.
bool scalar_in_order(const ecc_scalar_t& a, const ecc_domain_t& d) { return !scalar_zero(a) && scalar_below(a, *d.r); }

// Coordinates below p (a compressed point carries only x).
bool point_in_field(const ecc_point_t& P, const ecc_domain_t& d) {
    return scalar_below(P.x_coordinate, *d.p) &&
           (P.point_type != ECC_POINT_UNCOMPRESSED || scalar_below(P.y_coordinate, *d.p));
}

// The operands the cores take: each in its range over all its words, as the software path
// checks them; the cores see only n words and would take the rest silently.
bool operands_in_range(const ecc_work& work) {
    const ecc_domain_t* d = ecc_curve_to_domain(work.curve);
    if (!d) return false;
    switch (work.type) {
    case ECC_REQUEST_TYPE_SIGN:
        return scalar_in_order(work.params.sign.private_key, *d) && scalar_in_order(work.params.sign.random, *d);
    case ECC_REQUEST_TYPE_VERIFY:
        return scalar_in_order(work.params.verify.signature.r_scalar, *d) &&
               scalar_in_order(work.params.verify.signature.s_scalar, *d) &&
               point_in_field(work.params.verify.public_key, *d);
    case ECC_REQUEST_TYPE_PMA:
        return scalar_in_order(work.params.pma.multiplier, *d) && point_in_field(work.params.pma.point, *d);
    default: return false;
    }
}

void core_write_moduli(unsigned id, ecc_curve_t curve, unsigned n, const ecc_domain_t* domain, bool with_order) {
    if (curve == ECC_CURVE_NIST_P256) {
        core_write(id, ECC_CORE_REG_MMR, 0, ECC_P256_REDUCTION);
    } else {
        core_write_words(id, ECC_CORE_REG_MMR, 0, domain->p->value, n);
        core_write_words(id, ECC_CORE_REG_MMR, 4 * n, domain->p_mu->value, n + 1);
    }
    if (!with_order) return;
    core_write_words(id, ECC_CORE_REG_MMR, 8 * n + 8, domain->r->value, n);
    core_write_words(id, ECC_CORE_REG_MMR, 12 * n + 12, domain->r_mu->value, n + 1);
}

void core_start(unsigned id, ecc_work* work) {
    const ecc_domain_t* domain = ecc_curve_to_domain(work->curve);
    BUG_ON(domain == NULL);
    const unsigned n = kOperandWords[work->curve];
    const uint32_t S = 4 * (n + 1);
    uint32_t f = 0;
    switch (work->type) {
    case ECC_REQUEST_TYPE_SIGN: {
        const ecc_work_sign_t& p = work->params.sign;
        core_write_words(id, ECC_CORE_REG_BER, 4, p.random.value, n);
        core_write_words(id, ECC_CORE_REG_BER, S, domain->Gx->value, n);
        core_write_words(id, ECC_CORE_REG_BER, 2 * S, domain->Gy->value, n);
        core_write_digest(id, 3 * S, n, p.digest);
        core_write_words(id, ECC_CORE_REG_BER, 4 * S, p.private_key.value, n);
        core_write_moduli(id, work->curve, n, domain, true);
        break;
    }
    case ECC_REQUEST_TYPE_VERIFY: {
        const ecc_work_verify_t& p = work->params.verify;
        core_write_digest(id, 4, n, p.digest);
        core_write_words(id, ECC_CORE_REG_BER, S, domain->Gx->value, n);
        core_write_words(id, ECC_CORE_REG_BER, 2 * S, domain->Gy->value, n);
        f = core_write_point(id, 3 * S, 4 * S, n, p.public_key, domain);
        core_write_words(id, ECC_CORE_REG_BER, 5 * S, p.signature.r_scalar.value, n);
        core_write_words(id, ECC_CORE_REG_BER, 6 * S, p.signature.s_scalar.value, n);
        core_write_moduli(id, work->curve, n, domain, true);
        break;
    }
    case ECC_REQUEST_TYPE_PMA: {
        const ecc_work_pma_t& p = work->params.pma;
        core_write_words(id, ECC_CORE_REG_BER, 4, p.multiplier.value, n);
        f = core_write_point(id, S, 2 * S, n, p.point, domain);
        core_write_moduli(id, work->curve, n, domain, false);
        break;
    }
    default: BUG();
    }
    core_write(id, ECC_CORE_REG_BER, 0, n | (f << 30));
    core_write(id, ECC_CORE_REG_CSR, 0, kStartCommand[work->type]);
    ecc_driver.cores[id] = work;
    ecc_driver.ready_cores &= ~(1u << id);
    ecc_driver.watch[id].due = tx_time_get() + ecc_driver.timeout_ticks;
}

// Items whose answer is in: their callbacks run once the driver lock is given back.
struct finished_list {
    ecc_work* head = nullptr;
    ecc_work** tail = &head;
    void add(ecc_work* work) {
        work->element = nullptr;
        *tail = work;
        tail = &work->element;
    }
    void run() {
        for (ecc_work* work = head; work;) {
            ecc_work* next = work->element;
            work->element = nullptr;
            BUG_ON(!work->callback);
            work->callback(work);
            work = next;
        }
    }
};

void core_clear_operands(unsigned id, uint32_t end) {
    for (uint32_t offset = 0; offset < end; offset += 4) core_write(id, ECC_CORE_REG_BER, offset, 0);
}

void core_complete(unsigned id, finished_list& done) {
    ecc_work* work = ecc_driver.cores[id];
    if (!work) return;   // an answer that a reset overtook
    const unsigned n = kOperandWords[work->curve];
    const uint32_t S = 4 * (n + 1);
    if (core_read(id, ECC_CORE_REG_BER, 0) != 0) {
        work->rc = ECC_OK;
        if (work->type == ECC_REQUEST_TYPE_SIGN) {
            core_read_scalar(id, S, n, &work->result.signature.s_scalar);
            core_read_point(id, 9 * S, 12 * S, n, &work->result.signature.R_point);
        } else if (work->type == ECC_REQUEST_TYPE_PMA) {
            core_read_point(id, 0, 4 * n, n, &work->result.point);
        }
    } else if (work->type == ECC_REQUEST_TYPE_VERIFY) {
        work->rc = ECC_E_VERIFY_FAILED;
    } else {
        work->rc = ECC_E_UNSPECIFIED;
        VLTR_LOG_AT(LOG_ERR, MODULE, "ecc_driver_thread", "Core %u failed a %s request on curve %d", id,
                    kRequestNames[work->type], static_cast<int>(work->curve));
    }
    // A signature leaves the private key and the nonce (and what the core derived from them) in
    // the operand memory: cleared before the next item, whoever it belongs to.
    if (work->type == ECC_REQUEST_TYPE_SIGN) core_clear_operands(id, ECC_SIGN_OPERAND_END(S, n));
    ecc_driver.cores[id] = nullptr;
    ecc_driver.ready_cores |= 1u << id;
    ecc_driver.watch[id].state = core_state::in_service;
    ecc_driver.recently_active = true;
    done.add(work);
}

void core_reset(unsigned id) {
    core_write(id, ECC_CORE_REG_CSR, 0, ECC_CSR_RESET);
    while (!(core_read(id, ECC_CORE_REG_CSR, 0) & ECC_CSR_RESET_DONE)) {
    }
    core_write(id, ECC_CORE_REG_CSR, 0, ECC_CSR_RELEASE);
}

void probe_done(ecc_work*) {}

// A core that did not answer in time: its item ends with an error, the core is reset (so a late
// answer never reaches a later item) and left out of service until a probe of its own answers.
void core_timeout(unsigned id, finished_list& done) {
    ecc_work* work = ecc_driver.cores[id];
    core_reset(id);
    const UINT rc = tx_event_flags_set(&ecc_driver.flags, ~ULONG(1ul << id), TX_AND);
    BUG_ON(rc != TX_SUCCESS);
    ecc_driver.cores[id] = nullptr;
    core_watch& w = ecc_driver.watch[id];
    w.state = core_state::quarantined;
    w.due = tx_time_get() + ecc_driver.timeout_ticks;
    // The operand memory may still hold a private key, of any curve.
    core_clear_operands(id, ECC_SIGN_OPERAND_END(4 * (ECC_SCALAR_WORDS + 1), ECC_SCALAR_WORDS));
    if (work == &w.probe) {
        VLTR_LOG_AT(LOG_ERR, MODULE, "ecc_driver_thread", "Core %u did not answer its probe in %lu ticks", id,
                    static_cast<unsigned long>(ecc_driver.timeout_ticks));
        return;
    }
    VLTR_LOG_AT(LOG_ERR, MODULE, "ecc_driver_thread",
                "Core %u did not answer a %s request in %lu ticks: the request fails, the core is reset", id,
                kRequestNames[work->type], static_cast<unsigned long>(ecc_driver.timeout_ticks));
    work->rc = ECC_E_UNSPECIFIED;
    done.add(work);
}

// The probe of a quarantined core: the base point of P-256 times one.
void core_probe(unsigned id) {
    ecc_work& probe = ecc_driver.watch[id].probe;
    probe = ecc_work{};
    probe.type = ECC_REQUEST_TYPE_PMA;
    probe.curve = ECC_CURVE_NIST_P256;
    probe.callback = probe_done;
    probe.params.pma.point.point_type = ECC_POINT_UNCOMPRESSED;
    probe.params.pma.point.x_coordinate = *nist_p256_domain.Gx;
    probe.params.pma.point.y_coordinate = *nist_p256_domain.Gy;
    probe.params.pma.multiplier.value[0] = 1;
    core_start(id, &probe);
}

// Ticks until the next answer or probe falls due; forever when none.
ULONG next_wait() {
    const ULONG now = tx_time_get();
    ULONG wait = TX_WAIT_FOREVER;
    for (unsigned id = 0; id < ECC_CORE_COUNT; ++id) {
        const core_watch& w = ecc_driver.watch[id];
        if (!ecc_driver.cores[id] && w.state == core_state::in_service) continue;
        const LONG left = LONG(w.due - now);
        wait = std::min<ULONG>(wait, left > 0 ? ULONG(left) : 0);
    }
    if (wait == TX_WAIT_FOREVER && ecc_driver.recently_active) wait = ecc_driver.timeout_ticks;
    return wait;
}

void driver_lock() {
    const UINT rc = tx_mutex_get(&ecc_driver.queue_lock, TX_WAIT_FOREVER);
    BUG_ON(rc != TX_SUCCESS);
}

void driver_unlock() {
    const UINT rc = tx_mutex_put(&ecc_driver.queue_lock);
    BUG_ON(rc != TX_SUCCESS);
}

// An in-service idle core, or ECC_CORE_COUNT.
unsigned idle_core() {
    for (unsigned id = 0; id < ECC_CORE_COUNT; ++id)
        if ((ecc_driver.ready_cores & (1u << id)) && ecc_driver.watch[id].state == core_state::in_service) return id;
    return ECC_CORE_COUNT;
}

// Called holding the driver lock.
ecc_work* queue_take() {
    ecc_work* work = ecc_driver.queue_head;
    if (work) {
        ecc_driver.queue_head = work->element;
        if (!ecc_driver.queue_head) ecc_driver.queue_tail = nullptr;
        work->element = nullptr;
    }
    return work;
}


void ecc_driver_thread(ULONG) {
    for (;;) {
        driver_lock();
        const ULONG wait = next_wait();
        ecc_driver.waits_forever = wait == TX_WAIT_FOREVER;
        driver_unlock();
        ULONG events = 0;
        const UINT rc = tx_event_flags_get(&ecc_driver.flags, ECC_EVENT_ALL, TX_OR_CLEAR, &events, wait);
        BUG_ON(rc != TX_SUCCESS && rc != TX_NO_EVENTS);
        finished_list done;
        driver_lock();
        ecc_driver.waits_forever = false;
        if (rc == TX_NO_EVENTS) ecc_driver.recently_active = false;
        for (unsigned id = 0; id < ECC_CORE_COUNT; ++id) {
            if (events & (1ul << id)) core_complete(id, done);
            const core_watch& w = ecc_driver.watch[id];
            const bool due = LONG(tx_time_get() - w.due) >= 0;
            if (ecc_driver.cores[id] && due)
                core_timeout(id, done);
            else if (!ecc_driver.cores[id] && w.state == core_state::quarantined && due)
                core_probe(id);
            if (!(ecc_driver.ready_cores & (1u << id)) || w.state != core_state::in_service) continue;
            if (ecc_work* work = queue_take()) core_start(id, work);
        }
        // With every core out of service nothing would ever take the queue: its items fail.
        if (std::all_of(ecc_driver.watch.begin(), ecc_driver.watch.end(),
                        [](const core_watch& w) { return w.state == core_state::quarantined; }))
            while (ecc_work* work = queue_take()) {
                VLTR_LOG_AT(LOG_ERR, MODULE, "ecc_driver_thread", "No core in service: a queued %s request fails",
                            kRequestNames[work->type]);
                work->rc = ECC_E_UNSPECIFIED;
                done.add(work);
            }
        driver_unlock();
        done.run();
    }
}

irqreturn_t ecc_isr(unsigned int intr, void*) {
    BUG_ON(intr < ECC_CORE_IRQ_FIRST || intr > ECC_CORE_IRQ_LAST);
    const unsigned id = ECC_CORE_IRQ_LAST - intr;
    core_write(id, ECC_CORE_REG_CSR, 0, ECC_CSR_ACK);
    const UINT rc = tx_event_flags_set(&ecc_driver.flags, 1ul << id, TX_OR);
    BUG_ON(rc != TX_SUCCESS);
    return IRQ_HANDLED;
}

unsigned core_irq(unsigned id) { return ECC_CORE_IRQ_LAST - id; }

}  // namespace

vltr_rc_t ecc_driver_init(const ecc_driver_config_t* config) {
    if (!config) return VLTR_ERR_INVALID_ARG;
    ecc_driver.ready_cores = ECC_ALL_CORES_READY;
    if (!ecc_driver.timeout_ticks) ecc_driver.timeout_ticks = ticks_of_ms(ECC_CORE_TIMEOUT_DEFAULT_MS);
    for (unsigned id = 0; id < ECC_CORE_COUNT; ++id) {
        ecc_driver.cores[id] = nullptr;
        ecc_driver.watch[id] = core_watch{};
        core_reset(id);
        core_write_words(id, ECC_CORE_REG_LIR, 0, T5200_LIB.data(), T5200_LIB.size());
        BUG_ON(tarvel_bind_isr(core_irq(id), ecc_isr, nullptr) != 0);
    }
    ecc_driver.queue_head = ecc_driver.queue_tail = nullptr;
    ecc_driver.waits_forever = false;
    ecc_driver.recently_active = false;
    UINT rc = tx_mutex_create(&ecc_driver.queue_lock, "ECC driver queue lock", TX_NO_INHERIT);
    BUG_ON(rc != TX_SUCCESS);
    rc = tx_event_flags_create(&ecc_driver.flags, "ECC driver event flags");
    BUG_ON(rc != TX_SUCCESS);
    const unsigned priority = config->sched_params.priority;
    const ULONG slice = (config->sched_params.time_slice + TX_TICK_US - 1) / TX_TICK_US;
    rc = tx_thread_create(&ecc_driver.thread, "Crypto: ECC driver", ecc_driver_thread, 0, ecc_driver.stack,
                          sizeof ecc_driver.stack, priority, priority, slice, TX_AUTO_START);
    BUG_ON(rc != TX_SUCCESS);
    return VLTR_OK;
}

void ecc_driver_core_timeout_set(uint32_t ms) {
    ecc_driver.timeout_ticks = ticks_of_ms(ms ? ms : ECC_CORE_TIMEOUT_DEFAULT_MS);
}

vltr_rc_t ecc_work_submit(ecc_work* work) {
    if (!operands_in_range(*work)) return VLTR_ERR_INVALID_ARG;
    work->element = nullptr;
    driver_lock();
    // An idle core with nothing queued before it starts here, in the submitter: handing the
    // start to the driver thread would cost two switches per item. The driver only has to
    // watch the core's answer, which needs a wake only while its wait has no time-out.
    bool wake = false;
    if (const unsigned id = idle_core(); id < ECC_CORE_COUNT && !ecc_driver.queue_head) {
        core_start(id, work);
        wake = ecc_driver.waits_forever;
    } else {
        if (ecc_driver.queue_tail)
            ecc_driver.queue_tail->element = work;
        else
            ecc_driver.queue_head = work;
        ecc_driver.queue_tail = work;
        // With every core busy the driver takes the item when a core finishes (it marks the
        // core idle before it looks at the queue), so waking it now would only cost two switches.
        wake = ecc_driver.ready_cores != 0;
    }
    driver_unlock();
    if (!wake) return VLTR_OK;
    const UINT rc = tx_event_flags_set(&ecc_driver.flags, ECC_EVENT_NEW_WORK, TX_OR);
    BUG_ON(rc != TX_SUCCESS);
    return VLTR_OK;
}

void ecc_driver_exit() {
    for (unsigned id = 0; id < ECC_CORE_COUNT; ++id) {
        tarvel_unbind_isr(core_irq(id), ecc_isr);
        ecc_driver.cores[id] = nullptr;
    }
    UINT rc = tx_mutex_delete(&ecc_driver.queue_lock);
    BUG_ON(rc != TX_SUCCESS);
    rc = tx_event_flags_delete(&ecc_driver.flags);
    BUG_ON(rc != TX_SUCCESS);
    tx_thread_terminate(&ecc_driver.thread);
    rc = tx_thread_delete(&ecc_driver.thread);
    BUG_ON(rc != TX_SUCCESS);
}
