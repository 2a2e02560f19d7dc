// The redo journal (fat_journal.h).
//
// Header sector: "FATJRNL1", the volume and owner words, committed (0 or 1), the number of
// images, the flags, the pending count and four pending words, then per image its sector number
// and the CRC of the sector's old contents; a CRC-32 of the first 508 bytes closes it. Images
// follow the header in the area, in the order listed.

#include "fat_journal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "crc/crc.h"
#include "le_fields.h"

namespace sim::fs {
namespace {

// Turns a group of sector writes into one step by storing the new contents before any original is
// touched. Both commit and open rely on write_header, whose committed word says whether the stored
// images still matter, and on write_in_place, which puts sectors at their final places. A zero
// lba_ means no journal is taken on, so create or open comes before commit. The member state_
// mirrors the flags and pending list in the header and is the baseline commit compares against.
constexpr unsigned kSector = BlockDevice::kSector;
constexpr char kMagic[8] = {'F', 'A', 'T', 'J', 'R', 'N', 'L', '1'};
constexpr unsigned kEntries = 48, kCrcAt = 508;
// Four pending words starting at byte 32 end at 48, where the entries begin; 48 entries of 8 bytes
// then end at 432, below the CRC at 508.
static_assert(kEntries + 8 * Journal::kImages <= kCrcAt);

uint32_t crc_of(const uint8_t* data, size_t n) {
    uint32_t crc = 0xFFFFFFFF;
    // The all-ones start and the final inversion both shape the stored value, so altering either
    // makes existing headers fail the check in open.
    crc_compute(&crc_lut_regular_0xedb88320, data, n, &crc);
    return ~crc;
}

// Writes the sectors in sector order, adjacent ones in one call.
int write_in_place(BlockDevice& dev, std::vector<const Journal::Change*> order) {
    // Only this copy of the pointers is sorted; the caller's changes keep the order that the
    // header entries and images share.
    std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->lba < b->lba; });
    std::vector<uint8_t> run;
    uint64_t run_lba = 0;
    auto flush = [&]() {
        int rc = run.empty() ? 0 : dev.write(run_lba, uint32_t(run.size() / kSector), run.data());
        run.clear();
        return rc;
    };
    for (const Journal::Change* c : order) {
        // For sectors 10, 11 and 20, the run starting at 10 holds two sectors when 20 arrives; 10
        // + 2 is not 20, so 10 and 11 go out in one write and a new run starts.
        if (!run.empty() && run_lba + run.size() / kSector != c->lba)
            if (flush()) return -EIO;
        if (run.empty()) run_lba = c->lba;
        run.insert(run.end(), c->data, c->data + kSector);
    }
    return flush() ? -EIO : 0;
}

}  // namespace

uint32_t sector_crc(const uint8_t* data) { return crc_of(data, kSector); }

int Journal::write_header(bool committed, const std::vector<Change>& changes, const State& state) {
    // Zero filling gives the unused bytes a fixed value, which the CRC also covers.
    std::array<uint8_t, kSector> h{};
    std::memcpy(h.data(), kMagic, sizeof kMagic);
    put32(&h[8], volume_);
    put32(&h[12], owner_);
    put32(&h[16], committed);
    put32(&h[20], uint32_t(changes.size()));
    put32(&h[24], state.flags);
    put32(&h[28], uint32_t(state.pending.size()));
    for (size_t i = 0; i < state.pending.size(); ++i) put32(&h[32 + 4 * i], state.pending[i]);
    for (size_t i = 0; i < changes.size(); ++i) {
        put32(&h[kEntries + 8 * i], uint32_t(changes[i].lba));
        put32(&h[kEntries + 8 * i + 4], changes[i].old_crc);
    }
    put32(&h[kCrcAt], crc_of(h.data(), kCrcAt));
    return dev_.write(lba_, 1, h.data()) ? -EIO : 0;
}

int Journal::create(uint64_t lba, uint32_t volume, uint32_t owner, const State& state) {
    lba_ = lba;
    volume_ = volume;
    owner_ = owner;
    state_ = state;
    // A failed header write leaves the journal inactive, because lba_ returns to 0.
    if (int rc = write_header(false, {}, state)) {
        lba_ = 0;
        return rc;
    }
    return 0;
}

Journal::Found Journal::open(uint64_t lba, uint32_t volume, uint32_t owner, bool writable) {
    std::array<uint8_t, kSector> h;
    if (dev_.read(lba, 1, h.data()) || std::memcmp(h.data(), kMagic, sizeof kMagic) != 0 ||
        get32(&h[kCrcAt]) != crc_of(h.data(), kCrcAt) || get32(&h[8]) != volume || get32(&h[12]) != owner)
        return Found::none;
    const uint32_t count = get32(&h[20]), pending = get32(&h[28]);
    // Both counts are bounded before they index the header or size the image buffer.
    if (count > kImages || pending > kPendingMax) return Found::none;
    lba_ = lba;
    volume_ = volume;
    owner_ = owner;
    state_ = State{get32(&h[24]), {}};
    for (uint32_t i = 0; i < pending; ++i) state_.pending.push_back(get32(&h[32 + 4 * i]));
    if (!get32(&h[16]) || !writable) return Found::idle;

    // An unfinished commit: every sector must hold its old or its new contents.
    std::vector<uint8_t> images(size_t(count) * kSector);
    if (count && dev_.read(lba + 1, count, images.data())) return Found::refused;
    std::vector<Change> changes;
    for (uint32_t i = 0; i < count; ++i) {
        Change c{get32(&h[kEntries + 8 * i]), &images[size_t(i) * kSector], get32(&h[kEntries + 8 * i + 4])};
        std::array<uint8_t, kSector> now;
        if (dev_.read(c.lba, 1, now.data())) return Found::refused;
        // This sector was already written before the cut, so it needs no second write.
        if (std::memcmp(now.data(), c.data, kSector) == 0) continue;
        // Nothing has been written in place yet, since the loop checks every sector first. The
        // header is set idle with an empty state, so the refused commit is not tried again.
        if (sector_crc(now.data()) != c.old_crc) {
            state_ = State{};
            write_header(false, {}, state_);
            return Found::refused;
        }
        changes.push_back(c);
    }
    // Pointers are taken only once changes has stopped growing, as push_back may move its
    // elements.
    std::vector<const Change*> order;
    for (const Change& c : changes) order.push_back(&c);
    // The header goes idle only after the sectors are in place; the reverse order would lose the
    // commit if a cut fell between them.
    if (write_in_place(dev_, order) || write_header(false, {}, state_)) return Found::refused;
    return Found::replayed;
}

int Journal::commit(const std::vector<Change>& changes, const State& state) {
    if (changes.size() > kImages || state.pending.size() > kPendingMax) return -EIO;
    std::vector<const Change*> order;
    for (const Change& c : changes) order.push_back(&c);
    // A single sector write lands whole by itself, so the journal adds nothing here.
    if (changes.size() == 1 && state == state_) return write_in_place(dev_, order);
    if (changes.empty() && state == state_) return 0;
    if (!changes.empty()) {
        std::vector<uint8_t> images;
        for (const Change& c : changes) images.insert(images.end(), c.data, c.data + kSector);
        if (dev_.write(lba_ + 1, uint32_t(changes.size()), images.data())) return -EIO;
        // The images must be on the medium before this header names them, or a replay would copy
        // stale sectors.
        if (int rc = write_header(true, changes, state)) return rc;
        if (int rc = write_in_place(dev_, order)) return rc;
    }
    if (int rc = write_header(false, {}, state)) return rc;
    state_ = state;
    return 0;
}

}  // namespace sim::fs
