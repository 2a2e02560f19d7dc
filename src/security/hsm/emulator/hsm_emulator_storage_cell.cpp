/*
 * Builds the empty cell both back ends fill a new store with.
 */
#include "security/hsm/emulator/hsm_emulator_storage.h"

hsm_emulator_storage_cell_t hsm_emulator_storage_cell_empty() {
    hsm_emulator_storage_cell_t cell{};
    cell.public_key.point_type = ECC_POINT_UNCOMPRESSED;
    return cell;
}
