// The file-system interface the FTP server works through: media, file and local-path records
// and the fx operations. The firmware supplies the operations (its FTP file-system adapter);
// the server only calls them.
//
// Paths the server hands over are absolute FTP paths: "/" (the virtual root that lists the
// volumes), "/B:" or "/B:/", "/B:/logs/x.txt".
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "tx_api.h"

// Results.
#define FX_SUCCESS 0x00u
#define FX_NOT_FOUND 0x06u
#define FX_NOT_OPEN 0x07u
#define FX_END_OF_FILE 0x09u
#define FX_WRITE_INCOMPLETE 0x0Au
#define FX_NO_MORE_ENTRIES 0x0Fu
#define FX_INVALID_PATH 0x55u
#define FX_OPERATION_FAILED 0xD0u
#define FX_PTR_ERROR_TIME 0x02u
#define FX_TIME_CONVERSION_FAILED 0x01u

// Attributes.
#define FX_VOLUME 0x08u
#define FX_DIRECTORY 0x10u

// Open modes.
#define FX_OPEN_FOR_READ 0u
#define FX_OPEN_FOR_WRITE 1u
#define FX_OPEN_FOR_APPEND 16u  // writing at the end, without truncating (APPE, REST before STOR); the system's own

// Relative seek origins.
#define FX_SEEK_BEGIN 0u
#define FX_SEEK_END 1u
#define FX_SEEK_FORWARD 2u
#define FX_SEEK_BACK 3u

#define FX_MAX_LONG_NAME_LEN 256u

struct FX_MEDIA_STRUCT {
    uint32_t opaque;
};
typedef FX_MEDIA_STRUCT FX_MEDIA;

struct FX_FILE_STRUCT {
    int fd;   // 0 marks a directory listing
    uint32_t fx_file_current_file_size;
};
typedef FX_FILE_STRUCT FX_FILE;

struct FX_LOCAL_PATH_STRUCT {
    char ftp_path[256];
};
typedef FX_LOCAL_PATH_STRUCT FX_LOCAL_PATH;

UINT fx_init();

UINT fx_directory_create(FX_MEDIA* media, CHAR* name);
UINT fx_directory_delete(FX_MEDIA* media, CHAR* name);
UINT fx_directory_rename(FX_MEDIA* media, CHAR* old_name, CHAR* new_name);
UINT fx_file_delete(FX_MEDIA* media, CHAR* name);
UINT fx_file_rename(FX_MEDIA* media, CHAR* old_name, CHAR* new_name);
UINT fx_file_open(FX_MEDIA* media, FX_FILE* file, CHAR* name, UINT mode);
UINT fx_file_close(FX_FILE* file);
UINT fx_file_read(FX_FILE* file, VOID* buffer, ULONG size, ULONG* actual);
UINT fx_file_write(FX_FILE* file, VOID* buffer, ULONG size);
UINT fx_file_truncate(FX_FILE* file, ULONG size);
UINT fx_file_truncate_release(FX_FILE* file, ULONG size);
UINT fx_file_seek(FX_FILE* file, ULONG byte_offset);
UINT fx_file_relative_seek(FX_FILE* file, ULONG byte_offset, UINT seek_from);
UINT fx_file_attributes_read(FX_MEDIA* media, CHAR* name, UINT* attributes);
UINT fx_directory_attributes_read(FX_MEDIA* media, CHAR* name, UINT* attributes);
UINT fx_directory_information_get(FX_MEDIA* media, CHAR* name, UINT* attributes, ULONG* size, UINT* year,
                                  UINT* month, UINT* day, UINT* hour, UINT* minute, UINT* second);
// One entry per call into `name` (FX_MAX_LONG_NAME_LEN bytes); FX_NO_MORE_ENTRIES at the end.
UINT fx_directory_first_full_entry_find(FX_MEDIA* media, CHAR* name, UINT* attributes, ULONG* size, UINT* year,
                                        UINT* month, UINT* day, UINT* hour, UINT* minute, UINT* second);
UINT fx_directory_next_full_entry_find(FX_MEDIA* media, CHAR* name, UINT* attributes, ULONG* size, UINT* year,
                                       UINT* month, UINT* day, UINT* hour, UINT* minute, UINT* second);
UINT fx_directory_local_path_set(FX_MEDIA* media, FX_LOCAL_PATH* local_path, CHAR* new_path_name);
UINT fx_directory_local_path_restore(FX_MEDIA* media, CHAR* name);
UINT fx_directory_local_path_get(FX_MEDIA* media, CHAR** return_path_name);
int fx_closedir();
UINT fx_convert_posix_time(const time_t* time, UINT* year, UINT* month, UINT* day, UINT* hour, UINT* minute,
                           UINT* second);

// Present for the server; they do nothing.
UINT fx_directory_name_test(FX_MEDIA* media, CHAR* name);
UINT fx_directory_default_set(FX_MEDIA* media, CHAR* name);
UINT fx_directory_default_get(FX_MEDIA* media, CHAR** name);
UINT fx_file_best_effort_allocate(FX_FILE* file, ULONG size, ULONG* actual);
UINT fx_file_create(FX_MEDIA* media, CHAR* name);
UINT fx_file_attributes_set(FX_MEDIA* media, CHAR* name, UINT attributes);
UINT fx_file_allocate(FX_FILE* file, ULONG size);
UINT fx_directory_attributes_set(FX_MEDIA* media, CHAR* name, UINT attributes);
UINT fx_directory_first_entry_find(FX_MEDIA* media, CHAR* name);
UINT fx_directory_next_entry_find(FX_MEDIA* media, CHAR* name);
