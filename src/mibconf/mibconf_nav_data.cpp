// The navigation module's record binding: "B:/nav-mib.conf" read into and written from a
// mibconf_navMib_t.

#include "mibconf/mibconf_record_binding.h"
#include "mibconf/mibconf_records.h"

namespace {

using namespace mibconf_binding;
using N = mibconf_navMib_t;
using b = syntax_bool;

// In strcmp order of the names.
constexpr mibconf_attr_t kNavRecordAttrs[] = {
    scalar_attr<"navDataSource", syntax_enum<mib_navDataSource_t, 0, 2>, &N::navDataSource, &N::navDataSource_set>(),
    scalar_attr<"navFixAvailable", b, &N::navFixAvailable, &N::navFixAvailable_set>(),
    scalar_attr<"navGlonassSatelliteCnt", syntax_uint32, &N::navGlonassSatelliteCnt, &N::navGlonassSatelliteCnt_set>(),
    scalar_attr<"navGnssAntennaOffsetX", syntax_int32, &N::navGnssAntennaOffsetX, &N::navGnssAntennaOffsetX_set>(),
    scalar_attr<"navGnssAntennaOffsetY", syntax_int32, &N::navGnssAntennaOffsetY, &N::navGnssAntennaOffsetY_set>(),
    scalar_attr<"navGnssAntennaOffsetZ", syntax_int32, &N::navGnssAntennaOffsetZ, &N::navGnssAntennaOffsetZ_set>(),
    scalar_attr<"navGnssInputDeviceIndex", syntax_uint16, &N::navGnssInputDeviceIndex,
                &N::navGnssInputDeviceIndex_set>(),
    scalar_attr<"navGpsSatelliteCnt", syntax_uint32, &N::navGpsSatelliteCnt, &N::navGpsSatelliteCnt_set>(),
    scalar_attr<"navGpsdServerIpAddressIPv4", syntax_ipv4, &N::navGpsdServerIpAddressIPv4,
                &N::navGpsdServerIpAddressIPv4_set>(),
    scalar_attr<"navGpsdServerPort", syntax_uint16, &N::navGpsdServerPort, &N::navGpsdServerPort_set>(),
    scalar_attr<"navSysTimeAccuracy", syntax_enum<mib_navSysTimeAccuracy_t, 41, 254>, &N::navSysTimeAccuracy,
                &N::navSysTimeAccuracy_set>(),
    scalar_attr<"navSysTimeLeapSeconds", syntax_int32, &N::navSysTimeLeapSeconds, &N::navSysTimeLeapSeconds_set>(),
    scalar_attr<"navSysTimePpsSyncEnabled", b, &N::navSysTimePpsSyncEnabled, &N::navSysTimePpsSyncEnabled_set>(),
    scalar_attr<"navSysTimeStatus", syntax_enum<mib_navSysTimeStatus_t, 0, 1>, &N::navSysTimeStatus,
                &N::navSysTimeStatus_set>(),
    scalar_attr<"navSysTimeUpdateEnabled", b, &N::navSysTimeUpdateEnabled, &N::navSysTimeUpdateEnabled_set>(),
};
// One row for each of the record's 15 values. A field added to mibconf_navMib_t stays out of the
// file until it gets a row here and this count is raised.
static_assert(std::size(kNavRecordAttrs) == 15);
// The order is by byte value, so capitals come before small letters: navGpsSatelliteCnt precedes
// navGpsdServerPort because 'S' is below 'd'. The comparison is strict, so a name entered twice
// also stops the build.
static_assert(sorted_by_name(kNavRecordAttrs));

// The reader compares the name and revision with the file's first two lines and merely warns when
// they differ, so a file of another revision is still read.
constexpr mibconf_module_t kNavRecordModule = {MIBCONF_NAV_MODULE_NAME, MIBCONF_NAV_MODULE_REVISION, kNavRecordAttrs,
                                               std::size(kNavRecordAttrs)};

}  // namespace

// The record reaches the row operations as a void pointer and is cast back there, so this table
// must be paired with this record type and no other.
vltr_rc_t mibconf_data_load_navMib(const char* path, mibconf_navMib_t* record) {
    return mibconf_load(&kNavRecordModule, path, record);
}

// A value whose set byte is 0 makes its get operation return VLTR_ERR_NOT_FOUND, so code that
// fills a field by hand must raise its set byte too.
vltr_rc_t mibconf_data_save_navMib(const char* path, const mibconf_navMib_t* record) {
    // The record's get operations only read it.
    return mibconf_save(&kNavRecordModule, path, const_cast<mibconf_navMib_t*>(record));
}
