// Phantom power: supply switch, the fault line's interrupt and the thread that logs its edges.
// The fault line is handled one edge at a time: its interrupt stays masked from the edge until
// the thread has logged the event.

#include "tarvel/antenna/phantom_power.h"

#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tx_api.h"

namespace {

// Switches the antenna supply on and logs each reported change of its fault line.
// phantom_power_init stores the pins, raises the supply pin, then sets up the event group, the
// thread and the interrupt in that order. From then on the interrupt handler turns an edge into an
// event flag, and the thread takes the flag, logs it and unmasks the line again. The pins and the
// event group are the state that handler and thread share.
constexpr gpio_num_t GPIO_NUM_NA = GPIO_NUM_NONE;
// Separate bits, so a set and a clear can both be pending in the group at once.
constexpr ULONG kFaultSet = 0x1, kFaultCleared = 0x2;
constexpr ULONG kStackSize = 1024;
constexpr UINT kPriority = 60;

gpio_num_t phantom_power_gpio = GPIO_NUM_NA;
gpio_num_t phantom_fault_gpio = GPIO_NUM_NA;
TX_EVENT_FLAGS_GROUP fault_events;
TX_THREAD fault_thread;
alignas(16) unsigned char fault_thread_stack[kStackSize];

// Tells the edge's direction from the level read after it: high posts kFaultSet, low posts
// kFaultCleared. Logging is left to the thread, which also lifts the mask set here.
irqreturn_t phantom_power_isr_handler(unsigned int pin, void* ctx) {
    vltr_rc_t rc = gpio_irq_mask_set(phantom_fault_gpio, GPIO_MASKED);
    BUG_ON(rc != VLTR_OK);
    uint32_t level = 0;
    rc = gpio_data_get(phantom_fault_gpio, &level);
    BUG_ON(rc != VLTR_OK);
    UINT rv = tx_event_flags_set(&fault_events, level ? kFaultSet : kFaultCleared, TX_OR);
    BUG_ON(rv != TX_SUCCESS);
    rc = gpio_irq_clear(phantom_fault_gpio);
    BUG_ON(rc != VLTR_OK);
    return IRQ_HANDLED;
}

void log_event(ULONG event) {
    if (event == kFaultSet) VLTR_LOG(LOG_ERR, "External GNSS phantom fault set");
    else VLTR_LOG(LOG_INFO, "External GNSS phantom fault clear");
}

void gnss_phantom_fault_event_entry(ULONG) {
    for (;;) {
        ULONG events = 0;
        // TX_OR_CLEAR wakes on either flag and takes it out of the group, so one posted event is
        // not logged again on the next pass.
        UINT rv = tx_event_flags_get(&fault_events, kFaultSet | kFaultCleared, TX_OR_CLEAR, &events, TX_WAIT_FOREVER);
        if (rv != TX_SUCCESS) {
            VLTR_LOG(LOG_ERR, "Failed Getting Event, rv = %d", rv);
            BUG_ON(rv != TX_SUCCESS);
        }
        if ((events & kFaultSet) && (events & kFaultCleared)) {
            // Both edges came before this thread ran: the line's level now tells which was last.
            uint32_t level = 0;
            vltr_rc_t rc = gpio_data_get(phantom_fault_gpio, &level);
            BUG_ON(rc != VLTR_OK);
            // The opposite of the present level is logged first: at level 1 the log shows clear,
            // then set, and so ends with the line's current state.
            log_event(level ? kFaultCleared : kFaultSet);
            log_event(level ? kFaultSet : kFaultCleared);
        } else {
            log_event(events & kFaultSet ? kFaultSet : kFaultCleared);
        }
        // Needed on each pass, after the logging: the interrupt handler left the line masked, and
        // without this no later edge would be reported.
        vltr_rc_t rc = gpio_irq_mask_set(phantom_fault_gpio, GPIO_UNMASKED);
        BUG_ON(rc != VLTR_OK);
    }
}

}  // namespace

vltr_rc_t phantom_power_init(const phantom_power_config_t* config) {
    if (!config) {
        VLTR_LOG(LOG_ERR, "Must receive configuration descriptor");
        return VLTR_ERR_INVALID_ARG;
    }
    // Kept in globals because the interrupt handler and the thread read the pin long after config
    // may be gone.
    phantom_power_gpio = config->power_gpio;
    phantom_fault_gpio = config->fault_gpio;
    if (phantom_power_gpio == GPIO_NUM_NA && phantom_fault_gpio == GPIO_NUM_NA) return VLTR_OK;
    // At least one pin is fitted from here on. Having only one of them counts as a bug in the
    // configuration, not as an error to return.
    BUG_ON(phantom_power_gpio == GPIO_NUM_NA);
    BUG_ON(phantom_fault_gpio == GPIO_NUM_NA);

    vltr_rc_t rc = gpio_dir_set(phantom_power_gpio, GPIO_OUTPUT);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed setting GPIO %d direction", phantom_power_gpio);
        return rc;
    }
    rc = gpio_data_set(phantom_power_gpio, 1);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed setting GPIO %d data", phantom_power_gpio);
        return rc;
    }
    // The group must exist before the thread, which waits on it as soon as it runs, and before the
    // interrupt handler, which posts to it.
    UINT rv = tx_event_flags_create(&fault_events, "Received EXT. GNSS Fault");
    if (rv != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "Failed to initialize event flags (rv=%d)", rv);
        return VLTR_ERR_UNSPECIFIED;
    }
    rv = tx_thread_create(&fault_thread, "Phantom Power: Fault event", gnss_phantom_fault_event_entry, 0,
                          fault_thread_stack, kStackSize, kPriority, kPriority, TX_NO_TIME_SLICE, TX_AUTO_START);
    if (rv != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "Failed to initialize thread (rc = %d)", rv);
        return vltr_rc_t(rv);
    }
    rc = gpio_dir_set(phantom_fault_gpio, GPIO_INPUT);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed setting GPIO %d direction", phantom_fault_gpio);
        return rc;
    }
    rc = gpio_irq_sense_set(phantom_fault_gpio, GPIO_SENSE_EDGE);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed setting GPIO[%u] GPIO_SENSE_EDGE", unsigned(phantom_fault_gpio));
        return rc;
    }
    // Both directions are needed, as the setting and the clearing of the fault are each logged.
    rc = gpio_irq_edge_set(phantom_fault_gpio, GPIO_EDGE_BOTH);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed setting GPIO[%u] GPIO_EDGE_BOTH", unsigned(phantom_fault_gpio));
        return rc;
    }
    // Installed before the line is unmasked, so the first edge already finds its handler.
    rc = gpio_irq_handler_set(phantom_fault_gpio, phantom_power_isr_handler, nullptr);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed setting IRQ handler for GPIO[%u]", unsigned(phantom_fault_gpio));
        return rc;
    }
    // The thread unmasks after each edge; the first edge needs the line unmasked from here.
    rc = gpio_irq_mask_set(phantom_fault_gpio, GPIO_UNMASKED);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed unmasking GPIO[%u]", unsigned(phantom_fault_gpio));
        return rc;
    }
    return VLTR_OK;
}
