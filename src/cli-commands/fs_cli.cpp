// "fs" (whole volumes) and "file" (files through POSIX descriptors) on the console and Telnet1.
// Descriptors opened here belong to the system, not to the session: they stay open until
// "file -c".
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <strings.h>

#include "cli-commands/cli_commands.h"
#include "tarvel/fs/safefat.h"
#include "tarvel/fs/safefat_path.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/libc/posix_file.h"
#include "tarvel/platform/vltr_os.h"

namespace {

// Largest piece moved per read and write: a 10000-byte file goes as 4096, 4096 and 1808 bytes, and
// a last read of 0 ends the copy.
constexpr size_t kCopyChunk = 4096;
// Upper limit on the paths that one "fs list" can show; it sizes both the pointer array and the
// text block.
constexpr int kListMax = 255;
constexpr size_t kListPath = 250;

// Static, so a copy does not need 4 KiB of the calling task's stack. The price is that it is
// shared between shells, hence the lock.
uint8_t g_copy_buffer[kCopyChunk];
// One copy at a time uses the buffer; a second one waits for the first.
vltr_mutex_t g_copy_lock;

// The volume of a one-character digit word, or null after "Wrong Volume".
const safefat_vol_t* volume_of(cli_instance_t* cli, const char* word) {
    const safefat_vol_t* vol = nullptr;
    // The length test comes first, so an empty or longer word is refused before its first
    // character is used. "3" becomes index 3, and safefat_vol_get decides whether that volume
    // exists.
    if (std::strlen(word) != 1 || word[0] < '0' || word[0] > '9' || safefat_vol_get(unsigned(word[0] - '0'), &vol) != VLTR_OK) {
        cli_print(cli, "Wrong Volume");
        return nullptr;
    }
    return vol;
}

bool is_device(const char* path) { return std::strncmp(path, "/dev/", 5) == 0; }

// Only capital A to E count: "A:/log.txt" matches, "a:/log.txt" and "A:log.txt" do not. The tests
// stop at the first mismatch, so a short word is not read past its end.
bool has_drive_prefix(const char* path) {
    return path[0] >= 'A' && path[0] <= 'E' && path[1] == ':' && path[2] == '/';
}

// The usage for a first word '?' (0), the count line for a word count outside [min, max] (-1),
// else 1: go on.
int words_checked(cli_instance_t* cli, int argc, char** argv, const char* usage, int min, int max) {
    // The question is tested before the count, so "?" gets the usage even where one word would be
    // a wrong count. Callers return any result of 0 or less as their own.
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "%s", usage);
        return 0;
    }
    if (argc < min || argc > max) {
        cli_print(cli, "Invalid parameters number");
        return -1;
    }
    return 1;
}

// The descriptor of a word (base detection) that names an open file, or -1 after its refusal.
int file_fd(cli_instance_t* cli, const char* word) {
    char* end = nullptr;
    const long fd = std::strtol(word, &end, 0);
    char* path = nullptr;
    // No digits (end == word), trailing characters as in "3x", and negative or too large numbers
    // are refused before the cast to int. An empty path counts as not open.
    if (end == word || *end != '\0' || fd < 0 || fd > INT32_MAX || fd_get_file_path(int(fd), &path) != 0 || !path ||
        !path[0]) {
        cli_print(cli, "fd doesn't exist");
        return -1;
    }
    // Descriptors of devices can be looked up by number too, so the path is checked here and the
    // commands that take an fd cannot act on a device.
    if (is_device(path)) {
        cli_print(cli, "Device Operation is not supported");
        return -1;
    }
    return int(fd);
}

// ---- fs ----

int fs_volumes(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "Display Volumes INFO\n");
        return 0;
    }
    const safefat_vol_t* vol = nullptr;
    // Indexes are tried upwards from 0, and the first one refused ends the listing, so a volume
    // behind a gap in the numbering would not be shown.
    for (unsigned i = 0; safefat_vol_get(i, &vol) == VLTR_OK; ++i)
        cli_print(cli, "%s\t ID:%d\t  Name:%s\t Letter:%c", vol->type_name, int(vol->id), vol->name, vol->drive);
    return 0;
}

int fs_stat(cli_instance_t* cli, const char*, char** argv, int argc) {
    static constexpr const char* kUsage = "Display Volume STAT info\nusage: fs stat <Volume>\n<Volume> Volume ID (0-9)\n";
    // The count must be known to be good before argv[0] is used; the other commands keep this
    // order too.
    if (int go = words_checked(cli, argc, argv, kUsage, 1, 1); go <= 0) return go;
    const safefat_vol_t* vol = volume_of(cli, argv[0]);
    if (!vol) return -1;
    struct statvfs st{};
    const int rc = safefat_statvfs(vol->name, &st);
    if (rc != 0) {
        cli_print(cli, "stat function failed <%d>", rc);
        return -1;
    }
    // The casts make each argument match its conversion in the format. The block counts are
    // printed as unsigned int, whatever the width of their fields.
    cli_print(cli,
              "volume '%s' statvfs: \nBlock Size     %lu \nTotal Blocks   %u \nNum Block Free %u \nFile System ID %lu "
              "\nMax File Name  %lu \n",
              vol->name, static_cast<unsigned long>(st.f_bsize), unsigned(st.f_blocks), unsigned(st.f_bfree),
              static_cast<unsigned long>(st.f_fsid), static_cast<unsigned long>(st.f_namemax));
    return 0;
}

// The flag character of an optional flag word (its second character; 'a' when absent).
char flag_of(int argc, char** argv) { return argc > 1 ? argv[1][1] : 'a'; }

int fs_num(cli_instance_t* cli, const char*, char** argv, int argc) {
    static constexpr const char* kUsage = "Display Volume Files number\nusage: fs num <Volume> [<flag>]\n<Volume> Volume ID (0-9)\n\n<flag> "
                       "type of files: : \n  -o: Open files\n  -c: Closed files\n  -a: all files\n";
    if (int go = words_checked(cli, argc, argv, kUsage, 1, 2); go <= 0) return go;
    const safefat_vol_t* vol = volume_of(cli, argv[0]);
    if (!vol) return -1;
    // The dash itself is not examined: "-o" gives 'o', while the one-letter word "o" gives the
    // terminating zero and is refused below.
    const char flag = flag_of(argc, argv);
    // One lookup gives both the printed word and the validity: null means an unknown flag. 'a'
    // must map to an empty string, not null, to be accepted.
    const char* kind = flag == 'o' ? "OPEN" : flag == 'c' ? "CLOSE" : flag == 'a' ? "" : nullptr;
    if (!kind) {
        cli_print(cli, "flag is not supported");
        return -1;
    }
    int count = 0;
    if (fs_get_num_files(vol->name, flag, &count) != 0) {
        cli_print(cli, "Failure: %d", errno);
        return -1;
    }
    cli_print(cli, "Num Of %s files are: %d", kind, count);
    return 0;
}

int fs_list(cli_instance_t* cli, const char*, char** argv, int argc) {
    static constexpr const char* kUsage = "Display Volume Files list\nusage: fs list <Volume> [<flag>] \n<Volume> Volume ID (0-9)\n<flag> "
                       "type of files: : \n  -o: Open files\n  -a: all files\n";
    if (int go = words_checked(cli, argc, argv, kUsage, 1, 2); go <= 0) return go;
    const safefat_vol_t* vol = volume_of(cli, argv[0]);
    if (!vol) return -1;
    const char flag = flag_of(argc, argv);
    // Unlike "fs num", there is no 'c' here: closed files can be counted but not listed on their
    // own.
    const char* kind = flag == 'o' ? "OPEN" : flag == 'a' ? "All" : nullptr;
    if (!kind) {
        cli_print(cli, "flag is not supported");
        return -1;
    }
    // 255 slots of 250 bytes make 63750 bytes, taken from the heap. The trailing () zeroes them,
    // so a slot left unfilled reads as an empty path. With nothrow, a failed allocation gives null
    // and is reported rather than thrown.
    std::unique_ptr<char[]> store(new (std::nothrow) char[kListMax * kListPath]());
    if (!store) {
        cli_print(cli, "Failure: %d", ENOMEM);
        return -1;
    }
    char* list[kListMax];
    // Slot i starts at byte i * 250, so slot 2 is at 500. The pointers borrow from store and are
    // valid only while it lives.
    for (int i = 0; i < kListMax; ++i) list[i] = store.get() + i * kListPath;
    // The call is told how many slots there are but not how long each one is, so kListPath has to
    // agree with what it writes per slot.
    if (fs_get_pathes(vol->name, flag, kListMax, list) != 0) {
        cli_print(cli, "Failure: %d", errno);
        return -1;
    }
    cli_print(cli, "List of %s files", kind);
    // Counts printed paths, not slots, so the numbers run without gaps even if empty slots lie
    // between filled ones.
    int number = 0;
    for (char* path : list)
        if (path[0]) cli_print(cli, "FileNum :%d\tPath: %s", ++number, path);
    return 0;
}

int fs_sync(cli_instance_t* cli, const char*, char** argv, int argc) {
    static constexpr const char* kUsage = "Execute 'sync' operation on a specific volume\nusage: fs sync <Volume>\n<Volume> Volume ID (0-9)\n";
    if (int go = words_checked(cli, argc, argv, kUsage, 1, 1); go <= 0) return go;
    if (!volume_of(cli, argv[0])) return -1;
    fw::sync();
    return 0;
}

int fs_format(cli_instance_t* cli, const char*, char** argv, int argc) {
    static constexpr const char* kUsage = "Format volume\nusage: fs format <Volume>\n<Volume> Volume ID (0-9)\n";
    if (int go = words_checked(cli, argc, argv, kUsage, 1, 1); go <= 0) return go;
    // This command does its own lookup so that it can print the index and the code. A word that is
    // not one character long becomes -1, and a letter such as 'a' becomes 49; judging such indexes
    // is left to safefat_vol_get.
    const int index = std::strlen(argv[0]) == 1 ? argv[0][0] - '0' : -1;
    const safefat_vol_t* vol = nullptr;
    const vltr_rc_t rc = safefat_vol_get(unsigned(index), &vol);
    if (rc != VLTR_OK) {
        cli_print(cli, "failed to retrieve safefat information for volume %d, rc %d", index, int(rc));
        return -1;
    }
    // The volume's drive is made current before formatting, and a failure here ends the command
    // with the volume untouched. The fm_ calls report an error code, with 0 for success.
    if (unsigned char fat = fm_chdrive(vol->id); fat != 0) {
        cli_print(cli, "failed to change to volume %d, rc %d", index, int(fat));
        return -1;
    }
    // The FAT type comes from the volume's own table entry, so the user cannot choose another one
    // here.
    if (unsigned char fat = fm_format(vol->id, long(vol->fat_type)); fat != 0) {
        cli_print(cli, "failed to format volume %d, rc %d", index, int(fat));
        return -1;
    }
    return 0;
}

// ---- file ----

// Every "file" command frames its output with an empty line before and after it.
struct framed {
    cli_instance_t* cli;
    // Declare it first in a command: objects are destroyed in reverse order, so the closing line
    // comes after all other cleanup.
    explicit framed(cli_instance_t* c) : cli(c) { cli_print(cli, "%s", ""); }
    // Being a destructor, it also runs on the early returns, so refusals and usages are framed
    // like results.
    ~framed() { cli_print(cli, "%s", ""); }
};

int file_open(cli_instance_t* cli, const char*, char** argv, int argc) {
    framed frame(cli);
    if (int go = words_checked(cli, argc, argv, "Open file\nusage: file -o <path> <vol_id>\n", 2, 2); go <= 0) return go;
    const char* path = argv[0];
    if (is_device(path)) {
        cli_print(cli, "Device Operation is not supported");
        return -1;
    }
    const safefat_vol_t* vol = volume_of(cli, argv[1]);
    if (!vol) return -1;
    // Makes a relative path resolve on the chosen volume. The working directory is not put back
    // afterwards, so the change outlasts this command.
    fw::chdir(vol->name);
    // Only a path with a drive prefix can contradict the volume word; it has to begin with the
    // volume's name. Other paths rely on the directory change above.
    if (has_drive_prefix(path) && std::strncmp(path, vol->name, std::strlen(vol->name)) != 0) {
        cli_print(cli, "Volume and Path conflict");
        return -1;
    }
    // Creates a missing file but leaves out O_TRUNC, so the contents of an existing file are kept.
    const int fd = fw::open(path, O_RDWR | O_CREAT, 0666);
    if (fd < 0) {
        cli_print(cli, "Failure: Operation failed: reason %d", fd);
        return -1;
    }
    // The printed number is the only handle the user gets; the close, read, write and sync
    // commands take it as their first word.
    cli_print(cli, "Open file:%s, fd:%d", path, fd);
    return 0;
}

int file_close(cli_instance_t* cli, const char*, char** argv, int argc) {
    framed frame(cli);
    if (int go = words_checked(cli, argc, argv, "Close file\nusage: file -c <fd>\n", 1, 1); go <= 0) return go;
    const int fd = file_fd(cli, argv[0]);
    if (fd < 0) return -1;
    // The number has passed file_fd, so it named an open file that is not a device when it was
    // looked up.
    const int rc = fw::close(fd);
    if (rc != 0) {
        cli_print(cli, "Failure: Operation failed: reason %d", rc);
        return -1;
    }
    cli_print(cli, "close file:%d", fd);
    return 0;
}

int file_read(cli_instance_t* cli, const char*, char** argv, int argc) {
    framed frame(cli);
    if (int go = words_checked(cli, argc, argv, "Read from file\nusage: file -r <fd> <num_bytes> <offset>\n", 2, 3); go <= 0) return go;
    const int fd = file_fd(cli, argv[0]);
    if (fd < 0) return -1;
    // A word like "-1" wraps to the largest unsigned long; the size limit below then refuses it.
    const unsigned long count = std::strtoul(argv[1], nullptr, 0);
    const long offset = argc > 2 ? std::strtol(argv[2], nullptr, 0) : 0;
    // count + 1 must not wrap, and the buffer must be had.
    std::unique_ptr<char[]> text(count < 0x7fffffffUL ? new (std::nothrow) char[count + 1]() : nullptr);
    // Null means either a count over the limit or a failed allocation; both are reported as out of
    // memory.
    if (!text) {
        cli_print(cli, "Failure: Operation failed: reason %d", -ENOMEM);
        return -1;
    }
    // The offset is absolute, so earlier reads and writes do not shift it. The descriptor's
    // position does move, and a later "file -w" on it continues from where this read ended.
    const off_t at = fw::lseek(fd, offset, SEEK_SET);
    if (at < 0) {
        cli_print(cli, "Failure: Operation failed: reason %d", int(at));
        return -1;
    }
    // At most count bytes land in a zeroed buffer of count + 1, so the text is terminated even
    // when the file fills all of them. Fewer bytes than asked, as at the end of the file, is not
    // an error.
    const ssize_t got = fw::read(fd, text.get(), count);
    if (got < 0) {
        cli_print(cli, "Failure: Operation failed: reason %d", int(got));
        return -1;
    }
    // The text prints up to the first zero byte. As "file -w" stores a zero after each string,
    // reading across several writes shows only the first.
    cli_print(cli, "read file:%d, length:%d, text:%s", fd, int(count), text.get());
    return 0;
}

int file_write(cli_instance_t* cli, const char*, char** argv, int argc) {
    framed frame(cli);
    if (int go = words_checked(cli, argc, argv, "Write to file\nusage: file -w <fd> <string>\n", 2, 2); go <= 0) return go;
    const int fd = file_fd(cli, argv[0]);
    if (fd < 0) return -1;
    const size_t length = std::strlen(argv[1]);
    // Writes at the current position and includes the terminating zero: "abc" stores 4 bytes,
    // though the success message gives length 3.
    const ssize_t put = fw::write(fd, argv[1], length + 1);
    if (put < 0) {
        cli_print(cli, "Failure: Operation failed: reason %d", int(put));
        return -1;
    }
    // A negative result has already returned, so the cast to size_t cannot turn an error into a
    // huge count.
    if (size_t(put) != length + 1) {
        cli_print(cli, "Short write: %d of %d bytes stored", int(put), int(length + 1));
        return -1;
    }
    // Reported only once it is on the card: the buffered file and the kit keep nothing back.
    if (int rc = fw::fsync(fd); rc != 0) {
        cli_print(cli, "Failure: Sync failed: reason %d", rc);
        return -1;
    }
    cli_print(cli, "write file:%d, length:%d, text:%s", fd, int(length), argv[1]);
    return 0;
}

int file_delete(cli_instance_t* cli, const char*, char** argv, int argc) {
    framed frame(cli);
    if (int go = words_checked(cli, argc, argv, "Delete file\nusage: file -d <path>\n", 1, 1); go <= 0) return go;
    const char* path = argv[0];
    if (is_device(path)) {
        cli_print(cli, "Device Operation is not supported");
        return -1;
    }
    // A full path is required because the working directory depends on the last "file -o"; a
    // relative name could otherwise mean a different file from one call to the next.
    if (!has_drive_prefix(path)) {
        cli_print(cli, "Invalid path: Not a full path");
        return -1;
    }
    struct stat st{};
    // Looking the file up first lets a missing file be told apart from one that exists but cannot
    // be removed.
    if (int rc = fw::stat(path, &st); rc != 0) {
        cli_print(cli, "File %s is not accessible, rc=%d", path, rc);
        return -1;
    }
    if (int rc = fw::remove(path); rc != 0) {
        cli_print(cli, "Failure: delete failed: reason %d", rc);
        return -1;
    }
    cli_print(cli, "delete file success");
    return 0;
}

int file_sync(cli_instance_t* cli, const char*, char** argv, int argc) {
    framed frame(cli);
    if (int go = words_checked(cli, argc, argv, "Sync file (Flush)\nusage: file -f <fd>\n", 1, 1); go <= 0) return go;
    const int fd = file_fd(cli, argv[0]);
    if (fd < 0) return -1;
    if (int rc = fw::fsync(fd); rc == -1) {
        cli_print(cli, "Failure: Sync failed: reason %d", rc);
        return -1;
    }
    cli_print(cli, "sync file success");
    return 0;
}

int file_stat(cli_instance_t* cli, const char*, char** argv, int argc) {
    framed frame(cli);
    if (int go = words_checked(cli, argc, argv, "Get file stats\nusage: file -s <path>\n", 1, 1); go <= 0) return go;
    const char* path = argv[0];
    if (is_device(path)) {
        cli_print(cli, "Device Operation is not supported");
        return -1;
    }
    F_STAT st{};
    // Asks the FAT layer directly, because F_STAT carries the drive number and attribute that are
    // printed. The file is named by path and need not have been opened with "file -o".
    if (unsigned char rc = fm_stat(path, &st); rc != 0) {
        cli_print(cli, "Failure: Operation failed: reason %d", int(rc));
        return -1;
    }
    cli_print(cli, "stat: Name: %s\n\tDrive Number:\t%d\n\tFile Size:\t%d\n\tAttribute:\t%d\n", path, st.drivenum,
              int(st.filesize), int(st.attr));
    return 0;
}

// Owns one descriptor and closes it on scope exit; a negative value means nothing to close. Do not
// copy a holder, since both copies would close the same descriptor.
struct fd_holder {
    int fd = -1;
    ~fd_holder() {
        if (fd >= 0) fw::close(fd);
    }
};

// Holds the copy lock for a scope, so no return path can leave it locked. The lock must exist by
// then; fs_cli_register creates it before it registers the command.
struct copy_claim {
    copy_claim() { vltr_mutex_lock(&g_copy_lock); }
    ~copy_claim() { vltr_mutex_unlock(&g_copy_lock); }
};

// Whether two descriptors name one file (the table keeps full paths; FAT names ignore case).
bool same_file(int a, int b) {
    char* pa = nullptr;
    char* pb = nullptr;
    return fd_get_file_path(a, &pa) == 0 && fd_get_file_path(b, &pb) == 0 && pa && pb && strcasecmp(pa, pb) == 0;
}

int file_copy(cli_instance_t* cli, const char* command, char** argv, int argc) {
    framed frame(cli);
    // The checks are written out instead of using words_checked because too few words get a
    // message of their own and the usage includes the command path.
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "%s <source-path> <destination-path>", command);
        return 0;
    }
    if (argc < 2) {
        cli_print(cli, "Insufficient parameters");
        return -1;
    }
    if (argc > 2) {
        cli_print(cli, "Invalid parameters number");
        return -1;
    }
    if (is_device(argv[0]) || is_device(argv[1])) {
        cli_print(cli, "Device Operation is not supported");
        return -1;
    }
    // Taken before either file is opened and therefore released last: both descriptors are closed
    // before a waiting copy can start.
    copy_claim claim;
    fd_holder src{fw::open(argv[0], O_RDONLY)};
    if (src.fd < 0) {
        cli_print(cli, "Could not open file %s, error=%d", argv[0], errno);
        return -1;
    }
    // The destination is truncated only once it is known not to be the source.
    fd_holder dst{fw::open(argv[1], O_RDWR | O_CREAT, 0666)};
    if (dst.fd < 0) {
        cli_print(cli, "Could not open file %s, error=%d", argv[1], errno);
        return -1;
    }
    // Comparing the stored paths of open descriptors, not the typed words, lets a relative name
    // and the full path of one file match.
    if (same_file(src.fd, dst.fd)) {
        cli_print(cli, "Source and destination are the same file: %s", argv[1]);
        return -1;
    }
    // Without this, copying 100 bytes over a 300-byte file would leave the last 200 old bytes in
    // place.
    if (fw::ftruncate(dst.fd, 0) != 0) {
        cli_print(cli, "Could not open file %s, error=%d", argv[1], errno);
        return -1;
    }
    // Each round moves one chunk until a read returns 0. A failure in the middle returns at once,
    // leaving the destination with what was written so far; it is neither removed nor restored.
    for (;;) {
        const ssize_t got = fw::read(src.fd, g_copy_buffer, sizeof g_copy_buffer);
        if (got == 0) break;
        if (got < 0) {
            cli_print(cli, "read failed, error=%d", errno);
            return -1;
        }
        // Writes only the bytes just read: in the last round the rest of the buffer still holds
        // data from an earlier chunk.
        const ssize_t put = fw::write(dst.fd, g_copy_buffer, size_t(got));
        if (put < 0) {
            cli_print(cli, "write failed, error=%d", errno);
            return -1;
        }
        if (put < got) {
            cli_print(cli, "Short write: %d of %d bytes stored, copy stopped", int(put), int(got));
            return -1;
        }
    }
    // The copy is on the card before it is reported done.
    if (fw::fsync(dst.fd) != 0) {
        cli_print(cli, "write failed, error=%d", errno);
        return -1;
    }
    cli_print(cli, "Copy done");
    return 0;
}

// Lets cli_set_first_time recognise a shell that already has these commands. It belongs to this
// source alone, so other groups' registrations do not interfere.
cli_instance_t* g_seen[CLI_INSTANCE_TYPE_MAX + 1];

}  // namespace

void fs_cli_register(cli_instance_t* cli) {
    if (!cli_instance_is(cli, CLI_INSTANCE_TYPE_UART) && !cli_instance_is(cli, CLI_INSTANCE_TYPE_TELNET)) return;
    if (!cli_set_first_time(g_seen, cli)) return;
    // This point is reached once for each accepted shell, but they share one lock, so only the
    // first creates it.
    if (!g_copy_lock.created) vltr_mutex_create(&g_copy_lock, "file copy");
    constexpr int p = PRIVILEGE_UNPRIVILEGED, m = MODE_ANY;
    // The group word has no handler; the returned node serves as the parent for the subcommands
    // below.
    cli_command* fs = cli_register_command(cli, nullptr, "fs", nullptr, p, m, "File System");
    cli_register_command(cli, fs, "volumes", fs_volumes, p, m, "Display volumes PATH and ID");
    cli_register_command(cli, fs, "stat", fs_stat, p, m, "Display volumes space information");
    cli_register_command(cli, fs, "num", fs_num, p, m, "Display number of files in Volume");
    cli_register_command(cli, fs, "list", fs_list, p, m, "Display List of files in Volume");
    cli_register_command(cli, fs, "sync", fs_sync, p, m, "Execute 'sync' operation on volume");
    cli_register_command(cli, fs, "format", fs_format, p, m, "format volume");
    // The dashed words are subcommands in their own right, not options, so each has its own
    // handler and its argv starts after the dashed word.
    cli_command* file = cli_register_command(cli, nullptr, "file", nullptr, p, m, "File Operation");
    cli_register_command(cli, file, "-o", file_open, p, m, "open file");
    cli_register_command(cli, file, "-c", file_close, p, m, "close file ");
    cli_register_command(cli, file, "-r", file_read, p, m, "read from file");
    cli_register_command(cli, file, "-w", file_write, p, m, "write to file");
    cli_register_command(cli, file, "-d", file_delete, p, m, "delete file");
    cli_register_command(cli, file, "-f", file_sync, p, m, "sync file");
    cli_register_command(cli, file, "-s", file_stat, p, m, "Show file name, drive, size and attributes");
    cli_register_command(cli, file, "-cp", file_copy, p, m, "Copy file from source to destination path");
}
