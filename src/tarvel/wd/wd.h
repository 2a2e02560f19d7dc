// The ARM core's hardware watchdog, the deliberate chip reset through it, and the power-up
// reason kept in internal SRAM.
#pragma once

#include <cstdint>

#include "tarvel/base/chip_reset.h"
#include "tarvel/exception/exception.h"
#include "tarvel/irq/irq.h"
#include "tarvel/platform/vltr_rc.h"

#define WD_POWERUP_REASON_ADDR 0x41157FE0u

// A fixed type, so an out-of-range mode is a value that wd_init refuses.
enum wd_mode_t : int {
    WD_MODE_RESTART = 0,   // control value 3
    WD_MODE_CB = 1,        // control value 1: expiry raises the interrupt
};

struct wd_arc_config_t {
    int wd_enabled;
    wd_arm_exception_handler_t handler;
};

struct wd_config_t {
    wd_mode_t wd_mode;
    wd_arm_exception_handler_t handler;   // null: the default handler
    wd_arc_config_t arc_configs[2];       // the other processors; not used on this core
};

enum system_info_powerup_reason_t : uint16_t {
    POWERUP_REASON_NORMAL = 256,
    POWERUP_REASON_ARM_WD = 257,
    POWERUP_REASON_ARC1_CTRL_WD = 258,
    POWERUP_REASON_ARC2_CTRL_WD = 259,
};

// Hardware layer.
vltr_rc_t wd_hw_init(int mode);
vltr_rc_t wd_hw_enable(int enable);
int wd_hw_enable_get();
void wd_hw_kick();
void wd_hw_clear_intr();

// ARM watchdog.
vltr_rc_t wd_init(const wd_config_t* config);
vltr_rc_t wd_enabled_set(int enable);
vltr_rc_t wd_enabled_get(int* enabled);
vltr_rc_t system_info_wd_enable_get(int cpu_id, int* enabled);
vltr_rc_t system_info_wd_enable_set(int cpu_id, int enable);
irqreturn_t arm_wd_exc_handler_core(unsigned int irq, void* dev);
[[noreturn]] void arm_wd_exc_handler_default(exception_arm_info_t* info);
// Stops kicking (tests): the watchdog then expires.
void wd_kick_stop();

void system_info_powerup_reason_check();
void system_info_powerup_reason_set(unsigned reason);
unsigned system_info_powerup_reason_get();

vltr_rc_t system_reboot(int pcb);

// Start-up step: initialises the watchdog and enables it unless "wd_enable" says 0.
vltr_rc_t sys_init_wd();
