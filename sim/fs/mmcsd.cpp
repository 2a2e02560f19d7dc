// The kit's SD card media driver: the card in SPI mode through the system's SPI port.
//
// Start-up: 80 clocks with the card deselected, CMD0 (idle), CMD8 (interface condition),
// CMD55 + ACMD41 until the card leaves idle, CMD58 (OCR: block or byte addressing), CMD9 (CSD:
// the capacity), CMD10 (CID), CMD16 (512-byte blocks). Sectors: CMD17 for one, CMD18 + CMD12
// for a run; CMD24 for one, CMD25 with its stop token for a run. Every command carries its
// CRC7 and every data block its CRC16; the driver checks the CRC16 of what it reads.
//
// The board's hooks say whether a card is present and write-protected; a card may also say it is
// write-protected in its CSD. A write-protected card's volume mounts read-only. The kit calls the
// driver under its lock, off the CPU; the port is firmware that waits on
// kernel objects, so every card transaction takes the CPU for its duration.

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "fat_kit.h"
#include "sim_sd_crc.h"
#include "sim_cpu.h"
#include "tx_api.h"

namespace sim::fs {
namespace {

using sim::sd::crc16;
using sim::sd::crc7;

constexpr uint32_t kUnit = 0;
constexpr unsigned kNcr = 8;                 // bytes a card may take to answer a command
constexpr unsigned kTokenWait = 100000;      // bytes polled for a data token
constexpr unsigned kBusyWait = 1000000;      // bytes polled while the card is busy
constexpr unsigned kIdleTries = 100;         // ACMD41 rounds, 10 ms apart
constexpr uint8_t kStartBlock = 0xFE, kStartMulti = 0xFC, kStopMulti = 0xFD;
constexpr uint8_t kR1Idle = 0x01;

class SdCard final : public BlockDevice {
public:
    // Initialises the port and the card; false when either fails.
    bool start(const mmcsd_spi_driver_config_t* config);
    uint64_t sectors() const override { return sectors_; }
    int read(uint64_t lba, uint32_t count, uint8_t* buf) override;
    int write(uint64_t lba, uint32_t count, const uint8_t* buf) override;
    bool read_only() const override { return write_protected_; }

private:
    // One transaction with the card selected: deselected (and 8 clocks more) on scope exit.
    class Selected {
    public:
        Selected() { psp_spi_cs_lo(kUnit); }
        ~Selected() {
            psp_spi_cs_hi(kUnit);
            psp_spi_tx1(kUnit, 0xFF);
        }
    };

    bool command(uint8_t index, uint32_t arg, uint8_t& r1, bool stop = false);
    bool app_command(uint8_t index, uint32_t arg, uint8_t& r1);
    bool get(uint8_t* out, size_t n);
    bool get_byte(uint8_t& b) { return get(&b, 1); }
    // The first byte other than `idle` within `limit` bytes.
    bool poll(uint8_t idle, unsigned limit, uint8_t& b);
    bool read_block(uint8_t* out, size_t n);
    bool write_block(uint8_t token, const uint8_t* data);
    bool wait_ready();
    uint32_t address(uint64_t lba) const { return uint32_t(block_addressing_ ? lba : lba * kSector); }
    bool read_once(uint64_t lba, uint32_t count, uint8_t* buf);
    bool write_once(uint64_t lba, uint32_t count, const uint8_t* buf);

    std::vector<uint8_t> pending_;   // bytes received ahead of their reader
    size_t pending_at_ = 0;
    bool block_addressing_ = false;
    bool write_protected_ = false;
    uint64_t sectors_ = 0;
};

bool SdCard::get(uint8_t* out, size_t n) {
    while (n && pending_at_ < pending_.size()) {
        *out++ = pending_[pending_at_++];
        --n;
    }
    if (pending_at_ == pending_.size()) {
        pending_.clear();
        pending_at_ = 0;
    }
    return n == 0 || psp_spi_rx(kUnit, out, uint32_t(n)) == 0;
}

bool SdCard::poll(uint8_t idle, unsigned limit, uint8_t& b) {
    for (unsigned seen = 0; seen < limit;) {
        if (pending_at_ >= pending_.size()) {
            pending_.assign(kNcr, 0);
            pending_at_ = 0;
            if (psp_spi_rx(kUnit, pending_.data(), kNcr) != 0) return false;
        }
        for (; pending_at_ < pending_.size() && seen < limit; ++seen)
            if ((b = pending_[pending_at_++]) != idle) return true;
    }
    return false;
}

// Sends the command and reads its R1; the bytes the card sent after it wait in pending_. A stop
// (CMD12) skips the stuff byte that follows it.
bool SdCard::command(uint8_t index, uint32_t arg, uint8_t& r1, bool stop) {
    pending_.clear();
    pending_at_ = 0;
    std::array<uint8_t, 6 + kNcr> out;
    out.fill(0xFF);
    out[0] = uint8_t(0x40 | index);
    for (int i = 0; i < 4; ++i) out[size_t(1 + i)] = uint8_t(arg >> (24 - 8 * i));
    out[5] = uint8_t(crc7(out.data(), 5) << 1 | 1);
    std::array<uint8_t, 6 + kNcr> in;
    if (psp_spi_txrx(kUnit, out.data(), in.data(), uint32_t(out.size())) != 0) return false;
    for (size_t i = stop ? 7 : 6; i < in.size(); ++i) {
        if (in[i] & 0x80) continue;
        r1 = in[i];
        pending_.assign(in.begin() + long(i) + 1, in.end());
        return true;
    }
    return false;
}

bool SdCard::app_command(uint8_t index, uint32_t arg, uint8_t& r1) {
    return command(55, 0, r1) && r1 <= kR1Idle && command(index, arg, r1);
}

bool SdCard::read_block(uint8_t* out, size_t n) {
    uint8_t token;
    if (!poll(0xFF, kTokenWait, token) || token != kStartBlock) return false;
    std::array<uint8_t, 2> crc;
    if (!get(out, n) || !get(crc.data(), 2)) return false;
    return crc16(out, n) == uint16_t(crc[0] << 8 | crc[1]);
}

bool SdCard::wait_ready() {
    uint8_t b;
    return poll(0x00, kBusyWait, b) && b == 0xFF;
}

bool SdCard::write_block(uint8_t token, const uint8_t* data) {
    std::array<uint8_t, 2 + kSector + 2> out;
    out[0] = 0xFF;
    out[1] = token;
    std::memcpy(out.data() + 2, data, kSector);
    const uint16_t crc = crc16(data, kSector);
    out[2 + kSector] = uint8_t(crc >> 8);
    out[3 + kSector] = uint8_t(crc);
    pending_.clear();
    pending_at_ = 0;
    if (psp_spi_tx(kUnit, out.data(), uint32_t(out.size())) != 0) return false;
    uint8_t response;
    if (!poll(0xFF, kNcr, response) || (response & 0x1F) != 0x05) return false;
    return wait_ready();
}

bool SdCard::start(const mmcsd_spi_driver_config_t* config) {
    if (!config || psp_spi_init(config) != 0) return false;
    std::array<uint8_t, 10> clocks;
    clocks.fill(0xFF);
    psp_spi_cs_hi(kUnit);
    if (psp_spi_tx(kUnit, clocks.data(), uint32_t(clocks.size())) != 0) return false;

    uint8_t r1 = 0xFF;
    {
        Selected s;
        bool idle = false;
        for (int i = 0; i < 10 && !idle; ++i) idle = command(0, 0, r1) && r1 == kR1Idle;
        if (!idle) return false;
    }
    bool v2 = false;
    {
        Selected s;
        std::array<uint8_t, 4> r7;
        if (!command(8, 0x1AA, r1)) return false;
        if (!(r1 & 0x04)) {
            if (!get(r7.data(), 4) || (r7[2] & 0x0F) != 0x01 || r7[3] != 0xAA) return false;
            v2 = true;
        }
    }
    bool ready = false;
    for (unsigned i = 0; i < kIdleTries && !ready; ++i) {
        {
            Selected s;
            if (!app_command(41, v2 ? 0x40000000 : 0, r1) || r1 > kR1Idle) return false;
        }
        ready = r1 == 0;
        if (!ready) tx_thread_sleep(20);   // 10 ms
    }
    if (!ready) return false;
    {
        Selected s;
        std::array<uint8_t, 4> ocr;
        if (!command(58, 0, r1) || r1 != 0 || !get(ocr.data(), 4)) return false;
        block_addressing_ = v2 && (ocr[0] & 0x40);
    }
    std::array<uint8_t, 16> csd, cid;
    {
        Selected s;
        if (!command(9, 0, r1) || r1 != 0 || !read_block(csd.data(), csd.size())) return false;
    }
    {
        Selected s;
        if (!command(10, 0, r1) || r1 != 0 || !read_block(cid.data(), cid.size())) return false;
    }
    {
        Selected s;
        if (!command(16, kSector, r1) || r1 != 0) return false;
    }
    // Write-protected by the board's switch, or by the card itself (CSD: permanent or temporary).
    write_protected_ = mmcsd_hw_card_is_wp() || (csd[14] & 0x30);
    if (csd[0] >> 6 == 1) {
        const uint32_t c_size = uint32_t(csd[7] & 0x3F) << 16 | uint32_t(csd[8]) << 8 | csd[9];
        sectors_ = uint64_t(c_size + 1) * 1024;
    } else {
        const uint32_t read_bl_len = csd[5] & 0x0F;
        const uint32_t c_size = uint32_t(csd[6] & 0x03) << 10 | uint32_t(csd[7]) << 2 | csd[8] >> 6;
        const uint32_t mult = uint32_t(csd[9] & 0x03) << 1 | csd[10] >> 7;
        sectors_ = (uint64_t(c_size + 1) << (mult + 2)) * (1u << read_bl_len) / kSector;
    }
    return sectors_ > 0;
}

bool SdCard::read_once(uint64_t lba, uint32_t count, uint8_t* buf) {
    Selected s;
    uint8_t r1;
    if (count == 1) return command(17, address(lba), r1) && r1 == 0 && read_block(buf, kSector);
    if (!command(18, address(lba), r1) || r1 != 0) return false;
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; ++i) ok = read_block(buf + size_t(i) * kSector, kSector);
    return command(12, 0, r1, true) && r1 == 0 && wait_ready() && ok;
}

bool SdCard::write_once(uint64_t lba, uint32_t count, const uint8_t* buf) {
    Selected s;
    uint8_t r1;
    if (count == 1) return command(24, address(lba), r1) && r1 == 0 && write_block(kStartBlock, buf);
    if (!command(25, address(lba), r1) || r1 != 0) return false;
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; ++i) ok = write_block(kStartMulti, buf + size_t(i) * kSector);
    pending_.clear();
    pending_at_ = 0;
    const std::array<uint8_t, 2> stop = {kStopMulti, 0xFF};
    return psp_spi_tx(kUnit, stop.data(), uint32_t(stop.size())) == 0 && wait_ready() && ok;
}

int SdCard::read(uint64_t lba, uint32_t count, uint8_t* buf) {
    if (!tx_thread_identify() || lba + count > sectors_) return -EIO;
    sim::cpu::OnCpu on_cpu;
    // A block whose CRC fails is read once more.
    return read_once(lba, count, buf) || read_once(lba, count, buf) ? 0 : -EIO;
}

int SdCard::write(uint64_t lba, uint32_t count, const uint8_t* buf) {
    if (!tx_thread_identify() || lba + count > sectors_) return -EIO;
    if (write_protected_) return -EROFS;
    sim::cpu::OnCpu on_cpu;
    return write_once(lba, count, buf) ? 0 : -EIO;
}

SdCard card;

}  // namespace
}  // namespace sim::fs

using namespace sim::fs;

// The parameter is the address of the SPI port's configuration.
F_DRIVER* mmcsd_initfunc(unsigned long driver_param) {
    if (!tx_thread_identify() || mmcsd_hw_init() != 0 || !mmcsd_hw_card_is_present()) return nullptr;
    auto* config = reinterpret_cast<const mmcsd_spi_driver_config_t*>(uintptr_t(driver_param));
    bool started;
    {
        sim::cpu::OnCpu on_cpu;
        started = card.start(config);
    }
    if (!started) return nullptr;
    kit().mmcsd_driver.device = &card;
    return &kit().mmcsd_driver;
}
