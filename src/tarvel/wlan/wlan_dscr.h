// The MAC's descriptors, a hardware format in memory that the MAC and the driver both read and
// write: a TX descriptor per frame to send (30 words, 28 bytes of its pool block in front), an RX
// descriptor of 24 bytes at the head of each receive buffer. A field is named by its word, its
// bit offset from the word's most significant bit and its width: it occupies bits
// (31 - offset) down to (32 - offset - width) of the little-endian word at byte 4 × word.
#pragma once

#include <cstddef>
#include <cstdint>

// Replaces the field's bits of the word at `word` with the low bits of `value`, after a data
// barrier. Only widths 4, 8, 12, 16 and 32 exist: another width writes nothing.
void set_dscr(uint32_t offset, uint32_t width, uint32_t* word, uint32_t value);
// The field right-aligned; 0 for another width.
uint32_t get_dscr(uint32_t offset, uint32_t width, const uint32_t* word);
// Bytes of the whole 32-byte cache lines that cover [address, address + length).
uint32_t cache_line_size_align(uint32_t address, uint32_t length);

struct dscr_field {
    uint8_t word;
    uint8_t offset;   // from the most significant bit
    uint8_t width;
};

// The field of a descriptor that starts at `dscr`.
void dscr_field_set(uint32_t* dscr, dscr_field f, uint32_t value);
uint32_t dscr_field_get(const uint32_t* dscr, dscr_field f);

// A TX descriptor is allocated as 120 bytes, but its completion stamp reaches word 30: the pool
// block holds 128 bytes after its 28 bytes of headroom, and the whole 128 are zeroed before use.
#define WLAN_TX_DSCR_BYTES 120u
#define WLAN_TX_DSCR_AREA_BYTES 128u
#define WLAN_TX_DSCR_POOL_HEADROOM 28u
#define WLAN_RX_DSCR_BYTES 24u

// TX descriptor status (word 0 bits 31..29, read as the 8-bit field >> 5).
#define WLAN_TX_STATUS_REMOVED 0u
#define WLAN_TX_STATUS_PENDING 1u
#define WLAN_TX_STATUS_SENT 2u
// RX packet status (word 0 bits 23..20).
#define WLAN_RX_STATUS_EMPTY 0u
#define WLAN_RX_STATUS_OK 1u
#define WLAN_RX_STATUS_FILLED 10u

// TX descriptor fields. The status and the QoS bit share the top byte of word 0: the status is
// that byte >> 5, the QoS bit is bit 4 of it.
inline constexpr dscr_field TX_STATUS_BYTE{0, 0, 8};
inline constexpr dscr_field TX_TID{0, 4, 4};
inline constexpr dscr_field TX_ACK_POLICY{0, 8, 4};
inline constexpr dscr_field TX_DATA_RATE{0, 16, 4};
inline constexpr dscr_field TX_FRAME_LENGTH{0, 20, 12};
inline constexpr dscr_field TX_CIPHER_TYPE{1, 0, 4};
inline constexpr dscr_field TX_KEY_TYPE{1, 4, 4};
inline constexpr dscr_field TX_KEY_INDEX{1, 8, 8};
inline constexpr dscr_field TX_EXPIRY{1, 16, 16};
inline constexpr dscr_field TX_NEXT{2, 0, 32};
inline constexpr dscr_field TX_FRAG_STATUS{3, 0, 32};
inline constexpr dscr_field TX_FRAG_OFFSET{4, 0, 12};
inline constexpr dscr_field TX_FRAG_LENGTH{4, 12, 12};
inline constexpr dscr_field TX_BUFFER{24, 0, 32};
inline constexpr dscr_field TX_HEADER_OFFSET{25, 0, 8};
inline constexpr dscr_field TX_HEADER_LENGTH{25, 8, 8};
inline constexpr dscr_field TX_POWER_CODE{25, 16, 8};
inline constexpr dscr_field TX_HW_QUEUE{25, 24, 8};
inline constexpr dscr_field TX_POWER_DBM8{26, 0, 8};
inline constexpr dscr_field TX_QUEUED_TSF_HIGH{27, 0, 32};
inline constexpr dscr_field TX_QUEUED_TSF_LOW{28, 0, 32};
inline constexpr dscr_field TX_DONE_TSF_HIGH{29, 0, 32};
inline constexpr dscr_field TX_DONE_TSF_LOW{30, 0, 32};

// RX descriptor fields.
inline constexpr dscr_field RX_STATUS{0, 8, 4};
inline constexpr dscr_field RX_DATA_RATE{0, 16, 4};
inline constexpr dscr_field RX_FRAME_LENGTH{0, 20, 12};
inline constexpr dscr_field RX_CIPHER_TYPE{1, 4, 4};
inline constexpr dscr_field RX_RSSI{1, 8, 8};
inline constexpr dscr_field RX_TSF_HIGH{2, 0, 32};
inline constexpr dscr_field RX_TSF_LOW{3, 0, 32};
