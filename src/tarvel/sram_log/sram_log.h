// The SRAM log: up to 8 KiB of console text and a panic flag in internal SRAM, kept across a
// reset. In console-disabled mode the console's debug output lands here; after a fatal error
// the next boot prints it through syslog.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarvel/platform/vltr_rc.h"

#define SRAM_LOG_ADDR 0x41140800u
#define SRAM_LOG_MAGIC 0xAB21997Eu
#define SRAM_LOG_TEXT_SIZE 8192u

// Section .gp_sram_log: never cleared by the reset handler.
struct __attribute__((packed)) sram_log_t {
    uint32_t magic;     // SRAM_LOG_MAGIC when the record is valid
    uint16_t length;    // bytes of text
    uint8_t panic;      // 0 or 1
    char text[SRAM_LOG_TEXT_SIZE];   // not zero-terminated
};

vltr_rc_t sram_log_clear();
vltr_rc_t sram_log_length_get(size_t* length);
vltr_rc_t sram_log_read(char* buf, size_t* size);
// Appends whole or not at all (11 when it does not fit). Safe from any thread or interrupt.
vltr_rc_t sram_log_append(const char* buf, size_t n);
// For tests: a call made inside an append, between the room check and the copy, where an
// interrupt would take an unmasked writer's room (null: none).
void sram_log_append_hook_set(void (*hook)());
vltr_rc_t sram_log_panic_set(int panic);
vltr_rc_t sram_log_panic_get(int* panic);
vltr_rc_t sram_log_print_to_syslog(int level);
// Start-up step: prints the log when the panic flag is set, then clears it.
vltr_rc_t sram_log_dump_and_clear();
