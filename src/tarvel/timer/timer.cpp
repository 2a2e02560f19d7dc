// Timer 0 drives the kernel tick (one interrupt per 500 us); timer 1 counts down from
// 0xFFFFFFFF at 120 MHz and counts its wraps in the shared record.

#include "tarvel/timer/timer.h"

#include "tarvel/base/io.h"
#include "tarvel/platform/bug.h"
#include "tarvel/wlan/wlan_tsf.h"
#include "tx_api.h"

namespace {

constexpr uint32_t kTimer0 = 0x41032000;
constexpr uint32_t kTimer1 = 0x41033000;
constexpr uint32_t kLoad = 0x00;
constexpr uint32_t kValue = 0x04;   // reload on write, current value on read
constexpr uint32_t kControl = 0x08;
constexpr uint32_t kIntClear = 0x0C;
constexpr uint32_t kPeriodicWithInterrupt = 226;
constexpr uint32_t kTickCounts = 60000;   // 500 us at 120 MHz
constexpr uint32_t kCountsPerUs = 120;

// Timer-1 counts since count 0. The wrap count and the counter are read high, counter, high
// again, until no wrap fell between them: a wrap taken in between would otherwise pair the old
// wrap count with the new counter value and put the estimate 35.8 s back.
uint64_t elapsed_counts() {
    volatile timer1_shared_t* s = s_timer1_shared();
    uint32_t high, value;
    do {
        high = s->high;
        value = tarvel_reg_read(kTimer1 + kValue);
    } while (s->high != high);
    return (uint64_t(high) << 32) + uint32_t(~value);
}

uint64_t elapsed_us() { return elapsed_counts() / kCountsPerUs; }

}  // namespace

irqreturn_t timer0_int(unsigned int, void*) {
    _tx_timer_interrupt();
    tarvel_reg_write(kTimer0 + kIntClear, 1);
    return IRQ_HANDLED;
}

irqreturn_t timer1_int(unsigned int, void*) {
    s_timer1_shared()->high = s_timer1_shared()->high + 1;
    tarvel_reg_write(kTimer1 + kIntClear, 1);
    return IRQ_HANDLED;
}

void tarvel_timer0_init() {
    tarvel_reg_write(kTimer0 + kLoad, kTickCounts);
    tarvel_reg_write(kTimer0 + kValue, kTickCounts);
    int rc = tarvel_bind_peripheral_isr(TARVEL_PERIPHERAL_INTR_TIMER0, timer0_int, nullptr);
    BUG_ON(rc != 0);
    tarvel_reg_write(kTimer0 + kControl, kPeriodicWithInterrupt);
}

void tarvel_timer1_init() {
    volatile timer1_shared_t* s = s_timer1_shared();
    s->high = 0;
    s->offset_high = 0;
    s->offset_low = 0;
    tarvel_reg_write(kTimer1 + kLoad, 0xFFFFFFFFu);
    tarvel_reg_write(kTimer1 + kValue, 0xFFFFFFFFu);
    int rc = tarvel_bind_peripheral_isr(TARVEL_PERIPHERAL_INTR_TIMER1, timer1_int, nullptr);
    BUG_ON(rc != 0);
    tarvel_reg_write(kTimer1 + kControl, kPeriodicWithInterrupt);
}

void tarvel_timer_init() {
    tarvel_timer0_init();
    tarvel_timer1_init();
}

uint64_t get_calculated_tsf() {
    volatile timer1_shared_t* s = s_timer1_shared();
    uint64_t offset = (uint64_t(s->offset_high) << 32) | s->offset_low;
    return offset + elapsed_us();
}

void set_machw_tsf_and_timer_offset(uint32_t tsf_high, uint32_t tsf_low) {
    uint64_t offset = ((uint64_t(tsf_high) << 32) | tsf_low) - elapsed_us();
    volatile timer1_shared_t* s = s_timer1_shared();
    s->offset_high = uint32_t(offset >> 32);
    s->offset_low = uint32_t(offset);
}

void timer1_sync_with_tsf() {
    uint32_t high = get_machw_regs(WLAN_MAC_BLOCK_1, WLAN_TSF_HIGH);
    uint32_t low = get_machw_regs(WLAN_MAC_BLOCK_1, WLAN_TSF_LOW);
    set_machw_tsf_and_timer_offset(high, low);
}

namespace fw {

int usleep(uint32_t usec) {
    int32_t ticks = (int32_t(usec) + 499) / 500;
    if (ticks > 0) tx_thread_sleep(ULONG(ticks));
    return 0;
}

}  // namespace fw
