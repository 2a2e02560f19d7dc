// The VIC: vectored set-up, binding of VIC lines and the dispatcher every vectored line enters.

#include <array>
#include <utility>

#include "chip_cp15.h"
#include "tarvel/base/io.h"
#include "tarvel/base/low_level_init.h"
#include "tarvel/irq/irq.h"

namespace {

// Sets up vectored interrupts and routes each vectored line to the handler bound to it. Set-up
// gives every line in kVectoredLines its own stub as vector, and only then switches vectored mode
// on. An interrupt enters its stub, which passes the line number to the dispatcher; that looks up
// the handler in tarvel_isrs, calls it and clears the line. Set-up uses fixed register addresses,
// while binding and dispatching go through the bus base and the offset table.
constexpr uint32_t kVicBase = 0x4103C000;
constexpr uint32_t kVicControl = kVicBase + 0x00;
constexpr uint32_t kVicVectorAddress = kVicBase + 0x04;
constexpr uint32_t kVicVectorControl = kVicBase + 0x08;
constexpr uint32_t kVicMask = kVicBase + 0x0C;
constexpr uint32_t kVicUnmask = kVicBase + 0x10;
constexpr uint32_t kVicMode = kVicBase + 0x14;
constexpr uint32_t kVicClear = kVicBase + 0x18;
constexpr uint32_t kSctlrVectoredIrq = 1u << 24;

// The lines that get a vectored entry.
constexpr std::array<uint32_t, 11> kVectoredLines = {9, 12, 15, 16, 19, 20, 21, 22, 23, 30, 31};

// The entry stub of one line: on the chip the kernel port saves and restores the interrupted
// context around the call.
template <uint32_t Line>
void vic_entry_stub() {
    tarvel_irq_dispatcher(Line);
}

// Yields one stub address per entry of kVectoredLines, in the same order, so kStubs[i] belongs to
// kVectoredLines[i]. A stub takes no argument, hence the line number is a template parameter.
template <size_t... I>
constexpr std::array<void (*)(), sizeof...(I)> make_stubs(std::index_sequence<I...>) {
    return {&vic_entry_stub<kVectoredLines[I]>...};
}
constexpr auto kStubs = make_stubs(std::make_index_sequence<kVectoredLines.size()>{});

uint32_t vic_reg(uint32_t offset) { return g_tarvel_bus_base_p + offset; }

unsigned vic_unhandled;

}  // namespace

isrs_t tarvel_isrs;

// The vector address is written before the control word that names its line. The line ends up
// unmasked although no handler may be bound yet, so interrupts must still be off here.
void vic_register_irq(uint32_t line, uint32_t vector) {
    tarvel_reg_write(kVicVectorAddress, vector);
    tarvel_reg_write(kVicVectorControl, line | 0x80000000u);
    uint32_t unmasked = chip_read32(kVicUnmask);
    tarvel_reg_write(kVicUnmask, unmasked | (1u << line));
}

void arm_enable_vic_mode() {
    // This barrier completes the vector writes before the CPU changes mode; the one after the
    // SCTLR write makes the change hold for the instructions that follow.
    cpu_dsb();
    cp15_write(cp15_reg::SCTLR, cp15_read(cp15_reg::SCTLR) | kSctlrVectoredIrq);
    cpu_isb();
    tarvel_reg_write(kVicControl, 0xC0000000u);
}

void tarvel_vic_init() {
    for (size_t i = 0; i < kVectoredLines.size(); ++i)
        vic_register_irq(kVectoredLines[i], bus_addr(reinterpret_cast<const void*>(kStubs[i])));
    arm_enable_vic_mode();
}

void vic_irq_clear(uint32_t line) { tarvel_reg_write(kVicClear, 1u << line); }
void vic_irq_mask(uint32_t line) { tarvel_reg_write(kVicMask, 1u << line); }
void vic_irq_unmask(uint32_t line) { tarvel_reg_write(kVicUnmask, 1u << line); }

void vic_irq_mode(uint32_t line, int mode) {
    // One register holds the mode bits of all lines, so the others are read and written back
    // unchanged.
    uint32_t v = chip_read32(kVicMode);
    tarvel_reg_write(kVicMode, mode ? v | (1u << line) : v & ~(1u << line));
}

int tarvel_bind_isr(uint32_t line, irq_handler_t handler, void* dev) {
    if (line > 31) return -1;
    irq_entry_t& e = tarvel_isrs.isrs[line];
    if (e.isr) return -2;
    // Stored before the unmask, because a pending interrupt may enter the dispatcher at once, and
    // with an empty entry it would mask the line again.
    e = {handler, dev};
    tarvel_enable_intr(line);
    tarvel_isrs.isrs_count++;
    return 0;
}

void tarvel_unbind_isr(uint32_t line, irq_handler_t) {
    if (line >= 32) return;
    tarvel_disable_intr(line);
    irq_entry_t& e = tarvel_isrs.isrs[line];
    if (e.isr) tarvel_isrs.isrs_count--;
    e = {};
}

void tarvel_enable_intr(uint32_t line) {
    tarvel_reg_write(vic_reg(g_tarvel_irq_offsets.vic_unmask), 1u << line);
}

void tarvel_disable_intr(uint32_t line) {
    tarvel_reg_write(vic_reg(g_tarvel_irq_offsets.vic_mask), 1u << line);
}

void tarvel_vic_irq_clear(uint32_t line) {
    tarvel_reg_write(vic_reg(g_tarvel_irq_offsets.vic_clear), 1u << line);
}

irqreturn_t tarvel_irq_dispatcher(uint32_t line) {
    const irq_entry_t& e = tarvel_isrs.isrs[line & 31u];
    if (!e.isr) {
        // Nobody serves it: a device holding the line up would keep the CPU in interrupts, so it
        // stays masked until a handler is bound.
        tarvel_disable_intr(line);
        tarvel_vic_irq_clear(line);
        vic_unhandled++;
        return IRQ_NONE;
    }
    irqreturn_t rc = e.isr(line, e.dev);
    tarvel_vic_irq_clear(line);
    return rc;
}

unsigned tarvel_vic_unhandled_count() { return vic_unhandled; }
