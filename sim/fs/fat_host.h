// The host half of the file-system kit: every POSIX call on host paths lives behind these
// plain-typed functions, so that the kit's own half (fat_api.cpp) includes no host header.
//
// A volume is a host folder (its root). Paths inside it are lists of names already checked by the
// kit: no empty name, no "." or "..", no separator. Walking a path never follows a link: a link
// (a regular file with more than one name among them), a device or a pipe anywhere on it is refused with -EACCES, so nothing reaches outside the root.
// Names match without regard to ASCII case, as on FAT; a new name keeps the case it was given.
//
// Results are 0 (or a count) on success and a negative errno on failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::fs::host {

using Path = std::vector<std::string>;

struct Info {
    bool dir = false;
    uint64_t size = 0;
    int64_t mtime = 0;   // seconds since 1970 (UTC)
    int64_t atime = 0;
};

struct Entry {
    std::string name;
    Info info;
};

enum OpenFlags : unsigned {
    kRead = 1u,
    kWrite = 2u,
    kCreate = 4u,
    kTruncate = 8u,
    kAppend = 16u,
};

bool folder_exists(const std::string& root);
int folder_clear(const std::string& root);   // removes everything below root, keeps root (made)

int stat(const std::string& root, const Path& path, Info& info);
// The names as they are stored (the case on the host), for a path that exists.
int real_path(const std::string& root, const Path& path, Path& real);
int list(const std::string& root, const Path& dir, std::vector<Entry>& entries);
int make_dir(const std::string& root, const Path& path, int64_t mtime);
int remove_dir(const std::string& root, const Path& path);
int remove_file(const std::string& root, const Path& path);
int rename(const std::string& root, const Path& from, const Path& to);   // never replaces
// Moves a file onto a name in one step, replacing a file of that name (never a folder).
int replace(const std::string& root, const Path& from, const Path& to);
int space(const std::string& root, uint64_t& total, uint64_t& free);

// Open files: a host descriptor.
int open(const std::string& root, const Path& path, unsigned flags, int& fd);
long read(int fd, void* buf, unsigned long count);
long write(int fd, const void* buf, unsigned long count);
int64_t seek(int fd, int64_t offset, int whence);   // whence: 0 set, 1 current, 2 end
int truncate(int fd, uint64_t length);
int fstat(int fd, Info& info);
int sync(int fd);
int set_mtime(int fd, int64_t mtime);
int close(int fd);

// Host errno values the kit maps to its own codes.
enum Errno : int {
    kENOENT, kEEXIST, kENOTDIR, kEISDIR, kENOTEMPTY, kENOSPC, kEACCES, kENAMETOOLONG, kEROFS,
    kEINVAL, kEXDEV, kENOMEM, kEMFILE, kEOther
};
Errno classify(int negative_errno);

}  // namespace sim::fs::host
