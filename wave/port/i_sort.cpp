// Sort, binary search and decimal parse of the porting layer.
#include <cstddef>
#include <cstdint>

#include "wave/port/i_print.h"

namespace {

using compare_fn = int (*)(const void*, const void*);

// Swaps byte by byte because the element size is known only at run time; this needs neither a
// scratch buffer nor aligned elements.
void memswp(unsigned char* a, unsigned char* b, size_t size) {
    if (a == b) return;
    for (size_t i = 0; i < size; ++i) {
        unsigned char t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

constexpr size_t kInsertionMax = 7;
// With the larger part stacked, the range in work at depth d holds at most count / 2^d elements,
// and only a range of eight or more is split. For 1,000,000 elements that comes to at most 17
// slots.
constexpr int kStackRanges = 32;

struct range {
    size_t lo, hi;  // inclusive element indices
};

void insertion_sort(unsigned char* base, size_t lo, size_t hi, size_t size, compare_fn cmp) {
    for (size_t i = lo + 1; i <= hi; ++i)
        for (size_t j = i; j > lo && cmp(base + (j - 1) * size, base + j * size) > 0; --j)
            memswp(base + (j - 1) * size, base + j * size, size);
}

// Partitions [lo, hi] (more than seven elements) around a median of three; the pivot's index.
size_t partition(unsigned char* base, size_t lo, size_t hi, size_t size, compare_fn cmp) {
    auto at = [&](size_t i) { return base + i * size; };
    // The middle element moves to lo, then the three compares leave lo+1 <= lo <= hi. The pivot
    // waits at lo, and its two neighbours in order stop the scans below, which therefore need no
    // index checks.
    memswp(at(lo + (hi - lo) / 2), at(lo), size);
    if (cmp(at(lo + 1), at(hi)) > 0) memswp(at(lo + 1), at(hi), size);
    if (cmp(at(lo), at(hi)) > 0) memswp(at(lo), at(hi), size);
    if (cmp(at(lo + 1), at(lo)) > 0) memswp(at(lo + 1), at(lo), size);
    // Both scans also stop on elements equal to the pivot, so a range of equal elements is split
    // near its middle instead of at one end.
    size_t i = lo + 1, j = hi;
    for (;;) {
        while (cmp(at(i), at(lo)) < 0) ++i;
        while (cmp(at(j), at(lo)) > 0) --j;
        if (i >= j) break;
        memswp(at(i), at(j), size);
        ++i;
        --j;
    }
    // j stopped on an element not above the pivot, so that element may go to lo.
    memswp(at(lo), at(j), size);
    return j;
}

}  // namespace

void i_qsort(void* base_ptr, size_t count, size_t size, int (*compare)(const void*, const void*)) {
    if (count < 2 || size == 0) return;
    auto base = static_cast<unsigned char*>(base_ptr);
    range stack[kStackRanges];
    int depth = 0;
    range r{0, count - 1};
    for (;;) {
        if (r.hi - r.lo + 1 <= kInsertionMax) {
            insertion_sort(base, r.lo, r.hi, size, compare);
            if (depth == 0) return;
            r = stack[--depth];
            continue;
        }
        size_t p = partition(base, r.lo, r.hi, size, compare);
        range left{r.lo, p > r.lo ? p - 1 : r.lo}, right{p + 1, r.hi};
        bool left_empty = p == r.lo, right_empty = p == r.hi;
        if (left_empty && right_empty) {
            if (depth == 0) return;
            r = stack[--depth];
        } else if (left_empty) {
            r = right;
        } else if (right_empty) {
            r = left;
        } else {
            // The larger part waits on the stack; the smaller goes on.
            bool left_larger = left.hi - left.lo > right.hi - right.lo;
            stack[depth++] = left_larger ? left : right;
            r = left_larger ? right : left;
        }
    }
}

void* i_bsearch(const void* key, const void* base_ptr, size_t count, size_t size, int (*compare)(const void*, const void*)) {
    auto base = static_cast<const unsigned char*>(base_ptr);
    // An odd lim leaves equal halves, an even one a right part shorter by one, which the --lim
    // accounts for. With lim 4 and a key above element 2, one element is left: (4 - 1) >> 1 = 1.
    for (size_t lim = count; lim != 0; lim >>= 1) {
        const unsigned char* pivot = base + (lim >> 1) * size;
        int r = compare(key, pivot);
        if (r == 0) return const_cast<unsigned char*>(pivot);
        if (r > 0) {
            base = pivot + size;
            --lim;
        }
    }
    return nullptr;
}

// Stops at the first character that is no digit and reports no error: " -42x" gives -42, and text
// without digits gives 0.
int64_t i_atoi(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<uint64_t>(*p++ - '0');
    return negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
}
