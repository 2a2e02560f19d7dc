// Reading and writing MIB configuration files through a module table.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mibconf/mibconf.h"
#include "tarvel/fs/file_replace.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/platform/vltr_os.h"

namespace {

constexpr const char* kFile = vltr_basename(__FILE__);
// Room for 80 characters of value text and the terminator. The get operations receive this size as
// their limit.
constexpr size_t kValueBuf = 81;

// Every value the module gives, in table order and row order.
vltr_rc_t write_attrs(FILE* out, const mibconf_module_t* module, void* context) {
    static const char kFunction[] = "mibconf_write";
    char value[kValueBuf];
    for (unsigned i = 0; i < module->attr_array_size; ++i) {
        const mibconf_attr_t& attr = module->attr_array_ptr[i];
        BUG_ON(attr.num_index_items > 1);
        // A scalar takes the same loop as a table, with one pass at index 0. A table with
        // max_index 3 is asked for rows 1, 2 and 3.
        mibconf_index_t first = attr.num_index_items == 0 ? 0 : 1;
        mibconf_index_t last = attr.num_index_items == 0 ? 0 : attr.max_index;
        for (mibconf_index_t index = first; index <= last; ++index) {
            vltr_rc_t rc = attr.get(context, &index, value, sizeof value);
            // A row that does not exist leaves a gap, not an end: without row 2, rows 1 and 3 are
            // still written, and the index in each line keeps their places.
            if (rc == VLTR_ERR_NOT_FOUND) continue;
            if (rc != VLTR_OK) {
                if (attr.num_index_items == 0)
                    VLTR_LOG_AT(LOG_ERR, kFile, kFunction, "Failed to get \"%s\", rc=%u", attr.name, rc);
                else
                    VLTR_LOG_AT(LOG_ERR, kFile, kFunction, "Failed to get \"%s.%li\", rc=%u", attr.name,
                                static_cast<long>(index), rc);
                // One value that cannot be read abandons the whole file, so a save never replaces
                // the old file with one that lacks this attribute.
                return rc;
            }
            int n = attr.num_index_items == 0
                        ? std::fprintf(out, "%s=%s\n", attr.name, value)
                        : std::fprintf(out, "%s.%li=%s\n", attr.name, static_cast<long>(index), value);
            if (n < 0) return VLTR_ERR_IO;
        }
    }
    return VLTR_OK;
}

// Saves of one file share its temporary and backup names: one save at a time.
vltr_once_t save_lock_once;
// One lock for all modules and paths, so saves of different files also wait for each other.
vltr_mutex_t save_lock;

void save_lock_create() {
    vltr_rc_t rc = vltr_mutex_create(&save_lock, "mibconf save");
    BUG_ON(rc != VLTR_OK);
}

// Holds the save lock for a scope, so every return path of mibconf_save releases it. The first
// guard creates the mutex through the once control, which also covers two threads saving for the
// first time together. Copying is barred because a second destructor would unlock again.
class save_guard {
public:
    save_guard() {
        vltr_once_run(&save_lock_once, save_lock_create);
        vltr_mutex_lock(&save_lock);
    }
    ~save_guard() { vltr_mutex_unlock(&save_lock); }
    save_guard(const save_guard&) = delete;
    save_guard& operator=(const save_guard&) = delete;
};

vltr_rc_t write_file(const mibconf_module_t* module, const char* temp, void* context) {
    static const char kFunction[] = "mibconf_save";
    FILE* out = fw::fopen(temp, "w");
    if (!out) {
        VLTR_LOG_AT(LOG_ERR, kFile, kFunction, "Couldn't open \"%s\" for writing, errno=%d", temp, errno);
        return VLTR_ERR_IO;
    }
    vltr_rc_t rc = VLTR_OK;
    if (std::fprintf(out, "%s=%s\n", "@module", module->name) < 0 ||
        std::fprintf(out, "%s=%s\n", "@revision", module->revision) < 0)
        rc = VLTR_ERR_IO;
    // After a failed header the values are skipped, but control still reaches the fclose below, so
    // the stream is closed on every path and the first error is the one returned.
    if (rc == VLTR_OK) rc = write_attrs(out, module, context);
    // The text reaches the file at the latest when the stream is closed: a failing close is a
    // failed save.
    if (std::fclose(out) != 0 && rc == VLTR_OK) rc = VLTR_ERR_IO;
    if (rc != VLTR_OK) VLTR_LOG_AT(LOG_ERR, kFile, kFunction, "Failed to close to file rc = %d", static_cast<int>(rc));
    return rc;
}

}  // namespace

vltr_rc_t mibconf_load(const mibconf_module_t* module, const char* path, void* context) {
    file_replace_names names;
    // When no companion names can be made for the path, the path itself is opened as given. The
    // names live at function scope because the chosen path may point into them.
    if (file_replace_names_make(path, &names)) path = file_replace_load_path(names, path);
    FILE* in = fw::fopen(path, "r");
    if (!in) {
        VLTR_LOG_AT(LOG_ERR, kFile, "mibconf_load", "Couldn't open \"%s\" for reading", path);
        return VLTR_ERR_IO;
    }
    // The stream is closed whatever the result, since mibconf_read leaves it open, and the result
    // is passed on unchanged.
    vltr_rc_t rc = mibconf_read(module, in, context);
    std::fclose(in);
    return rc;
}

vltr_rc_t mibconf_save(const mibconf_module_t* module, const char* path, void* context) {
    static const char kFunction[] = "mibconf_save";
    file_replace_names names;
    if (!file_replace_names_make(path, &names)) {
        VLTR_LOG_AT(LOG_ERR, kFile, kFunction, "Pathname \"%s\" is too long", path);
        return VLTR_ERR_INVALID_ARG;
    }
    const char* temp = names.temp;
    const char* backup = names.backup;

    // Taken before the temporary file is opened and held until return, so no other save can
    // overwrite that file between the writing and the move.
    save_guard guard;
    vltr_rc_t rc = write_file(module, temp, context);
    if (rc != VLTR_OK) return rc;   // the old file stays; the next save overwrites the temporary one
    file_replace_result moved = file_replace(temp, path, backup);
    // On a first save there is no old file to keep: said, but no error.
    if (moved.backup_errno != 0)
        VLTR_LOG_AT(moved.backup_errno == ENOENT ? LOG_INFO : LOG_ERR, kFile, kFunction,
                    "Failed to save bak file %s, errno=%d", backup, moved.backup_errno);
    // Only a failed move fails the save at this point. With backup_errno set and move_errno 0 the
    // new file is in place, and the result is success without a fresh backup.
    if (moved.move_errno != 0) {
        VLTR_LOG_AT(LOG_ERR, kFile, kFunction, "Failed to move temporary file %s, errno=%d", temp, moved.move_errno);
        return VLTR_ERR_IO;
    }
    return VLTR_OK;
}
