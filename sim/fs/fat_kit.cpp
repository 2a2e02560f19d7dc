// The kit's state, thread registration, volumes (mount, format, space) and media drivers.

#include "fat_kit.h"

#include <algorithm>

#include "sim_fs.h"
#include "tx_api.h"

namespace sim::fs {

// Holds the kit's one shared state and the calls that register threads and manage volumes. A
// thread registers with f_enterFS, after which fm_initvolume attaches a drive and fm_format
// prepares it if it holds no file system. The volume calls build a Call, turn away an unregistered
// thread and report through call.done, while the setup calls take KitLock themselves. Host errors
// become kit codes in kit_error, and volume_ready is the common test that a drive can be used.
Kit& kit() {
    static Kit instance;
    return instance;
}

// Outside a kernel thread, the address of a thread_local byte serves as the key: it differs
// between host threads that are alive at the same time.
const void* thread_key() {
    if (TX_THREAD* thread = tx_thread_identify()) return thread;
    thread_local char host_thread;
    return &host_thread;
}
// With a state directory of /tmp/s, drive 1 gives /tmp/s/B.
std::string root_of(int drive) { return kit().state_dir + "/" + char('A' + drive); }
// Dereferences the store without a test, so the drive must be in range and its volume must have a
// store.
Store& store_of(int drive) { return *kit().volumes[size_t(drive)].store; }

unsigned char volume_ready(int drive) {
    // The range test comes first because the drive number indexes the volume table.
    if (drive < 0 || drive >= F_MAXDRIVES || !kit().volumes[drive].attached) return F_ERR_INVALIDDRIVE;
    return kit().volumes[drive].formatted ? F_NO_ERROR : F_ERR_NOTFORMATTED;
}

// F_NO_ERROR for 0, else the kit's code for a host failure.
unsigned char kit_error(int negative_errno) {
    // Positive results count as success too, so a caller may pass on a count as it is.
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
unsigned char resolve_on_volume(Call& call, const char* text, KitPath& path, bool wildcards) {
    // A path that does not resolve is reported before the state of its drive, and path.drive is
    // used only after resolving worked.
    if (unsigned char rc = resolve_path(text, call.state().view, path, wildcards)) return rc;
    return volume_ready(path.drive);
}

F_FILE* open_file(F_FILE* file) {
    auto& files = kit().files;
    // The handle comes from the caller, so it is checked by its byte offset before it is read. An
    // address below the table wraps to a huge unsigned offset and fails the bound; one inside an
    // entry fails the remainder test.
    auto index = reinterpret_cast<uintptr_t>(file) - reinterpret_cast<uintptr_t>(files.data());
    if (!file || index % sizeof(F_FILE) != 0 || index / sizeof(F_FILE) >= files.size()) return nullptr;
    return file->used ? file : nullptr;
}

// An open file lies at or below the path: it may not be removed or moved away.
bool open_within(const KitPath& path) {
    return std::any_of(kit().files.begin(), kit().files.end(),
                       [&](const F_FILE& f) { return f.used && path_within(f.path, path); });
}

// The path with the names the host stores (the case they were made with).
unsigned char stored_path(const KitPath& path, KitPath& stored) {
    stored.drive = path.drive;
    int rc = store_of(path.drive).real_path(path.names, stored.names);
    return kit_error(rc);
}

void fill_stat(const host::Info& info, int drive, F_STAT* stat) {
    *stat = F_STAT{};
    // The size is capped before narrowing to 32 bits; otherwise a file of 4 GiB plus 5 bytes would
    // show as 5.
    stat->filesize = uint32_t(std::min<uint64_t>(info.size, kMaxFileSize));
    fat_time_from_posix(info.mtime, stat->modifiedtime, stat->modifieddate);
    stat->createtime = stat->modifiedtime;   // the host keeps no creation time of its own
    stat->createdate = stat->modifieddate;
    // Only the access date has a field in the result, so the time of day is dropped.
    uint16_t unused;
    fat_time_from_posix(info.atime, unused, stat->lastaccessdate);
    stat->attr = info.dir ? F_ATTR_DIR : F_ATTR_ARC;
    stat->drivenum = drive;
}
// Trailing slashes go because root_of adds its own: /tmp/s// becomes /tmp/s, while a lone / stays.
void set_state_dir(const std::string& path) {
    KitLock lock;
    std::string dir = path;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    kit().state_dir = dir;
}

}  // namespace sim::fs

using namespace sim::fs;

unsigned char fn_init(void) {
    KitLock lock;
    for (F_FILE& file : kit().files) {
        // Files are closed while their stores still exist, before the volumes are reset below. A
        // file can be marked used after its store is gone, because fm_initvolume replaces a volume
        // without closing files, hence the store test.
        if (file.used && kit().volumes[size_t(file.path.drive)].store) store_of(file.path.drive).close(file.fd);
        file = F_FILE{};
    }
    kit().threads.clear();
    kit().volumes = {};
    kit().ftl_mem_set = {};
    kit().ram_image = nullptr;
    return F_NO_ERROR;
}

int f_enterFS(void) {
    const void* key = thread_key();
    KitLock lock;
    // Entering again replaces the thread's state, so its last error and current directories start
    // afresh.
    kit().threads[key] = ThreadState{};
    return F_NO_ERROR;
}

void f_releaseFS(void) {
    const void* key = thread_key();
    KitLock lock;
    // Erasing a key that is not present does nothing, so a release without an enter has no effect.
    kit().threads.erase(key);
}

int fm_getlasterror(void) {
    Call call;
    // Returns the stored code directly instead of going through call.done.
    return call.registered() ? call.state().last_error : F_ERR_TASKNOTFOUND;
}
// Volumes.

unsigned char fm_initvolume(int drivenum, F_DRIVERINIT driver_init, unsigned long driver_param) {
    Call call;
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    if (drivenum < 0 || drivenum >= F_MAXDRIVES) return call.done(F_ERR_INVALIDDRIVE);
    if (kit().state_dir.empty()) return call.done(F_ERR_NOTREADY);
    if (!driver_init) return call.done(F_ERR_NULLPOINTER);
    Volume& volume = kit().volumes[drivenum];
    // From here on, every early return leaves the drive detached.
    volume = Volume{};   // its store goes before the medium it may stand on
    F_DRIVER* driver = driver_init(driver_param);
    if (!driver) return call.done(F_ERR_INITFUNC);
    // A medium that holds something other than FAT (or cannot be read) is not attached.
    unsigned char mounted = F_ERR_INITFUNC;
    // A driver without a device leaves mounted at F_ERR_INITFUNC, which the next test returns.
    std::unique_ptr<Store> store = driver->device ? fat_store(*driver->device, mounted) : nullptr;
    if (mounted != F_NO_ERROR && mounted != F_ERR_NOTFORMATTED) return call.done(mounted);
    volume.store = std::move(store);
    volume.attached = true;
    // An unformatted medium is still attached, so fm_format can be called on it, though this call
    // returns F_ERR_NOTFORMATTED.
    volume.formatted = mounted == F_NO_ERROR;
    volume.flash = driver->medium == Medium::flash;
    if (volume.flash && volume.formatted) copy_legacy_folder(drivenum, false);
    return call.done(mounted);
}

unsigned char fm_format(int drivenum, long fattype) {
    Call call;
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    if (drivenum < 0 || drivenum >= F_MAXDRIVES || !kit().volumes[drivenum].attached)
        return call.done(F_ERR_INVALIDDRIVE);
    if (fattype < F_FAT12_MEDIA || fattype > F_FAT32_MEDIA) return call.done(F_ERR_INVALIDARG);
    // A path with no names is the drive's root, so one open file anywhere on the drive blocks
    // formatting.
    if (open_within(KitPath{drivenum, {}})) return call.done(F_ERR_BUSY);
    if (int rc = store_of(drivenum).format(fattype)) return call.done(kit_error(rc));
    kit().volumes[drivenum].formatted = true;
    // The old directories are gone, so every thread's current directory on this drive goes back to
    // the root, not just the caller's.
    for (auto& [key, state] : kit().threads) state.view.cwd[drivenum].clear();
    if (kit().volumes[drivenum].flash) copy_legacy_folder(drivenum, true);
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
    if (int rc = store_of(drivenum).space(space->total, space->free)) return call.done(kit_error(rc));
    // Reached only when the store gave both figures; 1000 total and 400 free give 600 used.
    space->used = space->total - space->free;
    return call.done(F_NO_ERROR);
}
