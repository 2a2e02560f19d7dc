// A redo journal for the sectors of a volume, so that a change of many sectors lands whole or
// not at all. A commit writes the new contents of the sectors it changes into the journal's
// area, then the journal's header listing them (the commit point), then the sectors in place,
// then the header again marked idle. After a cut, `open` finds a commit whose header was written
// and writes its sectors again. A sector that holds neither its old contents (by their CRC) nor
// its new ones was changed by someone else since the cut: the commit is then refused, not
// written over it.
//
// The header also keeps a little state beside the commits (flags and a few cluster numbers the
// file system must still act on), written with every commit.
//
// What it needs of the device: every sector write lands whole or not at all, and writes land in
// the order they were made.
#pragma once

#include <cstdint>
#include <vector>

#include "fat_store.h"

namespace sim::fs {

class Journal {
public:
    static constexpr uint32_t kImages = 48;            // sectors one commit may change
    static constexpr uint32_t kSectors = 1 + kImages;  // the header and the images
    static constexpr uint32_t kPendingMax = 4;

    struct Change {
        uint64_t lba;
        const uint8_t* data;   // the sector's new contents
        uint32_t old_crc;      // the CRC of what it holds now
    };
    struct State {
        uint32_t flags = 0;
        std::vector<uint32_t> pending;   // at most kPendingMax
        bool operator==(const State&) const = default;
    };
    enum class Found { none, idle, replayed, refused };

    explicit Journal(BlockDevice& device) : dev_(device) {}

    bool active() const { return lba_ != 0; }
    const State& state() const { return state_; }
    void detach() { lba_ = 0; }

    // Writes an idle header at `lba` (whose sectors nothing else uses) and takes the area on.
    // `volume` identifies the file system (its geometry), `owner` the journal's place in it.
    int create(uint64_t lba, uint32_t volume, uint32_t owner, const State& state);
    // Looks for a journal of this volume and owner at `lba`; a commit found unfinished is
    // written again when `writable` (refused when a sector changed since). On none nothing is
    // taken on.
    Found open(uint64_t lba, uint32_t volume, uint32_t owner, bool writable);
    // Writes the changes and the state as one. One sector with an unchanged state needs no
    // journal: it goes in place at once.
    int commit(const std::vector<Change>& changes, const State& state);

private:
    int write_header(bool committed, const std::vector<Change>& changes, const State& state);

    BlockDevice& dev_;
    uint64_t lba_ = 0;
    uint32_t volume_ = 0, owner_ = 0;
    State state_;
};

uint32_t sector_crc(const uint8_t* data);

}  // namespace sim::fs
