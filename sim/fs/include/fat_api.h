// The FAT file-system kit's programming interface as the firmware sees it (reentrant call set).
//
// Five drives, numbered 0..4 for the letters A..E. Each volume is a FAT file system on its medium:
// A: on the SD card (mmcsd_initfunc), B: on the translation layer's drive 1 over the NOR flash,
// D: on its drive 2 over a RAM image of a NOR flash (ftl_initfunc); a path never reaches outside
// its volume: ".." stops at the volume's root.
//
// Every thread registers with the kit (f_enterFS) before it calls anything else; each registered
// thread has its own current drive, a current folder per drive and a last error. A registration
// belongs to the kernel thread's control block until f_releaseFS (or the next f_enterFS). Calls return
// F_NO_ERROR (0) or one of the error codes below, and set the caller's last error either way.
//
// This header pulls in no host header beyond <cstddef>/<cstdint>: firmware code includes it.
#pragma once

#include <cstddef>
#include <cstdint>

// Error codes (0..39).
enum : unsigned char {
    F_NO_ERROR = 0,
    F_ERR_INVALIDDRIVE = 1,   // no such drive, or no driver attached to it
    F_ERR_NOTFORMATTED = 2,   // the medium holds no file system yet
    F_ERR_INVALIDDIR = 3,     // a folder on the path is missing or is a file
    F_ERR_INVALIDNAME = 4,    // a character FAT names may not hold, or an empty name
    F_ERR_NOTFOUND = 5,
    F_ERR_DUPLICATED = 6,     // the name exists already
    F_ERR_NOMOREENTRY = 7,    // the medium is full
    F_ERR_NOTOPEN = 8,        // not an open file handle
    F_ERR_EOF = 9,
    F_ERR_RESERVED = 10,
    F_ERR_NOTEMPTY = 11,      // folder not empty
    F_ERR_WRITEPROTECT = 12,
    F_ERR_ACCESSDENIED = 13,  // the path leaves its volume, or names no plain file or folder
    F_ERR_TASKNOTFOUND = 14,  // the calling thread did not register (f_enterFS)
    F_ERR_NOTPERMITTED = 15,  // a folder moved into itself, a volume root removed
    F_ERR_NOTREADY = 16,      // the kit has no state folder yet
    F_ERR_NULLPOINTER = 17,
    F_ERR_LOCKED = 19,
    F_ERR_INVALIDMEDIA = 20,  // the medium holds something other than a FAT file system
    F_ERR_BUSY = 22,          // the file is open
    F_ERR_READONLY = 23,      // writing a file opened for reading only
    F_ERR_INVALIDMODE = 24,
    F_ERR_INVALIDPOS = 25,
    F_ERR_INVALIDARG = 26,
    F_ERR_NAMETOOLONG = 27,   // a name above F_MAXNAME or a path above F_MAXPATH characters
    F_ERR_INITFUNC = 28,      // the driver's initialiser failed
    F_ERR_NOMEMORY = 29,
    F_ERR_TOOMANYFILES = 30,
    F_ERR_MEDIAERROR = 34,
    F_ERR_WRITEONLY = 38,     // reading a file opened for writing only
};

#define F_MAXDRIVES 5
#define F_MAXFILES 128    // open handles of the kit, over all threads
#define F_MAXNAME 255     // characters of one name
#define F_MAXPATH 255     // characters of a whole path, drive letter included

// FAT types handed to fm_format.
#define F_FAT12_MEDIA 1
#define F_FAT16_MEDIA 2
#define F_FAT32_MEDIA 3

// Attribute bits.
#define F_ATTR_READONLY 0x01
#define F_ATTR_HIDDEN 0x02
#define F_ATTR_SYSTEM 0x04
#define F_ATTR_VOLUME 0x08
#define F_ATTR_DIR 0x10
#define F_ATTR_ARC 0x20

// Seek origins.
#define F_SEEK_SET 0
#define F_SEEK_CUR 1
#define F_SEEK_END 2

typedef struct F_FILE F_FILE;   // an open file (opaque)
typedef struct F_DRIVER F_DRIVER;   // a media driver (opaque)

// A media driver's initialiser, handed to fm_initvolume with its parameter.
typedef F_DRIVER* (*F_DRIVERINIT)(unsigned long driver_param);

// Times and dates in directory-entry form: time = hour << 11 | minute << 5 | second / 2,
// date = (year - 1980) << 9 | month << 5 | day.
struct F_STAT {
    uint32_t filesize;
    uint16_t createtime;
    uint16_t createdate;
    uint16_t modifiedtime;
    uint16_t modifieddate;
    uint16_t lastaccessdate;
    unsigned char attr;
    int drivenum;
};

// A search: fm_findfirst fills it with the first match, fm_findnext with the next.
struct F_FIND {
    char filename[F_MAXNAME + 1];
    unsigned char attr;
    uint16_t ctime;   // modification time and date
    uint16_t cdate;
    uint32_t filesize;
    // The search itself; callers leave these alone.
    int find_drive;
    char find_dir[F_MAXPATH + 1];
    char find_pattern[F_MAXNAME + 1];
    char find_last[F_MAXNAME + 1];   // the name found last
};

struct F_SPACE {
    uint64_t total;
    uint64_t free;
    uint64_t used;
    uint64_t bad;
};

// Kit and thread set-up.
unsigned char fn_init(void);
int f_enterFS(void);   // F_NO_ERROR or an error code
void f_releaseFS(void);   // the calling thread's state is dropped

// Volumes.
unsigned char fm_initvolume(int drivenum, F_DRIVERINIT driver_init, unsigned long driver_param);
unsigned char fm_format(int drivenum, long fattype);
unsigned char fm_checkvolume(int drivenum);
unsigned char fm_getfreespace(int drivenum, F_SPACE* space);

// Files. Modes: "r", "r+", "w", "w+", "a", "a+".
F_FILE* fm_open(const char* filename, const char* mode);
unsigned char fm_close(F_FILE* file);
long fm_read(void* buf, long size, long count, F_FILE* file);          // items read
long fm_write(const void* buf, long size, long count, F_FILE* file);   // items written
unsigned char fm_seek(F_FILE* file, long offset, long whence);
long fm_tell(F_FILE* file);
unsigned char fm_flush(F_FILE* file);
int fm_eof(F_FILE* file);   // non-zero at the end of the file
unsigned char fm_ftruncate(F_FILE* file, unsigned long length);
unsigned char fm_fstat(F_FILE* file, F_STAT* stat);

// Names.
unsigned char fm_stat(const char* filename, F_STAT* stat);
unsigned char fm_delete(const char* filename);
unsigned char fm_mkdir(const char* dirname);
unsigned char fm_rmdir(const char* dirname);
unsigned char fm_move(const char* filename, const char* newname);
// Moves a file onto newname in one step, replacing a file there: newname names the old or the
// new file at every moment. Folders are refused (F_ERR_NOTPERMITTED).
unsigned char fm_replace(const char* filename, const char* newname);

// The calling thread's view.
unsigned char fm_chdrive(int drivenum);
int fm_getdrive(void);
unsigned char fm_chdir(const char* dirname);
unsigned char fm_getcwd(char* buffer, int maxlen);   // "/" or "/dir/sub", without the drive
unsigned char fm_findfirst(const char* filename, F_FIND* find);   // last name may hold * and ?
unsigned char fm_findnext(F_FIND* find);
int fm_getlasterror(void);

// Media: the flash translation layer's drives (0 NAND, which has none; 1 the NOR flash's
// file-system area through its driver; 2 the RAM image of a NOR flash that nor_drv_mem_ram_init
// hands over, erased there: it comes up unformatted), the SD card over SPI.
#define FTL_DRIVE_COUNT 3
unsigned char ftldrive_getmem(unsigned char ftl_drive, unsigned long* mem_size);
unsigned char ftldrive_setmem(unsigned char ftl_drive, void* mem, unsigned long mem_size);
F_DRIVER* ftl_initfunc(unsigned long driver_param);   // parameter: translation drive | 0x80000000
F_DRIVER* mmcsd_initfunc(unsigned long driver_param);
int nor_drv_mem_ram_init(unsigned long size, unsigned char* buffer);

// Ports the system supplies to the kit: the time and date stamped on directory entries.
struct t_psp_timedate {
    uint8_t sec;
    uint8_t min;
    uint8_t hour;
    uint8_t day;
    uint8_t month;
    uint16_t year;
};
void psp_getcurrenttimedate(t_psp_timedate* p_timedate);

// The SPI port the SD card's media driver reaches the card through (the system supplies it).
// mmcsd_initfunc's parameter is the address of the port's configuration, which the system
// defines. The unit number is ignored: there is one card. Results: 0 success, 1 failure.
struct mmcsd_spi_driver_config_t;
int psp_spi_init(const mmcsd_spi_driver_config_t* config);
void psp_spi_cs_lo(uint32_t unit);
void psp_spi_cs_hi(uint32_t unit);
int psp_spi_tx1(uint32_t unit, uint8_t data);
int psp_spi_tx(uint32_t unit, const uint8_t* data, uint32_t length);
int psp_spi_rx(uint32_t unit, uint8_t* buffer, uint32_t length);
int psp_spi_txrx(uint32_t unit, const uint8_t* src, uint8_t* dst, uint32_t length);
int psp_spi_get_baudrate(uint32_t unit, uint32_t* rate);
int psp_spi_set_baudrate(uint32_t unit, uint32_t rate);
int psp_spi_lock(uint32_t unit);
int psp_spi_unlock(uint32_t unit);
int psp_spi_register_isr(uint32_t unit, void (*isr)(void));
int psp_spi_start(uint32_t unit);
int psp_spi_stop(uint32_t unit);
int psp_spi_delete(uint32_t unit);
// The card's hardware hooks: set-up (0 success), card present, write protection.
int mmcsd_hw_init(void);
void mmcsd_hw_delete(void);
int mmcsd_hw_card_is_present(void);
int mmcsd_hw_card_is_wp(void);
