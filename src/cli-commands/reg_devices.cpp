// The table of register devices over the checked accessors.
#include "cli-commands/reg_devices.h"

#include <array>

#include "cli-commands/safe_regs.h"

namespace {

// Maps a device letter to its accessor pair and address step; the four adapters drop the interface
// argument so that the chip and chip-select accessors fit the same function pointers as the
// per-interface ones.
int chip_read(int, uint32_t addr, uint32_t* value) { return safe_read_tarvel(addr, value); }
int chip_write(int, uint32_t addr, uint32_t value) { return safe_write_tarvel(addr, value); }
int cs_read(int, uint32_t addr, uint32_t* value) { return safe_read_extneded_chip_select(addr, value); }
int cs_write(int, uint32_t addr, uint32_t value) { return safe_write_extneded_chip_select(addr, value); }

// Steps follow the accessors' addressing: 4 for byte-addressed 32-bit registers, 2 for 16-bit
// cells, 1 for register numbers.
constexpr std::array<reg_device_t, 5> kDevices = {{
    {'c', false, 4, chip_read, chip_write},
    {'e', false, 2, cs_read, cs_write},
    {'f', true, 1, safe_read_rf, safe_write_rf},
    {'m', true, 4, safe_read_mac, safe_write_mac},
    {'p', true, 1, safe_read_phy, safe_write_phy},
}};

}  // namespace

// The result points into the constant table and is not to be freed.
const reg_device_t* reg_device_find(char letter) {
    for (const reg_device_t& d : kDevices)
        if (d.letter == letter) return &d;
    return nullptr;
}
