// Antenna status: feed selection through the multiplexers, one ADC conversion, classification.

#include "tarvel/antenna/ant.h"

#include <array>
#include <initializer_list>

#include "chip_bus.h"
#include "tarvel/base/cpu.h"
#include "tarvel/log/log.h"

namespace {

// Tells whether an antenna is attached by measuring the level on its feed. ant_init keeps the two
// multiplexer pins in config; ant_status_get routes the wanted feed to the converter, takes one
// sample and looks it up in kBands. The antenna last routed is remembered in selected, so repeated
// queries for it skip the GPIO writes. Until ant_init has stored two real pins, a query answers
// notSupported.
constexpr uint32_t kAdcControl = 0x41031804;
constexpr uint32_t kAdcStart = 0x4103181C;
constexpr uint32_t kAdcResult = 0x41031818;
constexpr uint32_t kAdcOn = 1u << 1;
constexpr uint32_t kAdcNoResult = 1u << 31;
constexpr uint32_t kSampleMask = 0x3FF;
constexpr unsigned kResultPolls = 30;
constexpr uint32_t kSettleUs = 100;
// Matches no index of kMux, so the first query for a valid antenna sets the multiplexers.
constexpr unsigned kNoAntenna = 255;

// Multiplexer levels per antenna; -1 leaves the multiplexer as it is.
struct MuxSetting {
    int dsrc, gnss;
};
// Indexed by ant_id_t, so the order must follow that enum: ANT_DSRC_2 is {1, 0}, and ANT_GNSS
// leaves the DSRC multiplexer alone.
constexpr std::array<MuxSetting, 3> kMux = {{{0, 0}, {1, 0}, {-1, 1}}};

struct Band {
    bool gnss;
    uint32_t low, high;
    mib_AntennaStatus_t status;
};
// Sample ranges by feed kind; a DSRC sample outside them is an error.
constexpr Band kBands[] = {
    {false, 403, 497, MIB_AntennaStatus_connected}, {false, 776, 1023, MIB_AntennaStatus_notConnected},
    {false, 0, 31, MIB_AntennaStatus_shorted},      {true, 58, 684, MIB_AntennaStatus_connected},
    {true, 0, 57, MIB_AntennaStatus_notConnected},  {true, 685, 1023, MIB_AntennaStatus_shorted},
};

ant_config_t config{GPIO_NUM_NONE, GPIO_NUM_NONE};
unsigned selected = kNoAntenna;

vltr_rc_t mux_set(gpio_num_t pin, int level) {
    if (level < 0) return VLTR_OK;
    vltr_rc_t rc = gpio_data_set(pin, uint32_t(level));
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "gpio_data_set failed, rc = %d", rc);
    return rc;
}

// One conversion: the sample, or -1 when the converter delivered none.
int sample() {
    chip_modify32(kAdcControl, 0, kAdcOn);
    bloop(kSettleUs);
    chip_write32(kAdcStart, 1);
    // Starting with the no-result bit set makes the loop read at least once; it ends at the first
    // read with that bit clear, or after 30 reads.
    uint32_t result = kAdcNoResult;
    for (unsigned i = 0; i < kResultPolls && (result & kAdcNoResult); ++i) result = chip_read32(kAdcResult);
    chip_modify32(kAdcControl, kAdcOn, 0);
    return (result & kAdcNoResult) ? -1 : int(result & kSampleMask);
}

// A DSRC sample of 450 is connected, while 600 falls between the DSRC ranges and gives error. The
// GNSS ranges cover 0 to 1023 without a gap, so there 600 is connected.
mib_AntennaStatus_t classify(ant_id_t antenna, uint32_t v) {
    bool gnss = antenna == ANT_GNSS;
    for (const Band& b : kBands)
        if (b.gnss == gnss && v >= b.low && v <= b.high) return b.status;
    return MIB_AntennaStatus_error;
}

}  // namespace

vltr_rc_t ant_init(const ant_config_t* cfg) {
    if (!cfg) {
        VLTR_LOG(LOG_ERR, "antenna configuration is missing");
        return VLTR_ERR_INVALID_ARG;
    }
    config = *cfg;
    if (config.gpio_gnss_mux == GPIO_NUM_NONE || config.gpio_dsrc_mux == GPIO_NUM_NONE) return VLTR_OK;
    for (gpio_num_t pin : {config.gpio_gnss_mux, config.gpio_dsrc_mux}) {
        vltr_rc_t rc = gpio_dir_set(pin, GPIO_OUTPUT);
        if (rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "gpio_dir_set failed, rc = %d", rc);
            return rc;
        }
    }
    return VLTR_OK;
}

// A conversion without a result still returns VLTR_OK, with error in *status; other codes mean a
// bad argument or a failed GPIO call, and then *status is not written.
vltr_rc_t ant_status_get(ant_id_t antenna, mib_AntennaStatus_t* status) {
    if (!status) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (config.gpio_gnss_mux == GPIO_NUM_NONE || config.gpio_dsrc_mux == GPIO_NUM_NONE) {
        *status = MIB_AntennaStatus_notSupported;
        return VLTR_OK;
    }
    if (unsigned(antenna) != selected) {
        if (unsigned(antenna) >= kMux.size()) {
            VLTR_LOG(LOG_ERR, "Antenna type is invalid %d", antenna);
            return VLTR_ERR_INVALID_ARG;
        }
        vltr_rc_t rc = mux_set(config.gpio_dsrc_mux, kMux[antenna].dsrc);
        if (rc == VLTR_OK) rc = mux_set(config.gpio_gnss_mux, kMux[antenna].gnss);
        if (rc != VLTR_OK) return rc;
        selected = antenna;
    }
    int v = sample();
    *status = v < 0 ? MIB_AntennaStatus_error : classify(antenna, uint32_t(v));
    return VLTR_OK;
}
