/*
 * Works out FAT layouts and packs and unpacks table entries for the three FAT types. The type
 * follows from the cluster count alone, so format_geometry tries cluster sizes until the count
 * falls inside the range its TypeRule allows. FatCoding handles one entry at a time: byte_of gives
 * where to read, decode takes the value out of the raw bits, and encode merges a new value into
 * them for writing back.
 */
#include "fat_geometry.h"

#include <array>

namespace sim::fs {
namespace {

constexpr unsigned kSector = 512;
constexpr uint64_t kFat16MinClusters = 4085, kFat32MinClusters = 65525;
constexpr uint64_t kMaxClusters = 0x0FFFFFF5;
// Counts this close to a type's bounds are read differently by different tools.
constexpr uint64_t kMargin = 16;

struct TypeRule {
    uint32_t reserved, root_entries;
    std::array<uint32_t, 7> cluster_sizes;   // sectors per cluster, in the order tried; 0 ends
    uint64_t min_clusters, max_clusters;
};

// FAT12 tries small clusters first and FAT16 large ones, each stopping at the first size whose
// count fits. The margin narrows FAT12 to at most 4069 clusters and FAT16 to 4101 through 65509.
const TypeRule& rule_of(FatType type) {
    static const TypeRule kFat12{1, 512, {1, 2, 4, 8, 16, 32, 64}, 1, kFat16MinClusters - kMargin};
    static const TypeRule kFat16{1, 512, {64, 32, 16, 8, 4, 2, 1}, kFat16MinClusters + kMargin,
                                 kFat32MinClusters - kMargin};
    static const TypeRule kFat32{32, 0, {8, 4, 2, 1, 0, 0, 0}, kFat32MinClusters + kMargin, kMaxClusters};
    return type == FatType::fat12 ? kFat12 : type == FatType::fat16 ? kFat16 : kFat32;
}

}  // namespace

FatType fat_type_of(uint64_t clusters) {
    return clusters < kFat16MinClusters ? FatType::fat12 : clusters < kFat32MinClusters ? FatType::fat16 : FatType::fat32;
}

uint32_t FatCoding::end_of_chain() const {
    return type == FatType::fat12 ? 0xFFF : type == FatType::fat16 ? 0xFFFF : 0x0FFFFFFF;
}

// A range is tested, not the single value end_of_chain gives, so 0xFF8 ends a FAT12 chain just as
// 0xFFF does.
bool FatCoding::is_end_of_chain(uint32_t value) const {
    return value >= (type == FatType::fat12 ? 0xFF8u : type == FatType::fat16 ? 0xFFF8u : 0x0FFFFFF8u);
}

// FAT12 entries take a byte and a half: entry 3 starts in byte 4, halfway through, which is why
// decode shifts odd entries down by 4.
uint64_t FatCoding::byte_of(uint32_t entry) const {
    return type == FatType::fat12 ? uint64_t(entry) + entry / 2 : uint64_t(entry) * bytes();
}

uint32_t FatCoding::decode(uint32_t entry, uint32_t raw) const {
    switch (type) {
    case FatType::fat12: return entry & 1 ? (raw >> 4) & 0xFFF : raw & 0xFFF;
    case FatType::fat16: return raw & 0xFFFF;
    case FatType::fat32: break;
    }
    return raw & 0x0FFFFFFF;
}

// Bits of raw that belong to the neighbouring FAT12 entry, or to FAT32's top four, are kept, so
// raw must hold what the table has now.
uint32_t FatCoding::encode(uint32_t entry, uint32_t raw, uint32_t value) const {
    switch (type) {
    case FatType::fat12:
        return entry & 1 ? (raw & 0x000F) | (value & 0xFFF) << 4 : (raw & 0xF000) | (value & 0xFFF);
    case FatType::fat16: return value & 0xFFFF;
    case FatType::fat32: break;
    }
    return (raw & 0xF0000000) | (value & 0x0FFFFFFF);
}

uint64_t FatCoding::capacity(uint64_t sectors) const {
    return type == FatType::fat12 ? sectors * kSector * 2 / 3 : sectors * kSector / bytes();
}

bool format_geometry(FatType type, uint64_t total, FormatGeometry& out) {
    const TypeRule& rule = rule_of(type);
    const FatCoding coding{type};
    const uint32_t root_sectors = rule.root_entries * 32 / kSector;
    const uint64_t fixed = rule.reserved + root_sectors;
    for (uint32_t spc : rule.cluster_sizes) {
        // Stops at the 0 that ends a shorter list, and keeps the subtraction below from wrapping
        // on a tiny volume.
        if (spc == 0 || total <= fixed + 1) break;
        // The table's size and the clusters it leaves room for, settled in a few rounds.
        uint64_t n = (total - fixed) / spc, fat = 0;
        // For FAT12 with 2880 sectors and 1 per cluster, 33 are fixed and n starts at 2847; the
        // table then needs 9 sectors, n drops to 2838, and the next round changes nothing.
        for (int i = 0; i < 3; ++i) {
            const uint64_t entries = n + 2;   // two reserved ones first
            const uint64_t bytes = type == FatType::fat12 ? (entries * 3 + 1) / 2 : entries * coding.bytes();
            fat = (bytes + kSector - 1) / kSector;
            n = total > fixed + fat ? (total - fixed - fat) / spc : 0;
        }
        if (n >= rule.min_clusters && n <= rule.max_clusters) {
            out = {rule.reserved, rule.root_entries, spc, uint32_t(fat), uint32_t(n)};
            return true;
        }
    }
    return false;
}

}  // namespace sim::fs
