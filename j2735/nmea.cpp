// The NMEA corrections message. The payload is sent at the record's payload length (up to its
// last non-zero byte when that is 0), not as the whole array.
#include <algorithm>
#include <cstring>

#include <NMEAcorrections.h>

#include "j2735/corrections.h"
#include "j2735/j2735_codec.h"
#include "j2735/j2735_ranges.h"

using j2735::line;

namespace {

const j2735::message_form kNmeaForm{24, &asn_DEF_NMEAcorrections, "NMEA", "nmea", 0, true};
constexpr const char* kTag = "NMEA";

// Writes the optional numbers whose mask is set, each after its range check, and then the payload,
// which has no mask and must be there. The first failure ends the fill.
int fill(NMEAcorrections_t* out, nmea_standard_item* in) {
    using j2735::put_checked;
    int rc = 0;
    if (in->mask_time_stamp && (rc = put_checked(out->timeStamp, in->time_stamp, 0, j2735::ranges::kMinuteOfTheYearMax, kTag, "time_stamp")))
        return rc;
    if (in->mask_rev && (rc = put_checked(out->rev, in->rev, 0, 6, kTag, "rev"))) return rc;
    if (in->mask_msg && (rc = put_checked(out->msg, in->msg, 0, 32767, kTag, "msg"))) return rc;
    if (in->mask_wdCount && (rc = put_checked(out->wdCount, in->wdCount, 0, 1023, kTag, "wdCount"))) return rc;
    size_t length = j2735::data_length(in->payload, sizeof(in->payload), in->payload_length);
    // Refusing a length beyond the array keeps put_octets from reading past it. An all-zero
    // payload with payload_length 0 has no last non-zero byte, so it is refused as empty.
    if (length == 0 || length > sizeof(in->payload)) {
        line("[NMEA] Error: payload's length is 1~1023, but your in put length is %d\n", static_cast<int>(length));
        return -ELEMENT_OUT_OF_RANGE;
    }
    return j2735::put_octets(out->payload, in->payload, length) ? 0 : j2735::memory_fail(kTag);
}

// Expects a cleared record, since an absent optional field leaves its mask alone.
int read(nmea_standard_item* out, NMEAcorrections_t* in) {
    if (in->timeStamp) out->mask_time_stamp = 1, out->time_stamp = static_cast<uint32_t>(*in->timeStamp);
    if (in->rev) out->mask_rev = 1, out->rev = static_cast<uint8_t>(*in->rev);
    if (in->msg) out->mask_msg = 1, out->msg = static_cast<uint16_t>(*in->msg);
    if (in->wdCount) out->mask_wdCount = 1, out->wdCount = static_cast<uint16_t>(*in->wdCount);
    // Bytes beyond the record's array are cut off. The kept length is stored for a later encode:
    // payload 5, 0, 0 comes back with length 3, while a length of 0 would end it after the 5.
    size_t length = std::min<size_t>(in->payload.size, sizeof(out->payload));
    std::memcpy(out->payload, in->payload.buf, length);
    out->payload_length = static_cast<uint16_t>(length);
    return 0;
}

}  // namespace

int j2735r63_nmea_encode(nmea_standard_item* encode_item, unsigned char* encode_buf, size_t input_buf_size,
                         size_t* output_buf_size, unsigned char print_level) {
    return j2735::encode_message(kNmeaForm, encode_item, fill, encode_buf, input_buf_size, output_buf_size, print_level);
}

int j2735r63_nmea_decode(nmea_standard_item* return_decoded_item, unsigned char* decode_buf, size_t decode_buf_size,
                         unsigned char print_level) {
    return j2735::decode_message(kNmeaForm, return_decoded_item, read, decode_buf, decode_buf_size, print_level);
}

void j2735r63_nmea_free_struct(nmea_standard_item* item) {
    // There is no release function because read allocates nothing. The template argument is
    // spelled out, as nullptr carries no type to deduce.
    j2735::free_message<nmea_standard_item>(kNmeaForm, item, nullptr);
}
