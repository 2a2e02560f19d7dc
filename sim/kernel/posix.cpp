// The POSIX compatibility layer's start: the layer keeps its area for the run. No part of the
// system uses the layer's calls, so the area stays as it was handed over.

#include "tx_posix.h"

namespace {

bool posix_started = false;

}  // namespace

VOID* posix_initialize(VOID* posix_memory) {
    if (!posix_memory || posix_started) return nullptr;
    posix_started = true;
    return static_cast<UCHAR*>(posix_memory) + TX_POSIX_AREA_SIZE;
}
