// The NOR flash driver: a parallel CFI flash with the AMD command set on a 16-bit bus at CPU
// address 0, in the shape the flash translation layer expects. Raw operations take flash byte
// addresses; the others take addresses inside the file-system area, which starts above the
// reserved space (nor_reserved_space.h). Every operation returns 0 or a non-zero status, and
// 1 when the driver is not initialised.
#pragma once

#include <cstdint>

#include "tarvel/nvm/nor_reserved_space.h"

// The translation layer's geometry.
struct t_ftl_phy {
    uint32_t n_blocks;           // blocks of the file-system area
    uint32_t n_pageperblock;     // 528-byte pages per block
    uint32_t sz_pagedata;
    uint32_t n_freeblocks;
    uint32_t n_logblocks;
    uint32_t n_mapblocks;
    uint32_t n_mapshadowblocks;
    uint32_t wear_static_limit;
    uint32_t wear_static_count;
    uint32_t n_reservedblocks;
};

// The flash's own geometry.
struct t_ftl_nor_phy {
    uint32_t n_pageperblock_nor;   // 256-byte programming pages per block
    uint32_t sz_page_nor;
    uint32_t sz_flash_nor;         // bytes
};

struct t_ftl_nor_driver;
typedef uint16_t (*nor_getphy_t)(t_ftl_nor_driver*, t_ftl_phy*, t_ftl_nor_phy*);
typedef uint16_t (*nor_read_t)(t_ftl_nor_driver*, uint32_t addr, uint32_t len, uint8_t* buf);
typedef uint16_t (*nor_write_t)(t_ftl_nor_driver*, uint32_t addr, uint32_t len, const uint8_t* data);
typedef uint16_t (*nor_erase_t)(t_ftl_nor_driver*, uint32_t addr);

struct t_ftl_nor_driver {
    void* user_data;
    nor_getphy_t pf_nor_getphy;
    nor_read_t pf_nor_read_page;
    nor_write_t pf_nor_write_page;
    nor_erase_t pf_nor_erase_block;
    nor_read_t pf_nor_read_page_raw;
    nor_write_t pf_nor_write_page_raw;
    nor_erase_t pf_nor_erase_block_raw;
};

// Probes the chip by CFI and works out the area: 0 with the operations table, else 1.
int nor_cfi_init(void* param, t_ftl_nor_driver** driver);

uint16_t nor_getphy(t_ftl_nor_driver* driver, t_ftl_phy* phy, t_ftl_nor_phy* nor_phy);
uint16_t nor_read_page_raw(t_ftl_nor_driver* driver, uint32_t addr, uint32_t len, uint8_t* buf);
uint16_t nor_read_page(t_ftl_nor_driver* driver, uint32_t addr, uint32_t len, uint8_t* buf);
// Programs within one 256-byte page; stops at the first failing word with its status.
uint16_t nor_write_page_raw(t_ftl_nor_driver* driver, uint32_t addr, uint32_t len, const uint8_t* data);
uint16_t nor_write_page(t_ftl_nor_driver* driver, uint32_t addr, uint32_t len, const uint8_t* data);
// Erases the block that starts at addr (block-aligned).
uint16_t nor_erase_block_raw(t_ftl_nor_driver* driver, uint32_t addr);
uint16_t nor_erase_block(t_ftl_nor_driver* driver, uint32_t addr);

// Polls the word at a byte address until bit 7 matches bit 7 of `expected`: 0 done,
// 1 the chip reported its time limit, 2 no answer within `tries`.
uint16_t nor_data_sts_chk(uint32_t addr, uint32_t tries, uint16_t expected);
