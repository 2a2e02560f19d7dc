// Lists of the converters: the count check, each record converted into a new element and
// appended, and a decoded list read into an array of its count. Internal to the J2735 layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "j2735/j2735_codec.h"

namespace j2735 {

// The lines of one list: a bad count, a failed element, a failed append, and the tag of the
// memory line (null: "Error: MEMORY_ALLOCATE_FAIL").
struct list_lines {
    const char* bad_count;
    const char* element_error;
    const char* append_fail;
    const char* memory_tag = nullptr;
};

// A list of count entries at items must have min..max entries: 0, or the line and -ENCODE_ERROR.
inline int check_count(const void* items, unsigned count, unsigned min, unsigned max, const char* bad_count) {
    if (items != nullptr && count >= min && count <= max) return 0;
    line("%s", bad_count);
    return -ENCODE_ERROR;
}

// Converts each of count records into a new Asn (encode(Asn*, Item*)) appended to list (an
// A_SEQUENCE_OF). An element that fails is released: -ENCODE_ERROR, -ASN_SEQUENCE_ADD_ERROR or
// -MEMORY_ALLOCATE_FAIL, each with its line.
template <typename Asn, typename Item, typename List, typename Encode>
int append_encoded(asn_TYPE_descriptor_t* td, List& list, Item* items, unsigned count, Encode encode,
                   const list_lines& lines) {
    for (unsigned i = 0; i < count; ++i) {
        auto element = make<Asn>();
        if (element == nullptr) return memory_fail(lines.memory_tag);
        if (encode(element, &items[i]) != 0) {
            free_struct(td, element);
            if (lines.element_error) line("%s", lines.element_error);
            return -ENCODE_ERROR;
        }
        if (asn_sequence_add(&list, element) != 0) {
            free_struct(td, element);
            line("%s", lines.append_fail);
            return -ASN_SEQUENCE_ADD_ERROR;
        }
    }
    return 0;
}

// The same for a list of count checked list pointer with its own count rule in one call.
template <typename Asn, typename Item, typename List, typename Encode>
int encode_list(asn_TYPE_descriptor_t* td, List& list, Item* items, unsigned count, unsigned min, unsigned max,
                Encode encode, const list_lines& lines) {
    int rc = check_count(items, count, min, max, lines.bad_count);
    return rc ? rc : append_encoded<Asn>(td, list, items, count, encode, lines);
}

// Allocates *slot (a list held by pointer) and encodes into its list.
template <typename Asn, typename Slot, typename Item, typename Encode>
int encode_list_into(asn_TYPE_descriptor_t* td, Slot*& slot, Item* items, unsigned count, unsigned min, unsigned max,
                     Encode encode, const list_lines& lines) {
    int rc = check_count(items, count, min, max, lines.bad_count);
    if (rc) return rc;
    if (!alloc_into(slot)) return memory_fail(lines.memory_tag);
    return append_encoded<Asn>(td, slot->list, items, count, encode, lines);
}

// Integers 0..max each appended to an A_SEQUENCE_OF of longs; a value above max prints
// range_format (one %d) and returns -ELEMENT_OUT_OF_RANGE.
template <typename Slot, typename Value>
int encode_values_into(Slot*& slot, const Value* values, unsigned count, unsigned min_count, unsigned max_count,
                       long max, const char* range_format, const list_lines& lines) {
    int rc = check_count(values, count, min_count, max_count, lines.bad_count);
    if (rc) return rc;
    if (!alloc_into(slot)) return memory_fail(lines.memory_tag);
    for (unsigned i = 0; i < count; ++i) {
        if (range_format && static_cast<long>(values[i]) > max) {
            line(range_format, static_cast<int>(values[i]));
            return -ELEMENT_OUT_OF_RANGE;
        }
        rc = append_value(slot->list, static_cast<long>(values[i]));
        if (rc == -ASN_SEQUENCE_ADD_ERROR) line("%s", lines.append_fail);
        if (rc == -MEMORY_ALLOCATE_FAIL) memory_fail(lines.memory_tag);
        if (rc) return rc;
    }
    return 0;
}

// A decoded list into a new array of its count (*items, *count), each entry by
// decode(Item*, Asn*); an empty or absent list leaves both zero. -MEMORY_ALLOCATE_FAIL with the
// memory line, or the first element's failure.
template <typename Item, typename Count, typename List, typename Decode>
int decode_list(Item*& items, Count& count, const List* list, Decode decode, const char* memory_tag = nullptr) {
    items = nullptr;
    count = 0;
    if (list == nullptr || list->list.count <= 0) return 0;
    items = static_cast<Item*>(tx_alloc(static_cast<size_t>(list->list.count), sizeof(Item)));
    if (items == nullptr) return memory_fail(memory_tag);
    count = static_cast<Count>(list->list.count);
    for (int i = 0; i < list->list.count; ++i) {
        int rc = decode(&items[i], list->list.array[i]);
        if (rc) return rc;
    }
    return 0;
}

// A decoded list into a fixed array of N entries held in the record (entries beyond N, which
// the standard does not allow, are dropped), each by decode(Item*, Asn*), which cannot fail.
template <typename Item, size_t N, typename List, typename Decode>
void decode_into_array(Item (&items)[N], uint8_t& count, const List* list, Decode decode) {
    count = 0;
    if (list == nullptr) return;
    for (int i = 0; i < list->list.count && count < N; ++i) decode(&items[count++], list->list.array[i]);
}

// A decoded list of integers into a new array of its count.
template <typename Value, typename Count, typename List>
int decode_values(Value*& values, Count& count, const List* list, const char* memory_tag = nullptr) {
    return decode_list(values, count, list, [](Value* v, const long* in) { *v = static_cast<Value>(*in); return 0; },
                       memory_tag);
}

// "Error: ELEMENT_OUT_OF_RANGE. <label>: your input is out of range <v> (<min>~<max>)".
inline int element_range(long value, long min, long max, const char* label) {
    if (value >= min && value <= max) return 0;
    line("Error: ELEMENT_OUT_OF_RANGE. %s: your input is out of range %ld (%ld~%ld)\n", label, value, min, max);
    return -ELEMENT_OUT_OF_RANGE;
}

// "Error: <name> is <min>~<max>, but your input is <v>".
inline int value_range(long value, long min, long max, const char* name) {
    if (value >= min && value <= max) return 0;
    line("Error: %s is %ld~%ld, but your input is %ld\n", name, min, max, value);
    return -ELEMENT_OUT_OF_RANGE;
}

// A name of 1..63 characters held in a 64-byte field, copied without its terminator into an
// optional DescriptiveName; "Error: ELEMENT_OUT_OF_RANGE. <label>: your input lenth is out of
// range <n> (1~63)" otherwise.
template <typename Slot>
int put_name(Slot*& slot, const char* text, const char* label) {
    size_t n = text_length(text, 64);
    if (n < 1 || n > 63) {
        line("Error: ELEMENT_OUT_OF_RANGE. %s: your input lenth is out of range %d (1~63)\n", label, static_cast<int>(n));
        return -ELEMENT_OUT_OF_RANGE;
    }
    if (!alloc_into(slot) || !put_octets(*slot, text, n)) return memory_fail(nullptr);
    return 0;
}

// A received name into a zeroed field of capacity bytes (at most capacity - 1 characters).
inline void get_name(char* field, size_t capacity, const OCTET_STRING_t* in) {
    for (size_t i = 0; i < capacity; ++i) field[i] = 0;
    if (in == nullptr || in->buf == nullptr) return;
    size_t n = static_cast<size_t>(in->size) < capacity - 1 ? static_cast<size_t>(in->size) : capacity - 1;
    for (size_t i = 0; i < n; ++i) field[i] = static_cast<char>(in->buf[i]);
}

}  // namespace j2735
