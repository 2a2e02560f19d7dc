// The MAC descriptors as the MAC model reads and writes them (sim/ only). The layouts are written
// out here from the hardware format, apart from the driver's accessors, so that a layout mistake
// on either side shows in tests.
#pragma once

#include <cstdint>

namespace sim::mac {

struct TxDescriptor {
    uint32_t status;          // word 0 bits 31..29
    bool qos;                 // 28
    uint32_t tid;             // 27..24
    uint32_t ack_policy;      // 23..20
    uint32_t rate;            // 15..12
    uint32_t length;          // 11..0
    uint32_t cipher;          // word 1 bits 31..28
    uint32_t key_type;        // 27..24
    uint32_t key_index;       // 23..16
    uint32_t expiry;          // 15..0
    uint32_t next;            // word 2
    uint32_t frag_status;     // word 3
    uint32_t frag_offset;     // word 4 bits 31..20
    uint32_t frag_length;     // 19..8
    uint32_t buffer;          // word 24
    uint32_t header_offset;   // word 25 bits 31..24
    uint32_t header_length;   // 23..16
    uint32_t power_code;      // 15..8
    uint32_t queue;           // 7..0
    uint32_t power_dbm8;      // word 26 bits 31..24
    uint64_t queued_tsf;      // words 27, 28 (high, low)
    uint64_t done_tsf;        // words 29, 30
};

struct RxDescriptor {
    uint32_t status;   // word 0 bits 23..20
    uint32_t rate;     // 15..12
    uint32_t length;   // 11..0
    uint32_t cipher;   // word 1 bits 27..24
    int8_t rssi;       // 23..16
    uint64_t tsf;      // words 2, 3 (high, low)
};

TxDescriptor tx_read(const uint32_t* words);
// The MAC's completion: status in word 0 bits 31..29, the other bits kept.
void tx_complete(uint32_t* words, uint32_t status);
// Fills the 24 bytes in front of a received frame.
void rx_write(uint32_t* words, const RxDescriptor& d);

}  // namespace sim::mac
