// The reset-reason word and the counter file. The descriptor and path calls reach a folder of the
// host in place of volume B: (a move never replaces a name, as on FAT; the replacing move does), so the file's bytes can
// be checked as written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "records_console.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/libc/posix_file.h"
#include "tarvel/sram_log/reset_reason.h"

namespace fs = std::filesystem;

namespace {

fs::path volume_b;
bool fail_writes;

// Replaces a leading "B:/" by the host folder, so "B:/reset_reason.stats" becomes
// reset_reason.stats inside volume_b. Other paths pass unchanged.
std::string host_path(const char* path) {
    std::string p(path);
    return p.rfind("B:/", 0) == 0 ? (volume_b / p.substr(3)).string() : p;
}

}  // namespace

int fw::open(const char* path, int flags, ...) {
    // Only opens with O_WRONLY fail, so the existing counters can still be read while the save
    // cannot begin.
    if (fail_writes && (flags & O_WRONLY)) return -1;
    return ::open(host_path(path).c_str(), flags, 0600);
}
ssize_t fw::read(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }
ssize_t fw::write(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }
int fw::close(int fd) { return ::close(fd); }
int fw::stat(const char* path, struct stat* st) { return ::stat(host_path(path).c_str(), st); }
int fw::unlink(const char* path) { return ::unlink(host_path(path).c_str()); }
int fw::rename(const char* from, const char* to) {
    // The host's rename would silently replace an existing target, so the refusal has to be made
    // here. Code that moves onto a taken name then fails as it would on the volume; fw::replace
    // below skips the check.
    if (::access(host_path(to).c_str(), F_OK) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(host_path(from).c_str(), host_path(to).c_str());
}
int fw::replace(const char* from, const char* to) { return ::rename(host_path(from).c_str(), host_path(to).c_str()); }

namespace {

// The word sits at a fixed address, which can be touched only after memory_map() in SetUp has run.
volatile uint32_t& word() { return *reinterpret_cast<volatile uint32_t*>(uintptr_t(RESET_REASON_ADDR)); }

// Returns the raw bytes, including a closing NUL. A missing file gives an empty string.
std::string stats() {
    std::ifstream in(volume_b / "reset_reason.stats", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void stats_write(const std::string& text, const char* name = "reset_reason.stats") {
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the code under test opens it.
    std::ofstream(volume_b / name, std::ios::binary) << text;
}

std::string counts(size_t sw, size_t wd, size_t hw) {
    // The saved text ends in a NUL, which is added as a one-character string because a "\0"
    // literal would append nothing.
    return "SW counter: " + std::to_string(sw) + "\nWD counter: " + std::to_string(wd) + "\nHW counter: " +
           std::to_string(hw) + "\n" + std::string(1, '\0');
}

class ResetReason : public ::testing::Test {
protected:
    void SetUp() override {
        records_test::memory_map();
        // The process id keeps test runs going on at the same time out of each other's folder.
        volume_b = fs::temp_directory_path() / ("reset_reason_" + std::to_string(getpid()));
        fs::remove_all(volume_b);
        fs::create_directories(volume_b);
        fail_writes = false;
        // Discards lines logged earlier, so a test that counts lines sees only its own.
        records_test::syslog_take();
    }
    void TearDown() override { fs::remove_all(volume_b); }
};

TEST_F(ResetReason, SetWritesTheMagicOfEachReason) {
    const std::pair<int, uint32_t> cases[] = {
        {RESET_REASON_WD, RESET_REASON_MAGIC_WD}, {RESET_REASON_SW, RESET_REASON_MAGIC_SW}, {RESET_REASON_DEFAULT, 0}, {7, 0}};
    for (auto [value, magic] : cases) {
        // A value no reason writes, so the rows expecting 0 prove that the word was stored and not
        // merely left alone.
        word() = 0xDEADBEEF;
        reset_reason_set(value);
        EXPECT_EQ(word(), magic) << value;
    }
}

TEST_F(ResetReason, BootsAreCountedByReasonAndTheWordIsCleared) {
    // Matches neither magic, so the boot counts as a hardware reset, and a missing file counts
    // from zero.
    word() = 0x9E3779B9;   // power-on contents, no file yet
    ASSERT_EQ(reset_reason_update(RESET_REASON_STATS_PATH), VLTR_OK);
    EXPECT_EQ(stats(), counts(0, 0, 1));
    EXPECT_EQ(word(), 0u);
    const std::pair<int, std::string> boots[] = {
        {RESET_REASON_SW, counts(1, 0, 1)}, {RESET_REASON_WD, counts(1, 1, 1)}, {RESET_REASON_DEFAULT, counts(1, 1, 2)}};
    for (const auto& [reason, expected] : boots) {
        reset_reason_set(reason);
        ASSERT_EQ(reset_reason_update(RESET_REASON_STATS_PATH), VLTR_OK);
        EXPECT_EQ(stats(), expected);
        EXPECT_EQ(word(), 0u);
    }
}

TEST_F(ResetReason, ALineNotStartingWithItsRowsNameLeavesThatCounterAtZero) {
    stats_write("XX counter: 5\nWD counter: 3\nHW counter: 9\n");
    reset_reason_set(RESET_REASON_SW);
    ASSERT_EQ(reset_reason_update(RESET_REASON_STATS_PATH), VLTR_OK);
    // The first row is unreadable and starts at 0, so this boot makes it 1; the other two keep
    // their 3 and 9.
    EXPECT_EQ(stats(), counts(1, 3, 9));
}

TEST_F(ResetReason, CountersTooLargeForTheBufferLeaveTheFileAsItWas) {
    const std::string big = "SW counter: 1234567\nWD counter: 1234567\nHW counter: 1234567\n";   // 60 bytes
    stats_write(big);
    reset_reason_set(RESET_REASON_SW);
    EXPECT_EQ(reset_reason_update(RESET_REASON_STATS_PATH), VLTR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(stats(), big);
    EXPECT_EQ(word(), 0u);
}

TEST_F(ResetReason, AFileThatCannotBeWrittenIsReportedAndTheWordStillCleared) {
    fail_writes = true;
    reset_reason_set(RESET_REASON_WD);
    EXPECT_EQ(reset_reason_update(RESET_REASON_STATS_PATH), VLTR_ERR_IO);
    EXPECT_EQ(word(), 0u);
    auto lines = records_test::syslog_take();
    ASSERT_EQ(lines.size(), 1u);
    // The name shows that new text goes to the .tmp file first, not over the current counters.
    EXPECT_EQ(lines[0], "(reset_reason.cpp) reset_reason_save: Couldn't open for writing B:/reset_reason.stats.tmp");
}

// What a reset in the middle of a save leaves behind, and the counts the next boot goes on from.
TEST_F(ResetReason, ASaveCutOffByAResetLosesNoCounts) {
    struct {
        const char* what;
        const char* file;
        const char* backup;
        const char* temp;
        std::string expected;
    } cases[] = {
        {"while the new text was written", "SW counter: 4\nWD counter: 0\nHW counter: 2\n", nullptr, "SW coun",
         counts(5, 0, 2)},
        {"between the two moves", nullptr, "SW counter: 4\nWD counter: 0\nHW counter: 2\n",
         "SW counter: 5\nWD counter: 0\nHW counter: 2\n", counts(6, 0, 2)},
        {"writing the first file", nullptr, nullptr, "SW counter: 7", counts(1, 0, 0)},
    };
    for (const auto& c : cases) {
        // Each row needs an empty folder, or files from the row before would take part in its
        // recovery.
        fs::remove_all(volume_b);
        fs::create_directories(volume_b);
        if (c.file) stats_write(c.file);
        if (c.backup) stats_write(c.backup, "reset_reason.stats.bak");
        if (c.temp) stats_write(c.temp, "reset_reason.stats.tmp");
        reset_reason_set(RESET_REASON_SW);
        ASSERT_EQ(reset_reason_update(RESET_REASON_STATS_PATH), VLTR_OK) << c.what;
        // The first row goes on from the intact file, 4 to 5, and ignores the cut text. In the
        // second the finished temporary file counts, 5 to 6; the backup would have given 5. In the
        // third the cut 7 is dropped and counting starts at 1.
        EXPECT_EQ(stats(), c.expected) << c.what;
        EXPECT_FALSE(fs::exists(volume_b / "reset_reason.stats.tmp")) << c.what;
    }
}

}  // namespace
