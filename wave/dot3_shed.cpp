// Counters of what the stack shed, raised from any thread without a lock.
#include "wave/dot3_shed.h"

#include <array>
#include <atomic>

#include "wave/dot3_api.h"

namespace {

// The enum value is the index, so kDot3ShedKinds has to grow with dot3_shed: six kinds use 0 to 5.
std::array<std::atomic<uint32_t>, kDot3ShedKinds> counters{};

uint32_t of(dot3_shed kind) { return counters[static_cast<unsigned>(kind)].load(std::memory_order_relaxed); }

}  // namespace

// Relaxed order is enough because no other data is published through a counter.
void dot3_shed_count(dot3_shed kind) { counters[static_cast<unsigned>(kind)].fetch_add(1, std::memory_order_relaxed); }

void dot3_shed_reset() {
    for (auto& c : counters) c.store(0, std::memory_order_relaxed);
}

void dot3_shed_get(dot3_shed_counts* out) {
    if (!out) return;
    // Each counter is loaded on its own, so counts raised meanwhile may show in some fields only.
    out->rx_no_memory = of(dot3_shed::rx_no_memory);
    out->wsm_queue_full = of(dot3_shed::wsm_queue_full);
    out->event_dropped = of(dot3_shed::event_dropped);
    out->avail_refused = of(dot3_shed::avail_refused);
    out->avail_replaced = of(dot3_shed::avail_replaced);
    out->send_no_memory = of(dot3_shed::send_no_memory);
}
