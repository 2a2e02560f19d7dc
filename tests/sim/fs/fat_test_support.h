// Shared by the file-system tests: a fresh state folder per test, host file helpers, the NOR
// flash model under the flash volume, files of mounted volumes through the kit, and (for the
// kit's own tests, fat_test_clock.cpp) the port clock they set.
#pragma once

#include <cstdint>
#include <functional>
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

// The unit's NOR flash (8 MiB of 64 KiB blocks) over `state`/nor.bin, erased when new, mapped,
// and the system's reservation handed to its driver: the translation layer's drive 1 (B:) then
// stands on the flash's top 2 MiB.
void flash_install(const std::string& state);

// A whole file of a mounted volume ("B:/x") through the kit, by a registered thread (B: by a
// kernel thread): its text, or "<error N>" with the kit's code.
std::string volume_read(const std::string& path);
// Writes it whole; false (with the kit's code as the last error) when that fails.
bool volume_write(const std::string& path, const std::string& text);
bool volume_exists(const std::string& path);
// Runs body while a volume ("B:") has no free cluster left, as a full medium: a file takes them
// all, and goes again after.
void with_volume_full(const std::string& volume, const std::function<void()>& body);

}  // namespace fat_test
