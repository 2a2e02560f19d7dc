// The register bus as device models see it (sim/ only; firmware includes chip_bus.h).
#pragma once

#include <cstdint>
#include <string>

namespace sim::bus {

// A device model's register block. Offsets are relative to the base it was mapped at. Accesses
// of 8 and 16 bits default to the containing 32-bit word.
class Device {
public:
    virtual ~Device() = default;
    virtual uint32_t read32(uint32_t offset) = 0;
    virtual void write32(uint32_t offset, uint32_t value) = 0;
    virtual uint16_t read16(uint32_t offset);
    virtual void write16(uint32_t offset, uint16_t value);
    virtual uint8_t read8(uint32_t offset);
    virtual void write8(uint32_t offset, uint8_t value);
};

// Claims [base, base + size) for a model; the model must outlive the mapping. Overlapping an
// existing mapping is a fatal error.
void map(uint32_t base, uint32_t size, Device* device, std::string name);
void unmap(uint32_t base);
// True when a model claims `addr` (a register block rather than memory): bus masters such as the
// DMA controller reach such addresses through the bus.
bool is_mapped(uint32_t addr);

// Fatal error of the simulated platform: prints "sim: <message>" and ends the process.
[[noreturn]] void fatal(const std::string& message);

}  // namespace sim::bus
