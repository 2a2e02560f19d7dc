// The RTCM header and message list shared by the BSM's RTCM package and the RTCM corrections.
#include <algorithm>
#include <cstring>

#include <RTCMheader.h>
#include <RTCMmessage.h>
#include <RTCMmessageList.h>

#include "j2735/j2735_codec.h"
#include "j2735/j2735_ranges.h"
#include "j2735/rtcm_records.h"

using j2735::line;

int j2735r63_rtcm_header_encode(RTCMheader_t* out, const rtcm_header_item* in, const char* tag) {
    using j2735::ranges::offset_bits;
    if (!j2735::put_bits(out->status, in->status, 8)) return j2735::memory_fail(tag);
    const antenna_offset_set_item& o = in->offset_set;
    // The second argument is the width in bits of each offset element (12, 9 and 10), so the three
    // calls are not interchangeable.
    out->offsetSet.antOffsetX = offset_bits(o.ant_offset_x, 12);
    out->offsetSet.antOffsetY = offset_bits(o.ant_offset_y, 9);
    out->offsetSet.antOffsetZ = offset_bits(o.ant_offset_z, 10);
    return 0;
}

void j2735r63_rtcm_header_decode(rtcm_header_item* out, const RTCMheader_t* in) {
    out->status = static_cast<uint8_t>(j2735::get_bits(in->status, 8));
    out->offset_set = {static_cast<int16_t>(in->offsetSet.antOffsetX), static_cast<int16_t>(in->offsetSet.antOffsetY),
                       static_cast<int16_t>(in->offsetSet.antOffsetZ)};
}

int j2735r63_rtcm_messages_encode(RTCMmessageList_t* out, const rtcm_message_item* msgs, unsigned msgs_num, const char* tag) {
    if (msgs == nullptr || msgs_num < 1 || msgs_num > 5) {
        line("[%s] Error: RTCMmessage SEQUENCE OF input is error", tag);
        return -ENCODE_ERROR;
    }
    for (unsigned i = 0; i < msgs_num; ++i) {
        const char* text = msgs[i].rtcm_message;
        // A stated length wins; with length 0 and the bytes D3 00 05 followed by zeros, 3 bytes
        // are sent. A buffer of zeros with length 0 gives 0 and is refused below.
        size_t length = j2735::data_length(text, sizeof(msgs[i].rtcm_message), msgs[i].length);
        if (length == 0 || length > sizeof(msgs[i].rtcm_message)) {
            line("[%s] Error: rtcm_message's length is 1~1023, but your in put length is %d\n", tag, static_cast<int>(length));
            return -ELEMENT_OUT_OF_RANGE;
        }
        auto message = j2735::make<RTCMmessage_t>();
        if (message == nullptr || !j2735::put_octets(*message, text, length)) {
            tx_freemem(message);
            return j2735::memory_fail(tag);
        }
        if (ASN_SEQUENCE_ADD(&out->list, message) != 0) {
            // Until the add succeeds the list does not own the message, so it is released here
            // together with its octet buffer.
            j2735::free_struct(&asn_DEF_RTCMmessage, message);
            line("ASN_SEQUENCE_ADD: msgs Fail");
            return -ASN_SEQUENCE_ADD_ERROR;
        }
    }
    return 0;
}

int j2735r63_rtcm_messages_decode(rtcm_message_item** msgs, uint8_t* msgs_num, const RTCMmessageList_t* in) {
    int count = in->list.count;
    *msgs_num = static_cast<uint8_t>(count);
    // An empty list returns before the allocation and leaves *msgs as the caller set it.
    if (count == 0) return 0;
    *msgs = static_cast<rtcm_message_item*>(tx_alloc(count, sizeof(rtcm_message_item)));
    if (*msgs == nullptr) return j2735::memory_fail(nullptr);
    for (int i = 0; i < count; ++i) {
        const RTCMmessage_t* m = in->list.array[i];
        // The slot holds 1023 bytes, so a longer message is cut: 1100 received bytes are stored as
        // 1023, and length then says 1023.
        size_t length = std::min<size_t>(m->size, sizeof((*msgs)[i].rtcm_message));
        std::memcpy((*msgs)[i].rtcm_message, m->buf, length);
        (*msgs)[i].length = static_cast<uint16_t>(length);
    }
    return 0;
}
