// The SLx97 secure element's host: the SPI link to the device, the keys shared with it, its
// message protocol and the HSM service table on top, and the host's start-up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "security/hsm/host/common/hsm_msg.h"
#include "security/hsm/vtable/hsm_vtable.h"
#include "tarvel/crypto/crypto_types.h"
#include "tarvel/dma/hdmac.h"
#include "tarvel/gpio/gpio.h"
#include "tarvel/platform/vltr_rc.h"
#include "tarvel/spi/spi.h"

struct mib_service_t;

struct slx97_host_io_config_t {
    spi_device_id_t spi_device_id;
    hdmac_channel_id_t tx_dma_channel;
    hdmac_channel_id_t rx_dma_channel;
    gpio_num_t gpio_num;
};

struct slx97_host_sec_config_t {
    uint32_t sec_version_min;             // lowest acceptable communication security version: 1 or 2
    uint8_t sec_session_key_usage_limit;  // 8..63, sent to the device at NVM initialisation
    int sec_master_key_external;          // 0: the master pair is derived at start-up
};

// The board's security configuration; a board may replace it.
extern const slx97_host_sec_config_t tarvel_user_slx97_host_sec_config;

struct slx97_host_sec_key_t {
    aes_key_t authentication_key;   // AES-CMAC
    aes_key_t encryption_key;       // AES-CBC
};

// The chip information as the device sends it (86 bytes; multi-byte fields little-endian).
struct __attribute__((packed)) slx97_chip_info_t {
    uint8_t cimIdentifier;
    uint8_t platformIdentifier;
    uint8_t modeIdentifier;
    uint8_t romCode[2];
    uint8_t chipType_1[2];
    uint8_t chipType_2[4];
    uint8_t designStep[2];
    uint8_t batchNumber_1;
    uint8_t batchNumber_2;
    uint8_t batchNumber_3[2];
    uint8_t batchNumber_4;
    uint8_t batchNumber_5;
    uint8_t chipPositionX[2];
    uint8_t chipPositionY[2];
    uint8_t trackingInfo[8];
    uint8_t firmwareIdentifier[4];
    uint8_t bosRomVersion[4];
    uint8_t bosPatchVersion[4];
    uint8_t individualLength;
    uint8_t indLowerTempLimit;
    uint8_t indUpperTempLimit;
    uint8_t indOscFreq;
    uint8_t indFeatures;
    uint8_t indFeatures1;
    uint8_t rfu[27];
    uint8_t vltr_firmware_ver_tuple[4];    // major·10,000,000 + minor·1,000 + patch
    uint8_t vltr_firmware_build_num[2];
    uint8_t vltr_firmware_build_info[4];   // bit 0: open build, bit 1: ISO 7816 interface
};
static_assert(sizeof(slx97_chip_info_t) == 86);

// Link and message counters: 0..37 by message type, then the link's own.
enum slx97_host_stats_type_t : unsigned {
#define SLX97_STATS_APP(name) SLx97_HOST_STATS_APP_##name,
    HSM_MSG_TYPES(SLX97_STATS_APP)
#undef SLX97_STATS_APP
    SLx97_HOST_STATS_TRANS_CMD_CRC_VALUE_ERROR,
    SLx97_HOST_STATS_TRANS_CMD_CRC_LENGTH_ERROR,
    SLx97_HOST_STATS_TRANS_CMD_WRITE,
    SLx97_HOST_STATS_TRANS_CMD_NONE,
    SLx97_HOST_STATS_TRANS_CMD_AUTH,
    SLx97_HOST_STATS_TRANS_CMD_ENCRYPT_AUTH,
    SLx97_HOST_STATS_TRANS_CMD_ENCRYPT_AUTH_MASTER,
    SLx97_HOST_STATS_TRANS_CMD_EXE,
    SLx97_HOST_STATS_TRANS_RSP_CRC_VALUE_ERROR,
    SLx97_HOST_STATS_TRANS_RSP_CRC_LENGTH_ERROR,
    SLx97_HOST_STATS_TRANS_RSP_READ,
    SLx97_HOST_STATS_TRANS_RSP_NONE,
    SLx97_HOST_STATS_TRANS_RSP_ENCRYPT,
    SLx97_HOST_STATS_TRANS_RSP_ENCRYPT_AUTH,
    SLx97_HOST_STATS_NUM,
};
static_assert(SLx97_HOST_STATS_TRANS_CMD_CRC_VALUE_ERROR == 38 && SLx97_HOST_STATS_NUM == 52);

struct slx97_host_stats_t {
    uint32_t count[SLx97_HOST_STATS_NUM];
};

struct mibstat_slx97Mib_t {
    uint32_t slx97CmdWriteCnt;
    uint32_t slx97CmdExeCnt;
    uint32_t slx97RspReadCnt;
    uint32_t slx97CmdCrcErrorCnt;
    uint32_t slx97RspCrcErrorCnt;
    uint32_t slx97CmdNoSecCnt;
    uint32_t slx97CmdSecCnt;
    uint32_t slx97RspNoSecCnt;
    uint32_t slx97RspSecCnt;
    uint32_t slx97RspErrorCnt;
};

// The device firmware's version (major·10,000,000 + minor·1,000 + patch), 0 until read.
extern uint32_t slx97_firmware_version;

vltr_rc_t slx97_host_init(const slx97_host_io_config_t* io_config, const slx97_host_sec_config_t* sec_config);
vltr_rc_t slx97_host_sec_init(const slx97_host_sec_key_t* master_key);
vltr_rc_t slx97_host_hsm_service_get(hsm_service_t** service_ptr);

vltr_rc_t slx97_chip_info_get(slx97_chip_info_t* info);
// "%u.%u.%u-%u#%s#%s": 0 when it fits, 19 when it was cut.
vltr_rc_t slx97_firmware_info_str_get(const slx97_chip_info_t* info, char* firmware_info,
                                      size_t firmware_info_size);

void slx97_host_stats_clear();
void slx97_host_stats_get(slx97_host_stats_t* stats);
vltr_rc_t mibstat_get_slx97Mib(mib_service_t* service, mibstat_slx97Mib_t* value);
vltr_rc_t mibstat_reset_slx97Mib(mib_service_t* service);
