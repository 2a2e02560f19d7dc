// The DMA controller's model as other models and tests see it (sim/ only).
#pragma once

#include <cstdint>

namespace sim::chip {

constexpr unsigned kDmaRequestInputs = 32;

// A device that asks the DMA controller for transfers on a request input (an SPI FIFO that has
// room or data, an I2S FIFO that wants samples). `dma_request` is called off the CPU, on the
// controller's own thread, without the controller's lock held.
class DmaRequester {
public:
    virtual ~DmaRequester() = default;
    virtual bool dma_request(unsigned input) = 0;
    // A channel serving `input` has stopped (its last item moved, or an error stop); called on
    // the controller's thread without its lock held.
    virtual void dma_stopped(unsigned input) { (void)input; }
};

void hdmac_requester_set(unsigned input, DmaRequester* requester);
// A requester's state changed: the controller looks at its waiting channels again.
void hdmac_kick();

// For tests: the next transfer started on `channel` stops at once with `stop_status` (1..4,
// an address or stop-request error) instead of moving data.
void hdmac_fail_next(unsigned channel, uint32_t stop_status);

}  // namespace sim::chip
