// The NOR flash driver over the register bus. Every flash access is a 16-bit bus access
// preceded by the fixed access delay; every operation holds the driver's mutex and ends with
// the back-to-read-mode command.

#include "tarvel/nvm/nor_cfi.h"

#include <array>

#include "chip_bus.h"
#include "tarvel/base/cpu.h"
#include "tarvel/fs/fs_kit_port.h"

namespace {

constexpr uint32_t kFlashBase = 0;

// Word addresses of the command cycles.
constexpr uint32_t kUnlock1 = 0x555, kUnlock2 = 0x2AA, kCfiQuery = 0x55, kReadMode = 0x100;
// The command bytes of the AMD-style set. Programming and erasing need the two unlock cycles
// first; the CFI query and the return to read mode are single writes.
constexpr uint16_t kCmdProgram = 0xA0, kCmdErase = 0x80, kCmdEraseBlock = 0x30, kCmdCfi = 0x98,
                   kCmdRead = 0xF0;

// CFI table byte addresses.
constexpr uint32_t kCfiSignature[] = {0x20, 0x22, 0x24};
// Byte addresses are twice the word addresses of the CFI standard: the size at word 0x27 is read
// at byte 0x4E.
constexpr uint32_t kCfiSize = 0x4E, kCfiRegions = 0x58, kCfiRegion1 = 0x5A, kCfiRegion2 = 0x62;
constexpr uint32_t kCfiTries = 65536;

// Polls of the status, not a time: the real limit depends on the access delay and the bus.
constexpr uint32_t kProgramTries = 200000, kEraseTries = 8000000;
constexpr uint32_t kPage = 256;
constexpr uint32_t kFlash8Mb = 0x800000;
constexpr uint32_t kFallbackBlocks = 4096, kFallbackBlockSize = 4096;

// Geometry and lock of the one flash chip. nor_cfi_init fills it through probe, and the page and
// block functions then read it. File-system addresses count from g_addr_offs; the raw functions
// take addresses from the start of the flash.
struct Driver {
    bool initialised = false;
    oal_mutex_t mutex;
    t_ftl_nor_driver ops;
    uint32_t flash_size = 0;
    uint32_t block_size = 0;
    uint32_t block_mask = 0;
    uint32_t n_blocks = 0;           // the file-system area's blocks
    uint32_t g_num_blocks_full = 0;  // before the bottom reservation
    uint32_t g_addr_offs = 0;        // the area's first byte
};

Driver g_nor;

uint16_t rd(uint32_t byte_addr) {
    hcc_nor_flash_access_delay();
    return chip_read16(kFlashBase + byte_addr);
}

// Takes a word address, whereas rd takes a byte address. Word 0x555 goes out as byte address
// 0xAAA; mixing up the two units sends a command to the wrong place.
void wr(uint32_t word_addr, uint16_t value) {
    hcc_nor_flash_access_delay();
    chip_write16(kFlashBase + word_addr * 2, value);
}

void unlock_command(uint16_t command) {
    wr(kUnlock1, 0xAA);
    wr(kUnlock2, 0x55);
    wr(kUnlock1, command);
}

// Holds the driver's mutex for one operation and leaves the chip in read mode.
class Operation {
public:
    // The initialised test comes first, so a mutex that was never created is not touched. Each
    // user must test the object before it accesses the flash.
    Operation() : ok_(g_nor.initialised && oal_mutex_get(&g_nor.mutex) == OAL_SUCCESS) {}
    ~Operation() {
        if (!ok_) return;
        // Runs on every way out, errors included, and before the mutex is released, so the next
        // holder finds the chip returning data rather than status.
        wr(kReadMode, kCmdRead);
        oal_mutex_put(&g_nor.mutex);
    }
    explicit operator bool() const { return ok_; }

private:
    bool ok_;
};

uint32_t area_size() { return g_nor.n_blocks * g_nor.block_size; }

// Comparing len with the space left avoids the overflow of addr + len: address 16 with length
// 0xFFFFFFFF is refused, though the sum would wrap to 15.
bool in_area(uint32_t addr, uint32_t len) { return addr <= area_size() && len <= area_size() - addr; }
bool in_flash(uint32_t addr, uint32_t len) { return addr <= g_nor.flash_size && len <= g_nor.flash_size - addr; }

struct GeometryRow {
    uint32_t block_size;
    uint32_t max_blocks;
    uint32_t free, log, map, map_shadow;
};

// Rows of one block size must stay in rising order of max_blocks, because nor_getphy takes the
// first that fits. With 65536-byte blocks, 126 blocks use the row for 128 and 200 the row for 256.
constexpr std::array<GeometryRow, 11> kGeometry = {{
    {4096, 1024, 16, 4, 2, 1},
    {4096, 2048, 32, 4, 2, 2},
    {4096, 4096, 32, 4, 2, 4},
    {4096, 8192, 32, 4, 4, 4},
    {4096, 16384, 37, 4, 8, 3},
    {4096, 32768, 128, 4, 4, 4},
    {65536, 128, 14, 4, 1, 1},
    {65536, 256, 16, 5, 2, 1},
    {65536, 512, 18, 5, 2, 2},
    {131072, 256, 12, 2, 1, 1},
    {262144, 256, 32, 4, 4, 4},
}};

// Block sizes whose larger counts are refused; for others the table's fields stay as they are.
bool refuses_larger(uint32_t block_size) { return block_size == 4096 || block_size == 65536 || block_size == 262144; }

// One erase-block region of the CFI table: its block count and block size.
void cfi_region(uint32_t at, uint32_t& blocks, uint32_t& block_size) {
    uint32_t v = 0;
    // The four bytes lie at every second byte address, lowest first, and only the low half of each
    // bus word counts.
    for (uint32_t i = 0; i < 4; ++i) v |= uint32_t(rd(at + 2 * i) & 0xFF) << (8 * i);
    // The low half is the count less one, the high half the size in units of 256 bytes, with 0
    // meaning 128 bytes. For example 0x0100007F gives 128 blocks of 65536 bytes.
    blocks = (v & 0xFFFF) + 1;
    block_size = (v >> 16) ? (v >> 16) * 256 : 128;
}

// Rounds up, so a partly reserved block is given up whole: 70000 bytes with 65536-byte blocks take
// 2.
uint32_t whole_blocks(uint32_t bytes, uint32_t block_size) { return (bytes + block_size - 1) / block_size; }

// Steps 2 to 6 of the probe; false on failure.
bool probe() {
    wr(kCfiQuery, kCmdCfi);
    bool found = false;
    // The chip has entered query mode once "QRY" can be read; a chip that never shows it ends the
    // probe.
    for (uint32_t i = 0; i < kCfiTries && !found; ++i)
        found = (rd(kCfiSignature[0]) & 0xFF) == 'Q' && (rd(kCfiSignature[1]) & 0xFF) == 'R' &&
                (rd(kCfiSignature[2]) & 0xFF) == 'Y';
    if (!found) return false;

    const uint32_t exponent = rd(kCfiSize) & 0xFF;
    // The size is a power of two, so 0x17 means 8 MiB. An exponent of 32 or more does not fit the
    // 32-bit shift.
    if (exponent >= 32) return false;
    g_nor.flash_size = 1u << exponent;
    const t_nor_flash_reserved_space* res = get_reserved_space_configuration();
    const bool small = g_nor.flash_size <= kFlash8Mb;
    const uint32_t top = res->nor_reserved_space_top
                             ? uint32_t(small ? res->nor_reserved_space_top_8mb : res->nor_reserved_space_top_32mb)
                             : 0;
    uint32_t blocks = 0, block_size = 0, usable = g_nor.flash_size;
    g_nor.g_addr_offs = 0;
    switch (rd(kCfiRegions) & 0xFF) {
    case 1:
        cfi_region(kCfiRegion1, blocks, block_size);
        if (top >= g_nor.flash_size) return false;
        if (top) {
            // The reserved top leaves the usable size by the byte but the block count by whole
            // blocks: 70000 bytes at the top of 128 blocks of 65536 leave 126.
            usable -= top;
            blocks -= whole_blocks(top, block_size);
        }
        break;
    case 2: {
        // A top reservation is not supported together with two erase regions.
        if (res->nor_reserved_space_top) return false;
        uint32_t first_blocks, first_size;
        cfi_region(kCfiRegion1, first_blocks, first_size);
        // The file system uses only the second region, so its area begins behind the first: 8
        // blocks of 8192 bytes move it to 65536.
        g_nor.g_addr_offs = first_blocks * first_size;
        cfi_region(kCfiRegion2, blocks, block_size);
        break;
    }
    default: return false;
    }
    // Taken after the top reservation and before the bottom one; nor_getphy picks the geometry row
    // by this count.
    g_nor.g_num_blocks_full = blocks;

    if (res->nor_reserved_space_bot) {
        const uint32_t bottom =
            uint32_t(small ? res->nor_reserved_space_bot_flash_8mb : res->nor_reserved_space_bot_flash_32mb);
        if (bottom >= usable) return false;
        // The bottom reservation counts from the start of the flash, so only its part beyond the
        // current offset matters. With offset 65536, 200000 reserved bytes and 65536-byte blocks,
        // 134464 bytes remain, 3 blocks go and the area starts at 262144.
        if (bottom > g_nor.g_addr_offs) {
            uint32_t moved = whole_blocks(bottom - g_nor.g_addr_offs, block_size);
            g_nor.g_addr_offs += moved * block_size;
            blocks -= moved;
        }
    }
    if (block_size == 0 || blocks == 0) {
        block_size = kFallbackBlockSize;
        blocks = kFallbackBlocks;
    }
    g_nor.block_size = block_size;
    // Selects the offset within a block, which works because block sizes are powers of two: 65536
    // gives 0xFFFF.
    g_nor.block_mask = block_size - 1;
    g_nor.n_blocks = blocks;
    return true;
}

}  // namespace

// Waits for a program or erase by polling bit 7, which the chip shows inverted until it is done.
// Returns 0 when finished, 1 when the chip reports its own time limit and 2 when the tries run
// out.
uint16_t nor_data_sts_chk(uint32_t addr, uint32_t tries, uint16_t expected) {
    for (uint32_t i = 0; i < tries; ++i) {
        uint16_t v = rd(addr);
        if (((v ^ expected) & 0x80) == 0) return 0;
        // Bit 5 can rise just as the operation completes, so bit 7 is read once more before this
        // counts as a failure.
        if (v & 0x20) return ((rd(addr) ^ expected) & 0x80) ? 1 : 0;
    }
    return 2;
}

int nor_cfi_init(void*, t_ftl_nor_driver** driver) {
    // With interrupts off no other thread can run, so the one-time set-up cannot happen twice. The
    // earlier setting is put back afterwards.
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    static bool first_call = true;
    if (first_call) {
        first_call = false;
        g_nor = Driver{};
        g_nor.ops = {nullptr, nor_getphy, nor_read_page, nor_write_page, nor_erase_block,
                     nor_read_page_raw, nor_write_page_raw, nor_erase_block_raw};
        g_nor.initialised = oal_mutex_create(&g_nor.mutex) == OAL_SUCCESS;
    }
    tx_interrupt_control(posture);
    if (!g_nor.initialised || !driver) return 1;
    if (oal_mutex_get(&g_nor.mutex) != OAL_SUCCESS) return 1;
    // Every call probes again, but the mutex and the function table stay from the first. The lock
    // is taken by hand here because read mode must be restored even when the probe fails.
    bool ok = probe();
    wr(kReadMode, kCmdRead);
    if (ok) *driver = &g_nor.ops;
    oal_mutex_put(&g_nor.mutex);
    return ok ? 0 : 1;
}

uint16_t nor_getphy(t_ftl_nor_driver*, t_ftl_phy* phy, t_ftl_nor_phy* nor_phy) {
    Operation op;
    if (!op || !phy || !nor_phy) return 1;
    phy->n_blocks = g_nor.n_blocks;
    // A 512-byte data page takes 528 bytes of flash, so a 65536-byte block holds 124 of them,
    // against 256 NOR pages of 256 bytes.
    phy->n_pageperblock = g_nor.block_size / 528;
    phy->sz_pagedata = 512;
    phy->wear_static_limit = 1024;
    phy->wear_static_count = 128;
    phy->n_reservedblocks = 0;
    nor_phy->n_pageperblock_nor = g_nor.block_size / kPage;
    nor_phy->sz_page_nor = kPage;
    nor_phy->sz_flash_nor = g_nor.flash_size;
    for (const GeometryRow& row : kGeometry) {
        if (row.block_size != g_nor.block_size || g_nor.g_num_blocks_full > row.max_blocks) continue;
        phy->n_freeblocks = row.free;
        phy->n_logblocks = row.log;
        phy->n_mapblocks = row.map;
        phy->n_mapshadowblocks = row.map_shadow;
        return 0;
    }
    // No row fits. For 4096, 65536 and 262144 that is an error; for other sizes the call succeeds
    // and the caller's four block counts stay untouched.
    return refuses_larger(g_nor.block_size) ? 1 : 0;
}

uint16_t nor_read_page_raw(t_ftl_nor_driver*, uint32_t addr, uint32_t len, uint8_t* buf) {
    Operation op;
    if (!op || !buf || !in_flash(addr, len)) return 1;
    for (uint32_t i = 0; i < len;) {
        uint32_t at = addr + i;
        uint16_t word = rd(at & ~1u);
        // Handles odd starts and ends, the low byte being the lower address. Reading 4 bytes from
        // address 3 takes the high byte of word 2, both bytes of word 4 and the low byte of word
        // 6.
        for (uint32_t b = at & 1u; b < 2 && i < len; ++b, ++i) buf[i] = uint8_t(word >> (8 * b));
    }
    return 0;
}

uint16_t nor_read_page(t_ftl_nor_driver* driver, uint32_t addr, uint32_t len, uint8_t* buf) {
    if (!in_area(addr, len)) return 1;
    // Takes no lock itself; the raw function does. The same split holds for writing and erasing.
    return nor_read_page_raw(driver, addr + g_nor.g_addr_offs, len, buf);
}

uint16_t nor_write_page_raw(t_ftl_nor_driver*, uint32_t addr, uint32_t len, const uint8_t* data) {
    // A write must start at an even address and stay within one 256-byte page: 16 bytes at 0x1F0
    // just fit, 17 are refused. in_flash is tested before the sum, so the sum cannot overflow.
    Operation op;
    if (!op || !data || len == 0 || (addr & 1u) || !in_flash(addr, len) || (addr % kPage) + len > kPage)
        return 1;
    for (uint32_t i = 0; i < len; i += 2) {
        // An odd length ends with the last byte and an erased (0xFF) fill byte.
        uint16_t word = uint16_t(data[i] | (i + 1 < len ? data[i + 1] : 0xFF) << 8);
        unlock_command(kCmdProgram);
        wr((addr + i) / 2, word);
        // Stops at the first word that fails; the words before it stay programmed.
        if (uint16_t status = nor_data_sts_chk(addr + i, kProgramTries, word)) return status;
    }
    return 0;
}

uint16_t nor_write_page(t_ftl_nor_driver* driver, uint32_t addr, uint32_t len, const uint8_t* data) {
    if (!in_area(addr, len)) return 1;
    return nor_write_page_raw(driver, addr + g_nor.g_addr_offs, len, data);
}

uint16_t nor_erase_block_raw(t_ftl_nor_driver*, uint32_t addr) {
    Operation op;
    if (!op || (addr & g_nor.block_mask) || addr >= g_nor.flash_size) return 1;
    unlock_command(kCmdErase);
    // An erase takes six cycles: unlock and 0x80, then a second unlock and 0x30 written to the
    // block itself, which selects it.
    wr(kUnlock1, 0xAA);
    wr(kUnlock2, 0x55);
    wr(addr / 2, kCmdEraseBlock);
    // Erased flash reads as ones, so bit 7 stays 0 until the erase has finished.
    if (uint16_t status = nor_data_sts_chk(addr, kEraseTries, 0xFFFF)) return status;
    // Confirms the erase on the block's first word.
    return rd(addr) == 0xFFFF ? 0 : 1;
}

// The address counts from the start of the file-system area; the alignment is tested in the raw
// function, on the absolute address.
uint16_t nor_erase_block(t_ftl_nor_driver* driver, uint32_t addr) {
    if (addr >= area_size()) return 1;
    return nor_erase_block_raw(driver, addr + g_nor.g_addr_offs);
}
