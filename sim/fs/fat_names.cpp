// The kit's names: stat, delete, folders, moves, the calling thread's drive and folders, and
// searches ("." and ".." first in a sub-folder, then by name; a search resumes after the name it
// found last, so entries made or removed meanwhile never make it repeat one).

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "fat_kit.h"

namespace sim::fs {
namespace {

// The entries of a folder in search order: "." and ".." first (not in a root), then by name.
unsigned char folder_entries(const KitPath& dir, std::vector<host::Entry>& entries) {
    Store& store = store_of(dir.drive);
    if (int rc = store.list(dir.names, entries)) return kit_error(rc);
    // Sorted by byte value, the same order that the > in find_from relies on when it resumes after
    // a name that is gone; the two must change together.
    std::sort(entries.begin(), entries.end(),
              [](const host::Entry& a, const host::Entry& b) { return a.name < b.name; });
    // The dot entries go in after the sort, because a name such as "!a" sorts before "." and would
    // otherwise come first. Both carry this folder's own info, so ".." shows this folder's time
    // and not its parent's.
    if (!dir.names.empty()) {
        host::Info self;
        if (int rc = store.stat(dir.names, self)) return kit_error(rc);
        entries.insert(entries.begin(), {{".", self}, {"..", self}});
    }
    return F_NO_ERROR;
}

// Fills `find` with the first match that comes after find_last (or the first of all).
unsigned char find_from(Call& call, F_FIND* find, bool first) {
    // The folder is listed and sorted anew on each call; between calls a search lives only in the
    // text held by F_FIND. find_dir names its drive and starts at the root, so a change of drive
    // or folder meanwhile does not move the search.
    KitPath dir;
    if (unsigned char rc = resolve_on_volume(call, find->find_dir, dir)) return rc;
    std::vector<host::Entry> entries;
    if (unsigned char rc = folder_entries(dir, entries)) return rc;
    auto it = entries.begin();
    if (!first) {
        it = std::find_if(entries.begin(), entries.end(),
                          [&](const host::Entry& e) { return e.name == find->find_last; });
        if (it != entries.end()) ++it;
        else
            it = std::find_if(entries.begin(), entries.end(), [&](const host::Entry& e) {
                // The name found last is gone, so the search goes on at the first greater one:
                // with "c" removed from a, c, e it continues at "e". The dot entries stand outside
                // the sorted order and are skipped here, or "." would turn up again after a
                // removed "!a".
                return e.name != "." && e.name != ".." && e.name > std::string(find->find_last);
            });
    }
    it = std::find_if(it, entries.end(),
                      [&](const host::Entry& e) { return name_matches(find->find_pattern, e.name); });
    // Nothing in find has been written yet, so a search that runs out leaves the previous match
    // and find_last as they were.
    if (it == entries.end()) return F_ERR_NOTFOUND;
    std::snprintf(find->filename, sizeof find->filename, "%s", it->name.c_str());
    std::snprintf(find->find_last, sizeof find->find_last, "%s", it->name.c_str());
    find->attr = it->info.dir ? F_ATTR_DIR : F_ATTR_ARC;
    fat_time_from_posix(it->info.mtime, find->ctime, find->cdate);
    find->filesize = uint32_t(std::min<uint64_t>(it->info.size, kMaxFileSize));
    return F_NO_ERROR;
}
}  // namespace
}  // namespace sim::fs

using namespace sim::fs;

// Names.

unsigned char fm_stat(const char* filename, F_STAT* stat) {
    Call call;
    // An unregistered thread has no ThreadState to hold a last error, so this refusal is returned
    // directly, while the later results go through done().
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    if (!stat) return call.done(F_ERR_NULLPOINTER);
    KitPath path;
    if (unsigned char rc = resolve_on_volume(call, filename, path)) return call.done(rc);
    if (path.names.empty()) return call.done(F_ERR_NOTFOUND);   // a root has no entry of its own
    host::Info info;
    if (int rc = store_of(path.drive).stat(path.names, info)) return call.done(kit_error(rc));
    fill_stat(info, path.drive, stat);
    return call.done(F_NO_ERROR);
}

unsigned char fm_delete(const char* filename) {
    Call call;
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    KitPath path, stored;
    if (unsigned char rc = resolve_on_volume(call, filename, path)) return call.done(rc);
    if (path.names.empty()) return call.done(F_ERR_ACCESSDENIED);
    // Open files keep their names as stored, so the busy test gets the stored spelling and not the
    // caller's. It runs before the removal and under the same lock, so no kit call can open the
    // file in between.
    if (unsigned char rc = stored_path(path, stored)) return call.done(rc);
    if (open_within(stored)) return call.done(F_ERR_BUSY);
    int rc = store_of(path.drive).remove_file(path.names);
    return call.done(kit_error(rc));
}

unsigned char fm_mkdir(const char* dirname) {
    Call call(true);
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    KitPath path;
    if (unsigned char rc = resolve_on_volume(call, dirname, path)) return call.done(rc);
    // A path can come down to the root without looking like it, as "/a/.." does. The root is
    // already there, so making it counts as a duplicate.
    if (path.names.empty()) return call.done(F_ERR_DUPLICATED);
    int rc = store_of(path.drive).make_dir(path.names, call.now());
    return call.done(kit_error(rc));
}

unsigned char fm_rmdir(const char* dirname) {
    Call call;
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    KitPath path;
    if (unsigned char rc = resolve_on_volume(call, dirname, path)) return call.done(rc);
    if (path.names.empty()) return call.done(F_ERR_NOTPERMITTED);
    int rc = store_of(path.drive).remove_dir(path.names);
    return call.done(kit_error(rc));
}

namespace {

// The two paths of a move within one volume, whose source is no root and nothing open lies at or
// below: F_NO_ERROR or the refusal.
unsigned char move_paths(Call& call, const char* filename, const char* newname, KitPath& from, KitPath& to) {
    KitPath stored;
    if (unsigned char rc = resolve_on_volume(call, filename, from)) return rc;
    if (unsigned char rc = resolve_on_volume(call, newname, to)) return rc;
    // The store is picked by the source's drive and gets only the names of the target, so a target
    // on another drive would silently land on this one.
    if (from.drive != to.drive) return F_ERR_INVALIDDRIVE;
    if (from.names.empty() || to.names.empty()) return F_ERR_ACCESSDENIED;
    if (unsigned char rc = stored_path(from, stored)) return rc;
    return open_within(stored) ? F_ERR_BUSY : F_NO_ERROR;
}

}  // namespace

unsigned char fm_move(const char* filename, const char* newname) {
    Call call;
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    KitPath from, to;
    if (unsigned char rc = move_paths(call, filename, newname, from, to)) return call.done(rc);
    // A folder cannot go below itself: "/a" to "/a/b" is refused. The length test lets a path of
    // equal depth through, so "/Logs" to "/logs", which path_within also accepts, can still change
    // the case of a name.
    if (path_within(to, from) && to.names.size() > from.names.size()) return call.done(F_ERR_NOTPERMITTED);
    int rc = store_of(from.drive).rename(from.names, to.names);
    return call.done(kit_error(rc));
}

unsigned char fm_replace(const char* filename, const char* newname) {
    Call call;
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    KitPath from, to;
    if (unsigned char rc = move_paths(call, filename, newname, from, to)) return call.done(rc);
    int rc = store_of(from.drive).replace(from.names, to.names);
    // -EISDIR is given its own code here, before kit_error maps the remaining results.
    return call.done(rc == -EISDIR ? (unsigned char)F_ERR_NOTPERMITTED : kit_error(rc));
}

// The calling thread's view.

unsigned char fm_chdrive(int drivenum) {
    Call call;
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    // The range is tested first because drivenum indexes the volumes array. Being attached is
    // enough; whether the volume is usable is left to the calls that resolve a path on it.
    if (drivenum < 0 || drivenum >= F_MAXDRIVES || !kit().volumes[drivenum].attached)
        return call.done(F_ERR_INVALIDDRIVE);
    call.state().view.drive = drivenum;
    return call.done(F_NO_ERROR);
}

int fm_getdrive(void) {
    Call call;
    // The result is a drive number and not an error code, so -1 stands for failure; 0 would mean
    // drive A.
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
    int rc = store_of(path.drive).stat(path.names, info);
    if (rc || !info.dir) return call.done(F_ERR_INVALIDDIR);
    // The folder is kept in its stored spelling, which fm_getcwd then shows. If that lookup fails
    // the caller's spelling serves, since the folder was just found under it.
    if (stored_path(path, stored)) stored = path;
    // Only the folder of the path's own drive changes. A thread on A: that changes to "B:/logs"
    // stays on A: and finds itself in /logs once it switches to B:.
    call.state().view.cwd[path.drive] = stored.names;
    return call.done(F_NO_ERROR);
}

unsigned char fm_getcwd(char* buffer, int maxlen) {
    Call call;
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    if (!buffer) return call.done(F_ERR_NULLPOINTER);
    const View& view = call.state().view;
    // path_text gives "B:/logs", and dropping the two characters of the drive leaves "/logs"; the
    // root gives "/". With the closing null, "/logs" needs a maxlen of at least 6.
    std::string text = path_text(KitPath{view.drive, view.cwd[view.drive]}).substr(2);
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
    // fm_findfirst puts at least a drive and a slash in find_dir, so an empty one means that no
    // search was started in this structure.
    if (!find->find_dir[0]) return call.done(F_ERR_NOTFOUND);
    return call.done(find_from(call, find, false));
}
