// The chip's register bus as the firmware sees it.
//
// Register blocks are not memory: every access to a fixed chip address goes through these calls,
// which hand it to the device model registered for that address range. An access to an address
// no model claims stops the program with a message naming the address. Every access is also a
// preemption point of the kernel (pending interrupts are taken there).
//
// Memory the chip's devices read through descriptors (DMA rings, buffers) holds 32-bit bus
// addresses: bus_addr() converts a pointer (checked: it must lie below 4 GiB) and bus_ptr() converts
// back. On the chip both are the identity.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t chip_read32(uint32_t addr);
void chip_write32(uint32_t addr, uint32_t value);
uint16_t chip_read16(uint32_t addr);
void chip_write16(uint32_t addr, uint16_t value);
uint8_t chip_read8(uint32_t addr);
void chip_write8(uint32_t addr, uint8_t value);

// True when a model claims the address: callers that take an address from outside (a command
// line) check it first, so that a typo is answered with an error instead of stopping the unit.
bool chip_addr_mapped(uint32_t addr);

// Read-modify-write helpers: clear the bits of `clear`, then set those of `set`.
static inline void chip_modify32(uint32_t addr, uint32_t clear, uint32_t set) {
    chip_write32(addr, (chip_read32(addr) & ~clear) | set);
}

uint32_t bus_addr(const volatile void* ptr);
void* bus_ptr(uint32_t addr);

// Memory below 4 GiB that device models may be handed (the firmware's heap arena, DMA buffers).
// Never freed; `align` is a power of two.
void* bus_arena_alloc(size_t size, size_t align);
