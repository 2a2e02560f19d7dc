/*
 * Keeps register words, zero until written, in one static model that both the bus mapping and
 * memc_register reach, with a mutex around each access.
 */
#include "sim/chip/memc/memc_model.h"

#include <array>
#include <mutex>

#include "sim_bus.h"

namespace sim::memc {
namespace {

class MemcModel : public sim::bus::Device {
public:
    uint32_t read32(uint32_t offset) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // The offset wraps at the block size and loses its low two bits, so 0x106 reads word 1.
        return words_[(offset % kBlockBytes) / 4];
    }
    void write32(uint32_t offset, uint32_t value) override {
        std::lock_guard<std::mutex> lock(mutex_);
        words_[(offset % kBlockBytes) / 4] = value;
    }

private:
    std::mutex mutex_;
    std::array<uint32_t, kBlockBytes / 4> words_{};
};

MemcModel model;

}  // namespace

void memc_start() {
    static std::once_flag once;
    std::call_once(once, [] { sim::bus::map(kBase, kBlockBytes, &model, "memc"); });
}

uint32_t memc_register(uint32_t offset) { return model.read32(offset); }

}  // namespace sim::memc
