// What the V2X test application's operations share: words as numbers, an interface's TSF and
// the wait for the frame pool.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "tarvel/wlan/wlan_mac.h"
#include "tx_api.h"
#include "v2x/v2x_hw_service.h"

namespace v2x_test {

inline unsigned long number(const char* text) { return std::strtoul(text, nullptr, 0); }

// Interface 1 or 2's TSF in microseconds.
inline uint64_t tsf_us(int if_index) {
    uint32_t tsf[2] = {0, 0};
    wlan_get_TsfCounter(if_index - 1, tsf);
    return uint64_t(tsf[1]) << 32 | tsf[0];   // {low, high}
}

// After a send refused for a used-up frame pool: waits until a quarter of it is back. Retrying
// at once would log a refusal per try, and the console's log output would set the pace.
inline void pool_wait() {
    v2x_hw_pool_stats_t pools{};
    do {
        tx_thread_sleep(1);
        v2x_hw_pool_stats_get(&pools);
    } while (pools.packets_free < pools.pool_size / 4 || pools.blocks_free < pools.pool_size / 4);
}

}  // namespace v2x_test
