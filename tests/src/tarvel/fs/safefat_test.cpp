// The FAT glue: mounting under boot parameters, FAT files behind descriptors, path operations.
// Runs in a kernel thread over a fresh state folder per test.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <fcntl.h>

#include <cstdio>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "fat_test_support.h"
#include "fs_test_doubles.h"
#include "sim_fs.h"
#include "tarvel/fs/fat_file.h"
#include "tarvel/fs/safefat.h"
#include "tarvel/fs/safefat_path.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/platform/vltr_os.h"

namespace {

using fs_test::boot;

class SafeFat : public ::testing::Test {
protected:
    void SetUp() override {
        // Fixes the time zone, so that FAT's local times convert to the same seconds on every
        // host.
        setenv("TZ", "UTC", 1);
        ASSERT_EQ(boot(state.path()), VLTR_OK);
    }

    // Opens a file through a pool record as the descriptor layer does.
    posix_file_t* open(const char* path, const char* mode, int* rc = nullptr) {
        posix_file_t* file = nullptr;
        EXPECT_EQ(fat_dev_file(&file), 0);
        int r = fat_open(file, path, mode);
        if (rc) *rc = r;
        if (r == 0) return file;
        fat_clear_dev_file(file);
        return nullptr;
    }
    // Returns the names in the order read, followed by the code that ended the listing as text, so
    // a normal end shows as "-2". A folder that cannot be opened gives a single marker entry.
    std::vector<std::string> list(const char* path) {
        std::vector<std::string> names;
        safefat_DIR* dir = nullptr;
        if (safefat_opendir(path, &dir) != 0) return {"<opendir failed>"};
        safefat_dirent* entry;
        int rc;
        while ((rc = safefat_readdir(dir, &entry)) == 0) names.push_back(entry->d_name);
        names.push_back(std::to_string(rc));
        EXPECT_EQ(safefat_closedir(dir), 0);
        return names;
    }

    fat_test::StateDir state;
};

TEST_F(SafeFat, VolumesMountUnderBootParameters) {
    struct Case {
        std::map<std::string, std::string> params;
        bool a, b, d;
    };
    // Only a readable "0" keeps a volume from being mounted. A missing parameter, another number
    // or a value too long for the buffer leaves it on.
    const std::vector<Case> cases = {
        {{}, true, true, true},
        {{{"sd_fs_enable", "0"}}, false, true, true},
        {{{"sd_fs_enable", "5"}}, true, true, true},
        {{{"sd_fs_enable", "10"}}, true, true, true},   // does not fit the 2-byte buffer: mounted
        {{{"flash_fs_enable", "0"}, {"ram_fs_enable", "0"}}, true, false, false},
    };
    for (const Case& c : cases) {
        // Each case gets an empty folder, so the formatting checked below was done by this boot
        // and not left by the case before.
        fat_test::StateDir fresh;
        ASSERT_EQ(boot(fresh.path(), c.params), VLTR_OK);
        SCOPED_TRACE(testing::PrintToString(c.params));
        // The card is mounted through the SPI port's configuration: SPI device 1 at 10 MHz by
        // DMA, chip select on GPIO 30. No card answers here: A: stays unmounted, and that is no
        // failure.
        ASSERT_EQ(fs_test::sd_configs.size(), c.a ? 1u : 0u);
        if (c.a) {
            const mmcsd_spi_driver_config_t& sd = fs_test::sd_configs[0];
            EXPECT_EQ(sd.cs_gpio, 30);
            EXPECT_EQ(sd.spi_config.device_id, 1);
            EXPECT_EQ(sd.spi_config.device_mode, SPI_MODE_MASTER);
            EXPECT_EQ(sd.spi_config.data_bits, 8);
            EXPECT_EQ(sd.spi_config.clock_polarity, SPI_CLOCK_POLARITY_IDLE_LOW);
            EXPECT_EQ(sd.spi_config.clock_phase, SPI_CLOCK_PHASE_1ST_EDGE);
            EXPECT_EQ(sd.spi_config.tx_dma_channel, 3);
            EXPECT_EQ(sd.spi_config.rx_dma_channel, 2);
            EXPECT_EQ(sd.spi_config.clock_rate_divisor1, 6);   // 360 MHz / (6 x 6) = 10 MHz
            // The second divisor is stored less one: 5 divides by 6.
            EXPECT_EQ(sd.spi_config.clock_rate_divisor2, 5);
        }
        EXPECT_NE(fm_checkvolume(VLTR_FS_SDCARD_VOL_ID), F_NO_ERROR);
        EXPECT_EQ(fm_checkvolume(VLTR_FS_NOR_FLASH_VOL_ID) == F_NO_ERROR, c.b);
        EXPECT_EQ(fm_checkvolume(VLTR_FS_RAM_VOL_ID) == F_NO_ERROR, c.d);
        EXPECT_NE(fm_checkvolume(VLTR_FS_NAND_FLASH_VOL_ID), F_NO_ERROR);
        // Formatted on first mount: B: on the flash's file-system area (its top 2 MiB), FAT12.
        const std::string flash = fat_test::read_host_file(fresh.path() + "/nor.bin");
        // A FAT12 boot sector carries its type name at offset 54, here counted from the start of
        // the area at 6 MiB. The size is tested first because compare() throws when the position
        // is past the end of the string.
        EXPECT_EQ(flash.size() > 0x600000 && flash.compare(0x600000 + 54, 8, "FAT12   ") == 0, c.b);
        EXPECT_NE(posix_fs_get(), nullptr);   // handed to the descriptor layer
        EXPECT_EQ(fs_test::syslog_fat_init_calls, 1);
    }
}

TEST_F(SafeFat, VolumeTable) {
    const safefat_vol_t* vol = nullptr;
    ASSERT_EQ(safefat_vol_get(VLTR_FS_NOR_FLASH_VOL_ID, &vol), VLTR_OK);
    EXPECT_EQ(vol->drive, 'B');
    EXPECT_STREQ(vol->type_name, "NOR FLASH");
    EXPECT_EQ(vol->fat_type, 1u);
    EXPECT_EQ(safefat_vol_get(5, &vol), VLTR_ERR_INVALID_ARG);
    safefat_vol_id_t id;
    EXPECT_EQ(safefat_vol_id_get('D', &id), VLTR_OK);
    EXPECT_EQ(id, VLTR_FS_RAM_VOL_ID);
    // The two refusals differ: 4 for a letter that belongs to no volume, 1 for a null output
    // pointer.
    EXPECT_EQ(safefat_vol_id_get('F', &id), 4u);
    EXPECT_EQ(safefat_vol_id_get('A', nullptr), 1u);
    uint8_t index;
    EXPECT_EQ(safefat_ftldrv_index(VLTR_FS_RAM_VOL_ID, &index), VLTR_OK);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(safefat_ftldrv_index(VLTR_FS_USB_VOL_ID, &index), VLTR_ERR_INVALID_ARG);
    // With only 100 of the 32768 bytes left, the volume cannot be set up and the call reports no
    // memory.
    uint32_t used = 32768 - 100;
    EXPECT_EQ(safeFAT_flash_fs_init(&used, 1, VLTR_FS_NOR_FLASH_VOL_ID), VLTR_ERR_NO_MEMORY);
}

TEST(SafeFatConversions, KitErrorsAsErrno) {
    // Several kit codes share one errno: 1, 5, 16 and 21 all become -2, so a result cannot be
    // turned back into the kit's code. The negative code -1 gives -22.
    const std::vector<std::pair<int, int>> cases = {
        {0, 0}, {1, -2}, {5, -2}, {6, -17}, {7, -28}, {8, -9}, {9, -11}, {10, -1}, {11, -133},
        {13, -13}, {16, -2}, {18, -14}, {21, -2}, {22, -16}, {23, -13}, {27, -22}, {30, -12},
        {37, -16}, {39, -13}, {40, -22}, {-1, -22},
    };
    for (auto [code, expected] : cases) EXPECT_EQ(safefat_get_errno_posix(code), expected) << code;
}

TEST(SafeFatConversions, FatTimeToPosix) {
    setenv("TZ", "UTC", 1);
    // FAT counts seconds in steps of two and years from 1980. Time 0x0001 is therefore 2 seconds,
    // date 0x0021 is day 1 of month 1 in year 0, and a seconds field of 3 gives :06.
    EXPECT_EQ(safefat_convert_hcc_time_to_posix(0x0001, 0x0021), 315532802);   // 1980-01-01 00:00:02
    EXPECT_EQ(safefat_convert_hcc_time_to_posix(13 << 11 | 45 << 5 | 3, 46 << 9 | 5 << 5 | 4),
              1777902306);   // 2026-05-04 13:45:06
}

TEST_F(SafeFat, FatFilesBehindDescriptors) {
    int rc = 0;
    EXPECT_EQ(open("B:/missing", "r", &rc), nullptr);
    EXPECT_EQ(rc, -2);
    posix_file_t* f = open("B:/conf.txt", "w+");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->write(f, "key=value\n", 10), 10);
    EXPECT_EQ(f->lseek(f, 4, SEEK_SET), 4);
    // From position 4 this would land before the start of the file. It is refused and the position
    // stays, as the next read shows by returning the 6 bytes from offset 4.
    EXPECT_EQ(f->lseek(f, -20, SEEK_CUR), -22);
    char buf[16] = {};
    EXPECT_EQ(f->read(f, buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "value\n");
    EXPECT_EQ(f->read(f, buf, sizeof buf), 0);   // the end
    struct stat st;
    EXPECT_EQ(f->fstat(f, &st), 0);
    EXPECT_EQ(st.st_size, 10);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_blksize, 512);
    // The new length is checked after the close, through the path: 3 bytes.
    EXPECT_EQ(safefat_truncate(f, 3), 0);
    EXPECT_EQ(f->fsync(f), 0);
    EXPECT_EQ(f->close(f), 0);
    // The first close gives the record back to the pool, so the second finds no open file.
    EXPECT_EQ(f->close(f), -2);   // released
    EXPECT_EQ(fat_dev_get_file_size("B:/conf.txt"), 3);
    EXPECT_GT(fs_test::wd_kicks, 0);

    // Taking the whole pool works only if every record used above was given back, the one of the
    // failed open included. One more request then gets -28.
    std::vector<posix_file_t*> records(FAT_FILE_POOL_SIZE);
    for (posix_file_t*& r : records) ASSERT_EQ(fat_dev_file(&r), 0);
    posix_file_t* extra;
    EXPECT_EQ(fat_dev_file(&extra), -28);
    EXPECT_EQ(fat_dev_file(nullptr), -2);
    EXPECT_EQ(safefat_fflush_posix_file(records[0]), 0);
    for (posix_file_t* r : records) EXPECT_EQ(fat_clear_dev_file(r), 0);
    // A record that is already free cannot be released a second time.
    EXPECT_EQ(fat_clear_dev_file(records[0]), -2);
}

TEST_F(SafeFat, StatOfRootsAndPaths) {
    struct stat st;
    EXPECT_EQ(safefat_stat("/", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(safefat_stat("B:", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(safefat_stat("b:", &st), -2);   // lower case: relative, and no such entry
    EXPECT_EQ(safefat_stat("C:/", &st), -2);   // never mounted
    EXPECT_EQ(safefat_stat(nullptr, &st), -2);
    // Paths that try to leave their volume, and over-long names, get clear errors.
    EXPECT_EQ(safefat_stat("B:/../../etc/passwd", &st), -13);
    EXPECT_EQ(safefat_mkdir(("B:/" + std::string(300, 'x')).c_str(), 0), -22);
    EXPECT_EQ(safefat_full_path_check("B:x"), 0);
    EXPECT_EQ(safefat_is_root("B:/"), 1);
    EXPECT_EQ(safefat_is_root("B:/a"), 0);
    struct safefat_reduced_stat rst;
    EXPECT_EQ(safefat_reduced_stat("B:/", &rst), 0);
    EXPECT_TRUE(S_ISDIR(rst.st_mode));
}

// Listing a folder gives its names, then the kit's end of search; it leaves the current drive.
TEST_F(SafeFat, ListingLeavesTheCurrentDrive) {
    for (const char* name : {"B:/one", "B:/two", "B:/three"}) {
        posix_file_t* f = open(name, "w");
        ASSERT_NE(f, nullptr);
        fat_close(f);
    }
    // The current drive is moved away from B: first, so the check after the listings can tell
    // whether they put it back.
    ASSERT_EQ(safefat_chdir("D:"), 0);
    // The files were made as one, two, three; the listing is expected in alphabetical order.
    EXPECT_EQ(list("B:"), (std::vector<std::string>{"one", "three", "two", "-2"}));
    EXPECT_EQ(list("B:/"), (std::vector<std::string>{"one", "three", "two", "-2"}));
    EXPECT_EQ(fm_getdrive(), VLTR_FS_RAM_VOL_ID);
    char cwd[16];
    EXPECT_EQ(safefat_getcwd(cwd, sizeof cwd), 0);
    EXPECT_STREQ(cwd, "D:/");
    EXPECT_EQ(list("B:/one"), (std::vector<std::string>{"<opendir failed>"}));   // a file
    safefat_DIR* dir;
    EXPECT_EQ(safefat_opendir(("B:/" + std::string(250, 'd')).c_str(), &dir), -2);
}

TEST_F(SafeFat, FoldersMovesAndSpace) {
    ASSERT_EQ(safefat_mkdir("B:/logs", 0777), 0);
    EXPECT_EQ(safefat_mkdir("B:/logs", 0777), -17);
    ASSERT_EQ(safefat_chdir("B:/logs"), 0);
    char cwd[32];
    EXPECT_EQ(safefat_getcwd(cwd, sizeof cwd), 0);
    EXPECT_STREQ(cwd, "B:/logs");
    // One byte cannot hold the path, so the call fails instead of cutting it short.
    EXPECT_EQ(safefat_getcwd(cwd, 1), -2);
    posix_file_t* f = open("rel.log", "w");   // relative to B:/logs
    ASSERT_NE(f, nullptr);
    fat_close(f);
    // The full path finds the file that was opened by its bare name, which shows that relative
    // names resolve against the folder set by chdir.
    EXPECT_EQ(safefat_rename("B:/logs/rel.log", "B:/logs/old.log"), 0);
    EXPECT_EQ(list("B:/logs"), (std::vector<std::string>{".", "..", "old.log", "-2"}));
    EXPECT_EQ(safefat_remove("B:/logs"), -133);   // not empty
    EXPECT_EQ(safefat_remove("B:/logs/old.log"), 0);
    // The working folder is moved out of B:/logs before that folder is removed.
    ASSERT_EQ(safefat_chdir("B:"), 0);
    EXPECT_EQ(safefat_remove("B:/logs"), 0);
    EXPECT_EQ(safefat_remove("B:/logs"), -2);

    struct statvfs vfs;
    EXPECT_EQ(safefat_statvfs("B:", &vfs), 0);
    EXPECT_EQ(vfs.f_bsize, 512u);
    EXPECT_EQ(vfs.f_fsid, 1u);
    EXPECT_EQ(vfs.f_namemax, 255u);
    EXPECT_GT(vfs.f_blocks, 0u);
    // A letter without a volume and a volume that is not mounted give the same error.
    EXPECT_EQ(safefat_statvfs("x:", &vfs), -2);
    EXPECT_EQ(safefat_statvfs("C:", &vfs), -2);
}

// Files reach the firmware's descriptors and C streams once the volumes are up.
TEST_F(SafeFat, DescriptorLayerOpensFatFiles) {
    int fd = fw::open("B:/boot.conf", O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fw::write(fd, "baudrate=115200\n", 16), 16);
    // Closed before the check, so that the data and the file's size have reached the volume when
    // it is read by another way.
    EXPECT_EQ(fw::close(fd), 0);
    EXPECT_EQ(fat_test::volume_read("B:/boot.conf"), "baudrate=115200\n");
    FILE* in = fw::fopen("B:/boot.conf", "r");
    ASSERT_NE(in, nullptr);
    char line[32] = {};
    EXPECT_NE(std::fgets(line, sizeof line, in), nullptr);
    EXPECT_STREQ(line, "baudrate=115200\n");
    std::fclose(in);
    EXPECT_LT(fw::open("B:/../outside", O_WRONLY | O_CREAT | O_TRUNC), 0);
    // The descriptor layer returns a negative value and puts the glue's -13 into errno as a
    // positive number.
    EXPECT_EQ(errno, 13);
}

// A thread made with file access on is registered at its entry; one without is refused.
void touch(void* result) {
    // The kit looks up the calling thread when it opens a file, so this must run in the new thread
    // itself. The outcome goes back through the pointer.
    F_FILE* f = fm_open("B:/from-thread", "w");
    *static_cast<int*>(result) = f ? F_NO_ERROR : fm_getlasterror();
    if (f) fm_close(f);
}

TEST_F(SafeFat, ThreadsMadeWithFileAccessAreRegistered) {
    static std::array<vltr_thread_t, 2> threads;   // a registration stays with its control block
    // Both threads can use this one stack because the first is joined before the second is made.
    alignas(16) static unsigned char stack[16384];
    const std::array<uint32_t, 2> flags = {VLTR_THREAD_FLAG_FS, 0u};
    for (size_t i = 0; i < threads.size(); ++i) {
        vltr_thread_attr_t attr{"fs user", stack, sizeof stack, 40, 0, flags[i]};   // runs once made
        // Starts at a value that neither case expects, so a thread that never ran cannot pass. The
        // thread writes to this local variable, so the join must come before the end of the loop
        // body.
        int result = -1;
        ASSERT_EQ(vltr_thread_create(&threads[i], &attr, touch, &result), VLTR_OK);
        vltr_thread_join(&threads[i]);
        EXPECT_EQ(result, flags[i] ? F_NO_ERROR : F_ERR_TASKNOTFOUND) << flags[i];
    }
}

TEST_F(SafeFat, HandleHelpers) {
    F_FILE* file = nullptr;
    ASSERT_EQ(safefat_fopen("D:/h.bin", "w+", &file), 0);
    // The result counts items, not bytes: two items of two bytes give 2.
    EXPECT_EQ(safefat_fwrite("abcd", 2, 2, file), 2);
    EXPECT_EQ(safefat_fflush(file), 0);
    // Reading and writing share one position, which stands at the end after the write.
    EXPECT_EQ(fm_seek(file, 0, F_SEEK_SET), F_NO_ERROR);
    char buf[4];
    EXPECT_EQ(safefat_fread(buf, 4, 1, file), 1);
    // True as soon as the position reaches the end, unlike C's feof(), which needs a read to fail
    // first.
    EXPECT_EQ(safefat_feof(file), 1);
    EXPECT_EQ(safefat_fread(buf, 4, 1, file), 0);
    EXPECT_EQ(safefat_fclose(file), 0);
    EXPECT_EQ(safefat_fopen("D:/none", "r", &file), -2);
    EXPECT_EQ(safefat_fopen("D:/none", "r", nullptr), -2);
    // The answer for a thread that has file access, as this one has just shown by using a file.
    EXPECT_EQ(safefat_thread_enabled(), 0);
}

}  // namespace
