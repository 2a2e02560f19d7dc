// The road side alert frame, shared by the RSA message and the EVA.
#include <FullPositionVector.h>
#include <RoadSideAlert.h>

#include "j2735/alert_description.h"
#include "j2735/j2735_codec.h"
#include "j2735/rsa_eva.h"

using j2735::line;

namespace {

// Converts the road side alert frame between its record and the ASN.1 structure, and frees what a
// decoded record holds. Encoding checks ranges, hands the description, priority, heading and
// extent to the shared alert encoder, then adds position and further info. Decoding allocates the
// description array and the position, which the free function returns. The helpers log a failure
// and give back the negative code for the caller to return.
int memory_fail() {
    line("Error: MEMORY_ALLOCATE_FAIL");
    return -MEMORY_ALLOCATE_FAIL;
}

// Takes only an upper limit because the fields tested with it are unsigned. A msg_cnt of 128 logs
// the range 0~127 and yields -ELEMENT_OUT_OF_RANGE.
int refused(const char* field, long max, long value) {
    line("Error: %s is 0~%ld, but your input is %ld\n", field, max, value);
    return -ELEMENT_OUT_OF_RANGE;
}

}  // namespace

int j2735r63_road_side_alert_encode(RoadSideAlert_t* out, rsa_standard_item* in) {
    if (in->msg_cnt > 127) return refused("msg_cnt", 127, in->msg_cnt);
    out->msgCnt = in->msg_cnt;
    if (in->mask_time_stamp) {
        // The limit itself is allowed: 527040 passes and 527041 is refused. The test applies only
        // when the mask bit is set.
        if (in->time_stamp > 527040) return refused("time_stamp", 527040, in->time_stamp);
        if (!j2735::set_optional(out->timeStamp, in->time_stamp)) return memory_fail();
    }
    out->typeEvent = in->type_event;
    // The log texts and the failure function travel with the call, so the shared encoder reports
    // errors in this frame's wording.
    static const j2735::alert_lines kLines{"Error: description SEQUENCE OF input is error", "ASN_SEQUENCE_ADD: ITIScodes Fail",
                                           "", memory_fail};
    const j2735::alert_description parts{in->mask_description != 0, in->mask_priority != 0, in->mask_heading != 0,
                                         in->mask_extent != 0, in->description, in->description_num,
                                         in->priority, in->heading, in->extent};
    int rc = j2735::encode_alert_description(out, parts, kLines);
    if (rc) return rc;
    if (in->mask_position) {
        // A set mask bit promises a position, so a null pointer is refused before anything is
        // allocated for it.
        if (in->position == nullptr) {
            line("Error: position is NULL");
            return -ENCODE_ERROR;
        }
        if (!j2735::alloc_into(out->position)) return memory_fail();
        rc = j2735r63_full_position_vector_encode(out->position, in->position);
        if (rc) return rc;
    }
    // The order matters: the octet string must exist before put_octets can dereference it, and ||
    // skips the copy when the allocation fails.
    if (in->mask_further_info_id &&
        (!j2735::alloc_into(out->furtherInfoID) || !j2735::put_octets(*out->furtherInfoID, in->further_info_id, 2)))
        return memory_fail();
    return 0;
}

// Clearing out drops its old description and position pointers without freeing them, so the record
// must not own memory on entry.
int j2735r63_road_side_alert_decode(rsa_standard_item* out, RoadSideAlert_t* in) {
    // Saved across the clearing below, because the frame has no message id from which it could be
    // restored.
    uint8_t message_id = out->message_id;
    *out = {};
    out->message_id = message_id;
    out->msg_cnt = static_cast<uint8_t>(in->msgCnt);
    if (in->timeStamp) out->mask_time_stamp = 1, out->time_stamp = static_cast<uint32_t>(*in->timeStamp);
    out->type_event = static_cast<uint16_t>(in->typeEvent);
    // An empty list is treated like a missing one: the mask bit stays 0 and description stays
    // null.
    if (in->description && in->description->list.count > 0) {
        int count = in->description->list.count;
        out->description = static_cast<uint16_t*>(tx_alloc(count, sizeof(uint16_t)));
        if (out->description == nullptr) return memory_fail();
        // Set only after the allocation has succeeded, so a set bit means a non-null array. The
        // position below follows the same rule.
        out->mask_description = 1;
        out->description_num = static_cast<uint8_t>(count);
        for (int i = 0; i < count; ++i) out->description[i] = static_cast<uint16_t>(*in->description->list.array[i]);
    }
    if (in->priority && in->priority->size > 0) out->mask_priority = 1, out->priority = in->priority->buf[0];
    if (in->heading) out->mask_heading = 1, out->heading = static_cast<uint16_t>(j2735::get_bits(*in->heading, 16));
    if (in->extent) out->mask_extent = 1, out->extent = static_cast<uint8_t>(*in->extent);
    if (in->position) {
        out->position = j2735::make<full_position_vector_item>();
        if (out->position == nullptr) return memory_fail();
        out->mask_position = 1;
        int rc = j2735r63_full_position_vector_decode(out->position, in->position);
        // The partly decoded position stays attached to out, where the free function can still
        // reach it.
        if (rc) return rc;
    }
    // Anything shorter than two bytes is treated as absent, since reading buf[1] would run past
    // its end; bytes after the second are ignored.
    if (in->furtherInfoID && in->furtherInfoID->size >= 2) {
        out->mask_further_info_id = 1;
        out->further_info_id[0] = in->furtherInfoID->buf[0];
        out->further_info_id[1] = in->furtherInfoID->buf[1];
    }
    return 0;
}

// Frees what the record points to, not the record itself. The pointers are nulled so they no
// longer refer to freed memory, but mask bits and description_num keep their values.
void j2735r63_road_side_alert_free_struct(rsa_standard_item* item) {
    if (item == nullptr) {
        line("[RSA] Error: free_rsa_struct() input is NULL");
        return;
    }
    tx_freemem(item->description);
    item->description = nullptr;
    if (item->position) {
        // Nested memory goes first, as it is reachable only through the position block freed next.
        j2735r63_full_position_vector_free_struct(item->position);
        tx_freemem(item->position);
        item->position = nullptr;
    }
}
