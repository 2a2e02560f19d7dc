/*
 * Turns sector writes into journaled changes of whole NOR erase blocks. A write is split by block,
 * and each piece is skipped, programmed in place or turned into a block rewrite, depending on what
 * the flash holds there. Both kinds of change append a record, touch the data block, then mark the
 * record done, and start() replays the newest record when that mark is absent. block_buf_ is the
 * shared scratch for the journal scan, the comparison and the rewrite; start() sizes it, so it has
 * to run before reads of the journal state or writes make sense.
 */
#include "flash_layer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "crc/crc.h"
#include "le_fields.h"

namespace sim::fs {
namespace {

constexpr uint32_t kMagic = 0x314A4C46;   // "FLJ1"
constexpr uint32_t kSlot = 32;
constexpr uint32_t kHeaderBytes = 24, kDoneAt = 24;
constexpr uint16_t kRewrite = 1, kInPlace = 2;

uint32_t crc32(const uint8_t* data, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    crc_compute(&crc_lut_regular_0xedb88320, data, n, &crc);
    return ~crc;
}

bool all_erased(const uint8_t* data, size_t n) {
    return std::all_of(data, data + n, [](uint8_t b) { return b == 0xFF; });
}

}  // namespace

bool FlashLayer::start() {
    const uint32_t bs = medium_.block_size();
    // data_blocks() subtracts kOwnBlocks unsigned, so a smaller flash would wrap to a huge count.
    if (bs == 0 || bs % kSector || medium_.blocks() <= kOwnBlocks) return false;
    block_buf_.resize(bs);
    std::optional<Record> newest;
    unsigned newest_in = 0;
    uint32_t used[2] = {0, 0};   // slots up to the last one that is not erased
    for (unsigned j = 0; j < 2; ++j) {
        if (medium_.read(journal(j) * bs, bs, block_buf_.data())) return false;
        for (uint32_t slot = 0; slot < bs / kSlot; ++slot) {
            const uint8_t* p = block_buf_.data() + slot * kSlot;
            if (all_erased(p, kSlot)) continue;
            // Counted before the record is validated: a half-programmed slot can't be programmed
            // afresh without an erase. With good records in slots 0 to 4 and a torn one in slot 5,
            // used is 6 and the next append takes slot 6.
            used[j] = slot + 1;
            if (get32(p) != kMagic || get32(p + 20) != crc32(p, 20)) continue;
            Record r;
            r.seq = get32(p + 4);
            r.kind = uint16_t(get16(p + 8));
            r.block = uint16_t(get16(p + 10));
            r.first = uint16_t(get16(p + 12));
            r.count = uint16_t(get16(p + 14));
            r.crc = get32(p + 16);
            // One cleared bit is enough, so a mark cut short still counts; it is programmed only
            // after the block's contents.
            r.done = get16(p + kDoneAt) != 0xFFFF;
            r.addr = journal(j) * bs + slot * kSlot;
            const bool sane = (r.kind == kRewrite || r.kind == kInPlace) && r.block < data_blocks() &&
                              r.count > 0 && uint32_t(r.first) + r.count <= sectors_per_block();
            if (sane && (!newest || r.seq > newest->seq)) {
                newest = r;
                newest_in = j;
            }
        }
    }
    journal_in_use_ = newest ? newest_in : 0;
    next_slot_ = used[journal_in_use_];
    next_seq_ = newest ? newest->seq + 1 : 1;
    // finish() may append a record of its own, so the journal position and sequence number are set
    // first.
    return !newest || newest->done || finish(*newest) == 0;
}

uint64_t FlashLayer::sectors() const { return uint64_t(data_blocks()) * sectors_per_block(); }

int FlashLayer::read(uint64_t lba, uint32_t count, uint8_t* buf) {
    if (lba + count > sectors()) return -EIO;
    return medium_.read(uint32_t(lba * kSector), count * kSector, buf);
}

int FlashLayer::write(uint64_t lba, uint32_t count, const uint8_t* buf) {
    if (lba + count > sectors()) return -EIO;
    const uint32_t spb = sectors_per_block();
    while (count) {
        // With 4096-byte blocks (8 sectors), lba 6 and count 5 become 2 sectors at 6 in block 0,
        // then 3 at 0 in block 1. Each piece has its own record, and an error leaves the earlier
        // pieces written.
        const uint32_t block = uint32_t(lba / spb), first = uint32_t(lba % spb);
        const uint32_t n = std::min(count, spb - first);
        if (int rc = change(block, first, n, buf)) return rc;
        lba += n;
        count -= n;
        buf += size_t(n) * kSector;
    }
    return 0;
}

int FlashLayer::change(uint32_t block, uint32_t first, uint32_t count, const uint8_t* data) {
    const uint32_t bs = medium_.block_size(), at = first * kSector, len = count * kSector;
    if (medium_.read(block * bs + at, len, block_buf_.data() + at)) return -EIO;
    // Unchanged data costs neither a journal slot nor an erase.
    if (std::memcmp(block_buf_.data() + at, data, len) == 0) return 0;
    if (all_erased(block_buf_.data() + at, len)) return program_in_place(block, first, count, data);
    // The rest of the block as it is, the sectors as they become.
    if (medium_.read(block * bs, at, block_buf_.data()) ||
        medium_.read(block * bs + at + len, bs - at - len, block_buf_.data() + at + len))
        return -EIO;
    std::memcpy(block_buf_.data() + at, data, len);
    return rewrite(block, block_buf_);
}

int FlashLayer::program_in_place(uint32_t block, uint32_t first, uint32_t count, const uint8_t* data) {
    Record r;
    r.kind = kInPlace;
    r.block = uint16_t(block);
    r.first = uint16_t(first);
    r.count = uint16_t(count);
    r.crc = crc32(data, size_t(count) * kSector);
    // The record goes first, so that after a cut finish() knows which sectors may be half
    // programmed.
    if (int rc = append(r)) return rc;
    if (medium_.program(block * medium_.block_size() + first * kSector, count * kSector, data)) return -EIO;
    return mark_done(r);
}

int FlashLayer::rewrite(uint32_t block, const std::vector<uint8_t>& contents) {
    const uint32_t bs = medium_.block_size();
    // The spare has to be complete before a record names it, because finish() copies the block
    // back from there.
    if (medium_.erase(spare()) || medium_.program(spare() * bs, bs, contents.data())) return -EIO;
    Record r;
    r.kind = kRewrite;
    r.block = uint16_t(block);
    // first stays 0, so the record spans the whole block and passes the range check in start().
    r.count = uint16_t(sectors_per_block());
    r.crc = crc32(contents.data(), bs);
    if (int rc = append(r)) return rc;
    // From this erase until the program ends, the spare is the only full copy on the flash.
    if (medium_.erase(block) || medium_.program(block * bs, bs, contents.data())) return -EIO;
    return mark_done(r);
}

int FlashLayer::finish(const Record& pending) {
    const uint32_t bs = medium_.block_size();
    if (pending.kind == kRewrite) {
        if (medium_.read(spare() * bs, bs, block_buf_.data())) return -EIO;
        // A spare that is not the one recorded never took the block's contents: nothing to redo.
        if (crc32(block_buf_.data(), bs) == pending.crc &&
            (medium_.erase(pending.block) || medium_.program(pending.block * bs, bs, block_buf_.data())))
            return -EIO;
        return mark_done(pending);
    }
    const uint32_t at = pending.first * kSector, len = pending.count * kSector;
    // The whole block is read, not just the recorded sectors, since a rewrite needs the neighbours
    // too.
    if (medium_.read(pending.block * bs, bs, block_buf_.data())) return -EIO;
    if (crc32(block_buf_.data() + at, len) == pending.crc) return mark_done(pending);
    // Cut while programming: the sectors go back to erased, the state before the write. The
    // rewrite's own record is the newest from then on (and the journal block of this one may be
    // erased on the way), so this one is left as it is.
    std::memset(block_buf_.data() + at, 0xFF, len);
    return rewrite(pending.block, block_buf_);
}

int FlashLayer::append(Record& r) {
    const uint32_t bs = medium_.block_size();
    // A 4096-byte block has 128 slots, so the switch comes when next_slot_ reaches 128. The full
    // block keeps its records; only the other one is erased.
    if (next_slot_ >= bs / kSlot) {
        journal_in_use_ ^= 1;
        next_slot_ = 0;
        if (medium_.erase(journal(journal_in_use_))) return -EIO;
    }
    r.seq = next_seq_++;
    // The slot is used up even if programming fails, so a later record never lands on partly
    // programmed bytes. mark_done() needs the address kept here.
    r.addr = journal(journal_in_use_) * bs + next_slot_++ * kSlot;
    uint8_t header[kHeaderBytes];
    put32(header, kMagic);
    put32(header + 4, r.seq);
    put16(header + 8, r.kind);
    put16(header + 10, r.block);
    put16(header + 12, r.first);
    put16(header + 14, r.count);
    put32(header + 16, r.crc);
    put32(header + 20, crc32(header, 20));
    // Only the first 24 bytes are programmed; the done word after them stays 0xFFFF, which reads
    // as pending.
    return medium_.program(r.addr, kHeaderBytes, header) ? -EIO : 0;
}

int FlashLayer::mark_done(const Record& r) {
    // Going from 0xFFFF to 0 only clears bits, so the mark needs no erase.
    const uint8_t done[2] = {0, 0};
    return medium_.program(r.addr + kDoneAt, 2, done) ? -EIO : 0;
}

}  // namespace sim::fs
