// GPIO pins: 32 pins in four PL061-compatible controllers of eight pins each. Direction, level,
// interrupt sense, edge and event, interrupt mask, status and clear, and a per-pin interrupt
// handler through the GPIO interrupt dispatcher. Operations are not serialised: two threads
// changing pins of one controller at the same time can lose an update.
#pragma once

#include <cstdint>

#include "tarvel/irq/irq.h"
#include "tarvel/platform/vltr_rc.h"

typedef uint8_t gpio_num_t;
#define GPIO_NUM_NONE ((gpio_num_t)255)

enum gpio_dir_t { GPIO_INPUT = 0, GPIO_OUTPUT = 1 };
enum gpio_sense_t { GPIO_SENSE_EDGE = 0, GPIO_SENSE_LEVEL = 1 };
enum gpio_edge_t { GPIO_EDGE_ONE = 0, GPIO_EDGE_BOTH = 1 };
enum gpio_event_t { GPIO_EVENT_FALLING_OR_LOW = 0, GPIO_EVENT_RISING_OR_HIGH = 1 };
enum gpio_mask_t { GPIO_MASKED = 0, GPIO_UNMASKED = 1 };

// Called in interrupt context with the pin number and the bound context.
typedef irq_handler_t gpio_irq_handler_t;

vltr_rc_t gpio_num_to_base_addr(gpio_num_t pin, uint32_t* addr);
vltr_rc_t gpio_registers_base_address_get(gpio_num_t pin, uint32_t* addr);
vltr_rc_t gpio_dir_set(gpio_num_t pin, gpio_dir_t direction);
vltr_rc_t gpio_dir_get(gpio_num_t pin, gpio_dir_t* direction);
vltr_rc_t gpio_data_set(gpio_num_t pin, uint32_t level);
vltr_rc_t gpio_data_get(gpio_num_t pin, uint32_t* level);
vltr_rc_t gpio_irq_sense_set(gpio_num_t pin, gpio_sense_t sense);
vltr_rc_t gpio_irq_edge_set(gpio_num_t pin, gpio_edge_t edge);
vltr_rc_t gpio_irq_event_set(gpio_num_t pin, gpio_event_t event);
vltr_rc_t gpio_irq_mask_set(gpio_num_t pin, gpio_mask_t mask);
vltr_rc_t gpio_irq_status_get(gpio_num_t pin, uint32_t* status);
vltr_rc_t gpio_irq_clear(gpio_num_t pin);
vltr_rc_t gpio_irq_handler_set(gpio_num_t pin, gpio_irq_handler_t handler, void* context);
