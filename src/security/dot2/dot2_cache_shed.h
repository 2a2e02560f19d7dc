// What the public-certificate cache shed: certificates that took the place of unverified ones,
// and certificates refused at a cache of verified ones only. A module of its own, so that a
// reader (the WAVE commands) links without the library's crypto.
#pragma once

#include <cstdint>

struct dot2_cache_shed {
    uint32_t replaced;
    uint32_t refused;
};
// Since the cache was last cleared.
dot2_cache_shed cm_cache_shed_get();
void cm_cache_shed_count(bool replaced);
void cm_cache_shed_reset();
