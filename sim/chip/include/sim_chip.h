// Set-up of the chip's device models (sim/ only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace sim::chip {

// Maps every model of the chip onto the bus; the launcher and firmware tests call it once.
void install_models();

// The system-control block: sample-on-reset straps (bit 5 set selects the 240 MHz clock).
void sysctl_set_strap(uint32_t value);
// The CPU clock the straps select, in Hz.
uint32_t cpu_clock_hz();

// CP15 model, for tests: the count of data-cache lines cleaned and invalidated so far.
struct CacheCounters {
    uint64_t cleaned;
    uint64_t invalidated;
};
CacheCounters cp15_cache_counters();

// GPIO pins as the board sees them: drive an input pin's level from outside, read a pin and
// whether the driver made it an output.
void gpio_drive(unsigned pin, bool level);
bool gpio_level(unsigned pin);
// Calls `watcher` with the new level each time the firmware changes output pin `pin` (null
// removes it). The watcher runs in the writer's thread and must not touch the GPIO model.
void gpio_watch(unsigned pin, std::function<void(bool)> watcher);
bool gpio_is_output(unsigned pin);
// True while the firmware has the pin's interrupt enabled (unmasked).
bool gpio_interrupt_enabled(unsigned pin);

// Calls `watcher` with the register's index (0 to 4) and its new value each time the firmware
// writes an IO-mux configuration register; the watcher runs in the writer's thread.
void iomux_watch(std::function<void(unsigned, uint32_t)> watcher);

// Timers, for tests: the next read of the timer's current value finds it just wrapped (its
// interrupt raised), as if the wrap fell between two reads of the firmware.
void timer_wrap_on_next_read(unsigned timer);

// The radios' MAC blocks. A PPS edge at `edge_ns` on the clock loads the TSF counters written in
// PPS mode, as if loaded at that moment (the caller may come a little after it).
void tsf_pps_edge(uint64_t edge_ns);
void tsf_pps_edge();   // an edge now
// Test setting: the version both blocks report (0x04020000 unless set).
void mac_version_set(uint32_t version);
// What a MAC counts: frames sent and received (the 16-bit counts of 0x024), frames with a good
// CRC (0x870) and with an FCS failure (0x08C), and frames discarded at the end of their time to
// live. The radio's engines count with mac_count; the statistics unit of the common range reads
// the 32-bit totals of frames sent and TTL discards.
enum class MacCount { sent, received, crc_ok, fcs_fail, ttl_discard };
void mac_count(unsigned dev, MacCount what, uint32_t n = 1);
uint32_t mac_count_total(unsigned dev, MacCount what);
// The GRFI blocks: true while the first TX-signals word of the transmit sequence ends it
// (0x80000000), so that the transmitter radiates nothing.
bool grfi_tx_silenced(unsigned id);
// The PHY blocks, for tests: a counter the counter port reads, the count of readings another
// thread broke into, every write since the last take (register, value) in order, and the values
// loaded into a table port (95, 96, 97, 161, 162, 383) since then. Writes are logged from the
// first take on.
void phy_counter_set(unsigned dev, unsigned n, uint32_t value);
unsigned phy_counter_interleaved(unsigned dev);
std::vector<std::pair<uint32_t, uint32_t>> phy_writes_take(unsigned dev);
std::vector<uint32_t> phy_table(unsigned dev, uint32_t reg);
// The DC-offset estimator's source: the residual DC sums {real, imaginary} of a gain (0 HIGH,
// 1 MID, 2 LOW) on a device, as the transceiver model works them out; installed by the board.
// A PHY register as the block holds it (for the board's models).
uint32_t phy_register(unsigned dev, uint32_t reg);
// What the receiver's front end tells the PHY: the last frame's RSSI (registers 120/121), the busy
// threshold in dBm that register 414 sets, and time with the channel above it (415 reads it in
// 8 us units and clears it).
void phy_rssi_set(unsigned dev, int rssi_dbm);
// A raw reading ((120 << 3) | (121 & 7)) latched as if measured, for tests of its conversion.
void phy_rssi_raw_set(unsigned dev, uint32_t raw);
// The PHY's statistics counters (read through the counter port 275/276) that the receiver counts:
// energy above the busy threshold, preambles detected, headers decoded or broken.
enum class PhyCounter : unsigned { long_preamble = 1, short_preamble = 2, header_error = 4, rssi_above_threshold = 8,
                                   cca = 10, header_pass = 12 };
void phy_count(unsigned dev, PhyCounter counter);
int phy_busy_threshold_dbm(unsigned dev);
void phy_busy_add(unsigned dev, uint64_t ns);
// A frame above the threshold from `first_ns` to `end_ns` (host clock): adds the part of it that
// no frame counted before covers, so overlapping frames count their time once.
void phy_busy_over(unsigned dev, uint64_t first_ns, uint64_t end_ns);
using PhyDcSource = std::function<std::pair<int, int>(unsigned dev, unsigned gain)>;
void phy_dc_source_set(PhyDcSource source);
// A test's fixed WFP reading (351/352) of a device in place of the source's; nullopt ends it.
struct PhyWfp {
    int real, imaginary;
    uint32_t count;
};
void phy_wfp_override(unsigned dev, std::optional<PhyWfp> wfp);
// The EVM model: each frame a device receives latches PHY 334 (evm_out, bits 27..0) and 335
// (nbin fields in bits 25..20 and 16..0), so that evm_out / 256 / (nbin product) is an EVM that
// grows with the distance of the RX IQ correction in 332/333 from the channel's hidden imbalance
// (phase in degrees, amplitude in dB as 10 log10 of 332 / 256), plus a little noise. Test hooks:
// the hidden imbalance, a zero nbin product, and holding samples back: once `pass` more frames
// have been received the device hears none until the hold ends (pass < 0).
void phy_iq_imbalance_set(unsigned dev, double phase_deg, double amplitude_db);
std::pair<double, double> phy_iq_imbalance(unsigned dev);
void phy_evm_nbin_zero(unsigned dev, bool on);
void phy_evm_hold(unsigned dev, int pass);
// For the MAC model: false while the device's samples are held back; else latches the frame's EVM.
bool phy_evm_receive(unsigned dev);

// The eFuse block: its control word and the first `count` fuse words.
void efuse_set(uint32_t control, const uint32_t* words, size_t count);
// The board's fixed test value, which the fuse area holds from power-on (control word 0): a
// first word, then eight words that the secure element shares as its device-specific key.
constexpr size_t kEfuseTestWords = 9;
extern const uint32_t kEfuseTestValue[kEfuseTestWords];

// The launcher's way out of a halted core (tests): once the core has waited for interrupts with
// interrupts masked for `after_ms`, `leave` is called (null: the halt lasts for good).
void halt_leave_set(uint64_t after_ms, void (*leave)());

// The Ethernet MAC model, for tests: a DMA software reset that never completes, and a register
// (an MMC counter, say) set from outside.
void gmac_set_reset_stuck(bool stuck);
void gmac_register_set(uint32_t offset, uint32_t value);
// A frame arriving from the wire (false when the receive ring had no room), and the last frames
// the MAC sent.
bool gmac_receive(const uint8_t* frame, size_t len);
std::vector<std::vector<uint8_t>> gmac_sent_frames();

}  // namespace sim::chip
