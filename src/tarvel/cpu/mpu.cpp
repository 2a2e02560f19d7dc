// The MPU region table and its programming through CP15.

#include "tarvel/cpu/mpu.h"

#include <array>

#include "chip_cp15.h"
#include "tarvel/platform/bug.h"

namespace {

constexpr int kEINVAL = 22;
// Highest region number accepted, so ids run from 0 to 11; the table uses 0 to 8.
constexpr uint8_t kMaxRegion = 11;

constexpr uint32_t KiB = 1024, MiB = 1024 * 1024;

// Programmed in this order; higher-numbered regions win where they overlap.
constexpr std::array<tarvel_mpu_region, 9> kRegions = {{
    {TARVEL_MPU_RGN_0, 0x41000000, 2 * MiB, TARVEL_MPU_RGN_TYPE_SHARED_DEVICE, TARVEL_MPU_RGN_ACCESS_RWX, 1},
    {TARVEL_MPU_RGN_1, 0xFFFF0000, 64, TARVEL_MPU_RGN_TYPE_NORMAL_CACHEABLE, TARVEL_MPU_RGN_ACCESS_RX, 1},
    {TARVEL_MPU_RGN_2, 0x00000000, 32 * MiB, TARVEL_MPU_RGN_TYPE_NORMAL_NON_CACHEABLE, TARVEL_MPU_RGN_ACCESS_RW, 1},
    {TARVEL_MPU_RGN_3, 0x00000000, 128, TARVEL_MPU_RGN_TYPE_NORMAL_NON_CACHEABLE, TARVEL_MPU_RGN_ACCESS_RX_PRIV, 1},
    {TARVEL_MPU_RGN_4, 0x41140000, 128 * KiB, TARVEL_MPU_RGN_TYPE_SHARED_DEVICE, TARVEL_MPU_RGN_ACCESS_RW, 1},
    {TARVEL_MPU_RGN_5, 0x04000000, 1 * MiB, TARVEL_MPU_RGN_TYPE_SHARED_DEVICE, TARVEL_MPU_RGN_ACCESS_RW, 1},
    {TARVEL_MPU_RGN_6, 0x50000000, 128 * MiB, TARVEL_MPU_RGN_TYPE_NORMAL_CACHEABLE, TARVEL_MPU_RGN_ACCESS_RW, 1},
    {TARVEL_MPU_RGN_7, 0x50000000, 8 * MiB, TARVEL_MPU_RGN_TYPE_NORMAL_CACHEABLE, TARVEL_MPU_RGN_ACCESS_RX, 1},
    {TARVEL_MPU_RGN_8, 0x02000000, 32 * MiB, TARVEL_MPU_RGN_TYPE_SHARED_DEVICE, TARVEL_MPU_RGN_ACCESS_RW, 1},
}};

}  // namespace

// Because the size is a power of two, counting its trailing zeros gives log2. The size register
// takes log2 - 1 above the enable bit: 2 MiB has log2 21, so the field is 20 and the enabled value
// is 41. The base must be a multiple of the size, which the caller has to ensure.
int tarvel_mpu_region_set(const tarvel_mpu_region* region) {
    uint32_t size = region->size;
    if (region->id > kMaxRegion || size < 32 || (size & (size - 1)) != 0) return -kEINVAL;
    uint32_t log2 = uint32_t(__builtin_ctz(size));
    // RGNR selects the region that the next three register writes apply to, so it must be written
    // first.
    cp15_write(cp15_reg::RGNR, region->id);
    cp15_write(cp15_reg::DRBAR, region->base);
    cp15_write(cp15_reg::DRSR, ((log2 - 1) << 1) | (region->enable & 1u));
    cp15_write(cp15_reg::DRACR, uint32_t(region->type) | region->access);
    return 0;
}

int tarvel_mpu_region_get(uint8_t id, tarvel_mpu_region* region) {
    if (id > kMaxRegion) return -kEINVAL;
    // Reading also goes through the selector, so the call leaves RGNR pointing at this region.
    cp15_write(cp15_reg::RGNR, id);
    uint32_t drsr = cp15_read(cp15_reg::DRSR);
    uint32_t dracr = cp15_read(cp15_reg::DRACR);
    region->id = id;
    region->base = cp15_read(cp15_reg::DRBAR);
    // Reverses the encoding of tarvel_mpu_region_set: 41 gives field 20, then 1 << 21, which is 2
    // MiB.
    region->size = 1u << (((drsr >> 1) & 0x1Fu) + 1);
    region->type = uint8_t(dracr & 3u);
    region->access = uint16_t(dracr & 0x700u);
    region->enable = uint8_t(drsr & 1u);
    return 0;
}

void tarvel_mpu_enable_disable(uint32_t value) {
    // The DSB lets pending memory accesses finish under the old setting; the ISB after the write
    // makes later instructions run under the new one.
    cpu_dsb();
    cp15_write(cp15_reg::SCTLR, cp15_read(cp15_reg::SCTLR) | value);
    cpu_isb();
}

// Only loads the table; start turns the MPU on afterwards, once the regions are in place.
void set_cpu_mpu_ioregions() {
    for (const tarvel_mpu_region& r : kRegions) {
        int rc = tarvel_mpu_region_set(&r);
        BUG_ON(FAILED(rc));
    }
}

void early_tarvel_mpu_init() { set_cpu_mpu_ioregions(); }
