// The MAC model's reading and writing of descriptors, from the hardware format.
#include "sim_mac_descriptor.h"

namespace sim::mac {

namespace {

// Bounds are inclusive; a full 32-bit field returns early because shifting 1u by 32 is undefined.
// For bits 27 to 24, n is 4 and the mask 0xF.
uint32_t bits(uint32_t word, unsigned high, unsigned low) {
    const unsigned n = high - low + 1;
    return n == 32 ? word : (word >> low) & ((1u << n) - 1);
}

// The high half comes first: pair(w, 27) takes bits 63 to 32 from w[27] and the rest from w[28].
uint64_t pair(const uint32_t* words, unsigned high_word) {
    return uint64_t(words[high_word]) << 32 | words[high_word + 1];
}

}  // namespace

TxDescriptor tx_read(const uint32_t* w) {
    return TxDescriptor{
        .status = bits(w[0], 31, 29),
        .qos = bits(w[0], 28, 28) != 0,
        .tid = bits(w[0], 27, 24),
        .ack_policy = bits(w[0], 23, 20),
        .rate = bits(w[0], 15, 12),
        .length = bits(w[0], 11, 0),
        .cipher = bits(w[1], 31, 28),
        .key_type = bits(w[1], 27, 24),
        .key_index = bits(w[1], 23, 16),
        .expiry = bits(w[1], 15, 0),
        .next = w[2],
        .frag_status = w[3],
        .frag_offset = bits(w[4], 31, 20),
        .frag_length = bits(w[4], 19, 8),
        .buffer = w[24],
        .header_offset = bits(w[25], 31, 24),
        .header_length = bits(w[25], 23, 16),
        .power_code = bits(w[25], 15, 8),
        .queue = bits(w[25], 7, 0),
        .power_dbm8 = bits(w[26], 31, 24),
        .queued_tsf = pair(w, 27),
        .done_tsf = pair(w, 29),
    };
}

// Replaces only bits 31 to 29, so the other word 0 fields that tx_read decodes survive completion.
void tx_complete(uint32_t* w, uint32_t status) { w[0] = (w[0] & 0x1FFFFFFFu) | (status & 7) << 29; }

void rx_write(uint32_t* w, const RxDescriptor& d) {
    w[0] = (d.status & 0xF) << 20 | (d.rate & 0xF) << 12 | (d.length & 0xFFF);
    // The cast to uint8_t stops a negative rssi from sign-extending over the cipher bits: -60 is
    // stored as 0xC4 in bits 23 to 16.
    w[1] = (d.cipher & 0xF) << 24 | uint32_t(uint8_t(d.rssi)) << 16;
    w[2] = uint32_t(d.tsf >> 32);
    w[3] = uint32_t(d.tsf);
    w[4] = w[5] = 0;
}

}  // namespace sim::mac
