// Antenna-status device: the DC level on one of three antenna feeds, selected by two
// multiplexer GPIOs and measured by the chip's ADC, classified as connected, not connected,
// shorted or error.
#pragma once

#include "tarvel/gpio/gpio.h"
#include "tarvel/platform/vltr_rc.h"

struct ant_config_t {
    gpio_num_t gpio_gnss_mux;  // 255: not fitted
    gpio_num_t gpio_dsrc_mux;  // 255: not fitted
};

enum ant_id_t { ANT_DSRC_1 = 0, ANT_DSRC_2 = 1, ANT_GNSS = 2 };

enum mib_AntennaStatus_t {
    MIB_AntennaStatus_notSupported = 0,
    MIB_AntennaStatus_connected = 1,
    MIB_AntennaStatus_notConnected = 2,
    MIB_AntennaStatus_shorted = 3,
    MIB_AntennaStatus_error = 4,
};

vltr_rc_t ant_init(const ant_config_t* config);
// Not locked: callers selecting different antennas at the same time can read the wrong feed.
vltr_rc_t ant_status_get(ant_id_t antenna, mib_AntennaStatus_t* status);
