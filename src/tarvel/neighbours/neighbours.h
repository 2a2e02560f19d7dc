// Services of neighbouring modules that the records and watchdog code call: the console UART's
// debug path, the heap's headroom, boot parameters, periodic alarms and peripheral interrupt
// binding; and the descriptor calls, which fail until a file system is linked. The modules
// that own them replace the weak definitions in neighbours.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarvel/platform/vltr_os.h"
#include "tarvel/platform/vltr_rc.h"
#include "tx_api.h"

// Console UART (device 0).
int uart_dbg_write(const void* buf, size_t size);
void uart_write_to_sram_log_enabled_set(int enabled);
int uart_write_to_sram_log_enabled_get();
uint32_t uart_get_char_from_console();

// Heap.
size_t sbrk_headroom_get();

// Boot parameters: *size is the capacity of value on entry.
vltr_rc_t bootparam_get(const char* name, char* value, size_t* size);

// Periodic alarms: a handler run every period in a thread of its own.
struct _periodic_alarm;
typedef void (*periodic_alarm_handler_t)(struct _periodic_alarm* alarm);
struct _periodic_alarm {
    vltr_thread_t thread;
    periodic_alarm_handler_t handler;
    TX_TIMER timer;
    TX_EVENT_FLAGS_GROUP event;
    uint64_t period_us;
};
typedef struct _periodic_alarm periodic_alarm_t;
struct periodic_alarm_attr_t {
    vltr_thread_attr_t* thread_attr;
    uint64_t alarm_period_us;
};
vltr_rc_t periodic_alarm_start(periodic_alarm_t* alarm, const periodic_alarm_attr_t* attr,
                               periodic_alarm_handler_t handler);
void periodic_alarm_stop(periodic_alarm_t* alarm);

// Peripheral interrupt lines.
typedef int irqreturn_t;
#define IRQ_NONE 0
#define IRQ_HANDLED 1
typedef irqreturn_t (*irq_handler_t)(unsigned line, void* dev);
#define TARVEL_PERIPHERAL_INTR_WD 21u
int tarvel_bind_peripheral_isr(unsigned line, irq_handler_t handler, void* dev);
