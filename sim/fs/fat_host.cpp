// The host half of the file-system kit (see fat_host.h): POSIX calls on a host folder.
//
// Confinement: every walk starts at the folder's root descriptor and steps one name at a time
// with openat(O_NOFOLLOW), after looking the name up with fstatat(AT_SYMLINK_NOFOLLOW). Names
// hold no "..", no separator, and anything but a plain file (one name) or folder (a link, above
// all) ends the walk with -EACCES, so no path leaves the root whatever is planted in it. The
// kit's notes are made 0600, as the state folder's other files.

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
int open_dir(const std::string& root, const Path& path, size_t count, Fd& out) {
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
        cur = std::move(next);
    }
    out = std::move(cur);
    return 0;
}

}  // namespace

bool folder_exists(const std::string& root) {
    struct stat st;
    return ::stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool file_exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

int note(const std::string& path, const std::string& text) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return -errno;
    return ::write(fd.get(), text.data(), text.size()) == ssize_t(text.size()) ? 0 : -EIO;
}

int remove(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : -errno; }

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

int open(const std::string& root, const Path& path, int& fd) {
    if (path.empty()) return -EISDIR;
    Fd dir;
    if (int rc = open_dir(root, path, path.size() - 1, dir)) return rc;
    std::string stored;
    struct stat st;
    if (int rc = lookup(dir.get(), path.back(), stored, st)) return rc;
    if (!plain(st)) return -EACCES;
    if (S_ISDIR(st.st_mode)) return -EISDIR;
    fd = ::openat(dir.get(), stored.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP ? -EACCES : -errno;
    return 0;
}

long read(int fd, void* buf, unsigned long count) {
    ssize_t n = ::read(fd, buf, count);
    return n < 0 ? -errno : long(n);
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
