// Where the fuse area starts.

#include "tarvel/efuse/efuse.h"

#include "tarvel/base/io.h"

namespace {

constexpr uint32_t kFuseControl = 0x411CF180;
constexpr uint32_t kUpperArea = 1u << 12;

}  // namespace

uint32_t efuse_addr_get() { return (tarvel_reg_read(kFuseControl) & kUpperArea) ? 0x411CF080u : 0x411CF000u; }
