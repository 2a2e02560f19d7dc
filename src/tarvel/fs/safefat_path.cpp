// Path, folder, stat and space operations over the kit.

#include "tarvel/fs/safefat_path.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "tarvel/fs/fs_deps.h"
#include "tarvel/fs/safefat.h"
#include "tarvel/libc/fw_malloc.h"

namespace {

constexpr size_t kMaxDirPath = 250;   // room for "/*.*" in a kit path
constexpr unsigned kDirMode = S_IFDIR, kFileMode = S_IFREG;

int kit_errno(unsigned char rc) { return safefat_get_errno_posix(rc); }

// The letters A to E stand for kit drives 0 to 4, which is why path[0] - 'A' serves as the drive
// number below.
bool drive_letter(char c) { return c >= 'A' && c <= 'E'; }

// Defaults for fields a FAT entry does not supply: one link and 512-byte blocks, with the rest
// zero.
void clear_stat(struct stat* st) {
    std::memset(st, 0, sizeof *st);
    st->st_nlink = 1;
    st->st_blksize = 512;
}

}  // namespace

int safefat_full_path_check(const char* path) {
    if (!path) return 0;
    if (path[0] == '/') return 1;
    // "B:" and "B:/x" pass, while "B:x", "b:/x" and relative names do not. The tests run left to
    // right and stop at the first mismatch, so a short string is not read past its terminator.
    return drive_letter(path[0]) && path[1] == ':' && (path[2] == '/' || path[2] == 0);
}

int safefat_is_root(const char* path) {
    if (!safefat_full_path_check(path)) return 0;
    if (std::strcmp(path, "/") == 0) return 1;
    // With the drive form already checked, a length under 4 leaves only "B:" and "B:/"; "B:/a" has
    // 4 characters and is an ordinary path.
    return path[1] == ':' && std::strlen(path) < 4;
}

void safefat_fill_stat(const F_STAT* fst, struct stat* st) {
    clear_stat(st);
    st->st_size = off_t(fst->filesize);
    // FAT keeps only a date for the last access, so the time is passed as 0, midnight.
    st->st_atime = safefat_convert_hcc_time_to_posix(0, fst->lastaccessdate);
    st->st_mtime = safefat_convert_hcc_time_to_posix(fst->modifiedtime, fst->modifieddate);
    st->st_ctime = safefat_convert_hcc_time_to_posix(fst->createtime, fst->createdate);
    st->st_dev = dev_t(fst->drivenum);
    // Only the type bits are set; no permission bits are reported.
    st->st_mode = (fst->attr & F_ATTR_DIR) ? kDirMode : kFileMode;
}

int safefat_stat(const char* path, struct stat* st) {
    if (!path || !st) return -2;
    clear_stat(st);
    // "/" lies above the drives and belongs to no volume, so it is answered without asking the
    // kit.
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = kDirMode;
        return 0;
    }
    // A FAT root has no directory entry of its own to stat, so a volume that checks out is
    // reported as a folder. If the check fails, fm_stat below supplies the error.
    if (safefat_is_root(path) && fm_checkvolume(path[0] - 'A') == F_NO_ERROR) {
        st->st_mode = kDirMode;
        return 0;
    }
    F_STAT fst;
    unsigned char rc = fm_stat(path, &fst);
    if (rc != F_NO_ERROR) return kit_errno(rc);
    safefat_fill_stat(&fst, st);
    return 0;
}

// The result is written only on success. Unlike safefat_stat it leaves the caller's structure
// alone when the lookup fails.
int safefat_reduced_stat(const char* path, struct safefat_reduced_stat* rst) {
    if (!path || !rst) return -2;
    wd_hw_kick();
    struct stat st;
    int rc = safefat_stat(path, &st);
    if (rc != 0) return rc;
    rst->st_mode = unsigned(st.st_mode);
    rst->st_size = st.st_size;
    return 0;
}

// Listing a folder leaves the calling thread's current drive alone: the search pattern is
// made from the folder's own path.
int safefat_opendir(const char* path, safefat_DIR** out) {
    if (!path || !out) return -2;
    wd_hw_kick();
    if (std::strlen(path) > kMaxDirPath) return -2;
    struct stat st;
    // Every lookup failure becomes -2 here, whatever the kit's reason, and so does a path that
    // names a file.
    if (safefat_stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return -2;
    auto dir = fw::make_unique<safefat_DIR>();
    auto buf = fw::make_unique<safefat_dir>();
    std::snprintf(buf->filename, sizeof buf->filename, "%s", path);
    // Ownership of the search record moves into dd_buf under a char pointer, and safefat_closedir
    // casts it back to free it. No search has started yet; the first safefat_readdir does that.
    dir->dd_buf = reinterpret_cast<char*>(buf.release());
    dir->dd_len = int(sizeof(safefat_dir));
    *out = dir.release();
    return 0;
}

int safefat_readdir(safefat_DIR* dir, safefat_dirent** entry) {
    if (!dir || !dir->dd_buf || !entry) return -2;
    auto* sd = reinterpret_cast<safefat_dir*>(dir->dd_buf);
    unsigned char rc;
    // dir_ent_p doubles as the "search started" mark. It is set only after an entry was found, so
    // a failed first search starts from the beginning on the next call.
    if (!sd->dir_ent_p) {
        if (std::strlen(sd->filename) > kMaxDirPath) return -2;
        char pattern[kMaxDirPath + 5];
        // The longest path gives 250 + 4 characters plus the terminator, exactly the 255 bytes of
        // the pattern.
        std::snprintf(pattern, sizeof pattern, "%s/*.*", sd->filename);
        rc = fm_findfirst(pattern, &sd->f_find);
    } else {
        rc = fm_findnext(&sd->f_find);
    }
    // The end of the listing has no separate result: it arrives as a kit error code, so callers
    // stop at the first non-zero return.
    if (rc != F_NO_ERROR) return kit_errno(rc);
    sd->dir_ent.d_ino = 0;
    std::snprintf(sd->dir_ent.d_name, sizeof sd->dir_ent.d_name, "%s", sd->f_find.filename);
    // The entry handed out lives inside the search record: the next read overwrites it, and
    // closing the folder frees it.
    sd->dir_ent_p = &sd->dir_ent;
    *entry = &sd->dir_ent;
    return 0;
}

int safefat_closedir(safefat_DIR* dir) {
    if (!dir) return -2;
    // Takes ownership at once, so the handle is freed on both returns below and must not be used
    // again even after -2.
    fw::unique_ptr<safefat_DIR> owned(dir);
    if (!dir->dd_buf) return -2;
    // The record is deleted under its real type, as dd_buf only carries it as a char pointer.
    fw::heap_delete<safefat_dir>{}(reinterpret_cast<safefat_dir*>(dir->dd_buf));
    return 0;
}

int safefat_unlink(const char* path) { return path ? kit_errno(fm_delete(path)) : -2; }

int safefat_rmdir(const char* path) { return path ? kit_errno(fm_rmdir(path)) : -2; }

// A null path is caught by safefat_stat. The stat is needed because the kit removes files and
// folders through different calls.
int safefat_remove(const char* path) {
    struct stat st;
    int rc = safefat_stat(path, &st);
    if (rc != 0) return rc;
    return S_ISDIR(st.st_mode) ? safefat_rmdir(path) : safefat_unlink(path);
}

// The mode argument is ignored, since FAT stores no permission bits.
int safefat_mkdir(const char* path, unsigned) { return path ? kit_errno(fm_mkdir(path)) : -2; }

int safefat_rename(const char* old_path, const char* new_path) {
    if (!old_path || !new_path) return -2;
    return kit_errno(fm_move(old_path, new_path));
}

int safefat_replace(const char* old_path, const char* new_path) {
    if (!old_path || !new_path) return -2;
    return kit_errno(fm_replace(old_path, new_path));
}

int safefat_chdir(const char* path) {
    if (!path) return -2;
    // A path starting with "/" stays on the current drive; one with a drive prefix switches drive
    // first. For "B:/logs" that means drive 1, then the folder.
    if (safefat_full_path_check(path) && path[0] != '/') {
        unsigned char rc = fm_chdrive(path[0] - 'A');
        if (rc != F_NO_ERROR) return kit_errno(rc);
        // "B:" alone names no folder, so it is taken as the root of that drive.
        if (path[2] == 0) return kit_errno(fm_chdir("/"));
    }
    return kit_errno(fm_chdir(path));
}

int safefat_getcwd(char* buf, size_t size) {
    if (!buf || size < 2) return -2;
    int drive = fm_getdrive();
    if (drive < 0 || drive > 4) return -2;
    buf[0] = char('A' + drive);
    buf[1] = ':';
    // The kit's folder is written after the two prefix characters, so drive 1 yields a path
    // starting with "B:".
    return kit_errno(fm_getcwd(buf + 2, int(size - 2)));
}

int safefat_statvfs(const char* path, struct statvfs* st) {
    if (!path || !st) return -2;
    // Space is counted per volume, so a drive letter is required and "/" is refused. The rest of
    // the path is not looked at.
    if (!drive_letter(path[0])) return -2;
    std::memset(st, 0, sizeof *st);
    F_SPACE space;
    unsigned char rc = fm_getfreespace(path[0] - 'A', &space);
    if (rc != F_NO_ERROR) return kit_errno(rc);
    st->f_bsize = 512;
    st->f_frsize = 512;
    // The kit reports bytes and statvfs wants blocks: 1,048,576 bytes become 2048 blocks.
    st->f_blocks = fsblkcnt_t(space.total / 512);
    st->f_bfree = fsblkcnt_t(space.free / 512);
    st->f_bavail = fsblkcnt_t(space.free / 512);
    st->f_fsid = unsigned(path[0] - 'A');
    st->f_namemax = 255;
    return 0;
}

// Size and error share one return value. The wide type keeps a file above 2 GB positive, so a
// negative result is an errno.
long long fat_dev_get_file_size(const char* path) {
    if (!path) return -2;
    F_STAT fst;
    unsigned char rc = fm_stat(path, &fst);
    return rc == F_NO_ERROR ? (long long)fst.filesize : kit_errno(rc);
}

int safefat_fopen(const char* path, const char* mode, F_FILE** file) {
    if (!file) return -2;
    *file = fm_open(path, mode);
    // On failure *file has been set to null as well, so callers may test either the pointer or the
    // result.
    return *file ? 0 : kit_errno(static_cast<unsigned char>(fm_getlasterror()));
}

int safefat_fclose(F_FILE* file) { return kit_errno(fm_close(file)); }

int safefat_fflush(F_FILE* file) { return kit_errno(fm_flush(file)); }

int safefat_fwrite(const void* buf, size_t size, size_t count, F_FILE* file) {
    long n = fm_write(buf, long(size), long(count), file);
    // A partial count is returned as it is, so callers must compare it with what they asked for.
    // Only a count of 0 or less consults the kit's last error.
    return n > 0 ? int(n) : kit_errno(static_cast<unsigned char>(fm_getlasterror()));
}

int safefat_fread(void* buf, size_t size, size_t count, F_FILE* file) {
    long n = fm_read(buf, long(size), long(count), file);
    // At the end of the file this gives 0 if the kit holds no error; safefat_feof tells that case
    // apart.
    return n > 0 ? int(n) : kit_errno(static_cast<unsigned char>(fm_getlasterror()));
}

int safefat_feof(F_FILE* file) { return fm_eof(file) ? 1 : 0; }
