// The navigation module's MIB file over the live MIB: the live values go through the record
// binding of "B:/nav-mib.conf", so the file's text form is the one the start-up reads.
#include <cstddef>
#include <cstring>

#include "mibconf/mibconf_records.h"
#include "navigation/nav_mib.h"
#include "tarvel/log/log.h"

namespace {

// Reads every live value into the record, each marked as set.
vltr_rc_t live_to_record(mib_service_t* s, mibconf_navMib_t* r) {
    // Clears the marks and any padding too, so the record handed on holds no leftover stack bytes.
    std::memset(r, 0, sizeof *r);
    // The flag getters write through int pointers, so these three go through locals and are copied
    // into the record afterwards. They start at 0 so that the copy is defined even if a getter
    // leaves its value alone.
    int fix = 0, update = 0, pps = 0;
    vltr_rc_t rc = VLTR_OK;
    // A braced list is evaluated in order and without stopping, so all 15 getters run even when an
    // early one fails.
    const vltr_rc_t rcs[] = {
        mib_get_navGpsSatelliteCnt(s, &r->navGpsSatelliteCnt),
        mib_get_navGlonassSatelliteCnt(s, &r->navGlonassSatelliteCnt),
        mib_get_navGnssAntennaOffsetX(s, &r->navGnssAntennaOffsetX),
        mib_get_navGnssAntennaOffsetY(s, &r->navGnssAntennaOffsetY),
        mib_get_navGnssAntennaOffsetZ(s, &r->navGnssAntennaOffsetZ),
        mib_get_navFixAvailable(s, &fix),
        mib_get_navDataSource(s, &r->navDataSource),
        mib_get_navGpsdServerPort(s, &r->navGpsdServerPort),
        mib_get_navGpsdServerIpAddressIPv4(s, &r->navGpsdServerIpAddressIPv4),
        mib_get_navSysTimeUpdateEnabled(s, &update),
        mib_get_navSysTimePpsSyncEnabled(s, &pps),
        mib_get_navSysTimeStatus(s, &r->navSysTimeStatus),
        mib_get_navSysTimeLeapSeconds(s, &r->navSysTimeLeapSeconds),
        mib_get_navSysTimeAccuracy(s, &r->navSysTimeAccuracy),
        mib_get_navGnssInputDeviceIndex(s, &r->navGnssInputDeviceIndex),
    };
    // Keeps the first failure in list order: codes 0, 2, 0, 4 give 2.
    for (vltr_rc_t each : rcs)
        if (each != VLTR_OK && rc == VLTR_OK) rc = each;
    r->navFixAvailable = fix;
    r->navSysTimeUpdateEnabled = update;
    r->navSysTimePpsSyncEnabled = pps;
    // The set bytes follow the values, one per value in the same order.
    constexpr size_t kValues = 15;
    // The last of 15 adjacent bytes lies 14 after the first. A value inserted between these two in
    // the record breaks the build here until this function is brought into line with it.
    static_assert(offsetof(mibconf_navMib_t, navGnssInputDeviceIndex_set) -
                      offsetof(mibconf_navMib_t, navGpsSatelliteCnt_set) == kValues - 1);
    // One fill marks all 15 values, even after a failed getter. That does no harm because the
    // caller drops the record when the code is not VLTR_OK.
    std::memset(&r->navGpsSatelliteCnt_set, 1, kValues);
    return rc;
}

}  // namespace

// The whole record is collected before the writer is called, so a single failing getter, or a null
// service, returns its code without the file being touched.
vltr_rc_t mibconf_save_navMib(const char* path, mib_service_t* service) {
    mibconf_navMib_t record;
    vltr_rc_t rc = live_to_record(service, &record);
    if (rc != VLTR_OK) return rc;
    return mibconf_data_save_navMib(path, &record);
}

// The file is read into a local record before the first setter runs, so a file that fails to load
// changes no live value.
vltr_rc_t mibconf_load_navMib(const char* path, mib_service_t* s) {
    mibconf_navMib_t r;
    // With every mark at 0, a value that the loader does not mark is skipped below and keeps its
    // live setting.
    std::memset(&r, 0, sizeof r);
    vltr_rc_t rc = mibconf_data_load_navMib(path, &r);
    if (rc != VLTR_OK) return rc;
    // The lambdas capture nothing, which lets them convert to a plain function pointer. That is
    // why the service and the record come in as arguments.
    struct Apply {
        uint8_t set;
        vltr_rc_t (*apply)(mib_service_t*, const mibconf_navMib_t&);
    };
    // The setters run in this order. The server's port and address come before the data source, so
    // that the switch made by mib_set_navDataSource finds the file's values already stored.
    const Apply steps[] = {
        {r.navGpsSatelliteCnt_set, [](mib_service_t* s, const mibconf_navMib_t& r) { return mib_set_navGpsSatelliteCnt(s, r.navGpsSatelliteCnt); }},
        {r.navGlonassSatelliteCnt_set, [](mib_service_t* s, const mibconf_navMib_t& r) { return mib_set_navGlonassSatelliteCnt(s, r.navGlonassSatelliteCnt); }},
        {r.navGnssAntennaOffsetX_set, [](mib_service_t* s, const mibconf_navMib_t& r) { return mib_set_navGnssAntennaOffsetX(s, r.navGnssAntennaOffsetX); }},
        {r.navGnssAntennaOffsetY_set, [](mib_service_t* s, const mibconf_navMib_t& r) { return mib_set_navGnssAntennaOffsetY(s, r.navGnssAntennaOffsetY); }},
        {r.navGnssAntennaOffsetZ_set, [](mib_service_t* s, const mibconf_navMib_t& r) { return mib_set_navGnssAntennaOffsetZ(s, r.navGnssAntennaOffsetZ); }},
        {r.navFixAvailable_set, [](mib_service_t* s, const mibconf_navMib_t& r) { return mib_set_navFixAvailable(s, r.navFixAvailable); }},
        {r.navGpsdServerPort_set, [](mib_service_t* s, const mibconf_navMib_t& r) { return mib_set_navGpsdServerPort(s, r.navGpsdServerPort); }},
        {r.navGpsdServerIpAddressIPv4_set, [](mib_service_t* s, const mibconf_navMib_t& r) { return mib_set_navGpsdServerIpAddressIPv4(s, r.navGpsdServerIpAddressIPv4); }},
        {r.navDataSource_set, [](mib_service_t* s, const mibconf_navMib_t& r) { return mib_set_navDataSource(s, r.navDataSource); }},
        {r.navSysTimeUpdateEnabled_set, [](mib_service_t* s, const mibconf_navMib_t& r) { return mib_set_navSysTimeUpdateEnabled(s, r.navSysTimeUpdateEnabled); }},
        {r.navSysTimePpsSyncEnabled_set, [](mib_service_t* s, const mibconf_navMib_t& r) { return mib_set_navSysTimePpsSyncEnabled(s, r.navSysTimePpsSyncEnabled); }},
        {r.navSysTimeStatus_set, [](mib_service_t* s, const mibconf_navMib_t& r) { return mib_set_navSysTimeStatus(s, r.navSysTimeStatus); }},
        {r.navSysTimeLeapSeconds_set, [](mib_service_t* s, const mibconf_navMib_t& r) { return mib_set_navSysTimeLeapSeconds(s, r.navSysTimeLeapSeconds); }},
        {r.navSysTimeAccuracy_set, [](mib_service_t* s, const mibconf_navMib_t& r) { return mib_set_navSysTimeAccuracy(s, r.navSysTimeAccuracy); }},
        {r.navGnssInputDeviceIndex_set, [](mib_service_t* s, const mibconf_navMib_t& r) { return mib_set_navGnssInputDeviceIndex(s, r.navGnssInputDeviceIndex); }},
    };
    // A refused value does not stop the rest. If the status gives 4 because the time of day is not
    // yet set, and the leap seconds then give 10, the accuracy and device index are still applied
    // and 4 is returned.
    for (const Apply& a : steps) {
        if (!a.set) continue;
        vltr_rc_t each = a.apply(s, r);
        if (each != VLTR_OK && rc == VLTR_OK) rc = each;
    }
    // A failure code here does not mean that nothing changed: values accepted before or after the
    // refused one stay in force.
    return rc;
}
