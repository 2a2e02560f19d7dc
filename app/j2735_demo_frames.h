// Sample parts and print-outs that several J2735 demonstration members share: the BSM core data
// (BSM, ICA), the sample path history (BSM's safety extension, ICA, PSM), the full position
// vector at its bounds (RSA, EVA, RTCM), the identifier as four tabbed items (CSR, EVA, ICA)
// and the print-out of a full position vector and of a path history. They are allocated with
// the member's allocator (its unit name) and released with the matching release here.
#pragma once

#include <cstdint>

#include "j2735/bsm.h"
#include "j2735/position_frames.h"

// The core data of the BSM samples: every field at its upper bound or unavailable.
void j2735_demo_fill_core_data(bsm_core_data& c);
// Its 25 lines under prefix ("core_data.", "part_one.").
void j2735_demo_show_core_data(const char* prefix, const bsm_core_data& c);

// The BSM transmit sample's path history: an initial position with every optional part and its
// time, no GNSS status, one crumb at its bounds; the initial position's speed confidence is
// given. -MEMORY_ALLOCATE_FAIL when an allocation failed (what was taken stays in h).
int j2735_demo_fill_path_history(const char* unit, path_history_item& h,
                                 const speed_heading_throttle_confidence_item& speed_confidence);
// Releases what a fill took for h (not h itself).
void j2735_demo_release_path_history(const char* unit, path_history_item& h);

// A full position vector with its time into slot, every presence bit set, at the bounds of the
// RSA and RTCM samples (4095-12-31 23:59:59 +840, 1800000001/900000001, ...). False when an
// allocation failed (what was taken stays in slot).
bool j2735_demo_fill_full_position(const char* unit, full_position_vector_item*& slot);
// Releases a vector and its time (null skipped).
void j2735_demo_release_full_position(const char* unit, full_position_vector_item* f);

// A date-time's present parts under prefix ("%hu" year and second, "%hi" offset).
void j2735_demo_show_date_time(const char* prefix, const ddate_time_item& t);
// "<prefix><field>.semi_major" ... ".orientation".
void j2735_demo_show_accuracy(const char* prefix, const char* field, const positional_accuracy_item& a);
// A full position vector under prefix: its time under "utc_time->" when present, longitude and
// lat always, each optional group when present.
void j2735_demo_show_position(const char* prefix, const full_position_vector_item& f);
// A path history under "<prefix>path_history->": initial position, GNSS status, crumb points.
void j2735_demo_show_path_history(const char* prefix, const path_history_item& h);

// "id[0] = %x\t" ... "id[3] = %x\t" on one line, no newline of their own.
void j2735_demo_show_id_items(const uint8_t (&id)[4]);
