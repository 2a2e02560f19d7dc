// The ARM watchdog: the register layer, its kick alarm, the expiry interrupt that hands the
// fatal report to the handler, and the chip reset through it.

#include "tarvel/wd/wd.h"

#include <cstdlib>
#include <cstring>

#include "chip_bus.h"
#include "chip_cp15.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/alarm/periodic_alarm.h"
#include "tarvel/irq/irq.h"
#include "tarvel/bootparam/bootparam.h"
#include "tarvel/platform/bug.h"
#include "tarvel/sram_log/reset_reason.h"

namespace {

// Drives the ARM core's watchdog: an alarm thread reloads the counter each second, and an expiry
// in callback mode enters the interrupt handler, which fills a report and passes it on. wd_init
// chooses the control value, binds the interrupt and starts the kicks, but the control register is
// written only by the enable call, so init comes first; sys_init_wd runs the two in that order.
// The power-up reason sits at a fixed memory address, where the default handler leaves it for the
// next wd_init to print and set back to normal.
constexpr uint32_t kLoad = WD_LOAD;
constexpr uint32_t kControl = WD_CONTROL;
constexpr uint32_t kIntClear = WD_BASE + 0x0C;
constexpr uint32_t kReload = 0xFFFFFFFFu;
constexpr uint32_t kControlRestart = WD_CONTROL_RESTART;
constexpr uint32_t kControlCb = 1;
constexpr unsigned kPowerupReasonMax = POWERUP_REASON_ARC2_CTRL_WD;

constexpr uint64_t kKickPeriodUs = 1000000;
constexpr size_t kKickStack = 4096;
constexpr vltr_thread_prio_t kKickPriority = 63;

// control is only the value chosen for the mode; wd_hw_enable copies it to the register.
// kick_running is left alone by wd_init's reset of the other fields, because the alarm may still
// be running from an earlier call.
struct wd_state {
    uint32_t control;
    wd_arm_exception_handler_t handler;
    wd_mode_t mode;
    int initialised;
    periodic_alarm_t kick_alarm;
    int kick_running;
};

wd_state state;
alignas(8) unsigned char kick_stack[kKickStack];
exception_arm_info_t wd_info;   // the watchdog report's record
// Outlives repeated wd_init calls, so the interrupt is bound once.
int isr_bound;

// The barrier makes earlier memory accesses complete before the watchdog register changes.
void reg_write(uint32_t addr, uint32_t value) {
    cpu_dsb();
    chip_write32(addr, value);
}

volatile uint16_t& powerup_reason() {
    return *reinterpret_cast<volatile uint16_t*>(uintptr_t(WD_POWERUP_REASON_ADDR));
}

void kick(periodic_alarm_t*) { wd_hw_kick(); }

struct PowerupText {
    unsigned reason;
    const char* text;
};
constexpr PowerupText kPowerupTexts[] = {
    {POWERUP_REASON_ARM_WD, " Powerup Reason: ARM WD. "},
    {POWERUP_REASON_ARC1_CTRL_WD, " Powerup Reason: ARC1 CTRL WD. "},
    {POWERUP_REASON_ARC2_CTRL_WD, " Powerup Reason: ARC2 CTRL WD. "},
};

}  // namespace

// Touches no register: the chosen value takes effect at the next wd_hw_enable(1).
vltr_rc_t wd_hw_init(int mode) {
    switch (mode) {
    case WD_MODE_RESTART: state.control = kControlRestart; return VLTR_OK;
    case WD_MODE_CB: state.control = kControlCb; return VLTR_OK;
    default:
        VLTR_LOG(LOG_ERR, "bad mode %d", mode);
        return VLTR_ERR_INVALID_ARG;
    }
}

vltr_rc_t wd_hw_enable(int enable) {
    if (enable) {
        reg_write(kControl, state.control);
        // Reloads at once, so the count starts from the full value and does not wait for the next
        // alarm run.
        wd_hw_kick();
    } else {
        reg_write(kControl, 0);
    }
    return VLTR_OK;
}

// Either low bit counts as enabled, which covers both modes: control 3 for restart and 1 for
// callback.
int wd_hw_enable_get() { return (chip_read32(kControl) & 3u) != 0 ? 1 : 0; }

void wd_hw_kick() { reg_write(kLoad, kReload); }

void wd_hw_clear_intr() { reg_write(kIntClear, 0); }

// Reading consumes the reason: it is set back to normal, so a second call prints nothing. Values
// outside the table print nothing either.
void system_info_powerup_reason_check() {
    unsigned reason = powerup_reason();
    for (const auto& p : kPowerupTexts)
        if (p.reason == reason) fw::debug_printf("%s", p.text);
    powerup_reason() = POWERUP_REASON_NORMAL;
}

void system_info_powerup_reason_set(unsigned reason) {
    // Only the upper end is checked: 259 passes, 260 is fatal. The bound also keeps the cast to 16
    // bits below from losing anything.
    if (reason > kPowerupReasonMax) {
        VLTR_LOG(LOG_ERR, "powerup_reason %d exceeds max %d", int(reason), int(kPowerupReasonMax));
        BUG();
    }
    powerup_reason() = uint16_t(reason);
}

unsigned system_info_powerup_reason_get() { return powerup_reason(); }

// May be called again: the bound interrupt and the running kick alarm are kept. Once the config
// pointer is accepted, initialised stays 0 until the last step, so a failure on the way leaves
// wd_enabled_set refusing to enable.
vltr_rc_t wd_init(const wd_config_t* config) {
    system_info_powerup_reason_check();
    if (!config) {
        VLTR_LOG(LOG_ERR, "config parameter is NULL");
        return VLTR_ERR_INVALID_ARG;
    }
    state.control = 0;
    state.handler = nullptr;
    state.mode = config->wd_mode;
    state.initialised = 0;
    switch (config->wd_mode) {
    case WD_MODE_RESTART:
        if (config->handler) {
            VLTR_LOG(LOG_ERR, "callback supplied and WD Config mode param is RESTART mode %d", config->wd_mode);
            return VLTR_ERR_INVALID_ARG;
        }
        break;
    case WD_MODE_CB:
        // Callback mode therefore has a handler even when the config gives none.
        state.handler = config->handler ? config->handler : arm_wd_exc_handler_default;
        if (!isr_bound) {
            int rc = tarvel_bind_peripheral_isr(TARVEL_PERIPHERAL_INTR_WD, arm_wd_exc_handler_core, nullptr);
            if (rc != 0) {
                VLTR_LOG(LOG_ERR, "Could not bind peripheral isr, error %d", rc);
                return vltr_rc_t(rc);
            }
            isr_bound = 1;
        }
        break;
    default:
        VLTR_LOG(LOG_ERR, "bad config mode %d", config->wd_mode);
        return VLTR_ERR_INVALID_ARG;
    }
    vltr_rc_t rc = wd_hw_init(config->wd_mode);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Could not Initialize WD HW, error %d", rc);
        return rc;
    }
    // Skipped while the alarm runs; after wd_kick_stop the next init starts it again. The kicks
    // begin before the watchdog is enabled.
    if (!state.kick_running) {
        static vltr_thread_attr_t kick_attr{"WD: ARM control W.D", kick_stack, sizeof kick_stack, kKickPriority, 0, 0};
        periodic_alarm_attr_t attr{&kick_attr, kKickPeriodUs};
        rc = periodic_alarm_start(&state.kick_alarm, &attr, kick);
        if (rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "Failed ARM WD periodic_alarm_start %d", rc);
            return rc;
        }
        state.kick_running = 1;
    }
    state.initialised = 1;
    return VLTR_OK;
}

// Disabling is allowed without an init, since it only writes 0 to the control register.
vltr_rc_t wd_enabled_set(int enable) {
    if (enable && !state.initialised) {
        VLTR_LOG(LOG_ERR, "ARM WD not initialized");
        return VLTR_ERR_INVALID_STATE;
    }
    return wd_hw_enable(enable);
}

vltr_rc_t wd_enabled_get(int* enabled) {
    if (!enabled) {
        VLTR_LOG(LOG_ERR, "wd_enable parameter is NULL");
        return VLTR_ERR_INVALID_ARG;
    }
    *enabled = wd_hw_enable_get();
    return VLTR_OK;
}

// Processor 0 is the only one accepted; the status is read from the hardware, not from a stored
// flag.
vltr_rc_t system_info_wd_enable_get(int cpu_id, int* enabled) {
    if (cpu_id != 0) {
        VLTR_LOG(LOG_ERR, "invalid cpu_id %d", cpu_id);
        return VLTR_ERR_INVALID_ARG;
    }
    if (!enabled) {
        VLTR_LOG(LOG_ERR, "wd_enable parameter is NULL");
        return VLTR_ERR_INVALID_ARG;
    }
    vltr_rc_t rc = wd_enabled_get(enabled);
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "failed getting wd_enable status. cpu_id %d, rc %d", cpu_id, rc);
    return rc;
}

vltr_rc_t system_info_wd_enable_set(int cpu_id, int enable) {
    if (cpu_id != 0) {
        VLTR_LOG(LOG_ERR, "invalid cpu_id %d", cpu_id);
        return VLTR_ERR_INVALID_ARG;
    }
    vltr_rc_t rc = wd_enabled_set(enable);
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "failed getting wd_enable status. cpu_id %d, rc %d", cpu_id, rc);
    return rc;
}

irqreturn_t arm_wd_exc_handler_core(unsigned int, void*) {
    // Recorded first, because both paths below may end in a reset.
    reset_reason_set(RESET_REASON_WD);
    // Relies on wd_chip_reset not returning, as the handler is called further down without another
    // check.
    if (!state.handler) {
        fw::debug_printf("ARM WD. No Handler, Restarting System...");
        wd_chip_reset();
    }
    // Cleared before the handler runs, because the default handler does not return.
    wd_hw_clear_intr();
    // No saved registers: the report shows where the thread that last held the CPU stands.
    arm_traps_exception_info_fill(&wd_info, EXC_ARM_TYPE_WD_TIMER, EXC_ARM_REASON_NA, EXC_ARM_FAULT_OP_NA, 0,
                                  nullptr);
    state.handler(&wd_info);
    return IRQ_HANDLED;
}

void arm_wd_exc_handler_default(exception_arm_info_t* info) {
    // Must come before the abort handler, which does not return; the next wd_init reads this
    // value.
    system_info_powerup_reason_set(POWERUP_REASON_ARM_WD);
    tarvel_user_abort_handler(info);
}

// A second call does nothing. The cleared flag lets a later wd_init start the alarm again.
void wd_kick_stop() {
    if (!state.kick_running) return;
    periodic_alarm_stop(&state.kick_alarm);
    state.kick_running = 0;
}

vltr_rc_t system_reboot(int pcb) {
    if (pcb != 0) {
        VLTR_LOG(LOG_ERR, "PCB reboot is not supported");
        return VLTR_ERR_NOT_SUPPORTED;
    }
    // Stored before the reset, after which nothing here runs.
    reset_reason_set(RESET_REASON_SW);
    wd_chip_reset();
}

vltr_rc_t sys_init_wd() {
    static const wd_config_t config{WD_MODE_CB, nullptr, {{1, nullptr}, {1, nullptr}}};
    char value[4] = {};
    size_t size = sizeof value;
    // If the parameter can't be read, the watchdog is enabled. Text without a leading number
    // converts to 0 and disables it.
    int enable = bootparam_get("wd_enable", value, &size) == VLTR_OK ? std::atoi(value) : 1;
    // Runs even when enable is 0, so the watchdog can be switched on later without another init.
    vltr_rc_t rc = wd_init(&config);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "wd_init failed: %s", vltr_rc_to_str(rc));
        return rc;
    }
    rc = wd_enabled_set(enable);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "wd_enable failed: %s", vltr_rc_to_str(rc));
        return rc;
    }
    return VLTR_OK;
}
