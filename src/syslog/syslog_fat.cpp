// The rotating-file syslog sink. Its start-up reports it unavailable in this system, so the
// writer below runs only for a caller that builds a context of its own.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "syslog/syslog_sinks.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/libc/posix_file.h"
#include "tarvel/platform/bug.h"
#include "tarvel/syslog/syslog_core.h"

namespace {

// Appends trace text to a numbered set of files, where 00 is the newest and higher numbers are
// older. A write rotates the set first when no file is open or the text would pass the size limit,
// so the first write is also what opens the file. The context carries the stream, its size and a
// magic number that is checked before the stream is used. The sink's own start-up ends with a null
// storage_instance, which makes the flush at the end of syslog_flush do nothing.
constexpr uint32_t kMagic = 0x526B38E6;
constexpr size_t kMaxPrefix = 10, kMaxPostfix = 4;
constexpr unsigned long kMaxFileSize = 10240;

const rot_log_conf builtin_conf = {4096, 10, "trace", ".log", "system"};
rot_log_context context;
rot_log_context* storage_instance = nullptr;
void (*storage_flush_hook)() = nullptr;

// "directory/prefixNNpostfix": one name for the files that are renamed and the one opened.
void file_name(const rot_log_conf& c, unsigned long n, char* out, size_t size) {
    // With the built-in settings, n = 3 gives "system/trace03.log". A name longer than the buffer
    // is cut, not written past its end.
    std::snprintf(out, size, "%s/%s%02lu%s", c.log_dir_name, c.log_perfix_name, n, c.log_postfix_name);
}

int rotate(rot_log_context* ctx) {
    const rot_log_conf& c = ctx->conf;
    FILE* fp = static_cast<FILE*>(ctx->fp);
    if (fp) std::fclose(fp);
    // Stays null if a later step fails, so the next write tries the rotation again instead of
    // using a closed stream.
    ctx->fp = nullptr;
    char from[64], to[64];
    file_name(c, c.max_log_files - 1, from, sizeof from);
    fw::remove(from);
    // Runs from the oldest file down so that each target name is already free: with 10 files, 09
    // is removed, then 08 becomes 09, and at last 00 becomes 01. With a single file the loop does
    // not run and 00 was simply removed.
    for (long n = long(c.max_log_files) - 2; n >= 0; --n) {
        file_name(c, (unsigned long)n, from, sizeof from);
        file_name(c, (unsigned long)n + 1, to, sizeof to);
        // A missing file is normal until the whole set has been filled once.
        if (fw::rename(from, to) == 0 || errno == ENOENT) continue;
        int code = errno;
        fw::printf("Failed file rename from %s to %s, code %d\n", from, to, code);
        fw::printf("Rotation failed");
        return -code;
    }
    if (ctx->fp) {
        fw::printf("File pointer already exists");
        fw::printf("Rotation failed");
        return -EEXIST;
    }
    file_name(c, 0, ctx->file_name, sizeof ctx->file_name);
    fp = fw::fopen(ctx->file_name, "a");
    if (!fp) {
        fw::printf("Could not open file");
        fw::printf("Rotation failed");
        return -ENOMEM;
    }
    ctx->fp = fp;
    struct stat st {};
    int rc = fw::stat(ctx->file_name, &st);
    if (rc != 0) fw::printf("File status failed with code %d\n", rc);
    BUG_ON(rc != 0);
    // Taken from the file itself, since opening with "a" keeps any content already there.
    ctx->current_size = int(st.st_size);
    return 0;
}

}  // namespace

int rot_log_check_conf(const rot_log_conf* conf) {
    if (!conf || !conf->log_perfix_name || !conf->log_postfix_name || !conf->log_dir_name) {
        fw::printf("One or more of the log names are NULL");
        return -EINVAL;
    }
    // The limits themselves are allowed: ".log" has exactly 4 characters and passes. The null test
    // above has to come first because strlen needs valid strings.
    if (std::strlen(conf->log_perfix_name) > kMaxPrefix || std::strlen(conf->log_postfix_name) > kMaxPostfix ||
        conf->max_size_per_file > kMaxFileSize)
        return -EINVAL;
    return 0;
}

rot_log_context* rot_log_get_instance(const rot_log_conf* conf) {
    rot_log_check_conf(conf);
    return nullptr;
}

void rot_log_init() {
    context = rot_log_context{};
    context.is_used = 0;
}

int syslog_fat_init() {
    rot_log_init();
    storage_instance = rot_log_get_instance(&builtin_conf);
    return -ENOMEM;   // no storage sink in this system
}

int rot_log_write(rot_log_context* ctx, const char* text) {
    if (!ctx || !text) return -EINVAL;
    if (ctx->magic_number != kMagic) {
        fw::printf("Wrong rotate magic number!");
        return -EINVAL;
    }
    if (ctx->current_size < 0) {
        fw::printf("Could not retrieve current file length");
        return ctx->current_size;
    }
    size_t len = std::strlen(text);
    // With a limit of 4096 and 4000 bytes in the file, a text of 96 still fits and one of 97
    // rotates. The test is not repeated after the rotation, so a text longer than the limit goes
    // whole into the new file.
    if (!ctx->fp || size_t(ctx->current_size) + len > ctx->conf.max_size_per_file) {
        int rc = rotate(ctx);
        if (rc != 0) return rc;
    }
    FILE* fp = static_cast<FILE*>(ctx->fp);
    if (std::fwrite(text, 1, len, fp) != len) {
        int code = std::ferror(fp);
        fw::printf("Could not write trace, error %d\n", code);
        return code;
    }
    ctx->current_size += int(len);
    if (storage_flush_hook) storage_flush_hook();
    return 0;
}

void rot_log_flush(rot_log_context* ctx) {
    if (!ctx) return;
    if (ctx->magic_number != kMagic) {
        fw::printf("Wrong rotate magic number!");
        return;
    }
    if (ctx->fp) std::fflush(static_cast<FILE*>(ctx->fp));
}

void syslog_flush() {
    // Flushing the file now would miss the lines still in the queue, so only the need for a flush
    // is recorded.
    if (!syslog_is_queue_empty()) {
        set_flush_required();
        return;
    }
    rot_log_flush(storage_instance);
}
