// Path, folder, stat and space operations that the C-library calls forward to. Every
// operation returns 0 (or a size) or a negative errno; a null path or out pointer gives -2.
//
// A path is full when it starts with '/', or with a capital drive letter A..E, ':' and then '/'
// or nothing; anything else is relative to the calling thread's current folder and drive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "fat_api.h"

struct stat;
struct statvfs;

struct safefat_reduced_stat {
    unsigned st_mode;
    off_t st_size;
};

// A directory stream: a C-library style DIR whose buffer is a safefat_dir.
struct safefat_dirent {
    uint16_t d_ino;   // always 0
    char d_name[F_MAXNAME + 1];
};

struct safefat_dir {
    char filename[256];   // the directory's path
    safefat_dirent dir_ent;
    safefat_dirent* dir_ent_p;   // null before the first read
    F_FIND f_find;
};

struct safefat_DIR {
    int dd_fd;
    long dd_loc;
    long dd_seek;
    char* dd_buf;   // a safefat_dir
    int dd_len;
    long dd_size;
};

int safefat_full_path_check(const char* path);
int safefat_is_root(const char* path);

int safefat_stat(const char* path, struct stat* st);
int safefat_reduced_stat(const char* path, struct safefat_reduced_stat* st);
int safefat_opendir(const char* path, safefat_DIR** dir);
int safefat_readdir(safefat_DIR* dir, safefat_dirent** entry);
int safefat_closedir(safefat_DIR* dir);
int safefat_unlink(const char* path);
int safefat_rmdir(const char* path);
int safefat_remove(const char* path);
int safefat_mkdir(const char* path, unsigned mode);
int safefat_rename(const char* old_path, const char* new_path);
// Moves a file onto new_path in one step, replacing a file there.
int safefat_replace(const char* old_path, const char* new_path);
int safefat_chdir(const char* path);
int safefat_getcwd(char* buf, size_t size);
int safefat_statvfs(const char* path, struct statvfs* st);
long long fat_dev_get_file_size(const char* path);

// Handle-level helpers over the kit's file handle.
int safefat_fopen(const char* path, const char* mode, F_FILE** file);
int safefat_fclose(F_FILE* file);
int safefat_fflush(F_FILE* file);
int safefat_fwrite(const void* buf, size_t size, size_t count, F_FILE* file);
int safefat_fread(void* buf, size_t size, size_t count, F_FILE* file);
int safefat_feof(F_FILE* file);

// The kit's stat record as a C-library stat record.
void safefat_fill_stat(const F_STAT* fst, struct stat* st);
