// Firmware images in the U-Boot legacy uImage format: a 64-byte big-endian header with a
// header CRC and a data CRC (standard CRC-32). Only integrity is checked: the format carries no
// signature, and only the console or a logged-in telnet user reaches the update.
#pragma once

#include <cstddef>

// 1 when the buffer holds a whole image whose magic and both CRCs are right, else 0. The
// buffer is only read.
int fw_uimage_valid(const void* uimg, size_t uimg_size);
