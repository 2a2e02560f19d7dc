// Region-checked register accessors.
#include "cli-commands/safe_regs.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <span>

#include "chip_bus.h"
#include "tarvel/log/log.h"
#include "tarvel/rf/rf_ops.h"

namespace {

// Turns register requests for five kinds of space into bus accesses or RF driver calls, each after
// a check. The safe_ functions call a check helper first; it logs the reason for a refusal, and
// the access follows only if it returns true. MAC and PHY requests carry an offset or register
// number that is translated by interface, while chip and chip-select requests carry the bus
// address itself. RF requests go to the radio driver and depend on its interface being set up. The
// tables are constant, so no state is kept between calls.
struct region {
    uint32_t offset;
    uint32_t length;
};

// Counted in register numbers, not bytes: 0x1000 registers span 0x4000 bytes on the bus.
constexpr std::array<region, 1> kPhyRegions = {{{0x0, 0x1000}}};
// Byte offsets from the interface's MAC base. The last region, 0x180000 above 0x41000000, begins
// at 0x41180000, which is also interface 1's base.
constexpr std::array<region, 6> kMac0Regions = {{{0x0, 0x1000},
                                                 {0xC000, 0x2000},
                                                 {0xE000, 0x2000},
                                                 {0x15000, 0x1000},
                                                 {0x31800, 0x400},
                                                 {0x180000, 0x2000}}};
constexpr std::array<region, 1> kMac1Regions = {{{0x0, 0x2000}}};
// Absolute bus addresses. The first two regions adjoin at 0x41015000; the third ends just below
// 0x41200000.
constexpr std::array<region, 3> kTarvelRegions = {{{0x4100A000, 0xB000}, {0x41015000, 0xEF000}, {0x411CE000, 0x32000}}};
constexpr std::array<region, 3> kChipSelectRegions = {{{0x0, 0x2000000}, {0x2000000, 0x2000000}, {0x4000000, 0x100000}}};

constexpr std::array<uint32_t, 2> kMacBase = {0x41000000, 0x41180000};
constexpr std::array<uint32_t, 2> kPhyBase = {0x41005000, 0x411CD000};
constexpr uint32_t kRfPageMax = 32;

// Regions are half-open: {0x0, 0x1000} admits 0xFFF and refuses 0x1000. Subtracting the offset
// after the lower-bound test avoids an overflow that offset + length could have.
bool allowed(std::span<const region> table, uint32_t addr) {
    for (const region& r : table)
        if (addr >= r.offset && addr - r.offset < r.length) return true;
    return false;
}

// Callers evaluate this before the interface is validated, so it must take any value without
// indexing; block_check refuses a bad interface afterwards.
std::span<const region> mac_regions(int iface) {
    if (iface == 0) return kMac0Regions;
    return kMac1Regions;
}

bool iface_valid(int iface) { return iface == 0 || iface == 1; }

// Nothing may reach the bus at an address that no block answers: the unit would stop.
bool answers(uint32_t addr) { return chip_addr_mapped(addr); }

// Register numbers are scaled to words: register 0x10 of interface 0 is at 0x41005040. The
// interface indexes the base array directly, so it must already be 0 or 1.
uint32_t phy_addr(int iface, uint32_t reg) { return kPhyBase[iface] + 4 * reg; }
// Rounds down to a word: offset 0x15 of interface 0 gives 0x41000014. The regions are
// word-aligned, so rounding an allowed offset cannot leave its region.
uint32_t mac_addr(int iface, uint32_t offset) { return kMacBase[iface] + (offset & ~3u); }

// Both value and interface are passed to the format; one with a single conversion ignores the
// second, as printf permits.
void refusal(const char* func, const char* format, uint32_t value, int iface = 0) {
    char text[96];
    std::snprintf(text, sizeof text, format, value, iface);
    fw::syslog(LOG_ERR, "(%s) %s: %s", "safe_regs.c", func, text);
}

// A MAC or PHY register of an interface: allowed by the table and answered on the bus.
bool block_check(const char* func, const char* refused, bool in_table, int iface, uint32_t reg,
                 uint32_t (*bus)(int, uint32_t)) {
    // The interface test must come before any bus() call, because the translation indexes
    // two-entry base arrays.
    if (!iface_valid(iface) || !in_table) {
        refusal(func, refused, reg, iface);
        return false;
    }
    if (!answers(bus(iface, reg))) {
        refusal(func, "No register block answers at %08X", bus(iface, reg));
        return false;
    }
    return true;
}

// An address of the chip's space or the external chip-select space.
bool space_check(const char* func, uint32_t addr, uint32_t align, std::span<const region> table, bool write) {
    if (addr % align) {
        refusal(func, align == 4 ? "Illegal alignment (must be aligned to 4) address %08X, "
                                 : "Illegal alignment (must be aligned to 2) address %08X, ",
                addr);
        return false;
    }
    // The table is tested first, so the mapping query is made just for listed addresses. Both
    // failures give the same message.
    if (!allowed(table, addr) || !answers(addr)) {
        refusal(func, write ? "Illegal Tarvel register write access to %08X, " : "Illegal Tarvel register read access to %08X, ",
                addr);
        return false;
    }
    return true;
}

// The page is the part above the low byte: 0x20FF is page 32 and passes, 0x2100 is page 33 and is
// refused. This limit also means the callers' cast to uint16_t loses nothing.
bool rf_check(const char* func, int iface, uint32_t reg) {
    if ((reg >> 8) > kRfPageMax) {
        refusal(func, "Invalid page access %X", reg >> 8);
        return false;
    }
    // The transceiver answers once the radio's RF start has set up its interface.
    if (!iface_valid(iface) || rf_chip_channel_get(iface, nullptr, nullptr) != 0) {
        refusal(func, "No RF transceiver on interface %d", static_cast<uint32_t>(iface));
        return false;
    }
    return true;
}

// The conversions must stay in this order, register then interface, to match the arguments refusal
// passes.
constexpr char kPhyRefused[] = "Illegal PHY access to %08X, interface %d";
constexpr char kMacRefused[] = "Illegal MAC access to %08X, interface %d";

}  // namespace

void read_phy(int iface, uint32_t reg, uint32_t* value) { *value = chip_read32(phy_addr(iface, reg)); }

void write_phy(int iface, uint32_t reg, uint32_t value) {
    // The full fence keeps earlier memory accesses from being reordered after the register write;
    // write_mac has no such fence.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    chip_write32(phy_addr(iface, reg), value);
}

void read_mac(int iface, uint32_t offset, uint32_t* value) { *value = chip_read32(mac_addr(iface, offset)); }

void write_mac(int iface, uint32_t offset, uint32_t value) { chip_write32(mac_addr(iface, offset), value); }

// On a refusal *value is left untouched, so callers need the return code or an initial value.
int safe_read_phy(int iface, uint32_t reg, uint32_t* value) {
    if (!block_check(__func__, kPhyRefused, allowed(kPhyRegions, reg), iface, reg, phy_addr)) return -1;
    read_phy(iface, reg, value);
    return 0;
}

int safe_write_phy(int iface, uint32_t reg, uint32_t value) {
    if (!block_check(__func__, kPhyRefused, allowed(kPhyRegions, reg), iface, reg, phy_addr)) return -1;
    write_phy(iface, reg, value);
    return 0;
}

int safe_read_mac(int iface, uint32_t offset, uint32_t* value) {
    if (!block_check(__func__, kMacRefused, allowed(mac_regions(iface), offset), iface, offset, mac_addr)) return -1;
    read_mac(iface, offset, value);
    return 0;
}

int safe_write_mac(int iface, uint32_t offset, uint32_t value) {
    if (!block_check(__func__, kMacRefused, allowed(mac_regions(iface), offset), iface, offset, mac_addr)) return -1;
    write_mac(iface, offset, value);
    return 0;
}

int safe_read_rf(int iface, uint32_t reg, uint32_t* value) {
    if (!rf_check(__func__, iface, reg)) return -1;
    *value = read_rf(iface, uint16_t(reg));
    return 0;
}

int safe_write_rf(int iface, uint32_t reg, uint32_t value) {
    if (!rf_check(__func__, iface, reg)) return -1;
    // The driver takes 16-bit values, so the upper half is dropped: 0x12345 writes 0x2345.
    write_rf(iface, uint16_t(reg), uint16_t(value));
    return 0;
}

int safe_read_tarvel(uint32_t addr, uint32_t* value) {
    if (!space_check(__func__, addr, 4, kTarvelRegions, false)) return -1;
    *value = chip_read32(addr);
    return 0;
}

int safe_write_tarvel(uint32_t addr, uint32_t value) {
    if (!space_check(__func__, addr, 4, kTarvelRegions, true)) return -1;
    chip_write32(addr, value);
    return 0;
}

// Reads one 16-bit cell, zero-extended into *value; hence the alignment of 2.
int safe_read_extneded_chip_select(uint32_t addr, uint32_t* value) {
    if (!space_check(__func__, addr, 2, kChipSelectRegions, false)) return -1;
    *value = chip_read16(addr);
    return 0;
}

int safe_write_extneded_chip_select(uint32_t addr, uint32_t value) {
    if (!space_check(__func__, addr, 2, kChipSelectRegions, true)) return -1;
    // Just the low 16 bits reach the bus.
    chip_write16(addr, static_cast<uint16_t>(value));
    return 0;
}
