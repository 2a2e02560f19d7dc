#include "tarvel/crypto/ecc_t5200_lib.h"

// The cores of this platform carry their arithmetic themselves: the image is the program header
// they check (the tag "T520" and the image length in words); the rest of the image is empty.
const std::array<uint32_t, 396> T5200_LIB = {0x54353230, 396};
