// The unit's FAT volumes: the fixed volume table, mounting at start-up, kit error codes as
// errno values, and thread registration with the file system.
#pragma once

#include <cstdint>
#include <ctime>

#include "tarvel/platform/vltr_rc.h"

enum safefat_vol_id_t : uint8_t {
    VLTR_FS_SDCARD_VOL_ID = 0,
    VLTR_FS_NOR_FLASH_VOL_ID = 1,
    VLTR_FS_NAND_FLASH_VOL_ID = 2,
    VLTR_FS_RAM_VOL_ID = 3,
    VLTR_FS_USB_VOL_ID = 4,
};

#define SAFEFAT_VOL_COUNT 5

struct safefat_vol_t {
    safefat_vol_id_t id;
    char drive;
    const char* name;        // the volume's path prefix ("B:")
    const char* type_name;
    uint32_t fat_type;       // handed to the kit's format
};

// Start-up, in this order: the kit, then the volumes.
vltr_rc_t safeFAT_sw_init(void);
vltr_rc_t safeFAT_init(void);
int safeFat_nand_exist(void);
// Mounts a volume over translation-layer drive `ftl_drive`, taking its memory from the shared
// area; *used counts what earlier mounts took.
vltr_rc_t safeFAT_flash_fs_init(uint32_t* used, uint8_t ftl_drive, safefat_vol_id_t vol_id);

vltr_rc_t safefat_vol_get(unsigned vol_id, const safefat_vol_t** vol);
vltr_rc_t safefat_vol_id_get(char drive, safefat_vol_id_t* vol_id);
vltr_rc_t safefat_ftldrv_index(safefat_vol_id_t vol_id, uint8_t* index);

// Registers the calling thread with the file system: 0 or a negative errno.
int safefat_thread_enabled(void);

// A kit error code as a negative errno (-22 for a code outside 0..39).
int safefat_get_errno_posix(int kit_error);
// FAT time and date words as a POSIX time (local time); 0 when they convert to nothing.
time_t safefat_convert_hcc_time_to_posix(uint16_t fat_time, uint16_t fat_date);
