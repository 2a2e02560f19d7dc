// The ADC's model as tests and board models see it (sim/ only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace sim::chip {

// Where a conversion takes its 10-bit sample from: called on each start of a conversion;
// a negative result means the converter never delivers one. Without a source it reads 0.
void adc_source_set(std::function<int()> source);
// The TSSI sample FIFOs (device 0 at +0x10, device 1 at +0x14): push a sample word (bit 31 is
// the empty flag and is cleared), empty both, and the words a FIFO holds.
void adc_tssi_push(unsigned dev, uint32_t word);
void adc_tssi_clear();
size_t adc_tssi_level(unsigned dev);

}  // namespace sim::chip
