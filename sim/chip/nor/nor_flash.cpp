// Model of the unit's NOR flash: CFI query, AMD/JEDEC unlock sequences, word program and block
// erase, over a memory-mapped backing file.
//
// Every command completes at once: data polling then reads the programmed data, so bit 7 matches
// what the driver expects. Programming can only clear bits, as on the chip; a word that does not
// take its value leaves the chip in an error state (status reads: bit 7 inverted, bit 5 set, the
// time limit) until the reset command 0xF0. Only 16-bit accesses are allowed.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "sim_bus.h"
#include "sim_nor_flash.h"

namespace sim::chip {
namespace {

constexpr uint32_t kBase = 0;

// Word addresses of the command cycles.
constexpr uint32_t kUnlockAddr1 = 0x555, kUnlockAddr2 = 0x2AA, kCfiAddr = 0x55;

enum class State { read, unlock1, unlock2, program, erase_setup, erase_unlock1, erase_unlock2, cfi, error };

class NorFlash final : public sim::bus::Device {
public:
    void configure(const NorFlashConfig& config) {
        std::lock_guard<std::mutex> g(mu_);
        close_backing();
        config_ = config;
        state_ = State::read;
    }

    uint32_t size() const { return config_.size; }

    uint16_t read16(uint32_t offset) override {
        std::lock_guard<std::mutex> g(mu_);
        if (state_ == State::cfi) return cfi_word(offset / 2);
        if (state_ == State::error) return uint16_t(((~failed_value_) & 0x80) | 0x20);
        const uint8_t* m = memory() + (offset & ~1u);
        return uint16_t(m[0] | m[1] << 8);
    }

    void write16(uint32_t offset, uint16_t value) override {
        std::lock_guard<std::mutex> g(mu_);
        const uint32_t word = offset / 2;
        if (state_ == State::program) {
            program(offset & ~1u, value);
            return;
        }
        if (value == 0xF0) {
            state_ = State::read;
            return;
        }
        switch (state_) {
        case State::read:
        case State::cfi:
            if (word == kUnlockAddr1 && value == 0xAA) state_ = State::unlock1;
            else if (word == kCfiAddr && value == 0x98 && config_.answers_cfi) state_ = State::cfi;
            break;
        case State::unlock1: state_ = next(word == kUnlockAddr2 && value == 0x55, State::unlock2); break;
        case State::unlock2:
            state_ = word != kUnlockAddr1 ? State::read
                     : value == 0xA0      ? State::program
                     : value == 0x80      ? State::erase_setup
                                          : State::read;
            break;
        case State::erase_setup: state_ = next(word == kUnlockAddr1 && value == 0xAA, State::erase_unlock1); break;
        case State::erase_unlock1: state_ = next(word == kUnlockAddr2 && value == 0x55, State::erase_unlock2); break;
        case State::erase_unlock2:
            if (value == 0x30) erase(offset);
            state_ = State::read;
            break;
        case State::program:
        case State::error: break;   // only the reset command leaves the error state
        }
    }

    uint32_t read32(uint32_t offset) override {
        return read16(offset) | uint32_t(read16(offset + 2)) << 16;
    }
    void write32(uint32_t offset, uint32_t) override {
        sim::bus::fatal("nor flash: 32-bit write at 0x" + hex(offset) + " on a 16-bit bus");
    }
    uint8_t read8(uint32_t offset) override { return uint8_t(read16(offset & ~1u) >> ((offset & 1u) * 8)); }
    void write8(uint32_t offset, uint8_t) override {
        sim::bus::fatal("nor flash: 8-bit write at 0x" + hex(offset) + " on a 16-bit bus");
    }

private:
    static State next(bool ok, State s) { return ok ? s : State::read; }
    static std::string hex(uint32_t v) {
        char text[16];
        std::snprintf(text, sizeof text, "%x", v);
        return text;
    }

    // The CFI query table: "QRY", the size as a power of two, one erase region.
    uint16_t cfi_word(uint32_t word) const {
        const uint32_t blocks = config_.size / config_.block_size;
        const uint32_t region = (blocks - 1) | (config_.block_size / 256) << 16;
        switch (word) {
        case 0x10: return 'Q';
        case 0x11: return 'R';
        case 0x12: return 'Y';
        case 0x27: return uint16_t(__builtin_ctz(config_.size));
        case 0x2C: return 1;
        case 0x2D: return region & 0xFF;
        case 0x2E: return (region >> 8) & 0xFF;
        case 0x2F: return (region >> 16) & 0xFF;
        case 0x30: return (region >> 24) & 0xFF;
        default: return 0;
        }
    }

    void program(uint32_t offset, uint16_t value) {
        uint8_t* m = memory() + offset;
        uint16_t now = uint16_t((m[0] | m[1] << 8) & value);
        m[0] = uint8_t(now);
        m[1] = uint8_t(now >> 8);
        if (now != value) {
            failed_value_ = value;
            state_ = State::error;
        } else {
            state_ = State::read;
        }
    }

    void erase(uint32_t offset) {
        uint32_t start = offset & ~(config_.block_size - 1);
        std::memset(memory() + start, 0xFF, config_.block_size);
    }

    // The backing file, mapped on first use; a new file is erased flash.
    uint8_t* memory() {
        if (mem_) return mem_;
        if (config_.path.empty()) sim::bus::fatal("nor flash: no backing file configured");
        int fd = ::open(config_.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) sim::bus::fatal("nor flash: cannot open " + config_.path);
        struct stat st;
        ::fstat(fd, &st);
        bool fresh = st.st_size == 0;
        if (!fresh && uint64_t(st.st_size) != config_.size)
            sim::bus::fatal("nor flash: " + config_.path + " is not " + std::to_string(config_.size) + " bytes");
        // Erased through the file, not the mapping: the unit's memory then holds only the pages
        // it reads or writes.
        if (fresh && !erase_file(fd)) sim::bus::fatal("nor flash: cannot size " + config_.path);
        void* p = ::mmap(nullptr, config_.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (p == MAP_FAILED) sim::bus::fatal("nor flash: cannot map " + config_.path);
        mem_ = static_cast<uint8_t*>(p);
        return mem_;
    }

    bool erase_file(int fd) const {
        std::vector<uint8_t> erased(64 * 1024, 0xFF);
        for (uint64_t at = 0; at < config_.size;) {
            const size_t n = size_t(std::min<uint64_t>(erased.size(), config_.size - at));
            const ssize_t w = ::pwrite(fd, erased.data(), n, off_t(at));
            if (w <= 0) return false;
            at += uint64_t(w);
        }
        return true;
    }

    void close_backing() {
        if (mem_) ::munmap(mem_, config_.size);
        mem_ = nullptr;
    }

    std::mutex mu_;
    NorFlashConfig config_;
    uint8_t* mem_ = nullptr;
    State state_ = State::read;
    uint16_t failed_value_ = 0;
};

NorFlash& flash() {
    static auto* f = new NorFlash();   // reached until the process ends
    return *f;
}

bool g_mapped = false;

}  // namespace

void nor_flash_configure(const NorFlashConfig& config) {
    if (g_mapped) sim::bus::unmap(kBase);
    flash().configure(config);
    if (g_mapped) sim::bus::map(kBase, flash().size(), &flash(), "nor flash");
}

void nor_flash_install() {
    if (g_mapped) return;
    sim::bus::map(kBase, flash().size(), &flash(), "nor flash");
    g_mapped = true;
}

}  // namespace sim::chip
