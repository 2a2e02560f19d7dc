/*
 * Implements a doubly linked list whose head and tail sentinels carry no data, with a pointer to
 * the middle node to shorten access by position. The init function chosen fixes the allocator for
 * the life of the list; apart from that, the plain and `_kern` functions run the same code.
 * Removed nodes collect in a spare array, from which insertions draw before they allocate. The
 * attributes decide how elements are compared, sought and copied. A list must be initialised
 * before any other call, and insertion, removal and clearing are refused while `iter_active` is
 * set.
 */
#include "wave/port/i_list.h"

#include <cstring>

#include "wave/port/i_mempool.h"
#include "wave/port/linux_malloc.h"

namespace {

enum : int { kFixedPool = 1, kTracked = 2 };

void* list_alloc(int kind, size_t size) {
    switch (kind) {
    case kFixedPool: return i_alloc(size);
    case kTracked: return __linux_malloc(static_cast<int64_t>(size), "linux_malloc", "i_list.c", 30);
    default: return nullptr;
    }
}

// `kind` must be the one the memory was allocated with, which is why the list carries it in
// `alloc_kind`.
void list_release(int kind, void* ptr) {
    switch (kind) {
    case kFixedPool: i_free(ptr); break;
    case kTracked: __linux_free(ptr, "linux_free", "i_list.c", 35); break;
    default: break;
    }
}

// The node at pos (-1 head sentinel .. numels tail sentinel), from the nearest of four starts.
list_entry_s* find_pos(const list_t* l, int pos) {
    if (pos < -1 || pos > static_cast<int>(l->numels)) return nullptr;
    // An empty list has no middle node, and the division below would be by zero, so it is settled
    // here.
    if (l->numels == 0) return pos == -1 ? l->head_sentinel : l->tail_sentinel;
    // The fraction picks the start. With 10 nodes the middle is 4: position 1 (0.2) walks from the
    // head, 3 (0.4) goes back from the middle, 6 (0.7) goes forward from it, and 8 (0.9) goes back
    // from the tail.
    float x = static_cast<float>(pos + 1) / l->numels;
    list_entry_s* p;
    int i;
    int mid = (static_cast<int>(l->numels) - 1) / 2;
    if (x <= 0.25f) {
        for (i = -1, p = l->head_sentinel; i < pos; ++i) p = p->next;
    } else if (x < 0.5f) {
        for (i = mid, p = l->mid; i > pos; --i) p = p->prev;
    } else if (x <= 0.75f) {
        for (i = mid, p = l->mid; i < pos; ++i) p = p->next;
    } else {
        for (i = static_cast<int>(l->numels), p = l->tail_sentinel; i > pos; --i) p = p->prev;
    }
    return p;
}

int init(list_t* l, int kind) {
    if (l == nullptr) return -1;
    // Wipes the structure without releasing anything, so a list still in use must be destroyed
    // before it is initialised again.
    std::memset(l, 0, sizeof(*l));
    l->alloc_kind = kind;
    l->head_sentinel = static_cast<list_entry_s*>(list_alloc(kind, sizeof(list_entry_s)));
    l->tail_sentinel = static_cast<list_entry_s*>(list_alloc(kind, sizeof(list_entry_s)));
    l->spareels = static_cast<list_entry_s**>(list_alloc(kind, kListMaxSpare * sizeof(list_entry_s*)));
    // If one allocation fails, those that succeeded are given back and the structure is zeroed.
    if (!l->head_sentinel || !l->tail_sentinel || !l->spareels) {
        list_release(kind, l->head_sentinel);
        list_release(kind, l->tail_sentinel);
        list_release(kind, l->spareels);
        std::memset(l, 0, sizeof(*l));
        return -1;
    }
    *l->head_sentinel = {nullptr, l->tail_sentinel, nullptr};
    *l->tail_sentinel = {nullptr, nullptr, l->head_sentinel};
    list_attributes_setdefaults(l);
    return 0;
}

// Gives a removed node back: to the spare array while it has room, else to the allocator.
void recycle(list_t* l, list_entry_s* node) {
    if (l->spareelsnum < kListMaxSpare)
        l->spareels[l->spareelsnum++] = node;
    else
        list_release(l->alloc_kind, node);
}

// Returns 1 on success, unlike the removals, which return 0. A `pos` equal to the count appends.
int insert_at(list_t* l, const void* data, unsigned int pos) {
    if (l->iter_active || pos > l->numels) return -1;
    list_entry_s* node;
    if (l->spareelsnum > 0) {
        node = l->spareels[--l->spareelsnum];
    } else {
        node = static_cast<list_entry_s*>(list_alloc(l->alloc_kind, sizeof(list_entry_s)));
        if (node == nullptr) return -1;
    }
    // When copying, the list owns a private copy whose size comes from `meter`. Otherwise it
    // stores the caller's pointer, which must stay valid while it is in the list.
    if (l->attrs.copy_data) {
        size_t size = l->attrs.meter(data);
        node->data = list_alloc(l->alloc_kind, size);
        if (node->data == nullptr) {
            // Linking has not begun yet, so the list's contents are unchanged and the unused node
            // is kept for later.
            recycle(l, node);
            return -1;
        }
        std::memcpy(node->data, data, size);
    } else {
        node->data = const_cast<void*>(data);
    }
    // Position 0 asks for -1, the head sentinel, so both neighbours exist even in an empty list.
    // The search must precede the changes to `numels` and `mid`, since it uses both.
    list_entry_s* prec = find_pos(l, static_cast<int>(pos) - 1);
    list_entry_s* succ = prec->next;
    prec->next = node;
    node->prev = prec;
    node->next = succ;
    succ->prev = node;
    l->numels++;
    // `mid` has to stay at index (count - 1) / 2. Inserting at 3 into four nodes gives five: 3 >=
    // 4 / 2, so `mid` moves from index 1 to 2. The new links must already be in place, because the
    // middle may become the new node itself.
    unsigned int n = l->numels - 1;  // count before the insertion
    if (l->numels == 1) {
        l->mid = node;
    } else if (l->numels % 2) {
        if (pos >= n / 2) l->mid = l->mid->next;
    } else {
        if (pos <= n / 2) l->mid = l->mid->prev;
    }
    return 1;
}

// Unlinks the node at pos, keeping the middle node on (count - 1) / 2.
void unlink_at(list_t* l, list_entry_s* node, unsigned int pos) {
    // The count before removal. Taking position 2 from five nodes removes the middle itself: 2 >=
    // 5 / 2 moves `mid` back to index 1, which is right for four nodes. This happens before
    // unlinking, so `mid` does not remain on the removed node.
    unsigned int n = l->numels;
    if (n == 1)
        l->mid = nullptr;
    else if (n % 2) {
        if (pos >= n / 2) l->mid = l->mid->prev;
    } else if (pos < n / 2) {
        l->mid = l->mid->next;
    }
    node->prev->next = node->next;
    node->next->prev = node->prev;
    l->numels--;
}

int delete_at(list_t* l, unsigned int pos) {
    if (l->iter_active || pos >= l->numels) return -1;
    list_entry_s* node = find_pos(l, static_cast<int>(pos));
    unlink_at(l, node, pos);
    // The copy is released before the node is recycled, because a reused node has its data pointer
    // overwritten.
    if (l->attrs.copy_data && node->data) list_release(l->alloc_kind, node->data);
    recycle(l, node);
    return 0;
}

int delete_range(list_t* l, unsigned int start, unsigned int end) {
    if (l->iter_active || end < start || end >= l->numels) return -1;
    // Both ends are included, and the walk runs from the back so that the lower positions stay
    // valid: 2 to 4 deletes 4, 3, 2. The test before the decrement also lets `start` be 0 without
    // an unsigned wrap.
    for (unsigned int i = end + 1; i-- > start;) delete_at(l, i);
    return 0;
}

// Ownership passes to the caller, including a copy made by the list, which came from the list's
// own allocator. Null can mean a refusal or a stored null pointer.
void* extract_at(list_t* l, unsigned int pos) {
    if (l->iter_active || pos >= l->numels) return nullptr;
    list_entry_s* node = find_pos(l, static_cast<int>(pos));
    void* data = node->data;
    node->data = nullptr;
    unlink_at(l, node, pos);
    recycle(l, node);
    return data;
}

int clear(list_t* l) {
    if (l->iter_active) return -1;
    list_entry_s* s = l->head_sentinel->next;
    while (s != l->tail_sentinel) {
        // Read before recycling, which may release the node.
        list_entry_s* next = s->next;
        if (l->attrs.copy_data && s->data) list_release(l->alloc_kind, s->data);
        recycle(l, s);
        s = next;
    }
    l->head_sentinel->next = l->tail_sentinel;
    l->tail_sentinel->prev = l->head_sentinel;
    l->numels = 0;
    l->mid = nullptr;
    return 0;
}

void destroy(list_t* l) {
    // Clearing comes first because it can add nodes to the spare array that the next loop
    // releases.
    clear(l);
    for (unsigned int i = 0; i < l->spareelsnum; ++i) list_release(l->alloc_kind, l->spareels[i]);
    list_release(l->alloc_kind, l->spareels);
    list_release(l->alloc_kind, l->head_sentinel);
    list_release(l->alloc_kind, l->tail_sentinel);
    l->spareels = nullptr;
    l->spareelsnum = 0;
    l->head_sentinel = l->tail_sentinel = nullptr;
}

void* extreme(const list_t* l, int sign) {
    if (l->attrs.comparator == nullptr || l->numels == 0) return nullptr;
    void* best = l->head_sentinel->next->data;
    // With sign +1 an element wins when comparator(best, element) is positive. list_get_max
    // therefore yields the largest if the comparator returns a positive value for a larger second
    // argument. Ties keep the earlier element.
    for (list_entry_s* s = l->head_sentinel->next->next; s != l->tail_sentinel; s = s->next)
        if (l->attrs.comparator(best, s->data) * sign > 0) best = s->data;
    return best;
}

}  // namespace

int list_init(list_t* l) { return init(l, kTracked); }
int list_init_kern(list_t* l) { return init(l, kFixedPool); }
void list_destroy(list_t* l) { destroy(l); }
void list_destroy_kern(list_t* l) { destroy(l); }
int list_clear(list_t* l) { return clear(l); }
int list_clear_kern(list_t* l) { return clear(l); }

// Removes all callbacks and turns copying off, so elements are then held by pointer and matched by
// address.
int list_attributes_setdefaults(list_t* l) {
    l->attrs = {};
    return 0;
}

int list_attributes_comparator(list_t* l, element_comparator f) {
    if (l == nullptr) return -1;
    l->attrs.comparator = f;
    return 0;
}

int list_attributes_seeker(list_t* l, element_seeker f) {
    if (l == nullptr) return -1;
    l->attrs.seeker = f;
    return 0;
}

// Choose the mode while the list is empty: `copy_data` also decides whether removal releases the
// data, so switching it on later would release pointers that the caller still owns.
int list_attributes_copy(list_t* l, element_meter f, int copy_data) {
    // Copying without a meter is refused, because insert_at calls it unchecked.
    if (l == nullptr || (f == nullptr && copy_data != 0)) return -1;
    l->attrs.meter = f;
    l->attrs.copy_data = copy_data;
    return 0;
}

int list_attributes_hash_computer(list_t* l, element_hash_computer f) {
    if (l == nullptr) return -1;
    l->attrs.hasher = f;
    return 0;
}

int list_attributes_serializer(list_t* l, element_serializer f) {
    if (l == nullptr) return -1;
    l->attrs.serializer = f;
    return 0;
}

int list_attributes_unserializer(list_t* l, element_unserializer f) {
    if (l == nullptr) return -1;
    l->attrs.unserializer = f;
    return 0;
}

int list_append(list_t* l, const void* data) { return insert_at(l, data, l->numels); }
int list_append_kern(list_t* l, const void* data) { return insert_at(l, data, l->numels); }
int list_prepend(list_t* l, const void* data) { return insert_at(l, data, 0); }
int list_prepend_kern(list_t* l, const void* data) { return insert_at(l, data, 0); }
int list_insert_at(list_t* l, const void* data, unsigned int pos) { return insert_at(l, data, pos); }
int list_insert_at_kern(list_t* l, const void* data, unsigned int pos) { return insert_at(l, data, pos); }

int list_delete_at(list_t* l, unsigned int pos) { return delete_at(l, pos); }
int list_delete_at_kern(list_t* l, unsigned int pos) { return delete_at(l, pos); }
int list_delete_range(list_t* l, unsigned int s, unsigned int e) { return delete_range(l, s, e); }
int list_delete_range_kern(list_t* l, unsigned int s, unsigned int e) { return delete_range(l, s, e); }

// Removes the first match alone; -1 means no match or an active iteration.
int list_delete(list_t* l, const void* data) {
    int pos = list_locate(l, data);
    return pos < 0 ? -1 : delete_at(l, static_cast<unsigned int>(pos));
}
int list_delete_kern(list_t* l, const void* data) { return list_delete(l, data); }

void* list_extract_at(list_t* l, unsigned int pos) { return extract_at(l, pos); }
void* list_extract_at_kern(list_t* l, unsigned int pos) { return extract_at(l, pos); }
void* list_fetch(list_t* l) { return extract_at(l, 0); }
void* list_fetch_kern(list_t* l) { return extract_at(l, 0); }

void* list_get_at(const list_t* l, unsigned int pos) {
    // A position equal to the count reaches the tail sentinel, whose data is null, so the result
    // is the same as for positions further out.
    list_entry_s* node = find_pos(l, static_cast<int>(pos));
    return node ? node->data : nullptr;
}

void* list_get_max(const list_t* l) { return extreme(l, +1); }
void* list_get_min(const list_t* l) { return extreme(l, -1); }

int list_locate(const list_t* l, const void* data) {
    int pos = 0;
    for (list_entry_s* s = l->head_sentinel->next; s != l->tail_sentinel; s = s->next, ++pos) {
        // Without a comparator, elements match by pointer identity, so in copying mode the
        // caller's original pointer is not found.
        if (l->attrs.comparator ? l->attrs.comparator(data, s->data) == 0 : data == s->data) return pos;
    }
    return -1;
}

int list_contains(const list_t* l, const void* data) { return list_locate(l, data) >= 0; }

void* list_seek(list_t* l, const void* indicator) {
    // Without a seeker the result is null, the same as when no element matches.
    if (l->attrs.seeker == nullptr) return nullptr;
    for (list_entry_s* s = l->head_sentinel->next; s != l->tail_sentinel; s = s->next)
        if (l->attrs.seeker(s->data, indicator)) return s->data;
    return nullptr;
}
void* list_seek_kern(list_t* l, const void* indicator) { return list_seek(l, indicator); }

unsigned int list_size(const list_t* l) { return l->numels; }
int list_empty(const list_t* l) { return l->numels == 0; }
