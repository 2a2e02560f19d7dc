// GPIO pins. Every register update is a read-modify-write of the pin's one bit in its
// controller.

#include "tarvel/gpio/gpio.h"

#include "tarvel/base/io.h"
#include "tarvel/iomux/iomux.h"
#include "tarvel/log/log.h"

namespace {

// Pins are addressed in two parts: pin / 8 picks a controller and pin % 8 a bit within it. The
// operations validate the pin through gpio_num_to_base_addr, then touch the one register they
// need. Configuration goes through set_bit, while pin levels use an address that carries its own
// bit mask.
constexpr uint32_t kGpioBase = 0x41100000;
constexpr uint32_t kControllerStride = 0x1000;
constexpr uint32_t kDir = 0x400;
constexpr uint32_t kSense = 0x404;
constexpr uint32_t kBothEdges = 0x408;
constexpr uint32_t kEvent = 0x40C;
constexpr uint32_t kIntEnable = 0x410;
constexpr uint32_t kMaskedStatus = 0x418;
constexpr uint32_t kIntClear = 0x41C;

// Pin 13 gives 1 << 5 = 0x20, the same position in each of the controller's registers.
uint32_t bit_of(gpio_num_t pin) { return 1u << (pin % 8); }

// The other seven pins keep their bits because the old value is read first. The read and the write
// are separate accesses, so a change made between them is overwritten.
void set_bit(uint32_t reg, uint32_t bit, bool on) {
    uint32_t v = tarvel_reg_read(reg);
    tarvel_reg_write(reg, on ? v | bit : v & ~bit);
}

// An interrupt-configuration bit of the pin: set for the option numbered 1, cleared for 0;
// any other option is refused, logged in the name of the calling operation.
vltr_rc_t config_bit(const char* func, uint32_t reg, gpio_num_t pin, unsigned option, const char* what) {
    // The option is checked before the register is touched, so a refused value leaves the pin as
    // it was.
    if (option > 1) {
        fw::syslog(LOG_ERR, "(%s) %s: Value of '%s' is not supported", vltr_basename(__FILE__), func, what);
        return VLTR_ERR_NOT_SUPPORTED;
    }
    set_bit(reg, bit_of(pin), option == 1);
    return VLTR_OK;
}

}  // namespace

// The pin's controller base into `base`; a bad pin logs the operation's own conversion-failure
// text (its last argument is the result) and returns.
#define GPIO_BASE_OR_RETURN(pin, base, fmt, ...)                   \
    uint32_t base = 0;                                             \
    if (vltr_rc_t rc_ = gpio_num_to_base_addr(pin, &base)) {       \
        VLTR_LOG(LOG_ERR, fmt, __VA_ARGS__ __VA_OPT__(, ) int(rc_));   \
        return rc_;                                                \
    }

// Pin 13 gives 0x41100000 + 1 * 0x1000 = 0x41101000. A pin above 31, GPIO_NUM_NONE (255) included,
// is refused and leaves *addr unwritten.
vltr_rc_t gpio_num_to_base_addr(gpio_num_t pin, uint32_t* addr) {
    if (!addr) return VLTR_ERR_INVALID_ARG;
    if (pin > 31) return VLTR_ERR_NO_MEMORY;
    *addr = kGpioBase + (pin / 8) * kControllerStride;
    return VLTR_OK;
}

// The pin is checked before the pointer, so a bad pin with a null addr reports the pin's error.
vltr_rc_t gpio_registers_base_address_get(gpio_num_t pin, uint32_t* addr) {
    GPIO_BASE_OR_RETURN(pin, base, "GPIO address converting failure, rc = %d ");
    if (!addr) return VLTR_ERR_INVALID_ARG;
    *addr = base;
    return VLTR_OK;
}

vltr_rc_t gpio_dir_set(gpio_num_t pin, gpio_dir_t direction) {
    GPIO_BASE_OR_RETURN(pin, base, "GPIO %d address converting failure, rc = %d ", int(pin));
    if (direction > GPIO_OUTPUT) {
        VLTR_LOG(LOG_ERR, "Value of 'direction' is not supported");
        return VLTR_ERR_NOT_SUPPORTED;
    }
    // The pin multiplexer is switched before the direction bit; if that fails, the direction
    // register keeps its old value.
    vltr_rc_t rc = direction == GPIO_OUTPUT ? iomux_gpio_output_set(pin) : iomux_gpio_input_set(pin);
    if (rc != VLTR_OK) return rc;
    set_bit(base + kDir, bit_of(pin), direction == GPIO_OUTPUT);
    return VLTR_OK;
}

vltr_rc_t gpio_dir_get(gpio_num_t pin, gpio_dir_t* direction) {
    GPIO_BASE_OR_RETURN(pin, base, "GPIO address converting faliure, rc = %d ");
    if (!direction) {
        VLTR_LOG(LOG_ERR, "direction points to NULL");
        return VLTR_ERR_INVALID_ARG;
    }
    *direction = (tarvel_reg_read(base + kDir) & bit_of(pin)) ? GPIO_OUTPUT : GPIO_INPUT;
    return VLTR_OK;
}

// Address bits 2 to 9 of a PL061 data access select the pins it affects, so no read is needed. For
// pin 13 the offset is 4 << 5 = 0x80, and writing 0xFF there changes bit 5 alone. Any nonzero
// level drives the pin high.
vltr_rc_t gpio_data_set(gpio_num_t pin, uint32_t level) {
    GPIO_BASE_OR_RETURN(pin, base, "GPIO address converting faliure, rc = %d ");
    tarvel_reg_write(base + (4u << (pin % 8)), level ? 0xFFu : 0u);
    return VLTR_OK;
}

// A high pin comes back as its bit in place, not as 1: pin 13 reads 0x20. Callers must test for
// nonzero.
vltr_rc_t gpio_data_get(gpio_num_t pin, uint32_t* level) {
    GPIO_BASE_OR_RETURN(pin, base, "GPIO address converting faliure, rc = %d ");
    if (!level) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    *level = tarvel_reg_read(base + (4u << (pin % 8))) & bit_of(pin);
    return VLTR_OK;
}

vltr_rc_t gpio_irq_sense_set(gpio_num_t pin, gpio_sense_t sense) {
    GPIO_BASE_OR_RETURN(pin, base, "GPIO address converting failure, rc = %d ");
    return config_bit(__func__, base + kSense, pin, sense, "sense");
}

// Unlike sense and event, no value is refused here: anything but GPIO_EDGE_BOTH selects a single
// edge, whose direction then comes from gpio_irq_event_set.
vltr_rc_t gpio_irq_edge_set(gpio_num_t pin, gpio_edge_t edge) {
    GPIO_BASE_OR_RETURN(pin, base, "GPIO address converting failure, rc = %d ");
    set_bit(base + kBothEdges, bit_of(pin), edge == GPIO_EDGE_BOTH);
    return VLTR_OK;
}

vltr_rc_t gpio_irq_event_set(gpio_num_t pin, gpio_event_t event) {
    GPIO_BASE_OR_RETURN(pin, base, "GPIO address converting failure, rc = %d ");
    return config_bit(__func__, base + kEvent, pin, event, "event");
}

// The register bit is an enable, so GPIO_UNMASKED (1) sets it and lets the pin's interrupt
// through.
vltr_rc_t gpio_irq_mask_set(gpio_num_t pin, gpio_mask_t mask) {
    uint32_t base = 0;
    if (vltr_rc_t rc = gpio_num_to_base_addr(pin, &base)) {
        // The operation names itself by what it was asked to do.
        fw::syslog(LOG_ERR, "(%s) %s: GPIO address converting failure, rc = %d ", vltr_basename(__FILE__),
                   mask == GPIO_UNMASKED ? "gpio_irq_unmask" : "gpio_irq_mask", int(rc));
        return rc;
    }
    return config_bit(__func__, base + kIntEnable, pin, mask, "mask");
}

// This reads the status after masking, so a masked pin gives 0 even while its condition holds. A
// pending pin gives its bit in place, as in gpio_data_get.
vltr_rc_t gpio_irq_status_get(gpio_num_t pin, uint32_t* status) {
    GPIO_BASE_OR_RETURN(pin, base, "GPIO address converting failure, rc = %d ");
    if (!status) {
        VLTR_LOG(LOG_ERR, "Mandatory argument is missing");
        return VLTR_ERR_INVALID_ARG;
    }
    *status = tarvel_reg_read(base + kMaskedStatus) & bit_of(pin);
    return VLTR_OK;
}

// Writing 1 to the pin's bit drops its latched edge.
vltr_rc_t gpio_irq_clear(gpio_num_t pin) {
    GPIO_BASE_OR_RETURN(pin, base, "GPIO address converting failure, rc = %d ");
    set_bit(base + kIntClear, bit_of(pin), true);
    return VLTR_OK;
}

// Binding leaves the sense, edge, event and mask registers alone; those are set separately. Any
// nonzero dispatcher result becomes VLTR_ERR_UNSPECIFIED.
vltr_rc_t gpio_irq_handler_set(gpio_num_t pin, gpio_irq_handler_t handler, void* context) {
    return tarvel_bind_gpio_dispatcher_isr(pin, handler, context) == 0 ? VLTR_OK : VLTR_ERR_UNSPECIFIED;
}
