// The ADC's model as tests and board models see it (sim/ only).
#pragma once

#include <functional>

namespace sim::chip {

// Where a conversion takes its 10-bit sample from: called on each start of a conversion;
// a negative result means the converter never delivers one. Without a source it reads 0.
void adc_source_set(std::function<int()> source);

}  // namespace sim::chip
