// The MAC models' radio side (sim/ only): the frames they radiate and hear, the medium they
// radiate on (installed by sim/air), the radio's state that a receiver's decision reads, and the
// test hooks of the MAC block models.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace sim::mac {

// A frame on the air: who sent it, where, how, and its MPDU with FCS.
struct Frame {
    uint32_t unit = 0;           // the sending unit's id
    uint8_t radio = 0;           // its radio (device 0 or 1)
    uint16_t freq_mhz = 0;
    uint8_t width_mhz = 10;
    uint8_t rate_code = 0;       // the RATE field code
    int16_t power_dbm8 = 0;      // radiated power
    uint64_t first_bit_ns = 0;   // on the host clock all units share
    uint64_t tsf_us = 0;         // the sender's TSF at the first bit
    uint32_t air_ns = 0;
    std::vector<uint8_t> mpdu;
};

// RATE codes: the data rate in 500 kb/s units at a width (0 for an unknown code) and the data bits
// per OFDM symbol.
unsigned rate_500kbps(uint8_t code, unsigned width_mhz);
unsigned rate_ndbps(uint8_t code);
// The receiver's sensitivity for a RATE code at a width: a frame at or above it is received
// (an unknown code as the lowest rate).
int sensitivity_dbm(uint8_t code, unsigned width_mhz);
// Air time of an MPDU (with FCS) of `length` bytes: 40 us + 8 us per symbol at 10 MHz, half at 20.
uint32_t air_time_ns(size_t length, uint8_t code, unsigned width_mhz);
// The IEEE 802.11 FCS (CRC-32) of bytes.
uint32_t fcs32(const uint8_t* data, size_t size);
// The MAC header's length as a receiver reads it from the frame control (24, 26, 30 or 32).
size_t header_length(const uint8_t* mpdu, size_t size);

// The slot time of a 10 MHz channel.
constexpr uint64_t kSlotTimeNs = 13000;

// The medium: sim/air puts one in place; without it a radiated frame goes nowhere.
struct Medium {
    virtual ~Medium() = default;
    // Takes the channel for a frame about to start (its first bit set, at most a little before
    // now): false when a frame the radio senses overlaps it and starts a slot time or more apart
    // from it. By default the channel is always free.
    virtual bool claim(unsigned /*radio*/, Frame* /*frame*/) { return true; }
    virtual void radiate(const Frame& frame) = 0;
    // Until when the channel the radio is on is busy with frames heard (0: idle).
    virtual uint64_t busy_until_ns(unsigned radio) = 0;
    // The first bit of the earliest frame the radio senses that began at or after `since_ns`
    // (0: none, or not known).
    virtual uint64_t taken_at_ns(unsigned /*radio*/, uint64_t /*since_ns*/) { return 0; }
};
void medium_set(Medium* medium);

// The state a receiving radio decides with.
struct RadioState {
    bool enabled;          // the MAC is on and the transceiver's channel mode registers are set
    uint16_t freq_mhz;     // the active preset's frequency
    uint8_t width_mhz;
    bool transmitting;
};
RadioState radio_state(unsigned dev);
// True when the radio transmitted at any time in [from_ns, to_ns).
bool radio_transmitted_between(unsigned dev, uint64_t from_ns, uint64_t to_ns);
// The device's TSF at a time of the host clock.
uint64_t tsf_at(unsigned dev, uint64_t ns);
// A frame heard whole: written into the receive list (false when the list was empty, counted).
bool hear(unsigned dev, const Frame& frame, int rssi_dbm);

// Test hooks and settings of the MAC block models.
std::vector<std::pair<uint32_t, uint32_t>> writes_take(unsigned dev);
// A received frame as the MAC hears it, MPDU with FCS (no check of its contents).
bool inject(unsigned dev, const std::vector<uint8_t>& mpdu, uint8_t rate_code, int rssi_dbm);
// The status the MAC writes into the next frame it completes after sending it (a fault: 2 is
// sent), once.
void tx_status_next(unsigned dev, uint32_t status);
// The error interrupt alone with an error code.
void inject_error(unsigned dev, uint32_t code);
// The receive list as the MAC finds it at its end (0x088 = 0).
void rx_list_drop(unsigned dev);
uint32_t rx_lost(unsigned dev);
// The unit's id that frames carry.
void unit_id_set(uint32_t unit);
uint32_t unit_id();
// The board's TSSI detector: linear in dB, reading r (8 bits) at (intercept + 4 x r x slope) / 1000
// dBm/8, that is r / 4 - 20 dBm (a quarter dB a step, -20 to 43.75 dBm, past every power the
// MAC radiates). The board's PA tables (the default boot parameters, the calibrated WLAN MIB
// file of the tests) map its readings back to the radiated power in whole dB, so the power loop
// holds a configured power on a whole dB.
constexpr int kBoardTssiSlope = 500, kBoardTssiIntercept = -160000;
// The PA table entry (whole dBm, as the boot parameters give it) of detector reading r.
int board_pa_table_dbm(int reading);

// The error added to a radio's radiated power (dBm/8), and the TSSI feed (on by default, with the
// board's detector): each radiated frame pushes one TSSI FIFO word, its power code (bits 17..10)
// and the detector's reading (bits 9..2) of the radiated power. Tests may set another linear
// detector (a PA table of the same slope and intercept maps it back) or turn the feed off.
void power_error_set(unsigned dev, int dbm8);
void tssi_feed_set(bool on, int slope, int intercept);
// Called with each frame the radio radiated or took (silenced frames too), for tests.
void radiated_watch(std::function<void(unsigned dev, const Frame&)> watch);

}  // namespace sim::mac
