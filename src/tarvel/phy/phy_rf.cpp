// PHY-side services of the RF driver: the adjacent-channel filter, the MxFE set-up on the GRFI's
// second serial device, the LAGC block's indirect access and the RSSI of the last frame.
#include <array>

#include "tarvel/log/log.h"
#include "tarvel/phy/phy.h"
#include "tarvel/phy/phy_tables.h"
#include "tarvel/platform/bug.h"

namespace {

// The LAGC block is reached indirectly: a data byte goes to 278, the command written to 279 acts
// on it, and a result is read back from 280.
constexpr uint32_t kLagcWrite = 278, kLagcCommand = 279, kLagcRead = 280;
constexpr uint32_t kLagcCfgWr = 0, kLagcCfgRd = 1, kLagcTsfWr0 = 26;
constexpr uint32_t kAdjacentCtrl = 389;

// Keep the order of this list: register 97 is written twice, first 6 and then 2. The value 264 for
// register 389 has bit 0 clear, so the set-up leaves the filter off until _adjacent_enable sets
// that bit.
constexpr std::array<phy_tables::reg_pair, 24> kAdjacentBefore = {{
    {361, 0x40000000}, {362, 0x30040000}, {363, 0x20400000}, {364, 0x00E00603}, {366, 0x02000020},
    {367, 0x00A00E00}, {373, 0x2826106B}, {374, 0x00020000}, {389, 264}, {37, 5}, {38, 37}, {39, 10},
    {42, 1}, {43, 224}, {46, 10}, {48, 119}, {53, 1}, {57, 10}, {62, 101}, {64, 31}, {86, 154}, {204, 64},
    {97, 6}, {97, 2},
}};
constexpr std::array<phy_tables::reg_pair, 3> kAdjacentAfter = {{{365, 0x83F03FB6}, {394, 0x9AA39BBC}, {405, 0x7FFFF000}}};

// MxFE registers 0..41 in order; registers 26..33 and 39 are not written.
struct mxfe_reg {
    uint8_t reg;
    uint8_t value;
};
constexpr std::array<mxfe_reg, 33> kMxfe = {{
    {0, 32}, {1, 2}, {2, 0}, {3, 64}, {4, 64}, {5, 0}, {6, 16}, {7, 16}, {8, 0}, {9, 0}, {10, 0}, {11, 0},
    {12, 0}, {13, 128}, {14, 0}, {15, 0}, {16, 128}, {17, 255}, {18, 0}, {19, 0}, {20, 0}, {21, 0}, {22, 4},
    {23, 0}, {24, 0}, {25, 0}, {34, 0}, {35, 0}, {36, 0}, {37, 0}, {38, 0}, {40, 0}, {41, 0},
}};

// Equals PHY_RF_START_BACKOFF, 12 / 6 = 2, the code the RF start leaves in register 341.
constexpr uint32_t kDefaultBackoffCode = 2;
constexpr float kBackoffStepDb = 6.0f;

}  // namespace

void _initialize_adjacent(uint32_t base) {
    for (const phy_tables::reg_pair& p : kAdjacentBefore) write_phy_reg(base, p.reg, p.value);
    // Each run is expanded into count pairs of writes, so a run of count 3 makes six writes. No
    // index is written with them, so the entries must go out complete and in table order.
    for (const phy_tables::adjacent_run& run : phy_tables::kAdjacentRuns) {
        for (unsigned i = 0; i < run.count; ++i) {
            write_phy_reg(base, 95, run.first);
            write_phy_reg(base, 96, run.second);
        }
    }
    for (const phy_tables::reg_pair& p : kAdjacentAfter) write_phy_reg(base, p.reg, p.value);
}

void _adjacent_enable(uint32_t base, int enable) { write_phy_reg_field(base, kAdjacentCtrl, enable ? 1 : 0, 0, 1); }

void write_mxfe_reg(grfi_dev* grfi, uint32_t reg, uint32_t value) { grfi_spi_write_reg(grfi, 1, reg, value); }

void read_mxfe_reg(grfi_dev* grfi, uint32_t reg, uint32_t* value) { *value = grfi_spi_read_reg(grfi, 1, reg); }

void init_mxfe_arm(grfi_dev* grfi) {
    for (const mxfe_reg& r : kMxfe) write_mxfe_reg(grfi, r.reg, r.value);
}

void initialize_pmc_mxfe(grfi_dev* grfi) { init_mxfe_arm(grfi); }

// Sends just the upper half of the array, tsf[4] to tsf[7], with commands 26 to 29. A size other
// than 8 is logged and nothing is written; the caller gets no error back.
void init_lagc_tsf(uint32_t base, const uint8_t* tsf, uint32_t size) {
    if (size != 8) {
        VLTR_LOG(LOG_ERR, "unexpected tsf data size");
        return;
    }
    for (uint32_t i = 0; i < 4; ++i) {
        // The data byte must be in place before the command that consumes it.
        write_phy_reg(base, kLagcWrite, tsf[4 + i]);
        write_phy_reg(base, kLagcCommand, kLagcTsfWr0 + i);
    }
    write_phy_reg(base, kLagcWrite, 65);
    write_phy_reg(base, kLagcCommand, kLagcCfgWr);
    write_phy_reg(base, kLagcCommand, kLagcCfgRd);
}

// The command selects what register 280 returns, so no other LAGC access to the same base may come
// between the write and the read. Only the low 8 bits are kept.
uint8_t read_lagc_reg(uint32_t base, uint32_t command) {
    write_phy_reg(base, kLagcCommand, command);
    uint32_t v;
    read_phy_reg(base, kLagcRead, &v);
    return uint8_t(v);
}

float wlan_get_rssi_input_power(int if_index) {
    // Interface indexes start at 1, device numbers at 0.
    const int dev = if_index - 1;
    uint32_t code = 0;
    BUG_ON(phy_read_reg(dev, 341, &code) != VLTR_OK);
    // A result of 0.0f may therefore mean that the PHY status is not 1, not a measured level.
    if (phy_status_get(dev) != 1) return 0.0f;
    if (code > 3) {
        VLTR_LOG(LOG_WARNING, "Unknown backoff register value (%lu), using default backoff (%lu)",
                 static_cast<unsigned long>(code), static_cast<unsigned long>(kDefaultBackoffCode));
        code = kDefaultBackoffCode;
    }
    uint32_t r120 = 0, r121 = 0;
    phy_read_reg(dev, 120, &r120);
    phy_read_reg(dev, 121, &r121);
    // Register 120 holds whole steps and register 121 eighths, offset by 2048 / 8 = 256. With 200
    // and 4 the raw value is 1604 - 2048 = -444, or -55.5; backoff code 2 takes off another 12 and
    // gives -67.5.
    const int raw = int(((r120 & 0xFFFF) << 3) | (r121 & 7)) - 2048;
    return float(raw) / 8.0f - kBackoffStepDb * float(code);
}
