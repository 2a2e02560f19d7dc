// The OID dispatchers on a fake group table: GET with and without ".0", the order rule
// (1.3.6.1.2.1.1.10 never matches the row 1.3.6.1.2.1.1.1), GETNEXT into registered OIDs,
// markers falling into the next group, rows skipped on 78 and 3, the walk across groups to the
// end of the view; the VCA accessors with and without hooks; the navigation group's rows; and the
// WLAN group's place and refusals.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gpsd/nav_remote_gpsd.h"
#include "snmp/mib_system.h"
#include "snmp/snmp_agent.h"

namespace {

// Tests how SNMP requests find their object, first on small made-up tables and then through the
// unit's own. run() sends an OID to the dispatchers over fake_list, whose handlers leave their tag
// and key in g_row and g_key; through_unit() sends one to mib_get_processing and its siblings. The
// later tests check that a value of the wrong type, length or range is turned away before it
// reaches an accessor. Hooks and sources are global pointers, so a test that installs them sets
// them back to null at its end.
ULONG g_key = 0;
std::string g_row;

// Each Tag makes a separate function, so a table row can be told by the number its handler leaves
// behind. The same tag is also the value answered, and one template serves as both the get and the
// set handler of a row.
template <int Tag>
UINT handler(ULONG key, NX_SNMP_OBJECT_DATA* d) {
    g_key = key;
    g_row = std::to_string(Tag);
    LONG v = Tag;
    return nx_snmp_object_integer_get(&v, d);
}

// A column whose row 2 does not exist (78) and whose row 4 the accessor does not know (3).
UINT holes(ULONG key, NX_SNMP_OBJECT_DATA* d) {
    if (key == 2) return NX_SNMP_ERROR_NOSUCHROW;
    if (key == 4) return NX_SNMP_ERROR_BADVALUE;
    // Rows 1, 3 and 5 record tag 20. The two early returns above leave g_row as run() cleared it,
    // which is why the GET of row 2 expects an empty row name.
    return handler<20>(key, d);
}

// A row count of 0 marks a scalar. The end-of-mib row is a marker that closes the group, and the
// null OID ends the array.
const MIB_ENTRY group_a[] = {
    {"1.3.6.1.2.1.1.1", 0, handler<1>, nullptr},
    {"1.3.6.1.2.1.1.2", 0, vlt_snmp_object_end_of_mib, nullptr},
    {nullptr, 0, nullptr, nullptr},
};
// The second field is the number of rows GETNEXT steps through: 5 gives instances .1 to .5 of the
// first column. The first column has no set handler; the second is writable.
const MIB_ENTRY group_b[] = {
    {"1.3.6.1.3.1.1", 5, holes, nullptr},
    {"1.3.6.1.3.1.2", 2, handler<21>, handler<21>},
    {"1.3.6.1.3.2", 0, vlt_snmp_object_end_of_mib, nullptr},
    {nullptr, 0, nullptr, nullptr},
};
// The first object carries its ".0" in the registered OID and the second does not, so both
// spellings of a scalar are covered. This group stands last, so its marker leads to the end of the
// view.
const MIB_ENTRY group_c[] = {
    {"1.3.6.1.4.5.0", 0, handler<30>, handler<30>},
    {"1.3.6.1.4.6", 0, handler<31>, nullptr},
    {"1.3.6.1.4.7", 0, vlt_snmp_object_end_of_mib, nullptr},
    {nullptr, 0, nullptr, nullptr},
};
// The groups stand in ascending OID order, which the walk relies on when it moves from one to the
// next; the null ends the list.
const MIB_ENTRY* const fake_list[] = {group_a, group_b, group_c, nullptr};

enum class Op { get, getnext, set };

// The OID and type are read back after the call, since GETNEXT rewrites both in place.
struct Result {
    UINT status;
    std::string oid;
    UINT type;
};

// Copies the OID into a writable buffer of the full size, because GETNEXT puts its answer in the
// same place. The text must fit NX_SNMP_MAX_OID_TEXT with its terminator; strcpy does not check.
Result run(Op op, const char* oid) {
    UCHAR buf[NX_SNMP_MAX_OID_TEXT] = {};
    std::strcpy(reinterpret_cast<char*>(buf), oid);
    NX_SNMP_OBJECT_DATA d{};
    // Type and value matter to SET, which hands them to the handler; GET and GETNEXT overwrite
    // them when a handler answers.
    d.nx_snmp_object_data_type = NX_SNMP_ANS1_INTEGER;
    d.nx_snmp_object_data_lsw = 7;
    // Cleared per request, so an empty g_row afterwards means that no recording handler ran.
    g_row.clear();
    UINT st = op == Op::get ? mib_dispatch_get(fake_list, buf, &d)
              : op == Op::set ? mib_dispatch_set(fake_list, buf, &d)
                              : mib_dispatch_getnext(fake_list, buf, &d);
    return {st, reinterpret_cast<char*>(buf), d.nx_snmp_object_data_type};
}

TEST(MibDispatch, GetAndSetFindTheirRowAndKey) {
    struct Case {
        Op op;
        const char* oid;
        UINT status;
        const char* row;   // the handler reached, "" for none
        ULONG key;
    } cases[] = {
        {Op::get, "1.3.6.1.2.1.1.1.0", 0, "1", 0},
        {Op::get, "1.3.6.1.2.1.1.1", 0, "1", 1},
        {Op::get, "1.3.6.1.2.1.1.10.0", NX_SNMP_ERROR_NOSUCHNAME, "", 0},
        {Op::get, "1.3.6.1.2.1.1", NX_SNMP_ERROR_NOSUCHNAME, "", 0},
        {Op::get, "1.3.6.1.3.1.2.2", 0, "21", 2},
        {Op::get, "1.3.6.1.3.1.2.9", 0, "21", 9},          // a higher row reaches the handler
        {Op::get, "1.3.6.1.3.1.1.2", NX_SNMP_ERROR_NOSUCHROW, "", 0},
        {Op::get, "1.3.6.1.4.5.0", 0, "30", 0},            // registered with ".0": key 0
        {Op::get, "1.3.6.1.4.6.0", 0, "31", 0},
        {Op::get, "1.3.6.1.4.6", 0, "31", 1},
        {Op::get, "1.3.6.1.9", NX_SNMP_ERROR_NOSUCHNAME, "", 0},
        {Op::set, "1.3.6.1.3.1.2.1", 0, "21", 1},
        {Op::set, "1.3.6.1.2.1.1.1.0", NX_SNMP_ERROR_NOSUCHNAME, "", 0},   // read-only
        {Op::set, "1.3.6.1.2.1.1.9", NX_SNMP_ERROR_NOSUCHNAME, "", 0},
        {Op::set, "1.3.6.1.4.5.0", 0, "30", 0},
    };
    for (const Case& c : cases) {
        // No case expects 99, so a handler that was not given its key cannot pass on the previous
        // case's value.
        g_key = 99;
        Result r = run(c.op, c.oid);
        EXPECT_EQ(r.status, c.status) << c.oid;
        EXPECT_EQ(g_row, c.row) << c.oid;
        // The key is compared where a handler is expected to run; in the other rows the 0 is a
        // filler.
        if (*c.row) {
            EXPECT_EQ(g_key, c.key) << c.oid;
        }
    }
}

// From "1.3.6.1.3.1.1.3" the walk tries row 4, is answered 3, goes on to row 5 and returns
// "1.3.6.1.3.1.1.5". From row 5 the column is used up, so the next one starts at its row 1. After
// row 2 of that column comes the marker, and the walk enters the third group.
TEST(MibDispatch, GetNextWalksRowsGroupsAndEndsAfterTheLast) {
    struct Case {
        const char* from;
        const char* to;
        UINT type;
    } cases[] = {
        {"1.3.6.1", "1.3.6.1.2.1.1.1", NX_SNMP_ANS1_INTEGER},              // the registered OID, no ".0"
        {"1.3.6.1.2.1.1.1", "1.3.6.1.3.1.1.1", NX_SNMP_ANS1_INTEGER},      // on into the next group
        {"1.3.6.1.2.1.1.1.0", "1.3.6.1.3.1.1.1", NX_SNMP_ANS1_INTEGER},
        {"1.3.6.1.2.1.1.2", "1.3.6.1.3.1.1.1", NX_SNMP_ANS1_INTEGER},      // a marker falls into the next group
        {"1.3.6.1.2.1.1.10", "1.3.6.1.3.1.1.1", NX_SNMP_ANS1_INTEGER},
        {"1.3.6.1.3.1.1", "1.3.6.1.3.1.1.1", NX_SNMP_ANS1_INTEGER},
        {"1.3.6.1.3.1.1.1", "1.3.6.1.3.1.1.3", NX_SNMP_ANS1_INTEGER},      // row 2 answers 78: skipped
        {"1.3.6.1.3.1.1.3", "1.3.6.1.3.1.1.5", NX_SNMP_ANS1_INTEGER},      // row 4 answers 3: skipped
        {"1.3.6.1.3.1.1.3.7", "1.3.6.1.3.1.1.5", NX_SNMP_ANS1_INTEGER},
        {"1.3.6.1.3.1.1.5", "1.3.6.1.3.1.2.1", NX_SNMP_ANS1_INTEGER},      // after row N, the next column
        {"1.3.6.1.3.1.2.2", "1.3.6.1.4.5.0", NX_SNMP_ANS1_INTEGER},
        {"1.3.6.1.4", "1.3.6.1.4.5.0", NX_SNMP_ANS1_INTEGER},
        {"1.3.6.1.4.5", "1.3.6.1.4.5.0", NX_SNMP_ANS1_INTEGER},
        {"1.3.6.1.4.5.0", "1.3.6.1.4.6", NX_SNMP_ANS1_INTEGER},
        {"1.3.6.1.4.6", "1.3.6.1.4.6", NX_SNMP_ANS1_END_OF_MIB_VIEW},       // past the last group
        {"1.3.6.1.9.9", "1.3.6.1.9.9", NX_SNMP_ANS1_END_OF_MIB_VIEW},
    };
    for (const Case& c : cases) {
        Result r = run(Op::getnext, c.from);
        // Running off the end is no error: the status is still 0, the OID comes back unchanged,
        // and the type alone says that the view has ended.
        EXPECT_EQ(r.status, 0u) << c.from;
        EXPECT_EQ(r.oid, c.to) << c.from;
        EXPECT_EQ(r.type, c.type) << c.from;
    }
}

TEST(MibDispatch, OidCompareReportsTextualPrefixesEqual) {
    auto cmp = [](const char* a, const char* b) {
        return nx_snmp_object_compare(reinterpret_cast<const UCHAR*>(a), reinterpret_cast<const UCHAR*>(b));
    };
    EXPECT_EQ(cmp("1.3.6.1.2.1.1.10", "1.3.6.1.2.1.1.1"), NX_SUCCESS);
    EXPECT_EQ(cmp("1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.1"), NX_SUCCESS);
    // The prefix rule works one way: a shorter first OID comes before the longer one and is not
    // equal to it.
    EXPECT_EQ(cmp("1.3.6.1.2.1.1", "1.3.6.1.2.1.1.1"), NX_SNMP_NEXT_ENTRY);
    // Arc 9 comes before arc 10, although the character '9' is higher than '1'; plain text order
    // would reverse the two.
    EXPECT_EQ(cmp("1.3.6.1.2.1.1.9", "1.3.6.1.2.1.1.10"), NX_SNMP_NEXT_ENTRY);
    EXPECT_EQ(cmp("1.3.6.1.2.1.2", "1.3.6.1.2.1.1.1"), NX_SNMP_AFTER_ENTRY);
}

int g_hook_calls = 0;
// Counts its calls so that a test can tell a refusal made before the hook from one made by it.
vltr_rc_t tx_enabled_hook(mib_service_t*, int, int) {
    ++g_hook_calls;
    return VLTR_OK;
}
int g_diversity = 0;
vltr_rc_t diversity(mib_service_t*, int* on) {
    *on = g_diversity;
    return VLTR_OK;
}

// The order of steps matters: first no hook, then a hook without a diversity source, then both.
// The count runs on through the test, so the expected totals 0, 2 and 3 depend on which of the
// earlier calls were let through.
TEST(MibVca, HooksAndTheDiversityRule) {
    mib_service_t* s = nullptr;
    ASSERT_EQ(mib_default_service_get(&s), VLTR_OK);
    uint32_t period = 17;
    // A get without a hook reports success and leaves the caller's variable alone, so a caller has
    // to give it a value first.
    EXPECT_EQ(mib_get_vcaTxPeriod(s, 1, &period), VLTR_OK);
    EXPECT_EQ(period, 17u) << "without a hook the value stays";
    EXPECT_EQ(mib_set_vcaTxPeriod(s, 1, 5), VLTR_ERR_NOT_SUPPORTED) << "without a hook nothing is supported";
    EXPECT_EQ(mib_set_vcaConfigSaveStatus(s, MIB_ConfigSaveStatus_save), VLTR_ERR_NOT_SUPPORTED);

    mib_set_vcaTxEnabled_ptr = tx_enabled_hook;
    EXPECT_EQ(mib_set_vcaTxEnabled(s, 2, 1), VLTR_ERR_NOT_SUPPORTED) << "the radio's rule cannot be read";
    EXPECT_EQ(g_hook_calls, 0);
    mib_system_sources.tx_diversity_enabled = diversity;
    g_diversity = 1;
    // With diversity on, just this combination is refused: index 2 with value 1. Index 1 may still
    // be enabled and index 2 may still be disabled, as the next two calls show.
    EXPECT_NE(mib_set_vcaTxEnabled(s, 2, 1), VLTR_OK);
    EXPECT_EQ(g_hook_calls, 0) << "refused before the hook";
    EXPECT_EQ(mib_set_vcaTxEnabled(s, 1, 1), VLTR_OK);
    EXPECT_EQ(mib_set_vcaTxEnabled(s, 2, 0), VLTR_OK);
    EXPECT_EQ(g_hook_calls, 2);
    g_diversity = 0;
    // The same call that was refused above passes once diversity is off, so the source is asked
    // again on each such set and not remembered.
    EXPECT_EQ(mib_set_vcaTxEnabled(s, 2, 1), VLTR_OK);
    EXPECT_EQ(g_hook_calls, 3);
    // Both pointers are global; left in place they would change what later tests in this program
    // see.
    mib_set_vcaTxEnabled_ptr = nullptr;
    mib_system_sources.tx_diversity_enabled = nullptr;
}

}  // namespace

namespace {

int g_log_mode_calls = 0;
vltr_rc_t log_mode_hook(mib_service_t*, mib_vcaLogMode_t) {
    ++g_log_mode_calls;
    return VLTR_OK;
}
// Starts at -1, a value that neither truth value gives, so a hook that never ran is told apart
// from one that received 0.
int g_tx_value = -1;
vltr_rc_t tx_hook(mib_service_t*, int, int v) {
    g_tx_value = v;
    return VLTR_OK;
}

// Through the unit's own table: a value outside its kind is refused before the accessor, never
// cut to its low byte.
TEST(MibVca, SetsRefuseValuesOutsideTheirKind) {
    // With hooks in place an accepted value has somewhere to go, so a refusal in the table cannot
    // be mistaken for the answer of an accessor without a hook.
    mib_set_vcaLogMode_ptr = log_mode_hook;
    mib_set_vcaTxEnabled_ptr = tx_hook;
    // The bad values are picked to look good once cut to a byte: 258 is 0x102 and would become 2,
    // which is accepted, and 257 would become 1, the SNMP truth value for true. A plain 7 covers a
    // truth value that is neither 1 nor 2.
    struct Case {
        const char* oid;
        LONG value;
        UINT status;
    } cases[] = {
        {"1.3.6.1.4.1.99917.1.5.3", 258, NX_SNMP_ERROR_WRONGVALUE},
        {"1.3.6.1.4.1.99917.1.5.3", -1, NX_SNMP_ERROR_WRONGVALUE},
        {"1.3.6.1.4.1.99917.1.5.3", 2, 0},
        {"1.3.6.1.4.1.99917.1.5.4.1.3.1", 7, NX_SNMP_ERROR_WRONGVALUE},
        {"1.3.6.1.4.1.99917.1.5.4.1.3.1", 257, NX_SNMP_ERROR_WRONGVALUE},
        {"1.3.6.1.4.1.99917.1.5.4.1.3.1", 2, 0},
    };
    for (const Case& c : cases) {
        UCHAR oid[NX_SNMP_MAX_OID_TEXT] = {};
        std::strcpy(reinterpret_cast<char*>(oid), c.oid);
        NX_SNMP_OBJECT_DATA d{};
        d.nx_snmp_object_data_type = NX_SNMP_ANS1_INTEGER;
        d.nx_snmp_object_data_lsw = c.value;
        EXPECT_EQ(mib_set_processing(nullptr, oid, &d), c.status) << c.oid << " " << c.value;
    }
    // Three log mode values were sent and one call arrived, so 258 and -1 were stopped before the
    // hook.
    EXPECT_EQ(g_log_mode_calls, 1);
    // SNMP writes false as 2, while the hook takes 0, so the value is translated on the way.
    EXPECT_EQ(g_tx_value, 0) << "false reaches the hook as 0";
    mib_set_vcaLogMode_ptr = nullptr;
    mib_set_vcaTxEnabled_ptr = nullptr;
}

}  // namespace

namespace {

constexpr const char* kNav = "1.3.6.1.4.1.99917.1.6";

// Holds the whole object data, because the navigation test looks at the value as well as the type.
struct Reply {
    UINT status;
    std::string oid;
    NX_SNMP_OBJECT_DATA data;
};

// Like run(), but over the unit's own table. The defaults serve GET and GETNEXT, where type and
// value are outputs; a SET passes its own. It sets no octet string length, so it suits numbers and
// addresses only.
Reply through_unit(Op op, const std::string& oid, UINT type = NX_SNMP_ANS1_INTEGER, LONG value = 0) {
    UCHAR buf[NX_SNMP_MAX_OID_TEXT] = {};
    std::strcpy(reinterpret_cast<char*>(buf), oid.c_str());
    NX_SNMP_OBJECT_DATA d{};
    d.nx_snmp_object_data_type = type;
    d.nx_snmp_object_data_lsw = value;
    UINT st = op == Op::get ? mib_get_processing(nullptr, buf, &d)
              : op == Op::set ? mib_set_processing(nullptr, buf, &d)
                              : mib_getnext_processing(nullptr, buf, &d);
    return {st, reinterpret_cast<char*>(buf), d};
}

// The navigation group: its place after VCA, scalars without an instance arc, the kit's
// IpAddress against the accessor's byte order, and values the accessors cannot hold refused
// before them.
TEST(MibNav, WalkOrderAddressOrderAndRanges) {
    const std::string nav = kNav;
    // The first step enters the group, whose first object is .2. Scalars are returned without
    // ".0", and asking from ".4" or from ".4.0" leads to the same next object.
    struct Next {
        std::string from, to;
    } nexts[] = {
        {"1.3.6.1.4.1.99917.1.5.6", nav + ".2"},
        {nav + ".4", nav + ".5"},
        {nav + ".4.0", nav + ".5"},
        {nav + ".7", nav + ".7.1"},
        {nav + ".11.6", nav + ".12"},
    };
    for (const Next& n : nexts) {
        Reply r = through_unit(Op::getnext, n.from);
        EXPECT_EQ(r.status, 0u) << n.from;
        EXPECT_EQ(r.oid, n.to) << n.from;
    }
    Reply after = through_unit(Op::getnext, nav + ".13.3");
    EXPECT_EQ(after.oid, "1.3.6.1.4.1.99917.1.7.2.1") << "the remote-service group follows";
    Reply last = through_unit(Op::getnext, "1.3.6.1.4.1.99917.1.7.3.3.3");
    EXPECT_EQ(last.data.nx_snmp_object_data_type, NX_SNMP_ANS1_END_OF_MIB_VIEW) << "the remote-service group is the last";

    // The SNMP value holds the first octet in its highest byte: 0xC0 is 192, then 0, 2 and 1.
    EXPECT_EQ(through_unit(Op::set, nav + ".6", NX_SNMP_ANS1_IP_ADDRESS, 0xC0000201).status, 0u);   // 192.0.2.1
    // Read as bytes and not as a number, so the check does not depend on the host's byte order.
    // The GET that follows must turn the address back into the SNMP form.
    const uint32_t held = nav_remote_gpsd_get_ip();
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&held)[0], 192) << "first octet in the lowest-addressed byte";
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&held)[3], 1);
    Reply ip = through_unit(Op::get, nav + ".6");
    EXPECT_EQ(ip.data.nx_snmp_object_data_type, NX_SNMP_ANS1_IP_ADDRESS);
    // The top bit of this address is set, so a signed value could be widened with leading ones
    // where the type has more than 32 bits. The mask leaves just the four octets to compare.
    EXPECT_EQ(ULONG(ip.data.nx_snmp_object_data_lsw) & 0xFFFFFFFFu, 0xC0000201u);

    // Known values in both objects, so that the reads at the end can show that the refused sets
    // changed nothing.
    ASSERT_EQ(through_unit(Op::set, nav + ".4", NX_SNMP_ANS1_GAUGE, 2947).status, 0u);
    ASSERT_EQ(through_unit(Op::set, nav + ".9", NX_SNMP_ANS1_INTEGER, 1).status, 0u);
    // The status tells which stage refused. A wrong type and a value outside the kind's range are
    // caught before the accessor; 3 for ".9" fits the range and is refused by the accessor with
    // BADVALUE. Cut to 16 bits, 65536 + 80 would become 80 and 65536 + 2 would become 2, so a
    // missing range check would let another number through.
    struct Refused {
        const char* arcs;
        UINT type;
        LONG value;
        UINT status;
    } refused[] = {
        {".4", NX_SNMP_ANS1_GAUGE, 65536, NX_SNMP_ERROR_WRONGVALUE},
        {".4", NX_SNMP_ANS1_GAUGE, 65536 + 80, NX_SNMP_ERROR_WRONGVALUE},
        {".9", NX_SNMP_ANS1_INTEGER, 65536 + 2, NX_SNMP_ERROR_WRONGVALUE},
        {".9", NX_SNMP_ANS1_INTEGER, -1, NX_SNMP_ERROR_WRONGVALUE},
        {".9", NX_SNMP_ANS1_INTEGER, 3, NX_SNMP_ERROR_BADVALUE},   // the accessor's own refusal
        {".2", NX_SNMP_ANS1_INTEGER, 3, NX_SNMP_ERROR_WRONGVALUE},
        {".3", NX_SNMP_ANS1_INTEGER, 256, NX_SNMP_ERROR_WRONGVALUE},
        {".4", NX_SNMP_ANS1_INTEGER, 80, NX_SNMP_ERROR_WRONGTYPE},
        {".5", NX_SNMP_ANS1_INTEGER, 1, NX_SNMP_ERROR_NOSUCHNAME},   // read-only
        {".11.1", NX_SNMP_ANS1_COUNTER, 1, NX_SNMP_ERROR_NOSUCHNAME},
    };
    for (const Refused& c : refused)
        EXPECT_EQ(through_unit(Op::set, nav + c.arcs, c.type, c.value).status, c.status) << c.arcs << " " << c.value;
    // Still 2947, not the 0 or 80 that a cut value would have left.
    EXPECT_EQ(through_unit(Op::get, nav + ".4").data.nx_snmp_object_data_lsw, 2947);
    EXPECT_EQ(through_unit(Op::get, nav + ".9").data.nx_snmp_object_data_lsw, 1);
}

// The WLAN group between the interfaces and VCA; its octet-string kinds refuse another type and a
// wrong length, and its truth values anything but 1 and 2, before any accessor (no radio here).
TEST(MibWlan, PlaceAndRefusalsBeforeTheAccessor) {
    // The getnext steps on both sides fix the group's position: an object placed out of order
    // would make a manager's walk skip or repeat part of the tree.
    const std::string wlan = "1.3.6.1.4.1.99917.1.1";
    EXPECT_EQ(through_unit(Op::getnext, "1.3.6.1.2.1.2.2.1.7").oid, wlan + ".2.1.0");
    EXPECT_EQ(through_unit(Op::getnext, wlan + ".5.3.4.1.3").oid, "1.3.6.1.4.1.99917.1.5.3") << "VCA follows";
    // Lengths 5 and 7 lie on either side of six octets, and the other string columns are given an
    // empty string. Among the numbers, 257 and 258 would turn into 1 and 2 if cut to a byte.
    struct Refused {
        const char* arcs;
        UINT type;
        // Does two jobs: the length for an octet string, the value to set for the numeric types.
        UINT octets;
        UINT status;
    } refused[] = {
        {".3.1.1.4.1", NX_SNMP_ANS1_OCTET_STRING, 5, NX_SNMP_ERROR_WRONGLENGTH},
        {".3.1.1.4.1", NX_SNMP_ANS1_OCTET_STRING, 7, NX_SNMP_ERROR_WRONGLENGTH},
        {".3.1.1.4.1", NX_SNMP_ANS1_INTEGER, 0, NX_SNMP_ERROR_WRONGTYPE},
        {".3.1.1.10.2", NX_SNMP_ANS1_OCTET_STRING, 0, NX_SNMP_ERROR_WRONGLENGTH},
        {".5.3.2.1.1.2", NX_SNMP_ANS1_OCTET_STRING, 0, NX_SNMP_ERROR_WRONGLENGTH},
        {".5.3.2.1.1.2", NX_SNMP_ANS1_INTEGER, 0, NX_SNMP_ERROR_WRONGTYPE},
        {".3.1.1.3.1", NX_SNMP_ANS1_INTEGER, 0, NX_SNMP_ERROR_WRONGVALUE},   // truth value 0
        {".3.3.1.0", NX_SNMP_ANS1_INTEGER, 257, NX_SNMP_ERROR_WRONGVALUE},   // 257 is not 1
        {".3.4.1.2.1", NX_SNMP_ANS1_INTEGER, 1, NX_SNMP_ERROR_WRONGTYPE},    // a gauge
        {".5.1.1.7.1", NX_SNMP_ANS1_INTEGER, 258, NX_SNMP_ERROR_WRONGVALUE},  // an enumeration
        {".3.2.1.1.1", NX_SNMP_ANS1_COUNTER, 1, NX_SNMP_ERROR_NOSUCHNAME},   // read-only
    };
    for (const Refused& c : refused) {
        UCHAR buf[NX_SNMP_MAX_OID_TEXT] = {};
        std::strcpy(reinterpret_cast<char*>(buf), (wlan + c.arcs).c_str());
        NX_SNMP_OBJECT_DATA d{};
        d.nx_snmp_object_data_type = c.type;
        d.nx_snmp_object_data_lsw = LONG(c.octets);
        // The length is filled in for strings and stays 0 for numbers. This field is the reason
        // the loop builds its own request instead of calling through_unit().
        d.nx_snmp_object_octet_string_size = c.type == NX_SNMP_ANS1_OCTET_STRING ? c.octets : 0;
        EXPECT_EQ(mib_set_processing(nullptr, buf, &d), c.status) << c.arcs << " " << c.octets;
    }
}

}  // namespace
