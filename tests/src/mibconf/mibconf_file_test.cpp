// MIB configuration files through the record binding: round trips of both modules, the
// reader's warnings and errors line by line, and saves that fail without touching the old file.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bootparam_fixture.h"
#include "log_capture.h"
#include "mibconf/mibconf_records.h"
#include "tarvel/fs/safefat.h"
#include "tx_api.h"

namespace {

using bootparam_test::Unit;

// Every value given, each different, within its syntax.
mibconf_wlanMib_t full_wlan_record() {
    mibconf_wlanMib_t r;
    // Zeroing first leaves every set flag at 0 until it is given below.
    std::memset(&r, 0, sizeof r);
    for (int i = 0; i < 2; ++i) {
        auto& m = r.wlanMacTable[i];
        // The row lists its values first, then one set flag for each. The first of the trailing
        // ones is still a value, the other ten are flags.
        m = {6 + i, {{2, 0, 0, 0, 0, uint8_t(0xa0 + i)}}, 20 - i, i, {{2, 0xff, 0, 0, 1, uint8_t(i)}}, 1 - i, i,
             7 + i, 160 + i, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        r.wlanEdcaTable[i] = {uint32_t(15 + i), uint32_t(1023 - i), 1, 1};
        r.wlanCsTable[i] = {50 + i, 50 - i, -2 - i, 1, 1, 1};
        r.wlanPhyTable[i] = {100 + i, 60 + i, 1, 1};
        r.wlanRfTable[i] = {1, 5860 + 10 * i, i, 1, -3 * i, mib_wlanPhyOFDMChannelWidth_t(1 + i), 1, 1, 1, 1, 1, 1};
        r.wlanRfTestTable[i] = {mib_wlanRfTestMode_t(i), 1};
        r.wlanRfCalibrationTable[i] = {1 + i, -1 - i, i, 1 - i, 5, 10, 20, 30, 2, -7, 7, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    }
    for (int k = 0; k < 32; ++k) r.wlanLoLeakageTable[k] = {k - 16, 1};
    // Rows run from -1000 at k = 0 to 3 * 1023 - 1000 = 2069 at k = 1023, so both signs are
    // covered and no two rows are equal.
    for (int k = 0; k < 1024; ++k) r.wlanPantLutDbm8Table[k] = {k * 3 - 1000, 1};
    r.wlanRxDuplicateFrameFilteringEnabled = 1;
    r.wlanEpdEnabled = 0;
    r.wlanTxDiversityEnabled = 1;
    r.wlanTxCsd = -4;
    r.wlanRxDiversityEnabled = 0;
    // The flag, not the value, decides whether an attribute counts as given: wlanEpdEnabled is 0
    // here and still has to appear in the file.
    r.wlanRxDuplicateFrameFilteringEnabled_set = r.wlanEpdEnabled_set = r.wlanTxDiversityEnabled_set = 1;
    r.wlanTxCsd_set = r.wlanRxDiversityEnabled_set = 1;
    return r;
}

// With every set flag at 0, a flag found at 1 after a load can only come from a line of the file.
mibconf_wlanMib_t empty_wlan() {
    mibconf_wlanMib_t r;
    std::memset(&r, 0, sizeof r);
    return r;
}

mibconf_navMib_t empty_nav() {
    mibconf_navMib_t r;
    std::memset(&r, 0, sizeof r);
    return r;
}

// This must match a save byte for byte, since the round trip compares whole texts: the two header
// lines, then the attributes in the order in which the save writes them. The numbers include
// 4294967295 and 65535, the largest that 32 and 16 bits hold.
const char kNavFile[] =
    "@module=VELTRANE-NAV-MIB\n"
    "@revision=201605220000\n"
    "navDataSource=1\n"
    "navFixAvailable=1\n"
    "navGlonassSatelliteCnt=4294967295\n"
    "navGnssAntennaOffsetX=-12\n"
    "navGnssAntennaOffsetY=0\n"
    "navGnssAntennaOffsetZ=150\n"
    "navGnssInputDeviceIndex=65535\n"
    "navGpsSatelliteCnt=9\n"
    "navGpsdServerIpAddressIPv4=127.0.0.1\n"
    "navGpsdServerPort=2947\n"
    "navSysTimeAccuracy=42\n"
    "navSysTimeLeapSeconds=18\n"
    "navSysTimePpsSyncEnabled=0\n"
    "navSysTimeStatus=1\n"
    "navSysTimeUpdateEnabled=1\n";

// Line feeds are counted, so a last line without one would not be included.
size_t count_lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// Searches every line captured since the last clear, so a test that expects a message a second
// time has to clear the capture in between.
bool logged(const std::string& text) {
    for (const std::string& line : log_capture::lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

class MibFiles : public Unit {
protected:
    // These helpers reach the volume without the code under test. They take bare names, while the
    // load and save functions take the same file as "B:/" plus the name.
    std::string read(const char* name) { return fat_test::volume_read(b_file(name)); }
    void write(const char* name, const std::string& text) { EXPECT_TRUE(fat_test::volume_write(b_file(name), text)); }
    bool exists(const char* name) { return fat_test::volume_exists(b_file(name)); }
    // Records are compared by the text a save writes: their padding bytes are indeterminate.
    std::string text_of(const mibconf_wlanMib_t& record) {
        // A file name of its own keeps the comparison from replacing the file being tested.
        EXPECT_EQ(mibconf_data_save_wlanMib("B:/compare.conf", &record), VLTR_OK);
        return read("compare.conf");
    }
};

TEST_F(MibFiles, TheWlanRecordRoundTripsThroughItsFile) {
    const mibconf_wlanMib_t saved = full_wlan_record();
    ASSERT_EQ(mibconf_data_save_wlanMib("B:/wlan-mib.conf", &saved), VLTR_OK);
    const std::string text = read("wlan-mib.conf");
    EXPECT_EQ(text.find("@module=VELTRANE-WLAN-MIB\n@revision=201608160000\nwlanBssid.1=02:00:00:00:00:a0\n"
              "wlanBssid.2=02:00:00:00:00:a1\nwlanChannelLoadThreshold.1=60\n"),
              0u);
    // 35 attributes of two rows, 32 leakage rows, 1024 power rows, 5 scalars and the header.
    EXPECT_EQ(count_lines(text), 2u + 70 + 32 + 1024 + 5);
    // The last power row holds 2069, and the next attribute starts again at row 1: the file goes
    // attribute by attribute, not row by row.
    EXPECT_NE(text.find("\nwlanPantLutDbm8.1024=2069\nwlanPantLutIndex.1=0\n"), std::string::npos);
    EXPECT_NE(text.find("\nwlanTxCsd=-4\n"), std::string::npos);

    // Loading into an empty record means that a value the reader drops is missing from the second
    // text too.
    mibconf_wlanMib_t loaded = empty_wlan();
    // A first save logs that there was no old file to back up, which would spoil the check for a
    // silent load.
    log_capture::lines.clear();
    ASSERT_EQ(mibconf_data_load_wlanMib("B:/wlan-mib.conf", &loaded), VLTR_OK);
    EXPECT_TRUE(log_capture::lines.empty()) << log_capture::lines.front();
    EXPECT_EQ(text_of(loaded), text);
}

TEST_F(MibFiles, TheNavRecordRoundTripsThroughItsFile) {
    write("nav-mib.conf", kNavFile);
    mibconf_navMib_t nav = empty_nav();
    ASSERT_EQ(mibconf_data_load_navMib("B:/nav-mib.conf", &nav), VLTR_OK);
    // The first octet of the address is kept in the lowest byte of the field.
    EXPECT_EQ(nav.navGpsdServerIpAddressIPv4 & 0xFF, 127u);
    EXPECT_EQ(nav.navSysTimeAccuracy, 42);   // between the enumeration's members: only the range counts
    EXPECT_EQ(nav.navGnssInputDeviceIndex_set, 1);
    // Emptied so that the comparison after the save cannot pass on the text written at the start
    // of the test.
    write("nav-mib.conf", "");
    ASSERT_EQ(mibconf_data_save_navMib("B:/nav-mib.conf", &nav), VLTR_OK);
    EXPECT_EQ(read("nav-mib.conf"), kNavFile);

    // A record with nothing set writes only the header.
    const mibconf_navMib_t none = empty_nav();
    ASSERT_EQ(mibconf_data_save_navMib("B:/nav-mib.conf", &none), VLTR_OK);
    EXPECT_EQ(read("nav-mib.conf"), "@module=VELTRANE-NAV-MIB\n@revision=201605220000\n");
}

// Each body line after a good header, with what the record holds afterwards.
TEST_F(MibFiles, TheReaderWarnsAndGoesOnOrStopsAndKeepsWhatWasRead) {
    const std::string header = "@module=VELTRANE-WLAN-MIB\n@revision=201608160000\n";
    // The name and equals sign take 10 characters; 68 zeros and the 5 make 79, the longest line
    // these cases see accepted. One more zero gives 80, which is refused. The value would be 5 in
    // both, so length alone makes the difference.
    const std::string line79 = "wlanTxCsd=" + std::string(68, '0') + "5";
    const std::string line80 = "wlanTxCsd=" + std::string(69, '0') + "5";
    // An empty log means that nothing at all may be logged; other text need only occur within some
    // captured line. The holds check also runs after a failed load, to show what was kept.
    struct Case {
        std::string body;
        vltr_rc_t rc;
        std::string log;
        bool (*holds)(const mibconf_wlanMib_t&);
    };
    const std::vector<Case> cases = {
        {"wlanPhyOFDMChannelWidth.1=0\n", 15,
         "3 (mibconf_enum.cpp) set_wlanPhyOFDMChannelWidth: Value too large: minimum 1, got 0",
         [](const mibconf_wlanMib_t& r) { return r.wlanRfTable[0].wlanPhyOFDMChannelWidth_set == 0; }},
        {"wlanPhyOFDMChannelWidth.1=3\n", 15, "Value too large: maximum 2, got 3",
         [](const mibconf_wlanMib_t& r) { return r.wlanRfTable[0].wlanPhyOFDMChannelWidth_set == 0; }},
        {"wlanFrequency.3=5900\nwlanFrequency=5900\nwlanFrequency.0=5900\nwlanFrequency.2=5910\n", 0,
         "4 (mibconf_file.cpp) mibconf_read_body: Line 3: index 3is out of range for \"wlanFrequency\"",
         [](const mibconf_wlanMib_t& r) {
             // Index 3, no index and index 0 are all passed over without failing the load or
             // touching the first row. File indices count from 1, so ".2" lands in element 1.
             return r.wlanRfTable[0].wlanFrequency_set == 0 && r.wlanRfTable[1].wlanFrequency == 5910;
         }},
        {"wlanEpdEnabled.1=1\n", 15, "3 (mibconf_file.cpp) mibconf_read_body: Line 3: attribute \"wlanEpdEnabled\" is scalar, got index 1",
         [](const mibconf_wlanMib_t& r) { return r.wlanEpdEnabled_set == 0; }},
        {"wlanEpdEnabled.0=1\n", 0, "",
         [](const mibconf_wlanMib_t& r) { return r.wlanEpdEnabled_set == 1 && r.wlanEpdEnabled == 1; }},
        {"wlanPresetFrequency0=5860\nwlanTxCsd=2\n", 0,
         "4 (mibconf_file.cpp) mibconf_read_body: Line 3: attribute \"wlanPresetFrequency0\" not defined, not "
         "writable, deprecated, or obsolete",
         [](const mibconf_wlanMib_t& r) { return r.wlanTxCsd == 2; }},
        {"# comment\n\n   \n@other=1\n wlanTxCsd = 2\n", 0, "",
         [](const mibconf_wlanMib_t& r) { return r.wlanTxCsd == 2; }},
        {"wlanTxCsd=2 # two\n", 15, "3 (mibconf_parse.cpp) mibconf_parse_llong: Garbage at end of line",
         [](const mibconf_wlanMib_t& r) { return r.wlanTxCsd_set == 0; }},
        // A failing line stops the read: lines before it stay, lines after it are not read.
        {"wlanTxCsd=5\nwlanEpdEnabled=2\nwlanRxDiversityEnabled=1\n", 15,
         "3 (mibconf_file.cpp) mibconf_read_body: Line 4: error setting \"wlanEpdEnabled\", rc=15",
         [](const mibconf_wlanMib_t& r) { return r.wlanTxCsd == 5 && r.wlanRxDiversityEnabled_set == 0; }},
        {"wlanTxCsd=5\nwlanTxCsd=6\n", 0, "", [](const mibconf_wlanMib_t& r) { return r.wlanTxCsd == 6; }},
        {"wlanPantLutDbm8.256=-8\n", 0, "",
         [](const mibconf_wlanMib_t& r) {
             // Index 256 is element 255; the neighbour is checked to catch an index that is off by
             // one.
             return r.wlanPantLutDbm8Table[255].wlanPantLutDbm8 == -8 && r.wlanPantLutDbm8Table[256].wlanPantLutDbm8_set == 0;
         }},
        {line79 + "\n", 0, "", [](const mibconf_wlanMib_t& r) { return r.wlanTxCsd == 5; }},
        {line79, 0, "", [](const mibconf_wlanMib_t& r) { return r.wlanTxCsd == 5; }},   // no line feed at the end
        {"wlanTxCsd=1\n" + line80 + "\nwlanEpdEnabled=1\n", 19,
         "3 (mibconf_file.cpp) read_line: Line 4 is too long (>81)",
         [](const mibconf_wlanMib_t& r) { return r.wlanTxCsd == 1 && r.wlanEpdEnabled_set == 0; }},
        {std::string("wlanTxCsd=1\n\0wlanTxCsd=2\n", 26), 15, "read_line: Line 4 holds a zero byte",
         [](const mibconf_wlanMib_t& r) { return r.wlanTxCsd == 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        write("wlan-mib.conf", header + c.body);
        log_capture::lines.clear();
        // A fresh record for each case, so values from the case before cannot satisfy the check.
        mibconf_wlanMib_t r = empty_wlan();
        EXPECT_EQ(mibconf_data_load_wlanMib("B:/wlan-mib.conf", &r), c.rc);
        if (c.log.empty())
            EXPECT_TRUE(log_capture::lines.empty()) << log_capture::lines.front();
        else
            EXPECT_TRUE(logged(c.log)) << (log_capture::lines.empty() ? "nothing logged" : log_capture::lines.front());
        EXPECT_TRUE(c.holds(r));
    }
}

TEST_F(MibFiles, AWrongOrMissingHeaderIsOnlyAWarning) {
    // The same record serves every load in this test, so each value expected below differs from
    // the one loaded before it.
    mibconf_navMib_t nav = empty_nav();
    write("nav-mib.conf", "@module=VELTRANE-WLAN-MIB\n@revision=1\nnavGpsdServerPort=2947\n");
    // Both module and revision are wrong here, yet the load succeeds and the body is still read.
    EXPECT_EQ(mibconf_data_load_navMib("B:/nav-mib.conf", &nav), VLTR_OK);
    EXPECT_TRUE(logged("4 (mibconf_file.cpp) mibconf_read_header: Header attribute mismatch. Expected "
                       "VELTRANE-NAV-MIB,  VELTRANE-WLAN-MIB."));
    EXPECT_EQ(nav.navGpsdServerPort, 2947);

    // A comment as line 1 costs the module line; line 2 is then the revision check.
    log_capture::lines.clear();
    write("nav-mib.conf", "# nav\n@revision=201605220000\nnavGpsdServerPort=1\n");
    EXPECT_EQ(mibconf_data_load_navMib("B:/nav-mib.conf", &nav), VLTR_OK);
    EXPECT_TRUE(logged("mibconf_read_header: '@module' attribute is invalid."));
    EXPECT_EQ(nav.navGpsdServerPort, 1);

    // A file that ends before its header is complete loads without error as well.
    for (const char* text : {"", "@module=VELTRANE-NAV-MIB\n"}) {
        write("nav-mib.conf", text);
        EXPECT_EQ(mibconf_data_load_navMib("B:/nav-mib.conf", &nav), VLTR_OK) << text;
    }
    // Behind a good header, a bad value does fail the load: 255 is one above the maximum of 254.
    write("nav-mib.conf", "@module=VELTRANE-NAV-MIB\n@revision=201605220000\nnavSysTimeAccuracy=255\n");
    EXPECT_EQ(mibconf_data_load_navMib("B:/nav-mib.conf", &nav), 15u);
    EXPECT_TRUE(logged("set_navSysTimeAccuracy: Value too large: maximum 254, got 255"));

    log_capture::lines.clear();
    // There is no backup under this name either, so the load has nothing to fall back on.
    EXPECT_EQ(mibconf_data_load_navMib("B:/missing.conf", &nav), VLTR_ERR_IO);
    EXPECT_TRUE(logged("3 (mibconf_file.cpp) mibconf_load: Couldn't open \"B:/missing.conf\" for reading"));
}

// Each test starts with kNavFile on the volume and a record that sets only the port, to 1 where
// the file has 2947. The port therefore tells old text from new.
class MibSave : public MibFiles {
protected:
    void SetUp() override {
        MibFiles::SetUp();
        write("nav-mib.conf", kNavFile);
        nav = empty_nav();
        nav.navGpsdServerPort = 1;
        nav.navGpsdServerPort_set = 1;
    }
    mibconf_navMib_t nav;
    const std::string kNew = "@module=VELTRANE-NAV-MIB\n@revision=201605220000\nnavGpsdServerPort=1\n";
};

TEST_F(MibSave, TheOldFileBecomesTheBackup) {
    // The text is written under the ".tmp" name and the old file is kept as ".bak", so after a
    // good save the first two names exist and ".tmp" does not.
    ASSERT_EQ(mibconf_data_save_navMib("B:/nav-mib.conf", &nav), VLTR_OK);
    EXPECT_EQ(read("nav-mib.conf"), kNew);
    EXPECT_EQ(read("nav-mib.conf.bak"), kNavFile);
    EXPECT_FALSE(exists("nav-mib.conf.tmp"));

    // Without an old file there is no backup (said at level 6: a first save is no error), and
    // the save still succeeds.
    log_capture::lines.clear();
    ASSERT_EQ(mibconf_data_save_navMib("B:/other.conf", &nav), VLTR_OK);
    EXPECT_TRUE(logged("6 (mibconf_file.cpp) mibconf_save: Failed to save bak file B:/other.conf.bak, errno=2"));
    EXPECT_EQ(read("other.conf"), kNew);

    // The path is 3 + 253 = 256 characters long and is refused as an argument, not reported as an
    // I/O error.
    EXPECT_EQ(mibconf_data_save_navMib(("B:/" + std::string(253, 'n')).c_str(), &nav), VLTR_ERR_INVALID_ARG);
}

TEST_F(MibSave, AMissingFileIsLoadedFromItsBackup) {
    // Leaves the backup as the only copy, so the 2947 expected below can come from nowhere else.
    ASSERT_EQ(fm_move(b_file("nav-mib.conf").c_str(), b_file("nav-mib.conf.bak").c_str()), F_NO_ERROR);
    mibconf_navMib_t loaded = empty_nav();
    ASSERT_EQ(mibconf_data_load_navMib("B:/nav-mib.conf", &loaded), VLTR_OK);
    EXPECT_EQ(loaded.navGpsdServerPort, 2947);
    EXPECT_TRUE(logged("\"B:/nav-mib.conf\" is missing, loading \"B:/nav-mib.conf.bak\""));
}

TEST_F(MibSave, AFailedOpenOrWriteKeepsTheOldFile) {
    // A directory that already has the temporary file's name makes opening it for writing fail.
    ASSERT_EQ(fm_mkdir(b_file("nav-mib.conf.tmp").c_str()), F_NO_ERROR);
    EXPECT_EQ(mibconf_data_save_navMib("B:/nav-mib.conf", &nav), VLTR_ERR_IO);
    EXPECT_TRUE(logged("mibconf_save: Couldn't open \"B:/nav-mib.conf.tmp\" for writing, errno="));
    EXPECT_EQ(read("nav-mib.conf"), kNavFile);
    // Removed again, or the next save would stop at the open and never get as far as the full
    // volume.
    ASSERT_EQ(fm_rmdir(b_file("nav-mib.conf.tmp").c_str()), F_NO_ERROR);

    // The volume has no room left for the text, which reaches it when the stream is closed.
    log_capture::lines.clear();
    vltr_rc_t rc = VLTR_OK;
    // The result leaves the lambda through rc, captured by reference, and is checked once the
    // volume has room again.
    fat_test::with_volume_full("B:", [&] { rc = mibconf_data_save_navMib("B:/nav-mib.conf", &nav); });
    EXPECT_EQ(rc, VLTR_ERR_IO);
    EXPECT_TRUE(logged("3 (mibconf_file.cpp) mibconf_save: Failed to close to file rc = 20"));
    EXPECT_EQ(read("nav-mib.conf"), kNavFile);
    // No backup shows that the old file was not even moved: that step waits until the new text is
    // completely written.
    EXPECT_FALSE(exists("nav-mib.conf.bak"));
    // The next save overwrites what the failed one left.
    ASSERT_EQ(mibconf_data_save_navMib("B:/nav-mib.conf", &nav), VLTR_OK);
    EXPECT_EQ(read("nav-mib.conf"), kNew);
}

// Two threads save the same file over and over, each losing the CPU inside its file calls:
// every save succeeds, and the file is always one save's text, whole.
struct Saver {
    TX_THREAD thread;
    // Stack and record are part of the static saver, so they outlast the threads, and the large
    // record takes no room on a thread's stack.
    alignas(16) unsigned char stack[16384];
    mibconf_wlanMib_t record;
    int failures;
};
Saver savers[2];
TX_SEMAPHORE savers_done;
constexpr int kSavesEach = 8;

// The thread's entry input selects its saver, so the two threads share no record or counter, only
// the file and the semaphore.
void save_loop(ULONG which) {
    Saver& s = savers[which];
    safefat_thread_enabled();
    // Failures are only counted here; the test checks them after both threads have reported.
    for (int i = 0; i < kSavesEach; ++i)
        if (mibconf_data_save_wlanMib("B:/wlan-mib.conf", &s.record) != VLTR_OK) ++s.failures;
    // Put last, so that the counter is final when the test wakes.
    tx_semaphore_put(&savers_done);
}

TEST_F(MibSave, SavesOfOneFileTakeTurns) {
    savers[0].record = full_wlan_record();
    savers[1].record = full_wlan_record();
    // 3k - 1000 is never 0 for a whole k, so changing the sign alters all 1024 rows. A file mixed
    // from both saves would match neither text.
    for (auto& row : savers[1].record.wlanPantLutDbm8Table) row.wlanPantLutDbm8 = -row.wlanPantLutDbm8;
    ASSERT_EQ(tx_semaphore_create(&savers_done, "savers done", 0), TX_SUCCESS);
    for (ULONG i = 0; i < 2; ++i) {
        // Set before the thread is created, because TX_AUTO_START lets it run at once.
        savers[i].failures = 0;
        // Equal priority and preemption threshold with a time slice of one tick let the two
        // threads take the CPU from each other in the middle of a save.
        ASSERT_EQ(tx_thread_create(&savers[i].thread, const_cast<char*>("mib saver"), save_loop, i, savers[i].stack,
                                   sizeof savers[i].stack, 20, 20, 1, TX_AUTO_START),
                  TX_SUCCESS);
    }
    // One get for each thread; the order in which they finish does not matter.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(tx_semaphore_get(&savers_done, TX_WAIT_FOREVER), TX_SUCCESS);
    EXPECT_EQ(savers[0].failures, 0);
    EXPECT_EQ(savers[1].failures, 0);
    mibconf_wlanMib_t loaded = empty_wlan();
    ASSERT_EQ(mibconf_data_load_wlanMib("B:/wlan-mib.conf", &loaded), VLTR_OK);
    const std::string text = read("wlan-mib.conf");
    // Either thread may have saved last, so both texts are accepted, but only whole.
    EXPECT_TRUE(text == text_of(savers[0].record) || text == text_of(savers[1].record));
    for (auto& s : savers) {
        // A thread may have put the semaphore without having returned yet, and ThreadX deletes
        // only completed or terminated threads.
        tx_thread_terminate(&s.thread);
        tx_thread_delete(&s.thread);
    }
    // Deleted after the threads, which use it until their last step.
    tx_semaphore_delete(&savers_done);
}

}  // namespace
