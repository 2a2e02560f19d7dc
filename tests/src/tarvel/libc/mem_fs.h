// A file system in memory behind the descriptor layer's registration point: whole files as
// byte strings, one record per open file, and counters of the calls that reach it.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>
#include <string>

#include "tarvel/libc/posix_file.h"

namespace memfs {

// Keeps whole files as strings in one shared Fs and serves them through the operations table made
// for the descriptor layer. A file starts with file_get, which claims a free record and fills in
// its operations; file_open then ties that record to a path and a mode. Reads, writes and seeks
// move the record's position and look the contents up by path each time, so two records on one
// path see each other's changes at once. Closing or releasing blanks the record and leaves the
// contents. Errors come back as negative errno values.
struct Record {
    posix_file_t file;   // first: the record's address is the posix_file's
    bool used;
    bool open;
    std::string path;
    size_t pos;
    bool readable, writable, append;
};

struct Fs {
    std::map<std::string, std::string> files;
    std::set<std::string> dirs;
    std::array<Record, 130> records{};
    std::string cwd = "B:/";
    int writes = 0, reads = 0;
    long write_limit = -1;   // bytes the medium still takes; -1 = no limit

    // The static of an inline function is one object across all sources that include the header,
    // so tests and operations share the same state.
    static Fs& get() {
        static Fs fs;
        return fs;
    }
    void reset() {
        files.clear();
        dirs.clear();
        // Pointers that file_get gave out before a reset now lead to blank records and must not be
        // used.
        for (Record& r : records) r = Record{};
        cwd = "B:/";
        writes = reads = 0;
        write_limit = -1;
    }
};

inline Record& rec(posix_file_t* f) { return *reinterpret_cast<Record*>(f); }

inline int fs_write(posix_file_t* f, const void* buf, size_t n) {
    Fs& fs = Fs::get();
    Record& r = rec(f);
    fs.writes++;
    if (!r.writable) return -EBADF;
    if (fs.write_limit >= 0) {
        // With a limit of 5, a write of 8 stores 5 bytes and returns 5; the next one finds nothing
        // left and returns -ENOSPC.
        n = std::min<size_t>(n, static_cast<size_t>(fs.write_limit));
        fs.write_limit -= static_cast<long>(n);
        if (n == 0) return -ENOSPC;
    }
    std::string& data = fs.files[r.path];
    // Append mode goes to the current end before each write, whatever an earlier seek or another
    // record did.
    if (r.append) r.pos = data.size();
    // When a seek has left the position past the end, resize fills the gap with zero bytes.
    if (data.size() < r.pos + n) data.resize(r.pos + n);
    memcpy(&data[r.pos], buf, n);
    r.pos += n;
    return static_cast<int>(n);
}

inline int fs_read(posix_file_t* f, void* buf, size_t n) {
    Fs& fs = Fs::get();
    Record& r = rec(f);
    fs.reads++;
    if (!r.readable) return -EBADF;
    const std::string& data = fs.files[r.path];
    // At or past the end the read takes 0 bytes; this is tested first because the unsigned
    // subtraction would otherwise wrap.
    size_t take = r.pos >= data.size() ? 0 : std::min(n, data.size() - r.pos);
    memcpy(buf, data.data() + r.pos, take);
    r.pos += take;
    return static_cast<int>(take);
}

inline off_t fs_lseek(posix_file_t* f, off_t offset, int whence) {
    Record& r = rec(f);
    off_t base = whence == SEEK_SET ? 0
                 : whence == SEEK_CUR ? static_cast<off_t>(r.pos)
                                      : static_cast<off_t>(Fs::get().files[r.path].size());
    if (base + offset < 0) return -EINVAL;
    r.pos = static_cast<size_t>(base + offset);
    return static_cast<off_t>(r.pos);
}

inline int fs_close(posix_file_t* f) {
    rec(f) = Record{};
    return 0;
}

inline int fs_fstat(posix_file_t* f, struct stat* st) {
    *st = {};
    st->st_mode = S_IFREG;
    st->st_size = static_cast<off_t>(Fs::get().files[rec(f).path].size());
    return 0;
}

inline int fs_fsync(posix_file_t*) { return 0; }

inline int file_get(posix_file_t** out) {
    for (Record& r : Fs::get().records) {
        if (!r.used) {
            r = Record{};
            r.used = true;
            r.file = {fs_write, fs_read, fs_close, fs_fstat, fs_lseek, fs_fsync, 0};
            *out = &r.file;
            return 0;
        }
    }
    return -ENOMEM;
}

inline int file_open(posix_file_t* f, const char* path, const char* mode) {
    Fs& fs = Fs::get();
    Record& r = rec(f);
    std::string m = mode;
    bool exists = fs.files.count(path) != 0;
    // A failed open leaves the record claimed, so it stays in use until file_release or fs_close
    // blanks it.
    if (m[0] == 'r' && !exists) return -ENOENT;
    if (m[0] == 'w') fs.files[path].clear();
    if (m[0] == 'a' && !exists) fs.files[path];
    r.path = path;
    r.open = true;
    r.pos = 0;
    r.readable = m[0] == 'r' || m.find('+') != std::string::npos;
    // Plain "r" gives reading only, "w" and "a" give writing only, and a "+" gives both.
    r.writable = m[0] != 'r' || m.find('+') != std::string::npos;
    r.append = m[0] == 'a';
    return 0;
}

inline int file_release(posix_file_t* f) {
    rec(f) = Record{};
    return 0;
}

inline int stat_path(const char* path, struct stat* st) {
    if (Fs::get().dirs.count(path)) {
        *st = {};
        st->st_mode = S_IFDIR;
        return 0;
    }
    auto it = Fs::get().files.find(path);
    if (it == Fs::get().files.end()) return -ENOENT;
    *st = {};
    st->st_mode = S_IFREG;
    st->st_size = static_cast<off_t>(it->second.size());
    return 0;
}

inline int truncate(posix_file_t* f, off_t length) {
    Fs::get().files[rec(f).path].resize(static_cast<size_t>(length));
    return 0;
}

inline int getcwd(char* buf, size_t size) {
    snprintf(buf, size, "%s", Fs::get().cwd.c_str());
    return 0;
}

// A directory's listing: the names of the files and folders right below it.
struct Listing {
    std::vector<std::string> names;
    size_t next = 0;
};

inline int dir_open(const char* path, void** dir) {
    Fs& fs = Fs::get();
    if (!fs.dirs.count(path)) return -ENOENT;
    auto listing = std::make_unique<Listing>();
    listing->names = {".", ".."};
    std::string prefix = std::string(path) + "/";
    auto add = [&](const std::string& name) {
        // For B:/logs, B:/logs/a.txt is listed as a.txt, while B:/logs/x/y.txt is left out because
        // of the slash after the prefix.
        if (name.rfind(prefix, 0) == 0 && name.find('/', prefix.size()) == std::string::npos)
            listing->names.push_back(name.substr(prefix.size()));
    };
    for (const auto& [name, data] : fs.files) add(name);
    for (const std::string& name : fs.dirs) add(name);
    *dir = listing.release();
    return 0;
}

inline int dir_read(void* dir, char* name, size_t size) {
    auto* listing = static_cast<Listing*>(dir);
    // Returns 0 once the names are used up, and 1 for each name before that.
    if (listing->next == listing->names.size()) return 0;
    snprintf(name, size, "%s", listing->names[listing->next++].c_str());
    return 1;
}

inline int dir_close(void* dir) {
    std::unique_ptr<Listing> gone(static_cast<Listing*>(dir));
    return 0;
}

inline const posix_fs_ops_t kOps = {
    .file_get = file_get,
    .file_open = file_open,
    .file_release = file_release,
    .stat = stat_path,
    .truncate = truncate,
    .getcwd = getcwd,
    .dir_open = dir_open,
    .dir_read = dir_read,
    .dir_close = dir_close,
};

}  // namespace memfs
