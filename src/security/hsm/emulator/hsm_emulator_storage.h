// The HSM emulator's key store: cells of fixed size behind one table of three operations, kept
// either in a flat file of cells (the file back end) or in a heap array lost at reset (the RAM
// back end). Each back end keeps its state in one static record. The back ends take no lock:
// the emulator serialises every call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "security/hsm/vtable/hsm_vtable.h"
#include "tarvel/platform/vltr_rc.h"

// One key cell; it is also the record of the key file (156 bytes, little-endian).
struct hsm_emulator_storage_cell_t {
    int32_t used;                                  // non-zero when the cell holds a key
    hsm_ecc_private_key_info_t private_key_info;
    uint8_t padding;
    ecc_scalar_t private_key;
    ecc_point_t public_key;                        // type 4 (uncompressed), also when empty
};
static_assert(sizeof(hsm_emulator_storage_cell_t) == 156);
static_assert(offsetof(hsm_emulator_storage_cell_t, private_key) == 8);
static_assert(offsetof(hsm_emulator_storage_cell_t, public_key) == 56);

// The empty cell: all zeros but the public key's point type.
hsm_emulator_storage_cell_t hsm_emulator_storage_cell_empty();

struct hsm_emulator_storage_vtable_t {
    // On entry *storage_num_cells_max is the number of cells wanted (0: use what is there), on
    // return the number available.
    vltr_rc_t (*init)(const char* nvm_file_path, uint32_t* storage_num_cells_max);
    vltr_rc_t (*cell_write)(uint32_t cell_index, const hsm_emulator_storage_cell_t* cell);
    vltr_rc_t (*cell_read)(uint32_t cell_index, hsm_emulator_storage_cell_t* cell);
};

vltr_rc_t hsm_emulator_storage_file_vtable_get(const hsm_emulator_storage_vtable_t** vtable);
vltr_rc_t hsm_emulator_storage_ram_vtable_get(const hsm_emulator_storage_vtable_t** vtable);

// Permission bits of a key file the file back end creates: readable and writable by its owner
// only, since the cells hold private keys in the clear.
constexpr unsigned HSM_EMULATOR_KEY_FILE_MODE = 0600;
