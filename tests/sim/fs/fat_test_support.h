// Shared by the file-system tests: a fresh state folder per test, host file helpers, and (for the
// kit's own tests, fat_test_clock.cpp) the port clock they set.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "fat_api.h"
#include "sim/fs/fat_store.h"

namespace fat_test {

// The date and time the port hands the kit; year 0 makes the port write nothing.
extern t_psp_timedate port_clock;

// A new empty state folder below the test's temporary folder, removed with the object.
class StateDir {
public:
    StateDir();
    ~StateDir();
    const std::string& path() const { return path_; }
    std::string volume(char letter) const { return path_ + "/" + letter; }

private:
    std::string path_;
};

std::string read_host_file(const std::string& path);
void write_host_file(const std::string& path, const std::string& text);

// A shell command's exit code and output (stdout and stderr).
struct Shell {
    int code;
    std::string out;
};
Shell run(const std::string& cmd);

// A card in memory: sectors never written read as zeros. It can lose its power after a number
// of sector writes (a call of many sectors lands sector by sector): from then on nothing lands.
class MemoryDevice final : public sim::fs::BlockDevice {
public:
    explicit MemoryDevice(uint64_t sectors) : sectors_(sectors) {}
    uint64_t sectors() const override { return sectors_; }
    int read(uint64_t lba, uint32_t count, uint8_t* buf) override;
    int write(uint64_t lba, uint32_t count, const uint8_t* buf) override;
    bool read_only() const override { return read_only_; }

    void set_read_only(bool on) { read_only_ = on; }
    // The power goes after `n` more sector writes (negative: never).
    void cut_after(int64_t n) { cut_after_ = n; }
    bool cut() const { return cut_after_ == 0; }
    uint64_t writes() const { return writes_; }
    // The image as a sparse host file, and back.
    void save(const std::string& path) const;
    void load(const std::string& path);

private:
    uint64_t sectors_;
    std::map<uint64_t, std::string> data_;
    int64_t cut_after_ = -1;
    uint64_t writes_ = 0;
    bool read_only_ = false;
};

}  // namespace fat_test
