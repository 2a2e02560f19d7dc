// A small FAT engine over a block device: the SD card's file system (FAT32 or FAT16) and the
// flash volumes' (FAT12).
//
// Layout as the host's FAT tools make and read it: no partition table (the file system starts
// at sector 0), 512-byte sectors, one FAT, long names (VFAT) where a name is no plain 8.3 name,
// and the lower-case flags for 8.3 names in lower case. FAT32 keeps its free count in the
// FSInfo sector.
//
// Power cuts. Sectors pass through a small cache; the changes an operation makes to the FAT,
// the folders and the FSInfo sector stay in it until the operation commits them, and a commit
// lands whole or not at all: it goes through a redo journal (fat_journal.h) kept in clusters at
// the volume's end that the FAT marks bad, so the host's tools leave them alone. File data goes
// straight to the card only where no committed size of its file reaches (new clusters, the rest
// of a last sector); data that overwrites what a file holds waits in the cache and is committed
// with the rest. A file's new size and clusters are committed when it is flushed or closed, when
// the journal would overflow, and by any other operation; clusters an operation lets go (a
// removed or cut file's) are freed by the commits that follow it, a few at a time, the journal
// remembering which chain is still to be freed. After a cut the next mount finishes the commit
// under way and the freeing, so the volume is as its last commit left it: no lost cluster, the
// free count right, every file as before its write in flight or after it.
//
// A card without a journal (made by the host, or written by an earlier version) is swept once
// when it is first mounted: chains no entry owns are freed, chains longer than their file cut,
// the free count counted; the journal is made first and remembers the sweep until it is done.
// A card without room for the journal is still used, its commits in sector order.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <list>
#include <map>
#include <optional>

#include "fat_api.h"
#include "fat_geometry.h"
#include "fat_journal.h"
#include "fat_path.h"
#include "fat_store.h"
#include "fat_time.h"
#include "le_fields.h"

namespace sim::fs {
namespace {

constexpr unsigned kSector = BlockDevice::kSector;
constexpr size_t kCacheSectors = 256;
constexpr uint32_t kMaxRun = 128;   // sectors moved in one device call
constexpr uint8_t kAttrLfn = 0x0F, kAttrDir = 0x10, kAttrVolume = 0x08, kAttrArc = 0x20;
constexpr uint8_t kLowerBase = 0x08, kLowerExt = 0x10;
constexpr uint8_t kDeleted = 0xE5;
constexpr uint32_t kMaxDirSlots = 65536;   // FAT's limit: a folder chain that loops ends there
constexpr uint32_t kBackupBoot = 6;        // FAT32's copy of the boot sector
constexpr uint32_t kSweepDue = 1;          // journal flag: the card is still to be swept
// Sectors one step of a write may add to a commit: the FAT entries of a cluster and of the one
// before it in every FAT (an entry may straddle two sectors).
constexpr size_t kClusterStep = 8;
// Sectors every commit may add beside an operation's own: the written file's entry, FSInfo.
constexpr size_t kCommitExtra = 2;
// A medium may be formatted when it is erased in these sectors: the first and last 128 KiB
// (where file systems and partition tables keep their structures and copies) and one sector of
// every MiB in between (partitions start on MiB boundaries).
constexpr uint32_t kBlankEnds = 256, kBlankStride = 2048;

using Sector = std::array<uint8_t, kSector>;

// ---- names ----------------------------------------------------------------------------------

// A character a short name may hold as it is. Short names keep ASCII only: a name with any
// other character gets a long name, as the host's tools give it.
bool short_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c && std::strchr("$%'-_@~`!(){}^#&", c));
}
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// The 11 bytes of a short name and its case flags, when `name` is a plain 8.3 name whose parts
// are each in one case.
std::optional<std::pair<std::array<char, 11>, uint8_t>> plain_short(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) return std::nullopt;
    if (dot != std::string::npos && ext.empty()) return std::nullopt;
    uint8_t flags = 0;
    auto part = [&](const std::string& s, uint8_t lower_flag) {
        bool has_lower = false, has_upper = false;
        for (char c : s) {
            has_lower |= c >= 'a' && c <= 'z';
            has_upper |= c >= 'A' && c <= 'Z';
            if (!short_char(static_cast<unsigned char>(upper(c)))) return false;
        }
        if (has_lower && has_upper) return false;
        if (has_lower) flags |= lower_flag;
        return true;
    };
    if (!part(base, kLowerBase) || !part(ext, kLowerExt)) return std::nullopt;
    std::array<char, 11> raw;
    raw.fill(' ');
    for (size_t i = 0; i < base.size(); ++i) raw[i] = upper(base[i]);
    for (size_t i = 0; i < ext.size(); ++i) raw[8 + i] = upper(ext[i]);
    if (raw[0] == char(kDeleted)) raw[0] = 0x05;
    return std::make_pair(raw, flags);
}

std::string short_text(const uint8_t* e) {
    std::string base, ext;
    const uint8_t flags = e[12];
    for (int i = 0; i < 8 && e[i] != ' '; ++i) {
        char c = char(i == 0 && e[0] == 0x05 ? kDeleted : e[i]);
        base += flags & kLowerBase ? lower(c) : c;
    }
    for (int i = 8; i < 11 && e[i] != ' '; ++i) ext += flags & kLowerExt ? lower(char(e[i])) : char(e[i]);
    return ext.empty() ? base : base + "." + ext;
}

uint8_t lfn_checksum(const uint8_t* raw) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + raw[i]);
    return sum;
}

std::u16string utf16_of(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp = c;
        size_t n = 1;
        if (c >= 0xE0 && c < 0xF0 && i + 2 < s.size()) {
            cp = (c & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F);
            n = 3;
        } else if (c >= 0xC0 && c < 0xE0 && i + 1 < s.size()) {
            cp = (c & 0x1F) << 6 | (s[i + 1] & 0x3F);
            n = 2;
        } else if (c >= 0x80) {
            cp = '_';
        }
        out += char16_t(cp);
        i += n;
    }
    return out;
}

std::string utf8_of(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// ---- the file system ------------------------------------------------------------------------

// One name in a folder: its short entry's place and contents, and the slots its long name uses.
struct Item {
    std::string name;        // the long name, else the short one
    std::string short_name;  // the 8.3 name as text
    std::array<uint8_t, 11> raw{};
    uint8_t attr = 0;
    uint32_t cluster = 0;
    uint32_t size = 0;
    uint16_t wtime = 0, wdate = 0, adate = 0;
    uint32_t first_slot = 0, slot = 0;   // slot index of the first long-name entry and of the entry
    bool dir() const { return attr & kAttrDir; }
};

struct OpenFile {
    bool used = false;
    uint32_t dir = 0;        // the folder holding its entry (cluster; 0: a FAT16 root)
    uint32_t slot = 0;
    uint32_t cluster = 0;    // first cluster
    uint32_t size = 0;
    // What the card's entry says (the last commit): data below `disk_size` is the file's, and
    // is overwritten only through a commit.
    uint32_t disk_cluster = 0, disk_size = 0;
    uint64_t pos = 0;
    bool append = false;
    bool stamp_due = false;   // the entry takes `mtime` at the next commit
    int64_t mtime = 0;
    // The cluster of the last position reached, to walk on from it.
    uint32_t walk_index = 0, walk_cluster = 0;
    // The sector last read or written in part: a run of small writes (or reads) moves each
    // sector once. It is one where no committed data lies, so it goes straight to the card.
    Sector part{};
    uint64_t part_lba = 0;
    bool part_valid = false, part_dirty = false;
    bool entry_dirty() const { return cluster != disk_cluster || size != disk_size || stamp_due; }
    bool same_entry(const OpenFile& o) const { return o.used && o.dir == dir && o.slot == slot; }
};

// A boot sector's file system.
struct Geometry {
    FatType type = FatType::fat32;
    uint32_t spc = 1, reserved = 1, fats = 1, fat_sectors = 0, root_entries = 0;
    uint64_t total = 0;
    uint32_t clusters = 0, root_cluster = 0, fsinfo = 0;
};

// The file system `b` describes on a device of `sectors`, if it is one this engine reads.
bool parse_boot(const Sector& b, uint64_t sectors, Geometry& g) {
    const uint8_t* p = b.data();
    if (get16(p + 510) != 0xAA55) return false;
    const uint32_t bps = get16(p + 11), spc = p[13], reserved = get16(p + 14), fats = p[16];
    const uint32_t root_entries = get16(p + 17), fat16_size = get16(p + 22);
    const uint64_t total = get16(p + 19) ? get16(p + 19) : get32(p + 32);
    const uint32_t fat_size = fat16_size ? fat16_size : get32(p + 36);
    if (bps != kSector || spc == 0 || (spc & (spc - 1)) || reserved == 0 || fats < 1 || fats > 2 || fat_size == 0 ||
        total > sectors)
        return false;
    const uint32_t root_sectors = (root_entries * 32 + kSector - 1) / kSector;
    const uint64_t data = reserved + uint64_t(fats) * fat_size + root_sectors;
    if (data >= total) return false;
    const uint64_t clusters = (total - data) / spc;
    if (clusters == 0 || clusters > 0x0FFFFFF5) return false;
    const FatCoding coding{fat_type_of(clusters)};
    const bool fat32 = coding.type == FatType::fat32;
    if (fat32 != (fat16_size == 0 && root_entries == 0)) return false;
    if (coding.capacity(fat_size) < clusters + 2) return false;
    g = Geometry{coding.type, spc, reserved, fats, fat_size, root_entries, total, uint32_t(clusters),
                 fat32 ? get32(p + 44) : 0, fat32 ? get16(p + 48) : 0u};
    if (fat32 && (g.root_cluster < 2 || g.root_cluster >= g.clusters + 2)) return false;
    if (g.fsinfo >= reserved) g.fsinfo = 0;
    return true;
}

class FatImage final : public Store {
public:
    explicit FatImage(BlockDevice& dev) : dev_(dev), journal_(dev) {}

    unsigned char mount();

    bool formatted() override { return mounted_; }
    int format(long fat_type) override;

    int stat(const host::Path& path, host::Info& info) override;
    int real_path(const host::Path& path, host::Path& real) override;
    int list(const host::Path& dir, std::vector<host::Entry>& entries) override;
    int make_dir(const host::Path& path, int64_t mtime) override;
    int remove_dir(const host::Path& path) override;
    int remove_file(const host::Path& path) override;
    int rename(const host::Path& from, const host::Path& to) override;
    int replace(const host::Path& from, const host::Path& to) override;
    int space(uint64_t& total, uint64_t& free) override;

    int open(const host::Path& path, unsigned flags, int& fd) override;
    long read(int fd, void* buf, unsigned long count) override;
    long write(int fd, const void* buf, unsigned long count) override;
    int64_t seek(int fd, int64_t offset, int whence) override;
    int truncate(int fd, uint64_t length) override;
    int fstat(int fd, host::Info& info) override;
    int sync(int fd) override;
    int set_mtime(int fd, int64_t mtime) override;
    int close(int fd) override;

private:
    // Sector cache.
    struct Cached {
        Sector data;
        bool dirty = false;
        uint32_t old_crc = 0;   // of what the card holds, while dirty
    };
    uint8_t* sector(uint64_t lba, bool for_write);   // null on a read error
    void drop_cached(uint64_t lba, uint32_t count);
    void clear_cache();
    // Writes sectors on the card outside any commit: where nothing committed lies.
    int write_direct(uint64_t lba, uint32_t count, const uint8_t* data);

    // Commits: every open file's size and chain into its entry, then the changed sectors (and
    // the journal's state) as one.
    int commit();
    // The journal holds what is changed so far and `need` sectors more (and a commit's extras).
    bool room(size_t need) const { return dirty_ + kCommitExtra + need <= Journal::kImages; }
    int reserve(size_t need) { return room(need) ? 0 : commit(); }
    // Only one entry at a time has changes not yet committed: others are committed first.
    int own_entry(const OpenFile& f);
    // Changes are allowed: the card is writable and no write to it has failed.
    int can_change() const { return !writable_ ? -EROFS : broken_ ? -EIO : 0; }
    int fail(int rc) {
        broken_ = true;
        return rc;
    }

    // FAT.
    uint32_t eoc() const { return coding_.end_of_chain(); }
    bool is_eoc(uint32_t v) const { return coding_.is_end_of_chain(v); }
    uint32_t bad() const { return eoc() - 8; }   // the mark of a bad cluster
    bool valid_cluster(uint32_t c) const { return c >= 2 && c < clusters_ + 2; }
    int fat_get(uint32_t cluster, uint32_t& value);
    int fat_set(uint32_t cluster, uint32_t value);
    int allocate(uint32_t prev, uint32_t& out);   // a free cluster, linked after prev (0: none)
    int free_chain(uint32_t first);               // at once, in the cache
    // Lets a chain go: it is freed by the commits of `drain`, the journal keeping its start.
    int release(uint32_t first);
    int drain();
    uint64_t cluster_lba(uint32_t c) const { return data_lba_ + uint64_t(c - 2) * spc_; }
    uint32_t cluster_bytes() const { return spc_ * kSector; }

    // Folders.
    int slot_place(uint32_t dir, uint32_t slot, bool extend, uint64_t& lba, unsigned& off);
    int read_dir(uint32_t dir, std::vector<Item>& items);
    int find(uint32_t dir, const std::string& name, std::optional<Item>& found);
    // The folder the first `count` names lead to (-ENOTDIR when a step is missing or a file).
    int walk(const host::Path& path, size_t count, uint32_t& dir, host::Path* real = nullptr);
    int leaf(const host::Path& path, uint32_t& dir, std::optional<Item>& item);
    int add_entry(uint32_t dir, const std::string& name, const Item& like, Item& made);
    int remove_entry(uint32_t dir, const Item& item);
    int write_entry(uint32_t dir, uint32_t slot, uint32_t cluster, uint32_t size, int64_t mtime, bool stamp);
    int zero_cluster(uint32_t c);
    host::Info info_of(const Item& item) const;
    uint32_t root_dir() const { return fat32_ ? root_cluster_ : 0; }

    // Files.
    OpenFile* file(int fd);
    int cluster_at(OpenFile& f, uint64_t pos, bool allocate_missing, uint32_t& cluster);
    long transfer(OpenFile& f, uint8_t* rbuf, const uint8_t* wbuf, uint64_t count);
    int fill_gap(OpenFile& f);
    int flush_part(OpenFile& f);
    // Handles open on the same entry share its chain and size, and see each other's data.
    void share(const OpenFile& f);
    int settle_others(const OpenFile& f);
    int shrink(OpenFile& f, uint64_t length);
    int write_fsinfo();

    // Mount.
    bool blank(const Sector& first, bool& read_failed);
    uint32_t volume_tag() const;
    uint32_t journal_clusters() const { return (Journal::kSectors + spc_ - 1) / spc_; }
    int open_journal(Journal::Found& found);
    int create_journal();
    int count_free();
    int sweep();
    void reset();

    BlockDevice& dev_;
    Journal journal_;
    Journal::State state_;    // the journal's state as the next commit writes it
    bool mounted_ = false;
    bool writable_ = true;
    bool broken_ = false;
    bool fat32_ = true;
    FatCoding coding_;
    uint32_t spc_ = 1, reserved_ = 1, fats_ = 1, fat_sectors_ = 0, root_entries_ = 0;
    uint64_t total_ = 0, fat_lba_ = 0, root_lba_ = 0, data_lba_ = 0;
    uint32_t clusters_ = 0, root_cluster_ = 0, fsinfo_ = 0;
    uint32_t free_count_ = 0, next_free_ = 2;
    bool free_dirty_ = false;
    struct Hint {
        uint32_t dir = 0, index = 0, cluster = 0;
    } hint_;   // the last folder cluster found: which folder, its index in the chain
    std::map<uint64_t, Cached> cache_;
    std::map<uint64_t, Cached>::iterator last_ = cache_.end();   // the sector asked for last
    std::list<uint64_t> lru_;
    size_t dirty_ = 0;   // dirty sectors in the cache
    std::vector<OpenFile> files_;
};

// ---- cache ----------------------------------------------------------------------------------

uint8_t* FatImage::sector(uint64_t lba, bool for_write) {
    // Walks of the FAT ask for one sector many times in a row.
    auto it = last_ != cache_.end() && last_->first == lba ? last_ : cache_.find(lba);
    if (it == cache_.end()) {
        Cached c;
        if (dev_.read(lba, 1, c.data.data()) != 0) return nullptr;
        it = cache_.emplace(lba, c).first;
        lru_.push_front(lba);
        // Evict the least recent clean sectors; the last few stay, as callers may hold them.
        for (auto victim = lru_.end(); cache_.size() > kCacheSectors && victim != lru_.begin();) {
            --victim;
            if (std::distance(lru_.begin(), victim) < 8) break;
            auto v = cache_.find(*victim);
            if (v->second.dirty) continue;
            if (v == last_) last_ = cache_.end();
            cache_.erase(v);
            victim = lru_.erase(victim);
        }
    } else if (lru_.front() != lba) {
        lru_.remove(lba);
        lru_.push_front(lba);
    }
    if (for_write && !it->second.dirty) {
        it->second.old_crc = sector_crc(it->second.data.data());
        it->second.dirty = true;
        ++dirty_;
    }
    last_ = it;
    return it->second.data.data();
}

void FatImage::drop_cached(uint64_t lba, uint32_t count) {
    for (auto it = cache_.lower_bound(lba); it != cache_.end() && it->first < lba + count;) {
        if (it->second.dirty) --dirty_;
        if (it == last_) last_ = cache_.end();
        lru_.remove(it->first);
        it = cache_.erase(it);
    }
}

void FatImage::clear_cache() {
    cache_.clear();
    last_ = cache_.end();
    lru_.clear();
    dirty_ = 0;
}

int FatImage::write_direct(uint64_t lba, uint32_t count, const uint8_t* data) {
    drop_cached(lba, count);
    return dev_.write(lba, count, data) ? fail(-EIO) : 0;
}

int FatImage::commit() {
    if (broken_) return -EIO;
    for (OpenFile& f : files_) {
        if (!f.used) continue;
        if (int rc = flush_part(f)) return rc;
        f.part_valid = false;
        if (f.entry_dirty())
            if (int rc = write_entry(f.dir, f.slot, f.cluster, f.size, f.mtime, f.stamp_due)) return fail(rc);
    }
    if (free_dirty_ && fsinfo_)
        if (int rc = write_fsinfo()) return fail(rc);
    free_dirty_ = false;
    std::vector<Journal::Change> changes;
    for (auto& [lba, c] : cache_)
        if (c.dirty) changes.push_back({lba, c.data.data(), c.old_crc});
    if (journal_.active()) {
        if (int rc = journal_.commit(changes, state_)) return fail(rc);
    } else {
        // No journal: in sector order, adjacent sectors in one call.
        for (size_t i = 0; i < changes.size();) {
            size_t n = 1;
            while (i + n < changes.size() && n < kMaxRun && changes[i + n].lba == changes[i].lba + n) ++n;
            std::vector<uint8_t> run;
            for (size_t k = i; k < i + n; ++k) run.insert(run.end(), changes[k].data, changes[k].data + kSector);
            if (dev_.write(changes[i].lba, uint32_t(n), run.data())) return fail(-EIO);
            i += n;
        }
    }
    for (auto& entry : cache_) entry.second.dirty = false;
    dirty_ = 0;
    for (OpenFile& f : files_) {
        f.disk_cluster = f.cluster;
        f.disk_size = f.size;
        f.stamp_due = false;
    }
    return 0;
}

int FatImage::own_entry(const OpenFile& f) {
    for (const OpenFile& o : files_)
        if (o.used && !f.same_entry(o) && o.entry_dirty()) return commit();
    return 0;
}

int FatImage::write_fsinfo() {
    uint8_t* p = fsinfo_ ? sector(fsinfo_, false) : nullptr;
    if (!p) return fsinfo_ ? -EIO : 0;
    if (get32(p) != 0x41615252 || get32(p + 484) != 0x61417272) return 0;
    if (get32(p + 488) == free_count_ && get32(p + 492) == next_free_) return 0;
    p = sector(fsinfo_, true);
    put32(p + 488, free_count_);
    put32(p + 492, next_free_);
    return 0;
}

// ---- FAT ------------------------------------------------------------------------------------

// An entry's bytes, little-endian; a FAT12 entry's word may lie across two sectors.
int FatImage::fat_get(uint32_t cluster, uint32_t& value) {
    const uint64_t off = coding_.byte_of(cluster);
    uint32_t raw = 0;
    for (unsigned i = 0; i < coding_.bytes(); ++i) {
        const uint8_t* p = sector(fat_lba_ + (off + i) / kSector, false);
        if (!p) return -EIO;
        raw |= uint32_t(p[(off + i) % kSector]) << (8 * i);
    }
    value = coding_.decode(cluster, raw);
    return 0;
}

int FatImage::fat_set(uint32_t cluster, uint32_t value) {
    const uint64_t off = coding_.byte_of(cluster);
    for (uint32_t copy = 0; copy < fats_; ++copy) {
        const uint64_t table = fat_lba_ + uint64_t(copy) * fat_sectors_;
        std::array<uint8_t*, 4> bytes{};
        uint32_t raw = 0;
        for (unsigned i = 0; i < coding_.bytes(); ++i) {
            uint8_t* p = sector(table + (off + i) / kSector, true);
            if (!p) return -EIO;
            bytes[i] = p + (off + i) % kSector;
            raw |= uint32_t(*bytes[i]) << (8 * i);
        }
        raw = coding_.encode(cluster, raw, value);
        for (unsigned i = 0; i < coding_.bytes(); ++i) *bytes[i] = uint8_t(raw >> (8 * i));
    }
    return 0;
}

int FatImage::allocate(uint32_t prev, uint32_t& out) {
    uint32_t c = valid_cluster(next_free_) ? next_free_ : 2;
    for (uint32_t n = 0; n < clusters_; ++n, c = c + 1 < clusters_ + 2 ? c + 1 : 2) {
        uint32_t v;
        if (int rc = fat_get(c, v)) return rc;
        if (v != 0) continue;
        if (int rc = fat_set(c, eoc())) return rc;
        if (prev)
            if (int rc = fat_set(prev, c)) return rc;
        if (free_count_) --free_count_;
        next_free_ = c + 1 < clusters_ + 2 ? c + 1 : 2;
        free_dirty_ = true;
        out = c;
        return 0;
    }
    return -ENOSPC;
}

int FatImage::free_chain(uint32_t c) {
    hint_ = {};
    for (uint32_t n = 0; valid_cluster(c) && n < clusters_; ++n) {
        uint32_t next;
        if (int rc = fat_get(c, next)) return rc;
        if (next == 0 || next == bad()) break;   // already free: the chain ends here
        if (int rc = fat_set(c, 0)) return rc;
        ++free_count_;
        free_dirty_ = true;
        if (is_eoc(next)) break;
        c = next;
    }
    return 0;
}

int FatImage::release(uint32_t first) {
    if (!valid_cluster(first)) return 0;
    if (state_.pending.size() >= Journal::kPendingMax) return fail(-EIO);
    state_.pending.push_back(first);
    return 0;
}

// Frees the released chains from their start, as many clusters a commit as the journal holds;
// each commit records where the chain goes on.
int FatImage::drain() {
    hint_ = {};
    while (!state_.pending.empty()) {
        uint32_t c = state_.pending.front();
        bool end = false;
        while (!end && room(kClusterStep)) {
            uint32_t next;
            if (!valid_cluster(c)) break;
            if (int rc = fat_get(c, next)) return fail(rc);
            if (next == 0 || next == bad()) {   // freed already: the chain ended
                end = true;
                break;
            }
            if (int rc = fat_set(c, 0)) return fail(rc);
            ++free_count_;
            free_dirty_ = true;
            end = is_eoc(next) || !valid_cluster(next);
            c = next;
        }
        if (end || !valid_cluster(c)) state_.pending.erase(state_.pending.begin());
        else state_.pending.front() = c;
        if (int rc = commit()) return rc;
    }
    return 0;
}

// ---- folders --------------------------------------------------------------------------------

int FatImage::zero_cluster(uint32_t c) {
    std::vector<uint8_t> zeros(cluster_bytes(), 0);
    drop_cached(cluster_lba(c), spc_);
    return dev_.write(cluster_lba(c), spc_, zeros.data()) ? -EIO : 0;
}

int FatImage::slot_place(uint32_t dir, uint32_t slot, bool extend, uint64_t& lba, unsigned& off) {
    off = (slot % 16) * 32;
    if (dir == 0) {
        if (slot >= root_entries_) return -ENOSPC;
        lba = root_lba_ + slot / 16;
        return 0;
    }
    const uint32_t per_cluster = spc_ * 16;
    uint32_t c = dir, i = 0;
    if (!valid_cluster(c)) return -EIO;
    // Folders are walked slot after slot: go on from the cluster found last.
    if (hint_.dir == dir && hint_.index <= slot / per_cluster && valid_cluster(hint_.cluster)) {
        i = hint_.index;
        c = hint_.cluster;
    }
    for (; i < slot / per_cluster; ++i) {
        uint32_t next;
        if (int rc = fat_get(c, next)) return rc;
        if (is_eoc(next) || !valid_cluster(next)) {
            if (!extend) return -ENOENT;
            if (int rc = allocate(c, next)) return rc;
            if (int rc = zero_cluster(next)) return rc;
        }
        c = next;
    }
    hint_ = {dir, i, c};
    lba = cluster_lba(c) + (slot % per_cluster) / 16;
    return 0;
}

int FatImage::read_dir(uint32_t dir, std::vector<Item>& items) {
    items.clear();
    std::u16string parts[20];
    int lfn_count = 0, lfn_next = 0;
    uint8_t lfn_sum = 0;
    uint32_t lfn_first = 0;
    static constexpr int kCharAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (uint32_t slot = 0; slot < kMaxDirSlots; ++slot) {
        uint64_t lba;
        unsigned off;
        int rc = slot_place(dir, slot, false, lba, off);
        if (rc == -ENOENT || rc == -ENOSPC) return 0;
        if (rc) return rc;
        const uint8_t* p = sector(lba, false);
        if (!p) return -EIO;
        const uint8_t* e = p + off;
        if (e[0] == 0) return 0;
        if (e[0] == kDeleted) {
            lfn_next = 0;
            continue;
        }
        if ((e[11] & 0x3F) == kAttrLfn) {
            const int ord = e[0] & 0x3F;
            if (e[0] & 0x40) {
                if (ord < 1 || ord > 20) {
                    lfn_next = 0;
                    continue;
                }
                lfn_count = ord;
                lfn_sum = e[13];
                lfn_first = slot;
                for (auto& part : parts) part.clear();
            } else if (ord != lfn_next || e[13] != lfn_sum) {
                lfn_next = 0;
                continue;
            }
            std::u16string& part = parts[ord - 1];
            for (int k : kCharAt) part += char16_t(get16(e + k));
            lfn_next = ord - 1;
            continue;
        }
        const bool lfn_ok = lfn_count > 0 && lfn_next == 0 && lfn_sum == lfn_checksum(e);
        const int count = lfn_count;
        lfn_count = 0;
        lfn_next = 0;
        if (e[11] & kAttrVolume) continue;
        if (e[0] == '.' && (e[1] == ' ' || (e[1] == '.' && e[2] == ' '))) continue;
        Item item;
        item.short_name = short_text(e);
        item.name = item.short_name;
        if (lfn_ok) {
            std::u16string whole;
            for (int i = 0; i < count; ++i) whole += parts[i];
            size_t end = whole.find(char16_t(0));
            item.name = utf8_of(whole.substr(0, end));
            item.first_slot = lfn_first;
        } else {
            item.first_slot = slot;
        }
        std::memcpy(item.raw.data(), e, 11);
        item.attr = e[11];
        item.cluster = uint32_t(get16(e + 26)) | (fat32_ ? uint32_t(get16(e + 20)) << 16 : 0);
        item.size = get32(e + 28);
        item.wtime = get16(e + 22);
        item.wdate = get16(e + 24);
        item.adate = get16(e + 18);
        item.slot = slot;
        items.push_back(std::move(item));
    }
    return 0;
}

int FatImage::find(uint32_t dir, const std::string& name, std::optional<Item>& found) {
    found.reset();
    std::vector<Item> items;
    if (int rc = read_dir(dir, items)) return rc;
    for (Item& item : items)
        if (same_name(item.name, name)) return found = item, 0;
    for (Item& item : items)
        if (same_name(item.short_name, name)) return found = item, 0;
    return 0;
}

int FatImage::walk(const host::Path& path, size_t count, uint32_t& dir, host::Path* real) {
    dir = fat32_ ? root_cluster_ : 0;
    for (size_t i = 0; i < count; ++i) {
        std::optional<Item> item;
        if (int rc = find(dir, path[i], item)) return rc;
        if (!item || !item->dir() || !valid_cluster(item->cluster)) return -ENOTDIR;
        if (real) real->push_back(item->name);
        dir = item->cluster;
    }
    return 0;
}

int FatImage::leaf(const host::Path& path, uint32_t& dir, std::optional<Item>& item) {
    if (path.empty()) return -EINVAL;
    if (int rc = walk(path, path.size() - 1, dir)) return rc;
    return find(dir, path.back(), item);
}

int FatImage::add_entry(uint32_t dir, const std::string& name, const Item& like, Item& made) {
    std::vector<Item> items;
    if (int rc = read_dir(dir, items)) return rc;
    auto taken = [&](const std::array<char, 11>& raw) {
        return std::any_of(items.begin(), items.end(),
                           [&](const Item& i) { return std::memcmp(i.raw.data(), raw.data(), 11) == 0; });
    };
    std::array<char, 11> raw;
    uint8_t case_flags = 0;
    bool long_name = true;
    if (auto plain = plain_short(name); plain && !taken(plain->first)) {
        raw = plain->first;
        case_flags = plain->second;
        long_name = false;
    } else {
        // A basis of the name's first characters and a numeric tail: "LONGNA~1.TXT".
        size_t dot = name.rfind('.');
        std::string base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
        std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
        auto clean = [](const std::string& s, size_t max) {
            std::string out;
            for (char c : s) {
                if (c == ' ' || c == '.') continue;
                if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;   // within a character given its '_'
                char u = upper(c);
                out += short_char(static_cast<unsigned char>(u)) ? u : '_';
                if (out.size() == max) break;
            }
            return out;
        };
        std::string basis = clean(base, 6), tail_ext = clean(ext, 3);
        if (basis.empty()) basis = "_";
        bool found = false;
        for (unsigned n = 1; n < 1000000 && !found; ++n) {
            std::string tail = "~" + std::to_string(n);
            std::string b = basis.substr(0, std::min(basis.size(), 8 - tail.size())) + tail;
            raw.fill(' ');
            std::memcpy(raw.data(), b.data(), b.size());
            std::memcpy(raw.data() + 8, tail_ext.data(), tail_ext.size());
            found = !taken(raw);
        }
        if (!found) return -EEXIST;
    }
    const std::u16string units = utf16_of(name);
    if (units.size() > 255) return -ENAMETOOLONG;
    const uint32_t lfn_slots = long_name ? uint32_t((units.size() + 12) / 13) : 0;
    const uint32_t need = lfn_slots + 1;

    // The first run of free slots long enough; the folder grows when it has none.
    uint32_t start = 0, run = 0;
    for (uint32_t slot = 0; run < need; ++slot) {
        if (slot >= kMaxDirSlots) return -ENOSPC;
        uint64_t lba;
        unsigned off;
        if (int rc = slot_place(dir, slot, true, lba, off)) return rc;
        const uint8_t* p = sector(lba, false);
        if (!p) return -EIO;
        const uint8_t first = p[off];
        if (first == 0 || first == kDeleted) {
            if (run++ == 0) start = slot;
        } else {
            run = 0;
        }
    }
    const uint8_t sum = lfn_checksum(reinterpret_cast<const uint8_t*>(raw.data()));
    static constexpr int kCharAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (uint32_t k = lfn_slots; k >= 1; --k) {
        uint64_t lba;
        unsigned off;
        if (int rc = slot_place(dir, start + (lfn_slots - k), false, lba, off)) return rc;
        uint8_t* p = sector(lba, true);
        if (!p) return -EIO;
        uint8_t* e = p + off;
        std::memset(e, 0, 32);
        e[0] = uint8_t(k | (k == lfn_slots ? 0x40 : 0));
        e[11] = kAttrLfn;
        e[13] = sum;
        for (int i = 0; i < 13; ++i) {
            const size_t at = (k - 1) * 13 + size_t(i);
            const uint16_t ch = at < units.size() ? uint16_t(units[at]) : at == units.size() ? 0 : 0xFFFF;
            put16(e + kCharAt[i], ch);
        }
    }
    uint64_t lba;
    unsigned off;
    if (int rc = slot_place(dir, start + lfn_slots, false, lba, off)) return rc;
    uint8_t* p = sector(lba, true);
    if (!p) return -EIO;
    uint8_t* e = p + off;
    std::memset(e, 0, 32);
    std::memcpy(e, raw.data(), 11);
    e[11] = like.attr;
    e[12] = case_flags;
    put16(e + 14, like.wtime);
    put16(e + 16, like.wdate);
    put16(e + 18, like.adate);
    put16(e + 20, fat32_ ? like.cluster >> 16 : 0);
    put16(e + 22, like.wtime);
    put16(e + 24, like.wdate);
    put16(e + 26, like.cluster & 0xFFFF);
    put32(e + 28, like.size);
    made = like;
    made.name = name;
    made.short_name = short_text(e);
    std::memcpy(made.raw.data(), raw.data(), 11);
    made.first_slot = start;
    made.slot = start + lfn_slots;
    return 0;
}

int FatImage::remove_entry(uint32_t dir, const Item& item) {
    for (uint32_t slot = item.first_slot; slot <= item.slot; ++slot) {
        uint64_t lba;
        unsigned off;
        if (int rc = slot_place(dir, slot, false, lba, off)) return rc;
        uint8_t* p = sector(lba, true);
        if (!p) return -EIO;
        p[off] = kDeleted;
    }
    return 0;
}

int FatImage::write_entry(uint32_t dir, uint32_t slot, uint32_t cluster, uint32_t size, int64_t mtime, bool stamp) {
    uint64_t lba;
    unsigned off;
    if (int rc = slot_place(dir, slot, false, lba, off)) return rc;
    uint8_t* p = sector(lba, true);
    if (!p) return -EIO;
    uint8_t* e = p + off;
    put16(e + 20, fat32_ ? cluster >> 16 : 0);
    put16(e + 26, cluster & 0xFFFF);
    put32(e + 28, size);
    if (stamp) {
        uint16_t t, d;
        fat_time_from_posix(mtime, t, d);
        put16(e + 22, t);
        put16(e + 24, d);
        put16(e + 18, d);
    }
    return 0;
}

host::Info FatImage::info_of(const Item& item) const {
    host::Info info;
    info.dir = item.dir();
    info.size = item.dir() ? 0 : item.size;
    info.mtime = fat_time_to_posix(item.wtime, item.wdate);
    info.atime = fat_time_to_posix(0, item.adate);
    return info;
}
// ---- names ----------------------------------------------------------------------------------

namespace {
Item item_like(uint8_t attr, uint32_t cluster, int64_t mtime) {
    Item like;
    like.attr = attr;
    like.cluster = cluster;
    fat_time_from_posix(mtime, like.wtime, like.wdate);
    like.adate = like.wdate;
    return like;
}
}  // namespace

int FatImage::stat(const host::Path& path, host::Info& info) {
    if (path.empty()) {
        info = host::Info{};
        info.dir = true;
        return 0;
    }
    uint32_t dir;
    std::optional<Item> item;
    if (int rc = leaf(path, dir, item)) return rc;
    if (!item) return -ENOENT;
    info = info_of(*item);
    return 0;
}

int FatImage::real_path(const host::Path& path, host::Path& real) {
    real.clear();
    if (path.empty()) return 0;
    uint32_t dir;
    if (int rc = walk(path, path.size() - 1, dir, &real)) return rc;
    std::optional<Item> item;
    if (int rc = find(dir, path.back(), item)) return rc;
    if (!item) return -ENOENT;
    real.push_back(item->name);
    return 0;
}

int FatImage::list(const host::Path& path, std::vector<host::Entry>& entries) {
    entries.clear();
    uint32_t dir;
    if (int rc = walk(path, path.size(), dir)) return rc;
    std::vector<Item> items;
    if (int rc = read_dir(dir, items)) return rc;
    for (const Item& item : items) entries.push_back({item.name, info_of(item)});
    return 0;
}

// Each operation below commits once, so its changes land together; the clusters it lets go are
// freed after that (drain).
int FatImage::make_dir(const host::Path& path, int64_t mtime) {
    if (int rc = can_change()) return rc;
    uint32_t parent;
    std::optional<Item> item;
    if (int rc = leaf(path, parent, item)) return rc;
    if (item) return -EEXIST;
    if (int rc = reserve(2 * kClusterStep)) return rc;
    uint32_t c;
    if (int rc = allocate(0, c)) return rc;
    // The new cluster is free on the card until the commit: it is written there at once.
    int rc = zero_cluster(c);
    if (!rc) {
        // "." and ".." first; ".." of a folder in the root names cluster 0.
        Sector s{};
        const Item self = item_like(kAttrDir, c, mtime);
        for (int i = 0; i < 2; ++i) {
            uint8_t* e = s.data() + 32 * i;
            std::memset(e, ' ', 11);
            e[0] = '.';
            if (i) e[1] = '.';
            e[11] = kAttrDir;
            const uint32_t target = i == 0 ? c : parent == root_dir() ? 0 : parent;
            put16(e + 14, self.wtime);
            put16(e + 16, self.wdate);
            put16(e + 18, self.adate);
            put16(e + 20, fat32_ ? target >> 16 : 0);
            put16(e + 22, self.wtime);
            put16(e + 24, self.wdate);
            put16(e + 26, target & 0xFFFF);
        }
        rc = write_direct(cluster_lba(c), 1, s.data());
    }
    Item made;
    if (!rc) rc = add_entry(parent, path.back(), item_like(kAttrDir, c, mtime), made);
    if (rc) {
        if (int undo = free_chain(c)) return fail(undo);
        commit();
        return rc;
    }
    return commit();
}

int FatImage::remove_dir(const host::Path& path) {
    if (int rc = can_change()) return rc;
    uint32_t parent;
    std::optional<Item> item;
    if (int rc = leaf(path, parent, item)) return rc;
    if (!item) return -ENOENT;
    if (!item->dir()) return -ENOTDIR;
    std::vector<Item> inside;
    if (int rc = read_dir(item->cluster, inside)) return rc;
    if (!inside.empty()) return -ENOTEMPTY;
    if (int rc = reserve(kClusterStep)) return rc;
    if (int rc = remove_entry(parent, *item)) return fail(rc);
    if (int rc = release(item->cluster)) return rc;
    if (int rc = commit()) return rc;
    return drain();
}

int FatImage::remove_file(const host::Path& path) {
    if (int rc = can_change()) return rc;
    uint32_t parent;
    std::optional<Item> item;
    if (int rc = leaf(path, parent, item)) return rc;
    if (!item) return -ENOENT;
    if (item->dir()) return -EISDIR;
    if (int rc = reserve(kClusterStep)) return rc;
    if (int rc = remove_entry(parent, *item)) return fail(rc);
    if (int rc = release(item->cluster)) return rc;
    if (int rc = commit()) return rc;
    return drain();
}

int FatImage::rename(const host::Path& from, const host::Path& to) {
    if (int rc = can_change()) return rc;
    uint32_t dir_a, dir_b;
    std::optional<Item> a, b;
    if (int rc = leaf(from, dir_a, a)) return rc;
    if (!a) return -ENOENT;
    if (int rc = leaf(to, dir_b, b)) return rc;
    const bool same = b && dir_a == dir_b && b->slot == a->slot;
    if (b && !same) return -EEXIST;
    if (int rc = reserve(2 * kClusterStep)) return rc;
    // The new entry and the old one's removal land in one commit.
    Item made;
    if (int rc = add_entry(dir_b, to.back(), *a, made)) {
        commit();   // a folder grown for it stays, empty
        return rc;
    }
    if (int rc = remove_entry(dir_a, *a)) return fail(rc);
    if (a->dir() && dir_a != dir_b) {
        uint8_t* p = sector(cluster_lba(a->cluster), true);
        if (!p) return fail(-EIO);
        const uint32_t target = dir_b == root_dir() ? 0 : dir_b;
        put16(p + 32 + 20, fat32_ ? target >> 16 : 0);
        put16(p + 32 + 26, target & 0xFFFF);
    }
    return commit();
}

int FatImage::replace(const host::Path& from, const host::Path& to) {
    if (int rc = can_change()) return rc;
    uint32_t dir_a, dir_b;
    std::optional<Item> a, b;
    if (int rc = leaf(from, dir_a, a)) return rc;
    if (!a) return -ENOENT;
    if (a->dir()) return -EISDIR;
    if (int rc = leaf(to, dir_b, b)) return rc;
    if (!b) return rename(from, to);
    if (b->dir()) return -EISDIR;
    if (dir_a == dir_b && a->slot == b->slot) return 0;
    if (int rc = reserve(kClusterStep)) return rc;
    // The target's entry takes the file and the source's name goes in one commit; the target's
    // old chain is freed after it.
    uint64_t lba;
    unsigned off;
    if (int rc = slot_place(dir_b, b->slot, false, lba, off)) return fail(rc);
    uint8_t* p = sector(lba, true);
    if (!p) return fail(-EIO);
    uint8_t* e = p + off;
    put16(e + 18, a->adate);
    put16(e + 20, fat32_ ? a->cluster >> 16 : 0);
    put16(e + 22, a->wtime);
    put16(e + 24, a->wdate);
    put16(e + 26, a->cluster & 0xFFFF);
    put32(e + 28, a->size);
    if (int rc = remove_entry(dir_a, *a)) return fail(rc);
    if (int rc = release(b->cluster)) return rc;
    if (int rc = commit()) return rc;
    return drain();
}

int FatImage::space(uint64_t& total, uint64_t& free) {
    total = uint64_t(clusters_) * cluster_bytes();
    free = uint64_t(std::min(free_count_, clusters_)) * cluster_bytes();
    return 0;
}

// ---- files ----------------------------------------------------------------------------------

OpenFile* FatImage::file(int fd) {
    if (fd < 0 || size_t(fd) >= files_.size() || !files_[size_t(fd)].used) return nullptr;
    return &files_[size_t(fd)];
}

int FatImage::open(const host::Path& path, unsigned flags, int& fd) {
    uint32_t dir;
    std::optional<Item> item;
    if (path.empty()) return -EISDIR;
    if (flags & (host::kWrite | host::kCreate | host::kTruncate | host::kAppend))
        if (int rc = can_change()) return rc;
    if (int rc = leaf(path, dir, item)) return rc;
    if (item && item->dir()) return -EISDIR;
    uint32_t disk_cluster = 0, disk_size = 0;
    if (!item) {
        if (!(flags & host::kCreate)) return -ENOENT;
        if (int rc = reserve(2 * kClusterStep)) return rc;
        Item made;
        if (int rc = add_entry(dir, path.back(), item_like(kAttrArc, 0, 0), made)) {
            commit();   // a folder grown for it stays, empty
            return rc;
        }
        if (int rc = commit()) return rc;
        item = made;
    } else {
        disk_cluster = item->cluster;
        disk_size = item->size;
        for (const OpenFile& o : files_)   // another handle's view is newer than the entry's
            if (o.used && o.dir == dir && o.slot == item->slot) {
                item->cluster = o.cluster;
                item->size = o.size;
                disk_cluster = o.disk_cluster;
                disk_size = o.disk_size;
            }
        if ((flags & host::kTruncate) && (item->cluster || item->size)) {
            if (int rc = reserve(kClusterStep)) return rc;
            OpenFile probe;
            probe.used = true;
            probe.dir = dir;
            probe.slot = item->slot;
            if (int rc = own_entry(probe)) return rc;
            // The entry lets its chain go and the other handles on it follow, in one commit.
            if (int rc = write_entry(dir, item->slot, 0, 0, 0, false)) return fail(rc);
            if (int rc = release(item->cluster)) return rc;
            for (OpenFile& o : files_)
                if (probe.same_entry(o)) {
                    o.cluster = o.size = 0;
                    o.walk_cluster = 0;
                    o.part_valid = o.part_dirty = false;
                }
            if (int rc = commit()) return rc;
            if (int rc = drain()) return rc;
            item->cluster = item->size = 0;
            disk_cluster = disk_size = 0;
        }
    }
    auto slot = std::find_if(files_.begin(), files_.end(), [](const OpenFile& f) { return !f.used; });
    if (slot == files_.end()) slot = files_.insert(files_.end(), OpenFile{});
    OpenFile& f = *slot;
    f = OpenFile{};
    f.used = true;
    f.dir = dir;
    f.slot = item->slot;
    f.cluster = item->cluster;
    f.size = item->size;
    f.disk_cluster = disk_cluster;
    f.disk_size = disk_size;
    f.append = flags & host::kAppend;
    f.mtime = fat_time_to_posix(item->wtime, item->wdate);
    fd = int(slot - files_.begin());
    return 0;
}

int FatImage::cluster_at(OpenFile& f, uint64_t pos, bool allocate_missing, uint32_t& cluster) {
    const uint32_t index = uint32_t(pos / cluster_bytes());
    if (!f.cluster) {
        if (!allocate_missing) return -EIO;
        if (int rc = allocate(0, f.cluster)) return rc;
    }
    uint32_t i = 0, c = f.cluster;
    if (valid_cluster(f.walk_cluster) && f.walk_index <= index) {
        i = f.walk_index;
        c = f.walk_cluster;
    }
    for (; i < index; ++i) {
        uint32_t next;
        if (!valid_cluster(c)) return -EIO;
        if (int rc = fat_get(c, next)) return rc;
        if (is_eoc(next) || !valid_cluster(next)) {
            if (!allocate_missing) return -EIO;
            if (int rc = allocate(c, next)) return rc;
        }
        c = next;
    }
    if (!valid_cluster(c)) return -EIO;
    f.walk_index = index;
    f.walk_cluster = c;
    cluster = c;
    return 0;
}

long FatImage::transfer(OpenFile& f, uint8_t* rbuf, const uint8_t* wbuf, uint64_t count) {
    if (int rc = settle_others(f)) return rc;
    uint64_t done = 0;
    // A run of whole sectors moved straight between the caller's buffer and the card.
    uint64_t run_lba = 0;
    uint32_t run_n = 0;
    uint64_t run_at = 0;   // offset in the caller's buffer
    auto flush_run = [&]() {
        if (!run_n) return 0;
        const uint32_t n = run_n;
        run_n = 0;
        if (wbuf) return write_direct(run_lba, n, wbuf + run_at);
        return dev_.read(run_lba, n, rbuf + run_at) ? -EIO : 0;
    };
    // A write commits on its way when the journal would overflow: what it wrote so far is the
    // file's then.
    auto make_room = [&](size_t need) {
        if (room(need)) return 0;
        if (int rc = flush_run()) return rc;
        if (f.pos > f.size) f.size = uint32_t(f.pos);
        share(f);
        return commit();
    };
    // The sector is read from the cache or the file's partial sector, not from the card.
    auto held_here = [&](uint64_t lba) { return (f.part_valid && f.part_lba == lba) || cache_.count(lba); };
    int rc = 0;
    while (done < count) {
        if (wbuf && (rc = make_room(kClusterStep))) break;
        uint32_t c;
        if ((rc = cluster_at(f, f.pos, wbuf != nullptr, c))) break;
        const uint32_t in_cluster = uint32_t(f.pos % cluster_bytes());
        const uint32_t sec = in_cluster / kSector, off = in_cluster % kSector;
        const uint64_t lba = cluster_lba(c) + sec;
        // Data the card's entry already counts is overwritten through a commit.
        const bool committed = wbuf && f.pos - off < f.disk_size;
        if (off == 0 && count - done >= kSector && !committed) {
            uint32_t k = uint32_t(std::min<uint64_t>((count - done) / kSector, spc_ - sec));
            if (rbuf) {
                uint32_t plain = 0;
                while (plain < k && !held_here(lba + plain)) ++plain;
                k = plain;
            } else if (f.part_valid && f.part_lba >= lba && f.part_lba < lba + k) {
                f.part_valid = f.part_dirty = false;   // written whole below
            }
            if (k) {
                if (run_n && run_lba + run_n == lba && run_n + k <= kMaxRun) {
                    run_n += k;
                } else {
                    if ((rc = flush_run())) break;
                    run_lba = lba;
                    run_n = k;
                    run_at = done;
                }
                done += uint64_t(k) * kSector;
                f.pos += uint64_t(k) * kSector;
                continue;
            }
        }
        if ((rc = flush_run())) break;
        const uint32_t m = uint32_t(std::min<uint64_t>(kSector - off, count - done));
        if (committed) {
            if ((rc = make_room(1))) break;
            uint8_t* p = sector(lba, true);
            if (!p) {
                rc = fail(-EIO);
                break;
            }
            std::memcpy(p + off, wbuf + done, m);
            if (f.part_valid && f.part_lba == lba) f.part_valid = false;
        } else if (rbuf && !(f.part_valid && f.part_lba == lba) && cache_.count(lba)) {
            std::memcpy(rbuf + done, sector(lba, false) + off, m);
        } else {
            if (!f.part_valid || f.part_lba != lba) {
                if ((rc = flush_part(f))) break;
                if (dev_.read(lba, 1, f.part.data())) {
                    rc = -EIO;
                    break;
                }
                f.part_lba = lba;
                f.part_valid = true;
            }
            if (rbuf) {
                std::memcpy(rbuf + done, f.part.data() + off, m);
            } else {
                std::memcpy(f.part.data() + off, wbuf + done, m);
                f.part_dirty = true;
            }
        }
        done += m;
        f.pos += m;
    }
    if (int r = flush_run(); r && !rc) {
        rc = r;
        done = 0;
    }
    if (wbuf && !broken_ && f.pos > f.size) f.size = uint32_t(f.pos);
    if (wbuf) share(f);
    if (done) return long(done);
    return rc;
}

void FatImage::share(const OpenFile& f) {
    for (OpenFile& o : files_) {
        if (&o == &f || !f.same_entry(o)) continue;
        if (o.cluster != f.cluster) o.walk_cluster = 0;
        o.cluster = f.cluster;
        o.size = f.size;
    }
}

int FatImage::settle_others(const OpenFile& f) {
    for (OpenFile& o : files_) {
        if (&o == &f || !f.same_entry(o)) continue;
        if (int rc = flush_part(o)) return rc;
        o.part_valid = false;
    }
    return 0;
}

int FatImage::flush_part(OpenFile& f) {
    if (!f.part_valid || !f.part_dirty) return 0;
    if (int rc = write_direct(f.part_lba, 1, f.part.data())) return rc;
    f.part_dirty = false;
    return 0;
}

long FatImage::read(int fd, void* buf, unsigned long count) {
    OpenFile* f = file(fd);
    if (!f) return -EBADF;
    if (f->pos >= f->size) return 0;
    const uint64_t n = std::min<uint64_t>(count, f->size - f->pos);
    return transfer(*f, static_cast<uint8_t*>(buf), nullptr, n);
}

// A gap left by a seek past the end reads as zeros: they are written before the data.
int FatImage::fill_gap(OpenFile& f) {
    static const std::array<uint8_t, 4096> kZeros{};
    while (f.pos > f.size) {
        const uint64_t want = f.pos, at = f.size;
        f.pos = at;
        long n = transfer(f, nullptr, kZeros.data(), std::min<uint64_t>(kZeros.size(), want - at));
        f.pos = want;
        if (n <= 0) return n < 0 ? int(n) : -EIO;
    }
    return 0;
}

long FatImage::write(int fd, const void* buf, unsigned long count) {
    OpenFile* f = file(fd);
    if (!f) return -EBADF;
    if (int rc = can_change()) return rc;
    if (f->append) f->pos = f->size;
    if (uint64_t(f->pos) + count > 0xFFFFFFFFull) return -EFBIG;
    if (int rc = own_entry(*f)) return rc;
    if (f->pos > f->size) {
        // The gap's zeros and the data come as one: a gap that does not fit is taken back.
        const uint32_t was = f->size;
        if (int rc = fill_gap(*f)) {
            if (!broken_) shrink(*f, was);
            return rc;
        }
    }
    // The data is on the card (or waits in the cache where it overwrites the file's); the file's
    // new size and chain follow at the next commit.
    return count ? transfer(*f, nullptr, static_cast<const uint8_t*>(buf), count) : 0;
}

int64_t FatImage::seek(int fd, int64_t offset, int whence) {
    OpenFile* f = file(fd);
    if (!f) return -EBADF;
    int64_t base = whence == 0 ? 0 : whence == 1 ? int64_t(f->pos) : whence == 2 ? int64_t(f->size) : -1;
    if (base < 0 || base + offset < 0) return -EINVAL;
    f->pos = uint64_t(base + offset);
    return int64_t(f->pos);
}

// Cuts the file to `length` in one commit; the cut-off clusters are freed after it.
int FatImage::shrink(OpenFile& f, uint64_t length) {
    if (int rc = own_entry(f)) return rc;
    if (int rc = flush_part(f)) return rc;
    f.part_valid = false;
    if (int rc = reserve(kClusterStep)) return rc;
    f.walk_cluster = 0;
    if (length == 0) {
        if (int rc = release(f.cluster)) return rc;
        f.cluster = 0;
    } else {
        uint32_t last, rest;
        if (int rc = cluster_at(f, length - 1, false, last)) return rc;
        if (int rc = fat_get(last, rest)) return fail(rc);
        if (!is_eoc(rest)) {
            if (int rc = fat_set(last, eoc())) return fail(rc);
            if (int rc = release(rest)) return rc;
        }
    }
    f.walk_cluster = 0;
    f.size = uint32_t(length);
    share(f);
    if (int rc = commit()) return rc;
    return drain();
}

int FatImage::truncate(int fd, uint64_t length) {
    OpenFile* f = file(fd);
    if (!f) return -EBADF;
    if (int rc = can_change()) return rc;
    if (length > 0xFFFFFFFFull) return -EFBIG;
    if (length < f->size) return shrink(*f, length);
    if (length == f->size) return 0;
    if (int rc = own_entry(*f)) return rc;
    const uint64_t pos = f->pos;
    const uint32_t was = f->size;
    f->pos = length;
    int rc = fill_gap(*f);
    f->pos = pos;
    if (rc) {
        if (!broken_) shrink(*f, was);
        return rc;
    }
    return commit();
}

int FatImage::fstat(int fd, host::Info& info) {
    OpenFile* f = file(fd);
    if (!f) return -EBADF;
    info = host::Info{};
    info.size = f->size;
    info.mtime = info.atime = f->mtime;
    return 0;
}

int FatImage::sync(int fd) {
    OpenFile* f = file(fd);
    if (!f) return -EBADF;
    if (broken_) return -EIO;
    return commit();
}

int FatImage::set_mtime(int fd, int64_t mtime) {
    OpenFile* f = file(fd);
    if (!f) return -EBADF;
    if (!writable_) return 0;
    if (int rc = own_entry(*f)) return rc;
    f->mtime = mtime;
    f->stamp_due = true;
    return 0;
}

int FatImage::close(int fd) {
    OpenFile* f = file(fd);
    if (!f) return -EBADF;
    const bool changed = writable_ && (f->entry_dirty() || f->part_dirty || dirty_);
    int rc = changed ? sync(fd) : 0;
    f->used = false;
    return rc;
}
// ---- mount ----------------------------------------------------------------------------------

// Only a medium that is erased where anything keeps its structures is blank (what the unit may
// format): all zeros, or all 0xFF as erased flash reads, in the first and last kBlankEnds
// sectors and in one sector of every kBlankStride.
bool FatImage::blank(const Sector& first, bool& read_failed) {
    read_failed = false;
    const uint8_t erased = first[0];
    auto other = [erased](uint8_t v) { return v != erased; };
    if ((erased != 0 && erased != 0xFF) || std::any_of(first.begin(), first.end(), other)) return false;
    const uint64_t n = dev_.sectors();
    std::vector<uint8_t> buf(size_t(kMaxRun) * kSector);
    auto erased_in = [&](uint64_t from, uint64_t to) {
        for (uint64_t lba = from; lba < to; lba += kMaxRun) {
            const uint32_t k = uint32_t(std::min<uint64_t>(kMaxRun, to - lba));
            if (dev_.read(lba, k, buf.data())) {
                read_failed = true;
                return false;
            }
            if (std::any_of(buf.begin(), buf.begin() + long(k) * kSector, other)) return false;
        }
        return true;
    };
    if (!erased_in(1, std::min<uint64_t>(n, kBlankEnds)) || !erased_in(n > kBlankEnds ? n - kBlankEnds : 0, n)) return false;
    for (uint64_t lba = kBlankStride; lba < n; lba += kBlankStride)
        if (!erased_in(lba, lba + 1)) return false;
    return true;
}

// Ties the journal to this file system: its geometry.
uint32_t FatImage::volume_tag() const {
    Sector id{};
    put32(id.data(), uint32_t(total_));
    put32(id.data() + 4, fat_sectors_);
    put32(id.data() + 8, reserved_ | fats_ << 16 | spc_ << 24);
    put32(id.data() + 12, root_entries_);
    return sector_crc(id.data());
}

// The journal is a run of bad-marked clusters whose first sector holds its header, searched
// from the volume's end.
int FatImage::open_journal(Journal::Found& found) {
    found = Journal::Found::none;
    const uint32_t need = journal_clusters();
    uint32_t run = 0;
    for (uint32_t c = clusters_ + 1; c >= 2; --c) {
        uint32_t v;
        if (int rc = fat_get(c, v)) return rc;
        run = v == bad() ? run + 1 : 0;
        if (run < need) continue;
        found = journal_.open(cluster_lba(c), volume_tag(), c, writable_);
        if (found != Journal::Found::none) return 0;
    }
    return 0;
}

// A journal in the last run of free clusters that holds it; none when there is no such run.
// It comes up with the sweep due: a card that had none is swept next.
int FatImage::create_journal() {
    const uint32_t need = journal_clusters();
    uint32_t run = 0, first = 0;
    for (uint32_t c = clusters_ + 1; c >= 2 && !first; --c) {
        uint32_t v;
        if (int rc = fat_get(c, v)) return rc;
        run = v == 0 ? run + 1 : 0;
        if (run == need) first = c;
    }
    state_.flags |= kSweepDue;
    if (!first) return 0;
    if (int rc = journal_.create(cluster_lba(first), volume_tag(), first, state_)) return rc;
    for (uint32_t c = first; c < first + need; ++c)
        if (int rc = fat_set(c, bad())) return rc;
    free_count_ = free_count_ >= need ? free_count_ - need : 0;
    free_dirty_ = true;
    return commit();
}

int FatImage::count_free() {
    free_count_ = 0;
    next_free_ = 0;
    for (uint32_t c = 2; c < clusters_ + 2; ++c) {
        uint32_t v;
        if (int rc = fat_get(c, v)) return rc;
        if (v) continue;
        ++free_count_;
        if (!next_free_) next_free_ = c;
    }
    if (!next_free_) next_free_ = 2;
    free_dirty_ = true;
    return 0;
}

// What a cut may have left on a card without a journal, mended as fsck.fat would: the FAT
// copies made alike (the first one holds), chains longer than their file cut, chains no entry
// owns freed, the free count counted. Nothing is freed unless every folder could be read.
int FatImage::sweep() {
    hint_ = {};
    for (uint32_t copy = 1; copy < fats_; ++copy)
        for (uint32_t s = 0; s < fat_sectors_; ++s) {
            const uint8_t* a = sector(fat_lba_ + s, false);
            const uint8_t* b = a ? sector(fat_lba_ + uint64_t(copy) * fat_sectors_ + s, false) : nullptr;
            if (!b) return -EIO;
            if (std::memcmp(a, b, kSector) == 0) continue;
            if (int rc = reserve(1)) return rc;
            Sector first;
            std::memcpy(first.data(), sector(fat_lba_ + s, false), kSector);
            std::memcpy(sector(fat_lba_ + uint64_t(copy) * fat_sectors_ + s, true), first.data(), kSector);
        }
    const uint32_t end = clusters_ + 2;
    std::vector<uint32_t> fat(end);
    for (uint32_t c = 2; c < end; ++c)
        if (int rc = fat_get(c, fat[c])) return rc;
    // Every chain an entry owns is marked, as far as its file reaches. A walk stops at a cluster
    // marked already (two chains meet there): such a cluster is `shared`, and no chain is cut
    // at it.
    std::vector<bool> used(end), shared(end);
    const uint32_t dir_max = kMaxDirSlots * 32 / cluster_bytes() + 1;
    auto mark_folder = [&](uint32_t c) {
        for (uint32_t n = 0; valid_cluster(c) && n < dir_max; ++n, c = fat[c]) {
            if (used[c]) {
                shared[c] = true;
                return;
            }
            used[c] = true;
        }
    };
    struct Cut {
        uint32_t dir, slot, cluster;   // the entry, and the last cluster its file needs (0: none)
    };
    std::vector<Cut> cuts;
    std::vector<uint32_t> folders{root_dir()};
    if (fat32_) mark_folder(root_cluster_);
    for (size_t i = 0; i < folders.size(); ++i) {
        std::vector<Item> items;
        if (int rc = read_dir(folders[i], items)) return rc;
        for (const Item& item : items) {
            if (!valid_cluster(item.cluster)) continue;
            if (item.dir()) {
                if (used[item.cluster]) continue;
                mark_folder(item.cluster);
                folders.push_back(item.cluster);
                continue;
            }
            const uint64_t need = (uint64_t(item.size) + cluster_bytes() - 1) / cluster_bytes();
            if (need == 0) {
                cuts.push_back({folders[i], item.slot, 0});
                continue;
            }
            uint32_t c = item.cluster;
            for (uint64_t k = 1; valid_cluster(c); ++k, c = fat[c]) {
                if (used[c]) {
                    shared[c] = true;
                    break;
                }
                used[c] = true;
                if (k == need) {
                    if (!is_eoc(fat[c])) cuts.push_back({folders[i], item.slot, c});
                    break;
                }
            }
        }
    }
    for (const Cut& cut : cuts) {
        if (int rc = reserve(kClusterStep)) return rc;
        if (cut.cluster == 0) {   // an empty file that still names a chain
            if (int rc = write_entry(cut.dir, cut.slot, 0, 0, 0, false)) return rc;
        } else if (!shared[cut.cluster]) {
            if (int rc = fat_set(cut.cluster, eoc())) return rc;
            fat[cut.cluster] = eoc();
        }
    }
    free_count_ = 0;
    next_free_ = 0;
    for (uint32_t c = 2; c < end; ++c) {
        if (fat[c] != 0 && fat[c] != bad() && !used[c]) {
            if (int rc = reserve(kClusterStep)) return rc;
            if (int rc = fat_set(c, 0)) return rc;
            fat[c] = 0;
        }
        if (fat[c] != 0) continue;
        ++free_count_;
        if (!next_free_) next_free_ = c;
    }
    if (!next_free_) next_free_ = 2;
    free_dirty_ = true;
    return commit();
}

void FatImage::reset() {
    hint_ = {};
    clear_cache();
    files_.clear();
    journal_.detach();
    state_ = {};
    mounted_ = false;
    broken_ = false;
    free_dirty_ = false;
    writable_ = !dev_.read_only();
}

unsigned char FatImage::mount() {
    reset();
    Sector b;
    if (dev_.read(0, 1, b.data())) return F_ERR_MEDIAERROR;
    Geometry g;
    bool from_backup = false;
    if (!parse_boot(b, dev_.sectors(), g)) {
        // A FAT32 card keeps a copy of its boot sector: with it intact the card mounts, and
        // the first sector is mended from it, as fsck.fat mends it.
        Sector copy;
        if (dev_.sectors() > kBackupBoot && !dev_.read(kBackupBoot, 1, copy.data()) &&
            parse_boot(copy, dev_.sectors(), g) && g.type == FatType::fat32 && get16(copy.data() + 50) == kBackupBoot) {
            b = copy;
            from_backup = true;
        } else {
            bool read_failed;
            const bool empty = blank(b, read_failed);
            return read_failed ? F_ERR_MEDIAERROR : empty ? F_ERR_NOTFORMATTED : F_ERR_INVALIDMEDIA;
        }
    }
    coding_.type = g.type;
    fat32_ = g.type == FatType::fat32;
    spc_ = g.spc;
    reserved_ = g.reserved;
    fats_ = g.fats;
    fat_sectors_ = g.fat_sectors;
    root_entries_ = g.root_entries;
    total_ = g.total;
    fat_lba_ = g.reserved;
    root_lba_ = g.reserved + uint64_t(g.fats) * g.fat_sectors;
    data_lba_ = root_lba_ + (g.root_entries * 32 + kSector - 1) / kSector;
    clusters_ = g.clusters;
    root_cluster_ = g.root_cluster;
    fsinfo_ = g.fsinfo;
    if (from_backup && writable_ && dev_.write(0, 1, b.data())) return F_ERR_MEDIAERROR;

    // An unfinished commit is finished first; then what the FSInfo sector says.
    Journal::Found found;
    if (open_journal(found)) return F_ERR_MEDIAERROR;
    if (found == Journal::Found::replayed) clear_cache();
    bool counted = false;
    if (fsinfo_) {
        // The count is taken as it stands unless it cannot be right: none, more than the
        // volume, or none free (a full card is counted again: a stale summary often says 0).
        const uint8_t* info = sector(fsinfo_, false);
        if (!info) return F_ERR_MEDIAERROR;
        const uint32_t n = get32(info + 488), next = get32(info + 492);
        if (get32(info) == 0x41615252 && get32(info + 484) == 0x61417272 && n != 0 && n <= clusters_) {
            free_count_ = n;
            next_free_ = valid_cluster(next) ? next : 2;
            counted = true;
        }
    }
    if (!writable_) {
        if (!counted && count_free()) return F_ERR_MEDIAERROR;
        free_dirty_ = false;
        mounted_ = true;
        return F_NO_ERROR;
    }
    switch (found) {
        case Journal::Found::none:
            if (create_journal()) return F_ERR_MEDIAERROR;
            break;
        case Journal::Found::refused: state_.flags |= kSweepDue; break;
        case Journal::Found::idle:
        case Journal::Found::replayed: state_ = journal_.state(); break;
    }
    if (drain()) return F_ERR_MEDIAERROR;
    if (state_.flags & kSweepDue) {
        if (sweep()) return F_ERR_MEDIAERROR;
        state_.flags &= ~kSweepDue;
    } else if (!counted && count_free()) {
        return F_ERR_MEDIAERROR;
    }
    if (commit()) return F_ERR_MEDIAERROR;
    mounted_ = true;
    return F_NO_ERROR;
}

// ---- format -------------------------------------------------------------------------------

int FatImage::format(long fat_type) {
    if (fat_type != F_FAT12_MEDIA && fat_type != F_FAT16_MEDIA && fat_type != F_FAT32_MEDIA) return -EINVAL;
    if (dev_.read_only()) return -EROFS;
    for (const OpenFile& f : files_)
        if (f.used) return -EBUSY;
    const FatType type = fat_type == F_FAT12_MEDIA ? FatType::fat12
                         : fat_type == F_FAT16_MEDIA ? FatType::fat16
                                                     : FatType::fat32;
    const bool fat32 = type == FatType::fat32;
    const uint64_t total = std::min<uint64_t>(dev_.sectors(), 0xFFFFFFFFull);
    FormatGeometry layout;
    if (!format_geometry(type, total, layout)) return -ENOSPC;
    const uint32_t reserved = layout.reserved, root_entries = layout.root_entries, spc = layout.sectors_per_cluster;
    const uint32_t fat_size = layout.fat_sectors, clusters = layout.clusters;
    const uint32_t root_sectors = root_entries * 32 / kSector;
    const uint64_t data = reserved + fat_size + root_sectors;
    reset();

    // Everything before the data area and the first cluster (FAT32's root) zeroed, the boot
    // sector last: a format cut short leaves a blank medium.
    std::vector<uint8_t> zeros(size_t(kMaxRun) * kSector, 0);
    const uint64_t end = data + (fat32 ? spc : 0);
    for (uint64_t lba = 1; lba < end; lba += kMaxRun) {
        const uint32_t n = uint32_t(std::min<uint64_t>(kMaxRun, end - lba));
        if (dev_.write(lba, n, zeros.data())) return -EIO;
    }
    // Entry 0 holds the media byte, entry 1 an end of chain; FAT32's root folder is cluster 2.
    Sector fat{};
    const FatCoding coding{type};
    auto set_entry = [&](uint32_t entry, uint32_t value) {
        const uint64_t at = coding.byte_of(entry);
        uint32_t raw = coding.bytes() == 4 ? get32(&fat[at]) : get16(&fat[at]);
        raw = coding.encode(entry, raw, value);
        if (coding.bytes() == 4) put32(&fat[at], raw);
        else put16(&fat[at], raw);
    };
    set_entry(0, (coding.end_of_chain() & ~0xFFu) | 0xF8);
    set_entry(1, coding.end_of_chain());
    if (fat32) set_entry(2, coding.end_of_chain());
    if (dev_.write(reserved, 1, fat.data())) return -EIO;

    Sector boot{};
    uint8_t* p = boot.data();
    p[0] = 0xEB;
    p[1] = fat32 ? 0x58 : 0x3C;
    p[2] = 0x90;
    std::memcpy(p + 3, "MSWIN4.1", 8);
    put16(p + 11, kSector);
    p[13] = uint8_t(spc);
    put16(p + 14, reserved);
    p[16] = 1;   // one FAT
    put16(p + 17, root_entries);
    put16(p + 19, total <= 0xFFFF ? uint32_t(total) : 0);
    p[21] = 0xF8;
    put16(p + 22, fat32 ? 0 : fat_size);
    put16(p + 24, 63);
    put16(p + 26, 255);
    put32(p + 28, 0);
    put32(p + 32, total <= 0xFFFF ? 0 : uint32_t(total));
    const uint32_t serial = uint32_t(total * 2654435761u) ^ 0x5D0C0DE5u;
    uint8_t* ext = p + (fat32 ? 64 : 36);
    if (fat32) {
        put32(p + 36, fat_size);
        put16(p + 40, 0);
        put16(p + 42, 0);
        put32(p + 44, 2);
        put16(p + 48, 1);
        put16(p + 50, 6);
    }
    ext[0] = 0x80;
    ext[2] = 0x29;
    put32(ext + 3, serial);
    std::memcpy(ext + 7, "NO NAME    ", 11);
    std::memcpy(ext + 18, fat32 ? "FAT32   " : type == FatType::fat16 ? "FAT16   " : "FAT12   ", 8);
    put16(p + 510, 0xAA55);
    if (fat32) {
        Sector info{};
        put32(info.data(), 0x41615252);
        put32(info.data() + 484, 0x61417272);
        put32(info.data() + 488, clusters - 1);
        put32(info.data() + 492, 3);
        put32(info.data() + 508, 0xAA550000);
        if (dev_.write(1, 1, info.data()) || dev_.write(7, 1, info.data()) || dev_.write(6, 1, boot.data()))
            return -EIO;
    }
    if (dev_.write(0, 1, boot.data())) return -EIO;
    return mount() == F_NO_ERROR ? 0 : -EIO;
}

}  // namespace

std::unique_ptr<Store> fat_store(BlockDevice& device, unsigned char& mounted) {
    auto image = std::make_unique<FatImage>(device);
    mounted = image->mount();
    return image;
}

}  // namespace sim::fs
