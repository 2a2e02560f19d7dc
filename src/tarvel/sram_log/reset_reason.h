// Why the unit reset: a word in internal SRAM written just before a deliberate reset, and three
// counters kept in a file on volume B:, counted at each boot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarvel/platform/vltr_rc.h"

#define RESET_REASON_ADDR 0x41144B80u   // section .gp_sram_reset_reason
#define RESET_REASON_MAGIC_SW 0x55AA55ACu
#define RESET_REASON_MAGIC_WD 0x55AA55ABu
#define RESET_REASON_STATS_PATH "B:/reset_reason.stats"

enum sys_init_reason {
    RESET_REASON_WD = 0,
    RESET_REASON_SW = 1,
    RESET_REASON_DEFAULT = 2,
    RESET_REASON_COUNT = 3,
};

struct sys_reset_counter {
    const char* name;
    size_t value;
    uint32_t magic;
};

void reset_reason_set(int value);
// The word as it stands (before the start-up step counts and clears it).
uint32_t reset_reason_get();
// Start-up step: counts the word into the counter file at `path` and clears the word.
vltr_rc_t reset_reason_update(const char* path);
