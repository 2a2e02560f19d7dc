// The DCC monitor: each interface's channel busy ratio, in percent of a measurement period, from
// the PHY's busy counter (time above the busy threshold, in 8 µs units), computed by a kernel
// timer and handed to the V2X sample service.
#pragma once

#include <cstdint>

#include "tarvel/platform/vltr_rc.h"

// Both interfaces at -85 dBm and 100 ms; the first call (from the first MAC start) acts.
vltr_rc_t dcc_init(int dev_id);
void dcc_monitor(int if_index, unsigned interval_ms, int threshold_dbm);
vltr_rc_t dcc_cbr_get(int if_index, int* cbr);
vltr_rc_t dcc_monitor_get_interval(int if_index, unsigned* interval_msec);
vltr_rc_t dcc_monitor_get_threshold(int if_index, int* threshold);
vltr_rc_t dcc_cb_stats_get(int if_index, int* stats);
// The timer's period in ticks, for the tests.
uint32_t dcc_monitor_period_ticks(int if_index);
