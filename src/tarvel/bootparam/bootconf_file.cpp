// Loading "B:/boot.conf" into the table and saving the table back.

#include <cstdio>
#include <cstring>

#include "tarvel/bootparam/bootconf.h"
#include "tarvel/fs/file_replace.h"
#include "tarvel/libc/posix_file.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"

namespace {

// Moves the boot configuration between its file and the table. Loading lets
// file_replace_load_choice pick the file or its backup, then leaves the parsing to bootconf_read;
// saving writes a temporary file and hands it to file_replace. A load from the backup is noted in
// g_fallback until bootconf_load_report, to be called once logging works, reports it.
constexpr const char* kFile = vltr_basename(__FILE__);

// A load from the backup, until bootconf_load_report has logged it.
struct {
    bool pending = false;
    char path[file_replace_names::kPathMax + 1];
    file_replace_names names;
} g_fallback;

}  // namespace

vltr_rc_t bootconf_load(const char* pathname) {
    BUG_ON(!pathname);
    if (!bootconf_enabled()) return VLTR_OK;
    file_replace_names& names = g_fallback.names;
    if (file_replace_names_make(pathname, &names)) {
        const char* chosen = file_replace_load_choice(names, pathname);
        // Compares pointers, not text: getting back the very pointer passed in means the file
        // itself was chosen.
        g_fallback.pending = chosen != pathname;
        // The requested name is kept for the report, as pathname is about to be replaced by the
        // choice.
        if (g_fallback.pending) std::snprintf(g_fallback.path, sizeof g_fallback.path, "%s", pathname);
        pathname = chosen;
    }
    FILE* in = fw::fopen(pathname, "r");
    if (!in) {
        // Goes to the console because the load can run before syslog takes messages.
        fw::printf("ERROR %s: Couldn't open \"%s\" for reading\n", kFile, pathname);
        return VLTR_ERR_IO;
    }
    vltr_rc_t rc = bootconf_read(in);
    std::fclose(in);
    return rc;
}

vltr_rc_t bootconf_save(const char* pathname) {
    BUG_ON(!pathname);
    file_replace_names names;
    if (!file_replace_names_make(pathname, &names)) {
        VLTR_LOG(LOG_ERR, "Pathname \"%s\" is too long", pathname);
        return VLTR_ERR_INVALID_ARG;
    }
    const char* temp = names.temp;
    FILE* out = fw::fopen(temp, "w");
    if (!out) {
        VLTR_LOG(LOG_ERR, "Couldn't open \"%s\" for writing", temp);
        return VLTR_ERR_IO;
    }
    vltr_rc_t rc = VLTR_OK;
    const bootconf_array_t* table = bootconf_array_get();
    for (unsigned i = 0; i < table->num_of_entries && rc == VLTR_OK; ++i) {
        const bootconf_entry_t& e = table->entries[i];
        // The precision bounds the key at 32 characters. Key "a" with value "1" becomes the line
        // a=1.
        if (std::fprintf(out, "%.*s%c%s\n", static_cast<int>(strnlen(e.key, BOOTCONF_KEY_MAX)), e.key, '=',
                         e.value) < 0)
            rc = VLTR_ERR_IO;
    }
    // The text reaches the file at the latest when the stream is closed: a failing close is a
    // failed write too.
    if (std::fclose(out) != 0 && rc == VLTR_OK) rc = VLTR_ERR_IO;
    // Up to here only the temporary file was touched, so deleting it leaves the old configuration
    // as it was.
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to close to file rc = %s", vltr_rc_to_str(rc));
        fw::unlink(temp);
        return rc;
    }
    file_replace_result moved = file_replace(temp, pathname, names.backup);
    if (moved.move_errno != 0) {
        VLTR_LOG(LOG_ERR, "Failed to move temporary file %s, errno=%d", temp, moved.move_errno);
        return VLTR_ERR_IO;
    }
    return VLTR_OK;
}

void bootconf_load_report() {
    if (!g_fallback.pending) return;
    // Cleared before logging, so a second call stays silent until another load falls back.
    g_fallback.pending = false;
    file_replace_load_log(g_fallback.path, g_fallback.names.backup);
}
