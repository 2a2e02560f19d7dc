// The stack's circular doubly linked lists: every list has a head record of its own kind, and an
// unlinked record's links are poisoned so that a use after unlinking shows at once.
#pragma once

#include <cstdint>

struct list_head {
    list_head* next;
    list_head* prev;
};

inline list_head* const kListPoison1 = reinterpret_cast<list_head*>(uintptr_t{0x00100100});
inline list_head* const kListPoison2 = reinterpret_cast<list_head*>(uintptr_t{0x00200200});

inline void INIT_LIST_HEAD(list_head* head) { head->next = head->prev = head; }
inline bool list_empty(const list_head* head) { return head->next == head; }

// Puts `item` in before `at` (at the end when `at` is the head).
inline void list_add_before(list_head* item, list_head* at) {
    item->prev = at->prev;
    item->next = at;
    at->prev->next = item;
    at->prev = item;
}

// Puts `item` right after the head: the first record found.
inline void list_add(list_head* item, list_head* head) { list_add_before(item, head->next); }

inline void list_del(list_head* item) {
    item->prev->next = item->next;
    item->next->prev = item->prev;
    item->next = kListPoison1;
    item->prev = kListPoison2;
}

// The record that holds `link` as its first member.
template <class T>
T* list_record(list_head* link) {
    return reinterpret_cast<T*>(link);
}

// Calls f(record) for each record; f may unlink and free the record it gets.
template <class T, class F>
void list_for_each_safe(list_head* head, F&& f) {
    for (list_head *p = head->next, *n = p->next; p != head; p = n, n = p->next) f(list_record<T>(p));
}

// Puts `item` into a list kept in ascending number (`number(record)`), with the lowest free
// number from `first`: before the first gap, or at the end. Returns the number.
template <class T, class Number>
int list_insert_lowest_free(list_head* head, T* item, int first, Number number) {
    int prev = first - 1;
    list_head* at = head;
    for (list_head* p = head->next; p != head; p = p->next) {
        if (number(list_record<T>(p)) > prev + 1) {
            at = p;
            break;
        }
        prev = number(list_record<T>(p));
    }
    list_add_before(&item->link, at);
    return prev + 1;
}
