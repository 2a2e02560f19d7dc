/*
 * Backs the simulated NOR flash with a file in a per-test directory, so tests can prepare and
 * inspect its contents without going through the driver. The constructor writes the complete chip
 * image before it configures and installs the model, and the read and write helpers then work on
 * that same file. The watchdog kick only counts its calls, in a global that the tests reset
 * themselves.
 */
#include "nor_test_support.h"

#include <fstream>
#include <iterator>

#include "tarvel/nvm/nor_reserved_space.h"
#include "tarvel/nvm/nvm_deps.h"

namespace nor_test {

int gnss_kicks = 0;

void system_reservation() {
    static const t_nor_flash_reserved_space reservation = {1, 0x600000, 0x1C00000, 0, 0, 0};
    ftl_init(&reservation);
}

Flash::Flash(uint32_t size, uint32_t block, bool answers_cfi, const std::vector<uint8_t>& image) {
    config_ = {dir_.path() + "/nor.bin", size, block, answers_cfi};
    // Whatever the image does not cover stays 0xFF, the erased state of NOR flash. The image must
    // not be longer than size, because the copy runs to the image's end.
    std::vector<uint8_t> erased(size, 0xFF);
    std::copy(image.begin(), image.end(), erased.begin());
    std::ofstream(config_.path, std::ios::binary).write(reinterpret_cast<const char*>(erased.data()), size);
    sim::chip::nor_flash_configure(config_);
    sim::chip::nor_flash_install();
}

std::vector<uint8_t> Flash::bytes(uint32_t at, uint32_t len) const {
    std::ifstream in(config_.path, std::ios::binary);
    in.seekg(at);
    std::vector<uint8_t> out(len);
    in.read(reinterpret_cast<char*>(out.data()), len);
    return out;
}

void Flash::put(uint32_t at, const std::vector<uint8_t>& data) {
    sim::chip::nor_flash_configure(config_);   // unmaps the file, so the write below is seen
    std::fstream io(config_.path, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(at);
    io.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

}  // namespace nor_test

void gnss_wd_kick(uint32_t) { ++nor_test::gnss_kicks; }
