// FAT types as the engine (fat_image.cpp) meets them: how an entry of the allocation table is
// coded, which type a cluster count makes, and the layout of a new volume.
//
// A FAT12 entry takes a byte and a half: entry n starts at byte n * 3 / 2, an even entry holds
// the low 12 bits of the 16-bit word there, an odd one its high 12 bits, and the word may lie
// across two sectors.
#pragma once

#include <cstdint>

namespace sim::fs {

enum class FatType { fat12, fat16, fat32 };

// What the host's tools take a volume of that many clusters for.
FatType fat_type_of(uint64_t clusters);

struct FatCoding {
    FatType type = FatType::fat32;

    uint32_t end_of_chain() const;
    bool is_end_of_chain(uint32_t value) const;
    // Byte offset of the entry in the table; FAT12's spans that byte and the next.
    uint64_t byte_of(uint32_t entry) const;
    unsigned bytes() const { return type == FatType::fat32 ? 4 : 2; }
    // The entry's value from the `bytes()` bytes at its offset (little-endian), and those bytes
    // with the entry set to `value` (FAT32 keeps the top four bits, FAT12 the neighbour's).
    uint32_t decode(uint32_t entry, uint32_t raw) const;
    uint32_t encode(uint32_t entry, uint32_t raw, uint32_t value) const;
    // Entries that a table of `sectors` sectors holds.
    uint64_t capacity(uint64_t sectors) const;
};

// Where a new volume's areas go: reserved sectors (the boot sector first), one table, the fixed
// root folder (not FAT32), then the clusters.
struct FormatGeometry {
    uint32_t reserved = 0;
    uint32_t root_entries = 0;
    uint32_t sectors_per_cluster = 0;
    uint32_t fat_sectors = 0;
    uint32_t clusters = 0;
};

// The layout for `total` sectors of the type: FAT32 and FAT16 with the largest cluster (up to
// 4 KiB for FAT32) that leaves a count clearly of the type, FAT12 with the smallest (a small
// volume keeps small files). False when no cluster size fits.
bool format_geometry(FatType type, uint64_t total, FormatGeometry& out);

}  // namespace sim::fs
