// GPIO pins on the controller models: pin mapping and refusals, direction with its pin
// multiplexing, levels, sensing, and a pin interrupt through the GP and VIC lines.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "chip_bus.h"
#include "sim_chip.h"
#include "sim_cpu.h"
#include "tarvel/cpu/reset.h"
#include "tarvel/gpio/gpio.h"
#include "tarvel/iomux/iomux.h"
#include "tx_api.h"

namespace {

// Drives the GPIO driver and checks its results both through its own getters and in the controller
// model's registers and pin levels. The suite installs the models, then sets up the VIC and the
// low-level interrupt code once, so pin settings carry over from one test to the next. In the
// interrupt test a host thread drives the pins, the dispatcher calls the registered handler, and
// the handler wakes the test thread through a semaphore.
struct GpioTest : ::testing::Test {
    static void SetUpTestSuite() {
        sim::chip::install_models();
        tarvel_vic_init();
        arm_low_level_init();
    }
};

// Each controller serves eight pins and the controllers lie 0x1000 apart: pin 20 with offset 0x404
// reads 0x41102404.
uint32_t reg(gpio_num_t pin, uint32_t offset) { return chip_read32(0x41100000 + (pin / 8) * 0x1000 + offset); }

}  // namespace

TEST_F(GpioTest, PinsMapToTheirControllerAndOthersAreRefused) {
    struct {
        gpio_num_t pin;
        vltr_rc_t rc;
        uint32_t base;
    } const cases[] = {{0, VLTR_OK, 0x41100000}, {8, VLTR_OK, 0x41101000}, {31, VLTR_OK, 0x41103000},
                       {32, VLTR_ERR_NO_MEMORY, 0}, {GPIO_NUM_NONE, VLTR_ERR_NO_MEMORY, 0}};
    for (const auto& c : cases) {
        // Starts from 0 for each case, so a refused pin that stored an address would fail the
        // check below.
        uint32_t base = 0;
        EXPECT_EQ(gpio_registers_base_address_get(c.pin, &base), c.rc) << int(c.pin);
        EXPECT_EQ(base, c.base) << int(c.pin);
    }
    // Pin 3 is a valid pin, so the null pointer is the only fault here and in the getter calls
    // below.
    EXPECT_EQ(gpio_num_to_base_addr(3, nullptr), VLTR_ERR_INVALID_ARG);
    uint32_t v;
    EXPECT_EQ(gpio_data_get(32, &v), VLTR_ERR_NO_MEMORY);
    EXPECT_EQ(gpio_irq_mask_set(40, GPIO_UNMASKED), VLTR_ERR_NO_MEMORY);
    EXPECT_EQ(gpio_data_get(3, nullptr), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(gpio_dir_get(3, nullptr), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(gpio_irq_status_get(3, nullptr), VLTR_ERR_INVALID_ARG);
    // The pin is valid again; the value 2 alone causes these refusals.
    EXPECT_EQ(gpio_irq_sense_set(3, gpio_sense_t(2)), VLTR_ERR_NOT_SUPPORTED);
    EXPECT_EQ(gpio_irq_event_set(3, gpio_event_t(2)), VLTR_ERR_NOT_SUPPORTED);
    EXPECT_EQ(gpio_irq_mask_set(3, gpio_mask_t(2)), VLTR_ERR_NOT_SUPPORTED);
}

TEST_F(GpioTest, DirectionSwitchesThePinMultiplexingAndLevelsReadAsTheirBit) {
    ASSERT_EQ(gpio_dir_set(13, GPIO_OUTPUT), VLTR_OK);
    EXPECT_EQ(tarvel_get_iomux_func(0x15104, 26, 3), 1u);   // GPIO 13 is IOMUX_SOR_6
    gpio_dir_t dir;
    ASSERT_EQ(gpio_dir_get(13, &dir), VLTR_OK);
    EXPECT_EQ(dir, GPIO_OUTPUT);
    ASSERT_EQ(gpio_data_set(13, 1), VLTR_OK);
    uint32_t level = 0;
    ASSERT_EQ(gpio_data_get(13, &level), VLTR_OK);
    // The level comes back as the pin's bit within its controller, not as 0 or 1: 13 % 8 = 5, and
    // 1 << 5 = 32.
    EXPECT_EQ(level, 32u);
    EXPECT_TRUE(sim::chip::gpio_level(13));
    ASSERT_EQ(gpio_data_set(13, 0), VLTR_OK);
    EXPECT_FALSE(sim::chip::gpio_level(13));

    // A refused direction changes nothing.
    EXPECT_EQ(gpio_dir_set(13, gpio_dir_t(2)), VLTR_ERR_NOT_SUPPORTED);
    ASSERT_EQ(gpio_dir_get(13, &dir), VLTR_OK);
    EXPECT_EQ(dir, GPIO_OUTPUT);

    ASSERT_EQ(gpio_dir_set(29, GPIO_INPUT), VLTR_OK);
    EXPECT_EQ(tarvel_get_iomux_func(0x15100, 10, 2), 1u);   // GPIO 29: input value 1
    sim::chip::gpio_drive(29, true);
    ASSERT_EQ(gpio_data_get(29, &level), VLTR_OK);
    EXPECT_EQ(level, 1u << 5);
}

TEST_F(GpioTest, SenseBitFollowsTheChosenSensing) {
    ASSERT_EQ(gpio_irq_sense_set(20, GPIO_SENSE_LEVEL), VLTR_OK);
    EXPECT_EQ(reg(20, 0x404) & (1u << 4), 1u << 4);
    // Going from level to edge makes bit 4 (20 % 8) change, so a bit stuck at either value fails
    // one of the two checks.
    ASSERT_EQ(gpio_irq_sense_set(20, GPIO_SENSE_EDGE), VLTR_OK);
    EXPECT_EQ(reg(20, 0x404) & (1u << 4), 0u);
}

namespace {

// Shared by the handler and the test thread, hence the atomics.
struct PinSeen {
    std::atomic<int> pin{-1};
    std::atomic<int> calls{0};
    TX_SEMAPHORE done;
};

irqreturn_t pin_handler(unsigned int pin, void* ctx) {
    auto* s = static_cast<PinSeen*>(ctx);
    uint32_t status = 0;
    gpio_irq_status_get(gpio_num_t(pin), &status);
    if (status) gpio_irq_clear(gpio_num_t(pin));
    // Pin and count are stored before the semaphore is put, so the woken test finds both.
    s->pin = int(pin);
    s->calls++;
    tx_semaphore_put(&s->done);
    return IRQ_HANDLED;
}

}  // namespace

TEST_F(GpioTest, RisingEdgeOnPin13RunsItsHandlerThroughGpLine4) {
    PinSeen seen;
    tx_semaphore_create(&seen.done, "pin", 0);
    ASSERT_EQ(gpio_dir_set(12, GPIO_INPUT), VLTR_OK);
    ASSERT_EQ(gpio_dir_set(13, GPIO_INPUT), VLTR_OK);
    // Pins 12 and 13 sit on the same controller (bits 4 and 5) and get the same sensing; only 13
    // gets a handler and is unmasked.
    for (gpio_num_t pin : {12, 13}) {
        ASSERT_EQ(gpio_irq_sense_set(pin, GPIO_SENSE_EDGE), VLTR_OK);
        ASSERT_EQ(gpio_irq_edge_set(pin, GPIO_EDGE_ONE), VLTR_OK);
        ASSERT_EQ(gpio_irq_event_set(pin, GPIO_EVENT_RISING_OR_HIGH), VLTR_OK);
        ASSERT_EQ(gpio_irq_clear(pin), VLTR_OK);   // edges seen while the pins were outputs
    }
    ASSERT_EQ(gpio_irq_handler_set(13, pin_handler, &seen), VLTR_OK);
    // A pin takes one handler: a second registration is refused, even with the same function and
    // context.
    EXPECT_EQ(gpio_irq_handler_set(13, pin_handler, &seen), VLTR_ERR_UNSPECIFIED);
    EXPECT_EQ(tarvel_isrs.gp_isrs[TARVEL_GP_INTR_IO_1].isr, tarvel_gpio_dispatcher_isr);
    ASSERT_EQ(gpio_irq_mask_set(13, GPIO_UNMASKED), VLTR_OK);

    std::thread board([] {
        sim::chip::gpio_drive(12, true);   // no handler, masked at the pin: no interrupt
        sim::chip::gpio_drive(13, true);
    });
    EXPECT_EQ(tx_semaphore_get(&seen.done, 200), TX_SUCCESS);
    {
        // join() blocks on the host and not in a ThreadX call, so it is done within an OffCpu
        // scope.
        sim::cpu::OffCpu off;
        board.join();
    }
    EXPECT_EQ(seen.pin, 13);
    EXPECT_EQ(seen.calls, 1);
    // Starts non-zero, so the 0 expected below must have been written by the call.
    uint32_t status = 1;
    ASSERT_EQ(gpio_irq_status_get(13, &status), VLTR_OK);
    EXPECT_EQ(status, 0u);

    // A falling edge is not the chosen event.
    sim::chip::gpio_drive(13, false);
    // Two ticks give a wrongly raised interrupt time to reach the handler before the count is read
    // again.
    tx_thread_sleep(2);
    EXPECT_EQ(seen.calls, 1);
    tx_semaphore_delete(&seen.done);
}
