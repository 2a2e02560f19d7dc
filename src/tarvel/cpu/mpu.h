// The Cortex-R4 memory protection unit: the region record and the fixed region table.
#pragma once

#include <cstdint>

enum tarvel_mpu_rgn_id : uint8_t {
    TARVEL_MPU_RGN_0, TARVEL_MPU_RGN_1, TARVEL_MPU_RGN_2, TARVEL_MPU_RGN_3,
    TARVEL_MPU_RGN_4, TARVEL_MPU_RGN_5, TARVEL_MPU_RGN_6, TARVEL_MPU_RGN_7,
    TARVEL_MPU_RGN_8, TARVEL_MPU_RGN_9, TARVEL_MPU_RGN_10, TARVEL_MPU_RGN_11,
};

// Bit patterns of the region access control register (TEX/C/B, AP, XN).
enum tarvel_mpu_rgn_type : uint8_t {
    TARVEL_MPU_RGN_TYPE_SHARED_DEVICE = 1,
    TARVEL_MPU_RGN_TYPE_NORMAL_CACHEABLE = 3,
    TARVEL_MPU_RGN_TYPE_NORMAL_NON_CACHEABLE = 8,
};

enum tarvel_mpu_rgn_access : uint16_t {
    TARVEL_MPU_RGN_ACCESS_RWX = 0x0300,
    TARVEL_MPU_RGN_ACCESS_RX_PRIV = 0x0500,
    TARVEL_MPU_RGN_ACCESS_RX = 0x0600,
    TARVEL_MPU_RGN_ACCESS_RW = 0x1300,
    TARVEL_MPU_RGN_ACCESS_NONE = 0x1000,
};

struct tarvel_mpu_region {
    uint8_t id;
    uint32_t base;
    uint32_t size;     // a power of two, at least 32
    uint8_t type;
    uint16_t access;
    uint8_t enable;
};

int tarvel_mpu_region_set(const tarvel_mpu_region* region);
int tarvel_mpu_region_get(uint8_t id, tarvel_mpu_region* region);
void tarvel_mpu_enable_disable(uint32_t value);
void set_cpu_mpu_ioregions();
void early_tarvel_mpu_init();
