// The SRM member's sample (one request package; a requestor with its identifier, type,
// position, names and transit data), its print-out and release.
#include <cstring>

#include "app/j2735/j2735_samples.h"
#include "app/j2735/sample_alloc.h"
#include "tarvel/libc/fw_libc.h"

namespace j2735_demo {

namespace {

// Prints the one member the choice selects; a choice outside the range prints nothing. The index c
// - 1 relies on the constants running lane, approach, connection from 1. The sample's outbound
// side gives "requests[0].request.outBoundLane.connection = 255".
void access_point_lines(const char* format_prefix, unsigned index, const intersection_access_point_item& a) {
    static const char* const names[] = {"lane", "approach", "connection"};
    const uint8_t values[] = {a.lane, a.approach, a.connection};
    unsigned c = a.intersection_access_point_choice;
    if (c >= INTERSECTION_ACCESS_POINT_LANE && c <= INTERSECTION_ACCESS_POINT_CONNECTION)
        fw::printf("requests[%u].request.%s.%s = %d\n", index, format_prefix, names[c - 1], values[c - 1]);
}

}  // namespace

void* j2735_srm_calloc(size_t count, size_t size) { return sample_calloc(count, size, "cmd_j2735r63_srm.c"); }

// Returns 0, or the negated error code when the request array cannot be allocated. The mask fields
// mark which optional members are present, so each one must be set along with its value or the
// print-out skips it. message_id is not written here and keeps the caller's value. After success
// the record owns the array until _cmd_srm_free_struct.
int _fill_srm_standard_item(srm_standard_item* s, uint8_t transit_status) {
    s->mask_time_stamp = s->mask_sequence_number = s->mask_requests = 1;
    s->time_stamp = 527040;
    s->second = 65535;
    s->sequence_number = 127;
    s->requests = static_cast<signal_request_package_item*>(j2735_srm_calloc(1, sizeof(signal_request_package_item)));
    // On this path mask_requests is already 1 while the pointer is null and requests_num is
    // untouched, so the pointer must be tested before the array is read, as the print-out does.
    if (s->requests == nullptr) {
        fw::puts("[SRM] Error: MEMORY_ALLOCATE_FAIL");
        return -MEMORY_ALLOCATE_FAIL;
    }
    // Set only once the array exists, and must match the count given to the allocation.
    s->requests_num = 1;
    signal_request_package_item& p = s->requests[0];
    p.mask_minute = p.mask_second = p.mask_duration = 1;
    p.minute = 527040, p.second = 65535, p.duration = 65535;
    signal_request_item& r = p.request;
    r.mask_outBoundLane = 1;
    r.id.mask_region = 1, r.id.region = 65535, r.id.id = 65535;
    r.request_ID = 255;
    r.request_type = 3;
    // The choice and the member written must agree, since the choice decides which member is read.
    // The inbound side uses a lane and the outbound side a connection, so the sample covers two of
    // the three alternatives.
    r.inBoundLane.intersection_access_point_choice = INTERSECTION_ACCESS_POINT_LANE, r.inBoundLane.lane = 255;
    r.outBoundLane.intersection_access_point_choice = INTERSECTION_ACCESS_POINT_CONNECTION, r.outBoundLane.connection = 255;

    requestor_description_item& q = s->requestor;
    q.mask_type = q.mask_position = q.mask_name = q.mask_routeName = 1;
    q.mask_transitStatus = q.mask_transitOccupancy = q.mask_transitSchedule = 1;
    q.id.vehicle_id_choice = VEHICLE_ID_ENTITY_ID;
    // Copies four characters without a terminator: the identifier is raw octets, printed one by
    // one as 49, 50, 51, 52.
    std::memcpy(q.id.entity_id, "1234", 4);
    requestor_type_item& t = q.type;
    t.mask_subrole = t.mask_request = t.mask_iso3883 = t.mask_hpmsType = 1;
    t.role = 22, t.subrole = 15, t.request = 15, t.iso3883 = 100, t.hpmsType = 15;
    requestor_position_vector_item& v = q.position;
    v.mask_heading = v.mask_speed = 1;
    v.position.mask_elevation = 1;
    // J2735 counts latitude and longitude in tenths of a microdegree, so 900000001 and 1800000001
    // lie one step past 90 and 180 degrees, the codes for an unavailable position.
    v.position.lat = 900000001, v.position.longitude = 1800000001, v.position.elevation = 61439;
    // In J2735 units of 0.0125 degree this is 360 degrees, one past the last real heading, and
    // means unavailable.
    v.heading = 28800;
    v.speed = {7, 8191};
    sample_text(q.name, sizeof(q.name), "SRM_RequestorDescription_name");
    sample_text(q.routeName, sizeof(q.routeName), "SRM_RequestorDescription_routeName");
    // The caller's value is stored as given, with no range check.
    q.transitStatus = transit_status;
    q.transitOccupancy = 7;
    q.transitSchedule = 121;
    return 0;
}

// Prints optional members only when their mask is set and mandatory ones such as second always.
// Values appear as the raw encoded integers, without scaling to degrees or metres per second.
void _show_srm_standard_item(const srm_standard_item* s) {
    fw::puts("==========SRM Message==========");
    fw::printf("message_id = %d\n", s->message_id);
    if (s->mask_time_stamp) fw::printf("time_stamp = %d\n", static_cast<int>(s->time_stamp));
    fw::printf("second = %d\n", s->second);
    if (s->mask_sequence_number) fw::printf("sequence_number = %d\n", s->sequence_number);
    if (s->mask_requests) {
        fw::printf("requests_num = %d\n", s->requests_num);
        // The pointer test covers a record whose mask and count are set but whose array is null;
        // it then prints the count and no entries.
        for (unsigned i = 0; s->requests && i < s->requests_num; ++i) {
            const signal_request_package_item& p = s->requests[i];
            const signal_request_item& r = p.request;
            if (r.id.mask_region) fw::printf("requests[%u].request.id.region = %d\n", i, static_cast<int>(r.id.region));
            fw::printf("requests[%u].request.id.id = %d\n", i, static_cast<int>(r.id.id));
            fw::printf("requests[%u].request.request_ID = %d\n", i, r.request_ID);
            fw::printf("requests[%u].request.request_type = %d\n", i, r.request_type);
            // The inbound side is mandatory and has no mask; the outbound side is printed only
            // when its mask is set.
            access_point_lines("inBoundLane", i, r.inBoundLane);
            if (r.mask_outBoundLane) access_point_lines("outBoundLane", i, r.outBoundLane);
            if (p.mask_minute) fw::printf("requests[%u].minute = %d\n", i, static_cast<int>(p.minute));
            if (p.mask_second) fw::printf("requests[%u].second = %d\n", i, static_cast<int>(p.second));
            if (p.mask_duration) fw::printf("requests[%u].duration = %d\n", i, static_cast<int>(p.duration));
        }
    }
    const requestor_description_item& q = s->requestor;
    // The identifier is a choice: four octets for an entity, one number for a station. With any
    // other choice value neither line appears.
    if (q.id.vehicle_id_choice == VEHICLE_ID_ENTITY_ID)
        for (unsigned i = 0; i < 4; ++i) fw::printf("requestor.id.entity_id[%u] = %d\n", i, q.id.entity_id[i]);
    if (q.id.vehicle_id_choice == VEHICLE_ID_STATION_ID)
        fw::printf("requestor.id.station_id = %ld\n", static_cast<long>(q.id.station_id));
    if (q.mask_type) {
        const requestor_type_item& t = q.type;
        fw::printf("requestor.type.role = %d\n", t.role);
        if (t.mask_subrole) fw::printf("requestor.type.subrole = %d\n", t.subrole);
        if (t.mask_request) fw::printf("requestor.type.request = %d\n", t.request);
        if (t.mask_iso3883) fw::printf("requestor.type.iso3883 = %d\n", t.iso3883);
        if (t.mask_hpmsType) fw::printf("requestor.type.hpmsType = %d\n", t.hpmsType);
    }
    if (q.mask_position) {
        // The position has masks of its own inside the one just tested: elevation, heading and
        // speed can each be absent while latitude and longitude are printed.
        const requestor_position_vector_item& v = q.position;
        fw::printf("requestor.position.position.lat = %ld\n", static_cast<long>(v.position.lat));
        fw::printf("requestor.position.position.longitude = %ld\n", static_cast<long>(v.position.longitude));
        if (v.position.mask_elevation) fw::printf("requestor.position.position.elevation = %ld\n", static_cast<long>(v.position.elevation));
        if (v.mask_heading) fw::printf("requestor.position.heading = %d\n", static_cast<int>(v.heading));
        if (v.mask_speed) {
            fw::printf("requestor.position.speed.transmission_state = %d\n", v.speed.transmission_state);
            fw::printf("requestor.position.speed.speed = %d\n", v.speed.speed);
        }
    }
    // The precision stops the output at 63 characters even if the text has no terminator by then.
    if (q.mask_name) fw::printf("requestor.name = %.63s\n", q.name);
    if (q.mask_routeName) fw::printf("requestor.routeName = %.63s\n", q.routeName);
    if (q.mask_transitStatus) fw::printf("requestor.transitStatus = %d\n", q.transitStatus);
    if (q.mask_transitOccupancy) fw::printf("requestor.transitOccupancy = %d\n", q.transitOccupancy);
    if (q.mask_transitSchedule) fw::printf("requestor.transitSchedule = %d\n", q.transitSchedule);
    fw::puts("===============================");
}

// Counterpart of _fill_srm_standard_item: the record goes to the J2735 library's own release
// function, so the request array must not be freed separately as well.
void _cmd_srm_free_struct(srm_standard_item* record) { j2735r63_srm_free_struct(record); }

}  // namespace j2735_demo
