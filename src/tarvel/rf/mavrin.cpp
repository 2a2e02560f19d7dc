// The transceiver instances: initialisation, the revision, the transceiver count and the TX power
// register.
#include "tarvel/rf/mavrin.h"

#include <array>

#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/rf/grfi.h"

namespace {

// Keeps two statically built transceiver records, hands out pointers to them and brings them into
// use. A caller fetches a record with mavrin_chip_get and passes it with an operations table to
// mavrin_chip_init, which fills in the band's frequencies, moves the I2C address if needed, makes
// the mutex and writes the shared page 0 registers. mavrin_ch_set_tx_power goes through the table
// stored in the record, so it needs that call first. The transceiver count, the cached revision
// and the flag for the shared registers are common to both records.
constexpr std::array<uint32_t, MAVRIN_5G9_FREQS> k5g9Freqs = {5860, 5870, 5880, 5890, 5900, 5910, 5920};
constexpr uint32_t k700Freq = 760;
constexpr uint8_t kAddressReg = 0x03, kRevisionReg = 0x20;

constexpr mavrin_reg_access_ops kI2cOps = {mavrin_i2c_read_reg, mavrin_i2c_write_reg, mavrin_i2c_set_bit_reg,
                                           mavrin_i2c_clear_bit_reg, mavrin_i2c_write_field_reg};
const std::array<mavrin_reg_access_ops, MAVRIN_CHIP_COUNT> mavrin_i2c_ops = {kI2cOps, kI2cOps};

std::array<mavrin_rf_chip, MAVRIN_CHIP_COUNT> make_chips() {
    std::array<mavrin_rf_chip, MAVRIN_CHIP_COUNT> chips{};
    for (uint32_t i = 0; i < MAVRIN_CHIP_COUNT; ++i) {
        chips[i].id = i;
        chips[i].band = RF_BAND_UNDEF;
        chips[i].i2c_slave_addr = MAVRIN_DEFAULT_I2C_ADDRESS;
    }
    return chips;
}
std::array<mavrin_rf_chip, MAVRIN_CHIP_COUNT> mavrin_chip = make_chips();

// Starts at 1, so mavrin_chip_get(1) gives null until the count is raised. The setter stores any
// value; the second bound in mavrin_chip_get keeps the index inside the array.
uint8_t mavrin_chip_count = 1;
mavrin_revision_t mavrin_revision = MAVRIN_REV_MAX;
bool revision_read = false;
bool aux_registers_done = false;

// Page 0 registers the transceiver needs once for the whole system.
struct aux_register {
    uint8_t reg;
    uint16_t value;
};
constexpr std::array<aux_register, 4> kAuxRegisters = {{{0x41, 0x1313}, {0x45, 0x0404}, {0x46, 0x0054}, {0x49, 0xEDA5}}};

// TX power steps in 1/8 dBm, descending; step i writes code 15 - i.
constexpr std::array<int, 16> kTxPowerSteps = {224, 200, 176, 152, 128, 104, 80, 56, 32, 8, -8, -40, -64, -88, -112, -136};
constexpr int kTxPowerMin = -136, kTxPowerMax = 224;

// Exact steps are matched first; a power between two steps takes the lower one. 100 (12.5 dBm)
// lies between 104 and 80, so i is 6 and the code 9. The spacing is 24 except around zero (8 to -8
// is 16, -8 to -40 is 32), which is why the table is searched and no division used.
uint16_t tx_power_code(int p) {
    for (size_t i = 0; i < kTxPowerSteps.size(); ++i)
        if (kTxPowerSteps[i] == p) return uint16_t(15 - i);
    for (size_t i = 1; i < kTxPowerSteps.size(); ++i)
        if (kTxPowerSteps[i - 1] > p && p > kTxPowerSteps[i]) return uint16_t(15 - i);
    return 0;
}

}  // namespace

mavrin_rf_chip* mavrin_chip_get(int index) {
    return index >= 0 && index < mavrin_chip_count && index < MAVRIN_CHIP_COUNT ? &mavrin_chip[size_t(index)] : nullptr;
}

const mavrin_reg_access_ops* mavrin_chip_ops_get(int index) {
    return index >= 0 && index < MAVRIN_CHIP_COUNT ? &mavrin_i2c_ops[size_t(index)] : nullptr;
}

void mavrin_chip_count_set(uint8_t count) { mavrin_chip_count = count; }
uint8_t mavrin_chip_count_get() { return mavrin_chip_count; }
void rf_mavrin_chip_count_set(uint8_t count) { mavrin_chip_count_set(count); }

int mavrin_if_init(mavrin_rf_chip* chip) {
    // Comes first because I2C transfers run under this semaphore.
    mavrin_i2c_lock_create();
    if (chip->i2c_slave_addr != MAVRIN_DEFAULT_I2C_ADDRESS) {
        // The transceiver still answers at its default address: move it through the GRFI path.
        grfi_dev* grfi = grfi_device_get(grfi_id_t(chip->id));
        const uint32_t old = grfi_ops.read_reg(grfi, kAddressReg);
        // The address sits in bits 7 to 1 and bit 0 is kept: address 0x49 with bit 0 clear gives
        // 0x92.
        grfi_ops.write_reg(grfi, kAddressReg, (old & 1) | (chip->i2c_slave_addr << 1));
    }
    return 0;
}

int mavrin_chip_init(mavrin_rf_chip* chip, rf_band band, const mavrin_reg_access_ops* ops) {
    chip->band = band;
    chip->ops = ops;
    for (mavrin_ch_state& ch : chip->rf_ch_state) {
        // The two bands share a union, so just the member of the chosen band is filled: seven
        // frequencies on both channels here, one entry on channel A for 700 MHz.
        if (band == RF_BAND_5GHZ) {
            for (size_t i = 0; i < k5g9Freqs.size(); ++i) ch.freq_calib_params.band_5g9[i].freq = k5g9Freqs[i];
        }
    }
    if (band == RF_BAND_700MHZ) {
        chip->rf_ch_state[WLAN_RF_CHANNEL_A].freq_calib_params.band_700m[0].freq = k700Freq;
    } else if (band != RF_BAND_5GHZ) {
        VLTR_LOG(LOG_ERR, "Illegal band %d", int(band));
        return -22;
    }
    int rc = mavrin_if_init(chip);
    if (rc != 0) return -1;
    // A failure sets the result to -12 but does not stop the set-up: init_done is still set below.
    // TX_INHERIT lends the holder the priority of a more urgent waiting thread.
    if (tx_mutex_create(&chip->lock, const_cast<CHAR*>("mavrin_mutex"), TX_INHERIT) != TX_SUCCESS) rc = -12;
    // Written through whichever record is initialised first; the call for the other record skips
    // it.
    if (!aux_registers_done) {
        for (const aux_register& a : kAuxRegisters) {
            if (ops->write(chip, 0, a.reg, a.value) != 0) {
                VLTR_LOG(LOG_ERR, "init aux register failed ");
                BUG();
            }
        }
        aux_registers_done = true;
    }
    chip->init_done = 1;
    return rc;
}

unsigned mavrin_revision_get(uint32_t id, mavrin_revision_t* revision) {
    if (!revision) {
        VLTR_LOG(LOG_ERR, "Invalid argument revision");
        return 2;
    }
    // The first good read is cached for the system, so id matters for that read alone. A failed
    // read leaves the flag clear and the next call tries again.
    if (!revision_read) {
        const int index = id != 0 ? MAVRIN_CHIP_1 : MAVRIN_CHIP_0;
        uint16_t value = 0;
        const int rc = mavrin_i2c_ops[size_t(index)].read(&mavrin_chip[size_t(index)], 0, kRevisionReg, &value);
        if (rc != 0) {
            VLTR_LOG(LOG_ERR, "Chip read operation failed: %d", rc);
            return 1;
        }
        switch (value & 0xFF) {
            case 0xA0: mavrin_revision = MAVRIN_REV_A0; break;
            case 0x00:
            case 0xB0:
            case 0xC0: mavrin_revision = MAVRIN_REV_B0; break;
            default: bug_handler(__FILE__, __LINE__, "unknown mavrin revision");
        }
        revision_read = true;
    }
    *revision = mavrin_revision;
    return 0;
}

uint8_t mavrin_tx_pwr_reg_get(wlan_rf_channel_t channel) { return channel == WLAN_RF_CHANNEL_B ? 0x19 : 0x11; }

int mavrin_ch_set_tx_power(mavrin_rf_chip* chip, wlan_rf_channel_t channel, int p) {
    // The limits are -17 * 8 = -136 and 28 * 8 = 224, the two ends of the step table, so
    // tx_power_code finds a step for every power let through.
    if (p < kTxPowerMin || p > kTxPowerMax) {
        VLTR_LOG(LOG_ERR, "Unsupported TX power %d (supported range: -17 to 28dBm)", p);
        return -22;
    }
    return chip->ops->write(chip, 0, mavrin_tx_pwr_reg_get(channel), tx_power_code(p));
}
