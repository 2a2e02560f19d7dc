/*
 * Keeps the key cells in one heap array described by a static record. Initialisation with a
 * non-zero count replaces the whole array with empty cells, so earlier keys are gone; reads and
 * writes then copy whole cells by index. Init with a non-zero count must have succeeded before any
 * access, since a missing table or a bad index trips a bug check instead of returning an error.
 */
#include <cstdlib>

#include "security/hsm/emulator/hsm_emulator_storage.h"
#include "tarvel/crypto/crypto_wipe.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/libc/fw_malloc.h"

namespace {

constexpr const char* kSourcePath = "src/security/hsm/emulator/hsm_emulator_storage_ram";

struct hsm_emulator_storage_ram_t {
    hsm_emulator_storage_cell_t* table;
    uint32_t storage_num_cells_max;
};

// Static storage starts as a null table with count 0, so the first init wipes zero bytes and frees
// a null pointer.
hsm_emulator_storage_ram_t storage_ram;

vltr_rc_t hsm_emulator_storage_ram_init(const char* nvm_file_path, uint32_t* storage_num_cells_max) {
    // This back end takes no file, so a path given here is a caller's mistake.
    BUG_ON_AT(kSourcePath, nvm_file_path);
    BUG_ON_AT(kSourcePath, !storage_num_cells_max);
    // Nothing is allocated for a count of 0, and the caller's count stays 0.
    if (*storage_num_cells_max == 0) return VLTR_OK;
    // The old cells held private keys: wiped before the memory goes back to the heap.
    crypto_wipe(storage_ram.table, size_t(storage_ram.storage_num_cells_max) * sizeof(hsm_emulator_storage_cell_t));
    fw::free(storage_ram.table);
    // Cleared before the allocation, so that a failed malloc leaves no pointer to freed memory and
    // no stale count.
    storage_ram.table = nullptr;
    storage_ram.storage_num_cells_max = 0;
    const size_t size = size_t(*storage_num_cells_max) * sizeof(hsm_emulator_storage_cell_t);
    auto* table = static_cast<hsm_emulator_storage_cell_t*>(fw::malloc(size));
    if (!table) {
        fw::syslog(LOG_ERR, "(%s) %s: Cannot allocate storage ram buffer of size %zu", "hsm_emulator_storage_ram",
                   "hsm_emulator_storage_ram_init", size);
        return VLTR_ERR_NO_MEMORY;
    }
    const hsm_emulator_storage_cell_t empty = hsm_emulator_storage_cell_empty();
    // malloc returns uninitialised memory, so each cell is set before the table is published in
    // the record.
    for (uint32_t i = 0; i < *storage_num_cells_max; ++i) table[i] = empty;
    storage_ram.table = table;
    storage_ram.storage_num_cells_max = *storage_num_cells_max;
    return VLTR_OK;
}

vltr_rc_t hsm_emulator_storage_cell_ram_write(uint32_t cell_index, const hsm_emulator_storage_cell_t* cell) {
    BUG_ON_AT(kSourcePath, storage_ram.table == NULL);
    BUG_ON_AT(kSourcePath, cell_index >= storage_ram.storage_num_cells_max);
    BUG_ON_AT(kSourcePath, !cell);
    // The cell is copied by value, so the caller may wipe or reuse its own copy afterwards.
    storage_ram.table[cell_index] = *cell;
    return VLTR_OK;
}

vltr_rc_t hsm_emulator_storage_cell_ram_read(uint32_t cell_index, hsm_emulator_storage_cell_t* cell) {
    BUG_ON_AT(kSourcePath, storage_ram.table == NULL);
    BUG_ON_AT(kSourcePath, cell_index >= storage_ram.storage_num_cells_max);
    BUG_ON_AT(kSourcePath, !cell);
    *cell = storage_ram.table[cell_index];
    return VLTR_OK;
}

const hsm_emulator_storage_vtable_t hsm_emulator_ram_vtable = {
    hsm_emulator_storage_ram_init,
    hsm_emulator_storage_cell_ram_write,
    hsm_emulator_storage_cell_ram_read,
};

}  // namespace

vltr_rc_t hsm_emulator_storage_ram_vtable_get(const hsm_emulator_storage_vtable_t** vtable) {
    BUG_ON_AT(kSourcePath, vtable == NULL);
    *vtable = &hsm_emulator_ram_vtable;
    return VLTR_OK;
}
