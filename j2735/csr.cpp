// The common safety request.
#include "j2735/csr.h"

#include <CommonSafetyRequest.h>

#include "j2735/j2735_codec.h"
#include "j2735/j2735_ranges.h"

using j2735::line;

namespace {

// Encode, decode and free all use this one description, so they agree on the message type they
// handle.
const j2735::message_form kCsrForm{21, &asn_DEF_CommonSafetyRequest, "CSR", "csr", 0, true};
constexpr const char* kTag = "CSR";

// Callback for encode_message that turns the record into the ASN.1 structure and returns 0 or the
// first error. The request list is mandatory, while the other three fields are skipped when their
// mask bit is clear.
int fill(CommonSafetyRequest_t* out, csr_standard_item* in) {
    using namespace j2735::ranges;
    int rc = 0;
    // The assignment to rc runs only when the mask bit is set, so the value of an absent field is
    // not checked and rc stays 0.
    if (in->mask_time_stamp && (rc = j2735::put_checked(out->timeStamp, in->time_stamp, 0, kMinuteOfTheYearMax, kTag, "time_stamp")))
        return rc;
    if (in->mask_msg_cnt && (rc = j2735::put_checked(out->msgCnt, in->msg_cnt, 0, kMsgCountMax, kTag, "msg_cnt"))) return rc;
    if (in->mask_id && (!j2735::alloc_into(out->id) || !j2735::put_octets(*out->id, in->id, sizeof(in->id))))
        return j2735::memory_fail(kTag);
    // An absent array and a count outside 1 to 32 share one error, found before the loop reads any
    // element.
    if (in->requests == nullptr || in->requests_num < 1 || in->requests_num > 32) {
        line("[CSR] Error: RequestedItem SEQUENCE OF input is error");
        return -ENCODE_ERROR;
    }
    for (unsigned i = 0; i < in->requests_num; ++i) {
        long item = in->requests[i].requestedItem;
        // requestedItem is an unsigned byte, so only the upper bound can be broken: 16 passes, 17
        // ends the encoding.
        if (item > 16) {
            line("[CSR] Error: requestedItem's value is 0~16, but your in put length is %ld\n", item);
            return -ELEMENT_OUT_OF_RANGE;
        }
        rc = j2735::append_value(out->requests.list, item);
        // The two known causes get their own log line, and any nonzero code then ends the
        // encoding.
        if (rc == -ASN_SEQUENCE_ADD_ERROR) line("ASN_SEQUENCE_ADD: msgs Fail");
        if (rc == -MEMORY_ALLOCATE_FAIL) j2735::memory_fail(kTag);
        if (rc) return rc;
    }
    // Runs only after the whole list was accepted, so a refused request prints none of these
    // lines.
    for (unsigned i = 0; i < in->requests_num; ++i)
        line("\nrequests[%u].requestedItem = %d\n", i, in->requests[i].requestedItem);
    return 0;
}

// Callback for decode_message. It writes the fields that were received and does not reset the
// others.
int read(csr_standard_item* out, CommonSafetyRequest_t* in) {
    if (in->timeStamp) out->mask_time_stamp = 1, out->time_stamp = static_cast<uint32_t>(*in->timeStamp);
    if (in->msgCnt) out->mask_msg_cnt = 1, out->msg_cnt = static_cast<uint8_t>(*in->msgCnt);
    if (in->id) {
        out->mask_id = 1;
        // Stops at the shorter of four bytes and the received size, so a two-byte id fills only
        // id[0] and id[1].
        for (int i = 0; i < 4 && i < in->id->size; ++i) out->id[i] = in->id->buf[i];
    }
    int count = in->requests.list.count;
    // An empty list needs no array and returns before the allocation.
    if (count == 0) return 0;
    out->requests = static_cast<requested_item*>(tx_alloc(count, sizeof(requested_item)));
    if (out->requests == nullptr) return j2735::memory_fail(nullptr);
    // Stored only once the array exists, so a failed allocation does not record a count.
    out->requests_num = static_cast<uint8_t>(count);
    for (int i = 0; i < count; ++i) out->requests[i].requestedItem = static_cast<uint8_t>(*in->requests.list.array[i]);
    return 0;
}

// The elements hold no pointers, so freeing the one array block is enough.
void release(csr_standard_item* item) { tx_freemem(item->requests); }

}  // namespace

int j2735r63_csr_encode(csr_standard_item* encode_item, unsigned char* encode_buf, size_t input_buf_size,
                        size_t* output_buf_size, unsigned char print_level) {
    return j2735::encode_message(kCsrForm, encode_item, fill, encode_buf, input_buf_size, output_buf_size, print_level);
}

int j2735r63_csr_decode(csr_standard_item* return_decoded_item, unsigned char* decode_buf, size_t decode_buf_size,
                        unsigned char print_level) {
    return j2735::decode_message(kCsrForm, return_decoded_item, read, decode_buf, decode_buf_size, print_level);
}

void j2735r63_csr_free_struct(csr_standard_item* item) { j2735::free_message(kCsrForm, item, release); }
