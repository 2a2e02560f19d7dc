// The intersection collision alert.
#include "j2735/ica.h"

#include <BSMcoreData.h>
#include <IntersectionCollision.h>
#include <PathHistory.h>
#include <PathPrediction.h>

#include "j2735/j2735_codec.h"
#include "j2735/j2735_ranges.h"

namespace {

// Converts the intersection collision alert between its flat record and the ASN.1 frame. The
// public encode and decode calls hand the shared message codec this form together with fill or
// read, and the free call hands it release. fill checks the counter, time stamp and event flags
// against their ranges, allocates an optional frame member only when its mask bit is set, and
// stops at the first failure. read goes the other way, setting a mask bit for each optional member
// it finds. The path history is held by pointer, so read allocates it and release gives it back.
const j2735::message_form kIcaForm{23, &asn_DEF_IntersectionCollision, "ICA", "ica", 0, true};
constexpr const char* kTag = "ICA";

int memory_fail() { return j2735::memory_fail(kTag); }

int fill(IntersectionCollision_t* out, ica_standard_item* in) {
    using namespace j2735::ranges;
    int rc = j2735::check_range(in->msg_cnt, 0, kMsgCountMax, kTag, "msg_cnt");
    if (rc) return rc;
    out->msgCnt = in->msg_cnt;
    // The id is always sent at its full four bytes and has no range to check, so copying it can
    // fail only for want of memory.
    if (!j2735::put_octets(out->id, in->id, sizeof(in->id))) return memory_fail();
    if (in->mask_time_stamp && (rc = j2735::put_checked(out->timeStamp, in->time_stamp, 0, kMinuteOfTheYearMax, kTag, "time_stamp")))
        return rc;
    if (in->mask_partOne) {
        // Attached to the frame before it is filled, so a part one that fails halfway can still be
        // reached from the frame.
        if (!j2735::alloc_into(out->partOne)) return memory_fail();
        if ((rc = j2735r63_bsm_core_data_encode(out->partOne, &in->part_one))) return rc;
    }
    // The mask bit alone is not enough: a record with the bit set and a null path is sent without
    // a path, not dereferenced.
    if (in->mask_path && in->path) {
        if (!j2735::alloc_into(out->path)) return memory_fail();
        if ((rc = j2735r63_path_history_encode(out->path, in->path))) return rc;
    }
    if (in->mask_pathPrediction) {
        if (!j2735::alloc_into(out->pathPrediction)) return memory_fail();
        if ((rc = j2735r63_path_prediction_encode(out->pathPrediction, &in->path_prediction, kTag, "path_prediction")))
            return rc;
    }
    if ((rc = j2735r63_intersection_reference_id_encode(&out->intersectionID, &in->intersectionID))) return rc;
    if (in->laneNumber.approach_or_lane_choice == APPROACHORLANE_APPROACH) {
        out->laneNumber.present = ApproachOrLane_PR_approach;
        out->laneNumber.choice.approach = in->laneNumber.approach;
    } else if (in->laneNumber.approach_or_lane_choice == APPROACHORLANE_LANE) {
        out->laneNumber.present = ApproachOrLane_PR_lane;
        out->laneNumber.choice.lane = in->laneNumber.lane;
    }
    // 8191 is the largest value 13 bits hold, so a flag word that passes loses nothing below; 8192
    // would need a fourteenth bit and is refused.
    if ((rc = j2735::check_range(in->eventFlag, 0, 8191, kTag, "eventFlag"))) return rc;
    return j2735::put_bits(out->eventFlag, in->eventFlag, 13) ? 0 : memory_fail();
}

int read(ica_standard_item* out, IntersectionCollision_t* in) {
    out->msg_cnt = static_cast<uint8_t>(in->msgCnt);
    // Bounded by both the record's four bytes and the received size; a shorter id leaves the
    // remaining bytes as they were.
    for (int i = 0; i < 4 && i < in->id.size; ++i) out->id[i] = in->id.buf[i];
    if (in->timeStamp) out->mask_time_stamp = 1, out->time_stamp = static_cast<uint32_t>(*in->timeStamp);
    int rc = 0;
    if (in->partOne) {
        out->mask_partOne = 1;
        if ((rc = j2735r63_bsm_core_data_decode(&out->part_one, in->partOne))) return rc;
    }
    if (in->path) {
        out->path = j2735::make<path_history_item>();
        if (out->path == nullptr) return j2735::memory_fail(nullptr);
        // The bit is set only once the pointer is valid, so a set mask_path always comes with a
        // path to read.
        out->mask_path = 1;
        if ((rc = j2735r63_path_history_decode(out->path, in->path))) return rc;
    }
    if (in->pathPrediction) out->mask_pathPrediction = 1, j2735r63_path_prediction_decode(&out->path_prediction, in->pathPrediction);
    j2735r63_intersection_reference_id_decode(&out->intersectionID, &in->intersectionID);
    // The whole member is assigned, so the alternative not received becomes 0: approach 5 gives
    // {APPROACHORLANE_APPROACH, 5, 0}.
    if (in->laneNumber.present == ApproachOrLane_PR_approach)
        out->laneNumber = {APPROACHORLANE_APPROACH, static_cast<uint8_t>(in->laneNumber.choice.approach), 0};
    else if (in->laneNumber.present == ApproachOrLane_PR_lane)
        out->laneNumber = {APPROACHORLANE_LANE, 0, static_cast<uint8_t>(in->laneNumber.choice.lane)};
    out->eventFlag = static_cast<uint16_t>(j2735::get_bits(in->eventFlag, 13));
    return 0;
}

void release(ica_standard_item* item) {
    if (item->path == nullptr) return;
    // The history's own contents go first, because they are reached through the block freed on the
    // next line.
    j2735r63_path_history_free_struct(item->path);
    tx_freemem(item->path);
}

}  // namespace

int j2735r63_ica_encode(ica_standard_item* encode_item, unsigned char* encode_buf, size_t input_buf_size,
                        size_t* output_buf_size, unsigned char print_level) {
    return j2735::encode_message(kIcaForm, encode_item, fill, encode_buf, input_buf_size, output_buf_size, print_level);
}

int j2735r63_ica_decode(ica_standard_item* return_decoded_item, unsigned char* decode_buf, size_t decode_buf_size,
                        unsigned char print_level) {
    return j2735::decode_message(kIcaForm, return_decoded_item, read, decode_buf, decode_buf_size, print_level);
}

void j2735r63_ica_free_struct(ica_standard_item* item) { j2735::free_message(kIcaForm, item, release); }
