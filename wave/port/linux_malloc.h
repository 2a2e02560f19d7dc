// The tracked heap: every block comes from the kernel byte pool "malloc_pool" with its record
// (size, caller's file and line) in front of it; allocation and release are O(1), and released
// small blocks are kept for reuse, most of them by the thread that released them, so the steady
// traffic makes no kernel call and takes no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarvel/log/log.h"

void linux_api_init();
void linux_api_exit();
void linux_malloc_init();
void linux_malloc_exit();
void linux_tools_init();
void linux_tools_exit();

void* __linux_malloc(int64_t size, const char* caller, const char* file, int line);
void __linux_free(void* block, const char* caller, const char* file, int line);
void* linux_realloc(void* block, int32_t size);

// Releases log "linux_free caller is ..." at debug level only while this is on (off at start).
void linux_malloc_debug_set(bool on);

// Live tracked blocks and the bytes their callers asked for (diagnostics and tests).
size_t linux_malloc_block_count();
int64_t linux_malloc_bytes_in_use();

#define linux_malloc(size) __linux_malloc((size), "linux_malloc", vltr_basename(__FILE__), 30)
#define linux_free(block) __linux_free((block), "linux_free", vltr_basename(__FILE__), 35)
