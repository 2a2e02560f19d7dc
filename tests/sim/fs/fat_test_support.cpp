/*
 * Helpers that the file-system tests build on, half on the host and half on mounted volumes. The
 * host half makes throwaway folders, moves whole files and runs shell commands, and its memory
 * device holds sectors in a map keyed by sector number. The volume half goes through the kit's fm_
 * calls, so it needs the volume mounted first.
 */
#include "fat_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim_nor_flash.h"
#include "tarvel/nvm/nor_reserved_space.h"

namespace fat_test {

StateDir::StateDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fatkit-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it gets a writable local string, and path_
    // copies the finished name.
    path_ = ::mkdtemp(tmpl.data());
}

StateDir::~StateDir() { std::filesystem::remove_all(path_); }

std::string read_host_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_host_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

Shell run(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    int status = ::pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

int MemoryDevice::read(uint64_t lba, uint32_t count, uint8_t* buf) {
    // The whole range is checked before any copy, so a refused read leaves buf untouched: with 8
    // sectors, lba 6 passes with count 2 and fails with 3.
    if (lba + count > sectors_) return -EIO;
    for (uint32_t i = 0; i < count; ++i) {
        auto it = data_.find(lba + i);
        if (it == data_.end()) std::memset(buf + size_t(i) * kSector, 0, kSector);
        else std::memcpy(buf + size_t(i) * kSector, it->second.data(), kSector);
    }
    return 0;
}

int MemoryDevice::write(uint64_t lba, uint32_t count, const uint8_t* buf) {
    if (lba + count > sectors_ || read_only_) return -EIO;
    for (uint32_t i = 0; i < count; ++i) {
        // Tested per sector, before the countdown, so a call can land in part: after cut_after(2),
        // a write of three sectors stores two and returns -EIO. The counter then stays at 0 and
        // later writes fail too; a negative one is never decremented.
        if (cut_after_ == 0) return -EIO;
        if (cut_after_ > 0) --cut_after_;
        ++writes_;
        data_[lba + i].assign(reinterpret_cast<const char*>(buf) + size_t(i) * kSector, kSector);
    }
    return 0;
}

void MemoryDevice::save(const std::string& path) const {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    if (::ftruncate(fd, off_t(sectors_ * kSector)) == 0)
        for (const auto& [lba, bytes] : data_)
            if (::pwrite(fd, bytes.data(), kSector, off_t(lba * kSector)) != ssize_t(kSector)) break;
    ::close(fd);
}

void MemoryDevice::load(const std::string& path) {
    const std::string image = read_host_file(path);
    sectors_ = image.size() / kSector;
    data_.clear();
    for (uint64_t lba = 0; lba < sectors_; ++lba) {
        const char* s = image.data() + lba * kSector;
        // All-zero sectors stay out of the map, since read() gives zeros for a missing entry
        // anyway.
        if (std::any_of(s, s + kSector, [](char c) { return c != 0; })) data_[lba].assign(s, kSector);
    }
}

void flash_install(const std::string& state) {
    sim::chip::nor_flash_configure({state + "/nor.bin"});
    sim::chip::nor_flash_install();
    static const t_nor_flash_reserved_space reservation = {1, 0x600000, 0x1C00000, 0, 0, 0};
    ftl_init(&reservation);
}

std::string volume_read(const std::string& path) {
    F_FILE* f = fm_open(path.c_str(), "r");
    if (!f) return "<error " + std::to_string(fm_getlasterror()) + ">";
    std::string text;
    char buf[4096];
    for (long n; (n = fm_read(buf, 1, sizeof buf, f)) > 0;) text.append(buf, size_t(n));
    fm_close(f);
    return text;
}

bool volume_write(const std::string& path, const std::string& text) {
    F_FILE* f = fm_open(path.c_str(), "w");
    if (!f) return false;
    const bool written = fm_write(text.data(), 1, long(text.size()), f) == long(text.size());
    // The close stands first in the expression so that it runs even after a short write; its own
    // failure also makes the result false.
    return fm_close(f) == F_NO_ERROR && written;
}

bool volume_exists(const std::string& path) {
    F_STAT st;
    return fm_stat(path.c_str(), &st) == F_NO_ERROR;
}

void with_volume_full(const std::string& volume, const std::function<void()>& body) {
    const int drive = volume[0] - 'A';
    const std::string filler = volume + "/filler.bin";
    F_SPACE space{};
    ASSERT_EQ(fm_getfreespace(drive, &space), F_NO_ERROR);
    F_FILE* f = fm_open(filler.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Growing the file to the free byte count claims the clusters without a buffer of that size.
    // Space is measured again after the close, and body runs only if it is then 0; a failed ASSERT
    // returns from this helper before body.
    ASSERT_EQ(fm_ftruncate(f, static_cast<unsigned long>(space.free)), F_NO_ERROR);
    ASSERT_EQ(fm_close(f), F_NO_ERROR);
    ASSERT_EQ(fm_getfreespace(drive, &space), F_NO_ERROR);
    ASSERT_EQ(space.free, 0u);
    body();
    EXPECT_EQ(fm_delete(filler.c_str()), F_NO_ERROR);
}

}  // namespace fat_test
