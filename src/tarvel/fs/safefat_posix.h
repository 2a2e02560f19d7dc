// Hands the FAT files and path operations to the descriptor layer; safeFAT_init calls it once
// the volumes are up.
#pragma once

void safefat_posix_register(void);
