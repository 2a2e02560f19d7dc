// The hex dump of an encoded message (dump_bsm and its kin).
#pragma once

#include <cstddef>

namespace j2735 {
// "size: N", the bytes eight to a row, then "dump complete "; always 0.
int dump(size_t size, const unsigned char* data);
}
