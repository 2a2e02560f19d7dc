// Splitting MIB configuration lines and the value syntaxes, good and bad texts side by side.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "log_capture.h"
#include "mibconf/mibconf.h"

namespace {

// Runs the MIB configuration parsers over tables of texts, each row holding the expected result
// code and the expected value or log text. The value tables go through check, where via or a
// hand-written lambda joins a parser and its formatter into one signature, so a good text is
// judged by what its parsed value prints back as. Line splitting has its own table and loop, which
// look at the entry's fields directly. Both loops share log_capture::lines and clear it before
// each case, because a failure must log exactly one line and, in check, a success none.
struct Case {
    const char* text;
    vltr_rc_t rc;
    std::string value;   // the value printed back on success; the log line's end on failure
};

// Runs each case through parse, printing a parsed value with show.
void check(const char* what, const std::vector<Case>& cases,
           const std::function<vltr_rc_t(const char*, std::string&)>& parse) {
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(what) + " \"" + c.text + "\"");
        log_capture::lines.clear();
        std::string shown;
        vltr_rc_t rc = parse(c.text, shown);
        EXPECT_EQ(rc, c.rc);
        // Branches on the code returned, not the one expected, so after a mismatch the checks
        // still suit what the parser did.
        if (rc == VLTR_OK) {
            EXPECT_EQ(shown, c.value);
            EXPECT_TRUE(log_capture::lines.empty());
        } else {
            // ASSERT because element 0 is read next; a wrong count leaves check and skips the rest
            // of the table.
            ASSERT_EQ(log_capture::lines.size(), 1u);
            const std::string& line = log_capture::lines[0];
            // Compares only as many trailing characters as the case gives. Without the min, a log
            // line shorter than the expected text would wrap the unsigned start position and make
            // substr throw; with it, the whole line is compared and the case simply fails.
            EXPECT_EQ(line.substr(line.size() - std::min(line.size(), c.value.size())), c.value) << line;
        }
    }
}

// Parser and formatter are template arguments, so the lambda captures nothing. T must suit both:
// written through a pointer, then passed by value.
template <typename T, vltr_rc_t (*Parse)(const char*, T*), vltr_rc_t (*Format)(T, char*, size_t)>
std::function<vltr_rc_t(const char*, std::string&)> via() {
    return [](const char* text, std::string& shown) {
        T v{};
        vltr_rc_t rc = Parse(text, &v);
        if (rc != VLTR_OK) return rc;
        char buf[81];
        EXPECT_EQ(Format(v, buf, sizeof buf), VLTR_OK);
        shown = buf;
        return rc;
    };
}

// The failing rows all expect this one code, so only the log text tells one cause from another.
constexpr vltr_rc_t kBad = VLTR_ERR_PROTOCOL;

TEST(MibconfValues, IntegersAreDecimalWholeAndInRange) {
    // 65535 is the last value that fits and 65536 the first that doesn't. The twenty-digit text
    // exceeds even a 64-bit signed integer, so it is refused in the wider parse, before the
    // uint16_t range test.
    check("uint16", {{"65535", 0, "65535"},
                     {"65536", kBad, "3 (mibconf_parse.cpp) mibconf_parse_uint16: Number 65536 can't fit into uint16_t"},
                     {"-1", kBad, "Number -1 can't fit into uint16_t"},
                     {"+5", kBad, "mibconf_parse_llong: Number can't start with '+'"},
                     {"12345678901234567890", kBad, "mibconf_parse_llong: Number out of range"},
                     {"", kBad, "No digits found"},
                     {"0x10", kBad, "Garbage at end of line"},
                     {"5 # port", kBad, "Garbage at end of line"}},
          via<uint16_t, mibconf_parse_uint16, mibconf_format_uint16>());
    check("int32", {{"-2147483648", 0, "-2147483648"},
                    {"2147483647", 0, "2147483647"},
                    {"2147483648", kBad, "Number 2147483648 can't fit into int32_t"}},
          via<int32_t, mibconf_parse_int32, mibconf_format_int32>());
    check("uint32", {{"4294967295", 0, "4294967295"}, {"4294967296", kBad, "can't fit into uint32_t"}},
          via<uint32_t, mibconf_parse_uint32, mibconf_format_uint32>());
    // Here -1 wraps to 2^64 - 1 and prints the same as the first row, whereas uint16 refuses it.
    check("uint64", {{"18446744073709551615", 0, "18446744073709551615"},
                     {"-1", 0, "18446744073709551615"},   // the library's unsigned conversion
                     {"+1", kBad, "Number can't start with '+'"}},
          via<uint64_t, mibconf_parse_uint64, mibconf_format_uint64>());
}

TEST(MibconfValues, TruthAddressesAndMacs) {
    // One character is taken: 2 is refused at once, while in 10 the 1 is accepted and the 0 is
    // left over.
    check("bool", {{"0", 0, "0"}, {"1", 0, "1"},
                   {"2", kBad, "mibconf_parse_bool: Unexpected char '2'"},
                   {"10", kBad, "Garbage at end of line"}},
          via<int32_t, mibconf_parse_bool, mibconf_format_bool>());
    check("ipv4", {{"192.168.0.1", 0, "192.168.0.1"},
                   {"1.2.3", kBad, "mibconf_parse_ipv4: '.' delimiter, got '"},   // the end of the text ends the line
                   {"1.2.3.256", kBad, "Octet 256 is out of range (octet < 0 || octet > 255)."},
                   {"1.2.300", kBad, "'.' delimiter, got '"},   // the delimiter test comes first
                   {"1..2.3", kBad, "[0-9] expected, got '.'"},
                   {"1.2.3.4 ", kBad, "Garbage at end of line"}},
          via<uint32_t, mibconf_parse_ipv4, mibconf_format_ipv4>());
    // A six-byte array can't be passed by value as via's T, so this adapter does the same steps by
    // hand.
    auto mac = [](const char* text, std::string& shown) {
        uint8_t v[6];
        vltr_rc_t rc = mibconf_parse_eui48(text, v);
        char buf[81];
        if (rc != VLTR_OK) return rc;
        EXPECT_EQ(mibconf_format_eui48(v, buf, sizeof buf), VLTR_OK);
        shown = buf;
        return rc;
    };
    // Hex digits must be lower case. Five octets fail on the colon because the text ends where the
    // fifth separator belongs.
    check("eui48", {{"02:00:0a:ff:00:01", 0, "02:00:0a:ff:00:01"},
                    {"02:00:0A:ff:00:01", kBad, "mibconf_parse_hexstr: [a-z0-9] expected, got 'A'"},
                    {"02:00:0a:ff:00", kBad, "Missing colon (:)"},
                    {"02-00-0a-ff-00-01", kBad, "Missing colon (:)"},
                    {"02:00:0a:ff:00:01:", kBad, "Garbage at end of line"}},
          mac);

    // In memory an address keeps its text order.
    uint32_t ip = 0;
    ASSERT_EQ(mibconf_parse_ipv4("10.1.2.3", &ip), VLTR_OK);
    // The first octet has the lowest address whatever the host's byte order; on a little-endian
    // host the integer reads 0x0302010a.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&ip)[0], 10);
}

TEST(MibconfValues, FormattersRefuseWhatDoesNotFit) {
    // Room for three characters and the terminator: -10 just fits, -100 needs five bytes.
    char buf[4];
    EXPECT_EQ(mibconf_format_int32(-100, buf, sizeof buf), VLTR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(mibconf_format_int32(-10, buf, sizeof buf), VLTR_OK);
    EXPECT_EQ(mibconf_format_bool(2, buf, sizeof buf), VLTR_ERR_INVALID_ARG);
}

TEST(MibconfLines, LinesSplitIntoNameIndexAndValue) {
    struct Line {
        const char* text;
        vltr_rc_t rc;
        const char* name;
        mibconf_index_t index;
        const char* value;   // null: no value text (blank or comment)
        const char* log;     // end of the log line on failure
    };
    // The table stores bare c_str() pointers, so these strings need names and must outlive it. A
    // 40-character name is the longest accepted here.
    const std::string long_name(41, 'a');
    const std::string name40(40, 'a');
    const std::string longest = name40 + "=1";
    const std::string too_long = long_name + "=1";
    // No index and an explicit .0 both give index 0. Space may stand before the = but not inside
    // the name or before the dot.
    const Line lines[] = {
        {"wlanFrequency.2=5900", 0, "wlanFrequency", 2, "5900", nullptr},
        {"  wlanTxCsd \t=  -3", 0, "wlanTxCsd", 0, "-3", nullptr},
        {"@module=VELTRANE-NAV-MIB", 0, "@module", 0, "VELTRANE-NAV-MIB", nullptr},
        {"wlanFrequency.0=1", 0, "wlanFrequency", 0, "1", nullptr},
        {"a=", 0, "a", 0, "", nullptr},
        {"   ", 0, "", 0, nullptr, nullptr},
        {"  # a comment", 0, "", 0, nullptr, nullptr},
        {longest.c_str(), 0, name40.c_str(), 0, "1", nullptr},
        {too_long.c_str(), kBad, "", 0, nullptr, "Attribute name too long"},
        {"wlanFrequency", kBad, "", 0, nullptr, "Premature end of line after attribute name"},
        {"wlanFrequency.12", kBad, "", 0, nullptr, "Premature end of line after '.'"},
        {"wlanFrequency.99999999999999999999=1", kBad, "", 0, nullptr, "Invalid index \"99999999999999999999=1\""},
        {"wlan Frequency=1", kBad, "", 0, nullptr,
         "Line doesn't match \"[A-Za-z0-9]+(\\.[0-9]+)?\\s*=.*\""},
        {"wlanFrequency .2=1", kBad, "", 0, nullptr, "Line doesn't match"},
    };
    for (const Line& l : lines) {
        SCOPED_TRACE(l.text);
        log_capture::lines.clear();
        mibconf_entry_t entry;
        ASSERT_EQ(mibconf_parse_entry(l.text, &entry), l.rc);
        if (l.rc != VLTR_OK) {
            ASSERT_EQ(log_capture::lines.size(), 1u);
            // The text may stand anywhere after the prefix's start, so a row can give just its
            // beginning. Failing rows need a non-null log, since it is appended to a std::string.
            EXPECT_NE(log_capture::lines[0].find(std::string("mibconf_parse_entry: ") + l.log), std::string::npos)
                << log_capture::lines[0];
            continue;
        }
        EXPECT_STREQ(entry.attr_name, l.name);
        EXPECT_EQ(entry.index, l.index);
        // Keeps an empty value apart from none: "a=" must point at an empty text, a blank line at
        // nothing.
        if (l.value)
            EXPECT_STREQ(entry.data_ptr, l.value);
        else
            EXPECT_EQ(entry.data_ptr, nullptr);
    }
}

}  // namespace
