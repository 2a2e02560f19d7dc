// The flash translation layer under the flash volumes: 512-byte sectors over a NOR flash (the
// unit's, through its driver's file-system area, or a RAM image of one), as the FAT engine's
// block device.
//
// The volume's sectors lie in order at the start of the flash, each erase block holding the
// same sectors for good, so the host's FAT tools read the volume where it stands. The last
// three blocks are the layer's own: a spare block and two journal blocks. A sector write is
// whole or not at all across a cut at any moment, and writes land in the order given:
// - sectors that are erased (all 0xFF) are programmed in place, after a journal record that
//   names them and the checksum of their new contents;
// - any other change rewrites the whole block: its new contents go to the spare block first,
//   then a journal record names the block and the spare's checksum, then the block is erased
//   and programmed from memory;
// - a record is marked done once its block holds the new contents.
// At start the newest record, when not done, is finished: a rewrite is made again from the spare;
// sectors programmed in place keep their new contents when those match the checksum, else are
// made erased again by a rewrite. A record goes to the next free slot of the journal block in
// use; a full one hands over to the other, which is erased first. Records carry a sequence
// number, so the newest is found in either block.
//
// Journal record (32 bytes, little-endian, at a 32-byte slot): magic "FLJ1" (0x314A4C46),
// sequence, kind (1 rewrite, 2 in place), block, first sector in the block, sector count,
// CRC-32 of the new contents (of the whole spare for a rewrite), CRC-32 of the 20 bytes before
// it, then a 16-bit word that reads 0 once done (0xFFFF while pending). scripts/flash-volume
// reads the same layout on the host.
#pragma once

#include <cstdint>
#include <vector>

#include "fat_store.h"

namespace sim::fs {

// A NOR flash as the layer reaches it: reads anywhere, programs (bits only cleared) and block
// erases. Results: 0 or -EIO.
class NorMedium {
public:
    virtual ~NorMedium() = default;
    virtual uint32_t block_size() const = 0;
    virtual uint32_t blocks() const = 0;
    virtual int read(uint32_t addr, uint32_t len, uint8_t* buf) = 0;
    // Inside one block.
    virtual int program(uint32_t addr, uint32_t len, const uint8_t* data) = 0;
    virtual int erase(uint32_t block) = 0;
};

class FlashLayer final : public BlockDevice {
public:
    static constexpr uint32_t kOwnBlocks = 3;   // spare, two journal blocks

    explicit FlashLayer(NorMedium& medium) : medium_(medium) {}
    // Reads the journal and finishes what a cut left pending; false when the flash is too small
    // for the layout or cannot be read.
    bool start();

    uint64_t sectors() const override;
    int read(uint64_t lba, uint32_t count, uint8_t* buf) override;
    int write(uint64_t lba, uint32_t count, const uint8_t* buf) override;

private:
    struct Record {
        uint32_t seq = 0;
        uint16_t kind = 0, block = 0, first = 0, count = 0;
        uint32_t crc = 0;
        bool done = false;
        uint32_t addr = 0;   // where it lies
    };

    uint32_t data_blocks() const { return medium_.blocks() - kOwnBlocks; }
    uint32_t spare() const { return data_blocks(); }
    uint32_t journal(unsigned i) const { return data_blocks() + 1 + i; }
    uint32_t sectors_per_block() const { return medium_.block_size() / kSector; }

    // One block's change: sectors [first, first + count) take `data`.
    int change(uint32_t block, uint32_t first, uint32_t count, const uint8_t* data);
    int rewrite(uint32_t block, const std::vector<uint8_t>& contents);
    int program_in_place(uint32_t block, uint32_t first, uint32_t count, const uint8_t* data);
    int finish(const Record& pending);
    int append(Record& record);
    int mark_done(const Record& record);

    NorMedium& medium_;
    uint32_t next_seq_ = 1;
    unsigned journal_in_use_ = 0;
    uint32_t next_slot_ = 0;
    std::vector<uint8_t> block_buf_;
};

}  // namespace sim::fs
