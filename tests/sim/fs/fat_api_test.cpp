// The file-system kit over its volumes (B: on the NOR flash model through its driver, D: on a
// RAM image): paths, names, files, folders, searches, per-thread views, volume life across
// boots, the copy of an earlier version's volume folders.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fat_api.h"
#include "fat_test_support.h"
#include "sim_fs.h"
#include "tx_api.h"

using fat_test::read_host_file;
using fat_test::write_host_file;

namespace {

constexpr int kB = 1, kD = 3;
std::vector<unsigned char> ram_image(4u << 20);   // D:'s medium

// One boot: the kit started, this thread registered, B: (flash) and D: (RAM) mounted.
void boot(const std::string& state) {
    ASSERT_EQ(fn_init(), F_NO_ERROR);
    sim::fs::set_state_dir(state);
    fat_test::flash_install(state);
    ASSERT_EQ(f_enterFS(), F_NO_ERROR);
    static std::array<unsigned char, 2 * 8192> ftl_mem;
    ASSERT_EQ(ftldrive_setmem(1, ftl_mem.data(), 8192), 0);
    ASSERT_EQ(ftldrive_setmem(2, ftl_mem.data() + 8192, 8192), 0);
    ASSERT_EQ(nor_drv_mem_ram_init(ram_image.size(), ram_image.data()), 0);
    for (int drive : {kB, kD}) {
        unsigned char rc = fm_initvolume(drive, ftl_initfunc, (drive == kB ? 1 : 2) | 0x80000000ul);
        if (rc == F_ERR_NOTFORMATTED) rc = fm_format(drive, F_FAT12_MEDIA);
        ASSERT_EQ(rc, F_NO_ERROR);
    }
    ASSERT_EQ(fm_chdrive(kB), F_NO_ERROR);
}

class FatKit : public ::testing::Test {
protected:
    void SetUp() override {
        fat_test::port_clock = {0, 0, 0, 1, 1, 1980};
        boot(state.path());
    }
    void TearDown() override { fn_init(); }

    // Writes a whole file through the kit.
    void put(const char* path, const std::string& text) {
        F_FILE* f = fm_open(path, "w");
        ASSERT_NE(f, nullptr) << path << " error " << fm_getlasterror();
        EXPECT_EQ(fm_write(text.data(), 1, long(text.size()), f), long(text.size()));
        EXPECT_EQ(fm_close(f), F_NO_ERROR);
    }
    std::string get(const char* path) {
        F_FILE* f = fm_open(path, "r");
        if (!f) return "<error " + std::to_string(fm_getlasterror()) + ">";
        std::string text(4096, '\0');
        text.resize(size_t(fm_read(text.data(), 1, long(text.size()), f)));
        fm_close(f);
        return text;
    }
    std::vector<std::string> find_all(const char* pattern) {
        std::vector<std::string> names;
        F_FIND find;
        for (unsigned char rc = fm_findfirst(pattern, &find); rc == F_NO_ERROR; rc = fm_findnext(&find))
            names.push_back(find.filename);
        return names;
    }

    fat_test::StateDir state;
};

// Paths that must not reach outside B:, whatever they hold: ".." stops at its root, a host path is a
// path inside it.
TEST_F(FatKit, HostilePathsStayInsideTheirVolume) {
    fat_test::StateDir outside;
    write_host_file(outside.path() + "/secret", "outside");
    const std::string outside_rel = "../../" + std::filesystem::path(outside.path()).filename().string();
    ASSERT_EQ(fm_mkdir("B:/sub"), F_NO_ERROR);
    ASSERT_EQ(fm_chdir("B:/sub"), F_NO_ERROR);

    struct Case {
        std::string path;
        unsigned char rc;   // of an open for writing
    };
    const std::string long_name(F_MAXNAME + 1, 'n');
    const std::vector<Case> cases = {
        {"../../x", F_ERR_ACCESSDENIED},                    // climbs above B:/ from B:/sub
        {"B:/../../etc/passwd", F_ERR_ACCESSDENIED},
        {"B:\\..\\..\\x", F_ERR_ACCESSDENIED},
        {"/sub/../../x", F_ERR_ACCESSDENIED},
        {outside_rel + "/secret", F_ERR_ACCESSDENIED},
        {outside.path() + "/secret", F_ERR_INVALIDDIR},     // a host path is a path inside B:
        {"/etc/passwd", F_ERR_INVALIDDIR},
        {"B:/" + long_name, F_ERR_NAMETOOLONG},
        {"B:/" + std::string(F_MAXPATH, 'p'), F_ERR_NAMETOOLONG},
        {"B:/a:b", F_ERR_INVALIDNAME},
        {"B:/a|b", F_ERR_INVALIDNAME},
        {"B:/a*", F_ERR_INVALIDNAME},
        {std::string("B:/a\x01"), F_ERR_INVALIDNAME},
        {"Q:/x", F_ERR_INVALIDDRIVE},
        {"C:/x", F_ERR_INVALIDDRIVE},                       // a drive nothing mounted
        {"", F_ERR_INVALIDNAME},
        {"B:/", F_ERR_ACCESSDENIED},                        // the root is no file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fm_open(c.path.c_str(), "w"), nullptr);
        EXPECT_EQ(fm_getlasterror(), c.rc);
        if (c.rc == F_ERR_ACCESSDENIED || c.rc == F_ERR_NAMETOOLONG) {
            EXPECT_NE(fm_mkdir(c.path.c_str()), F_NO_ERROR);
            EXPECT_NE(fm_delete(c.path.c_str()), F_NO_ERROR);
        }
    }
    // A legal ".." stays usable, and nothing changed outside or in the volume.
    put("../ok", "fine");
    EXPECT_EQ(get("B:/ok"), "fine");
    EXPECT_EQ(read_host_file(outside.path() + "/secret"), "outside");
    EXPECT_EQ(std::filesystem::directory_iterator(outside.path())->path().filename(), "secret");
    EXPECT_EQ(find_all("B:/*.*"), (std::vector<std::string>{"ok", "sub"}));
}

// The volumes as the host's tools read them: B: from the flash image (its layer's own reader),
// D: from its RAM image. Both FAT12, of the sizes their media leave.
TEST_F(FatKit, VolumesAreFat12OfTheirMediasSizes) {
    put("B:/on-flash.txt", "b");
    put("D:/in-ram.txt", "d");
    const std::string b_img = state.path() + "/b.img", d_img = state.path() + "/d.img";
    ASSERT_EQ(fat_test::run(std::string(FLASH_VOLUME_TOOL) + " image " + state.path() + " " + b_img).code, 0);
    write_host_file(d_img, std::string(ram_image.begin(), ram_image.begin() + 61 * 65536));   // less the layer's 3 blocks
    struct Case {
        const std::string& image;
        const char *clusters, *file, *text;
    };
    for (const Case& c : {Case{b_img, "3668 data clusters (1878016 bytes)", "on-flash.txt", "b"},
                          Case{d_img, "3881 data clusters (3974144 bytes)", "in-ram.txt", "d"}}) {
        SCOPED_TRACE(c.image);
        const fat_test::Shell fsck = fat_test::run("fsck.fat -n -v " + c.image);
        EXPECT_EQ(fsck.code, 0) << fsck.out;
        EXPECT_NE(fsck.out.find("12 bit entries"), std::string::npos) << fsck.out;
        EXPECT_NE(fsck.out.find(c.clusters), std::string::npos) << fsck.out;
        EXPECT_EQ(fat_test::run("mcopy -n -i " + c.image + " ::/" + c.file + " -").out, c.text);
    }
    F_SPACE b{}, d{};
    ASSERT_EQ(fm_getfreespace(kB, &b), F_NO_ERROR);
    ASSERT_EQ(fm_getfreespace(kD, &d), F_NO_ERROR);
    EXPECT_EQ(b.total, 3668u * 512);
    EXPECT_EQ(d.total, 3881u * 1024);
}

// Names FAT strips or refuses: trailing dots and spaces go, a name of nothing else is none.
TEST_F(FatKit, NamesAsFatKeepsThem) {
    struct Case {
        const char* path;
        unsigned char rc;
        const char* stored;   // the name a listing shows
    };
    for (const Case& c : {Case{"B:/trailingdot.", F_NO_ERROR, "trailingdot"}, Case{"B:/spaces. . ", F_NO_ERROR, "spaces"},
                          Case{"B:/...", F_ERR_INVALIDNAME, ""}, Case{"B:/. ", F_ERR_INVALIDNAME, ""},
                          Case{"B:/ lead", F_NO_ERROR, " lead"}, Case{"B:/sub./x.", F_ERR_INVALIDDIR, ""}}) {
        SCOPED_TRACE(c.path);
        F_FILE* f = fm_open(c.path, "w");
        EXPECT_EQ(fm_getlasterror(), c.rc);
        if (f) fm_close(f);
        if (c.rc == F_NO_ERROR) {
            EXPECT_EQ(find_all(("B:/" + std::string(c.stored)).c_str()), std::vector<std::string>{c.stored});
            EXPECT_EQ(get(c.path), "");
        }
    }
    ASSERT_EQ(fm_mkdir("B:/folder.."), F_NO_ERROR);
    EXPECT_EQ(fm_chdir("B:/folder"), F_NO_ERROR);
    EXPECT_EQ(fm_mkdir("B:/.. ."), F_ERR_INVALIDNAME);
    EXPECT_EQ(find_all("B:/*.*"), (std::vector<std::string>{" lead", "folder", "spaces", "trailingdot"}));
}

// An earlier version kept B: and D: as folders of the state folder: the first boot copies them
// into the new volumes, plain files and folders only, with their times, once.
TEST_F(FatKit, AnEarlierVersionsFoldersAreCopiedOnce) {
    fat_test::StateDir old, outside;
    write_host_file(outside.path() + "/secret", "outside");
    for (const char* dir : {"/B", "/B/logs", "/B/logs/old", "/D"}) std::filesystem::create_directory(old.path() + dir);
    write_host_file(old.path() + "/B/boot.conf", "baudrate=115200\n");
    write_host_file(old.path() + "/B/logs/old/trace00.log", std::string(70000, 'x'));
    write_host_file(old.path() + "/B/trailingdot.", "dot");
    write_host_file(old.path() + "/B/a:b", "refused");
    write_host_file(old.path() + "/B/Case.txt", "one");
    write_host_file(old.path() + "/B/CASE.TXT", "two");
    write_host_file(old.path() + "/D/scratch", "ram");
    struct timespec times[2] = {{0, UTIME_OMIT}, {1767225600, 0}};   // 2026-01-01
    ASSERT_EQ(::utimensat(AT_FDCWD, (old.path() + "/B/boot.conf").c_str(), times, 0), 0);
    // Links planted in the folder lead nowhere: they are left out, and what they name is untouched.
    ASSERT_EQ(::symlink(outside.path().c_str(), (old.path() + "/B/dir").c_str()), 0);
    ASSERT_EQ(::symlink((outside.path() + "/secret").c_str(), (old.path() + "/B/file").c_str()), 0);
    ASSERT_EQ(::link((outside.path() + "/secret").c_str(), (old.path() + "/B/hard").c_str()), 0);

    boot(old.path());
    EXPECT_EQ(get("B:/boot.conf"), "baudrate=115200\n");
    EXPECT_TRUE(fat_test::volume_read("B:/logs/old/trace00.log") == std::string(70000, 'x'));
    EXPECT_EQ(get("B:/trailingdot"), "dot");
    EXPECT_EQ(get("D:/scratch"), "ram");
    F_STAT st;
    ASSERT_EQ(fm_stat("B:/boot.conf", &st), F_NO_ERROR);
    EXPECT_EQ(st.modifieddate, (2026 - 1980) << 9 | 1 << 5 | 1);
    const std::vector<std::string> root = find_all("B:/*.*");
    EXPECT_EQ(root.size(), 4u) << testing::PrintToString(root);   // one of the two "case.txt"
    for (const char* name : {"dir", "file", "hard", "a:b"}) EXPECT_EQ(std::count(root.begin(), root.end(), name), 0) << name;
    EXPECT_EQ(read_host_file(outside.path() + "/secret"), "outside");
    EXPECT_TRUE(std::filesystem::exists(old.path() + "/B.copied"));
    EXPECT_TRUE(std::filesystem::exists(old.path() + "/B/boot.conf")) << "the folder is left as it was";

    // The next boot finds B: formatted and D: blank again: neither takes the folders' files.
    write_host_file(old.path() + "/B/late.conf", "x");
    ASSERT_EQ(fm_delete("B:/boot.conf"), F_NO_ERROR);
    boot(old.path());
    EXPECT_EQ(find_all("B:/boot.conf"), std::vector<std::string>{});
    EXPECT_EQ(find_all("B:/late.conf"), std::vector<std::string>{});
    EXPECT_EQ(find_all("D:/*.*"), std::vector<std::string>{});

    // A copy that a cut ended (its note still there, a file left short) goes on at the next
    // mount: what is short is taken again, what is whole stays.
    F_FILE* f = fm_open("B:/logs/old/trace00.log", "r+");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fm_ftruncate(f, 10), F_NO_ERROR);
    ASSERT_EQ(fm_close(f), F_NO_ERROR);
    put("B:/trailingdot", "DOT");
    write_host_file(old.path() + "/B.copying", "");
    boot(old.path());
    EXPECT_TRUE(fat_test::volume_read("B:/logs/old/trace00.log") == std::string(70000, 'x'));
    EXPECT_EQ(get("B:/trailingdot"), "DOT") << "a file of its whole size stays";
    EXPECT_EQ(get("B:/boot.conf"), "baudrate=115200\n");
    EXPECT_FALSE(std::filesystem::exists(old.path() + "/B.copying"));
}

TEST_F(FatKit, FilesReadWriteSeekAndTruncate) {
    F_FILE* f = fm_open("B:/data.bin", "w+");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fm_write("0123456789", 2, 5, f), 5);
    EXPECT_EQ(fm_tell(f), 10);
    EXPECT_EQ(fm_seek(f, 4, F_SEEK_SET), F_NO_ERROR);
    char buf[16] = {};
    EXPECT_EQ(fm_read(buf, 1, 3, f), 3);
    EXPECT_STREQ(buf, "456");
    EXPECT_EQ(fm_eof(f), 0);
    EXPECT_EQ(fm_seek(f, -2, F_SEEK_END), F_NO_ERROR);
    EXPECT_EQ(fm_read(buf, 1, sizeof buf, f), 2);
    EXPECT_NE(fm_eof(f), 0);
    EXPECT_EQ(fm_read(buf, 1, sizeof buf, f), 0);   // the end is no error
    EXPECT_EQ(fm_getlasterror(), F_NO_ERROR);
    EXPECT_EQ(fm_seek(f, -11, F_SEEK_END), F_ERR_INVALIDPOS);
    EXPECT_EQ(fm_ftruncate(f, 6), F_NO_ERROR);
    F_STAT st;
    EXPECT_EQ(fm_fstat(f, &st), F_NO_ERROR);
    EXPECT_EQ(st.filesize, 6u);
    EXPECT_EQ(st.attr, F_ATTR_ARC);
    EXPECT_EQ(st.drivenum, kB);
    EXPECT_EQ(fm_close(f), F_NO_ERROR);
    EXPECT_EQ(fm_close(f), F_ERR_NOTOPEN);
    EXPECT_EQ(get("B:/data.bin"), "012345");
}

TEST_F(FatKit, OpenModes) {
    EXPECT_EQ(fm_open("B:/missing", "r"), nullptr);
    EXPECT_EQ(fm_getlasterror(), F_ERR_NOTFOUND);
    EXPECT_EQ(fm_open("B:/x", "rw"), nullptr);
    EXPECT_EQ(fm_getlasterror(), F_ERR_INVALIDMODE);
    EXPECT_EQ(fm_open("B:/nodir/x", "w"), nullptr);
    EXPECT_EQ(fm_getlasterror(), F_ERR_INVALIDDIR);

    put("B:/log", "abc");
    F_FILE* f = fm_open("B:/log", "a");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fm_seek(f, 0, F_SEEK_SET), F_NO_ERROR);
    EXPECT_EQ(fm_write("de", 1, 2, f), 2);   // appends whatever the position
    char c;
    EXPECT_EQ(fm_read(&c, 1, 1, f), 0);
    EXPECT_EQ(fm_getlasterror(), F_ERR_WRITEONLY);
    fm_close(f);
    EXPECT_EQ(get("B:/log"), "abcde");

    f = fm_open("B:/log", "r");
    EXPECT_EQ(fm_write("x", 1, 1, f), 0);
    EXPECT_EQ(fm_getlasterror(), F_ERR_READONLY);
    EXPECT_EQ(fm_ftruncate(f, 0), F_ERR_READONLY);
    fm_close(f);

    f = fm_open("B:/LOG", "r+");   // names match without regard to case
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fm_write("X", 1, 1, f), 1);
    fm_close(f);
    EXPECT_EQ(get("B:/log"), "Xbcde");
    put("B:/log", "");
    EXPECT_EQ(get("B:/log"), "");
}

TEST_F(FatKit, FoldersSearchesAndMoves) {
    ASSERT_EQ(fm_mkdir("B:/logs"), F_NO_ERROR);
    EXPECT_EQ(fm_mkdir("B:/LOGS"), F_ERR_DUPLICATED);
    put("B:/logs/a.txt", "1");
    put("B:/logs/b.txt", "22");
    put("B:/logs/c.bin", "333");
    EXPECT_EQ(find_all("B:/logs/*.*"), (std::vector<std::string>{".", "..", "a.txt", "b.txt", "c.bin"}));
    EXPECT_EQ(find_all("B:/logs/*.TXT"), (std::vector<std::string>{"a.txt", "b.txt"}));
    F_FIND find;
    ASSERT_EQ(fm_findfirst("B:/logs/c*", &find), F_NO_ERROR);
    EXPECT_EQ(find.filesize, 3u);
    EXPECT_EQ(find.attr, F_ATTR_ARC);
    EXPECT_EQ(fm_findnext(&find), F_ERR_NOTFOUND);
    EXPECT_EQ(fm_findfirst("B:/nodir/*.*", &find), F_ERR_INVALIDDIR);

    EXPECT_EQ(fm_rmdir("B:/logs"), F_ERR_NOTEMPTY);
    EXPECT_EQ(fm_delete("B:/logs"), F_ERR_ACCESSDENIED);
    EXPECT_EQ(fm_rmdir("B:/logs/a.txt"), F_ERR_INVALIDDIR);
    EXPECT_EQ(fm_move("B:/logs", "B:/logs/inner"), F_ERR_NOTPERMITTED);
    EXPECT_EQ(fm_move("B:/logs/a.txt", "B:/logs/b.txt"), F_ERR_DUPLICATED);
    EXPECT_EQ(fm_move("B:/logs/a.txt", "D:/a.txt"), F_ERR_INVALIDDRIVE);
    // The replacing move puts a file onto an existing name in one step; never onto a folder.
    put("B:/logs/new.txt", "4444");
    EXPECT_EQ(fm_replace("B:/logs/new.txt", "B:/logs/C.BIN"), F_NO_ERROR);
    EXPECT_EQ(get("B:/logs/c.bin"), "4444");
    EXPECT_EQ(find_all("B:/logs/*.*"), (std::vector<std::string>{".", "..", "a.txt", "b.txt", "c.bin"}));
    ASSERT_EQ(fm_mkdir("B:/logs/sub"), F_NO_ERROR);
    EXPECT_EQ(fm_replace("B:/logs/c.bin", "B:/logs/sub"), F_ERR_NOTPERMITTED);
    EXPECT_EQ(fm_replace("B:/logs/sub", "B:/logs/c.bin"), F_ERR_NOTPERMITTED);
    EXPECT_EQ(fm_rmdir("B:/logs/sub"), F_NO_ERROR);
    put("B:/logs/c.bin", "333");

    F_FILE* open = fm_open("B:/logs/b.txt", "r");
    EXPECT_EQ(fm_delete("B:/logs/B.TXT"), F_ERR_BUSY);
    EXPECT_EQ(fm_move("B:/logs", "B:/old"), F_ERR_BUSY);
    fm_close(open);
    EXPECT_EQ(fm_move("B:/logs", "B:/old"), F_NO_ERROR);
    EXPECT_EQ(fm_move("B:/old/a.txt", "B:/old/A.TXT"), F_NO_ERROR);   // a change of case
    EXPECT_EQ(find_all("B:/old/*.txt"), (std::vector<std::string>{"A.TXT", "b.txt"}));
    EXPECT_EQ(get("B:/old/b.txt"), "22");
    for (const char* name : {"B:/old/A.TXT", "B:/old/b.txt", "B:/old/c.bin"}) EXPECT_EQ(fm_delete(name), F_NO_ERROR);
    EXPECT_EQ(fm_rmdir("B:/old"), F_NO_ERROR);
    EXPECT_EQ(fm_rmdir("B:/"), F_ERR_NOTPERMITTED);
}

// Each thread has its own drive, folders and last error; an unregistered thread is refused. A
// host thread (no kernel thread) has a view of its own too; it reaches the RAM volume only, as
// the flash volume's driver holds a kernel mutex.
TEST_F(FatKit, ThreadsHaveTheirOwnView) {
    ASSERT_EQ(fm_mkdir("B:/here"), F_NO_ERROR);
    ASSERT_EQ(fm_mkdir("D:/there"), F_NO_ERROR);
    ASSERT_EQ(fm_chdir("B:/here"), F_NO_ERROR);
    EXPECT_EQ(fm_open("B:/none", "r"), nullptr);

    std::thread([] {
        EXPECT_EQ(fm_open("D:/x", "w"), nullptr);
        EXPECT_EQ(fm_getlasterror(), F_ERR_TASKNOTFOUND);
        EXPECT_EQ(fm_chdrive(kD), F_ERR_TASKNOTFOUND);
        ASSERT_EQ(f_enterFS(), F_NO_ERROR);
        EXPECT_EQ(fm_getlasterror(), F_NO_ERROR);
        EXPECT_EQ(fm_chdrive(kB), F_NO_ERROR);
        EXPECT_EQ(fm_chdir("D:/there"), F_NO_ERROR);   // D:'s folder, while B: stays current
        EXPECT_EQ(fm_chdrive(kD), F_NO_ERROR);
        F_FILE* f = fm_open("d-file", "w");
        EXPECT_NE(f, nullptr);
        fm_close(f);
        char cwd[32];
        EXPECT_EQ(fm_getcwd(cwd, sizeof cwd), F_NO_ERROR);
        EXPECT_STREQ(cwd, "/there");
        f_releaseFS();
    }).join();

    EXPECT_EQ(fm_getlasterror(), F_ERR_NOTFOUND);
    EXPECT_EQ(fm_getdrive(), kB);
    char cwd[32];
    EXPECT_EQ(fm_getcwd(cwd, sizeof cwd), F_NO_ERROR);
    EXPECT_STREQ(cwd, "/here");
    EXPECT_EQ(fm_getcwd(cwd, 5), F_ERR_NAMETOOLONG);
    F_STAT st;
    EXPECT_EQ(fm_stat("D:/there/d-file", &st), F_NO_ERROR);
    EXPECT_EQ(fm_stat("d-file", &st), F_ERR_NOTFOUND);
}

// B: keeps its files across a boot; the RAM volume D: comes up empty.
TEST_F(FatKit, RamVolumeIsEmptiedAtBoot) {
    put("B:/keep", "b");
    put("D:/lost", "d");
    F_FILE* still_open = fm_open("D:/open", "w");
    EXPECT_EQ(fm_format(kD, F_FAT12_MEDIA), F_ERR_BUSY);
    fm_close(still_open);
    boot(state.path());
    EXPECT_EQ(get("B:/keep"), "b");
    EXPECT_EQ(find_all("D:/*.*"), std::vector<std::string>{});
    EXPECT_EQ(fm_checkvolume(kD), F_NO_ERROR);
    EXPECT_EQ(fm_checkvolume(2), F_ERR_INVALIDDRIVE);
    F_SPACE space;
    EXPECT_EQ(fm_getfreespace(kB, &space), F_NO_ERROR);
    EXPECT_GT(space.total, 0u);
    EXPECT_EQ(space.used, space.total - space.free);
}

TEST_F(FatKit, MountNeedsItsMedia) {
    EXPECT_EQ(ftl_initfunc(3), nullptr);
    EXPECT_EQ(ftldrive_setmem(0, nullptr, 8192), 1);
    EXPECT_EQ(fm_initvolume(2, ftl_initfunc, 0x80000000ul), F_ERR_INITFUNC);   // no memory given
    EXPECT_EQ(fm_format(kB, 7), F_ERR_INVALIDARG);
    fn_init();
    sim::fs::set_state_dir(state.path());
    ASSERT_EQ(f_enterFS(), F_NO_ERROR);
    static unsigned char mem[8192];
    ASSERT_EQ(ftldrive_setmem(2, mem, sizeof mem), 0);
    EXPECT_EQ(nor_drv_mem_ram_init(sizeof mem, mem), 1) << "too small for the layer's own blocks";
    EXPECT_EQ(fm_initvolume(kD, ftl_initfunc, 2 | 0x80000000ul), F_ERR_INITFUNC);   // no RAM image
}

// What the kit writes carries the port's time; stat reads it back in FAT words.
TEST_F(FatKit, EntriesTakeThePortTime) {
    fat_test::port_clock = {8, 45, 13, 4, 5, 2026};
    put("B:/stamped", "x");
    ASSERT_EQ(fm_mkdir("B:/folder"), F_NO_ERROR);
    F_STAT st;
    for (const char* path : {"B:/stamped", "B:/folder"}) {
        ASSERT_EQ(fm_stat(path, &st), F_NO_ERROR);
        EXPECT_EQ(st.modifiedtime, 13 << 11 | 45 << 5 | 8 / 2) << path;
        EXPECT_EQ(st.modifieddate, (2026 - 1980) << 9 | 5 << 5 | 4) << path;
    }
    EXPECT_EQ(st.attr, F_ATTR_DIR);
    fat_test::port_clock.year = 0;   // the port writes nothing: the FAT epoch
    put("B:/undated", "x");
    ASSERT_EQ(fm_stat("B:/undated", &st), F_NO_ERROR);
    EXPECT_EQ(st.modifiedtime, 0);
    EXPECT_EQ(st.modifieddate, 0 << 9 | 1 << 5 | 1);
}

// Kernel threads of different priorities use the kit at once: each call leaves the CPU, so a
// thread preempted inside the kit never holds up another.
TX_SEMAPHORE writers_done;

void writer(ULONG folder) {
    const std::string dir = "B:/" + std::string(1, char(folder));
    EXPECT_EQ(f_enterFS(), F_NO_ERROR);
    EXPECT_EQ(fm_mkdir(dir.c_str()), F_NO_ERROR);
    for (int i = 0; i < 30; ++i) {
        F_FILE* f = fm_open((dir + "/f" + std::to_string(i)).c_str(), "w");
        EXPECT_NE(f, nullptr);
        EXPECT_EQ(fm_write("x", 1, 1, f), 1);
        EXPECT_EQ(fm_close(f), F_NO_ERROR);
        if (i % 8 == 0) tx_thread_sleep(1);
    }
    tx_semaphore_put(&writers_done);
}

TEST_F(FatKit, KernelThreadsShareTheKit) {
    ASSERT_EQ(tx_semaphore_create(&writers_done, "writers done", 0), TX_SUCCESS);
    static TX_THREAD high, low;
    alignas(16) static unsigned char high_stack[16384], low_stack[16384];
    ASSERT_EQ(tx_thread_create(&low, "low writer", writer, 'L', low_stack, sizeof low_stack, 40, 40,
                               TX_NO_TIME_SLICE, TX_AUTO_START), TX_SUCCESS);
    ASSERT_EQ(tx_thread_create(&high, "high writer", writer, 'H', high_stack, sizeof high_stack, 20, 20,
                               TX_NO_TIME_SLICE, TX_AUTO_START), TX_SUCCESS);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(tx_semaphore_get(&writers_done, 20000), TX_SUCCESS);
    EXPECT_EQ(find_all("B:/L/*").size(), 32u);   // ".", ".." and 30 files
    EXPECT_EQ(find_all("B:/H/*").size(), 32u);
    char cwd[8];
    EXPECT_EQ(fm_getcwd(cwd, sizeof cwd), F_NO_ERROR);   // the runner's own view is untouched
    EXPECT_STREQ(cwd, "/");
    for (TX_THREAD* t : {&high, &low}) {
        tx_thread_terminate(t);
        tx_thread_delete(t);
    }
    tx_semaphore_delete(&writers_done);
}

TEST_F(FatKit, OpenHandlesAreBounded) {
    std::vector<F_FILE*> files;
    for (int i = 0; i < F_MAXFILES; ++i) {
        files.push_back(fm_open(("D:/f" + std::to_string(i)).c_str(), "w"));
        ASSERT_NE(files.back(), nullptr) << i;
    }
    EXPECT_EQ(fm_open("D:/one-more", "w"), nullptr);
    EXPECT_EQ(fm_getlasterror(), F_ERR_TOOMANYFILES);
    for (F_FILE* f : files) EXPECT_EQ(fm_close(f), F_NO_ERROR);
    int bogus;
    EXPECT_EQ(fm_close(reinterpret_cast<F_FILE*>(&bogus)), F_ERR_NOTOPEN);
}

}  // namespace
