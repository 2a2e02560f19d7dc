// The NOR flash model (sim/ only): a parallel CFI flash with the AMD command set on a 16-bit bus,
// mapped at CPU address 0, its contents kept in a file of the unit's state folder (nor.bin).
#pragma once

#include <cstdint>
#include <string>

namespace sim::chip {

struct NorFlashConfig {
    std::string path;                  // the backing file, made (erased) when missing
    uint32_t size = 8u << 20;          // bytes
    uint32_t block_size = 64u << 10;   // bytes, one erase region
    bool answers_cfi = true;           // false: a chip that never shows the CFI signature
};

// Sets the model up (before the first access; again in tests to change the chip). The
// launcher gives the state folder's nor.bin; install_models() maps the model.
void nor_flash_configure(const NorFlashConfig& config);
void nor_flash_install();

}  // namespace sim::chip
