// The NOR flash driver against the CFI flash model.

#include "tarvel/nvm/nor_cfi.h"

#include <gtest/gtest.h>

#include "nor_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

t_ftl_nor_driver* probe() {
    t_ftl_nor_driver* driver = nullptr;
    EXPECT_EQ(nor_cfi_init(nullptr, &driver), 0);
    return driver;
}

struct Geometry {
    uint32_t flash, block;
    uint32_t n_blocks, free, log, map, shadow;
};

// The system's reservation leaves the top 2 MiB of an 8 MiB flash and the top 4 MiB of a
// 32 MiB one to the file system.
TEST(NorCfi, GeometryWithTheSystemReservation) {
    for (const Geometry& g : {Geometry{8u << 20, 64u << 10, 32, 14, 4, 1, 1},
                              Geometry{32u << 20, 128u << 10, 32, 12, 2, 1, 1}}) {
        nor_test::Flash flash(g.flash, g.block);
        nor_test::system_reservation();
        t_ftl_nor_driver* d = probe();
        ASSERT_NE(d, nullptr);
        t_ftl_phy phy{};
        t_ftl_nor_phy nor{};
        ASSERT_EQ(d->pf_nor_getphy(d, &phy, &nor), 0);
        EXPECT_EQ(phy.n_blocks * g.block, g.n_blocks * g.block) << g.flash;
        EXPECT_EQ(phy.n_blocks, g.n_blocks);
        EXPECT_EQ(std::vector<uint32_t>({phy.n_freeblocks, phy.n_logblocks, phy.n_mapblocks, phy.n_mapshadowblocks}),
                  std::vector<uint32_t>({g.free, g.log, g.map, g.shadow}));
        EXPECT_EQ(phy.n_pageperblock, g.block / 528);
        EXPECT_EQ(phy.sz_pagedata, 512u);
        EXPECT_EQ(nor.n_pageperblock_nor, g.block / 256);
        EXPECT_EQ(nor.sz_page_nor, 256u);
        EXPECT_EQ(nor.sz_flash_nor, g.flash);
    }
}

TEST(NorCfi, TopReservationShrinksTheArea) {
    nor_test::Flash flash;
    const t_nor_flash_reserved_space top = {0, 0, 0, 1, 0x100000, 0};
    ftl_init(&top);
    t_ftl_nor_driver* d = probe();
    t_ftl_phy phy{};
    t_ftl_nor_phy nor{};
    ASSERT_EQ(d->pf_nor_getphy(d, &phy, &nor), 0);
    EXPECT_EQ(phy.n_blocks, 128u - 16u);
    const t_nor_flash_reserved_space all = {0, 0, 0, 1, 8u << 20, 0};
    ftl_init(&all);
    EXPECT_EQ(nor_cfi_init(nullptr, &d), 1);
    nor_test::system_reservation();
}

TEST(NorCfi, ReadsWritesAndErases) {
    nor_test::Flash flash;
    nor_test::system_reservation();
    t_ftl_nor_driver* d = probe();
    const uint32_t area = 6u << 20, area_size = 2u << 20;

    EXPECT_EQ(d->pf_nor_write_page_raw(d, 254, 4, Bytes{1, 2, 3, 4}.data()), 1);   // crosses a page
    EXPECT_EQ(d->pf_nor_write_page_raw(d, 0, 0, Bytes{1}.data()), 1);
    EXPECT_EQ(d->pf_nor_erase_block_raw(d, 0x10100), 1);                           // not aligned

    // An odd length ends with an erased fill byte; the area's addresses start above the reserve.
    ASSERT_EQ(d->pf_nor_write_page(d, 0x10, 3, Bytes{0xA1, 0xA2, 0xA3}.data()), 0);
    EXPECT_EQ(flash.bytes(area + 0x10, 5), (Bytes{0xA1, 0xA2, 0xA3, 0xFF, 0xFF}));
    Bytes buf(3);
    ASSERT_EQ(d->pf_nor_read_page(d, 0x10, 3, buf.data()), 0);
    EXPECT_EQ(buf, (Bytes{0xA1, 0xA2, 0xA3}));
    ASSERT_EQ(d->pf_nor_read_page_raw(d, area + 0x11, 1, buf.data()), 0);   // an odd address
    EXPECT_EQ(buf[0], 0xA2);
    EXPECT_EQ(d->pf_nor_read_page(d, area_size - 2, 2, buf.data()), 0);
    EXPECT_EQ(d->pf_nor_read_page(d, area_size - 1, 2, buf.data()), 1);
    EXPECT_EQ(d->pf_nor_write_page(d, area_size, 2, buf.data()), 1);
    EXPECT_EQ(d->pf_nor_erase_block(d, area_size), 1);

    // Programming cannot set bits: the chip reports its time limit, and the driver recovers.
    EXPECT_NE(d->pf_nor_write_page(d, 0x10, 2, Bytes{0xFF, 0xFF}.data()), 0);
    ASSERT_EQ(d->pf_nor_read_page(d, 0x10, 2, buf.data()), 0);
    EXPECT_EQ(buf[0], 0xA1);
    ASSERT_EQ(d->pf_nor_erase_block(d, 0), 0);
    EXPECT_EQ(flash.bytes(area + 0x10, 3), (Bytes{0xFF, 0xFF, 0xFF}));
    ASSERT_EQ(d->pf_nor_write_page(d, 0x10, 2, Bytes{0x12, 0x34}.data()), 0);
    EXPECT_EQ(flash.bytes(area + 0x10, 2), (Bytes{0x12, 0x34}));

    flash.put(0, {});   // the model maps its file again, as after a reset
    ASSERT_EQ(d->pf_nor_read_page(d, 0x10, 2, buf.data()), 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 2), (Bytes{0x12, 0x34}));
}

TEST(NorCfi, ChipWithoutCfiSignatureIsRefused) {
    nor_test::Flash flash(8u << 20, 64u << 10, false);
    nor_test::system_reservation();
    t_ftl_nor_driver* d = nullptr;
    EXPECT_EQ(nor_cfi_init(nullptr, &d), 1);
    EXPECT_EQ(d, nullptr);
}

}  // namespace
