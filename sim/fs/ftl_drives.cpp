// The translation layer's drives as the kit hands them out (ftl_initfunc): drive 1 over the NOR
// flash's file-system area, reached only through the NOR driver's area operations with the
// geometry it reports; drive 2 over a RAM image of a NOR flash that the system hands over
// (nor_drv_mem_ram_init), erased there, so that it comes up unformatted at every boot. Drive 0
// (NAND) has no medium. Each drive is a FlashLayer (flash_layer.h) over its medium.
//
// The kit calls the media under its lock, off the CPU; the NOR driver holds a kernel mutex and
// polls the chip, so each of its calls takes the CPU for its duration.

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fat_kit.h"
#include "flash_layer.h"
#include "sim_cpu.h"
#include "tarvel/nvm/nor_cfi.h"
#include "tx_api.h"

namespace sim::fs {
namespace {

constexpr unsigned long kFtlDriveMem = 8192;
constexpr uint8_t kNorDrive = 1, kRamDrive = 2;
constexpr uint32_t kNorPage = 256;              // the driver programs within one page
constexpr uint32_t kRamBlock = 64u << 10;       // the RAM image's erase block

class DriverArea final : public NorMedium {
public:
    bool open() {
        if (!tx_thread_identify()) return false;
        sim::cpu::OnCpu on_cpu;
        t_ftl_phy phy{};
        t_ftl_nor_phy nor{};
        if (nor_cfi_init(nullptr, &driver_) != 0 || !driver_ || driver_->pf_nor_getphy(driver_, &phy, &nor) != 0)
            return false;
        block_size_ = nor.n_pageperblock_nor * nor.sz_page_nor;
        blocks_ = phy.n_blocks;
        return nor.sz_page_nor == kNorPage && block_size_ % kNorPage == 0;
    }
    uint32_t block_size() const override { return block_size_; }
    uint32_t blocks() const override { return blocks_; }
    int read(uint32_t addr, uint32_t len, uint8_t* buf) override {
        sim::cpu::OnCpu on_cpu;
        return driver_->pf_nor_read_page(driver_, addr, len, buf) ? -EIO : 0;
    }
    // Page by page; pages of erased bytes are left as they are (programming them changes nothing).
    int program(uint32_t addr, uint32_t len, const uint8_t* data) override {
        sim::cpu::OnCpu on_cpu;
        for (uint32_t done = 0; done < len;) {
            const uint32_t n = std::min(len - done, kNorPage - (addr + done) % kNorPage);
            const uint8_t* p = data + done;
            if (!std::all_of(p, p + n, [](uint8_t b) { return b == 0xFF; }) &&
                driver_->pf_nor_write_page(driver_, addr + done, n, p))
                return -EIO;
            done += n;
        }
        return 0;
    }
    int erase(uint32_t block) override {
        sim::cpu::OnCpu on_cpu;
        return driver_->pf_nor_erase_block(driver_, block * block_size_) ? -EIO : 0;
    }

private:
    t_ftl_nor_driver* driver_ = nullptr;
    uint32_t block_size_ = 0, blocks_ = 0;
};

// A NOR flash in memory: programming clears bits only, an erase sets a block's bytes to 0xFF.
class RamImage final : public NorMedium {
public:
    RamImage(uint8_t* mem, uint32_t size) : mem_(mem), blocks_(size / kRamBlock) {}
    uint32_t block_size() const override { return kRamBlock; }
    uint32_t blocks() const override { return blocks_; }
    int read(uint32_t addr, uint32_t len, uint8_t* buf) override {
        std::memcpy(buf, mem_ + addr, len);
        return 0;
    }
    int program(uint32_t addr, uint32_t len, const uint8_t* data) override {
        for (uint32_t i = 0; i < len; ++i) mem_[addr + i] &= data[i];
        return 0;
    }
    int erase(uint32_t block) override {
        std::memset(mem_ + size_t(block) * kRamBlock, 0xFF, kRamBlock);
        return 0;
    }

private:
    uint8_t* mem_;
    uint32_t blocks_;
};

}  // namespace
}  // namespace sim::fs

using namespace sim::fs;

unsigned char ftldrive_getmem(unsigned char ftl_drive, unsigned long* mem_size) {
    if (ftl_drive >= FTL_DRIVE_COUNT || !mem_size) return 1;
    *mem_size = kFtlDriveMem;
    return 0;
}

unsigned char ftldrive_setmem(unsigned char ftl_drive, void* mem, unsigned long mem_size) {
    if (ftl_drive >= FTL_DRIVE_COUNT || !mem || mem_size < kFtlDriveMem) return 1;
    KitLock lock;
    kit().ftl_mem_set[ftl_drive] = true;
    return 0;
}

F_DRIVER* ftl_initfunc(unsigned long driver_param) {
    const unsigned long ftl_drive = driver_param & 0x7FFFFFFFul;
    KitLock lock;
    if (ftl_drive >= FTL_DRIVE_COUNT || !kit().ftl_mem_set[ftl_drive]) return nullptr;
    FtlDrive& drive = kit().ftl[ftl_drive];
    drive = FtlDrive{};
    if (ftl_drive == kNorDrive) {
        auto area = std::make_unique<DriverArea>();
        if (!area->open()) return nullptr;
        drive.medium = std::move(area);
    } else if (ftl_drive == kRamDrive && kit().ram_image) {
        drive.medium = std::make_unique<RamImage>(kit().ram_image, kit().ram_image_size);
    } else {
        return nullptr;
    }
    drive.layer = std::make_unique<FlashLayer>(*drive.medium);
    if (!drive.layer->start()) {
        drive = FtlDrive{};
        return nullptr;
    }
    drive.driver.device = drive.layer.get();
    return &drive.driver;
}

int nor_drv_mem_ram_init(unsigned long size, unsigned char* buffer) {
    if (!buffer || size < (FlashLayer::kOwnBlocks + 1) * kRamBlock || size % kRamBlock || size > 0xFFFFFFFFul) return 1;
    KitLock lock;
    std::memset(buffer, 0xFF, size);
    kit().ram_image = buffer;
    kit().ram_image_size = uint32_t(size);
    return 0;
}
