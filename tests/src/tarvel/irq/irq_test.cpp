// Interrupt controllers and handler binding, on the controller models: binding rules, the
// dispatch order of the peripheral lines, the real path from a device's line to a handler in
// interrupt context, and lines that nobody serves.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "chip_bus.h"
#include "sim_chip.h"
#include "sim_cpu.h"
#include "sim_intc.h"
#include "tarvel/cpu/reset.h"
#include "tarvel/irq/irq.h"
#include "tx_api.h"

using sim::chip::Intc;

namespace {

// Drives the binding calls and dispatchers against modelled interrupt controllers, some directly
// and some through the simulated CPU. A test binds a handler, raises a line on the model, and then
// looks at the handler's record, the pending and enabled masks, and the count of unhandled
// interrupts. The controllers and the binding tables are set up once and shared by the suite, so
// tests unbind what they bound and compare counts with a value read beforehand. Peripheral and
// general-purpose lines reach their handlers through a dispatcher that is itself bound to one VIC
// line.
struct IrqTest : ::testing::Test {
    static void SetUpTestSuite() {
        sim::chip::install_models();
        tarvel_vic_init();
        arm_low_level_init();
    }
};

// Handlers quiet their device, as a driver's would, and record what they saw.
struct Seen {
    // The fields are atomic because the handler writes them in interrupt context while a test
    // thread reads them. The semaphore is not created here: a test creates it before binding the
    // handler and deletes it after unbinding.
    std::atomic<int> calls{0};
    std::atomic<int> line{-1};
    std::atomic<bool> in_interrupt{false};
    TX_SEMAPHORE done;
};

// The line is lowered first, since a level still held would raise the interrupt again on return.
// The semaphore is put last, so a thread woken by it finds the line, the context flag and the call
// count already recorded.
irqreturn_t quieting_handler(unsigned int line, void* ctx) {
    auto* s = static_cast<Seen*>(ctx);
    sim::chip::intc_set_level(Intc::Peripheral, unsigned(line), false);
    s->line = int(line);
    s->in_interrupt = tx_thread_system_state_get() != 0;
    s->calls++;
    tx_semaphore_put(&s->done);
    return IRQ_HANDLED;
}

irqreturn_t other_handler(unsigned int, void*) { return IRQ_HANDLED; }

// Runs a dispatcher with interrupts off, as the CPU would run it, so the test sees one call.
template <class F>
auto with_interrupts_off(F f) {
    // The previous state is restored rather than interrupts simply enabled, so a caller that
    // already had them off keeps them off.
    UINT old = tx_interrupt_control(TX_INT_DISABLE);
    auto r = f();
    tx_interrupt_control(old);
    return r;
}

}  // namespace

TEST_F(IrqTest, VicBindingRefusesBadAndSecondBindings) {
    EXPECT_EQ(tarvel_bind_isr(32, other_handler, nullptr), -1);
    // The count is taken relative to its present value, because the dispatcher for peripheral
    // lines can still be bound from another test.
    int count = tarvel_isrs.isrs_count;
    ASSERT_EQ(tarvel_bind_isr(TARVEL_INTR_ECC_CORE_0, other_handler, nullptr), 0);
    // The second binding is refused even though the handler differs, and the first handler stays
    // in the table without being counted twice.
    EXPECT_EQ(tarvel_bind_isr(TARVEL_INTR_ECC_CORE_0, quieting_handler, nullptr), -2);
    EXPECT_EQ(tarvel_isrs.isrs[TARVEL_INTR_ECC_CORE_0].isr, other_handler);
    EXPECT_EQ(tarvel_isrs.isrs_count, count + 1);
    EXPECT_TRUE(sim::chip::intc_enabled(Intc::Vic) & (1u << TARVEL_INTR_ECC_CORE_0));
    tarvel_unbind_isr(TARVEL_INTR_ECC_CORE_0, other_handler);
    EXPECT_FALSE(sim::chip::intc_enabled(Intc::Vic) & (1u << TARVEL_INTR_ECC_CORE_0));
    EXPECT_EQ(tarvel_isrs.isrs_count, count);
}

TEST_F(IrqTest, PeripheralLinesShareOneVicBinding) {
    Seen s;
    tx_semaphore_create(&s.done, "seen", 0);
    ASSERT_EQ(tarvel_bind_peripheral_isr(TARVEL_PERIPHERAL_INTR_TIMER0, quieting_handler, &s), 0);
    // Read after the first peripheral binding, which may itself have added the dispatcher to the
    // VIC table; the second one must add nothing.
    int vic_count = tarvel_isrs.isrs_count;
    ASSERT_EQ(tarvel_bind_peripheral_isr(TARVEL_PERIPHERAL_INTR_TIMER1, quieting_handler, &s), 0);
    EXPECT_EQ(tarvel_isrs.isrs_count, vic_count);
    EXPECT_EQ(tarvel_isrs.isrs[TARVEL_INTR_PERIPHERAL].isr, tarvel_peripheral_irq_dispatcher);
    EXPECT_EQ(tarvel_bind_peripheral_isr(TARVEL_PERIPHERAL_INTR_TIMER1, other_handler, nullptr), -2);
    EXPECT_EQ(tarvel_bind_peripheral_isr(40, other_handler, nullptr), -1);

    // With the tick and a higher line pending, the tick alone is served first; one line per call.
    UINT old = tx_interrupt_control(TX_INT_DISABLE);
    sim::chip::intc_set_level(Intc::Peripheral, TARVEL_PERIPHERAL_INTR_TIMER0, true);
    sim::chip::intc_set_level(Intc::Peripheral, TARVEL_PERIPHERAL_INTR_TIMER1, true);
    tarvel_peripheral_irq_dispatcher(TARVEL_INTR_PERIPHERAL, nullptr);
    // The results are copied after each call and checked only once interrupts are restored, so
    // gtest does no reporting with them off.
    int calls_after_first = s.calls, line_after_first = s.line;
    tarvel_peripheral_irq_dispatcher(TARVEL_INTR_PERIPHERAL, nullptr);
    int calls_after_second = s.calls, line_after_second = s.line;
    tx_interrupt_control(old);
    EXPECT_EQ(calls_after_first, 1);
    EXPECT_EQ(line_after_first, TARVEL_PERIPHERAL_INTR_TIMER0);
    EXPECT_EQ(calls_after_second, 2);
    EXPECT_EQ(line_after_second, TARVEL_PERIPHERAL_INTR_TIMER1);

    tarvel_unbind_peripheral_isr(TARVEL_PERIPHERAL_INTR_TIMER0, quieting_handler);
    tarvel_unbind_peripheral_isr(TARVEL_PERIPHERAL_INTR_TIMER1, quieting_handler);
    // Removing the last peripheral handler leaves the dispatcher on its VIC line.
    EXPECT_EQ(tarvel_isrs.isrs[TARVEL_INTR_PERIPHERAL].isr, tarvel_peripheral_irq_dispatcher);
    // Binding again after all were unbound finds VIC line 12 still bound and succeeds.
    ASSERT_EQ(tarvel_bind_peripheral_isr(TARVEL_PERIPHERAL_INTR_TIMER1, quieting_handler, &s), 0);
    tarvel_unbind_peripheral_isr(TARVEL_PERIPHERAL_INTR_TIMER1, quieting_handler);
    tx_semaphore_delete(&s.done);
}

TEST_F(IrqTest, DeviceLineRaisedFromAHostThreadRunsItsHandlerInInterruptContext) {
    Seen s;
    tx_semaphore_create(&s.done, "seen", 0);
    ASSERT_EQ(tarvel_bind_peripheral_isr(TARVEL_PERIPHERAL_INTR_CAN_0, quieting_handler, &s), 0);
    for (int round = 0; round < 3; ++round) {
        // The line is raised from a plain host thread, which is not a kernel thread, as a device
        // model would do it. It stays high until the handler lowers it, so each round begins with
        // a quiet line.
        std::thread device([] { sim::chip::intc_peripheral_line(TARVEL_PERIPHERAL_INTR_CAN_0, true); });
        // The limit of 200 ticks turns a lost interrupt into a failed check instead of a hang.
        EXPECT_EQ(tx_semaphore_get(&s.done, 200), TX_SUCCESS) << "round " << round;
        // The join blocks in the host and not in the kernel, so the guard is declared before it
        // and lasts until the end of the round.
        sim::cpu::OffCpu off;
        device.join();
    }
    EXPECT_EQ(s.calls, 3);
    EXPECT_TRUE(s.in_interrupt);
    EXPECT_EQ(sim::chip::intc_pending(Intc::Peripheral) & (1u << TARVEL_PERIPHERAL_INTR_CAN_0), 0u);
    tarvel_unbind_peripheral_isr(TARVEL_PERIPHERAL_INTR_CAN_0, quieting_handler);
    tx_semaphore_delete(&s.done);
}

TEST_F(IrqTest, MaskedLineWaitsUntilUnmasked) {
    Seen s;
    tx_semaphore_create(&s.done, "seen", 0);
    ASSERT_EQ(tarvel_bind_peripheral_isr(TARVEL_PERIPHERAL_INTR_I2S, quieting_handler, &s), 0);
    // Masked only after binding, so that the mask alone, and not a lack of a handler, holds the
    // interrupt back.
    tarvel_disable_peripheral_intr(TARVEL_PERIPHERAL_INTR_I2S);
    sim::chip::intc_set_level(Intc::Peripheral, TARVEL_PERIPHERAL_INTR_I2S, true);
    sim::chip::intc_deliver();
    EXPECT_EQ(tx_semaphore_get(&s.done, 10), TX_NO_INSTANCE);
    EXPECT_EQ(s.calls, 0);
    // The line is not raised again: its level is still high, so unmasking is enough to have it
    // delivered.
    tarvel_enable_peripheral_intr(TARVEL_PERIPHERAL_INTR_I2S);
    EXPECT_EQ(tx_semaphore_get(&s.done, 200), TX_SUCCESS);
    EXPECT_EQ(s.calls, 1);
    tarvel_unbind_peripheral_isr(TARVEL_PERIPHERAL_INTR_I2S, quieting_handler);
    tx_semaphore_delete(&s.done);
}

TEST_F(IrqTest, VicLineWithoutHandlerIsClearedMaskedAndNotHandled) {
    constexpr uint32_t kSec = 1u << TARVEL_INTR_BELL_RING_FROM_SEC;
    unsigned before = tarvel_vic_unhandled_count();
    sim::chip::intc_pulse(Intc::Vic, TARVEL_INTR_BELL_RING_FROM_SEC);
    // The dispatcher is called directly here, so its return value can be checked as well as its
    // effect on the controller.
    EXPECT_EQ(with_interrupts_off([] { return tarvel_irq_dispatcher(TARVEL_INTR_BELL_RING_FROM_SEC); }), IRQ_NONE);
    EXPECT_EQ(sim::chip::intc_pending(Intc::Vic) & kSec, 0u);
    EXPECT_EQ(sim::chip::intc_enabled(Intc::Vic) & kSec, 0u);
    EXPECT_EQ(tarvel_vic_unhandled_count(), before + 1);

    // Through the CPU, a line held up by its device: taken once, masked, and the thread goes on.
    constexpr uint32_t kGps = 1u << TARVEL_INTR_BELL_RING_FROM_GPS;
    // Unlike the pulse above, this level stays high after it is taken. Only the mask stops it from
    // coming back, which is why the count must rise by exactly one, to before + 2.
    sim::chip::intc_set_level(Intc::Vic, TARVEL_INTR_BELL_RING_FROM_GPS, true);
    sim::chip::intc_deliver();
    tx_thread_sleep(1);
    EXPECT_EQ(sim::chip::intc_enabled(Intc::Vic) & kGps, 0u);
    EXPECT_EQ(tarvel_vic_unhandled_count(), before + 2);
    // Lowered so that the line is not left asserted for whatever runs next in this process.
    sim::chip::intc_set_level(Intc::Vic, TARVEL_INTR_BELL_RING_FROM_GPS, false);
}

TEST_F(IrqTest, PeripheralLineWithoutHandlerIsMaskedAndCounted) {
    // This binding is needed for its side effect: it makes sure the dispatcher is on the VIC line,
    // without which the watchdog line would never reach the peripheral count.
    ASSERT_EQ(tarvel_bind_peripheral_isr(TARVEL_PERIPHERAL_INTR_SPI2, other_handler, nullptr), 0);
    unsigned before = tarvel_peripheral_unhandled_count();
    tarvel_enable_peripheral_intr(TARVEL_PERIPHERAL_INTR_WD);   // unmasked, nobody bound
    sim::chip::intc_peripheral_line(TARVEL_PERIPHERAL_INTR_WD, true);
    tx_thread_sleep(1);
    EXPECT_EQ(tarvel_peripheral_unhandled_count(), before + 1);
    EXPECT_EQ(sim::chip::intc_enabled(Intc::Peripheral) & (1u << TARVEL_PERIPHERAL_INTR_WD), 0u);
    sim::chip::intc_peripheral_line(TARVEL_PERIPHERAL_INTR_WD, false);
    tarvel_unbind_peripheral_isr(TARVEL_PERIPHERAL_INTR_SPI2, other_handler);
}

TEST_F(IrqTest, PendingGpLineWithoutHandlerIsMaskedClearedAndCounted) {
    ASSERT_EQ(tarvel_bind_gp_isr(TARVEL_GP_INTR_TSSI_FIFO_FULL, other_handler, nullptr), 0);
    EXPECT_EQ(tarvel_isrs.isrs[TARVEL_INTR_GENERAL_PURPOSE].isr, tarvel_gp_isr);
    // The general-purpose dispatcher declines a call made for a VIC line other than its own.
    EXPECT_EQ(tarvel_gp_isr(TARVEL_INTR_PERIPHERAL, nullptr), IRQ_NONE);

    unsigned before = tarvel_gp_unhandled_count();
    tarvel_enable_gp_intr(TARVEL_GP_INTR_QDMA_0);   // unmasked, nobody bound
    sim::chip::intc_pulse(Intc::Gp, TARVEL_GP_INTR_QDMA_0);
    sim::chip::intc_deliver();
    tx_thread_sleep(1);   // an unserved line left unmasked would keep the CPU in interrupts here
    EXPECT_EQ(tarvel_gp_unhandled_count(), before + 1);
    EXPECT_FALSE(sim::chip::intc_enabled(Intc::Gp) & (1u << TARVEL_GP_INTR_QDMA_0));
    EXPECT_EQ(sim::chip::intc_pending(Intc::Gp) & (1u << TARVEL_GP_INTR_QDMA_0), 0u);

    tarvel_unbind_gp_isr(TARVEL_GP_INTR_TSSI_FIFO_FULL, other_handler);
    // Unlike the peripheral dispatcher, this one leaves the VIC table when its last handler is
    // unbound.
    EXPECT_EQ(tarvel_isrs.isrs[TARVEL_INTR_GENERAL_PURPOSE].isr, nullptr);
}
