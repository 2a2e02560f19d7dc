// A file system for tests behind the descriptor layer, over host folders.

#include "host_volumes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <vector>

#include "tarvel/libc/posix_file.h"

namespace host_volumes {

namespace {

std::string root;
// Kept in volume form, starting with the letter and ":/", so resolve can put it in front of a
// relative path.
std::string cwd = "B:/";

struct Record {
    posix_file_t file;   // first: the record's address is the posix_file's
    bool used;
    int fd;
};
// A fixed array, so a posix_file_t pointer handed out stays valid while other files open and
// close.
std::array<Record, 64> records;

Record& rec(posix_file_t* f) { return *reinterpret_cast<Record*>(f); }

// "X:/a/b" (or relative to the current folder) into the host path; false outside the volumes.
bool resolve(const char* path, std::string& out) {
    std::string p = path;
    for (char& c : p)
        if (c == '\\') c = '/';
    // A path without a volume letter is taken from the current folder, even with a leading slash:
    // "/a" in "B:/x" means "B:/x/a".
    if (!(p.size() >= 2 && p[1] == ':')) p = cwd + "/" + p;
    char vol = p[0];
    // The letter is case-sensitive, so "b:/x" is refused.
    if (vol != 'A' && vol != 'B' && vol != 'D') return false;
    std::vector<std::string> parts;
    // Starts after the colon, so "B:a" and "B:/a" name the same file whatever the current folder
    // is.
    size_t i = 2;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string seg = p.substr(i, j - i);
        i = j + 1;
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            // At the top of the volume ".." has nothing to remove, so "B:/a/../../c" becomes the
            // host path root/B/c.
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(seg);
    }
    out = root + "/" + vol;
    for (const auto& s : parts) out += "/" + s;
    return true;
}

// Reads errno, so it has to be called straight after the failing host call.
int err() { return -errno; }

int f_write(posix_file_t* f, const void* b, size_t n) {
    ssize_t r = ::write(rec(f).fd, b, n);
    return r < 0 ? err() : int(r);
}
int f_read(posix_file_t* f, void* b, size_t n) {
    ssize_t r = ::read(rec(f).fd, b, n);
    return r < 0 ? err() : int(r);
}
int f_close(posix_file_t* f) {
    ::close(rec(f).fd);
    // Clearing the record also frees its slot for file_get.
    rec(f) = Record{};
    return 0;
}
int f_fstat(posix_file_t* f, struct stat* st) { return ::fstat(rec(f).fd, st) ? err() : 0; }
off_t f_lseek(posix_file_t* f, off_t o, int w) {
    off_t r = ::lseek(rec(f).fd, o, w);
    return r < 0 ? off_t(err()) : r;
}
// Nothing to flush here, since f_write passes its bytes straight to the host.
int f_fsync(posix_file_t*) { return 0; }

// Takes the first free slot. Its fd stays -1 until file_open sets it, and with all 64 in use the
// result is -ENOMEM.
int file_get(posix_file_t** out) {
    for (Record& r : records) {
        if (r.used) continue;
        r = Record{};
        r.used = true;
        r.fd = -1;
        r.file = {f_write, f_read, f_close, f_fstat, f_lseek, f_fsync, 0};
        *out = &r.file;
        return 0;
    }
    return -ENOMEM;
}

int file_open(posix_file_t* f, const char* path, const char* mode) {
    std::string h;
    if (!resolve(path, h)) return -EACCES;
    std::string m = mode;
    // A "+" anywhere in the mode gives read and write; otherwise the first letter decides. "r+"
    // becomes O_RDWR alone, while "a+" becomes O_RDWR with O_CREAT and O_APPEND. A "b" has no
    // effect.
    int flags = m.find('+') != std::string::npos ? O_RDWR : (m[0] == 'r' ? O_RDONLY : O_WRONLY);
    if (m[0] == 'w') flags |= O_CREAT | O_TRUNC;
    if (m[0] == 'a') flags |= O_CREAT | O_APPEND;
    // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link, and
    // O_CLOEXEC keeps the descriptor out of programs the test starts.
    int fd = ::open(h.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return err();
    rec(f).fd = fd;
    return 0;
}

// Frees the slot without closing a descriptor; closing is done in f_close.
int file_release(posix_file_t* f) {
    rec(f) = Record{};
    return 0;
}

int stat_path(const char* path, struct stat* st) {
    std::string h;
    if (!resolve(path, h)) return -EACCES;
    // lstat describes a symbolic link itself, not its target.
    return ::lstat(h.c_str(), st) ? err() : 0;
}

int truncate(posix_file_t* f, off_t len) { return ::ftruncate(rec(f).fd, len) ? err() : 0; }

int getcwd(char* buf, size_t size) {
    // The extra byte is for the terminating null: "B:/" needs a buffer of 4.
    if (cwd.size() + 1 > size) return -ERANGE;
    std::snprintf(buf, size, "%s", cwd.c_str());
    return 0;
}

int thread_enable() { return 0; }

int chdir(const char* path) {
    std::string h;
    if (!resolve(path, h)) return -EACCES;
    struct stat st {};
    // A missing folder is reported as -ENOTDIR too, not with the host's own error.
    if (::stat(h.c_str(), &st) || !S_ISDIR(st.st_mode)) return -ENOTDIR;
    std::string rel = h.substr(root.size() + 1);   // "B/sub"
    // Turns the host form back into the volume form: "B/sub" becomes "B:/sub", and a bare "B"
    // becomes "B:/".
    cwd = rel.substr(0, 1) + ":" + (rel.size() > 1 ? rel.substr(1) : "/");
    return 0;
}

int mkdir_path(const char* path) {
    std::string h;
    if (!resolve(path, h)) return -EACCES;
    return ::mkdir(h.c_str(), 0755) ? err() : 0;
}
int rmdir_path(const char* path) {
    std::string h;
    if (!resolve(path, h)) return -EACCES;
    return ::rmdir(h.c_str()) ? err() : 0;
}
int unlink_path(const char* path) {
    std::string h;
    if (!resolve(path, h)) return -EACCES;
    return ::unlink(h.c_str()) ? err() : 0;
}
int rename_path(const char* from, const char* to) {
    std::string a, b;
    // Both paths are resolved before anything is renamed. The volumes are folders under one root,
    // so a file can move from one volume to another.
    if (!resolve(from, a) || !resolve(to, b)) return -EACCES;
    return ::rename(a.c_str(), b.c_str()) ? err() : 0;
}

int dir_open(const char* path, void** dir) {
    std::string h;
    if (!resolve(path, h)) return -EACCES;
    DIR* d = ::opendir(h.c_str());
    if (!d) return err();
    *dir = d;
    return 0;
}
int dir_read(void* dir, char* name, size_t size) {
    dirent* e = ::readdir(static_cast<DIR*>(dir));
    // Returns 0 at the end of the folder and 1 for an entry. The host's "." and ".." entries are
    // passed on as well, and a name longer than the buffer is cut.
    if (!e) return 0;
    std::snprintf(name, size, "%s", e->d_name);
    return 1;
}
int dir_close(void* dir) { return ::closedir(static_cast<DIR*>(dir)) ? err() : 0; }

const posix_fs_ops_t kOps = {
    .file_get = file_get,
    .file_open = file_open,
    .file_release = file_release,
    .stat = stat_path,
    .truncate = truncate,
    .getcwd = getcwd,
    .thread_enable = thread_enable,
    .chdir = chdir,
    .mkdir = mkdir_path,
    .rmdir = rmdir_path,
    .unlink = unlink_path,
    .rename = rename_path,
    .dir_open = dir_open,
    .dir_read = dir_read,
    .dir_close = dir_close,
};

}  // namespace

// Call this before using any path, since resolve builds on root. Each call makes a new folder tree
// with the three volumes and registers the operations after the file layer is initialised.
std::string mount() {
    char tmpl[] = "/tmp/host-volumes-XXXXXX";
    root = mkdtemp(tmpl);
    for (const char* v : {"A", "B", "D"}) ::mkdir((root + "/" + v).c_str(), 0755);
    posix_file_system_init();
    fs_control_init();
    posix_fs_register(&kOps);
    return root;
}

std::string host_path(const std::string& volume_path) {
    std::string h;
    // On a path outside the volumes resolve leaves h untouched, so the caller gets an empty
    // string. A relative path follows the current folder set by chdir.
    resolve(volume_path.c_str(), h);
    return h;
}

}  // namespace host_volumes
