// The list library's whole-list operations: concatenation, sort, iteration, hash, and the
// ready-made attribute functions.
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "wave/port/i_list.h"

namespace {

constexpr unsigned kSelectionMax = 24;

// True when a may stand before b in the requested order.
bool in_order(const list_t* l, const void* a, const void* b, int versus) {
    int c = l->attrs.comparator(a, b);  // > 0: a is the smaller
    return versus > 0 ? c >= 0 : c <= 0;
}

void swap_data(list_entry_s* a, list_entry_s* b) {
    void* t = a->data;
    a->data = b->data;
    b->data = t;
}

void selection_sort(const list_t* l, list_entry_s* first, unsigned count, int versus) {
    for (list_entry_s* pos = first; count > 1; pos = pos->next, --count) {
        list_entry_s* best = pos;
        list_entry_s* s = pos->next;
        for (unsigned i = 1; i < count; ++i, s = s->next)
            if (!in_order(l, best->data, s->data, versus)) best = s;
        swap_data(pos, best);
    }
}

// Quicksort over the data of count nodes from first: a random pivot, the part before it
// sorted recursively, the part after it by the loop.
void quick_sort(const list_t* l, list_entry_s* first, unsigned count, int versus) {
    while (count > kSelectionMax) {
        unsigned offset = static_cast<unsigned>(std::rand()) % count;
        list_entry_s* pivot = first;
        if (offset <= count / 2) {
            for (unsigned i = 0; i < offset; ++i) pivot = pivot->next;
        } else {
            list_entry_s* last = first;
            for (unsigned i = 1; i < count; ++i) last = last->next;
            pivot = last;
            for (unsigned i = count - 1; i > offset; --i) pivot = pivot->prev;
        }
        swap_data(first, pivot);
        list_entry_s* store = first;
        unsigned before = 0;
        list_entry_s* s = first->next;
        for (unsigned i = 1; i < count; ++i, s = s->next) {
            if (!in_order(l, first->data, s->data, versus)) {
                store = store->next;
                ++before;
                swap_data(store, s);
            }
        }
        swap_data(first, store);
        quick_sort(l, first, before, versus);
        first = store->next;
        count -= before + 1;
    }
    if (count > 1) selection_sort(l, first, count, versus);
}

int concat(const list_t* l1, const list_t* l2, list_t* dest, int (*init)(list_t*), int (*append)(list_t*, const void*)) {
    if (l1 == nullptr || l2 == nullptr || dest == nullptr || dest == l1 || dest == l2) return -1;
    if (init(dest) != 0) return -1;
    for (const list_t* src : {l1, l2})
        for (list_entry_s* s = src->head_sentinel->next; s != src->tail_sentinel; s = s->next)
            if (append(dest, s->data) < 0) return -1;
    return 0;
}

template <typename T>
int compare_values(const void* a, const void* b) {
    T x = *static_cast<const T*>(a), y = *static_cast<const T*>(b);
    return (x < y) - (x > y);
}

template <typename T>
uint32_t hash_value(const void* el) {
    T v = *static_cast<const T*>(el);
    if constexpr (sizeof(T) > 4)
        return static_cast<uint32_t>(static_cast<uint64_t>(v));
    else
        return static_cast<uint32_t>(static_cast<int32_t>(v));
}

}  // namespace

int list_concat(const list_t* l1, const list_t* l2, list_t* dest) { return concat(l1, l2, dest, list_init, list_append); }
int list_concat_kern(const list_t* l1, const list_t* l2, list_t* dest) {
    return concat(l1, l2, dest, list_init_kern, list_append_kern);
}

int list_sort(list_t* l, int versus) {
    if (l->iter_active || l->attrs.comparator == nullptr) return -1;
    if (versus != 0 && l->numels > 1) quick_sort(l, l->head_sentinel->next, l->numels, versus);
    return 0;
}

int list_iterator_start(list_t* l) {
    if (l->iter_active) return 0;
    l->iter_active = 1;
    l->iter_pos = 0;
    l->iter_curentry = l->head_sentinel->next;
    return 1;
}

void* list_iterator_next(list_t* l) {
    if (!l->iter_active || l->iter_curentry == l->tail_sentinel) return nullptr;
    void* data = l->iter_curentry->data;
    l->iter_curentry = l->iter_curentry->next;
    l->iter_pos++;
    return data;
}

int list_iterator_hasnext(const list_t* l) { return l->iter_active && l->iter_pos < l->numels; }

int list_iterator_stop(list_t* l) {
    if (!l->iter_active) return 0;
    l->iter_active = 0;
    l->iter_pos = 0;
    return 1;
}

int list_hash(const list_t* l, uint32_t* hash) {
    if (hash == nullptr) return 0;
    uint32_t h = l->numels * 2 + 100;
    if (l->attrs.hasher) {
        uint32_t entry = *hash;
        for (list_entry_s* s = l->head_sentinel->next; s != l->tail_sentinel; s = s->next) {
            h += h ^ l->attrs.hasher(s->data);
            h += entry % l->numels;
        }
    }
    *hash = h;
    return 0;
}

#define I_LIST_NUMERIC_FUNCTIONS(T)                                                 \
    int list_comparator_##T(const void* a, const void* b) { return compare_values<T>(a, b); } \
    size_t list_meter_##T(const void*) { return sizeof(T); }                        \
    uint32_t list_hashcomputer_##T(const void* el) { return hash_value<T>(el); }
I_LIST_NUMERIC_FUNCTIONS(int8_t)
I_LIST_NUMERIC_FUNCTIONS(int16_t)
I_LIST_NUMERIC_FUNCTIONS(int32_t)
I_LIST_NUMERIC_FUNCTIONS(int64_t)
I_LIST_NUMERIC_FUNCTIONS(uint8_t)
I_LIST_NUMERIC_FUNCTIONS(uint16_t)
I_LIST_NUMERIC_FUNCTIONS(uint32_t)
I_LIST_NUMERIC_FUNCTIONS(uint64_t)
#undef I_LIST_NUMERIC_FUNCTIONS

int list_comparator_float(const void* a, const void* b) { return compare_values<float>(a, b); }
size_t list_meter_float(const void*) { return sizeof(float); }
uint32_t list_hashcomputer_float(const void* el) { return static_cast<uint32_t>(static_cast<int32_t>(*static_cast<const float*>(el))); }
int list_comparator_double(const void* a, const void* b) { return compare_values<double>(a, b); }
size_t list_meter_double(const void*) { return sizeof(double); }
uint32_t list_hashcomputer_double(const void* el) {
    return static_cast<uint32_t>(static_cast<int32_t>(*static_cast<const double*>(el)));
}

int list_comparator_string(const void* a, const void* b) {
    return std::strcmp(static_cast<const char*>(b), static_cast<const char*>(a));
}
size_t list_meter_string(const void* el) { return std::strlen(static_cast<const char*>(el)) + 1; }
uint32_t list_hashcomputer_string(const void* el) {
    auto text = static_cast<const unsigned char*>(el);
    uint32_t h = 123;
    for (size_t i = 0; text[i]; ++i) {
        uint32_t c = i == 0 ? 0 : text[i];
        uint32_t p = (h ^ c) & 0xFF;
        h += p << (8 * (i % 4));
    }
    return h;
}
