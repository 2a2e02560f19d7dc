// What a volume keeps its names and files in, as the kit's half sees it: a FAT file system on a
// block device (the SD card's sectors, a translation-layer drive over a NOR flash). It takes
// paths of names the kit has checked and answers 0 (or a count) on success, a negative errno on
// failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fat_host.h"

namespace sim::fs {

class Store {
public:
    virtual ~Store() = default;
    // The volume holds a file system.
    virtual bool formatted() = 0;
    // Makes an empty file system.
    virtual int format(long fat_type) = 0;

    virtual int stat(const host::Path& path, host::Info& info) = 0;
    virtual int real_path(const host::Path& path, host::Path& real) = 0;
    virtual int list(const host::Path& dir, std::vector<host::Entry>& entries) = 0;
    virtual int make_dir(const host::Path& path, int64_t mtime) = 0;
    virtual int remove_dir(const host::Path& path) = 0;
    virtual int remove_file(const host::Path& path) = 0;
    virtual int rename(const host::Path& from, const host::Path& to) = 0;
    virtual int replace(const host::Path& from, const host::Path& to) = 0;
    virtual int space(uint64_t& total, uint64_t& free) = 0;

    virtual int open(const host::Path& path, unsigned flags, int& fd) = 0;
    virtual long read(int fd, void* buf, unsigned long count) = 0;
    virtual long write(int fd, const void* buf, unsigned long count) = 0;
    virtual int64_t seek(int fd, int64_t offset, int whence) = 0;
    virtual int truncate(int fd, uint64_t length) = 0;
    virtual int fstat(int fd, host::Info& info) = 0;
    virtual int sync(int fd) = 0;
    virtual int set_mtime(int fd, int64_t mtime) = 0;
    virtual int close(int fd) = 0;
};

// Sectors of 512 bytes on a medium. Results: 0 or a negative errno (-EIO). The FAT engine's
// power-cut safety needs of a device only that every sector write lands whole or not at all,
// and that writes land in the order they were made.
class BlockDevice {
public:
    static constexpr unsigned kSector = 512;
    virtual ~BlockDevice() = default;
    virtual uint64_t sectors() const = 0;
    virtual int read(uint64_t lba, uint32_t count, uint8_t* buf) = 0;
    virtual int write(uint64_t lba, uint32_t count, const uint8_t* buf) = 0;
    // A write-protected medium: the file system on it mounts read-only.
    virtual bool read_only() const { return false; }
};

// A FAT12, FAT16 or FAT32 file system on a device (fat_image.cpp). `mounted` tells what the
// device holds: F_NO_ERROR, F_ERR_NOTFORMATTED (a blank medium, zeros or erased flash, which
// the caller may format), F_ERR_INVALIDMEDIA (anything else, which is left alone) or
// F_ERR_MEDIAERROR (unreadable).
std::unique_ptr<Store> fat_store(BlockDevice& device, unsigned char& mounted);

}  // namespace sim::fs
