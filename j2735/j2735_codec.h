// Helpers the converters share: console lines, allocation of asn1c parts, bit and octet
// strings, separate UPER encodings carried as octet strings, and the MessageFrame wrapping.
// Internal to the J2735 layer (it pulls in the generated asn1c headers).
#pragma once

#include <cstddef>
#include <cstdint>

#include "j2735/j2735_common.h"

#include <BIT_STRING.h>
#include <OCTET_STRING.h>
#include <asn_application.h>

namespace j2735 {

// One console line; a line break is added when the text has none.
void line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints "[tag] Error: MEMORY_ALLOCATE_FAIL" ("Error: ..." for no tag); -MEMORY_ALLOCATE_FAIL.
int memory_fail(const char* tag);
// Prints "[tag] Error: <what> is <min>~<max>, but your input is <value>"; -ELEMENT_OUT_OF_RANGE.
int out_of_range(const char* tag, const char* what, long min, long max, long value);

// A zeroed T from the memory hooks, or null.
template <typename T>
T* make() {
    return static_cast<T*>(tx_alloc(1, sizeof(T)));
}

// Allocates *slot when it is empty; false (with nothing changed) when the hooks fail.
template <typename T>
bool alloc_into(T*& slot) {
    if (slot == nullptr) slot = make<T>();
    return slot != nullptr;
}

// A BIT STRING of nbits whose first bit is bit nbits-1 of value; false when memory fails.
bool put_bits(BIT_STRING_t& out, uint32_t value, unsigned nbits);
// The value put_bits wrote (0 for an empty string).
uint32_t get_bits(const BIT_STRING_t& in, unsigned nbits);

// An OCTET STRING holding a copy of size bytes; false when memory fails.
bool put_octets(OCTET_STRING_t& out, const void* data, size_t size);

// Length of a text held in a fixed array: the bytes before its first zero byte.
size_t text_length(const char* text, size_t capacity);

// The UPER encoding of sptr (padded to whole bytes) as a new octet string, through a zeroed
// working buffer of work_size bytes. On failure prints "<prefix>Error for uper_encode()<suffix>
// ...at <type>" and returns ENCODE_ERROR; MEMORY_ALLOCATE_FAIL when the copy fails.
int uper_to_octets(asn_TYPE_descriptor_t* td, void* sptr, OCTET_STRING_t& out, size_t work_size,
                   const char* prefix, const char* suffix);

// Decodes octets as td through a zeroed working buffer of work_size bytes into *sptr (which
// the caller releases, also after a failure). Prints the per_decode line on failure.
int uper_from_octets(asn_TYPE_descriptor_t* td, void** sptr, const OCTET_STRING_t& in,
                     size_t work_size, const char* prefix, const char* suffix);

// How one message is named in its lines and how large its working buffer is.
struct message_form {
    long message_id;
    asn_TYPE_descriptor_t* td;
    const char* tag;    // "BSM"
    const char* name;   // "bsm"
    size_t work_size;   // working buffer of the inner encoding and decoding on the stack;
                        // 0: the caller's buffer size, from the memory hooks
    bool numbered;      // lines say uper_encode()1/2 and per_decode()1/2
};

// Encodes the filled message structure msg as a MessageFrame into encode_buf; releases msg.
int frame_encode(const message_form& form, void* msg, unsigned char* encode_buf,
                 size_t input_buf_size, size_t* output_buf_size, unsigned char print_level);

// Decodes a MessageFrame and its value as form.td into *msg (the caller releases *msg on
// every path). Before the value is decoded the record is zeroed and *message_id set.
int frame_decode(const message_form& form, void** msg, const unsigned char* decode_buf,
                 size_t decode_buf_size, void* record, size_t record_size, uint8_t* message_id,
                 unsigned char print_level);

// Releases an asn1c structure and everything it owns (null ignored).
void free_struct(asn_TYPE_descriptor_t* td, void* sptr);

}  // namespace j2735

namespace j2735 {

// Allocates the optional element (when it is not yet) and stores value; false when memory fails.
template <typename T, typename V>
bool set_optional(T*& slot, V value) {
    if (!alloc_into(slot)) return false;
    *slot = static_cast<T>(value);
    return true;
}

}  // namespace j2735

namespace j2735 {

// Appends a new element holding value to an asn1c SEQUENCE OF of integers.
// 0, -MEMORY_ALLOCATE_FAIL, or -ASN_SEQUENCE_ADD_ERROR (element released).
template <typename List>
int append_value(List& list, long value) {
    auto element = make<long>();
    if (element == nullptr) return -MEMORY_ALLOCATE_FAIL;
    *element = value;
    if (asn_sequence_add(&list, element) != 0) {
        tx_freemem(element);
        return -ASN_SEQUENCE_ADD_ERROR;
    }
    return 0;
}

}  // namespace j2735
