/*
 * Checks the formatting engine, the decimal parser, the binary search and the sort against fixed
 * results, the host's snprintf and std::sort. Formatting cases mostly go through the fmt helper,
 * which also checks the returned count. The search and sort tests share compare_ints.
 */
#include "wave/port/i_print.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

// The overflow cases hand the engine formats that the compiler rightly finds absurd.
#pragma GCC diagnostic ignored "-Wformat-overflow"

namespace {

// Suits only results shorter than 256 characters: the engine returns the full length even when the
// text is cut, so a longer result would fail the strlen check.
template <typename... Args>
std::string fmt(const char* format, Args... args) {
    char buf[256];
    int n = i_snprintf(buf, sizeof(buf), format, args...);
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf))) << format;
    return buf;
}

TEST(PrintEngine, CountsWhatDoesNotFit) {
    char buf[8] = "xxxxxxx";
    // With size 0 not even the terminator is written. With size 4 three digits and the terminator
    // fit, yet the count is 5 both times.
    EXPECT_EQ(i_snprintf(buf, 0, "%d", 12345), 5);
    EXPECT_STREQ(buf, "xxxxxxx");
    EXPECT_EQ(i_snprintf(buf, 4, "%d", 12345), 5);
    EXPECT_STREQ(buf, "123");
    EXPECT_EQ(i_snprintf(nullptr, 100, "%s", "abc"), 3);
}

TEST(PrintEngine, FlagsAndConversions) {
    struct Case {
        std::string got;
        const char* want;
    };
    // Some results differ from the usual C library: 2.5 with no decimals rounds up to 3, %5c
    // ignores its width, and the unknown %y vanishes without output. A negative precision counts
    // as none, and a negative star width aligns left. With hh only the low byte counts, so 257
    // prints as 1.
    const Case cases[] = {
        {fmt("%'d", 1234567), "1,234,567"},
        {fmt("%#o", 8), "010"},
        {fmt("%#x", 0), "0"},
        {fmt("%#X", 255), "0XFF"},
        {fmt("%+05d", 42), "+0042"},
        {fmt("%-5d|", 42), "42   |"},
        {fmt("% d", 7), " 7"},
        {fmt("%.3s", "abcdef"), "abc"},
        {fmt("%p", static_cast<void*>(nullptr)), "(nil)"},
        {fmt("%s", static_cast<const char*>(nullptr)), "(null)"},
        {fmt("%e", 12345.678), "1.234568e+04"},
        {fmt("%g", 0.0001), "0.0001"},
        {fmt("%g", 0.00001), "1e-05"},
        {fmt("%.0f", 2.5), "3"},
        {fmt("%f", -1.5), "-1.500000"},
        {fmt("%G", 1e20), "1E+20"},
        {fmt("%g", 100000.0), "100000"},
        {fmt("%g", 1000000.0), "1e+06"},
        {fmt("%#.0f", 3.0), "3."},
        {fmt("%'.2f", 1234567.891), "1,234,567.89"},
        {fmt("%.2e", 9.999), "1.00e+01"},
        {fmt("%08.3f", -3.14159), "-003.142"},
        {fmt("%5f|%-6F|", HUGE_VAL, -HUGE_VAL), "  inf|-INF  |"},
        {fmt("%*d|%-*d|", 4, 1, -4, 2), "   1|2   |"},
        {fmt("%.*d", -1, 5), "5"},
        {fmt("%.5d", -42), "-00042"},
        {fmt("%hhd %hd %ld %lld %zu", 257, 65537, -5L, 1LL << 40, static_cast<size_t>(9)), "1 1 -5 1099511627776 9"},
        {fmt("%c%c", 'o', 'k'), "ok"},
        {fmt("%5c|", 'z'), "z|"},
        {fmt("100%%"), "100%"},
        {fmt("a%yb"), "ab"},
        {fmt("%x %X %o %u", 0xbeefu, 0xbeefu, 8u, 4000000000u), "beef BEEF 10 4000000000"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(PrintEngine, PointerAndCount) {
    int x;
    char expected[64];
    std::snprintf(expected, sizeof(expected), "%p", static_cast<void*>(&x));
    EXPECT_EQ(fmt("%p", static_cast<void*>(&x)), expected);
    int n = 0;
    int64_t big = 0;
    EXPECT_EQ(fmt("abc%n de%lln", &n, &big), "abc de");
    // %n stores the characters produced so far and adds none: 3 after "abc", 6 after "abc de".
    EXPECT_EQ(n, 3);
    EXPECT_EQ(big, 6);
}

TEST(PrintEngine, OverflowsGiveMinusOne) {
    char buf[16];
    // 2147483648 is one more than INT_MAX. Text produced before the failing conversion stays in
    // the buffer, terminated.
    EXPECT_EQ(i_snprintf(buf, sizeof(buf), "ab%2147483648d", 1), -1);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(i_snprintf(buf, sizeof(buf), "%.2147483648f", 1.0), -1);
    EXPECT_EQ(i_snprintf(buf, sizeof(buf), "x%f", 1e30), -1);
    EXPECT_STREQ(buf, "x");
    EXPECT_EQ(i_snprintf(buf, sizeof(buf), "%f", NAN), -1);
    // The value that %f refuses is fine for %e, because 1.000000e+30 is just 12 characters.
    EXPECT_EQ(i_snprintf(buf, sizeof(buf), "%e", 1e30), 12);
    // The total would be 2147483646 + 1, exactly INT_MAX, and that already counts as overflow.
    EXPECT_EQ(i_snprintf(buf, sizeof(buf), "%2147483646d%d", 1, 2), -1);
}

TEST(Parse, Decimal) {
    EXPECT_EQ(i_atoi("  -42abc"), -42);
    EXPECT_EQ(i_atoi("+7"), 7);
    EXPECT_EQ(i_atoi("x1"), 0);
    EXPECT_EQ(i_atoi("\t\n9223372036854775807"), INT64_MAX);
}

int compare_ints(const void* a, const void* b) {
    int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    // Two comparisons give -1, 0 or 1 without the overflow that x - y could have.
    return (x > y) - (x < y);
}

TEST(Search, HalvesUntilFound) {
    std::vector<int> v(101);
    std::iota(v.begin(), v.end(), 0);
    for (int& x : v) x *= 2;
    // The array holds the even numbers 0 to 200, so these keys hit every element, every gap and
    // both sides beyond the ends.
    for (int key = -1; key <= 201; ++key) {
        void* hit = i_bsearch(&key, v.data(), v.size(), sizeof(int), compare_ints);
        if (key >= 0 && key % 2 == 0)
            EXPECT_EQ(hit, &v[static_cast<size_t>(key / 2)]);
        else
            EXPECT_EQ(hit, nullptr) << key;
    }
    auto never = [](const void*, const void*) -> int {
        ADD_FAILURE() << "compare called on an empty array";
        return 0;
    };
    int key = 4;
    EXPECT_EQ(i_bsearch(&key, v.data(), 0, sizeof(int), never), nullptr);
}

TEST(Sort, SortsEveryShape) {
    // The fixed seed gives the same random data on every run.
    std::mt19937 rng(5);
    for (size_t n : {0u, 1u, 2u, 7u, 8u, 9u, 100u, 1000u, 5000u}) {
        std::vector<std::vector<int>> shapes(4, std::vector<int>(n));
        for (size_t i = 0; i < n; ++i) {
            // The four shapes are random, ascending, descending and only three distinct values,
            // which gives many equal elements.
            shapes[0][i] = static_cast<int>(rng() % 1000);
            shapes[1][i] = static_cast<int>(i);
            shapes[2][i] = static_cast<int>(n - i);
            shapes[3][i] = static_cast<int>(i % 3);
        }
        for (auto& v : shapes) {
            std::vector<int> want = v;
            std::sort(want.begin(), want.end());
            i_qsort(v.data(), v.size(), sizeof(int), compare_ints);
            EXPECT_EQ(v, want) << n;
        }
    }
}

}  // namespace
