// The WLAN MIB adapter's MAC and RF variables on both devices set up by wlan_init and started on
// the models: ranges, conversions, refusals that change nothing, the PA tables and their text, RF
// switched off for good. The tests run in order; the last switches interface 1 off.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "log_capture.h"
#include "sim_adc.h"
#include "tarvel/crypto/rng_hw.h"
#include "tarvel/wlan/wlan_init.h"
#include "tarvel/wlan/wlan_mib.h"
#include "wlan_init_devices.h"

// Of the MAC driver (its header and the V2X service's types are not used together here).
int wlan_sync_bandwidth(int dev_id, uint32_t bw);
// This is the rate as the MAC holds it, which at 20 MHz is half the number the MIB call was given.
vltr_rc_t wlan_get_tx_rate(int dev_id, int32_t* rate);
vltr_rc_t wlan_device_disabled_set(int dev_id);

namespace wlan_mib_vars_test {
namespace {

// The match is by substring over every line captured since the last clear, so an expected text may
// leave out the function name in front of it.
bool logged(const std::string& part) {
    return std::any_of(log_capture::lines.begin(), log_capture::lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// The devices are set up once for the whole suite, and only the service pointer and the captured
// log are renewed for each test. A rate, power or frequency set in one test is therefore still in
// force in the next.
class MibVars : public ::testing::Test {
protected:
    static void SetUpTestSuite() { wlan_init_test::init_and_start(); }
    // A fatal failure here makes gtest skip the test body, so the tests can use `s` without
    // checking it. Clearing the log keeps lines of an earlier test from satisfying logged().
    void SetUp() override {
        ASSERT_EQ(mib_default_service_get(&s), VLTR_OK);
        log_capture::lines.clear();
    }
    mib_service_t* s = nullptr;
};

TEST_F(MibVars, DataRateFollowsTheWidthAndARefusalChangesNothing) {
    // Device ids count from 0 and MIB interfaces from 1, so device 0 is interface 1 below. The
    // width comes first because the conversion of the rate depends on it.
    ASSERT_EQ(wlan_sync_bandwidth(0, 20), 0);
    // 5 lies below the accepted range and 109 further down lies above it. Both answer
    // NOT_SUPPORTED, while 14 passes the range check and fails only at the table lookup, hence its
    // NOT_FOUND.
    EXPECT_EQ(mib_set_wlanDefaultTxDataRate(s, 1, 5), VLTR_ERR_NOT_SUPPORTED);
    EXPECT_TRUE(logged("mib_set_wlanDefaultTxDataRate: Unsupported 'value' 5"));
    ASSERT_EQ(mib_set_wlanDefaultTxDataRate(s, 1, 12), VLTR_OK);
    int32_t mac = 0, read = 0;
    ASSERT_EQ(wlan_get_tx_rate(0, &mac), VLTR_OK);
    EXPECT_EQ(mac, 6);   // halved for the MAC at 20 MHz
    // The getter undoes the halving, so a caller reads back its own unit: 12 is stored as 6 and
    // read as 12.
    ASSERT_EQ(mib_get_wlanDefaultTxDataRate(s, 1, &read), VLTR_OK);
    EXPECT_EQ(read, 12);
    // In range but not a rate of the table (7 at 20 MHz, 3.5 Mb/s): refused, the rate stays.
    EXPECT_EQ(mib_set_wlanDefaultTxDataRate(s, 1, 14), VLTR_ERR_NOT_FOUND);
    ASSERT_EQ(mib_get_wlanDefaultTxDataRate(s, 1, &read), VLTR_OK);
    EXPECT_EQ(read, 12);
    EXPECT_EQ(mib_set_wlanDefaultTxDataRate(s, 1, 109), VLTR_ERR_NOT_SUPPORTED);
    ASSERT_EQ(mib_get_wlanDefaultTxDataRate(s, 1, &read), VLTR_OK);
    EXPECT_EQ(read, 12);
    // The fixture does not reset the width, so the test itself leaves interface 1 at 10 MHz for
    // those that follow.
    ASSERT_EQ(wlan_sync_bandwidth(0, 10), 0);
}

TEST_F(MibVars, RangesAndRefusals) {
    // The lowest bit of the first octet marks a group address: 0x01 & 1 is 1.
    const eui48_t group{{0x01, 0x11, 0x22, 0x33, 0x44, 0x55}};
    // `rc` holds the result of a call already made while the array was being built, not one the
    // loop makes. `line` is a fragment that must be found in the log.
    struct Case {
        const char* name;
        vltr_rc_t rc, expect;
        const char* line;
    };
    // All the calls run here, in the order of the list. Several keys combine an interface with an
    // entry: EDCA has four queues to an interface, so key 9 falls on interface 3, and LO leakage
    // entry 33 falls there too. The PA entries are 4 tables of 256, which makes 1025 the first key
    // past the end. Whole dBm become eighths before the range check, so 34 is reported as 272.
    const Case cases[] = {
        {"power 34 dBm is 272/8", mib_set_wlanDefaultTxPower(s, 1, 34), VLTR_ERR_NOT_SUPPORTED,
         "mib_set_wlanDefaultTxPowerDbm8: Unsupported 'value' 272"},
        {"power dbm8 265", mib_set_wlanDefaultTxPowerDbm8(s, 2, 265), VLTR_ERR_NOT_SUPPORTED, "Unsupported 'value' 265"},
        {"group address", mib_set_wlanMacAddress(s, 1, &group), VLTR_ERR_INVALID_ARG,
         "Setting broadcast/multicast MAC address is prohibited"},
        {"EDCA key 9", mib_set_wlanEdcaCWmin(s, 9, 15), VLTR_ERR_NOT_FOUND, "mib_set_wlanEdcaCWmin: No interface with index 3"},
        {"EDCA key 0", mib_set_wlanEdcaCWmax(s, 0, 15), VLTR_ERR_NOT_FOUND, "No interface with index 0"},
        {"CWmin 256", mib_set_wlanEdcaCWmin(s, 1, 256), VLTR_ERR_RANGE, "Unsupported value 256"},
        {"CWmax 65536", mib_set_wlanEdcaCWmax(s, 1, 65536), VLTR_ERR_RANGE, "Unsupported value 65536"},
        {"retry limit 0", mib_set_wlanShortRetryLimit(s, 1, 0), VLTR_ERR_NOT_SUPPORTED, "Unsupported value 0"},
        {"frequency 700", mib_set_wlanFrequency(s, 1, 700), VLTR_ERR_NOT_SUPPORTED, "Unsupported 'value' 700"},
        {"frequency 5921", mib_set_wlanFrequency(s, 1, 5921), VLTR_ERR_NOT_SUPPORTED, "Unsupported 'value' 5921"},
        {"width 3", mib_set_wlanPhyOFDMChannelWidth(s, 1, mib_wlanPhyOFDMChannelWidth_t(3)), VLTR_ERR_NOT_SUPPORTED,
         "mib_set_wlanPhyOFDMChannelWidth: Unsupported 'value' 3"},
        {"test mode 2", mib_set_wlanRfTestMode(s, 1, mib_wlanRfTestMode_t(2)), VLTR_ERR_NOT_SUPPORTED,
         "Unsupported 'value' 2"},
        {"CSD 5", mib_set_wlanTxCsd(s, 5), VLTR_ERR_NOT_SUPPORTED, "Unsupported 'value' 5"},
        {"RX IQ phase 101", mib_set_wlanRxIqImbalancePhase(s, 1, 101), VLTR_ERR_NOT_SUPPORTED, "Unsupported 'value' 101"},
        {"sample gain 1271", mib_set_wlanRxSampleGainHigh(s, 2, 1271), VLTR_ERR_NOT_SUPPORTED, "Unsupported 'value' 1271"},
        {"PA entry 1025", mib_set_wlanPantLutDbm8(s, 1025, 0), VLTR_ERR_RANGE, "Argument 'if_index' out of range"},
        {"PA entry 321", mib_set_wlanPantLutDbm8(s, 1, 321), VLTR_ERR_RANGE, "Argument 'value' out of range (321)"},
        {"PA table 5", mib_set_wlanPantLut(s, 5, "1,", 2), VLTR_ERR_RANGE, "Argument 'if_index' out of range"},
        {"LO leakage 65536", mib_set_wlanLoLeakage(s, 1, 65536), VLTR_ERR_RANGE, "Unsupported value 65536"},
        {"LO leakage entry 33", mib_set_wlanLoLeakage(s, 33, 1), VLTR_ERR_NOT_FOUND, "No interface with index 3"},
        {"PA index 5", mib_set_wlanPantLutIndex(s, 1, 5), VLTR_ERR_NOT_SUPPORTED, "Unsupported 'value' 5"},
        {"CS interval 256", mib_set_wlanCsIntervalA(s, 1, 256), VLTR_ERR_NOT_SUPPORTED, "Unsupported 'value' 256"},
        {"CS tolerance -1", mib_set_wlanCsSyncTolerance(s, 2, -1), VLTR_ERR_NOT_SUPPORTED, "Unsupported 'value' -1"},
        {"CS interface 3", mib_set_wlanCsIntervalB(s, 3, 50), VLTR_ERR_NOT_FOUND,
         "mib_set_wlanCsIntervalB: No interface with index 3"},
    };
    // Nothing clears the log between the calls, so the lines of all the refusals are still there
    // when the loop looks for them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.rc, c.expect);
        EXPECT_TRUE(logged(c.line));
    }
    // CWmax keeps its wide range: the voice queue's 1023 of a saved file loads.
    EXPECT_EQ(mib_set_wlanEdcaCWmax(s, 4, 1023), VLTR_OK);
    uint32_t cw = 0;
    EXPECT_EQ(mib_get_wlanEdcaCWmax(s, 4, &cw), VLTR_OK);
    EXPECT_EQ(cw, 1023u);
    int32_t power = 0;
    // -20 eighths are -2.5 dBm, a value that tells truncation (-2) from rounding down (-3).
    ASSERT_EQ(mib_set_wlanDefaultTxPowerDbm8(s, 1, -20), VLTR_OK);
    EXPECT_EQ(mib_get_wlanDefaultTxPower(s, 1, &power), VLTR_OK);
    EXPECT_EQ(power, -2);   // truncated toward zero
    eui48_t address{};
    EXPECT_EQ(mib_get_wlanMacAddress(s, 1, &address), VLTR_OK);
    EXPECT_EQ(address.octets[0] & 1, 0);   // the refused group address was not applied
}

TEST_F(MibVars, FrequencyPresetAndRcpi) {
    // One write of the frequency must show both in the current frequency and in preset 0.
    ASSERT_EQ(mib_set_wlanFrequency(s, 1, 760), VLTR_OK);
    int32_t preset0 = 0, cf = 0;
    EXPECT_EQ(mib_get_wlanPresetFrequency0(s, 1, &preset0), VLTR_OK);
    EXPECT_EQ(mib_get_wlanFrequency(s, 1, &cf), VLTR_OK);
    EXPECT_EQ(cf, 760);
    EXPECT_EQ(preset0, 760);
    // Takes interface 1 off 760 MHz again, since the tests after this one use the same device.
    ASSERT_EQ(mib_set_wlanFrequency(s, 1, 5860), VLTR_OK);
    struct Rcpi {
        float dbm;
        int32_t rcpi;
    };
    // The expected value is 2 x (dBm + 110), cut to a whole number and held within 0..220. -60.3
    // gives 2 x 49.7 = 99.4, so 99; -115 would give -10 and becomes 0; 2 would give 224 and
    // becomes 220. The last two cases are the exact ends.
    for (const Rcpi& r : {Rcpi{-60.3f, 99}, Rcpi{-115.0f, 0}, Rcpi{2.0f, 220}, Rcpi{-110.0f, 0}, Rcpi{0.0f, 220}}) {
        SCOPED_TRACE(r.dbm);
        EXPECT_EQ(wlan_rcpi_from_dbm(r.dbm), r.rcpi);
    }
}

TEST_F(MibVars, PaTablesAsEntriesAndAsText) {
    // An entry's key is table x 256 + entry + 1 with both counted from 0, so 257..512 fill table
    // 1. The value is in eighths of a dBm: 80 is 10 dBm.
    for (int n = 1; n <= 256; ++n) ASSERT_EQ(mib_set_wlanPantLutDbm8(s, 256 + n, 80), VLTR_OK);
    ASSERT_EQ(mib_set_wlanPantLutDbm8(s, 257, 88), VLTR_OK);
    int32_t entry = 0;
    EXPECT_EQ(mib_get_wlanPantLutDbm8(s, 257, &entry), VLTR_OK);   // table 1, entry 0
    EXPECT_EQ(entry, 88);
    // Back to 80, so that all 256 entries give the same text below.
    ASSERT_EQ(mib_set_wlanPantLutDbm8(s, 257, 80), VLTR_OK);
    EXPECT_EQ(mib_get_wlanPantLutDbm8(s, 1025, &entry), VLTR_ERR_RANGE);

    std::string text(1024, '\0');
    // `size` carries the room in the buffer into the call and the length of the text out of it, so
    // it has to be set again before each call.
    size_t size = text.size();
    // The text calls count tables from 1: key 2 is the table filled through the keys 257..512.
    ASSERT_EQ(mib_get_wlanPantLut(s, 2, text.data(), &size), VLTR_OK);
    std::string tens;
    for (int n = 0; n < 256; ++n) tens += "10,";
    // 256 entries of three characters make 768; the length leaves out the last comma, although the
    // comma is in the buffer, as the next check shows.
    EXPECT_EQ(size, 767u);
    EXPECT_EQ(text.substr(0, 768), tens);
    // 100 characters hold only 33 entries of "10,", so the encoder runs out of room partway.
    size = 100;
    EXPECT_EQ(mib_get_wlanPantLut(s, 2, text.data(), &size), VLTR_ERR_BUFFER_TOO_SMALL);
    EXPECT_TRUE(logged("wlan_pant_lut_2_ascii: No room to encode number in string"));

    // Text in, whole dBm times 8 out; a number past 16 bits is refused, not wrapped.
    std::string fives = "-5,";
    for (int n = 1; n < 256; ++n) fives += "5,";
    // Text key 3 is table 2, whose first entry has the key 2 x 256 + 1 = 513. The leading -5 shows
    // that the sign survives: -5 x 8 = -40.
    ASSERT_EQ(mib_set_wlanPantLut(s, 3, fives.data(), fives.size()), VLTR_OK);
    EXPECT_EQ(mib_get_wlanPantLutDbm8(s, 513, &entry), VLTR_OK);
    EXPECT_EQ(entry, -40);
    // 65576 is 65536 + 40, so cut to 16 bits it would look like an ordinary 40 dBm. substr(3)
    // drops the "-5," that it replaces.
    std::string wrapped = "65576," + fives.substr(3);
    EXPECT_EQ(mib_set_wlanPantLut(s, 3, wrapped.data(), wrapped.size()), VLTR_ERR_INVALID_ARG);
    EXPECT_TRUE(logged("Could not decode number at index 0"));
    EXPECT_TRUE(logged("Failed to decode Power Antenna look up table"));
    EXPECT_EQ(mib_get_wlanPantLutDbm8(s, 513, &entry), VLTR_OK);
    EXPECT_EQ(entry, -40);   // the refused text wrote nothing
}

// Last: interface 1 switched off for good.
// The detector's FIFO word as the chip delivers it: bit 31 while empty, the reading in bits 0..9.
TEST_F(MibVars, TssiDetectorReading) {
    ASSERT_EQ(mib_set_wlanTssiInterval(s, 2, 0), VLTR_OK);   // no TSSI pass takes the word meanwhile
    sim::chip::adc_tssi_clear();
    int32_t reading = 0;
    // An empty FIFO is no error: the call succeeds and reports -1.
    EXPECT_EQ(mib_get_wlanTssiDetectorReading(s, 2, &reading), VLTR_OK);
    EXPECT_EQ(reading, -1);
    // The model counts devices from 0, so 1 is interface 2. Bits above the reading are set on
    // purpose: 0x1E5A7 & 0x3FF = 0x1A7.
    sim::chip::adc_tssi_push(1, 0x1E5A7);
    EXPECT_EQ(mib_get_wlanTssiDetectorReading(s, 2, &reading), VLTR_OK);
    EXPECT_EQ(reading, 0x1A7);
    EXPECT_EQ(mib_get_wlanTssiDetectorReading(s, 3, &reading), VLTR_ERR_NOT_FOUND);
}

// An error reading of an antenna is taken again, three readings at most.
TEST_F(MibVars, AntennaStatusReadsAgainAfterAnError) {
    // The antenna check needs its pins configured; the end of the test sets them back to none.
    const ant_config_t fitted{21, 22};
    ASSERT_EQ(ant_init(&fitted), VLTR_OK);
    // Static, so that the lambda below can use them without a capture.
    static std::vector<int> samples;
    static size_t taken;
    // Past the end of the list the last value repeats and `taken` stands still, so a case must
    // list at least one sample.
    sim::chip::adc_source_set([] { return taken < samples.size() ? samples[taken++] : samples.back(); });
    struct Case {
        std::vector<int> samples;   // DSRC: 450 connected, 500 outside every band (error)
        mib_AntennaStatus_t status;
        // The last case lists a good 450 in fourth place; a count of 3 and the error status show
        // that it was never asked for.
        size_t readings;
    } const cases[] = {
        {{450}, MIB_AntennaStatus_connected, 1},
        {{500, 500, 450}, MIB_AntennaStatus_connected, 3},
        {{500, 500, 500, 450}, MIB_AntennaStatus_error, 3},
    };
    for (const Case& c : cases) {
        samples = c.samples;
        taken = 0;
        // Starts from a status that no case expects, so a call that wrote nothing would fail the
        // check.
        mib_AntennaStatus_t status = MIB_AntennaStatus_notSupported;
        EXPECT_EQ(mib_get_wlanAntennaStatus(s, 2, &status), VLTR_OK);
        EXPECT_EQ(status, c.status) << c.samples.size();
        EXPECT_EQ(taken, c.readings) << c.samples.size();
    }
    sim::chip::adc_source_set(nullptr);
    const ant_config_t none{GPIO_NUM_NONE, GPIO_NUM_NONE};
    ASSERT_EQ(ant_init(&none), VLTR_OK);
}

TEST_F(MibVars, RfSwitchedOffAnswersFiveAndDiversityIsRefused) {
    int enabled = 0;
    EXPECT_EQ(mib_get_wlanRfEnabled(s, 1, &enabled), VLTR_OK);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(mib_set_wlanRfEnabled(s, 1, 1), VLTR_OK);   // nothing to do
    // Diversity is put at 0 while both radios are on, so the 0 read at the end shows that the
    // refused calls left it alone.
    EXPECT_EQ(mib_set_wlanTxDiversityEnabled(s, 0), VLTR_OK);
    ASSERT_EQ(mib_set_wlanRfEnabled(s, 1, 0), VLTR_OK);
    EXPECT_EQ(mib_get_wlanRfEnabled(s, 1, &enabled), VLTR_OK);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(mib_set_wlanRfEnabled(s, 1, 1), VLTR_ERR_INVALID_STATE);   // not on again
    EXPECT_EQ(mib_set_wlanRfEnabled(s, 1, 0), VLTR_OK);
    // Drops the lines of the switching itself, so that the check for an empty log covers only the
    // reads below.
    log_capture::lines.clear();
    int32_t v = 0;
    int flag = 0;
    uint32_t count = 0;
    // A disabled interface gives the same code as one that does not exist. The difference is in
    // the log: index 3 earlier left a "No interface" line, these reads leave none.
    EXPECT_EQ(mib_get_wlanDefaultTxDataRate(s, 1, &v), VLTR_ERR_NOT_FOUND);
    EXPECT_EQ(mib_get_wlanFrequency(s, 1, &v), VLTR_ERR_NOT_FOUND);
    EXPECT_EQ(mib_get_wlanRandomBackoffEnabled(s, 1, &flag), VLTR_ERR_NOT_FOUND);
    EXPECT_EQ(mib_get_wlanFrameTxCnt(s, 1, &count), VLTR_ERR_NOT_FOUND);
    EXPECT_EQ(mib_get_wlanLoLeakage(s, 3, &v), VLTR_ERR_NOT_FOUND);
    EXPECT_TRUE(log_capture::lines.empty());   // without a line
    EXPECT_EQ(mib_get_wlanFrequency(s, 2, &v), VLTR_OK);   // the other interface serves on
    // Channel switching's settings are served on the disabled interface too.
    ASSERT_EQ(mib_set_wlanCsIntervalA(s, 1, 60), VLTR_OK);
    ASSERT_EQ(mib_set_wlanCsIntervalB(s, 1, 40), VLTR_OK);
    ASSERT_EQ(mib_set_wlanCsSyncTolerance(s, 1, 3), VLTR_OK);
    // Three different values, so that settings stored in each other's place would show.
    int32_t a = 0, b = 0, tolerance = 0;
    EXPECT_EQ(mib_get_wlanCsIntervalA(s, 1, &a), VLTR_OK);
    EXPECT_EQ(mib_get_wlanCsIntervalB(s, 1, &b), VLTR_OK);
    EXPECT_EQ(mib_get_wlanCsSyncTolerance(s, 1, &tolerance), VLTR_OK);
    EXPECT_EQ(std::vector<int32_t>({a, b, tolerance}), std::vector<int32_t>({60, 40, 3}));
    EXPECT_EQ(mib_get_wlanCsIntervalA(s, 2, &a), VLTR_OK);
    EXPECT_EQ(a, 50);   // the other interface keeps its own
    // Diversity needs both radios: refused with interface 1 off, and nothing changes.
    EXPECT_EQ(mib_set_wlanTxDiversityEnabled(s, 1), VLTR_ERR_NOT_FOUND);
    // With interface 1 off, a null service gets the same answer as a valid one.
    EXPECT_EQ(mib_set_wlanTxDiversityEnabled(nullptr, 1), VLTR_ERR_NOT_FOUND);
    EXPECT_EQ(mib_get_wlanTxDiversityEnabled(s, &flag), VLTR_OK);
    EXPECT_EQ(flag, 0);
}

}  // namespace
}  // namespace wlan_mib_vars_test
