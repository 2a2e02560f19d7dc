// The SPI controllers' outside side (sim/ only): a device model on the far end of an SPI bus
// (the secure element, the serial bridge, an SD card) attaches to a controller as its peer.
#pragma once

#include <cstdint>

namespace sim::spi {

class Peer {
public:
    virtual ~Peer() = default;
    // One frame (8 or 16 bits): the controller shifts `mosi` out and the peer's answer in.
    // Called off the CPU, with no lock of the controller held.
    virtual uint16_t spi_exchange(uint16_t mosi) = 0;
    // The controller's transmit DMA transfer has stopped: the frames exchanged since the last
    // notice were one transfer. Called off the CPU, on the DMA controller's thread.
    virtual void spi_transfer_end() {}
};

constexpr unsigned kDeviceCount = 5;

// Attaches `peer` (null detaches) to controller `device`. A controller without a peer reads
// all ones, as an undriven data line does.
void attach(unsigned device, Peer* peer);

}  // namespace sim::spi
