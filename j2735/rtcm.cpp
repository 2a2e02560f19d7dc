// The RTCM corrections message.
#include <FullPositionVector.h>
#include <RTCMcorrections.h>
#include <RTCMheader.h>

#include "j2735/corrections.h"
#include "j2735/j2735_codec.h"
#include "j2735/j2735_ranges.h"

using j2735::line;

namespace {

// Converts RTCM correction records to and from the ASN.1 structure through the shared message
// codec. The public functions pass kRtcmForm with fill, read or release as the callback. Anchor
// point and header are optional and held by pointer, whereas the message list is converted on
// every successful path, as the last step. Decoding allocates the parts that release frees.
const j2735::message_form kRtcmForm{28, &asn_DEF_RTCMcorrections, "RTCM", "rtcm", 0, true};
// Shared by the checks and helpers below, so their log lines carry the same message name.
constexpr const char* kTag = "RTCM";

int memory_fail() { return j2735::memory_fail(kTag); }

int fill(RTCMcorrections_t* out, rtcm_standard_item* in) {
    using namespace j2735::ranges;
    // Both mandatory numbers are checked before anything is written to out. A rev of 3 passes,
    // while 4 is refused.
    int rc = j2735::check_range(in->msg_cnt, 0, kMsgCountMax, kTag, "msg_cnt");
    if (rc == 0) rc = j2735::check_range(in->rev, 0, 3, kTag, "rev");
    if (rc) return rc;
    out->msgCnt = in->msg_cnt;
    out->rev = in->rev;
    if (in->mask_time_stamp && (rc = j2735::put_checked(out->timeStamp, in->time_stamp, 0, kMinuteOfTheYearMax, kTag, "time_stamp")))
        return rc;
    if (in->mask_anchorPoint) {
        // A set mask bit with a null pointer is a caller error, caught before the allocation; the
        // header below is handled the same way.
        if (in->anchorPoint == nullptr) {
            line("[RTCM] Error: anchorPoint is NULL");
            return -ENCODE_ERROR;
        }
        if (!j2735::alloc_into(out->anchorPoint)) return memory_fail();
        if ((rc = j2735r63_full_position_vector_encode(out->anchorPoint, in->anchorPoint))) return rc;
    }
    if (in->mask_rtcmHeader) {
        if (in->rtcmHeader == nullptr) {
            line("[RTCM] Error: rtcmHeader is NULL");
            return -ENCODE_ERROR;
        }
        // The status is checked while in->rtcmHeader is known to be non-null and before any memory
        // is taken: 7 passes, 8 returns an error.
        if ((rc = j2735::check_range(in->rtcmHeader->status, 0, 7, kTag, "rtcm->rtcmHeader->status"))) return rc;
        if (!j2735::alloc_into(out->rtcmHeader)) return memory_fail();
        if ((rc = j2735r63_rtcm_header_encode(out->rtcmHeader, in->rtcmHeader, kTag))) return rc;
    }
    // Runs whatever the mask bits say, and its result becomes the result of fill.
    return j2735r63_rtcm_messages_encode(&out->msgs, in->msgs, in->msgs_num, kTag);
}

int read(rtcm_standard_item* out, RTCMcorrections_t* in) {
    out->msg_cnt = static_cast<uint8_t>(in->msgCnt);
    out->rev = static_cast<uint8_t>(in->rev);
    if (in->timeStamp) out->mask_time_stamp = 1, out->time_stamp = static_cast<uint32_t>(*in->timeStamp);
    int rc = 0;
    if (in->anchorPoint) {
        // Allocates and tests in one step. The mask bit follows only on success, so a set bit
        // means a non-null pointer, even if the decode after it fails.
        if (!(out->anchorPoint = j2735::make<full_position_vector_item>())) return j2735::memory_fail(nullptr);
        out->mask_anchorPoint = 1;
        if ((rc = j2735r63_full_position_vector_decode(out->anchorPoint, in->anchorPoint))) return rc;
    }
    if (in->rtcmHeader) {
        if (!(out->rtcmHeader = j2735::make<rtcm_header_item>())) return j2735::memory_fail(nullptr);
        out->mask_rtcmHeader = 1;
        j2735r63_rtcm_header_decode(out->rtcmHeader, in->rtcmHeader);
    }
    // Passes the addresses of the array pointer and the count, so the helper can set both in the
    // record.
    return j2735r63_rtcm_messages_decode(&out->msgs, &out->msgs_num, &in->msgs);
}

// Works from the pointers rather than the mask bits, so it also covers a record whose decoding
// stopped part-way.
void release(rtcm_standard_item* item) {
    if (item->anchorPoint) {
        // The vector's own memory must go before the block that holds it; the header and the
        // message array are each released as one block.
        j2735r63_full_position_vector_free_struct(item->anchorPoint);
        tx_freemem(item->anchorPoint);
    }
    tx_freemem(item->rtcmHeader);
    tx_freemem(item->msgs);
}

}  // namespace

int j2735r63_rtcm_encode(rtcm_standard_item* encode_item, unsigned char* encode_buf, size_t input_buf_size,
                         size_t* output_buf_size, unsigned char print_level) {
    return j2735::encode_message(kRtcmForm, encode_item, fill, encode_buf, input_buf_size, output_buf_size, print_level);
}

int j2735r63_rtcm_decode(rtcm_standard_item* return_decoded_item, unsigned char* decode_buf, size_t decode_buf_size,
                         unsigned char print_level) {
    return j2735::decode_message(kRtcmForm, return_decoded_item, read, decode_buf, decode_buf_size, print_level);
}

void j2735r63_rtcm_free_struct(rtcm_standard_item* item) { j2735::free_message(kRtcmForm, item, release); }
