// The unit's FAT volumes for network tests.

#include <cstdlib>
#include <string>

#include "fat_test_support.h"
#include "net_unit.h"
#include "sim_fs.h"
#include "sim_sd_card.h"
#include "tarvel/bootparam/bootparam_shm.h"
#include "tarvel/dma/hdmac.h"
#include "tarvel/fs/safefat.h"
#include "tarvel/spi/spi.h"

namespace net_unit {

std::string volumes_mount() {
    std::string state = temp_name("net-unit-state-XXXXXX");
    std::string dir = mkdtemp(state.data());
    remove_at_end(dir);
    sim::fs::set_state_dir(dir);
    // The SD card (A:) on SPI device 1 by DMA, a blank image in the state folder: the unit
    // formats it. The card's port mounts once per process.
    if (hdmac_init() != VLTR_OK || spi_driver_init() != VLTR_OK || hdmac_sw_init() != VLTR_OK) return "";
    if (!sim::board::sd_card_install(1, 30, {dir + "/sd.img", 64ull << 20, ""}, nullptr)) return "";
    // The NOR flash (B:) over the state folder's nor.bin, blank: the unit formats it.
    fat_test::flash_install(dir);
    if (safeFAT_sw_init() != VLTR_OK || safeFAT_init() != VLTR_OK) return "";
    return dir;
}

}  // namespace net_unit

// The file system reads its boot parameters from the boot loader's area; no watchdog runs here.
vltr_rc_t bootparam_get(const char* name, char* value, size_t* size) { return bootparam_shm_get(name, value, size); }
void wd_hw_kick(void) {}
