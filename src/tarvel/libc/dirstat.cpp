// Directory-tree statistics and listings for the command line: a walk over the registered file
// system's directories, and the paths of open descriptors.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tarvel/libc/posix_file.h"
#include "tarvel/log/log.h"

namespace {

constexpr unsigned kMaxDepth = 9;           // fs_dirstat refuses this depth and more
constexpr unsigned kListingDepth = 7;       // depth limit of the counts and listings
constexpr size_t kMaxJoinedLength = 249;    // directory path and entry name together
constexpr char kDevPrefix[] = "/dev/";

// Where the walk copies the paths of the files it finds (one listing at a time).
struct path_list {
    int max;
    int next;
    char** paths;
};
path_list* listing;

int fail(int err) {
    errno = err;
    return -1;
}

int dirtree_dfs_r(const posix_fs_ops_t* fs, const char* dir_path, fs_dirstat_t* st, unsigned depth,
                  unsigned max_depth) {
    void* dir = nullptr;
    int rc = fs->dir_open(dir_path, &dir);
    if (rc < 0) return fail(-rc);
    char name[256];
    int result = 0;
    while (result == 0 && (rc = fs->dir_read(dir, name, sizeof name)) > 0) {
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        if (strlen(dir_path) + strlen(name) > kMaxJoinedLength) {
            result = fail(EINVAL);
            break;
        }
        char full[sizeof name + kMaxJoinedLength + 2];
        snprintf(full, sizeof full, "%s/%s", dir_path, name);
        struct stat entry {};
        rc = fs->stat(full, &entry);
        if (rc < 0) {
            result = fail(-rc);
        } else if (S_ISDIR(entry.st_mode)) {
            st->size_bytes += static_cast<uint64_t>(entry.st_size);
            st->num_of_dirs++;
            if (depth > max_depth) {
                result = fail(EFBIG);
            } else {
                if (depth + 1 > st->traversal_depth) st->traversal_depth = depth + 1;
                result = dirtree_dfs_r(fs, full, st, depth + 1, max_depth);
            }
        } else if (S_ISREG(entry.st_mode)) {
            st->size_bytes += static_cast<uint64_t>(entry.st_size);
            st->num_of_files++;
            if (listing && listing->next < listing->max)
                strcpy(listing->paths[listing->next++], full);
        } else {
            VLTR_LOG(LOG_ERR, "unknown file type: %d", static_cast<int>(entry.st_mode & S_IFMT));
        }
    }
    if (result == 0 && rc < 0) result = fail(-rc);
    fs->dir_close(dir);
    return result;
}

// Calls fn(stored path) for each open descriptor whose path begins with prefix.
template <typename Fn>
void for_each_open_path(const char* prefix, bool with_devices, Fn fn) {
    size_t len = strlen(prefix);
    for (int fd = 0; fd < POSIX_FD_COUNT; ++fd) {
        char* path = nullptr;
        if (fd_get_file_path(fd, &path) != 0 || !path || strncmp(path, prefix, len) != 0) continue;
        if (!with_devices && strncmp(path, kDevPrefix, sizeof kDevPrefix - 1) == 0) continue;
        fn(path);
    }
}

// A tree walk for the counts and listings: a walk cut by the depth limit still counts.
int walk_for_listing(const char* path, fs_dirstat_t* st) {
    int rc = fs_dirstat(path, st, kListingDepth);
    return rc < 0 && errno == EFBIG ? 0 : rc;
}

}  // namespace

int fs_dirstat(const char* path, fs_dirstat_t* st, unsigned max_depth) {
    if (!path || !st || max_depth >= kMaxDepth) return fail(EINVAL);
    const posix_fs_ops_t* fs = posix_fs_get();
    if (!fs || !fs->stat || !fs->dir_open || !fs->dir_read || !fs->dir_close) return fail(ENODEV);
    struct stat top {};
    int rc = fs->stat(path, &top);
    if (rc < 0) return fail(-rc);
    if (!S_ISDIR(top.st_mode)) return fail(ENOTDIR);
    *st = fs_dirstat_t{};
    return dirtree_dfs_r(fs, path, st, 0, max_depth);
}

int fs_get_num_files(const char* path, char type, int* count) {
    *count = 0;
    int open_count = 0;
    if (type == 'o' || type == 'c')
        for_each_open_path(path, false, [&](const char*) { ++open_count; });
    if (type == 'o') {
        *count = open_count;
        return 0;
    }
    if (type != 'a' && type != 'c') return 0;
    fs_dirstat_t st{};
    int rc = walk_for_listing(path, &st);
    if (rc < 0) return rc;
    *count = static_cast<int>(st.num_of_files) - (type == 'c' ? open_count : 0);
    return 0;
}

int fs_get_pathes(const char* path, char type, int max, char** list) {
    if (type == 'o') {
        int next = 0;
        for_each_open_path(path, true, [&](const char* open_path) {
            if (next < max) strcpy(list[next++], open_path);
        });
        return 0;
    }
    if (type != 'a') return -1;
    path_list paths{max, 0, list};
    listing = &paths;
    fs_dirstat_t st{};
    int rc = walk_for_listing(path, &st);
    listing = nullptr;
    return rc;
}
