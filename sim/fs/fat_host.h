// The host half of the file-system kit: every POSIX call on host paths lives behind these
// plain-typed functions, so that the kit's own half includes no host header. The kit reads host
// folders only to copy an earlier version's volume folders into the volumes (fat_legacy.cpp).
//
// Paths inside a folder (its root) are lists of names: no empty name, no "." or "..", no
// separator. Walking a path never follows a link: a link (a regular file with more than one
// name among them), a device or a pipe anywhere on it is refused with -EACCES, so nothing
// reaches outside the root. Names match without regard to ASCII case, as on FAT.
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
bool file_exists(const std::string& path);
// Writes a small text file at `path` (a note of the kit's in the state folder), or removes it:
// 0 or -errno.
int note(const std::string& path, const std::string& text);
int remove(const std::string& path);

// The plain files and folders of a folder (links and special files are left out).
int list(const std::string& root, const Path& dir, std::vector<Entry>& entries);
// Opens a file for reading: a host descriptor.
int open(const std::string& root, const Path& path, int& fd);
long read(int fd, void* buf, unsigned long count);
int close(int fd);

// Host errno values the kit maps to its own codes.
enum Errno : int {
    kENOENT, kEEXIST, kENOTDIR, kEISDIR, kENOTEMPTY, kENOSPC, kEACCES, kENAMETOOLONG, kEROFS,
    kEINVAL, kEXDEV, kENOMEM, kEMFILE, kEOther
};
Errno classify(int negative_errno);

}  // namespace sim::fs::host
