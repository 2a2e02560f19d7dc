// The file-system kit: volumes as folders of the unit's state folder, per-thread views, open
// files, searches. Host calls go through fat_host.h only.
//
// One lock serialises the kit (recursive: media initialisers run under it). Per-thread state is keyed by
// the kernel thread (tx_thread_identify()); a host thread that is no kernel thread (a test, a
// model) gets a key of its own. Volume D: runs over a RAM image: it comes up unformatted at every
// boot, and formatting it empties its folder. An SD card comes formatted: its folder is made at
// mount when missing. A flash volume without its folder is unformatted.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "fat_api.h"
#include "fat_host.h"
#include "fat_path.h"
#include "fat_time.h"
#include "sim_cpu.h"
#include "sim_fs.h"
#include "tx_api.h"

// Media: a RAM image is blank at every boot; a card comes formatted (its folder is made).
enum class Medium { flash, ram, card };

// Carries nothing but the kind of medium: fm_initvolume reads it to decide whether a missing
// folder is made and whether the volume comes up formatted.
struct F_DRIVER {
    Medium medium;
};

// A slot of the kit's fixed file table; the F_FILE* that fm_open hands out points straight into
// that table. While `used` is set the slot owns `fd`, and fm_close or fn_init closes it and resets
// the slot.
struct F_FILE {
    bool used = false;
    int fd = -1;
    sim::fs::KitPath path;   // names as stored on the host
    bool can_read = false;
    bool can_write = false;
    bool append = false;
    bool dirty = false;   // written since its time was last stamped
};

namespace sim::fs {
namespace {

constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;   // FAT keeps sizes in 32 bits
// The size ftldrive_getmem reports and the least that ftldrive_setmem accepts.
constexpr unsigned long kFtlDriveMem = 8192;

// Exists from f_enterFS to f_releaseFS. Having an entry in Kit::threads is what makes a thread
// registered; without one the calls refuse to work.
struct ThreadState {
    View view;
    int last_error = F_NO_ERROR;
};

// The two flags are separate because a volume can be attached and still unformatted: fm_format and
// fm_chdrive ask for `attached`, while path and space calls need both.
struct Volume {
    bool attached = false;
    bool formatted = false;
};

// All state the calls share. Code that changes it holds `lock`. fn_init puts everything back to
// the boot state except `state_dir` and the driver tables, which stay as they are.
struct Kit {
    std::recursive_mutex lock;
    std::string state_dir;
    std::map<const void*, ThreadState> threads;
    std::array<Volume, F_MAXDRIVES> volumes;
    std::array<F_FILE, F_MAXFILES> files;
    // Set per FTL drive by ftldrive_setmem; ftl_initfunc gives out no driver for a drive whose
    // flag is still false.
    std::array<bool, FTL_DRIVE_COUNT> ftl_mem_set{};
    bool ram_image = false;
    // Indexed by FTL drive number: 0 and 1 are flash, 2 is the RAM image. The entries are handed
    // out by address, so they must stay in place as long as the kit does.
    std::array<F_DRIVER, FTL_DRIVE_COUNT> ftl_drivers{{{Medium::flash}, {Medium::flash}, {Medium::ram}}};
    F_DRIVER mmcsd_driver{Medium::card};
};

Kit& kit() {
    static Kit instance;
    return instance;
}

// The address of a thread_local is unique among live threads, so a host thread gets a key that
// collides neither with another host thread nor with a TX_THREAD. Callers take the key before
// KitLock, while a kernel thread is still on the CPU.
const void* thread_key() {
    if (TX_THREAD* thread = tx_thread_identify()) return thread;
    thread_local char host_thread;
    return &host_thread;
}

// The kit's lock, taken off the CPU: a kernel thread leaves the CPU first (host file calls
// block) and only then waits for the lock, so no thread ever waits for it while holding the CPU.
// Nothing runs firmware code under it.
class KitLock {
public:
    KitLock() : guard_(kit().lock) {}

private:
    // Member order matters: `off_cpu_` is built first and destroyed last, so the thread leaves the
    // CPU before it waits for the lock, and releases the lock before it waits to get the CPU back.
    // Swapping the two would break the rule above.
    sim::cpu::OffCpu off_cpu_;
    std::lock_guard<std::recursive_mutex> guard_;
};

// One call into the kit: knows the calling thread's state and, for calls that stamp entries,
// the port's time, read on the CPU before the call leaves it.
class Call {
public:
    // The thread's state is looked up in the body, after `lock_` is held, because other threads
    // add and erase entries in the map. A thread that has not called f_enterFS gets a null state_.
    explicit Call(bool stamps = false) : key_(thread_key()), now_(stamps ? port_time_now() : 0) {
        auto it = kit().threads.find(key_);
        state_ = it == kit().threads.end() ? nullptr : &it->second;
    }
    bool registered() const { return state_ != nullptr; }
    // Call this after registered() has returned true; for an unregistered thread there is no state
    // to refer to.
    ThreadState& state() { return *state_; }
    // Zero unless the Call was made with `stamps` true, so a function that stamps a file or folder
    // must ask for the time in its constructor.
    int64_t now() const { return now_; }
    // Records the result as the caller's last error.
    unsigned char done(unsigned char rc) {
        // Tolerates an unregistered caller: the code is returned but recorded nowhere. Returning
        // it lets callers write `return call.done(rc)`.
        if (state_) state_->last_error = rc;
        return rc;
    }

private:
    // Members are initialised in this order, so `key_` and `now_` are taken before `lock_` moves
    // the thread off the CPU. Moving `lock_` up would break that.
    const void* key_;
    int64_t now_;
    KitLock lock_;
    ThreadState* state_;
};

// The drive number becomes a letter: with a state folder of /tmp/unit, drive 3 lives in
// /tmp/unit/D. The caller must have checked the drive's range.
std::string root_of(int drive) { return kit().state_dir + "/" + char('A' + drive); }

// The range test comes first because the number indexes the volume table. A volume that was never
// attached counts as an invalid drive, not as an unformatted one.
unsigned char volume_ready(int drive) {
    if (drive < 0 || drive >= F_MAXDRIVES || !kit().volumes[drive].attached) return F_ERR_INVALIDDRIVE;
    return kit().volumes[drive].formatted ? F_NO_ERROR : F_ERR_NOTFORMATTED;
}

// F_NO_ERROR for 0, else the kit's code for a host failure.
unsigned char kit_error(int negative_errno) {
    // Host calls report failure as a negative errno, so zero and positive results, such as byte
    // counts, pass as success. Whatever has no FAT counterpart ends as F_ERR_MEDIAERROR.
    if (negative_errno >= 0) return F_NO_ERROR;
    switch (host::classify(negative_errno)) {
    case host::kENOENT: return F_ERR_NOTFOUND;
    case host::kEEXIST: return F_ERR_DUPLICATED;
    case host::kENOTDIR: return F_ERR_INVALIDDIR;
    case host::kEISDIR: return F_ERR_ACCESSDENIED;
    case host::kENOTEMPTY: return F_ERR_NOTEMPTY;
    case host::kENOSPC: return F_ERR_NOMOREENTRY;
    case host::kEACCES: return F_ERR_ACCESSDENIED;
    case host::kENAMETOOLONG: return F_ERR_NAMETOOLONG;
    case host::kEROFS: return F_ERR_WRITEPROTECT;
    case host::kEINVAL: return F_ERR_INVALIDARG;
    case host::kEXDEV: return F_ERR_INVALIDDRIVE;
    case host::kENOMEM: return F_ERR_NOMEMORY;
    case host::kEMFILE: return F_ERR_TOOMANYFILES;
    case host::kEOther: break;
    }
    return F_ERR_MEDIAERROR;
}

// Resolves a path on a usable volume.
unsigned char resolve_on_volume(Call& call, const char* text, KitPath& path, bool wildcards = false) {
    // Relative paths are resolved against the caller's view, so the thread must be registered. A
    // bad path is reported before the state of the volume is looked at.
    if (unsigned char rc = resolve_path(text, call.state().view, path, wildcards)) return rc;
    return volume_ready(path.drive);
}

F_FILE* open_file(F_FILE* file) {
    auto& files = kit().files;
    // Handles come from the caller and may be stale or wild, so they are checked as plain numbers
    // before being read. A pointer below the table wraps to a huge offset and fails the range
    // test; one into the middle of a slot fails the remainder test. A slot that was closed fails
    // on `used`.
    auto index = reinterpret_cast<uintptr_t>(file) - reinterpret_cast<uintptr_t>(files.data());
    if (!file || index % sizeof(F_FILE) != 0 || index / sizeof(F_FILE) >= files.size()) return nullptr;
    return file->used ? file : nullptr;
}

// An open file lies at or below the path: it may not be removed or moved away.
bool open_within(const KitPath& path) {
    // Open files keep their names as stored on the host, so callers pass a path that went through
    // stored_path. A path with no names stands for the whole volume, which is how fm_format asks
    // whether anything is open on it.
    return std::any_of(kit().files.begin(), kit().files.end(),
                       [&](const F_FILE& f) { return f.used && path_within(f.path, path); });
}

// The path with the names the host stores (the case they were made with).
unsigned char stored_path(const KitPath& path, KitPath& stored) {
    // The host must have the entry for this to succeed. fm_delete and fm_move give up on failure,
    // while fm_open and fm_chdir fall back to the names as the caller typed them.
    stored.drive = path.drive;
    int rc = host::real_path(root_of(path.drive), path.names, stored.names);
    return kit_error(rc);
}

void fill_stat(const host::Info& info, int drive, F_STAT* stat) {
    *stat = F_STAT{};
    // A host file larger than FAT can express is reported at the limit: 5 GiB shows as
    // 4,294,967,295 bytes rather than wrapping to 1 GiB.
    stat->filesize = uint32_t(std::min<uint64_t>(info.size, kMaxFileSize));
    fat_time_from_posix(info.mtime, stat->modifiedtime, stat->modifieddate);
    stat->createtime = stat->modifiedtime;   // the host keeps no creation time of its own
    stat->createdate = stat->modifieddate;
    // FAT keeps a date but no time of day for the last access, so the time half of the conversion
    // is dropped.
    uint16_t unused;
    fat_time_from_posix(info.atime, unused, stat->lastaccessdate);
    stat->attr = info.dir ? F_ATTR_DIR : F_ATTR_ARC;
    stat->drivenum = drive;
}

// Gives the host file the port's time instead of the time the host set on writing. A file that was
// merely read is not dirty and keeps its time. `now` must come from a Call made with stamps, and
// the descriptor must still be open.
void stamp(F_FILE& file, int64_t now) {
    if (file.dirty) host::set_mtime(file.fd, now);
    file.dirty = false;
}

struct ModeRow {
    const char* mode;
    unsigned flags;
};

// A mode has to match a row exactly, so "rb" is refused. "r" and "r+" lack kCreate and therefore
// need an existing file; the "w" rows empty an existing file, the "a" rows keep its contents.
constexpr std::array<ModeRow, 6> kModes{{
    {"r", host::kRead},
    {"r+", host::kRead | host::kWrite},
    {"w", host::kWrite | host::kCreate | host::kTruncate},
    {"w+", host::kRead | host::kWrite | host::kCreate | host::kTruncate},
    {"a", host::kWrite | host::kCreate | host::kAppend},
    {"a+", host::kRead | host::kWrite | host::kCreate | host::kAppend},
}};

// The entries of a folder in search order: "." and ".." first (not in a root), then by name.
unsigned char folder_entries(const KitPath& dir, std::vector<host::Entry>& entries) {
    const std::string root = root_of(dir.drive);
    if (int rc = host::list(root, dir.names, entries)) return kit_error(rc);
    // find_from resumes a search by comparing names with the same operator, so the two orders must
    // stay alike.
    std::sort(entries.begin(), entries.end(),
              [](const host::Entry& a, const host::Entry& b) { return a.name < b.name; });
    if (!dir.names.empty()) {
        host::Info self;
        if (int rc = host::stat(root, dir.names, self)) return kit_error(rc);
        // Inserted after the sort, since a name such as "!x" would otherwise sort ahead of the dot
        // entries. Both carry this folder's own information.
        entries.insert(entries.begin(), {{".", self}, {"..", self}});
    }
    return F_NO_ERROR;
}

// Fills `find` with the first match that comes after find_last (or the first of all).
unsigned char find_from(Call& call, F_FIND* find, bool first) {
    // No listing is kept between calls: the folder is read again each time and the place is found
    // from the name in find_last. The search therefore holds no host resource and needs no closing
    // call.
    KitPath dir;
    if (unsigned char rc = resolve_on_volume(call, find->find_dir, dir)) return rc;
    std::vector<host::Entry> entries;
    if (unsigned char rc = folder_entries(dir, entries)) return rc;
    auto it = entries.begin();
    if (!first) {
        it = std::find_if(entries.begin(), entries.end(),
                          [&](const host::Entry& e) { return e.name == find->find_last; });
        // With the last match still present, the search goes on right behind it. If it has been
        // deleted meanwhile, the search goes on at the first name that sorts after it: with a, b,
        // c and b removed after being found, the next candidate is c. A loop that deletes what it
        // finds thus skips nothing.
        if (it != entries.end()) ++it;
        else
            it = std::find_if(entries.begin(), entries.end(), [&](const host::Entry& e) {
                return e.name != "." && e.name != ".." && e.name > std::string(find->find_last);
            });
    }
    it = std::find_if(it, entries.end(),
                      [&](const host::Entry& e) { return name_matches(find->find_pattern, e.name); });
    if (it == entries.end()) return F_ERR_NOTFOUND;
    std::snprintf(find->filename, sizeof find->filename, "%s", it->name.c_str());
    // The position is kept apart from `filename`, so the caller may change that field without
    // losing the place.
    std::snprintf(find->find_last, sizeof find->find_last, "%s", it->name.c_str());
    find->attr = it->info.dir ? F_ATTR_DIR : F_ATTR_ARC;
    fat_time_from_posix(it->info.mtime, find->ctime, find->cdate);
    find->filesize = uint32_t(std::min<uint64_t>(it->info.size, kMaxFileSize));
    return F_NO_ERROR;
}

}  // namespace

void set_state_dir(const std::string& path) {
    KitLock lock;
    // Trailing slashes go because root_of adds its own: "/tmp/unit//" becomes "/tmp/unit". A lone
    // "/" is kept, and an empty path stays empty, which fm_initvolume answers with F_ERR_NOTREADY.
    std::string dir = path;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    kit().state_dir = dir;
}

}  // namespace sim::fs

using namespace sim::fs;

// Brings the kit back to its state at boot. Open files are closed without a stamp, and handles to
// them stop being valid. Threads must call f_enterFS again, and volumes, FTL memory and the RAM
// image must be set up again; the folders on the host are left alone.
unsigned char fn_init(void) {
    KitLock lock;
    for (F_FILE& file : kit().files) {
        if (file.used) host::close(file.fd);
        file = F_FILE{};
    }
    kit().threads.clear();
    kit().volumes = {};
    kit().ftl_mem_set = {};
    kit().ram_image = false;
    return F_NO_ERROR;
}

// Calling it again on a registered thread starts over: the current drive, the folders and the last
// error go back to their defaults.
int f_enterFS(void) {
    const void* key = thread_key();
    KitLock lock;
    kit().threads[key] = ThreadState{};
    return F_NO_ERROR;
}

// Forgets the thread's view and last error. Files it opened stay open, since a file slot does not
// record which thread opened it.
void f_releaseFS(void) {
    const void* key = thread_key();
    KitLock lock;
    kit().threads.erase(key);
}

// Does not go through done(), so asking leaves the recorded error as it is and it can be asked
// again.
int fm_getlasterror(void) {
    Call call;
    return call.registered() ? call.state().last_error : F_ERR_TASKNOTFOUND;
}

// Volumes.

unsigned char fm_initvolume(int drivenum, F_DRIVERINIT driver_init, unsigned long driver_param) {
    Call call;
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    if (drivenum < 0 || drivenum >= F_MAXDRIVES) return call.done(F_ERR_INVALIDDRIVE);
    if (kit().state_dir.empty()) return call.done(F_ERR_NOTREADY);
    if (!driver_init) return call.done(F_ERR_NULLPOINTER);
    // The initialiser runs with the kit's lock held, and ftl_initfunc takes it a second time; a
    // lock that is not recursive would deadlock here.
    F_DRIVER* driver = driver_init(driver_param);
    if (!driver) return call.done(F_ERR_INITFUNC);
    Volume& volume = kit().volumes[drivenum];
    // Set before the format is known, so that a caller who gets F_ERR_NOTFORMATTED can go on to
    // fm_format, which demands an attached volume.
    volume.attached = true;
    const std::string root = root_of(drivenum);
    // folder_clear also creates the folder, but it empties one that exists, so it must run for a
    // missing folder alone or a mount would wipe the card.
    if (driver->medium == Medium::card && !host::folder_exists(root))
        if (int rc = host::folder_clear(root)) return call.done(kit_error(rc));
    // A RAM volume is unformatted even when its folder survives from an earlier run; the old
    // contents go when fm_format clears the folder.
    volume.formatted = driver->medium != Medium::ram && host::folder_exists(root);
    return call.done(volume.formatted ? F_NO_ERROR : F_ERR_NOTFORMATTED);
}

unsigned char fm_format(int drivenum, long fattype) {
    Call call;
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    if (drivenum < 0 || drivenum >= F_MAXDRIVES || !kit().volumes[drivenum].attached)
        return call.done(F_ERR_INVALIDDRIVE);
    // The FAT type is checked for range and has no further effect: the host folder is the same for
    // each type.
    if (fattype < F_FAT12_MEDIA || fattype > F_FAT32_MEDIA) return call.done(F_ERR_INVALIDARG);
    // Must precede the clearing, which would otherwise pull the files from under their open
    // handles.
    if (open_within(KitPath{drivenum, {}})) return call.done(F_ERR_BUSY);
    if (int rc = host::folder_clear(root_of(drivenum))) return call.done(kit_error(rc));
    kit().volumes[drivenum].formatted = true;
    // The folders that threads had as current on this drive are gone now, so each registered
    // thread is put back at its root.
    for (auto& [key, state] : kit().threads) state.view.cwd[drivenum].clear();
    return call.done(F_NO_ERROR);
}

unsigned char fm_checkvolume(int drivenum) {
    Call call;
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    return call.done(volume_ready(drivenum));
}

unsigned char fm_getfreespace(int drivenum, F_SPACE* space) {
    Call call;
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    if (!space) return call.done(F_ERR_NULLPOINTER);
    if (unsigned char rc = volume_ready(drivenum)) return call.done(rc);
    *space = F_SPACE{};
    if (int rc = host::space(root_of(drivenum), space->total, space->free)) return call.done(kit_error(rc));
    space->used = space->total - space->free;
    return call.done(F_NO_ERROR);
}

// Files.

F_FILE* fm_open(const char* filename, const char* mode) {
    // The time is needed because opening can create or empty a file, which is then stamped at
    // once.
    Call call(true);
    if (!call.registered()) return nullptr;
    auto row = std::find_if(kModes.begin(), kModes.end(), [&](const ModeRow& r) {
        // A null mode matches no row and ends as F_ERR_INVALIDMODE.
        return mode && std::string(mode) == r.mode;
    });
    if (row == kModes.end()) {
        call.done(F_ERR_INVALIDMODE);
        return nullptr;
    }
    KitPath path;
    unsigned char rc = resolve_on_volume(call, filename, path);
    if (!rc && path.names.empty()) rc = F_ERR_ACCESSDENIED;   // a volume's root is no file
    // The slot is found before the host file is opened: with a full table, a "w" open must fail
    // without having created or emptied anything.
    auto slot = std::find_if(kit().files.begin(), kit().files.end(), [](const F_FILE& f) { return !f.used; });
    if (!rc && slot == kit().files.end()) rc = F_ERR_TOOMANYFILES;
    if (rc) {
        call.done(rc);
        return nullptr;
    }
    const std::string root = root_of(path.drive);
    host::Info before;
    // Asked before the open, which may create the file and so hide that it is new.
    bool existed = host::stat(root, path.names, before) == 0;
    int fd = -1;
    if (int err = host::open(root, path.names, row->flags, fd)) {
        call.done(kit_error(err));
        return nullptr;
    }
    F_FILE& file = *slot;
    file = F_FILE{};
    file.used = true;
    file.fd = fd;
    file.can_read = row->flags & host::kRead;
    file.can_write = row->flags & host::kWrite;
    file.append = row->flags & host::kAppend;
    // A new or emptied file counts as written, so the stamp below gives it the port's time.
    // Opening an existing file with "r" or "a" leaves its time alone until something is written.
    file.dirty = !existed || (row->flags & host::kTruncate);
    // Looked up after the open, when the file is sure to have a stored name. If the lookup fails,
    // the typed names serve.
    if (stored_path(path, file.path)) file.path = path;
    stamp(file, call.now());
    call.done(F_NO_ERROR);
    return &file;
}

unsigned char fm_close(F_FILE* handle) {
    Call call(true);
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    F_FILE* file = open_file(handle);
    if (!file) return call.done(F_ERR_NOTOPEN);
    // Stamping works through the descriptor, so it comes before the close. The slot is then freed
    // whatever the host's close returns, and the handle must not be used again.
    stamp(*file, call.now());
    int rc = host::close(file->fd);
    *file = F_FILE{};
    return call.done(kit_error(rc));
}

// Reads or writes whole items; returns the items moved. A short count at the end of a file is no
// error.
static long transfer(F_FILE* handle, void* rbuf, const void* wbuf, long size, long count) {
    // The direction is told by which buffer is set: `rbuf` for a read, `wbuf` for a write, the
    // other null.
    Call call;
    if (!call.registered()) return 0;
    F_FILE* file = open_file(handle);
    if (!file) return call.done(F_ERR_NOTOPEN), 0;
    if (!rbuf && !wbuf) return call.done(F_ERR_NULLPOINTER), 0;
    if (size < 0 || count < 0) return call.done(F_ERR_INVALIDARG), 0;
    if (rbuf && !file->can_read) return call.done(F_ERR_WRITEONLY), 0;
    if (wbuf && !file->can_write) return call.done(F_ERR_READONLY), 0;
    if (size == 0 || count == 0) return call.done(F_NO_ERROR), 0;
    // Dividing avoids overflowing the product. With size 65,536 the limit allows a count of
    // 65,535; one more would make exactly 4 GiB, a byte past the maximum, and is refused.
    if (uint64_t(count) > kMaxFileSize / uint64_t(size)) return call.done(F_ERR_INVALIDARG), 0;
    const uint64_t bytes = uint64_t(size) * uint64_t(count);
    unsigned char rc = F_NO_ERROR;
    uint64_t done = 0;
    if (wbuf) {
        // No file grows past FAT's 4 GiB; an appending file writes at its end.
        host::Info info;
        // A seek of 0 from the current position (whence 1) reads the position without moving it.
        int64_t pos = host::seek(file->fd, 0, 1);
        if (pos < 0 || host::fstat(file->fd, info) != 0) return call.done(F_ERR_MEDIAERROR), 0;
        uint64_t at = file->append ? info.size : uint64_t(pos);
        // A write that would cross the limit is refused whole: 10 bytes at 4,294,967,290 would end
        // at 4,294,967,300, so nothing is written and the count is 0.
        if (at + bytes > kMaxFileSize) rc = F_ERR_NOMOREENTRY;
    }
    // The host may move fewer bytes than asked, so the loop goes on until all are moved. Zero
    // means the end of the file and is no error. A failure midway sets the last error, yet the
    // items moved before it are still counted.
    while (!rc && done < bytes) {
        long n = rbuf ? host::read(file->fd, static_cast<char*>(rbuf) + done, bytes - done)
                      : host::write(file->fd, static_cast<const char*>(wbuf) + done, bytes - done);
        if (n < 0) rc = kit_error(n);
        if (n <= 0) break;
        done += uint64_t(n);
    }
    if (wbuf && done) file->dirty = true;
    call.done(rc);
    // Counts whole items: 10 bytes moved with size 4 give 2, although the file position has
    // advanced by all 10.
    return long(done / uint64_t(size));
}

long fm_read(void* buf, long size, long count, F_FILE* file) {
    // Checked here because transfer reads a null buffer as meaning the other direction.
    if (!buf) {
        Call call;
        return call.done(F_ERR_NULLPOINTER), 0;
    }
    return transfer(file, buf, nullptr, size, count);
}

long fm_write(const void* buf, long size, long count, F_FILE* file) {
    if (!buf) {
        Call call;
        return call.done(F_ERR_NULLPOINTER), 0;
    }
    return transfer(file, nullptr, buf, size, count);
}

unsigned char fm_seek(F_FILE* handle, long offset, long whence) {
    Call call;
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    F_FILE* file = open_file(handle);
    if (!file) return call.done(F_ERR_NOTOPEN);
    if (whence < F_SEEK_SET || whence > F_SEEK_END) return call.done(F_ERR_INVALIDARG);
    host::Info info;
    if (int rc = host::fstat(file->fd, info)) return call.done(kit_error(rc));
    int64_t base = whence == F_SEEK_SET ? 0 : whence == F_SEEK_END ? int64_t(info.size) : host::seek(file->fd, 0, 1);
    int64_t target = base + offset;
    // Positions beyond the end are allowed up to the FAT limit; a negative one is not. In a file
    // of 100 bytes, -120 from the end gives -20 and F_ERR_INVALIDPOS.
    if (target < 0 || uint64_t(target) > kMaxFileSize) return call.done(F_ERR_INVALIDPOS);
    int64_t pos = host::seek(file->fd, target, 0);
    return call.done(kit_error(pos < 0 ? int(pos) : 0));
}

long fm_tell(F_FILE* handle) {
    Call call;
    if (!call.registered()) return -1;
    F_FILE* file = open_file(handle);
    if (!file) return call.done(F_ERR_NOTOPEN), -1;
    int64_t pos = host::seek(file->fd, 0, 1);
    call.done(kit_error(pos < 0 ? int(pos) : 0));
    return pos < 0 ? -1 : long(pos);
}

unsigned char fm_flush(F_FILE* handle) {
    Call call(true);
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    F_FILE* file = open_file(handle);
    if (!file) return call.done(F_ERR_NOTOPEN);
    // Stamped before the sync, so that the new time is in place when the file is written out. A
    // file that cannot be written needs no sync.
    stamp(*file, call.now());
    int rc = file->can_write ? host::sync(file->fd) : 0;
    return call.done(kit_error(rc));
}

int fm_eof(F_FILE* handle) {
    Call call;
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    F_FILE* file = open_file(handle);
    if (!file) return call.done(F_ERR_NOTOPEN);
    host::Info info;
    if (int rc = host::fstat(file->fd, info)) return call.done(kit_error(rc));
    int64_t pos = host::seek(file->fd, 0, 1);
    call.done(F_NO_ERROR);
    // Compares position with size, so unlike feof it needs no failed read first: an empty file is
    // at its end as soon as it is opened.
    return pos >= 0 && uint64_t(pos) >= info.size ? 1 : 0;
}

unsigned char fm_ftruncate(F_FILE* handle, unsigned long length) {
    Call call;
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    F_FILE* file = open_file(handle);
    if (!file) return call.done(F_ERR_NOTOPEN);
    if (!file->can_write) return call.done(F_ERR_READONLY);
    if (length > kMaxFileSize) return call.done(F_ERR_INVALIDARG);
    if (int rc = host::truncate(file->fd, length)) return call.done(kit_error(rc));
    // Marks the file alone; the new time is set at the next fm_flush or fm_close.
    file->dirty = true;
    return call.done(F_NO_ERROR);
}

unsigned char fm_fstat(F_FILE* handle, F_STAT* stat) {
    Call call;
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    F_FILE* file = open_file(handle);
    if (!file) return call.done(F_ERR_NOTOPEN);
    if (!stat) return call.done(F_ERR_NULLPOINTER);
    host::Info info;
    if (int rc = host::fstat(file->fd, info)) return call.done(kit_error(rc));
    fill_stat(info, file->path.drive, stat);
    return call.done(F_NO_ERROR);
}

// Names.

unsigned char fm_stat(const char* filename, F_STAT* stat) {
    Call call;
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    if (!stat) return call.done(F_ERR_NULLPOINTER);
    KitPath path;
    if (unsigned char rc = resolve_on_volume(call, filename, path)) return call.done(rc);
    if (path.names.empty()) return call.done(F_ERR_NOTFOUND);   // a root has no entry of its own
    host::Info info;
    if (int rc = host::stat(root_of(path.drive), path.names, info)) return call.done(kit_error(rc));
    fill_stat(info, path.drive, stat);
    return call.done(F_NO_ERROR);
}

unsigned char fm_delete(const char* filename) {
    Call call;
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    KitPath path, stored;
    if (unsigned char rc = resolve_on_volume(call, filename, path)) return call.done(rc);
    if (path.names.empty()) return call.done(F_ERR_ACCESSDENIED);
    // The stored names are what open files are compared by. A missing file already fails here,
    // with the code for the host's error.
    if (unsigned char rc = stored_path(path, stored)) return call.done(rc);
    if (open_within(stored)) return call.done(F_ERR_BUSY);
    int rc = host::remove_file(root_of(path.drive), path.names);
    return call.done(kit_error(rc));
}

unsigned char fm_mkdir(const char* dirname) {
    // Asks for the time because the new folder is given the port's time.
    Call call(true);
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    KitPath path;
    if (unsigned char rc = resolve_on_volume(call, dirname, path)) return call.done(rc);
    // The root is there already, so making it is a duplicate.
    if (path.names.empty()) return call.done(F_ERR_DUPLICATED);
    int rc = host::make_dir(root_of(path.drive), path.names, call.now());
    return call.done(kit_error(rc));
}

unsigned char fm_rmdir(const char* dirname) {
    Call call;
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    KitPath path;
    if (unsigned char rc = resolve_on_volume(call, dirname, path)) return call.done(rc);
    if (path.names.empty()) return call.done(F_ERR_NOTPERMITTED);
    int rc = host::remove_dir(root_of(path.drive), path.names);
    return call.done(kit_error(rc));
}

unsigned char fm_move(const char* filename, const char* newname) {
    Call call;
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    KitPath from, to, stored;
    if (unsigned char rc = resolve_on_volume(call, filename, from)) return call.done(rc);
    if (unsigned char rc = resolve_on_volume(call, newname, to)) return call.done(rc);
    if (from.drive != to.drive) return call.done(F_ERR_INVALIDDRIVE);
    if (from.names.empty() || to.names.empty()) return call.done(F_ERR_ACCESSDENIED);
    if (unsigned char rc = stored_path(from, stored)) return call.done(rc);
    if (open_within(stored)) return call.done(F_ERR_BUSY);
    // A folder cannot move below itself: A/B to A/B/C is refused, having 3 names against 2. A
    // target of the same length names the entry itself and is left to the host's rename.
    if (path_within(to, from) && to.names.size() > from.names.size()) return call.done(F_ERR_NOTPERMITTED);
    int rc = host::rename(root_of(from.drive), from.names, to.names);
    return call.done(kit_error(rc));
}

// The calling thread's view.

unsigned char fm_chdrive(int drivenum) {
    Call call;
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    // Formatted is not asked for, so a thread can select a blank volume before formatting it.
    if (drivenum < 0 || drivenum >= F_MAXDRIVES || !kit().volumes[drivenum].attached)
        return call.done(F_ERR_INVALIDDRIVE);
    call.state().view.drive = drivenum;
    return call.done(F_NO_ERROR);
}

int fm_getdrive(void) {
    Call call;
    if (!call.registered()) return -1;
    call.done(F_NO_ERROR);
    return call.state().view.drive;
}

unsigned char fm_chdir(const char* dirname) {
    Call call;
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    KitPath path, stored;
    if (unsigned char rc = resolve_on_volume(call, dirname, path)) return call.done(rc);
    host::Info info;
    int rc = host::stat(root_of(path.drive), path.names, info);
    // Any host failure gives F_ERR_INVALIDDIR, so a missing folder is not reported as
    // F_ERR_NOTFOUND here.
    if (rc || !info.dir) return call.done(F_ERR_INVALIDDIR);
    if (stored_path(path, stored)) stored = path;
    // Each drive has its own current folder per thread. Changing the folder on D: while A: is
    // current leaves A: current; fm_chdrive switches drives.
    call.state().view.cwd[path.drive] = stored.names;
    return call.done(F_NO_ERROR);
}

unsigned char fm_getcwd(char* buffer, int maxlen) {
    Call call;
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    if (!buffer) return call.done(F_ERR_NULLPOINTER);
    const View& view = call.state().view;
    std::string text = path_text(KitPath{view.drive, view.cwd[view.drive]}).substr(2);
    // The terminator needs room too: a text of 5 characters takes a maxlen of at least 6. If it
    // does not fit, the buffer is left untouched rather than filled with a cut path.
    if (maxlen <= 0 || text.size() + 1 > size_t(maxlen)) return call.done(F_ERR_NAMETOOLONG);
    std::snprintf(buffer, size_t(maxlen), "%s", text.c_str());
    return call.done(F_NO_ERROR);
}

unsigned char fm_findfirst(const char* filename, F_FIND* find) {
    Call call;
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    if (!find) return call.done(F_ERR_NULLPOINTER);
    KitPath path;
    if (unsigned char rc = resolve_on_volume(call, filename, path, true)) return call.done(rc);
    std::string pattern = "*.*";
    if (!path.names.empty()) {
        pattern = path.names.back();
        path.names.pop_back();
    }
    *find = F_FIND{};
    find->find_drive = path.drive;
    std::snprintf(find->find_dir, sizeof find->find_dir, "%s", path_text(path).c_str());
    std::snprintf(find->find_pattern, sizeof find->find_pattern, "%s", pattern.c_str());
    return call.done(find_from(call, find, true));
}

unsigned char fm_findnext(F_FIND* find) {
    Call call;
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    if (!find) return call.done(F_ERR_NULLPOINTER);
    // A structure that no fm_findfirst has filled, if zeroed, has no folder to search and simply
    // finds nothing.
    if (!find->find_dir[0]) return call.done(F_ERR_NOTFOUND);
    return call.done(find_from(call, find, false));
}

// Media.

unsigned char ftldrive_getmem(unsigned char ftl_drive, unsigned long* mem_size) {
    if (ftl_drive >= FTL_DRIVE_COUNT || !mem_size) return 1;
    *mem_size = kFtlDriveMem;
    return 0;
}

// Notes that memory was given, which ftl_initfunc waits for; the buffer itself is neither kept nor
// used. Failure is 1, not one of the kit's error codes.
unsigned char ftldrive_setmem(unsigned char ftl_drive, void* mem, unsigned long mem_size) {
    if (ftl_drive >= FTL_DRIVE_COUNT || !mem || mem_size < kFtlDriveMem) return 1;
    KitLock lock;
    kit().ftl_mem_set[ftl_drive] = true;
    return 0;
}

F_DRIVER* ftl_initfunc(unsigned long driver_param) {
    // The top bit is dropped before the number is used: 0x80000002 selects drive 2.
    unsigned long ftl_drive = driver_param & 0x7FFFFFFFul;
    KitLock lock;
    if (ftl_drive >= FTL_DRIVE_COUNT || !kit().ftl_mem_set[ftl_drive]) return nullptr;
    F_DRIVER& driver = kit().ftl_drivers[ftl_drive];
    // The RAM drive also needs nor_drv_mem_ram_init to have run since the last fn_init. The null
    // result reaches the caller of fm_initvolume as F_ERR_INITFUNC.
    if (driver.medium == Medium::ram && !kit().ram_image) return nullptr;
    return &driver;
}

// Ignores its parameter and cannot fail. It takes no lock because the card's driver entry is not
// changed after the kit is built.
F_DRIVER* mmcsd_initfunc(unsigned long) { return &kit().mmcsd_driver; }

// Records that an image exists and leaves the buffer alone, since the volume's contents live in
// its host folder. Call it before the RAM drive is mounted.
int nor_drv_mem_ram_init(unsigned long size, unsigned char* buffer) {
    if (!buffer || size == 0) return 1;
    KitLock lock;
    kit().ram_image = true;
    return 0;
}
