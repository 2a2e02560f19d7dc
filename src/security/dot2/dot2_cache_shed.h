// What the public-certificate cache shed: certificates that gave their place to a newcomer, those
// never in the chain of a verified message (replaced) and those that were, the least recently
// used (evicted). A module of its own, so that a reader (the WAVE commands) links without the
// library's crypto.
#pragma once

#include <cstdint>

struct dot2_cache_shed {
    uint32_t replaced;
    uint32_t evicted;
};
// Since the cache was last cleared.
dot2_cache_shed cm_cache_shed_get();
// One certificate gave way; `verified`: it had been in the chain of a verified message.
void cm_cache_shed_count(bool verified);
void cm_cache_shed_reset();
