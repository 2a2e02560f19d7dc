// The NOR flash partition table: up to 16 partitions below the file system (boot area at the
// bottom, firmware partitions, the one-time-programmable serial area right below the file
// system). Loaded from its fixed place on flash, or built by default; whole-partition rewrite,
// partial read and a one-way lock for lockable partitions, over the driver's raw operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarvel/platform/vltr_rc.h"

#define NORFL_PART_TYPE_MAIN_IMAGE 0x1u
#define NORFL_PART_TYPE_OTP 0x80u
#define NORFL_PART_TYPE_LOCKABLE 0x100u
#define NORFL_PART_TYPE_LOCKED 0x200u   // replaces LOCKABLE once locked

#define NORFL_PART_COUNT 16

struct norfl_part_info_t {
    uint32_t part_offset;   // flash byte address
    uint32_t part_size;     // bytes
    uint32_t part_type;
};

struct norfl_part_table_t {
    norfl_part_info_t part_info[NORFL_PART_COUNT];
};

typedef uint8_t norfl_part_num_t;

enum norfl_next_boot_t {
    NORFL_NEXT_BOOT_MAIN = 0,
    NORFL_NEXT_BOOT_RESCUE = 1,
    NORFL_NEXT_BOOT_FLASHER = 2,
};

vltr_rc_t norfl_init(void);
vltr_rc_t norfl_part_table_read(norfl_part_table_t* table);
// Erases the whole partition and writes the data from its start; the rest stays erased.
vltr_rc_t norfl_part_rewrite(norfl_part_num_t part_num, const void* data, size_t data_size);
vltr_rc_t norfl_part_read(norfl_part_num_t part_num, uint32_t offset, void* data, size_t data_size);
vltr_rc_t norfl_part_lock(norfl_part_num_t part_num);
// Not supported (3): the boot selection lives in the reboot path.
vltr_rc_t norfl_next_boot_set(norfl_next_boot_t next);
vltr_rc_t norfl_next_boot_get(norfl_next_boot_t* next);

// Forgets the table and the driver handle, as before norfl_init (a flash swapped under test).
void norfl_reset(void);
