// The WLAN MIB adapter's start-up part and the finishing step of the WLAN start-up, on a unit's
// volumes: the common checks, the save status and its file, the rate conversions, the PA table
// decoder, and wlan_mibconf_finalize. The tests run in order: the last one disables interface 2
// and makes saving unsupported for the rest of the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "bootparam_fixture.h"
#include "log_capture.h"
#include "tarvel/wlan/wlan_config.h"
#include "tarvel/wlan/wlan_mib.h"

// Of the MAC driver (its header and the V2X service's types are not used together here).
int wlan_sync_bandwidth(int dev_id, uint32_t bw);
// Devices are numbered from 0 here, while the MIB functions number interfaces from 1: disabling
// device 1 takes away interface 2, and the bandwidth set on device 0 is what the conversions for
// interface 1 see.
vltr_rc_t wlan_device_disabled_set(int dev_id);

namespace wlan_mib_test {
namespace {

// Each test gets a new fixture object, but the service behind s and the driver state belong to the
// process, so a value left set by one test is still there in the next.
class Mib : public bootparam_test::Unit {
protected:
    // The base set-up runs first. A failed ASSERT here makes gtest skip the test body, so the
    // tests can use s without checking it for null.
    void SetUp() override {
        bootparam_test::Unit::SetUp();
        ASSERT_EQ(mib_default_service_get(&s), VLTR_OK);
    }
    std::string file() const { return b_file("wlan-mib.conf"); }
    std::string file_text() const { return fat_test::volume_read(file()); }
    // Puts the module and revision lines in front, so a caller passes only the rows, each ending
    // in its own newline.
    void write_file(const std::string& body) const {
        EXPECT_TRUE(fat_test::volume_write(file(), "@module=VELTRANE-WLAN-MIB\n@revision=201608160000\n" + body));
    }
    // v starts as notSupported, so a getter that fails without writing gives that value, and the
    // EXPECT on the return code tells it apart from a real notSupported.
    mib_ConfigSaveStatus_t status() const {
        mib_ConfigSaveStatus_t v = MIB_ConfigSaveStatus_notSupported;
        EXPECT_EQ(mib_get_wlanConfigSaveStatus(s, &v), VLTR_OK);
        return v;
    }
    mib_service_t* s = nullptr;
};

// Looks for part anywhere in any captured line, however old. A test that needs to know a line is
// new has to clear log_capture::lines before the call.
bool logged(const std::string& part) {
    return std::any_of(log_capture::lines.begin(), log_capture::lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

TEST_F(Mib, CommonChecksAndTheSaveStatus) {
    EXPECT_EQ(status(), MIB_ConfigSaveStatus_notUpToDate);   // until the start-up has applied the file
    int v = 7;
    int32_t f = 7;
    struct Case {
        const char* name;
        vltr_rc_t rc, expect;
        const char* line;
    };
    // The calls run while this array is being initialised, in the order of its rows, so their
    // results and log lines all exist before the loop starts. The loop only compares them.
    const Case cases[] = {
        {"null service", mib_get_wlanDcocEnabled(nullptr, 1, &v), VLTR_ERR_INVALID_ARG, "Invalid MIB service"},
        {"null value", mib_get_wlanDcocEnabled(s, 1, nullptr), VLTR_ERR_INVALID_ARG,
         "mib_get_wlanDcocEnabled: Mandatory argument 'value' is not specified"},
        {"interface 3", mib_get_wlanRfCalibrationRequired(s, 3, &v), VLTR_ERR_NOT_FOUND,
         "mib_get_wlanRfCalibrationRequired: No interface with index 3"},
        {"setter, interface 0", mib_set_wlanDcocEnabled(s, 0, 1), VLTR_ERR_NOT_FOUND, "No interface with index 0"},
        {"setter, null service", mib_set_wlanPresetFrequency1(nullptr, 1, 5900), VLTR_ERR_INVALID_ARG,
         "mib_set_wlanPresetFrequency1: Invalid MIB service"},
        {"preset below range", mib_set_wlanPresetFrequency0(s, 1, 5179), VLTR_ERR_NOT_SUPPORTED,
         "mib_set_wlanPresetFrequency0: Unsupported 'value' 5179"},
        {"preset above range", mib_set_wlanPresetFrequency1(s, 2, 5931), VLTR_ERR_NOT_SUPPORTED,
         "Unsupported 'value' 5931"},
        {"preset getter, interface 3", mib_get_wlanPresetFrequency0(s, 3, &f), VLTR_ERR_NOT_FOUND,
         "mib_get_wlanPresetFrequency0: No interface with index 3"},
        {"preset getter, null value", mib_get_wlanPresetFrequency1(s, 1, nullptr), VLTR_ERR_INVALID_ARG,
         "wlanPresetFrequencyGet: Mandatory argument 'value' is not specified"},
        {"status other than save", mib_set_wlanConfigSaveStatus(s, MIB_ConfigSaveStatus_upToDate),
         VLTR_ERR_INVALID_ARG, "Invalid config save status 0"},
        {"status above 5", wlan_mib_config_save_status_set(s, mib_ConfigSaveStatus_t(6)), VLTR_ERR_INVALID_ARG,
         "wlan_mib_config_save_status_set: Invalid status 6"},
        {"save action asked for another status", rf_config_save_status_set(MIB_ConfigSaveStatus_upToDate),
         VLTR_ERR_INVALID_ARG, "rf_config_save_status_set: Invalid config save status 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.rc, c.expect);
        EXPECT_TRUE(logged(c.line));
    }
    EXPECT_EQ(f, 7);   // the preset getter's index test comes before its default
    EXPECT_EQ(status(), MIB_ConfigSaveStatus_notUpToDate);   // refusals change nothing

    // Set to upToDate by hand first, because the status already reads notUpToDate and a setter's
    // mark would not show. The same is done again before the second setter, so each is tested on
    // its own.
    ASSERT_EQ(wlan_mib_config_save_status_set(s, MIB_ConfigSaveStatus_upToDate), VLTR_OK);
    EXPECT_EQ(mib_set_wlanDcocEnabled(s, 2, 1), VLTR_OK);
    EXPECT_EQ(status(), MIB_ConfigSaveStatus_notUpToDate);   // a setter marks
    v = 0;
    EXPECT_EQ(mib_get_wlanDcocEnabled(s, 2, &v), VLTR_OK);
    EXPECT_EQ(v, 1);
    ASSERT_EQ(wlan_mib_config_save_status_set(s, MIB_ConfigSaveStatus_upToDate), VLTR_OK);
    EXPECT_EQ(mib_set_wlanRfCalibrationRequired(s, 1, 1), VLTR_OK);
    EXPECT_EQ(status(), MIB_ConfigSaveStatus_notUpToDate);
    EXPECT_EQ(mib_get_wlanRfCalibrationRequired(s, 1, &v), VLTR_OK);
    EXPECT_EQ(v, 1);

    // A save request writes the file from the live values: 0 after it.
    EXPECT_EQ(mib_set_wlanConfigSaveStatus(s, MIB_ConfigSaveStatus_save), VLTR_OK);
    EXPECT_EQ(status(), MIB_ConfigSaveStatus_upToDate);
    // Rows have the form name.interface=value, so wlanDcocEnabled.2=1 is the switch of interface 2
    // set above.
    const std::string text = file_text();
    EXPECT_NE(text.find("wlanRfCalibrationRequired.1=1"), std::string::npos) << text;
    EXPECT_NE(text.find("wlanDcocEnabled.2=1"), std::string::npos) << text;
    // A save that cannot write: 4, and the next request tries again.
    fat_test::with_volume_full("B:", [&] { EXPECT_NE(mib_set_wlanConfigSaveStatus(s, MIB_ConfigSaveStatus_save), VLTR_OK); });
    EXPECT_EQ(status(), MIB_ConfigSaveStatus_saveError);
    EXPECT_EQ(mib_set_wlanConfigSaveStatus(s, MIB_ConfigSaveStatus_save), VLTR_OK);
    EXPECT_EQ(status(), MIB_ConfigSaveStatus_upToDate);
    // Both switches go back to 0 because they outlive this test: a calibration request left on
    // interface 1 would give wlan_mibconf_finalize something to clear, and the later test expects
    // it to write no file.
    EXPECT_EQ(mib_set_wlanRfCalibrationRequired(s, 1, 0), VLTR_OK);
    EXPECT_EQ(mib_set_wlanDcocEnabled(s, 2, 0), VLTR_OK);
}

TEST_F(Mib, RateConversionsFollowTheChannelWidth) {
    struct Case {
        uint32_t bw;
        int32_t rate, in, out;
        vltr_rc_t rc;
    };
    // At 10 MHz a rate passes unchanged. At 20 MHz the input is halved in whole numbers and the
    // output doubled, both from the same rate: 13 gives 13 / 2 = 6 and 13 * 2 = 26. Width 0 is
    // accepted with rate 0, while width 5 is refused.
    const Case cases[] = {
        {10, 12, 12, 12, VLTR_OK}, {20, 12, 6, 24, VLTR_OK}, {20, 13, 6, 26, VLTR_OK},
        {20, 0, 0, 0, VLTR_OK},    {0, 0, 0, 0, VLTR_OK},    {5, 12, -1, -1, VLTR_ERR_INVALID_STATE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bw) + " MHz, rate " + std::to_string(c.rate));
        ASSERT_EQ(wlan_sync_bandwidth(0, c.bw), 0);
        // The -1 shows that a refused conversion leaves its output untouched, as the 5 MHz row
        // expects.
        int32_t in = -1, out = -1;
        EXPECT_EQ(wlan_correct_input_datarate_for_bandwidth(1, c.rate, &in), c.rc);
        EXPECT_EQ(wlan_correct_output_datarate_for_bandwidth(1, c.rate, &out), c.rc);
        EXPECT_EQ(in, c.in);
        EXPECT_EQ(out, c.out);
    }
    EXPECT_TRUE(logged("rf_get_current_bw returned unknown BW: 5"));
    // The width stays with the device, so it is put back to 10 MHz and later tests do not inherit
    // the unknown 5.
    EXPECT_EQ(wlan_sync_bandwidth(0, 10), 0);
}

TEST_F(Mib, PaTableTextDecoder) {
    // Builds count entries including first, each followed by a comma. Entry i is i % 40, so in a
    // full table entry 255 is 255 - 6 * 40 = 15.
    auto numbers = [](int count, const char* first = "1") {
        std::string t = std::string(first) + ",";
        for (int i = 1; i < count; ++i) t += std::to_string(i % 40) + ",";
        return t;
    };
    struct Case {
        const char* name;
        std::string text;
        vltr_rc_t rc;
        int16_t first, last;
        const char* line;
    };
    // The row with two commas has 1, an empty entry and 254 more, 256 in all, so it fails for the
    // empty entry at index 1 and not for its length. The letter row is also too short, but the bad
    // entry at index 2 is reported first.
    const Case cases[] = {
        {"256 numbers with commas", numbers(256), VLTR_OK, 1, 255 % 40, nullptr},
        {"the last without a comma", numbers(256).substr(0, numbers(256).size() - 1), VLTR_OK, 1, 255 % 40, nullptr},
        {"a leading minus", numbers(256, "-5"), VLTR_OK, -5, 255 % 40, nullptr},
        {"text after 256 entries is ignored", numbers(256) + "x,y", VLTR_OK, 1, 255 % 40, nullptr},
        {"255 numbers", numbers(255), VLTR_ERR_INVALID_ARG, 0, 0, "Incomplete table, table must have 256 entries"},
        {"two commas after the first", "1,," + numbers(254), VLTR_ERR_INVALID_ARG, 0, 0,
         "Could not decode number at index 1"},
        {"a letter", "1,2,3a,", VLTR_ERR_INVALID_ARG, 0, 0, "Could not decode number at index 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so a message can't be matched by one from an earlier row.
        log_capture::lines.clear();
        int16_t lut[256] = {};
        EXPECT_EQ(wlan_pant_lut_ascii_2_lut(lut, 256, c.text.data(), c.text.size()), c.rc);
        // The table's contents are checked only after success; nothing is expected of them when
        // decoding fails.
        if (c.rc == VLTR_OK) {
            EXPECT_EQ(lut[0], c.first);
            EXPECT_EQ(lut[255], c.last);
        }
        if (c.line) EXPECT_TRUE(logged(c.line));
    }
}

TEST_F(Mib, FinalizeRewritesTheFileOnlyWhenItMust) {
    // Loaded from the MIB record and nothing to clear: the file is not written.
    ASSERT_FALSE(fat_test::volume_exists(file()));
    // This relies on no calibration request being live, which is why the first test sets its own
    // back to 0. The status becomes upToDate although nothing is written.
    EXPECT_EQ(wlan_mibconf_finalize(1), VLTR_OK);
    EXPECT_FALSE(fat_test::volume_exists(file()));
    EXPECT_EQ(status(), MIB_ConfigSaveStatus_upToDate);
    // Configured without it: always written.
    EXPECT_EQ(wlan_mibconf_finalize(0), VLTR_OK);
    EXPECT_TRUE(fat_test::volume_exists(file()));
    EXPECT_TRUE(logged("wlan_mibconf_finalize: WLAN MIB configuration file saved"));

    // A calibration request in the file is cleared and saved; the file's other values stay.
    write_file("wlanMacAddress.1=02:11:22:33:44:55\nwlanRfCalibrationRequired.2=1\nwlanFrequency.2=5890\n");
    // The argument is 1, as in the first call, which wrote nothing. Here the request for interface
    // 2 in the file is what forces the write.
    EXPECT_EQ(wlan_mibconf_finalize(1), VLTR_OK);
    const std::string text = file_text();
    EXPECT_NE(text.find("wlanRfCalibrationRequired.2=0"), std::string::npos) << text;
    EXPECT_NE(text.find("wlanMacAddress.1=02:11:22:33:44:55"), std::string::npos) << text;
    EXPECT_NE(text.find("wlanFrequency.2=5890"), std::string::npos) << text;
    // Starts at 1 so that the 0 checked below must come from the getter.
    int required = 1;
    EXPECT_EQ(mib_get_wlanRfCalibrationRequired(s, 2, &required), VLTR_OK);
    EXPECT_EQ(required, 0);

    // A save that fails is the step's failure.
    log_capture::lines.clear();
    // Called with 0 because that always writes; with 1 and nothing to clear, the full volume would
    // not be noticed.
    fat_test::with_volume_full("B:", [&] { EXPECT_NE(wlan_mibconf_finalize(0), VLTR_OK); });
    EXPECT_TRUE(logged("3 (wlan_init.cpp) wlan_mibconf_finalize: Failed to save WLAN MIB configuration file, rc="));
    EXPECT_EQ(status(), MIB_ConfigSaveStatus_saveError);
}

// wlanEpdEnabled's row is the V2X service's: until the service hands its accessors over, the file
// neither reads nor sets it; then a save writes the switch and a load sets it.
int fake_epd = 0;
// Counts the setter calls, since setting 1 over 1 would leave fake_epd looking the same as no
// call.
int fake_epd_sets = 0;
vltr_rc_t fake_epd_get(mib_service_t*, int* v) {
    *v = fake_epd;
    return VLTR_OK;
}
vltr_rc_t fake_epd_set(mib_service_t*, int v) {
    fake_epd = v;
    ++fake_epd_sets;
    return VLTR_OK;
}

TEST_F(Mib, EpdRowOnceTheV2xServiceHandsItsAccessorsOver) {
    const char* path = "B:/wlan-mib.conf";
    write_file("wlanEpdEnabled=1\n");
    EXPECT_EQ(mibconf_load_wlanMib(path, s), VLTR_OK);
    ASSERT_EQ(mibconf_save_wlanMib(path, s), VLTR_OK);
    // The newlines on both sides make the whole row match, so a longer value such as 10 would not
    // pass.
    EXPECT_NE(file_text().find("\nwlanEpdEnabled=1\n"), std::string::npos) << "kept as the file had it";

    // From here the row is live: the first load finds 1 in the file against 0 in fake_epd and
    // calls the setter, and the second finds them equal and does not.
    wlan_mib_file_epd_accessors_set(fake_epd_get, fake_epd_set);
    EXPECT_EQ(mibconf_load_wlanMib(path, s), VLTR_OK);
    EXPECT_EQ(fake_epd, 1);
    EXPECT_EQ(mibconf_load_wlanMib(path, s), VLTR_OK);
    EXPECT_EQ(fake_epd_sets, 1) << "a value equal to the live one is not set again";
    // Changed directly, not through the setter, so the 0 in the saved file can only come from the
    // getter while the file still held 1.
    fake_epd = 0;
    ASSERT_EQ(mibconf_save_wlanMib(path, s), VLTR_OK);
    EXPECT_NE(file_text().find("\nwlanEpdEnabled=0\n"), std::string::npos) << file_text();
    // The accessors stay registered beyond this test, so they are taken out again and the saves in
    // the next test do not go through the fakes.
    wlan_mib_file_epd_accessors_set(nullptr, nullptr);
}

// Last: interface 2 disabled for good, then saving unsupported for good.
TEST_F(Mib, DisabledInterfaceAndUnsupportedSaving) {
    ASSERT_EQ(wlan_device_disabled_set(1), VLTR_OK);
    // Emptied so that the check for silence below covers just these three calls. A disabled
    // interface gives the same code as an index out of range, but an index such as 3 also logs a
    // line.
    log_capture::lines.clear();
    int v = 0;
    int32_t rate = -1;
    EXPECT_EQ(mib_get_wlanDcocEnabled(s, 2, &v), VLTR_ERR_NOT_FOUND);
    EXPECT_EQ(mib_set_wlanRfCalibrationRequired(s, 2, 1), VLTR_ERR_NOT_FOUND);
    EXPECT_EQ(wlan_correct_input_datarate_for_bandwidth(2, 12, &rate), VLTR_ERR_NOT_FOUND);
    EXPECT_EQ(rate, -1);
    EXPECT_TRUE(log_capture::lines.empty());   // without a line
    // The finishing step still succeeds with interface 2 gone, and it writes the file that is
    // deleted further down.
    EXPECT_EQ(wlan_mibconf_finalize(0), VLTR_OK);   // interface 2 reads as not requiring a calibration

    ASSERT_EQ(wlan_mib_config_save_status_set(s, MIB_ConfigSaveStatus_notSupported), VLTR_OK);
    EXPECT_EQ(mib_set_wlanConfigSaveStatus(s, MIB_ConfigSaveStatus_save), VLTR_ERR_INVALID_STATE);
    EXPECT_TRUE(logged("Config save status is not supported 2"));
    // Returns OK but has no effect: once the status is notSupported it stays so, as the check two
    // lines down shows.
    EXPECT_EQ(wlan_mib_config_save_status_set(s, MIB_ConfigSaveStatus_upToDate), VLTR_OK);
    EXPECT_EQ(mib_set_wlanDcocEnabled(s, 1, 1), VLTR_OK);
    EXPECT_EQ(status(), MIB_ConfigSaveStatus_notSupported);   // setters leave it
    // The file has to be gone first, or its presence at the end would not show whether the next
    // call wrote it. The ASSERT also proves that it was there.
    ASSERT_EQ(fm_delete(file().c_str()), F_NO_ERROR);
    // With 0 this would otherwise always write; with saving unsupported it skips the write and
    // still reports success.
    EXPECT_EQ(wlan_mibconf_finalize(0), VLTR_OK);   // nothing to write to
    EXPECT_FALSE(fat_test::volume_exists(file()));
}

}  // namespace
}  // namespace wlan_mib_test
