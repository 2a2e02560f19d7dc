// Directory-entry times: the port's clock (psp_getcurrenttimedate) stamps what the kit writes,
// the host keeps it as the file's modification time (seconds since 1970, UTC), and the kit
// reads it back as FAT time and date words. The unit's local time is UTC.
#pragma once

#include <cstdint>

namespace sim::fs {

// The port's time and date now; 1980-01-01 00:00:00 for fields the port leaves alone or for
// a date FAT cannot hold.
int64_t port_time_now();

// FAT words for a time; times outside 1980..2107 are held at the nearer end.
void fat_time_from_posix(int64_t seconds, uint16_t& time, uint16_t& date);
// And back; a date word without a valid month or day reads as 1980-01-01.
int64_t fat_time_to_posix(uint16_t time, uint16_t date);

}  // namespace sim::fs
