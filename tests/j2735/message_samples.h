// Records of the PVD, PSM, PDM, ICA, CSR, NMEA and RTCM messages for the tests, each with the
// storage its pointers reach: built full (every optional element present, values at their
// bounds or the standard's "unavailable") and reducible to the minimal record.
#pragma once

#include <array>
#include <cstring>

#include "j2735/corrections.h"
#include "j2735/csr.h"
#include "j2735/ica.h"
#include "j2735/pdm.h"
#include "j2735/psm.h"
#include "j2735/pvd.h"
#include "tests/j2735/bsm_samples.h"
#include "tests/j2735/vehicle_status_samples.h"

namespace message_samples {

// A full position vector with every element present; its elevation unavailable (-4096).
inline full_position_vector_item full_position(ddate_time_item* time) {
    // The vector keeps the caller's pointer and the time behind it is overwritten as a whole, so
    // that storage has to outlive the vector, and two vectors that should change separately need
    // two times.
    full_position_vector_item f{};
    f.mask_utc_time = f.mask_elevation = f.mask_heading = f.mask_speed = 1;
    f.mask_pos_accuracy = f.mask_time_confidence = f.mask_pos_confidence = f.mask_speed_confidence = 1;
    *time = {1, 1, 1, 1, 1, 1, 1, 0, 2026, 12, 18, 23, 59, 60000, -840};
    f.utc_time = time;
    f.longitude = -1799999999;
    f.lat = -900000000;
    f.elevation = -4096;
    f.heading = 28800;
    f.speed = {7, 8191};
    f.pos_accuracy = {255, 254, 65535};
    f.time_confidence = 39;
    f.pos_confidence = {15, 15};
    f.speed_confidence = {7, 7, 3};
    return f;
}

// The BSM sample's safety extensions and supplemental classification, with a path whose
// first point carries the unavailable vertical offset (-2048).
struct bsm_parts {
    // Being in the base, the BSM sample is built and changed before a derived sample's constructor
    // runs. Derived samples copy or point to its extensions and path, so the crumbs and their
    // count of 2 must be in place by then.
    bsm_samples::sample bsm;
    bsm_parts() {
        bsm.add(VEHICLE_SAFETY_EXT);
        bsm.add(SUPPLEMENTAL_VEHICLE_EXT);
        bsm.crumbs[0].elevation_offset = -2048;
        bsm.path_history.crumb_data_num = 2;
        bsm.crumbs[1] = {0, 0, 0, 0, -131072, -131072, -2047, 1, 0, {}, 0};
    }
};

// The record points into this object's own arrays and times, so a sample is changed in place: a
// copy would still point into the one it was copied from. Three snapshots are filled but the full
// record counts two; the third is for minimal().
struct pvd_sample : bsm_parts {
    pvd_standard_item item{};
    std::array<snapshots_item, 32> snapshots{};
    std::array<ddate_time_item, 2> times{};
    vehicle_status_samples::status_sample status;
    pvd_sample() {
        item.mask_time_stamp = item.mask_seg_num = item.mask_probe_ID = 1;
        item.time_stamp = 527040;
        item.seg_num = 32767;
        item.probe_ID = status.ident;
        item.start_vector = full_position(&times[0]);
        item.vehicle_type = bsm.suve.class_details;
        item.snapshots_num = 2;
        item.snapshots = snapshots.data();
        snapshots[0].mask_safety_ext = snapshots[0].mask_data_set = 1;
        // A time of its own, so a test can spoil the start vector's month through times[0] and
        // leave this snapshot's valid.
        snapshots[0].the_position = full_position(&times[1]);
        snapshots[0].safety_ext = bsm.vse;
        snapshots[0].data_set = status.status;
        snapshots[1].mask_safety_ext = 1;
        snapshots[1].the_position.lat = 1;
        snapshots[1].safety_ext = bsm.vse;
        snapshots[2].the_position.lat = 1;
        snapshots[2].the_position.longitude = 2;
    }
    // Assigning an empty item clears its masks and pointers, while the arrays keep their contents.
    // The one snapshot a PVD must have is therefore taken from index 2, which has no optional
    // parts. The start position holds the standard's unavailable latitude and longitude, one step
    // past 90 and 180 degrees in tenths of a microdegree.
    void minimal() {
        item = {};
        item.start_vector.lat = 900000001;
        item.start_vector.longitude = 1800000001;
        item.snapshots_num = 1;
        item.snapshots = &snapshots[2];
    }
};

struct psm_sample : bsm_parts {
    psm_standard_item item{};
    psm_sample() {
        psm_standard_item& p = item;
        p.mask_accelSet = p.mask_pathHistory = p.mask_pathPrediction = p.mask_propulsion = p.mask_useState = 1;
        p.mask_crossRequest = p.mask_crossState = p.mask_clusterSize = p.mask_clusterRadius = 1;
        p.mask_eventResponderType = p.mask_activityType = p.mask_activitySubType = p.mask_assistType = 1;
        p.mask_sizing = p.mask_attachment = p.mask_attachmentRadius = p.mask_animalType = 1;
        p.basicType = 4;
        p.secMark = 65535;
        p.msgCnt = 127;
        std::memcpy(p.id, "\x01\x02\x03\x04", 4);
        p.position.mask_elevation = 1;
        p.position.lat = 900000001;
        p.position.longitude = -1799999999;
        p.position.elevation = -4096;
        p.accuracy = {255, 254, 65535};
        p.speed = 8191;
        p.heading = 28800;
        p.accelSet = {2001, -2000, -127, 32767};
        // The path history is held by value, crumb count included, so changing the item's count
        // leaves the base's path_history as it was.
        p.pathHistory = bsm.path_history;
        p.pathPrediction = {-32767, 200};
        p.propulsion = {PROPELLED_INFORMATION_MOTOR, 0, 0, 5};
        p.useState = 511;
        p.crossRequest = 1;
        p.crossState = 1;
        p.clusterSize = 3;
        p.clusterRadius = 100;
        p.eventResponderType = 7;
        p.activityType = 63;
        p.activitySubType = 127;
        p.assistType = 63;
        p.sizing = 31;
        p.attachment = 6;
        p.attachmentRadius = 200;
        p.animalType = 3;
    }
    // Latitude and longitude differ, so a mix-up of the two would show; everything else is zero
    // with no mask set.
    void minimal() {
        item = {};
        item.position.lat = 1;
        item.position.longitude = 2;
    }
};

struct pdm_sample {
    pdm_standard_item item{};
    std::array<vehicle_status_request_item, 32> requests{};
    pdm_sample() {
        item.mask_time_stamp = item.mask_data_elements = 1;
        item.time_stamp = 527040;
        item.sample = {0, 255};
        item.directions = 0x8001;
        // The record has a separate field for each alternative, and the choice says which one
        // counts. A test that wants term_time checked must therefore switch term_choice as well as
        // set the value.
        item.term_choice = PDM_TERM_TERM_DISTANCE;
        item.term_distance = 30000;
        item.snapshot_choice = PDM_SNAPSHOT_SNAPSHOT_TIME;
        item.snapshot_time = {31, 61, 0, 0};
        item.tx_interval = 61;
        item.data_elements_num = 2;
        item.data_elements = requests.data();
        requests[0] = {1, 1, 1, 1, 0, 28, 15, -32767, 32767, 1};
        requests[1].dataType = 0;
    }
    // Takes the other alternative of both choices than the full record does, so the two records
    // together encode a time and a distance for each.
    void minimal() {
        item = {};
        item.term_choice = PDM_TERM_TERM_TIME;
        item.term_time = 1800;
        item.snapshot_choice = PDM_SNAPSHOT_SNAPSHOT_DISTANCE;
        item.snapshot_distance = {1023, 31, 0, 0};
    }
};

struct ica_sample : bsm_parts {
    ica_standard_item item{};
    ica_sample() {
        item.mask_time_stamp = item.mask_partOne = item.mask_path = item.mask_pathPrediction = 1;
        item.msg_cnt = 127;
        std::memcpy(item.id, "\xCA\xFE\xBA\xBE", 4);
        item.time_stamp = 527040;
        item.part_one = bsm_samples::core();
        item.part_one.elev = -4096;
        item.part_one.accel_set.vert = -127;
        // Unlike the PSM's copy, this is a pointer to the base's path, so a change to
        // bsm.path_history reaches the record.
        item.path = &bsm.path_history;
        item.path_prediction = {32767, 0};
        item.intersectionID = {1, 0, 65535, 65535};
        item.laneNumber = {APPROACHORLANE_LANE, 0, 7};
        // Thirteen flag bits all set: 2^13 - 1 = 8191.
        item.eventFlag = 8191;
    }
    void minimal() {
        item = {};
        item.laneNumber = {APPROACHORLANE_APPROACH, 15, 0};
    }
};

struct csr_sample {
    csr_standard_item item{};
    std::array<requested_item, 32> requests{};
    csr_sample() {
        item.mask_time_stamp = item.mask_msg_cnt = item.mask_id = 1;
        item.time_stamp = 527040;
        item.msg_cnt = 127;
        std::memcpy(item.id, "\xFF\x00\xFF\x00", 4);
        item.requests_num = 3;
        item.requests = requests.data();
        requests[0].requestedItem = 16;
        requests[1].requestedItem = 0;
        requests[2].requestedItem = 5;
    }
    void minimal() {
        item = {};
        item.requests_num = 1;
        // Clearing the item dropped this pointer, so it is set again; the array was not cleared,
        // and the single request is still item 16.
        item.requests = requests.data();
    }
};

constexpr const char kSentence[] = "$GPGGA,123519,4807.038,N,01131";  // 30 characters

struct nmea_sample {
    nmea_standard_item item{};
    nmea_sample() {
        item.mask_time_stamp = item.mask_rev = item.mask_msg = item.mask_wdCount = 1;
        item.time_stamp = 527040;
        item.rev = 6;
        item.msg = 32767;
        item.wdCount = 1023;
        // The terminator is left out of the copy; item{} zeroed the payload, so the text still
        // ends in a zero byte after its 30 characters. payload_length stays 0.
        std::memcpy(item.payload, kSentence, sizeof(kSentence) - 1);
    }
    void minimal() {
        item = {};
        item.payload[0] = '$';
    }
};

struct rtcm_sample {
    rtcm_standard_item item{};
    full_position_vector_item anchor{};
    ddate_time_item time{};
    rtcm_header_item header{};
    std::array<rtcm_message_item, 5> msgs{};
    rtcm_sample() {
        item.mask_time_stamp = item.mask_anchorPoint = item.mask_rtcmHeader = 1;
        item.msg_cnt = 127;
        item.rev = 3;
        item.time_stamp = 527040;
        anchor = full_position(&time);
        item.anchorPoint = &anchor;
        header = {7, {2047, 255, 511}};
        item.rtcmHeader = &header;
        item.msgs_num = 5;
        item.msgs = msgs.data();
        std::memset(msgs[0].rtcm_message, 0xD3, sizeof(msgs[0].rtcm_message));  // the longest: 1,023 bytes
        // Message i gets i bytes of its own letter: "b", "cc", "ddd", "eeee". The rest of each
        // buffer stays zero.
        for (size_t i = 1; i < msgs.size(); ++i) std::memset(msgs[i].rtcm_message, 'a' + int(i), i);
    }
    // Masks and pointers have to go together: a null anchorPoint whose mask is still set is
    // refused. msgs[1] is the shortest message, the single byte "b".
    void minimal() {
        item = {};
        item.msgs_num = 1;
        item.msgs = &msgs[1];
    }
};

}  // namespace message_samples
