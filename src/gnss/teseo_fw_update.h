// The Teseo firmware update over the receiver's NMEA UART: the running firmware is asked into
// its update mode (or, in recovery mode, the receiver is reset and its boot loader caught),
// then the boot loader's binary flasher protocol carries the image: synchronisation, an options
// record, the erase acknowledgements, the image in 16 KiB chunks each acknowledged, and the
// CRC verdict. A reader thread turns the receiver's bytes into replies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gnss/gnss.h"

struct gnss_teseo_fw_update_params_t {
    const void* fw_image;
    size_t fw_image_size;
    uart_speed_bps_t nmea_speed_bps;       // before and after the update; 0: sense it
    uart_speed_bps_t download_speed_bps;   // the line speed of the image transfer
    int erase_nvm_area;
    size_t nvm_area_size_kb;               // copied into the options record; 0: 0x90000
    int recovery_mode;                     // reset the receiver and talk to its boot loader
    vltr_thread_sched_t sched_params;      // the reader thread's priority
};

// The 20-byte options record, little-endian, sent as is.
struct __attribute__((packed)) dx_image_options_t {
    uint8_t erase_nvm;
    uint8_t program_only;
    uint8_t reserved;
    uint8_t baud_rate;
    uint32_t firmware_size;
    uint32_t firmware_crc;
    uint32_t nvm_address_offset;
    uint32_t nvm_size;
};
static_assert(sizeof(dx_image_options_t) == 20);

// Remembers the link and the reset hook and takes the update-mode replies; 2 for a null record.
vltr_rc_t teseo_fw_update_init(gnss_nmea_t* gnss_nmea, gnss_hw_reset_t hw_reset);
// 0 after a complete update; 4 before teseo_fw_update_init; 2 no image; 3 unsupported speed;
// 15 a wrong or missing reply; 20 a short write; else the failing step's code.
vltr_rc_t gnss_teseo_fw_update(const gnss_teseo_fw_update_params_t* params);
// The image's CRC: CRC-32 over the size's four little-endian bytes, then the image.
uint32_t teseo_fw_image_crc(const void* image, size_t size);
