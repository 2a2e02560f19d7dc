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

// Length of binary data held in a fixed array: the record's own length when it gives one, else
// (0: a record that does not know it) the bytes up to the last non-zero byte.
size_t data_length(const char* data, size_t capacity, size_t length);

// The UPER encoding of sptr (padded to whole bytes) as a new octet string, through a working
// buffer of work_size bytes. On failure prints "<prefix>Error for uper_encode()<suffix>
// ...at <type>" and returns ENCODE_ERROR; MEMORY_ALLOCATE_FAIL when the copy fails.
int uper_to_octets(asn_TYPE_descriptor_t* td, void* sptr, OCTET_STRING_t& out, size_t work_size,
                   const char* prefix, const char* suffix);

// Decodes octets (at most work_size of them) as td into *sptr (which
// the caller releases, also after a failure). Prints the per_decode line on failure.
int uper_from_octets(asn_TYPE_descriptor_t* td, void** sptr, const OCTET_STRING_t& in,
                     size_t work_size, const char* prefix, const char* suffix);

// While one lives on a thread, the parts that thread's converters and the asn1c runtime take
// come from an arena given back at once when the last one ends (j2735_mem.cpp): for the asn1c
// structures of one encoding or decoding, whatever is taken inside must be released inside.
class transient_parts {
public:
    transient_parts();
    ~transient_parts();
    transient_parts(const transient_parts&) = delete;
    transient_parts& operator=(const transient_parts&) = delete;

private:
    void* base_;   // the arena's top chunk when the scope began
};

// Inside a transient_parts scope, parts that outlive it (a decoded record's) come from the heap
// while one of these lives.
class lasting_parts {
public:
    lasting_parts();
    ~lasting_parts();
    lasting_parts(const lasting_parts&) = delete;
    lasting_parts& operator=(const lasting_parts&) = delete;

private:
    int depth_;
};

// How one message is named in its lines and how large its working buffer is.
struct message_form {
    long message_id;
    asn_TYPE_descriptor_t* td;
    const char* tag;    // "BSM"
    const char* name;   // "bsm"
    size_t work_size;   // working buffer of the inner encoding and decoding on the stack;
                        // 0: the caller's buffer size, from the memory hooks
    bool numbered;      // lines say uper_encode()1/2 and per_decode()1/2
    bool output_item = false;  // a NULL decode record prints "[BSM]: Error: output_item is NULL"
    // A caller-sized working buffer (work_size 0) of the encoding lives on the calling thread's
    // stack instead of the hooks (up to kStackWorkSize; larger ones still come from the hooks,
    // so that no caller's size can overrun a thread's stack). A decoding reads the octets in
    // place, with work_size (or the caller's size) as the bound of what it accepts.
    bool stack_encode = false;
    // Printed once the encoding's working buffer is taken, just before the message is encoded.
    void (*trace)(const void* msg) = nullptr;
};

// The largest caller-sized working buffer that a converter keeps on the stack.
inline constexpr size_t kStackWorkSize = 2048;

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

// The message converters' common course: the NULL checks with their lines ("[PVD] Error:
// pvd_r63_uper_encode() input is NULL", "[PVD]: Error: pvd_standard_itemis NULL" or
// "[BSM]: Error: output_item is NULL", "[PVD] Error: free_pvd_struct() input is NULL"), the message structure allocated, filled by the
// message's own code and wrapped in its frame, and the decoded structure read back.
template <typename Asn, typename Record>
int encode_message(const message_form& form, Record* in, int (*fill)(Asn*, Record*), unsigned char* encode_buf,
                   size_t input_buf_size, size_t* output_buf_size, unsigned char print_level) {
    if (in == nullptr) {
        line("[%s] Error: %s_r63_uper_encode() input is NULL", form.tag, form.name);
        return -ENCODE_ERROR;
    }
    transient_parts scope;   // the structure lives only until the frame is written
    auto msg = make<Asn>();
    if (msg == nullptr) return memory_fail(form.tag);
    int rc = fill(msg, in);
    if (rc) {
        free_struct(form.td, msg);
        return rc;
    }
    return frame_encode(form, msg, encode_buf, input_buf_size, output_buf_size, print_level);
}

template <typename Asn, typename Record>
int decode_message(const message_form& form, Record* out, int (*read)(Record*, Asn*), const unsigned char* decode_buf,
                   size_t decode_buf_size, unsigned char print_level) {
    if (out == nullptr) {
        if (form.output_item)
            line("[%s]: Error: output_item is NULL", form.tag);
        else
            line("[%s]: Error: %s_standard_itemis NULL", form.tag, form.name);
        return -DECODE_ERROR;
    }
    transient_parts scope;   // the decoded structure lives until the record is read
    Asn* msg = nullptr;
    int rc = frame_decode(form, reinterpret_cast<void**>(&msg), decode_buf, decode_buf_size, out, sizeof(*out),
                          &out->message_id, print_level);
    if (rc == 0) {
        lasting_parts record;   // the record's parts are the caller's
        rc = read(out, msg);
    }
    free_struct(form.td, msg);
    return rc;
}

// Releases what the record owns (release may be null) and then the record.
template <typename Record>
void free_message(const message_form& form, Record* item, void (*release)(Record*)) {
    if (item == nullptr) {
        line("[%s] Error: free_%s_struct() input is NULL", form.tag, form.name);
        return;
    }
    if (release) release(item);
    tx_freemem(item);
}

}  // namespace j2735

namespace j2735 {

// Allocates the optional element (when it is not yet) and stores value; false when memory fails.
template <typename T, typename V>
bool set_optional(T*& slot, V value) {
    if (!alloc_into(slot)) return false;
    *slot = static_cast<T>(value);
    return true;
}

// An optional integer that must lie in min..max: refused with the range line of tag and name,
// else stored; 0, -ELEMENT_OUT_OF_RANGE or -MEMORY_ALLOCATE_FAIL ("[tag] Error: ...").
template <typename T>
int put_checked(T*& slot, long value, long min, long max, const char* tag, const char* name) {
    if (value < min || value > max) return out_of_range(tag, name, min, max, value);
    if (!set_optional(slot, value)) return memory_fail(tag);
    return 0;
}

// The same for an optional BIT STRING of nbits (0 .. 2^nbits - 1).
inline int put_checked_bits(BIT_STRING_t*& slot, long value, unsigned nbits, const char* tag, const char* name) {
    long max = (1L << nbits) - 1;
    if (value < 0 || value > max) return out_of_range(tag, name, 0, max, value);
    if (!alloc_into(slot) || !put_bits(*slot, static_cast<uint32_t>(value), nbits)) return memory_fail(tag);
    return 0;
}

// A required value that must lie in min..max: 0, or the range line and -ELEMENT_OUT_OF_RANGE.
inline int check_range(long value, long min, long max, const char* tag, const char* name) {
    return value < min || value > max ? out_of_range(tag, name, min, max, value) : 0;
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
