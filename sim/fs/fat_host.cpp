// The host half of the file-system kit (see fat_host.h): POSIX calls on a volume's folder.
//
// Confinement: every walk starts at the volume's root descriptor and steps one name at a time
// with openat(O_NOFOLLOW), after looking the name up with fstatat(AT_SYMLINK_NOFOLLOW). Names come
// checked from the kit (no "..", no separator), and anything but a plain file (one name) or folder (a link,
// above all) ends the walk with -EACCES, so no path leaves the root whatever is planted in it.
// Files are created 0600 and folders 0700: the volumes hold key files and configuration that
// only the unit's own user may read.

#include "fat_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace sim::fs::host {
namespace {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

// A directory stream over a duplicate of `dirfd`, closed on scope exit.
class DirStream {
public:
    explicit DirStream(int dirfd) {
        int dup = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dup >= 0 && !(dir_ = ::fdopendir(dup))) ::close(dup);
    }
    ~DirStream() {
        if (dir_) ::closedir(dir_);
    }
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_ = nullptr;
};

bool is_dot(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// A folder, or a regular file with one link: a hard link planted in the volume's folder may
// name a file outside it, so a file with more than one name is refused like a symbolic link.
bool plain(const struct stat& st) { return S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink == 1); }

Info info_of(const struct stat& st) {
    Info info;
    info.dir = S_ISDIR(st.st_mode);
    info.size = S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
    info.mtime = st.st_mtim.tv_sec;
    info.atime = st.st_atim.tv_sec;
    return info;
}

// Looks `name` up in the folder: the exact name first, else one that differs only in case.
int lookup(int dirfd, const std::string& name, std::string& stored, struct stat& st) {
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        stored = name;
        return 0;
    }
    if (errno != ENOENT) return -errno;
    DirStream dir(dirfd);
    if (!dir.get()) return -errno;
    while (const dirent* e = ::readdir(dir.get())) {
        if (is_dot(e->d_name) || ::strcasecmp(e->d_name, name.c_str()) != 0) continue;
        if (::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -errno;
        stored = e->d_name;
        return 0;
    }
    return -ENOENT;
}

// Opens the folder made of the first `count` names of `path`. A missing or non-folder step
// gives -ENOTDIR (the folder on the way is wrong), a link or special file -EACCES.
int open_dir(const std::string& root, const Path& path, size_t count, Fd& out, Path* real = nullptr) {
    Fd cur(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!cur) return -errno;
    for (size_t i = 0; i < count; ++i) {
        std::string stored;
        struct stat st;
        int rc = lookup(cur.get(), path[i], stored, st);
        if (rc == -ENOENT) return -ENOTDIR;
        if (rc) return rc;
        if (!plain(st)) return -EACCES;
        if (!S_ISDIR(st.st_mode)) return -ENOTDIR;
        Fd next(::openat(cur.get(), stored.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return errno == ELOOP ? -EACCES : -errno;
        if (real) real->push_back(stored);
        cur = std::move(next);
    }
    out = std::move(cur);
    return 0;
}

// The last name of a non-empty path, in its open parent folder.
struct Leaf {
    Fd dir;
    std::string name;   // as stored when it exists, else as given
    bool exists = false;
    struct stat st {};
};

int leaf(const std::string& root, const Path& path, Leaf& out) {
    if (path.empty()) return -EINVAL;
    int rc = open_dir(root, path, path.size() - 1, out.dir);
    if (rc) return rc;
    rc = lookup(out.dir.get(), path.back(), out.name, out.st);
    if (rc == -ENOENT) {
        out.name = path.back();
        return 0;
    }
    if (rc) return rc;
    if (!plain(out.st)) return -EACCES;
    out.exists = true;
    return 0;
}

int set_times(int dirfd, const char* name, int64_t mtime) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(mtime), 0}};
    return ::utimensat(dirfd, name, times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

// Removes everything inside the open folder, links as links (never what they point at).
int clear_below(int dirfd) {
    std::vector<std::string> names;
    {
        DirStream dir(dirfd);
        if (!dir.get()) return -errno;
        while (const dirent* e = ::readdir(dir.get()))
            if (!is_dot(e->d_name)) names.emplace_back(e->d_name);
    }
    for (const std::string& name : names) {
        struct stat st;
        if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -errno;
        if (S_ISDIR(st.st_mode)) {
            Fd sub(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub) return -errno;
            if (int rc = clear_below(sub.get())) return rc;
            if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0) return -errno;
        } else if (::unlinkat(dirfd, name.c_str(), 0) != 0) {
            return -errno;
        }
    }
    return 0;
}

}  // namespace

bool folder_exists(const std::string& root) {
    struct stat st;
    return ::stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int folder_clear(const std::string& root) {
    // The state folder and the volume's folder are made when missing.
    std::string parent = root.substr(0, root.find_last_of('/'));
    if (!parent.empty() && parent != root) ::mkdir(parent.c_str(), 0700);
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return -errno;
    Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return -errno;
    return clear_below(dir.get());
}

int stat(const std::string& root, const Path& path, Info& info) {
    if (path.empty()) {
        struct stat st;
        if (::stat(root.c_str(), &st) != 0) return -errno;
        info = info_of(st);
        return 0;
    }
    Leaf l;
    if (int rc = leaf(root, path, l)) return rc;
    if (!l.exists) return -ENOENT;
    info = info_of(l.st);
    return 0;
}

int real_path(const std::string& root, const Path& path, Path& real) {
    real.clear();
    Fd dir;
    if (path.empty()) return 0;
    if (int rc = open_dir(root, path, path.size() - 1, dir, &real)) return rc;
    std::string stored;
    struct stat st;
    if (int rc = lookup(dir.get(), path.back(), stored, st)) return rc;
    if (!plain(st)) return -EACCES;
    real.push_back(stored);
    return 0;
}

int list(const std::string& root, const Path& dir_path, std::vector<Entry>& entries) {
    entries.clear();
    Fd dir;
    if (int rc = open_dir(root, dir_path, dir_path.size(), dir)) return rc;
    DirStream stream(dir.get());
    if (!stream.get()) return -errno;
    while (const dirent* e = ::readdir(stream.get())) {
        struct stat st;
        if (is_dot(e->d_name) || ::fstatat(dir.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (plain(st)) entries.push_back({e->d_name, info_of(st)});
    }
    return 0;
}

int make_dir(const std::string& root, const Path& path, int64_t mtime) {
    Leaf l;
    if (int rc = leaf(root, path, l)) return rc;
    if (l.exists) return -EEXIST;
    if (::mkdirat(l.dir.get(), l.name.c_str(), 0700) != 0) return -errno;
    return set_times(l.dir.get(), l.name.c_str(), mtime);
}

int remove_dir(const std::string& root, const Path& path) {
    Leaf l;
    if (int rc = leaf(root, path, l)) return rc;
    if (!l.exists) return -ENOENT;
    if (!S_ISDIR(l.st.st_mode)) return -ENOTDIR;
    return ::unlinkat(l.dir.get(), l.name.c_str(), AT_REMOVEDIR) == 0 ? 0 : -errno;
}

int remove_file(const std::string& root, const Path& path) {
    Leaf l;
    if (int rc = leaf(root, path, l)) return rc;
    if (!l.exists) return -ENOENT;
    if (S_ISDIR(l.st.st_mode)) return -EISDIR;
    return ::unlinkat(l.dir.get(), l.name.c_str(), 0) == 0 ? 0 : -errno;
}

int rename(const std::string& root, const Path& from, const Path& to) {
    Leaf a, b;
    if (int rc = leaf(root, from, a)) return rc;
    if (!a.exists) return -ENOENT;
    if (int rc = leaf(root, to, b)) return rc;
    // The same entry under another case is a change of case, not a clash.
    bool same = b.exists && a.st.st_ino == b.st.st_ino && a.st.st_dev == b.st.st_dev;
    if (b.exists && !same) return -EEXIST;
    if (same) return ::renameat(a.dir.get(), a.name.c_str(), b.dir.get(), to.back().c_str()) == 0 ? 0 : -errno;
    return ::renameat2(a.dir.get(), a.name.c_str(), b.dir.get(), b.name.c_str(), RENAME_NOREPLACE) == 0
               ? 0
               : -errno;
}

int replace(const std::string& root, const Path& from, const Path& to) {
    Leaf a, b;
    if (int rc = leaf(root, from, a)) return rc;
    if (!a.exists) return -ENOENT;
    if (S_ISDIR(a.st.st_mode)) return -EISDIR;
    if (int rc = leaf(root, to, b)) return rc;
    if (b.exists && S_ISDIR(b.st.st_mode)) return -EISDIR;
    return ::renameat(a.dir.get(), a.name.c_str(), b.dir.get(), b.name.c_str()) == 0 ? 0 : -errno;
}

int space(const std::string& root, uint64_t& total, uint64_t& free) {
    struct statvfs vfs;
    if (::statvfs(root.c_str(), &vfs) != 0) return -errno;
    total = uint64_t(vfs.f_blocks) * vfs.f_frsize;
    free = uint64_t(vfs.f_bavail) * vfs.f_frsize;
    return 0;
}

int open(const std::string& root, const Path& path, unsigned flags, int& fd) {
    Leaf l;
    if (int rc = leaf(root, path, l)) return rc;
    if (l.exists && S_ISDIR(l.st.st_mode)) return -EISDIR;
    if (!l.exists && !(flags & kCreate)) return -ENOENT;
    int oflags = O_CLOEXEC | O_NOFOLLOW;
    oflags |= (flags & kRead) ? ((flags & kWrite) ? O_RDWR : O_RDONLY) : O_WRONLY;
    if (flags & kTruncate) oflags |= O_TRUNC;
    if (flags & kAppend) oflags |= O_APPEND;
    if (!l.exists) oflags |= O_CREAT | O_EXCL;
    fd = ::openat(l.dir.get(), l.name.c_str(), oflags, 0600);
    if (fd < 0) return errno == ELOOP ? -EACCES : -errno;
    return 0;
}

long read(int fd, void* buf, unsigned long count) {
    ssize_t n = ::read(fd, buf, count);
    return n < 0 ? -errno : long(n);
}

long write(int fd, const void* buf, unsigned long count) {
    ssize_t n = ::write(fd, buf, count);
    return n < 0 ? -errno : long(n);
}

int64_t seek(int fd, int64_t offset, int whence) {
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (whence < 0 || whence > 2) return -EINVAL;
    off_t pos = ::lseek(fd, off_t(offset), kWhence[whence]);
    return pos < 0 ? -errno : int64_t(pos);
}

int truncate(int fd, uint64_t length) { return ::ftruncate(fd, off_t(length)) == 0 ? 0 : -errno; }

int fstat(int fd, Info& info) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -errno;
    info = info_of(st);
    return 0;
}

int sync(int fd) { return ::fdatasync(fd) == 0 ? 0 : -errno; }

int set_mtime(int fd, int64_t mtime) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(mtime), 0}};
    return ::futimens(fd, times) == 0 ? 0 : -errno;
}

int close(int fd) { return ::close(fd) == 0 ? 0 : -errno; }

Errno classify(int negative_errno) {
    switch (-negative_errno) {
    case ENOENT: return kENOENT;
    case EEXIST: return kEEXIST;
    case ENOTDIR: return kENOTDIR;
    case EISDIR: return kEISDIR;
    case ENOTEMPTY: return kENOTEMPTY;
    case ENOSPC: case EDQUOT: case EFBIG: return kENOSPC;
    case EACCES: case EPERM: case ELOOP: return kEACCES;
    case ENAMETOOLONG: return kENAMETOOLONG;
    case EROFS: return kEROFS;
    case EINVAL: return kEINVAL;
    case EXDEV: return kEXDEV;
    case ENOMEM: return kENOMEM;
    case EMFILE: case ENFILE: return kEMFILE;
    default: return kEOther;
    }
}

}  // namespace sim::fs::host
