/*
 * Keeps the key cells in one flat file, with cell i at byte offset i * 156. Initialisation either
 * writes a new file of empty cells or opens the existing one and derives the cell count from its
 * size. It must run before any cell access, because the open handle and the count live in one
 * static record that reads and writes rely on. Each access checks that record, seeks to the cell
 * and transfers one whole cell; a write is also synchronised before it reports success.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "security/hsm/emulator/hsm_emulator_storage.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/libc/posix_file.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"

namespace {

constexpr const char* kModule = "hsm_emulator_storage_file";
constexpr const char* kSourcePath = "src/security/hsm/emulator/hsm_emulator_storage_file";
constexpr size_t kCellSize = sizeof(hsm_emulator_storage_cell_t);

// The path pointer is kept, not copied. The count bounds every cell index, and the handle is -1
// whenever no file is open.
struct hsm_emulator_storage_file_t {
    const char* nvm_file_path;
    int file_handle;
    uint32_t storage_num_cells_max;
};

// The handle starts at -1 because 0 is a valid descriptor; plain zero initialisation would look
// like an open file.
hsm_emulator_storage_file_t storage_file = {nullptr, -1, 0};

// Opening when a handle is already held keeps that handle and succeeds, so no descriptor is leaked
// by overwriting it.
vltr_rc_t hsm_emulator_storage_file_open() {
    if (storage_file.file_handle != -1) {
        VLTR_LOG_AT(LOG_WARNING, kModule, "hsm_emulator_storage_file_open", "File already open...");
        return VLTR_OK;
    }
    storage_file.file_handle = fw::open(storage_file.nvm_file_path, O_RDWR);
    return storage_file.file_handle == -1 ? VLTR_ERR_IO : VLTR_OK;
}

// Does nothing when no file is open, so init and the error paths can call it without checking
// first.
void hsm_emulator_storage_file_close() {
    if (storage_file.file_handle == -1) return;
    fw::close(storage_file.file_handle);
    storage_file.file_handle = -1;
}

// A new file of `count` empty cells, destroying any earlier content; left open for reading and
// writing.
vltr_rc_t hsm_emulator_storage_file_create(uint32_t count) {
    constexpr const char* func = "hsm_emulator_storage_file_create";
    // O_TRUNC discards the old cells at once, so a failure further on does not bring them back.
    storage_file.file_handle = fw::open(storage_file.nvm_file_path, O_WRONLY | O_CREAT | O_TRUNC,
                                        HSM_EMULATOR_KEY_FILE_MODE);
    if (storage_file.file_handle == -1) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Cannot open file for re-write: %s, errno: %d", storage_file.nvm_file_path, errno);
        return VLTR_ERR_IO;
    }
    const hsm_emulator_storage_cell_t empty = hsm_emulator_storage_cell_empty();
    for (uint32_t i = 0; i < count; ++i) {
        const ssize_t len = fw::write(storage_file.file_handle, &empty, kCellSize);
        // A short write counts as a failure too: a partial cell would leave a size that is no
        // multiple of 156, which init refuses.
        if (len != static_cast<ssize_t>(kCellSize)) {
            VLTR_LOG_AT(LOG_ERR, kModule, func, "Failed to write to the file: len: %d, errno: %d", static_cast<int>(len), errno);
            hsm_emulator_storage_file_close();
            return VLTR_ERR_IO;
        }
    }
    // The handle used for filling is write-only, so the file is closed and opened again for both
    // reading and writing before cells are accessed.
    hsm_emulator_storage_file_close();
    const vltr_rc_t rc = hsm_emulator_storage_file_open();
    if (rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Opening a new file failed %d", static_cast<int>(rc));
        hsm_emulator_storage_file_close();
        return rc;
    }
    return VLTR_OK;
}

vltr_rc_t hsm_emulator_storage_file_init(const char* nvm_file_path, uint32_t* storage_num_cells_max) {
    BUG_ON_AT(kSourcePath, !nvm_file_path);
    BUG_ON_AT(kSourcePath, !storage_num_cells_max);
    fs_thread_enable();
    // A repeated init first drops the handle of the previous file; otherwise the open below would
    // overwrite and leak it.
    hsm_emulator_storage_file_close();
    storage_file.nvm_file_path = nvm_file_path;
    storage_file.storage_num_cells_max = *storage_num_cells_max;

    // A non-zero count means "start afresh": any keys in the file are destroyed. Only a count of 0
    // preserves the existing content.
    if (*storage_num_cells_max > 0) {
        const vltr_rc_t rc = hsm_emulator_storage_file_create(*storage_num_cells_max);
        if (rc != VLTR_OK) {
            // With the count back at 0 no index passes the range check after a failed creation.
            storage_file.storage_num_cells_max = 0;
            VLTR_LOG_AT(LOG_ERR, kModule, "hsm_emulator_storage_file_init", "Creating a new file failed %d", static_cast<int>(rc));
        }
        return rc;
    }

    storage_file.file_handle = fw::open(nvm_file_path, O_RDWR);
    // The caller's count is still the 0 it passed in, and with the handle at -1 later cell
    // accesses return VLTR_ERR_INVALID_STATE.
    if (storage_file.file_handle == -1) return VLTR_OK;   // no file yet: no cells
    struct stat st {};
    const int ret = fw::fstat(storage_file.file_handle, &st);
    if (ret != 0) {
        VLTR_LOG_AT(LOG_WARNING, kModule, "hsm_emulator_storage_file_init", "Error getting size of file: %s does not exist, ret=%d",
                 nvm_file_path, ret);
        hsm_emulator_storage_file_close();
        return VLTR_ERR_IO;
    }
    const unsigned long size = static_cast<unsigned long>(st.st_size);
    // The file has no header, so its size is the one check on its form: 1560 bytes give 10 cells,
    // 1500 bytes are refused, and an empty file gives 0 cells.
    if (size % kCellSize != 0) {
        VLTR_LOG_AT(LOG_ERR, kModule, "hsm_emulator_storage_file_init", "Size of file: %s (size = %lu) is not a multiple of %zu",
                 nvm_file_path, size, kCellSize);
        hsm_emulator_storage_file_close();
        return VLTR_ERR_IO;
    }
    storage_file.storage_num_cells_max = static_cast<uint32_t>(size / kCellSize);
    *storage_num_cells_max = storage_file.storage_num_cells_max;
    return VLTR_OK;
}

// The checks both cell accesses start with, and the seek to the cell.
vltr_rc_t cell_seek(const char* func, uint32_t cell_index, const void* cell, bool for_write) {
    fs_thread_enable();
    // Covers access before init as well as after an init that found or left no open file.
    if (storage_file.file_handle == -1) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "File is not open");
        return VLTR_ERR_INVALID_STATE;
    }
    BUG_ON_AT(kSourcePath, !cell);
    // Without this check a write past the end would extend the file, and the next init would count
    // the extra cells.
    if (cell_index >= storage_file.storage_num_cells_max) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "cell_index (%lu) not in the range of storage_num_cells(%u)",
                 static_cast<unsigned long>(cell_index), storage_file.storage_num_cells_max);
        return VLTR_ERR_OUT_OF_BOUNDS;
    }
    // The product is computed as off_t: cell 3 starts at 3 * 156 = 468. The position belongs to
    // the shared handle, so no other access may come between this seek and the transfer that
    // follows it.
    if (fw::lseek(storage_file.file_handle, off_t(kCellSize) * cell_index, SEEK_SET) < 0) {
        if (for_write)
            VLTR_LOG_AT(LOG_ERR, kModule, func, "lseek failed, errno=%d", errno);
        else
            VLTR_LOG_AT(LOG_ERR, kModule, func, "lseek failed, errno: %d", errno);
        return VLTR_ERR_IO;
    }
    return VLTR_OK;
}

vltr_rc_t hsm_emulator_storage_cell_file_read(uint32_t cell_index, hsm_emulator_storage_cell_t* cell) {
    constexpr const char* func = "hsm_emulator_storage_cell_file_read";
    vltr_rc_t rc = cell_seek(func, cell_index, cell, false);
    if (rc != VLTR_OK) return rc;
    const ssize_t len = fw::read(storage_file.file_handle, cell, kCellSize);
    // After a short read the caller's cell may be partly filled, so its content counts only when
    // VLTR_OK is returned.
    if (len != static_cast<ssize_t>(kCellSize)) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Failed to read from the file: len: %d, errno: %d", static_cast<int>(len), errno);
        return VLTR_ERR_IO;
    }
    return VLTR_OK;
}

vltr_rc_t hsm_emulator_storage_cell_file_write(uint32_t cell_index, const hsm_emulator_storage_cell_t* cell) {
    constexpr const char* func = "hsm_emulator_storage_cell_file_write";
    vltr_rc_t rc = cell_seek(func, cell_index, cell, true);
    if (rc != VLTR_OK) return rc;
    const ssize_t len = fw::write(storage_file.file_handle, cell, kCellSize);
    if (len != static_cast<ssize_t>(kCellSize)) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Failed to write to the file: len: %d, errno: %d", static_cast<int>(len), errno);
        return VLTR_ERR_IO;
    }
    // Success is reported only once the cell has been synchronised. A file system without fsync
    // (ENOSYS) is accepted, and there the write alone has to do.
    if (fw::fsync(storage_file.file_handle) != 0 && errno != ENOSYS) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Failed to synchronize file (errno=%d)", errno);
        return VLTR_ERR_IO;
    }
    return VLTR_OK;
}

const hsm_emulator_storage_vtable_t hsm_emulator_file_vtable = {
    hsm_emulator_storage_file_init,
    hsm_emulator_storage_cell_file_write,
    hsm_emulator_storage_cell_file_read,
};

}  // namespace

vltr_rc_t hsm_emulator_storage_file_vtable_get(const hsm_emulator_storage_vtable_t** vtable) {
    BUG_ON_AT(kSourcePath, vtable == NULL);
    *vtable = &hsm_emulator_file_vtable;
    return VLTR_OK;
}
