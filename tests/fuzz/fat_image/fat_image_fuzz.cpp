// A hostile card for the FAT engine: a card the engine formatted (FAT32, FAT16, or FAT12 of the
// flash volumes' size, with folders, long names and its journal) with the input's patches laid over its sectors, then mounted,
// listed, read, written (a folder, a file, an overwrite, a cut, moves and removals) and mounted
// again, so that what it wrote is mounted too.
//
// Input: a first byte choosing the card (bit 2: FAT12, else bit 0: FAT16) and whether the journal's header is
// sealed again after the patches (bit 1: its CRC made right, so a patched commit is taken for
// one), then patches, each a 32-bit sector word, a 16-bit offset in the sector, a length byte
// and that many bytes. The sector word's top two bits say from where it counts: 0 the card's
// start, 1 the FAT, 2 the data area (the root folder), 3 the journal's header.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crc/crc.h"
#include "fat_api.h"
#include "sim/fs/fat_store.h"

namespace {

using sim::fs::BlockDevice;
using sim::fs::Store;
namespace host = sim::fs::host;

class Card final : public BlockDevice {
public:
    explicit Card(uint64_t sectors) : sectors_(sectors) {}
    uint64_t sectors() const override { return sectors_; }
    int read(uint64_t lba, uint32_t count, uint8_t* buf) override {
        if (lba + count > sectors_) return -EIO;
        for (uint32_t i = 0; i < count; ++i) {
            auto it = data_.find(lba + i);
            if (it == data_.end()) std::memset(buf + i * kSector, 0, kSector);
            else std::memcpy(buf + i * kSector, it->second.data(), kSector);
        }
        return 0;
    }
    int write(uint64_t lba, uint32_t count, const uint8_t* buf) override {
        if (lba + count > sectors_) return -EIO;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* s = buf + i * kSector;
            if (std::all_of(s, s + kSector, [](uint8_t b) { return b == 0; })) {
                data_.erase(lba + i);
                continue;
            }
            std::memcpy(data_[lba + i].data(), s, kSector);
        }
        return 0;
    }
    void patch(uint64_t lba, unsigned offset, const uint8_t* bytes, size_t n) {
        auto& s = data_[lba % sectors_];
        std::memcpy(s.data() + offset, bytes, std::min<size_t>(n, kSector - offset));
    }
    // The journal header's CRC-32 (of its first 508 bytes, at 508) made right.
    void seal(uint64_t lba) {
        auto& s = data_[lba];
        uint32_t crc = 0xFFFFFFFF;
        crc_compute(&crc_lut_regular_0xedb88320, s.data(), 508, &crc);
        crc = ~crc;
        for (int i = 0; i < 4; ++i) s[508 + i] = uint8_t(crc >> (8 * i));
    }
    uint64_t find(const char* magic) const {
        for (const auto& [lba, s] : data_)
            if (std::memcmp(s.data(), magic, std::strlen(magic)) == 0) return lba;
        return 0;
    }

private:
    uint64_t sectors_;
    std::map<uint64_t, std::array<uint8_t, kSector>> data_;
};

int put(Store& s, const host::Path& path, size_t n, unsigned mode) {
    int fd;
    if (int rc = s.open(path, host::kWrite | host::kCreate | mode, fd)) return rc;
    std::string data(n, 'x');
    for (size_t i = 0; i < n; ++i) data[i] = char(i * 7);
    s.write(fd, data.data(), data.size());
    return s.close(fd);
}

struct Base {
    Card card;
    uint64_t fat = 0, data = 0, journal = 0;
};

Base make_base(long type) {
    const bool fat32 = type == F_FAT32_MEDIA;
    Base b{Card(type == F_FAT12_MEDIA ? 3712 : fat32 ? 40 << 11 : 24 << 11)};
    unsigned char mounted;
    {
        std::unique_ptr<Store> s = sim::fs::fat_store(b.card, mounted);
        s->format(type);
        s->make_dir({"Logs and more"}, 0);
        put(*s, {"Logs and more", "a long name for a log.txt"}, 3000, host::kTruncate);
        put(*s, {"boot.conf"}, 700, host::kTruncate);
        put(*s, {"été.txt"}, 5, host::kTruncate);
        put(*s, {"big.bin"}, 70000, host::kTruncate);
        s->remove_file({"boot.conf"});
    }
    std::array<uint8_t, BlockDevice::kSector> boot;
    b.card.read(0, 1, boot.data());
    const uint32_t reserved = boot[14] | boot[15] << 8, fats = boot[16];
    const uint32_t fat_size = !fat32 ? uint32_t(boot[22] | boot[23] << 8)
                                     : uint32_t(boot[36] | boot[37] << 8 | boot[38] << 16 | boot[39] << 24);
    b.fat = reserved;
    b.data = reserved + uint64_t(fats) * fat_size;
    b.journal = b.card.find("FATJRNL1");
    return b;
}

// Lists, stats and reads what the card holds, in bounds.
void walk(Store& s, const host::Path& dir, int depth, unsigned& budget) {
    std::vector<host::Entry> entries;
    if (s.list(dir, entries) != 0) return;
    for (const host::Entry& e : entries) {
        if (budget-- == 0) return;
        host::Path path = dir;
        path.push_back(e.name);
        host::Info info;
        s.stat(path, info);
        host::Path real;
        s.real_path(path, real);
        if (e.info.dir) {
            if (depth < 8) walk(s, path, depth + 1, budget);
            continue;
        }
        int fd;
        if (s.open(path, host::kRead, fd) != 0) continue;
        std::array<char, 4096> buf;
        for (int i = 0; i < 16 && s.read(fd, buf.data(), buf.size()) > 0; ++i) {
        }
        s.close(fd);
    }
}

void exercise(Card& card) {
    unsigned char mounted;
    std::unique_ptr<Store> s = sim::fs::fat_store(card, mounted);
    if (mounted == F_ERR_NOTFORMATTED) s->format(F_FAT16_MEDIA);
    if (!s->formatted()) return;
    unsigned budget = 256;
    walk(*s, {}, 0, budget);
    uint64_t total, free;
    s->space(total, free);
    s->make_dir({"fuzz"}, 0);
    put(*s, {"fuzz", "a new file with a long name.txt"}, 5000, host::kTruncate);
    put(*s, {"big.bin"}, 1500, host::kAppend);
    int fd;
    if (s->open({"Logs and more", "a long name for a log.txt"}, host::kRead | host::kWrite, fd) == 0) {
        std::string text(30000, 'o');
        s->seek(fd, 100, 0);
        s->write(fd, text.data(), text.size());
        s->truncate(fd, 50);
        s->close(fd);
    }
    s->rename({"été.txt"}, {"fuzz", "summer.txt"});
    s->replace({"fuzz", "a new file with a long name.txt"}, {"big.bin"});
    s->remove_file({"fuzz", "summer.txt"});
    s->remove_dir({"Logs and more"});
}

}  // namespace

// The port's clock: the kit's entries take the FAT epoch.
void psp_getcurrenttimedate(t_psp_timedate*) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::array<Base, 3> bases = {make_base(F_FAT32_MEDIA), make_base(F_FAT16_MEDIA),
                                              make_base(F_FAT12_MEDIA)};
    if (size == 0) return 0;
    const Base& base = bases[data[0] & 4 ? 2 : data[0] & 1];
    Card card = base.card;
    const std::array<uint64_t, 4> from = {0, base.fat, base.data, base.journal};
    for (size_t at = 1; at + 7 <= size;) {
        const uint32_t word = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                              uint32_t(data[at + 3]) << 24;
        const unsigned offset = (data[at + 4] | data[at + 5] << 8) % BlockDevice::kSector;
        const size_t n = std::min<size_t>(data[at + 6], size - at - 7);
        card.patch(from[word >> 30] + (word & 0x3FFFFFFF), offset, data + at + 7, n);
        at += 7 + n;
    }
    if (data[0] & 2) card.seal(base.journal);
    exercise(card);
    exercise(card);   // what the first round wrote (and left to recover) mounts again
    return 0;
}
