// The SD card on an SPI bus (sim/ only): an SDHC card in SPI mode whose blocks are an image file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::board {

struct SdCardSettings {
    std::string image;          // the card's blocks
    uint64_t create_bytes = 0;  // made with this size (sparse) when missing; 0: a missing image is no card
    std::string trace;          // every command the card takes is appended to this file (empty: none)
};

// The card as the peer of SPI controller `spi_device`, its chip select on GPIO `cs_pin`. False
// (with the reason) when the image cannot be opened or made, is not a whole number of MiB (1 MiB
// or more), or is held by another running unit: then no card is fitted and the bus reads all
// ones. The card's size is the image's. While the card is fitted its image is locked (flock):
// exclusively, or shared when the image cannot be written; such a card is write-protected (its
// CSD says so, its writes fail), and `why` tells that too.
bool sd_card_install(unsigned spi_device, unsigned cs_pin, const SdCardSettings& settings, std::string* why);

// Tests: the commands the card has taken since the last call, one line each in the trace's form
// ("CMD17 arg=0x00000010 r1=0x00"; a multi-block run ends with its block count).
std::vector<std::string> sd_card_commands_take();

}  // namespace sim::board
