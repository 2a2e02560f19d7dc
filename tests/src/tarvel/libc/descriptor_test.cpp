// Descriptors over devices and buffered files: open flags, seeks, reads across the read-ahead,
// writes gathered into 1 KiB units, and what reaches the caller when the medium fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "tarvel/libc/bufio.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/libc/posix_file.h"
#include "tests/src/tarvel/libc/mem_fs.h"

namespace {

// Exercises the descriptor calls from open to close over an in-memory file system and over a
// capturing device. The memory file system counts its reads and writes and can be told to run
// full, which lets the tests see when buffered data really moves. It is one shared object, emptied
// before each test, whereas the descriptor table and registered devices last for the whole
// process. Tests open through the fixture, so that descriptors still open at the end are closed
// and their slots and buffers are free for the next test.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    // The period of 23 does not divide 1024, so bytes taken from the wrong 1 KiB fill do not
    // match: byte 0 is 'a' while byte 1024 is 'm'.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
    return s;
}

// A character device that keeps what is written to it.
struct CaptureDevice {
    // Only the write hook is supplied; the operations left null are the ones the device does not
    // offer.
    posix_file_t file{write, nullptr, nullptr, nullptr, nullptr, nullptr, 1};
    // Static because the hook ignores its file argument: output through any descriptor or instance
    // lands in this one string, in order of arrival.
    static inline std::string out;
    static int write(posix_file_t*, const void* buf, size_t n) {
        out.append(static_cast<const char*>(buf), n);
        return static_cast<int>(n);
    }
};

// The open and close members stand in for the fw calls and keep fds equal to what the test has
// open. A descriptor closed by other means, such as fclose, has to be erased from fds by the test.
class Descriptors : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        posix_file_system_init();
        fs_control_init();
        posix_fs_register(&memfs::kOps);
    }
    void SetUp() override { memfs::Fs::get().reset(); }
    void TearDown() override {
        for (int fd : fds) fw::close(fd);
    }
    int open(const char* path, int flags) {
        int fd = fw::open(path, flags);
        if (fd >= 0) fds.push_back(fd);
        return fd;
    }
    int close(int fd) {
        // Forgotten before the call, so a close that reports an error is not repeated in TearDown,
        // when the number might already belong to another file.
        std::erase(fds, fd);
        return fw::close(fd);
    }
    memfs::Fs& fs = memfs::Fs::get();
    std::vector<int> fds;
};

TEST_F(Descriptors, OpenFlagsChooseTheFileMode) {
    struct Case {
        int flags;
        bool exists;
        const char* mode;   // null: the open fails with EINVAL
    };
    // O_APPEND alone has the access bits of O_RDONLY, which are zero, yet it opens for appending.
    // With O_RDWR and O_CREAT, whether the file exists decides between keeping its contents and
    // starting a new one. O_WRONLY on its own is refused, as it asks for neither append nor create
    // with truncate.
    const Case cases[] = {
        {O_RDONLY, true, "r"},
        {O_RDWR, true, "r+"},
        {O_APPEND, true, "a"},
        {O_WRONLY | O_CREAT | O_APPEND, false, "a"},
        {O_RDWR | O_APPEND, false, "a+"},
        {O_RDWR | O_CREAT, true, "r+"},
        {O_RDWR | O_CREAT, false, "w+"},
        {O_WRONLY | O_CREAT | O_TRUNC, true, "w"},
        {O_RDWR | O_CREAT | O_TRUNC, true, "w+"},
        {O_WRONLY, true, nullptr},
        {O_RDONLY | O_CREAT, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
        fs.reset();
        if (c.exists) fs.files["B:/f.txt"] = "0123456789";
        errno = 0;
        int fd = open("B:/f.txt", c.flags);
        if (!c.mode) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, EINVAL);
            // The file record is given back on the way out.
            for (const memfs::Record& r : fs.records) EXPECT_FALSE(r.used);
            continue;
        }
        ASSERT_GE(fd, 0);
        std::string mode = c.mode;
        bool truncates = mode[0] == 'w';
        // The size shows whether the open kept or emptied the file: "r+" on the existing file
        // leaves 10 bytes, "w+" with O_TRUNC leaves 0, and a newly created file has 0 in either
        // case.
        EXPECT_EQ(fs.files["B:/f.txt"].size(), c.exists && !truncates ? 10u : 0u);
        EXPECT_EQ(close(fd), 0);
    }
}

TEST_F(Descriptors, SeeksReturnTheNewPositionAndCountFromWhatWasConsumed) {
    fs.files["B:/data"] = pattern(5000);
    int fd = open("B:/data", O_RDWR);
    ASSERT_GE(fd, 0);
    char buf[16];
    ASSERT_EQ(fw::read(fd, buf, 10), 10);
    EXPECT_EQ(fw::lseek(fd, 5, SEEK_CUR), 15);   // from byte 10, not from the 1 KiB fill
    ASSERT_EQ(fw::read(fd, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), pattern(5000).substr(15, 4));
    EXPECT_EQ(fw::lseek(fd, 100, SEEK_SET), 100);
    // 5000 - 10 gives 4990, while the next seek would land at -1000 and is refused.
    EXPECT_EQ(fw::lseek(fd, -10, SEEK_END), 4990);
    EXPECT_EQ(fw::lseek(fd, -6000, SEEK_END), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(Descriptors, ReadsAcrossTheReadAhead) {
    const std::string data = pattern(5000);
    fs.files["B:/data"] = data;
    int fd = open("B:/data", O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<char> buf(4096);
    struct Step {
        size_t ask;
        int got;
        int fills;   // file-system reads so far
    };
    // 10 bytes fetch one 1 KiB fill; the rest of a fill answers a larger request alone; an
    // empty buffer keeps filling while the fills come back whole; the end of the file is 0.
    const Step steps[] = {{10, 10, 1},   {2000, 1014, 1}, {2000, 2000, 3},
                          {2000, 48, 3}, {2000, 1928, 5}, {100, 0, 6}};
    // The first read leaves 1014 of 1024 bytes, which the second takes without a fill. The third
    // needs two fills, 2048 bytes, and leaves 48 for the fourth. That makes 3072 bytes, so 1928
    // remain: a whole fill and a short one of 904, which ends the fifth read. The sixth makes one
    // more file-system read to learn that the file has ended.
    size_t at = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "read of " << s.ask << " at " << at);
        ASSERT_EQ(fw::read(fd, buf.data(), s.ask), s.got);
        EXPECT_EQ(std::string(buf.data(), s.got), data.substr(at, s.got));
        EXPECT_EQ(fs.reads, s.fills);
        at += s.got;
    }
}

TEST_F(Descriptors, FlushStatAndSyncGiveTheReadAheadBack) {
    const std::string data = pattern(3000);
    fs.files["B:/data"] = data;
    int fd = open("B:/data", O_RDWR);
    ASSERT_GE(fd, 0);
    char buf[10];
    struct stat st {};
    ASSERT_EQ(fw::read(fd, buf, 10), 10);
    // The caller is at byte 10 while the file system has already read 1 KiB. Whatever fstat does
    // with the buffer, the next read must go on at byte 10.
    ASSERT_EQ(fw::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 3000);
    ASSERT_EQ(fw::read(fd, buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), data.substr(10, 10));
    ASSERT_EQ(fw::fsync(fd), 0);
    ASSERT_EQ(fw::read(fd, buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), data.substr(20, 10));
    // A write after reading lands right after the bytes read.
    ASSERT_EQ(fw::write(fd, "XYZ", 3), 3);
    ASSERT_EQ(close(fd), 0);
    // Three reads consumed 30 bytes, so the new text covers bytes 30 to 32. The slice starts two
    // bytes earlier and ends two bytes later to show that both sides are untouched.
    EXPECT_EQ(fs.files["B:/data"].substr(28, 7), data.substr(28, 2) + "XYZ" + data.substr(33, 2));
}

TEST_F(Descriptors, WritesReachTheFileInWholeKibibytes) {
    struct Case {
        size_t n;
        int writes_before_close;
        int writes_after_close;
    };
    // A full unit is written at once and the remainder waits for the close: 3000 is two units of
    // 1024 and 952 left over, so two writes become three. Exactly 1024 leaves nothing for the
    // close to do.
    for (Case c : {Case{1024, 1, 1}, Case{1025, 1, 2}, Case{100, 0, 1}, Case{3000, 2, 3}}) {
        SCOPED_TRACE(c.n);
        // Clears the write counter too, so each case counts from zero.
        fs.reset();
        int fd = open("B:/out", O_WRONLY | O_CREAT | O_TRUNC);
        ASSERT_GE(fd, 0);
        std::string data = pattern(c.n);
        ASSERT_EQ(fw::write(fd, data.data(), data.size()), static_cast<ssize_t>(c.n));
        EXPECT_EQ(fs.writes, c.writes_before_close);
        ASSERT_EQ(close(fd), 0);
        EXPECT_EQ(fs.writes, c.writes_after_close);
        EXPECT_EQ(fs.files["B:/out"], data);
    }
}

TEST_F(Descriptors, AFailedFlushReachesTheCaller) {
    int fd = open("B:/out", O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_GE(fd, 0);
    fs.write_limit = 600;   // the medium fills up after 600 bytes
    std::string data = pattern(1500);
    // The first 1 KiB unit is written short: only what reached the file is counted.
    EXPECT_EQ(fw::write(fd, data.data(), data.size()), 600);
    // Accepted although the medium is full, because four bytes only go into the buffer. The error
    // can surface no earlier than the flush, so a caller that ignores the results of fsync and
    // close never learns of it.
    ASSERT_EQ(fw::write(fd, "tail", 4), 4);   // buffered
    EXPECT_EQ(fw::fsync(fd), -1);
    EXPECT_EQ(errno, ENOSPC);
    ASSERT_EQ(fw::write(fd, "more", 4), 4);
    // The failed fsync does not make the descriptor unusable: it took more data, and the close
    // reports the failure again.
    EXPECT_EQ(close(fd), -1);
    EXPECT_EQ(errno, ENOSPC);
}

TEST_F(Descriptors, AccessModesAreEnforced) {
    fs.files["B:/ro"] = "abc";
    int fd = open("B:/ro", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fw::write(fd, "x", 1), -1);
    EXPECT_EQ(errno, EACCES);
    int wfd = open("B:/wo", O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_GE(wfd, 0);
    char c;
    EXPECT_EQ(fw::read(wfd, &c, 1), -1);
    EXPECT_EQ(errno, EACCES);
    // The answer is O_RDWR even for this descriptor, opened read-only, so F_GETFL cannot be used
    // to find out the access mode.
    EXPECT_EQ(fw::fcntl(fd, F_GETFL), O_RDWR);
    EXPECT_EQ(fw::read(131, &c, 1), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(Descriptors, DevicesOpenByNameAndShareOneFile) {
    // Nothing here unregisters the device, so it and its file are static and outlive the test. The
    // added flag keeps a repeated run in the same process from registering the name a second time,
    // which would be refused.
    static CaptureDevice capture;
    static posix_device_t device{"capture0", &capture.file, nullptr};
    static bool added = false;
    if (!added) {
        ASSERT_EQ(posix_device_add(&device), VLTR_OK);
        added = true;
    }
    // A different object with the same name is refused, so the name is what identifies a device.
    posix_device_t twin{"capture0", &capture.file, nullptr};
    errno = 0;
    EXPECT_EQ(posix_device_add(&twin), VLTR_ERR_ALREADY_EXISTS);
    EXPECT_EQ(errno, EEXIST);

    int a = open("/dev/capture0", O_RDWR);
    int b = open("/dev/capture0", O_RDWR);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(a, b);
    CaptureDevice::out.clear();
    EXPECT_EQ(fw::write(a, "one ", 4), 4);
    FILE* stream = fw::fdopen(b, "w");
    ASSERT_NE(stream, nullptr);
    fprintf(stream, "two %d", 2);
    EXPECT_EQ(ftell(stream), -1);   // a device cannot seek: refused, not fatal
    fclose(stream);   // closes b
    // The stream owned b and closed it, so TearDown must not close that number again.
    std::erase(fds, b);
    // Checked after fclose, which pushes out text the stream may still hold. Both descriptors
    // wrote to the same device.
    EXPECT_EQ(CaptureDevice::out, "one two 2");
    EXPECT_EQ(fw::isatty(a), 1);
    struct stat st;
    EXPECT_EQ(fw::fstat(a, &st), -1);   // the device has no fstat: the default refuses

    errno = 0;
    EXPECT_EQ(open("/dev/nothing", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(Descriptors, StoredPathsJoinOnlyRelativePathsToTheCurrentFolder) {
    // The relative file is stored under its path as given; only the path remembered for the
    // descriptor gets the current folder in front. A path with a drive is kept as it is, even on
    // the same drive as that folder.
    fs.cwd = "B:/logs";
    fs.files["A:/x"] = "";
    fs.files["rel.txt"] = "";
    fs.files["B:/y"] = "";
    struct Case {
        const char* path;
        const char* stored;
    };
    for (Case c : {Case{"A:/x", "A:/x"}, Case{"rel.txt", "B:/logs/rel.txt"}, Case{"B:/y", "B:/y"}}) {
        int fd = open(c.path, O_RDONLY);
        ASSERT_GE(fd, 0) << c.path;
        char* stored = nullptr;
        ASSERT_EQ(fd_get_file_path(fd, &stored), 0);
        EXPECT_STREQ(stored, c.stored);
        close(fd);
    }
}

TEST_F(Descriptors, DirectoryTreesAreCountedAndListed) {
    fs.dirs = {"B:/logs", "B:/logs/old", "B:/logs/old/deep"};
    fs.files["B:/logs/a.txt"] = std::string(10, 'a');
    fs.files["B:/logs/old/b.txt"] = std::string(5, 'b');
    fs.files["B:/logs/old/deep/c.txt"] = std::string(3, 'c');
    fs.files["B:/other.txt"] = "x";

    fs_dirstat_t st{};
    // The starting folder is not counted, which leaves two folders, and its own files are at depth
    // 0, which puts "deep" at 2. The sizes add up to 10 + 5 + 3 = 18, with other.txt outside the
    // tree.
    ASSERT_EQ(fs_dirstat("B:/logs", &st, 8), 0);
    EXPECT_EQ(st.num_of_files, 3u);
    EXPECT_EQ(st.num_of_dirs, 2u);
    EXPECT_EQ(st.size_bytes, 18u);
    EXPECT_EQ(st.traversal_depth, 2u);
    // A folder below the depth limit ends the walk.
    EXPECT_EQ(fs_dirstat("B:/logs", &st, 0), -1);
    EXPECT_EQ(errno, EFBIG);
    struct Refusal {
        const char* path;
        unsigned depth;
        int err;
    };
    // A depth of 8 was accepted above and 9 is refused, even for a folder that exists and is
    // shallow.
    for (Refusal r : {Refusal{"B:/logs", 9, EINVAL}, Refusal{"B:/other.txt", 1, ENOTDIR},
                      Refusal{"B:/none", 1, ENOENT}}) {
        EXPECT_EQ(fs_dirstat(r.path, &st, r.depth), -1) << r.path;
        EXPECT_EQ(errno, r.err) << r.path;
    }

    // Held open during the counts below, so that one file of the three is open ('o') and two are
    // closed ('c').
    int fd = open("B:/logs/old/b.txt", O_RDONLY);
    ASSERT_GE(fd, 0);
    int count = -1;
    struct Count {
        char type;
        int expected;
    };
    // An unknown type counts as zero files and still succeeds, whereas asking for the paths of
    // that type fails.
    for (Count c : {Count{'a', 3}, Count{'o', 1}, Count{'c', 2}, Count{'x', 0}}) {
        ASSERT_EQ(fs_get_num_files("B:/logs", c.type, &count), 0);
        EXPECT_EQ(count, c.expected) << c.type;
    }
    // The caller provides the storage: one buffer for each path asked for, handed over as an array
    // of pointers.
    std::array<std::array<char, 256>, 2> buffers{};
    std::array<char*, 2> list = {buffers[0].data(), buffers[1].data()};
    ASSERT_EQ(fs_get_pathes("B:/logs", 'a', 2, list.data()), 0);
    EXPECT_STREQ(list[0], "B:/logs/a.txt");
    EXPECT_STREQ(list[1], "B:/logs/old/b.txt");   // two asked for: the third is left out
    ASSERT_EQ(fs_get_pathes("B:/logs", 'o', 2, list.data()), 0);
    EXPECT_STREQ(list[0], "B:/logs/old/b.txt");
    EXPECT_EQ(fs_get_pathes("B:/logs", 'x', 2, list.data()), -1);
}

TEST_F(Descriptors, StreamsOverFilesReadAndWriteThroughTheDescriptors) {
    FILE* out = fw::fopen("B:/notes.txt", "w");
    ASSERT_NE(out, nullptr);
    fprintf(out, "line %d\nline %d\n", 1, 2);
    ASSERT_EQ(fclose(out), 0);
    EXPECT_EQ(fs.files["B:/notes.txt"], "line 1\nline 2\n");
    FILE* in = fw::fopen("B:/notes.txt", "r");
    ASSERT_NE(in, nullptr);
    char line[32];
    ASSERT_NE(fgets(line, sizeof line, in), nullptr);
    EXPECT_STREQ(line, "line 1\n");
    ASSERT_EQ(fseek(in, 0, SEEK_SET), 0);
    ASSERT_NE(fgets(line, sizeof line, in), nullptr);
    EXPECT_STREQ(line, "line 1\n");
    // Seven is the length of the first line, the part consumed, and not how far the buffers below
    // have read ahead.
    EXPECT_EQ(ftell(in), 7);
    ASSERT_EQ(fclose(in), 0);
    EXPECT_EQ(fw::fopen("B:/missing.txt", "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(fw::fopen("B:/notes.txt", "q"), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(Descriptors, PoolsAndTheTableRunOut) {
    fs.files["B:/f"] = "x";
    std::vector<int> opened;
    // Each open file holds one buffer of the pool until it is closed, so the pool runs out before
    // the descriptor table does.
    for (size_t i = 0; i < BUFIO_COUNT; ++i) {
        int fd = open("B:/f", O_RDONLY);
        ASSERT_GE(fd, 0) << i;
    }
    errno = 0;
    EXPECT_EQ(open("B:/f", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOMEM);
    // The record of the failed open went back.
    for (const memfs::Record& r : fs.records) EXPECT_TRUE(!r.used || r.open);
    // The remaining descriptors fill with a device; then the table is full.
    static CaptureDevice capture;
    static posix_device_t device{"capture1", &capture.file, nullptr};
    ASSERT_EQ(posix_device_add(&device), VLTR_OK);
    // Devices still open with the buffer pool empty, so they take a descriptor but no buffer. The
    // loop ends at the first refusal, and TearDown then frees the whole table for later tests.
    while (true) {
        int fd = open("/dev/capture1", O_RDWR);
        if (fd < 0) break;
    }
    EXPECT_EQ(errno, EMFILE);
    EXPECT_EQ(static_cast<int>(fds.size()), POSIX_FD_COUNT);
}

}  // namespace
