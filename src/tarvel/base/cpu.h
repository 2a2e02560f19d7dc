// Small CPU services: the clock setting, the CPU identity, cache maintenance of shared memory,
// calibrated delays and the ADC/DAC configuration.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarvel/platform/vltr_rc.h"
#include "tx_api.h"

enum cpu_clock { CPU_CLOCK_240MHZ = 0, CPU_CLOCK_360MHZ = 1, CPU_CLOCK_NA = 2 };

enum cpu_id_t { CPU_ID_ARM = 0, CPU_ID_ARC1 = 1, CPU_ID_ARC2 = 2, CPU_ID_MAX = 2 };

#define CACHE_LINE_SIZE 32u

// The clock record shared with the chip's other processors (64 bytes, its own section): its first
// word is 120000 at 240 MHz and 180000 at 360 MHz.
struct cpu_clock_shared_t {
    uint32_t khz_half;
    uint8_t reserved[60];
};
extern cpu_clock_shared_t cpu_clock;

void tarvel_cpu_clock_init();
vltr_rc_t tarvel_cpu_clock_get(enum cpu_clock* clock);

cpu_id_t tarvel_get_cpu_id();
void tarvel_set_cpu_id(cpu_id_t id);

void tarvel_shm_commit(const void* base, size_t size);
void tarvel_shm_update(const void* ptr, size_t size);

void tarvel_disable_all_intr();
void tarvel_enable_all_intr();

// Loop turns of a busy wait: 33 per microsecond at 360 MHz, 22 at 240 MHz.
uint32_t bloop_turns(uint32_t usecs);
void bloop(uint32_t usecs);
// No-operations of the pause before each NOR flash access: 12 at 360 MHz, 8 at 240 MHz.
unsigned hcc_nor_flash_access_nops();
void hcc_nor_flash_access_delay();

void tarvel_adc_configuration();

void stack_error_handler(TX_THREAD* thread);
