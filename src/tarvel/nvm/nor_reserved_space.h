// The NOR flash space kept out of the file system's area: a bottom part (boot area and
// firmware partitions) and an optional top part, each sized for flashes of at most 8 MiB and
// for larger ones. The file-system start-up hands it over; the NOR driver reads it when it
// computes the area.
#pragma once

struct t_nor_flash_reserved_space {
    int nor_reserved_space_bot;
    unsigned long nor_reserved_space_bot_flash_8mb;
    unsigned long nor_reserved_space_bot_flash_32mb;
    int nor_reserved_space_top;
    unsigned long nor_reserved_space_top_8mb;
    unsigned long nor_reserved_space_top_32mb;
};

// Stores the reservation (when given) for the next probe of the flash.
void ftl_init(const t_nor_flash_reserved_space* reservation);
const t_nor_flash_reserved_space* get_reserved_space_configuration(void);
