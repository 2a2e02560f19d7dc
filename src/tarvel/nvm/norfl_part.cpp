// The partition table over the NOR driver's raw operations.
//
// A lock is a 16-bit 1 in the last two bytes of a lockable partition's block (erased flash
// reads 0xFFFF). It is read back at every start-up, whether the table was loaded from flash or
// built by default, so a lock survives a reboot.

#include "tarvel/nvm/norfl_part.h"

#include <algorithm>
#include <cstring>

#include "crc/crc.h"
#include "tarvel/log/log.h"
#include "tarvel/nvm/nor_cfi.h"
#include "tarvel/nvm/nvm_deps.h"

namespace {

constexpr uint32_t kMagic = 0x077013A7;
constexpr uint32_t kTableAddr = 0x110;
constexpr size_t kTableEntriesSize = NORFL_PART_COUNT * 12;   // 192
// On flash: a 4-byte magic, sixteen 12-byte entries, then a 4-byte CRC that covers the entries but
// not the magic.
constexpr size_t kTableSize = 4 + kTableEntriesSize + 4;       // 200
constexpr uint32_t kBootArea = 0x80000;
constexpr uint32_t kFlash32Mb = 0x2000000;
constexpr uint32_t kGnssWdKickMs = 60000;
constexpr norfl_part_num_t kOtpPart = 15;

// A non-null driver is the ready flag. A failed start can leave the table and geometry partly
// filled, so they count only while driver is set.
struct Module {
    norfl_part_table_t table;
    t_ftl_nor_driver* driver = nullptr;   // null: not initialised
    t_ftl_phy phy{};
    t_ftl_nor_phy nor_phy{};
    uint32_t block_size = 0;
    uint32_t fs_size = 0;
};

Module g_part;

// Size 0 makes part_args_check turn down any read or rewrite of the entry. The offset is
// 0xFFFFFFFF while no table is loaded, but 0 for the default table, where all-ones offsets would
// make check_alignment report the empty entries.
void table_clear(uint32_t offset) {
    for (norfl_part_info_t& e : g_part.table.part_info) e = {offset, 0, 0};
}

// Defined after g_part because objects in one source file are initialised in order of definition,
// and this constructor writes to g_part.
struct Init {
    Init() { table_clear(0xFFFFFFFF); }
} g_init;

// Joins the bytes by shifts, so p needs no alignment and the CPU's own byte order does not matter.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The free space a flash of this size must leave between the boot area and the file system.
uint32_t free_space_min(uint32_t flash_size) { return flash_size < kFlash32Mb ? 0x580000 : 0x780000; }

// Takes the block just below the top fs_size bytes, less two bytes for the lock marker. With 8 MiB
// of flash, a 0x100000 file system and 0x10000 blocks, the offset is 0x6F0000, the size 0xFFFE and
// the marker sits at 0x6FFFFE.
norfl_part_info_t otp_default() {
    const uint32_t flash = g_part.nor_phy.sz_flash_nor;
    return {flash - g_part.fs_size - g_part.block_size, g_part.block_size - 2,
            NORFL_PART_TYPE_OTP | NORFL_PART_TYPE_LOCKABLE};
}

// Called before each block erase and page write, so the gap between kicks is one flash operation
// and not a whole partition.
void kick_watchdogs() {
    wd_hw_kick();
    gnss_wd_kick(kGnssWdKickMs);
}

// Turns lockable entries whose marker is set into locked ones.
void part_table_init() {
    for (norfl_part_info_t& e : g_part.table.part_info) {
        if (!(e.part_type & NORFL_PART_TYPE_LOCKABLE)) continue;
        uint8_t marker[2] = {0xFF, 0xFF};
        // part_size leaves out the marker, so offset plus size is the marker's own address.
        uint32_t at = e.part_offset + e.part_size;
        uint16_t rc = g_part.driver->pf_nor_read_page_raw(g_part.driver, at, sizeof marker, marker);
        if (rc) {
            VLTR_LOG(LOG_ERR, "ftl driver read at address %lu failed, ftl_rc %d", (unsigned long)at, rc);
            continue;
        }
        // Bytes 01 00 give 1 and mean locked; erased flash gives 0xFFFF and the entry stays
        // lockable.
        if ((marker[0] | marker[1] << 8) == 1)
            e.part_type = (e.part_type & ~NORFL_PART_TYPE_LOCKABLE) | NORFL_PART_TYPE_LOCKED;
    }
}

// Only logs; start-up goes on. The two marker bytes are added back first: 0xFFFE becomes 0x10000,
// a whole block. Empty entries pass, as 0 is a multiple of any block size.
void check_alignment() {
    for (const norfl_part_info_t& e : g_part.table.part_info) {
        uint32_t size = e.part_size + ((e.part_type & (NORFL_PART_TYPE_LOCKABLE | NORFL_PART_TYPE_LOCKED)) ? 2 : 0);
        if (e.part_offset % g_part.block_size || size % g_part.block_size)
            VLTR_LOG(LOG_ERR, "Partition offset 0x%lx or size 0x%lx is not block size 0x%lx aligned",
                     (unsigned long)e.part_offset, (unsigned long)e.part_size, (unsigned long)g_part.block_size);
    }
}

// Clearing the handle makes the other calls refuse to work and lets a later norfl_init start again
// from the probe.
vltr_rc_t fail_init(vltr_rc_t rc) {
    g_part.driver = nullptr;
    return rc;
}

// The checks of rewrite and read, in their order.
vltr_rc_t part_args_check(norfl_part_num_t part_num, const void* data, size_t data_size) {
    // The number must be checked before it indexes the table. The size check comes ahead of the
    // driver check, so with a cleared table even a one-byte request ends in
    // VLTR_ERR_OUT_OF_BOUNDS, not VLTR_ERR_NOT_READY.
    if (!data || data_size == 0) {
        VLTR_LOG(LOG_ERR, "Invalid data_ptr %p or data_size %lu", data, (unsigned long)data_size);
        return VLTR_ERR_INVALID_ARG;
    }
    if (part_num >= NORFL_PART_COUNT) {
        VLTR_LOG(LOG_ERR, "part_num %d exceeds total partitions number %d", part_num, NORFL_PART_COUNT);
        return VLTR_ERR_NOT_SUPPORTED;
    }
    const norfl_part_info_t& e = g_part.table.part_info[part_num];
    if (data_size > e.part_size) {
        VLTR_LOG(LOG_ERR, "data_size %lu exceed maximum size %lu for partition %d", (unsigned long)data_size,
                 (unsigned long)e.part_size, part_num);
        return VLTR_ERR_OUT_OF_BOUNDS;
    }
    if (!g_part.driver) {
        VLTR_LOG(LOG_ERR, "nor flash is not initialized");
        return VLTR_ERR_NOT_READY;
    }
    return VLTR_OK;
}

vltr_rc_t norfl_part_erase(const norfl_part_info_t& e) {
    // Steps by whole blocks, so a size that is not a multiple is rounded up: 0xFFFE bytes with
    // 0x10000 blocks is one erase, which takes the marker bytes along. A failure leaves the
    // earlier blocks erased.
    for (uint32_t at = e.part_offset; at < e.part_offset + e.part_size; at += g_part.block_size) {
        kick_watchdogs();
        if (uint16_t rc = g_part.driver->pf_nor_erase_block_raw(g_part.driver, at)) {
            VLTR_LOG(LOG_ERR, "ftl driver erase block at address %lu failed, rc %d", (unsigned long)at, rc);
            return VLTR_ERR_UNSPECIFIED;
        }
    }
    return VLTR_OK;
}

vltr_rc_t norfl_lock_checks(norfl_part_num_t part_num) {
    if (part_num >= NORFL_PART_COUNT) {
        VLTR_LOG(LOG_ERR, "part_num %d exceeds total partitions number %d", part_num, NORFL_PART_COUNT);
        return VLTR_ERR_NOT_SUPPORTED;
    }
    if (!g_part.driver) {
        VLTR_LOG(LOG_ERR, "nor flash is not initialized");
        return VLTR_ERR_NOT_READY;
    }
    return VLTR_OK;
}

}  // namespace

vltr_rc_t norfl_init(void) {
    // Repeated calls keep the loaded table and do not probe the chip again.
    if (g_part.driver) return VLTR_OK;
    t_ftl_nor_driver* driver = nullptr;
    int rc = nor_cfi_init(nullptr, &driver);
    if (rc != 0 || !driver) {
        VLTR_LOG(LOG_ERR, "failed to initialize low level nor flash, rc %d", rc);
        return fail_init(VLTR_ERR_UNSPECIFIED);
    }
    if (uint16_t ftl_rc = driver->pf_nor_getphy(driver, &g_part.phy, &g_part.nor_phy)) {
        VLTR_LOG(LOG_ERR, "failed to get flash info, ftl_rc %d", ftl_rc);
        return fail_init(VLTR_ERR_UNSPECIFIED);
    }
    const uint32_t flash = g_part.nor_phy.sz_flash_nor;
    g_part.block_size = g_part.nor_phy.n_pageperblock_nor * g_part.nor_phy.sz_page_nor;
    g_part.fs_size = g_part.block_size * g_part.phy.n_blocks;
    // The first comparison keeps the unsigned subtraction in the second, and the one for unused
    // below, from wrapping to a huge value.
    if (flash < g_part.fs_size || flash - g_part.fs_size < kBootArea) {
        VLTR_LOG(LOG_ERR, "No enough space for for Image: NOR Flash Size %lu File System Size %lu Reserved Size %d",
                 (unsigned long)flash, (unsigned long)g_part.fs_size, int(kBootArea));
        return fail_init(VLTR_ERR_INVALID_STATE);
    }
    const uint32_t unused = flash - g_part.fs_size - kBootArea;
    if (unused < free_space_min(flash)) {
        VLTR_LOG(LOG_ERR, "Not enough Free space %lu Flash Size%lu FS size %lu", (unsigned long)unused,
                 (unsigned long)flash, (unsigned long)g_part.fs_size);
        return fail_init(VLTR_ERR_NO_MEMORY);
    }

    uint8_t raw[kTableSize];
    if (uint16_t ftl_rc = driver->pf_nor_read_page_raw(driver, kTableAddr, kTableSize, raw)) {
        VLTR_LOG(LOG_ERR, "ftl driver read at address %lu failed, ftl_rc %d", (unsigned long)kTableAddr, ftl_rc);
        return fail_init(VLTR_ERR_UNSPECIFIED);
    }
    // Must be set before part_table_init, which reads the markers through g_part.driver; fail_init
    // takes it back if the CRC is wrong.
    g_part.driver = driver;
    if (le32(raw) == kMagic) {
        for (size_t i = 0; i < NORFL_PART_COUNT; ++i) {
            const uint8_t* p = raw + 4 + 12 * i;
            g_part.table.part_info[i] = {le32(p), le32(p + 4), le32(p + 8)};
        }
        uint32_t crc = 0;
        crc_compute(&crc_lut_regular_0xedb88320, raw + 4, kTableEntriesSize, &crc);
        // A table with the right magic but a wrong CRC fails the start; the default table is used
        // only when the magic is absent.
        if (crc != le32(raw + 4 + kTableEntriesSize)) {
            VLTR_LOG(LOG_ERR, "Partition table CRC do not match");
            return fail_init(VLTR_ERR_INVALID_ARG);
        }
        // The last entry is always computed from the geometry, whatever the flash table holds.
        // This has to precede part_table_init, which needs the final offset to find the marker and
        // turns the fresh LOCKABLE flag into LOCKED.
        g_part.table.part_info[kOtpPart] = otp_default();
        part_table_init();
        return VLTR_OK;
    }

    // No table on flash: the default one (nothing is written).
    table_clear(0);
    g_part.table.part_info[kOtpPart] = otp_default();
    // One block is left off for the serial area. With 8 MiB of flash, 0x10000 blocks and the least
    // free space allowed, the image ends at 0x80000 + 0x570000 = 0x5F0000, exactly where the
    // serial block starts.
    g_part.table.part_info[0] = {kBootArea, free_space_min(flash) - g_part.block_size, NORFL_PART_TYPE_MAIN_IMAGE};
    part_table_init();
    check_alignment();
    return VLTR_OK;
}

// Hands out a copy, so a lock made later does not show in it.
vltr_rc_t norfl_part_table_read(norfl_part_table_t* table) {
    if (!table) {
        VLTR_LOG(LOG_ERR, "Invalid table argument %p", (void*)table);
        return VLTR_ERR_INVALID_ARG;
    }
    if (!g_part.driver) {
        VLTR_LOG(LOG_ERR, "norfl_ftl is not initialized %p", (void*)g_part.driver);
        return VLTR_ERR_INVALID_ARG;
    }
    *table = g_part.table;
    return VLTR_OK;
}

vltr_rc_t norfl_part_rewrite(norfl_part_num_t part_num, const void* data, size_t data_size) {
    if (vltr_rc_t rc = part_args_check(part_num, data, data_size)) return rc;
    const norfl_part_info_t& e = g_part.table.part_info[part_num];
    // Has to come before the erase, which would wipe the lock marker together with the data.
    if (e.part_type & NORFL_PART_TYPE_LOCKED) {
        VLTR_LOG(LOG_ERR, "norfl_part_rewrite failed: Partition %d is locked\n", part_num);
        return VLTR_ERR_INVALID_STATE;
    }
    if (vltr_rc_t rc = norfl_part_erase(e)) {
        VLTR_LOG(LOG_ERR, "norfl_part_erase failed: %s\n", vltr_rc_to_str(rc));
        return rc;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    const uint32_t page = g_part.nor_phy.sz_page_nor;
    for (size_t done = 0; done < data_size;) {
        // With 256-byte pages, 600 bytes go out as 256, 256 and 88. Since writing starts at the
        // partition's offset, a page-aligned offset keeps each chunk inside one page, as the
        // driver requires.
        uint32_t chunk = uint32_t(std::min<size_t>(page, data_size - done));
        uint32_t at = e.part_offset + uint32_t(done);
        kick_watchdogs();
        if (uint16_t ftl_rc = g_part.driver->pf_nor_write_page_raw(g_part.driver, at, chunk, bytes + done)) {
            VLTR_LOG(LOG_ERR, "ftl driver write page at address %lu failed, ftl_rc %d", (unsigned long)at, ftl_rc);
            return VLTR_ERR_UNSPECIFIED;
        }
        done += chunk;
    }
    return VLTR_OK;
}

vltr_rc_t norfl_part_read(norfl_part_num_t part_num, uint32_t offset, void* data, size_t data_size) {
    if (vltr_rc_t rc = part_args_check(part_num, data, data_size)) return rc;
    const norfl_part_info_t& e = g_part.table.part_info[part_num];
    // Summed in 64 bits, because in 32 bits an offset of 0xFFFFFFFF plus 2 would wrap to 1 and
    // pass.
    if (uint64_t(offset) + data_size > e.part_size) {
        VLTR_LOG(LOG_ERR, "offset %lu and data_size %lu exceed partition %d size %lu", (unsigned long)offset,
                 (unsigned long)data_size, part_num, (unsigned long)e.part_size);
        return VLTR_ERR_INVALID_ARG;
    }
    uint32_t at = e.part_offset + offset;
    if (uint16_t ftl_rc = g_part.driver->pf_nor_read_page_raw(g_part.driver, at, uint32_t(data_size),
                                                             static_cast<uint8_t*>(data))) {
        VLTR_LOG(LOG_ERR, "ftl driver read at address %lu failed, ftl_rc %d", (unsigned long)at, ftl_rc);
        return VLTR_ERR_UNSPECIFIED;
    }
    return VLTR_OK;
}

// Locking twice succeeds without a second write.
vltr_rc_t norfl_part_lock(norfl_part_num_t part_num) {
    if (vltr_rc_t rc = norfl_lock_checks(part_num)) return rc;
    norfl_part_info_t& e = g_part.table.part_info[part_num];
    if (e.part_type & NORFL_PART_TYPE_LOCKED) {
        VLTR_LOG(LOG_INFO, "part_num %d is already LOCKED", part_num);
        return VLTR_OK;
    }
    if (!(e.part_type & NORFL_PART_TYPE_LOCKABLE)) {
        VLTR_LOG(LOG_ERR, "part_num %d is not LOCKABLE", part_num);
        return VLTR_ERR_NOT_SUPPORTED;
    }
    const uint8_t marker[2] = {1, 0};
    uint32_t at = e.part_offset + g_part.block_size - 2;
    // No erase is needed: programming NOR flash turns ones into zeros, and 0xFFFF to 0x0001 needs
    // nothing else. The data in the block stays as it is.
    if (uint16_t ftl_rc = g_part.driver->pf_nor_write_page_raw(g_part.driver, at, sizeof marker, marker)) {
        VLTR_LOG(LOG_ERR, "ftl driver write page at address %lu failed, ftl_rc %d", (unsigned long)at, ftl_rc);
        return VLTR_ERR_UNSPECIFIED;
    }
    // Changed only after the marker is written, so rewrites are refused at once, without a
    // restart. For the serial area the type goes from 0x180 to 0x280.
    e.part_type = (e.part_type & ~NORFL_PART_TYPE_LOCKABLE) | NORFL_PART_TYPE_LOCKED;
    return VLTR_OK;
}

vltr_rc_t norfl_next_boot_set(norfl_next_boot_t) { return VLTR_ERR_NOT_SUPPORTED; }
vltr_rc_t norfl_next_boot_get(norfl_next_boot_t*) { return VLTR_ERR_NOT_SUPPORTED; }

void norfl_reset(void) {
    // Module{} zeroes the table, so the all-ones offsets are put back separately. Flash is not
    // touched, and the next norfl_init reads the lock markers again.
    g_part = Module{};
    table_clear(0xFFFFFFFF);
}
