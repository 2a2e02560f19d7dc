#include "fat_test_support.h"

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

namespace fat_test {

StateDir::StateDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fatkit-XXXXXX").string();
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
        if (std::any_of(s, s + kSector, [](char c) { return c != 0; })) data_[lba].assign(s, kSector);
    }
}

}  // namespace fat_test
