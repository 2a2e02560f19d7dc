// The NOR partition table over the driver and the flash model.

#include "tarvel/nvm/norfl_part.h"

#include <gtest/gtest.h>

#include "crc/crc.h"
#include "fs_test_doubles.h"
#include "log_capture.h"
#include "nor_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBlock = 0x10000;
// 8 MiB less 2 MiB is 0x600000, and one 0x10000 block below that is 0x5F0000.
constexpr uint32_t kOtpOffset = 0x5F0000;   // right below the 2 MiB file system of 8 MiB

// The lowest byte goes first, whatever the host's own byte order.
void put_le32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A stored table (placed at 0x110 of a flash image) with the given entries and a right CRC.
Bytes stored_table(const std::vector<norfl_part_info_t>& entries, uint32_t crc_flip = 0) {
    Bytes image(0x110 + 200, 0xFF);
    // The 200 bytes are a leading word, 16 entries of 12 bytes (192) and the CRC at offset 196.
    // Entries not given stay zero, and more than 16 would run into the CRC and past the end.
    Bytes table(200, 0);
    put_le32(table, 0, 0x077013A7);
    for (size_t i = 0; i < entries.size(); ++i) {
        put_le32(table, 4 + 12 * i, entries[i].part_offset);
        put_le32(table, 8 + 12 * i, entries[i].part_size);
        put_le32(table, 12 + 12 * i, entries[i].part_type);
    }
    uint32_t crc = 0;
    // The CRC covers the 192 entry bytes at 4 to 195 and leaves out the leading word.
    crc_compute(&crc_lut_regular_0xedb88320, table.data() + 4, 192, &crc);
    // A non-zero crc_flip spoils the stored CRC while the entries stay intact, so a refusal can
    // only come from the CRC check.
    put_le32(table, 196, crc ^ crc_flip);
    std::copy(table.begin(), table.end(), image.begin() + 0x110);
    return image;
}

norfl_part_table_t table() {
    norfl_part_table_t t{};
    // ASSERT_EQ cannot be used in a function that returns a value, so a failed read is reported
    // here and the zeroed table is still returned.
    EXPECT_EQ(norfl_part_table_read(&t), VLTR_OK);
    return t;
}

bool same(const norfl_part_info_t& e, const norfl_part_info_t& expected) {
    return e.part_offset == expected.part_offset && e.part_size == expected.part_size &&
           e.part_type == expected.part_type;
}

// A boot of the partition module over the current flash.
vltr_rc_t boot() {
    // The module's state is reset while the flash file stays, which is what makes a second call
    // act as a reboot. The log is cleared just before the init, so a test sees only the lines
    // which that init wrote.
    norfl_reset();
    nor_test::system_reservation();
    log_capture::lines.clear();
    return norfl_init();
}

TEST(NorflPart, BlankFlashGetsTheDefaultTable) {
    {
        nor_test::Flash flash;
        ASSERT_EQ(boot(), VLTR_OK);
        norfl_part_table_t t = table();
        // Partition 0 ends at 0x80000 + 0x570000 = 0x5F0000, exactly where entry 15 begins.
        EXPECT_TRUE(same(t.part_info[0], {0x80000, 0x580000 - kBlock, 0x1}));
        // Entry 15 is two bytes short of its block, because the last two bytes hold the lock mark
        // and must stay out of reach of partition reads and rewrites.
        EXPECT_TRUE(same(t.part_info[15], {kOtpOffset, kBlock - 2, 0x180}));
        for (int i = 1; i < 15; ++i) EXPECT_TRUE(same(t.part_info[i], {0, 0, 0})) << i;
        EXPECT_EQ(flash.bytes(0x110, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));   // nothing written
    }
    // The inner scope has ended, so the first flash object is gone before this one installs its
    // own model. With 128 KiB blocks the reserved block is 0x20000 long.
    nor_test::Flash big(32u << 20, 128u << 10);
    ASSERT_EQ(boot(), VLTR_OK);
    EXPECT_TRUE(same(table().part_info[0], {0x80000, 0x780000 - 0x20000, 0x1}));
    // Entry 15 starts at 0x2000000 - 0x400000 - 0x20000 = 0x1BE0000. Partition 0 ends at 0x7E0000,
    // so on this chip the two are not adjacent.
    EXPECT_TRUE(same(table().part_info[15], {(32u << 20) - (4u << 20) - 0x20000, 0x20000 - 2, 0x180}));
}

TEST(NorflPart, StoredTableIsLoadedAndChecked) {
    const std::vector<norfl_part_info_t> entries = {
        {0x80000, 0x280000, 0x1}, {0x300000, 0x280000, 0x0}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
        {0x100000, 0x10, 0x0}};   // entry 15 as stored is replaced by the OTP area
    {
        nor_test::Flash flash(8u << 20, kBlock, true, stored_table(entries));
        ASSERT_EQ(boot(), VLTR_OK);
        norfl_part_table_t t = table();
        EXPECT_TRUE(same(t.part_info[1], entries[1]));
        EXPECT_TRUE(same(t.part_info[15], {kOtpOffset, kBlock - 2, 0x180}));
    }
    // Flipping one bit of the stored CRC must make the init fail instead of falling back to the
    // default table.
    nor_test::Flash flash(8u << 20, kBlock, true, stored_table(entries, 0x100));
    EXPECT_EQ(boot(), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(log_capture::lines.back(), "3 (norfl_part.cpp) norfl_init: Partition table CRC do not match");
    norfl_part_table_t t;
    // After a failed init the table read gives the invalid-argument code, while reading or locking
    // a partition says not ready.
    EXPECT_EQ(norfl_part_table_read(&t), VLTR_ERR_INVALID_ARG);
    Bytes buf(4);
    EXPECT_EQ(norfl_part_read(0, 0, buf.data(), 4), VLTR_ERR_NOT_READY);
    EXPECT_EQ(norfl_part_lock(15), VLTR_ERR_NOT_READY);
}

TEST(NorflPart, RewriteErasesTheWholePartition) {
    nor_test::Flash flash;
    // 600 zero bytes reach past offset 256, so the later check there can pass only if the rewrite
    // erased more than the ten bytes it programs.
    flash.put(0x80000, Bytes(600, 0x00));
    flash.put(0x80000 + 0x570000 - 4, Bytes(4, 0x00));   // the partition's last bytes
    flash.put(kOtpOffset, Bytes{0x5A});                  // the next partition
    ASSERT_EQ(boot(), VLTR_OK);
    fs_test::wd_kicks = nor_test::gnss_kicks = 0;
    const Bytes data{'f', 'i', 'r', 'm', 'w', 'a', 'r', 'e', '!', '!'};
    ASSERT_EQ(norfl_part_rewrite(0, data.data(), data.size()), VLTR_OK);
    EXPECT_EQ(flash.bytes(0x80000, 12), (Bytes{'f', 'i', 'r', 'm', 'w', 'a', 'r', 'e', '!', '!', 0xFF, 0xFF}));
    EXPECT_EQ(flash.bytes(0x80000 + 256, 4), Bytes(4, 0xFF));
    EXPECT_EQ(flash.bytes(0x80000 + 0x570000 - 4, 4), Bytes(4, 0xFF));
    EXPECT_EQ(flash.bytes(kOtpOffset, 1), Bytes{0x5A});
    // 0x570000 / 0x10000 is 87 erased blocks, and one programmed page makes 88 kicks. Both
    // watchdogs must be kicked equally often.
    EXPECT_EQ(fs_test::wd_kicks, 0x570000 / kBlock + 1);   // each block erased and the one page
    EXPECT_EQ(nor_test::gnss_kicks, fs_test::wd_kicks);

    Bytes back(10);
    ASSERT_EQ(norfl_part_read(0, 0, back.data(), back.size()), VLTR_OK);
    EXPECT_EQ(back, data);
    Bytes four(4);
    // Entry 15 holds 65534 bytes. Four bytes from 65532 would end at 65536, while four from 65530
    // end exactly at 65534 and are allowed.
    EXPECT_EQ(norfl_part_read(15, kBlock - 4, four.data(), 4), VLTR_ERR_INVALID_ARG);   // 2 bytes past
    EXPECT_EQ(norfl_part_read(15, kBlock - 6, four.data(), 4), VLTR_OK);
}

TEST(NorflPart, ArgumentChecksInOrder) {
    nor_test::Flash flash;
    norfl_reset();
    Bytes buf(8);
    // The table is still empty here, so the size check would fail too. Getting the
    // invalid-argument code shows that the null pointer is tested first.
    EXPECT_EQ(norfl_part_rewrite(0, nullptr, 8), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(norfl_part_rewrite(16, buf.data(), 8), VLTR_ERR_NOT_SUPPORTED);
    EXPECT_EQ(norfl_part_rewrite(0, buf.data(), 8), VLTR_ERR_OUT_OF_BOUNDS);   // size 0 before init
    ASSERT_EQ(boot(), VLTR_OK);
    // A length above the partition's 0x570000 bytes is out of bounds by itself. An offset that
    // pushes a fitting length over the end gives the invalid-argument code instead, as the rewrite
    // test shows.
    EXPECT_EQ(norfl_part_read(0, 0, buf.data(), 0x580000), VLTR_ERR_OUT_OF_BOUNDS);
    EXPECT_EQ(norfl_part_rewrite(2, buf.data(), 8), VLTR_ERR_OUT_OF_BOUNDS);   // an empty entry
    norfl_next_boot_t next;
    EXPECT_EQ(norfl_next_boot_set(NORFL_NEXT_BOOT_RESCUE), VLTR_ERR_NOT_SUPPORTED);
    EXPECT_EQ(norfl_next_boot_get(&next), VLTR_ERR_NOT_SUPPORTED);
}

// Locking is one-way, and a lock survives a reboot whether the table is built or loaded.
TEST(NorflPart, LocksSurviveAReboot) {
    const std::vector<norfl_part_info_t> entries = {{0x80000, 0x280000, 0x1}};
    for (bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "stored table" : "default table");
        // An empty image leaves the chip erased, which leads to the default table. The stored
        // table has only entry 0, and the init supplies entry 15 in both cases.
        nor_test::Flash flash(8u << 20, kBlock, true, stored ? stored_table(entries) : Bytes{});
        ASSERT_EQ(boot(), VLTR_OK);
        EXPECT_EQ(norfl_part_lock(0), VLTR_ERR_NOT_SUPPORTED);   // not lockable
        EXPECT_EQ(norfl_part_lock(16), VLTR_ERR_NOT_SUPPORTED);
        const Bytes serial{'S', 'N', '4', '2'};
        ASSERT_EQ(norfl_part_rewrite(15, serial.data(), serial.size()), VLTR_OK);
        ASSERT_EQ(norfl_part_lock(15), VLTR_OK);
        // The lock is kept in flash as the bytes 1, 0 right behind the partition's usable size.
        // That is how it outlives the reset of the module's state.
        EXPECT_EQ(flash.bytes(kOtpOffset + kBlock - 2, 2), (Bytes{1, 0}));
        log_capture::lines.clear();
        // Locking again succeeds and merely logs, so a caller need not check the state first.
        EXPECT_EQ(norfl_part_lock(15), VLTR_OK);
        EXPECT_EQ(log_capture::lines, std::vector<std::string>{"6 (norfl_part.cpp) norfl_part_lock: part_num 15 is already LOCKED"});
        EXPECT_EQ(norfl_part_rewrite(15, serial.data(), serial.size()), VLTR_ERR_INVALID_STATE);

        ASSERT_EQ(boot(), VLTR_OK);   // the next boot
        // The type was 0x180 while unlocked and becomes 0x280 once the init finds the lock mark.
        // Rewrites are then refused, but reads still work.
        EXPECT_EQ(table().part_info[15].part_type, 0x280u);
        EXPECT_EQ(norfl_part_rewrite(15, serial.data(), serial.size()), VLTR_ERR_INVALID_STATE);
        Bytes back(4);
        ASSERT_EQ(norfl_part_read(15, 0, back.data(), 4), VLTR_OK);
        EXPECT_EQ(back, serial);
    }
}

}  // namespace
