// A doubly linked list with sentinels, a middle node for quick positional access and a small
// cache of spare nodes. Operations that allocate come in two variants: the plain one takes
// memory from the tracked allocator, the _kern one from the fixed pool (i_mempool.h).
#pragma once

#include <cstddef>
#include <cstdint>

// 0 when equal, > 0 when a is the smaller, < 0 when a is the larger.
typedef int (*element_comparator)(const void* a, const void* b);
// Non-zero when the element matches the indicator.
typedef int (*element_seeker)(const void* el, const void* indicator);
typedef size_t (*element_meter)(const void* el);
typedef uint32_t (*element_hash_computer)(const void* el);
typedef void* (*element_serializer)(const void* el, uint32_t* serialize_buffer);
typedef void* (*element_unserializer)(const void* data, uint32_t* data_len);

struct list_entry_s {
    void* data;
    list_entry_s* next;
    list_entry_s* prev;
};

struct list_attributes_s {
    element_comparator comparator;
    element_seeker seeker;
    element_meter meter;
    int copy_data;
    element_hash_computer hasher;
    element_serializer serializer;
    element_unserializer unserializer;
};

constexpr unsigned kListMaxSpare = 5;

typedef struct list_s {
    list_entry_s* head_sentinel;
    list_entry_s* tail_sentinel;
    list_entry_s* mid;
    uint32_t numels;
    list_entry_s** spareels;
    uint32_t spareelsnum;
    int iter_active;
    uint32_t iter_pos;
    list_entry_s* iter_curentry;
    list_attributes_s attrs;
    int alloc_kind;  // where this list's memory comes from (fixed pool or tracked allocator)
} list_t;

int list_init(list_t* l);
int list_init_kern(list_t* l);
void list_destroy(list_t* l);
void list_destroy_kern(list_t* l);
int list_clear(list_t* l);
int list_clear_kern(list_t* l);

int list_attributes_setdefaults(list_t* l);
int list_attributes_comparator(list_t* l, element_comparator f);
int list_attributes_seeker(list_t* l, element_seeker f);
int list_attributes_copy(list_t* l, element_meter f, int copy_data);
int list_attributes_hash_computer(list_t* l, element_hash_computer f);
int list_attributes_serializer(list_t* l, element_serializer f);
int list_attributes_unserializer(list_t* l, element_unserializer f);

int list_append(list_t* l, const void* data);
int list_append_kern(list_t* l, const void* data);
int list_prepend(list_t* l, const void* data);
int list_prepend_kern(list_t* l, const void* data);
int list_insert_at(list_t* l, const void* data, unsigned int pos);
int list_insert_at_kern(list_t* l, const void* data, unsigned int pos);

int list_delete_at(list_t* l, unsigned int pos);
int list_delete_at_kern(list_t* l, unsigned int pos);
int list_delete_range(list_t* l, unsigned int posstart, unsigned int posend);
int list_delete_range_kern(list_t* l, unsigned int posstart, unsigned int posend);
int list_delete(list_t* l, const void* data);
int list_delete_kern(list_t* l, const void* data);

void* list_extract_at(list_t* l, unsigned int pos);
void* list_extract_at_kern(list_t* l, unsigned int pos);
void* list_fetch(list_t* l);
void* list_fetch_kern(list_t* l);
void* list_get_at(const list_t* l, unsigned int pos);
void* list_get_max(const list_t* l);
void* list_get_min(const list_t* l);
int list_locate(const list_t* l, const void* data);
int list_contains(const list_t* l, const void* data);
void* list_seek(list_t* l, const void* indicator);
void* list_seek_kern(list_t* l, const void* indicator);
unsigned int list_size(const list_t* l);
int list_empty(const list_t* l);

int list_concat(const list_t* l1, const list_t* l2, list_t* dest);
int list_concat_kern(const list_t* l1, const list_t* l2, list_t* dest);
// Ascending for versus > 0, descending for versus < 0.
int list_sort(list_t* l, int versus);

int list_iterator_start(list_t* l);
void* list_iterator_next(list_t* l);
int list_iterator_hasnext(const list_t* l);
int list_iterator_stop(list_t* l);

int list_hash(const list_t* l, uint32_t* hash);

// Ready-made attribute functions for elements of the named C types.
#define I_LIST_TYPE_FUNCTIONS(suffix)                          \
    int list_comparator_##suffix(const void* a, const void* b); \
    size_t list_meter_##suffix(const void* el);                 \
    uint32_t list_hashcomputer_##suffix(const void* el);
I_LIST_TYPE_FUNCTIONS(int8_t)
I_LIST_TYPE_FUNCTIONS(int16_t)
I_LIST_TYPE_FUNCTIONS(int32_t)
I_LIST_TYPE_FUNCTIONS(int64_t)
I_LIST_TYPE_FUNCTIONS(uint8_t)
I_LIST_TYPE_FUNCTIONS(uint16_t)
I_LIST_TYPE_FUNCTIONS(uint32_t)
I_LIST_TYPE_FUNCTIONS(uint64_t)
I_LIST_TYPE_FUNCTIONS(float)
I_LIST_TYPE_FUNCTIONS(double)
I_LIST_TYPE_FUNCTIONS(string)
#undef I_LIST_TYPE_FUNCTIONS
