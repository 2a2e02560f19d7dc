// The SPAT message and the frames of its intersection list.
#include "j2735/spat.h"

#include <AdvisorySpeed.h>
#include <AdvisorySpeedList.h>
#include <ConnectionManeuverAssist.h>
#include <EnabledLaneList.h>
#include <IntersectionState.h>
#include <IntersectionStateList.h>
#include <ManeuverAssistList.h>
#include <MovementEvent.h>
#include <MovementEventList.h>
#include <MovementList.h>
#include <MovementState.h>
#include <RegionalExtension.h>
#include <SPAT.h>
#include <TimeChangeDetails.h>

#include "j2735/intersection_geometry.h"
#include "j2735/j2735_dump.h"
#include "j2735/j2735_ranges.h"
#include "j2735/list_codec.h"

using j2735::line;

namespace {

// Converts SPAT messages between the nested records of the header and their encoded form. The
// public encode, decode and free functions hand kSpatForm and one of fill, read or release to the
// shared message helpers. From there the list helpers descend from intersections to movement
// states, then to events with their speeds, and to maneuver assists, using the converter of the
// level below for the elements. A converter that meets an error returns its code at once, which
// ends the levels above it too. Decoded lists are separate allocations, so release walks the same
// tree to free them.
const j2735::message_form kSpatForm{19, &asn_DEF_SPAT, "SPAT", "spat", 1024, false, true};
constexpr const char* kTag = "SPAT";
// Time marks count tenths of a second within the hour. An hour is 3600 s, or 36000 tenths, and the
// bound admits one value beyond that.
constexpr long kTimeMarkMax = 36001;

// An optional value checked with an element line ("Error: ELEMENT_OUT_OF_RANGE. <label>: ...").
int put_element(long*& slot, long value, long min, long max, const char* label) {
    // The range is tested before anything is allocated, so a refused value leaves the slot as it
    // was and the element stays absent.
    int rc = j2735::element_range(value, min, max, label);
    if (rc == 0 && !j2735::set_optional(slot, value)) rc = j2735::memory_fail(nullptr);
    return rc;
}

// Shared by movement states and intersection states, which carry the same list type, so the limit
// of 1 to 16 entries and the printed lines are the same for both.
int maneuver_assists_encode(ManeuverAssistList*& slot, connection_maneuver_assist_item* items, unsigned count) {
    return j2735::encode_list_into<ConnectionManeuverAssist_t>(
        &asn_DEF_ConnectionManeuverAssist, slot, items, count, 1, 16, j2735r63_connection_maneuver_assist_encode,
        {"Error: maneuver_assist_list SEQUENCE OF input is error", "Error: ConnectionManeuverAssist_encode error",
         "ASN_SEQUENCE_ADD: maneuverAssistList Fail"});
}

void maneuver_assists_free(connection_maneuver_assist_item* items, unsigned count) {
    // The regional array of each entry must go before the entries, since the pointers to it live
    // inside them. A null array skips the loop whatever the count says.
    for (unsigned i = 0; items && i < count; ++i) tx_freemem(items[i].regional);
    tx_freemem(items);
}

// Frees what one intersection owns, innermost arrays first, because each pointer is stored in the
// array freed after it. The record itself is an element of the intersections array and is freed by
// release. The walk goes by pointers and counts and does not look at the mask bits.
void intersection_state_free(intersection_state_item* s) {
    tx_freemem(s->enabled_lanes);
    for (unsigned m = 0; s->states && m < s->states_num; ++m) {
        movement_state_item& state = s->states[m];
        // Each event may own a speeds array, so these are freed before the event array that holds
        // their pointers.
        for (unsigned e = 0; state.state_time_speed && e < state.state_time_speed_num; ++e)
            tx_freemem(state.state_time_speed[e].speeds);
        tx_freemem(state.state_time_speed);
        maneuver_assists_free(state.maneuver_assist_list, state.maneuver_assist_list_num);
    }
    tx_freemem(s->states);
    maneuver_assists_free(s->maneuver_assist_list, s->maneuver_assist_list_num);
    // A regional entry owns its list of active prioritizations, which has to be released before
    // the entry array.
    for (unsigned r = 0; s->regional && r < s->regional_num; ++r) tx_freemem(s->regional[r].active_prioritizations);
    tx_freemem(s->regional);
}

// Builds the top level of the message. The time stamp and name are sent only when masked in,
// whereas the intersections are mandatory and must number 1 to 32.
int fill(SPAT_t* out, spat_standard_item* in) {
    int rc = 0;
    if (in->mask_time_stamp &&
        (rc = j2735::put_checked(out->timeStamp, in->time_stamp, 0, j2735::ranges::kMinuteOfTheYearMax, kTag, "time_stamp")))
        return rc;
    if (in->mask_name && (rc = j2735::put_name(out->name, in->name, "(2)name"))) return rc;
    return j2735::encode_list<IntersectionState_t>(&asn_DEF_IntersectionState, out->intersections.list, in->intersections,
                                                   in->intersections_num, 1, 32, j2735r63_intersection_state_encode,
                                                   {"[SPAT] Error: intersections SEQUENCE OF input is error",
                                                    "Error: IntersectionState_encode error",
                                                    "ASN_SEQUENCE_ADD: intersections Fail", kTag});
}

// Unlike the nested decoders, this one does not clear the record. It only raises the time stamp
// and name masks, so it relies on the record arriving zeroed.
int read(spat_standard_item* out, SPAT_t* in) {
    if (in->timeStamp) out->mask_time_stamp = 1, out->time_stamp = static_cast<uint32_t>(*in->timeStamp);
    if (in->name) out->mask_name = 1, j2735::get_name(out->name, sizeof(out->name), in->name);
    out->mask_regional = 0;
    // The intersections are allocated here as one array, and nested converters add further arrays
    // below it; release undoes both.
    return j2735::decode_list(out->intersections, out->intersections_num, &in->intersections,
                              j2735r63_intersection_state_decode);
}

void release(spat_standard_item* item) {
    // The contents of each intersection go first, since freeing the array would lose the pointers
    // to them.
    for (unsigned i = 0; item->intersections && i < item->intersections_num; ++i) intersection_state_free(&item->intersections[i]);
    tx_freemem(item->intersections);
}

}  // namespace

int j2735r63_advisory_speed_encode(AdvisorySpeed_t* out, advisory_speed_item* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: AdvisorySpeed encode input is NULL...");
        return -FAIL;
    }
    // The type is mandatory, so it is checked without a mask, and a value above 3 ends the call
    // before any optional element is allocated.
    int rc = j2735::element_range(in->type, 0, 3, "(1) type");
    if (rc) return rc;
    out->type = in->type;
    // The speed is in steps of 0.1 m/s, so the limit of 500 is 50.0 m/s; 501 is refused.
    if (in->mask_speed && (rc = put_element(out->speed, in->speed, 0, 500, "(2) speed"))) return rc;
    if (in->mask_confidence && (rc = put_element(out->confidence, in->confidence, 0, 7, "(3) confidence"))) return rc;
    if (in->mask_distance && (rc = put_element(out->distance, in->distance, 0, 10000, "(4) distance"))) return rc;
    // The class identifier needs no range check, because every value of its byte is accepted, and
    // only the allocation can fail.
    if (in->mask_as_class && !j2735::set_optional(out->Class, in->as_class)) return j2735::memory_fail(nullptr);
    return 0;
}

int j2735r63_advisory_speed_decode(advisory_speed_item* out, AdvisorySpeed_t* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: AdvisorySpeed decode input is NULL...");
        return -FAIL;
    }
    *out = {};
    // The type is always present in the structure, so it has no mask bit; the four elements below
    // are pointers and are null when absent.
    out->type = static_cast<uint8_t>(in->type);
    if (in->speed) out->mask_speed = 1, out->speed = static_cast<uint32_t>(*in->speed);
    if (in->confidence) out->mask_confidence = 1, out->confidence = static_cast<uint8_t>(*in->confidence);
    if (in->distance) out->mask_distance = 1, out->distance = static_cast<uint32_t>(*in->distance);
    if (in->Class) out->mask_as_class = 1, out->as_class = static_cast<uint8_t>(*in->Class);
    return 0;
}

int j2735r63_connection_maneuver_assist_encode(ConnectionManeuverAssist_t* out, connection_maneuver_assist_item* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: ConnectionManeuverAssist encode input is NULL...");
        return -FAIL;
    }
    // The connection number fills its whole byte, so it is copied without a check.
    out->connectionID = in->connection_id;
    int rc = 0;
    if (in->mask_queue_length && (rc = put_element(out->queueLength, in->queue_length, 0, 10000, "(2) queueLength")))
        return rc;
    if (in->mask_available_storage_length &&
        (rc = put_element(out->availableStorageLength, in->available_storage_length, 0, 10000, "(3) available_storage_length")))
        return rc;
    // Gathers what the loop below needs for each optional boolean, so both get the same check,
    // allocation and error return.
    struct boolean_field {
        bool present;
        uint8_t value;
        // A reference to the pointer, not a copy: set_optional must change the member of out
        // itself, or the value would be lost when the loop ends.
        BOOLEAN_t*& slot;
        const char* refusal;
    };
    boolean_field booleans[2] = {{in->mask_wait_on_stop != 0, in->wait_on_stop, out->waitOnStop, "<wait_on_stop>:BOOLEAN"},
                                 {in->mask_ped_bicycle_detect != 0, in->ped_bicycle_detect, out->pedBicycleDetect,
                                  "<ped_bicycle_detect>:BOOLEAN"}};
    for (auto& b : booleans) {
        // An absent boolean is skipped before its value is looked at, so a stray 2 in an unmasked
        // field does no harm.
        if (!b.present) continue;
        // The record keeps the boolean in a byte that could hold up to 255, so anything but 0 or 1
        // is refused by name instead of being sent as true.
        if (b.value > 1) {
            line("%s", b.refusal);
            return -FAIL;
        }
        if (!j2735::set_optional(b.slot, b.value)) return j2735::memory_fail(nullptr);
    }
    // With the mask clear the list is not touched, whatever regional and regional_num hold. With
    // it set, 1 to 4 entries are required.
    if (!in->mask_regional) return 0;
    return j2735::encode_list_into<RegionalExtension_t>(
        &asn_DEF_RegionalExtension, out->regional, in->regional, in->regional_num, 1, 4,
        j2735r63_reg_connection_maneuver_assist_encode,
        {"Error: regional SEQUENCE OF input is error", "Error: regional_extension_encode error",
         "ASN_SEQUENCE_ADD: RegionalExtension Fail"});
}

int j2735r63_connection_maneuver_assist_decode(connection_maneuver_assist_item* out, ConnectionManeuverAssist_t* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: ConnectionManeuverAssist decode input is NULL...");
        return -FAIL;
    }
    *out = {};
    out->connection_id = static_cast<uint8_t>(in->connectionID);
    if (in->queueLength) out->mask_queue_length = 1, out->queue_length = static_cast<uint32_t>(*in->queueLength);
    if (in->availableStorageLength)
        out->mask_available_storage_length = 1, out->available_storage_length = static_cast<uint32_t>(*in->availableStorageLength);
    if (in->waitOnStop) out->mask_wait_on_stop = 1, out->wait_on_stop = static_cast<uint8_t>(*in->waitOnStop);
    if (in->pedBicycleDetect) out->mask_ped_bicycle_detect = 1, out->ped_bicycle_detect = static_cast<uint8_t>(*in->pedBicycleDetect);
    int rc = j2735::decode_list(out->regional, out->regional_num, in->regional, j2735r63_reg_connection_maneuver_assist_decode);
    // The mask follows the allocated array and not the return code, so it agrees with the pointer
    // even when decoding an entry failed.
    out->mask_regional = out->regional != nullptr;
    return rc;
}

int j2735r63_movement_event_encode(MovementEvent_t* out, movement_event_item* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: MovementEvent encode input is NULL...");
        return -FAIL;
    }
    // The event state is mandatory and limited to 0 to 9; it is checked before the timing is
    // allocated.
    int rc = j2735::element_range(in->event_state, 0, 9, "(1) event_state");
    if (rc) return rc;
    out->eventState = in->event_state;
    if (in->mask_timing) {
        const time_change_details_item& t = in->timing;
        // The timing block is attached to out before its fields are checked. A later refusal
        // therefore leaves a partly filled block there, which belongs to out and is released with
        // it.
        if (!j2735::alloc_into(out->timing)) return j2735::memory_fail(nullptr);
        TimeChangeDetails_t& d = *out->timing;
        // The minimum end time is the one mandatory time of the block, so it is checked ahead of
        // the optional ones, and a bad value here is reported before a bad start time.
        if ((rc = j2735::element_range(t.min_end_time, 0, kTimeMarkMax, "(2-2) min_end_time"))) return rc;
        d.minEndTime = t.min_end_time;
        // Each term is false when its field is absent or was stored, so evaluation moves on. It
        // stops at the first failure with the code in rc: with no start time and max_end_time
        // 36002, the second term fails and likely_time is not examined.
        if ((t.mask_start_time && (rc = put_element(d.startTime, t.start_time, 0, kTimeMarkMax, "(2-1) start_time"))) ||
            (t.mask_max_end_time && (rc = put_element(d.maxEndTime, t.max_end_time, 0, kTimeMarkMax, "(2-3) max_end_time"))) ||
            (t.mask_likely_time && (rc = put_element(d.likelyTime, t.likely_time, 0, kTimeMarkMax, "(2-4) likely_time"))) ||
            (t.mask_confidence && (rc = put_element(d.confidence, t.confidence, 0, 15, "(2-5) confidence"))) ||
            (t.mask_next_time && (rc = put_element(d.nextTime, t.next_time, 0, kTimeMarkMax, "(2-6) next_time"))))
            return rc;
    }
    // Speeds are optional, but once masked in there must be 1 to 16 of them.
    if (!in->mask_speeds) return 0;
    return j2735::encode_list_into<AdvisorySpeed_t>(&asn_DEF_AdvisorySpeed, out->speeds, in->speeds, in->speeds_num, 1, 16,
                                                    j2735r63_advisory_speed_encode,
                                                    {"Error: speeds SEQUENCE OF input is error",
                                                     "Error: AdvisorySpeed_encode error", "ASN_SEQUENCE_ADD: speeds Fail"});
}

int j2735r63_movement_event_decode(movement_event_item* out, MovementEvent_t* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: MovementEvent decode input is NULL...");
        return -FAIL;
    }
    *out = {};
    out->event_state = static_cast<uint8_t>(in->eventState);
    // The timing is a nested record here and a pointer in the structure. When the pointer is null,
    // mask_timing stays 0 and the nested fields keep the zeros set above.
    if (in->timing) {
        const TimeChangeDetails_t& d = *in->timing;
        time_change_details_item& t = out->timing;
        out->mask_timing = 1;
        t.min_end_time = static_cast<uint32_t>(d.minEndTime);
        if (d.startTime) t.mask_start_time = 1, t.start_time = static_cast<uint32_t>(*d.startTime);
        if (d.maxEndTime) t.mask_max_end_time = 1, t.max_end_time = static_cast<uint32_t>(*d.maxEndTime);
        if (d.likelyTime) t.mask_likely_time = 1, t.likely_time = static_cast<uint32_t>(*d.likelyTime);
        if (d.confidence) t.mask_confidence = 1, t.confidence = static_cast<uint8_t>(*d.confidence);
        if (d.nextTime) t.mask_next_time = 1, t.next_time = static_cast<uint32_t>(*d.nextTime);
    }
    int rc = j2735::decode_list(out->speeds, out->speeds_num, in->speeds, j2735r63_advisory_speed_decode);
    // Derived from the array so that mask and pointer agree, including when rc reports an error.
    out->mask_speeds = out->speeds != nullptr;
    return rc;
}

int j2735r63_movement_state_encode(MovementState_t* out, movement_state_item* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: MovementState encode input is NULL...");
        return -FAIL;
    }
    int rc = 0;
    if (in->mask_movement_name && (rc = j2735::put_name(out->movementName, in->movement_name, "(1)movement_name"))) return rc;
    // The signal group uses the full range of its byte, so there is nothing to check.
    out->signalGroup = in->signal_group;
    // Events are the mandatory part of a movement state: 1 to 16 are required, with no mask bit to
    // leave them out.
    if ((rc = j2735::encode_list<MovementEvent_t>(&asn_DEF_MovementEvent, out->state_time_speed.list, in->state_time_speed,
                                                  in->state_time_speed_num, 1, 16, j2735r63_movement_event_encode,
                                                  {"Error: state_time_speed SEQUENCE OF input is error",
                                                   "Error: MovementEvent_encode error",
                                                   "ASN_SEQUENCE_ADD: state_time_speed Fail"})))
        return rc;
    if (in->mask_maneuver_assist_list &&
        (rc = maneuver_assists_encode(out->maneuverAssistList, in->maneuver_assist_list, in->maneuver_assist_list_num)))
        return rc;
    return 0;
}

int j2735r63_movement_state_decode(movement_state_item* out, MovementState_t* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: MovementState decode input is NULL...");
        return -FAIL;
    }
    *out = {};
    if (in->movementName) out->mask_movement_name = 1, j2735::get_name(out->movement_name, sizeof(out->movement_name), in->movementName);
    out->signal_group = static_cast<uint8_t>(in->signalGroup);
    int rc = j2735::decode_list(out->state_time_speed, out->state_time_speed_num, &in->state_time_speed,
                                j2735r63_movement_event_decode);
    // The assists are decoded only if the events succeeded, so an early error is not overwritten
    // by a later success.
    if (rc == 0)
        rc = j2735::decode_list(out->maneuver_assist_list, out->maneuver_assist_list_num, in->maneuverAssistList,
                                j2735r63_connection_maneuver_assist_decode);
    // When the events failed, the assist pointer is still null from the clearing above, so this
    // mask becomes 0.
    out->mask_maneuver_assist_list = out->maneuver_assist_list != nullptr;
    return rc;
}

int j2735r63_intersection_state_encode(IntersectionState_t* out, intersection_state_item* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: IntersectionState encode input is NULL...");
        return -FAIL;
    }
    int rc = 0;
    if (in->mask_name && (rc = j2735::put_name(out->name, in->name, "(1)name"))) return rc;
    // The reference converter gets the labels for region and id, so that its error lines carry the
    // numbering used in this function.
    if ((rc = j2735::intersection_reference_encode(out->id, in->id, "(2-1)region", "(2-2)id"))) return rc;
    // The revision sits in a byte but only 0 to 127 is allowed, so 128 is refused.
    if ((rc = j2735::element_range(in->revision, 0, 127, "(3)revision"))) return rc;
    out->revision = in->revision;
    // The 16 status bits are sent with the first named bit as the most significant: a status of
    // 0x8000 sets the first bit alone.
    if (!j2735::put_bits(out->status, in->status, 16)) return j2735::memory_fail(nullptr);
    if (in->mask_moy && (rc = put_element(out->moy, in->moy, 0, j2735::ranges::kMinuteOfTheYearMax, "(5) moy"))) return rc;
    // The record keeps this in 32 bits while the element has 16, so 65536 is refused here and not
    // cut down to 0.
    if (in->mask_time_stamp && (rc = put_element(out->timeStamp, in->time_stamp, 0, 65535, "(6) time_stamp"))) return rc;
    // Enabled lanes are plain numbers, not records, so there is no element converter, and the
    // message for a failed element is null. The list takes 1 to 16 lanes.
    if (in->mask_enabled_lanes &&
        (rc = j2735::encode_values_into(out->enabledLanes, in->enabled_lanes, in->enabled_lanes_num, 1, 16, 255, nullptr,
                                        {"Error: enabled_lanes SEQUENCE OF input is error", nullptr,
                                         "ASN_SEQUENCE_ADD: enabledLanes Fail"})))
        return rc;
    // States are mandatory. The upper limit of 255 is also the largest count that states_num can
    // hold.
    if ((rc = j2735::encode_list<MovementState_t>(&asn_DEF_MovementState, out->states.list, in->states, in->states_num, 1,
                                                  255, j2735r63_movement_state_encode,
                                                  {"Error: states SEQUENCE OF input is error",
                                                   "Error: MovementState_encode error", "ASN_SEQUENCE_ADD: states Fail"})))
        return rc;
    if (in->mask_maneuver_assist_list &&
        (rc = maneuver_assists_encode(out->maneuverAssistList, in->maneuver_assist_list, in->maneuver_assist_list_num)))
        return rc;
    // Regional data comes last and is optional; without the mask the intersection is complete at
    // this point.
    if (!in->mask_regional) return 0;
    return j2735::encode_list_into<RegionalExtension_t>(&asn_DEF_RegionalExtension, out->regional, in->regional,
                                                        in->regional_num, 1, 4, j2735r63_reg_intersection_state_encode,
                                                        {"Error: regional SEQUENCE OF input is error",
                                                         "Error: regional_extension_encode error",
                                                         "ASN_SEQUENCE_ADD: RegionalExtension Fail"});
}

int j2735r63_intersection_state_decode(intersection_state_item* out, IntersectionState_t* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: IntersectionState decode input is NULL...");
        return -FAIL;
    }
    *out = {};
    if (in->name) out->mask_name = 1, j2735::get_name(out->name, sizeof(out->name), in->name);
    j2735r63_intersection_reference_id_decode(&out->id, &in->id);
    out->revision = static_cast<uint8_t>(in->revision);
    // Reverses put_bits in the encoder, so the first status bit comes back as 0x8000.
    out->status = static_cast<uint16_t>(j2735::get_bits(in->status, 16));
    if (in->moy) out->mask_moy = 1, out->moy = static_cast<uint32_t>(*in->moy);
    if (in->timeStamp) out->mask_time_stamp = 1, out->time_stamp = static_cast<uint32_t>(*in->timeStamp);
    // The four lists that follow share rc. Once one fails the rest are skipped, and their pointers
    // remain null from the clearing above, so their masks come out 0.
    int rc = j2735::decode_values(out->enabled_lanes, out->enabled_lanes_num, in->enabledLanes);
    out->mask_enabled_lanes = out->enabled_lanes != nullptr;
    if (rc == 0) rc = j2735::decode_list(out->states, out->states_num, &in->states, j2735r63_movement_state_decode);
    if (rc == 0)
        rc = j2735::decode_list(out->maneuver_assist_list, out->maneuver_assist_list_num, in->maneuverAssistList,
                                j2735r63_connection_maneuver_assist_decode);
    out->mask_maneuver_assist_list = out->maneuver_assist_list != nullptr;
    if (rc == 0) rc = j2735::decode_list(out->regional, out->regional_num, in->regional, j2735r63_reg_intersection_state_decode);
    // Every list mask is set from its pointer, so arrays decoded before an error stay marked as
    // present and are reachable for freeing.
    out->mask_regional = out->regional != nullptr;
    return rc;
}

// Supplies fill as the step that turns the record into the SPAT structure; buffer, sizes and print
// level are passed on unchanged.
int j2735r63_spat_encode(spat_standard_item* encode_item, unsigned char* encode_buf, size_t input_buf_size,
                         size_t* output_buf_size, unsigned char print_level) {
    return j2735::encode_message(kSpatForm, encode_item, fill, encode_buf, input_buf_size, output_buf_size, print_level);
}

// Supplies read as the step that turns the decoded structure into the record. The arrays it
// allocates are given back through j2735r63_spat_free_struct.
int j2735r63_spat_decode(spat_standard_item* return_decoded_item, unsigned char* decode_buf, size_t decode_buf_size,
                         unsigned char print_level) {
    return j2735::decode_message(kSpatForm, return_decoded_item, read, decode_buf, decode_buf_size, print_level);
}

// Supplies release, which knows the nesting of the SPAT arrays; freeing the intersections pointer
// alone would leak the arrays below it.
void j2735r63_spat_free_struct(spat_standard_item* free_spat_item) { j2735::free_message(kSpatForm, free_spat_item, release); }

// Works on raw bytes and uses nothing of the SPAT form.
int dump_spat(size_t size, unsigned char* dump_data) { return j2735::dump(size, dump_data); }
