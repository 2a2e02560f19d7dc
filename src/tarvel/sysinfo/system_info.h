// The system-information record: a snapshot of the kernel's objects and of the heap, at a
// fixed address where a debugger or another processor finds it. The fatal path takes it and
// freezes it; the command line refreshes it on demand. Also the debug dumps that print it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarvel/platform/vltr_rc.h"
#include "tx_exception_info.h"

#define SYSTEM_INFO_ADDR 0x53C00000u
#define SYSTEM_INFO_AREA_SIZE 0x40000u   // the section's size on this platform
#define SYSTEM_INFO_LOCK_FREE 255u

// The firmware heap's figures (mallinfo's fields, fw_malloc.h).
struct system_info_mallinfo_t {
    int arena, ordblks, smblks, hblks, hblkhd, usmblks, fsmblks, uordblks, fordblks, keepcost;
};

// Section .system_info, one record per CPU (only the ARM one here). The lock word and the heap
// part sit on cache lines of their own.
struct SYSTEM_INFO {
    alignas(32) volatile uint32_t system_info_lock;   // 255 free, else the id of the CPU that took it
    TX_EXCEPTION_INFO tx_exception_info __attribute__((aligned(32)));
    system_info_mallinfo_t malloc_info __attribute__((aligned(32)));
    int32_t sbrk_headroom;
};

struct system_info_config_t {
    void* arc1_rpc_client;   // not used on this core
    void* arc2_rpc_client;
};

vltr_rc_t system_info_init(system_info_config_t* config);
// Refreshes the record; with `take` the record is frozen for good. 6 when already taken.
vltr_rc_t system_info_prepare(int take);
SYSTEM_INFO* system_info_get(int cpu_id);
void dump_system_info();
// The record's lines without their line ends, each handed to `sink`: the heap and the kernel's
// header, and with `full` the kernel's state and one block per captured object (an empty name
// prints `null_name`).
using system_info_line_t = void (*)(void* context, const char* line);
void system_info_print(const SYSTEM_INFO& record, bool full, system_info_line_t sink, void* context,
                       const char* null_name);

// Debug dumps.
void debug_info_stack_dump(const uint32_t* words, size_t count);
void debug_thread_state_print();
