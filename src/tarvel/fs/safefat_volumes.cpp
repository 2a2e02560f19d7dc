// The volume table and the mounting of the volumes at start-up.

#include <array>
#include <cstdlib>
#include <cstring>

#include "fat_api.h"
#include "tarvel/fs/fat_file.h"
#include "tarvel/fs/fs_deps.h"
#include "tarvel/fs/fs_spi_port.h"
#include "tarvel/fs/safefat.h"
#include "tarvel/fs/safefat_posix.h"
#include "tarvel/libc/posix_file.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/nvm/nor_reserved_space.h"
#include "tarvel/platform/bug.h"
#include "tarvel/libc/fw_malloc.h"

namespace {

constexpr std::array<safefat_vol_t, SAFEFAT_VOL_COUNT> kVolumes = {{
    {VLTR_FS_SDCARD_VOL_ID, 'A', "A:", "SD CARD", 3},
    {VLTR_FS_NOR_FLASH_VOL_ID, 'B', "B:", "NOR FLASH", 1},
    {VLTR_FS_NAND_FLASH_VOL_ID, 'C', "C:", "NAND FLASH", 3},
    {VLTR_FS_RAM_VOL_ID, 'D', "D:", "RAM FLASH", 1},
    {VLTR_FS_USB_VOL_ID, 'E', "E:", "USB", 3},
}};

// How the out-of-memory message names each volume.
constexpr std::array<const char*, SAFEFAT_VOL_COUNT> kVolumeDescription = {
    "SD card partition", "NOR flash partition", "NAND flash partition", "RAM partition",
    "USB flash partition",
};

// Translation-layer drive by volume; kNoFtlDrive for volumes on other media.
constexpr uint8_t kNoFtlDrive = 0xFF;
constexpr std::array<uint8_t, SAFEFAT_VOL_COUNT> kFtlDrive = {kNoFtlDrive, 1, 0, 2, kNoFtlDrive};

constexpr uint32_t kFtlMemSize = 32768;
alignas(8) unsigned char g_ftl_mem[kFtlMemSize];

constexpr unsigned long kRamImageSize = 0x400000;
constexpr uint8_t kFtlDriveNor = 1, kFtlDriveRam = 2;

// The flash reservation: the boot area and firmware partitions below the file system.
constexpr t_nor_flash_reserved_space kReservation = {1, 0x600000, 0x1C00000, 0, 0, 0};

// The SD card: chip select on GPIO 30, SPI device 1 as master, 8-bit frames, clock idle low,
// first-edge phase, DMA channels 3 (transmit) and 2 (receive). The port keeps using it.
constexpr gpio_num_t kSdChipSelect = 30;
mmcsd_spi_driver_config_t g_sd_config;

// Why the SD card did not mount, by the kit's code.
struct CardTrouble {
    unsigned char code;
    const char* why;
};
constexpr std::array<CardTrouble, 5> kCardTrouble = {{
    {F_ERR_INITFUNC, "no card answers"},
    {F_ERR_INVALIDMEDIA, "it holds no FAT file system and is not blank; left as it is"},
    {F_ERR_MEDIAERROR, "it cannot be read"},
    {F_ERR_WRITEPROTECT, "it is blank and write-protected"},
    {F_ERR_NOMOREENTRY, "it is blank and too small to format"},
}};

const char* card_trouble(unsigned char code) {
    for (const CardTrouble& t : kCardTrouble)
        if (t.code == code) return t.why;
    return "the file system refused it";
}

// The card is mounted through the SPI port; a blank card is formatted on first use. Whatever
// else happens (no card, a card holding something else) the volume is only left unmounted, with
// a log line saying why.
void sd_card_mount() {
    g_sd_config = {kSdChipSelect,
                   {1, SPI_MODE_MASTER, 8, SPI_CLOCK_POLARITY_IDLE_LOW, SPI_CLOCK_PHASE_1ST_EDGE, 0, 0, 3, 2}};
    if (spi_divisor_set(&g_sd_config.spi_config, SPI_RATE_10_MHZ) != VLTR_OK) return;
    unsigned char rc = fm_initvolume(VLTR_FS_SDCARD_VOL_ID, mmcsd_initfunc,
                                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&g_sd_config)));
    if (rc == F_ERR_NOTFORMATTED) rc = fm_format(VLTR_FS_SDCARD_VOL_ID, long(kVolumes[VLTR_FS_SDCARD_VOL_ID].fat_type));
    if (rc != F_NO_ERROR) VLTR_LOG(LOG_ERR, "SD card not mounted (%d): %s", int(rc), card_trouble(rc));
}

// A volume is mounted unless its boot parameter reads 0 (a 2-byte buffer: one digit).
bool volume_enabled(const char* param) {
    char value[2] = {};
    size_t size = sizeof value;
    if (bootparam_get(param, value, &size) != VLTR_OK) return true;
    return std::strtol(value, nullptr, 10) != 0;
}

}  // namespace

vltr_rc_t safefat_vol_get(unsigned vol_id, const safefat_vol_t** vol) {
    if (vol_id >= kVolumes.size() || !vol) return VLTR_ERR_INVALID_ARG;
    *vol = &kVolumes[vol_id];
    return VLTR_OK;
}

vltr_rc_t safefat_vol_id_get(char drive, safefat_vol_id_t* vol_id) {
    if (!vol_id) return VLTR_ERR_UNSPECIFIED;
    if (drive < 'A' || drive > 'E') return VLTR_ERR_INVALID_STATE;
    *vol_id = safefat_vol_id_t(drive - 'A');
    return VLTR_OK;
}

vltr_rc_t safefat_ftldrv_index(safefat_vol_id_t vol_id, uint8_t* index) {
    if (!index || vol_id >= kFtlDrive.size() || kFtlDrive[vol_id] == kNoFtlDrive) return VLTR_ERR_INVALID_ARG;
    *index = kFtlDrive[vol_id];
    return VLTR_OK;
}

int safeFat_nand_exist(void) { return 0; }

int safefat_thread_enabled(void) {
    int err = f_enterFS();
    if (err == F_NO_ERROR) return 0;
    int e = safefat_get_errno_posix(err);
    VLTR_LOG(LOG_ERR, "f_enterFS failed. safefat_errno %d", e);
    return e;
}

vltr_rc_t safeFAT_sw_init(void) {
    unsigned char err = fn_init();
    if (err != F_NO_ERROR) {
        fw::printf("f_init failed, err=%d", err);
        return VLTR_ERR_UNSPECIFIED;
    }
    fs_control_init();
    return VLTR_OK;
}

vltr_rc_t safeFAT_flash_fs_init(uint32_t* used, uint8_t ftl_drive, safefat_vol_id_t vol_id) {
    unsigned long need = 0;
    if (vol_id >= kVolumes.size()) {
        VLTR_LOG(LOG_ERR, "Volume-id is invalid: %d", vol_id);
        return VLTR_ERR_NO_MEMORY;
    }
    if (ftldrive_getmem(ftl_drive, &need) != 0 || *used + need > kFtlMemSize) {
        VLTR_LOG(LOG_ERR, "Not enough memory for %s", kVolumeDescription[vol_id]);
        return VLTR_ERR_NO_MEMORY;
    }
    ftldrive_setmem(ftl_drive, g_ftl_mem + *used, need);
    *used += uint32_t(need);

    uint8_t index;
    if (safefat_ftldrv_index(vol_id, &index) != VLTR_OK) return VLTR_ERR_INVALID_ARG;
    unsigned char rc = fm_initvolume(vol_id, ftl_initfunc, index | 0x80000000ul);
    if (rc == F_ERR_NOTFORMATTED) {
        rc = fm_format(vol_id, long(kVolumes[vol_id].fat_type));
        if (rc != F_NO_ERROR) {
            VLTR_LOG(LOG_ERR, "Failed f_format %d, VolId: %d", rc, vol_id);
            return VLTR_ERR_UNSPECIFIED;
        }
    } else if (rc != F_NO_ERROR) {
        VLTR_LOG(LOG_ERR, "Failed f_initvolume (%d), VolId: %d", rc, vol_id);
        return VLTR_ERR_UNSPECIFIED;
    }
    return VLTR_OK;
}

vltr_rc_t safeFAT_init(void) {
    int err = f_enterFS();
    BUG_ON(err != F_NO_ERROR);

    // The SD card volume's mount result is not checked: a missing card is no failure.
    if (volume_enabled("sd_fs_enable")) sd_card_mount();

    ftl_init(&kReservation);

    uint32_t used = 0;
    if (volume_enabled("flash_fs_enable")) {
        vltr_rc_t rc = safeFAT_flash_fs_init(&used, kFtlDriveNor, VLTR_FS_NOR_FLASH_VOL_ID);
        if (rc != VLTR_OK) {
            fw::printf("Failed to mount NOR flash file-system");
            return rc;
        }
    }

    if (volume_enabled("ram_fs_enable")) {
        // The image is taken once and kept for the run; without it the volume cannot mount.
        static unsigned char* ram_image = static_cast<unsigned char*>(fw::malloc(kRamImageSize));
        vltr_rc_t rc = VLTR_ERR_NO_MEMORY;
        if (ram_image && nor_drv_mem_ram_init(kRamImageSize, ram_image) == 0)
            rc = safeFAT_flash_fs_init(&used, kFtlDriveRam, VLTR_FS_RAM_VOL_ID);
        if (rc != VLTR_OK) {
            fw::printf("Failed to mount NOR RAM flash file-system");
            return rc;
        }
    }

    fat_init_file_pool();
    safefat_posix_register();
    fs_syslog_fat_init();
    return VLTR_OK;
}
