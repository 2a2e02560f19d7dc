// The NOR flash model over a fresh backing file per test, and the GNSS watchdog the partition
// rewrites keep alive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fat_test_support.h"
#include "sim_nor_flash.h"

namespace nor_test {

extern int gnss_kicks;

// The system's reservation: 6 MiB (8 MiB flash) or 28 MiB (32 MiB flash) at the bottom.
void system_reservation();

class Flash {
public:
    // An erased chip of the given geometry; `image` (if any) is put at its start first.
    explicit Flash(uint32_t size = 8u << 20, uint32_t block = 64u << 10, bool answers_cfi = true,
                   const std::vector<uint8_t>& image = {});
    std::vector<uint8_t> bytes(uint32_t at, uint32_t len) const;   // from the backing file
    void put(uint32_t at, const std::vector<uint8_t>& data);        // into the backing file, then remapped

private:
    fat_test::StateDir dir_;
    sim::chip::NorFlashConfig config_;
};

}  // namespace nor_test
