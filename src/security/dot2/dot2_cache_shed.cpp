/*
 * Keeps two atomic counts, so reading needs no lock; each is loaded separately, not as one
 * snapshot.
 */
#include "security/dot2/dot2_cache_shed.h"

#include <atomic>

namespace {

std::atomic<uint32_t> replaced{0};
std::atomic<uint32_t> evicted{0};

}  // namespace

dot2_cache_shed cm_cache_shed_get() { return {replaced.load(), evicted.load()}; }

void cm_cache_shed_count(bool verified) { ++(verified ? evicted : replaced); }

void cm_cache_shed_reset() {
    replaced = 0;
    evicted = 0;
}
