// The SSM member's sample (one status with one package whose requester has its role and type
// data), its print-out and release.
#include <cstring>

#include "app/j2735/j2735_samples.h"
#include "app/j2735/sample_alloc.h"
#include "tarvel/libc/fw_libc.h"

namespace j2735_demo {

namespace {

// Combines the console message and the error result, so a fill step can end with return
// memory_fail(). Nothing is released here: blocks already hung on the record stay there for the
// caller's release.
int memory_fail() {
    fw::puts("[SSM] Error: MEMORY_ALLOCATE_FAIL");
    return -MEMORY_ALLOCATE_FAIL;
}

// Prints the choice first and then the one value it selects. The two tables run in the order of
// the choice values, which count from 1, so choice 3 reads names[2] and values[2], the connection.
// Reordering either table alone would print a value under the wrong name.
void access_point_lines(unsigned s, unsigned p, const char* name, const intersection_access_point_item& a) {
    static const char* const names[] = {"lane", "approach", "connection"};
    const uint8_t values[] = {a.lane, a.approach, a.connection};
    unsigned c = a.intersection_access_point_choice;
    fw::printf("status[%u]->sig_status[%u]->%s.intersection_access_point_choice = %u\n", s, p, name, c);
    // Keeps a zero or unknown choice from indexing outside the tables; such a point still shows
    // its choice line above.
    if (c >= INTERSECTION_ACCESS_POINT_LANE && c <= INTERSECTION_ACCESS_POINT_CONNECTION)
        fw::printf("status[%u]->sig_status[%u]->%s.%s = %d\n", s, p, name, names[c - 1], values[c - 1]);
}

// The id, request and sequence number are printed without a flag, while the role and the type data
// depend on their mask fields.
void requester_lines(unsigned s, unsigned p, const signal_requester_info_item& q) {
    fw::printf("status[%u]->sig_status[%u]->requester.id.vehicle_id_choice = %d\n", s, p, q.id.vehicle_id_choice);
    // The entity id is four bytes and not a string, so it goes out byte by byte in hexadecimal:
    // the sample's "1234" gives 31, 32, 33 and 34.
    if (q.id.vehicle_id_choice == VEHICLE_ID_ENTITY_ID)
        for (unsigned i = 0; i < 4; ++i)
            fw::printf("status[%u]->sig_status[%u]->requester.id.entity_id[%u] = %x\n", s, p, i, q.id.entity_id[i]);
    if (q.id.vehicle_id_choice == VEHICLE_ID_STATION_ID)
        fw::printf("status[%u]->sig_status[%u]->requester.id.station_id = %ld\n", s, p, static_cast<long>(q.id.station_id));
    fw::printf("status[%u]->sig_status[%u]->requester.request = %d\n", s, p, q.request);
    fw::printf("status[%u]->sig_status[%u]->requester.sequence_number = %d\n", s, p, q.sequence_number);
    if (q.mask_role) fw::printf("status[%u]->sig_status[%u]->requester.role = %d\n", s, p, q.role);
    // Everything below belongs to the type data, so a further requester field has to be printed
    // above this return.
    if (!q.mask_type_data) return;
    const requestor_type_item& t = q.type_data;
    fw::printf("status[%u]->sig_status[%u]->requester.type_data.role = %d\n", s, p, t.role);
    if (t.mask_subrole) fw::printf("status[%u]->sig_status[%u]->requester.type_data.subrole = %d\n", s, p, t.subrole);
    if (t.mask_request) fw::printf("status[%u]->sig_status[%u]->requester.type_data.request = %d\n", s, p, t.request);
    if (t.mask_iso3883) fw::printf("status[%u]->sig_status[%u]->requester.type_data.iso3883 = %d\n", s, p, t.iso3883);
    if (t.mask_hpmsType) fw::printf("status[%u]->sig_status[%u]->requester.type_data.hpmsType = %d\n", s, p, t.hpmsType);
}

}  // namespace

void* j2735_ssm_calloc(size_t count, size_t size) { return sample_calloc(count, size, "cmd_j2735r63_ssm.c"); }

// Needs a zeroed record, because only the masks and values the sample uses are written. Both
// allocations follow the same order: store the pointer in the record, check it, then set the
// count. After a failure the record therefore holds a null pointer with a count of 0, and earlier
// blocks are still reachable for release.
int _fill_ssm_standard_item(ssm_standard_item* s) {
    s->mask_time_stamp = s->mask_sequence_number = 1;
    s->time_stamp = 527040;
    s->second = 65535;
    s->sequence_number = 127;
    s->status = static_cast<signal_status_item*>(j2735_ssm_calloc(1, sizeof(signal_status_item)));
    if (s->status == nullptr) return memory_fail();
    // Set only once the array exists, so the count never promises an element that is not there.
    s->status_num = 1;
    signal_status_item& st = s->status[0];
    st.sequence_number = 127;
    st.id.mask_region = 1, st.id.region = 65535, st.id.id = 65535;
    st.sig_status = static_cast<signal_status_package_item*>(j2735_ssm_calloc(1, sizeof(signal_status_package_item)));
    if (st.sig_status == nullptr) return memory_fail();
    st.sig_status_num = 1;
    signal_status_package_item& p = st.sig_status[0];
    // The values assigned below appear in the print-out only because these flags are set; a field
    // filled without its flag would be skipped.
    p.mask_requester = p.mask_outboundOn = p.mask_minute = p.mask_second = p.mask_duration = 1;
    // The choice and the member it names must change together, since the print-out reads the
    // member through the choice.
    p.inboundOn.intersection_access_point_choice = INTERSECTION_ACCESS_POINT_LANE, p.inboundOn.lane = 255;
    p.outboundOn.intersection_access_point_choice = INTERSECTION_ACCESS_POINT_CONNECTION, p.outboundOn.connection = 255;
    p.minute = 527040, p.second = 65535, p.duration = 65535;
    p.status = 7;
    signal_requester_info_item& q = p.requester;
    q.mask_role = q.mask_type_data = 1;
    q.id.vehicle_id_choice = VEHICLE_ID_ENTITY_ID;
    // Copies the four characters without the terminating zero, which matches the four bytes
    // requester_lines reads.
    std::memcpy(q.id.entity_id, "1234", 4);
    q.request = 255;
    q.sequence_number = 127;
    q.role = 22;
    requestor_type_item& t = q.type_data;
    t.mask_subrole = t.mask_request = t.mask_iso3883 = t.mask_hpmsType = 1;
    t.role = 22, t.subrole = 15, t.request = 15, t.iso3883 = 100, t.hpmsType = 15;
    return 0;
}

// Walks the statuses and, inside each, its packages, and puts both indexes in front of the lines,
// as in status[0]->sig_status[0]->minute. Optional fields are tested by their mask before they are
// read.
void _show_ssm_standard_item(const ssm_standard_item* m) {
    fw::puts("==========SSM Message==========");
    fw::printf("message_id = %d\n", m->message_id);
    if (m->mask_time_stamp) fw::printf("time_stamp = %d\n", static_cast<int>(m->time_stamp));
    fw::printf("second = %d\n", static_cast<int>(m->second));
    if (m->mask_sequence_number) fw::printf("sequence_number = %d\n", m->sequence_number);
    fw::printf("status_num = %d\n", m->status_num);
    // The pointer test sits in the loop condition, so a record with a count but no array prints
    // the count and no elements. The package loop below does the same.
    for (unsigned s = 0; m->status && s < m->status_num; ++s) {
        const signal_status_item& st = m->status[s];
        fw::printf("status[%u]->sequence_number = %d\n", s, st.sequence_number);
        if (st.id.mask_region) fw::printf("status[%u]->id.region = %d\n", s, static_cast<int>(st.id.region));
        fw::printf("status[%u]->id.id = %d\n", s, static_cast<int>(st.id.id));
        fw::printf("status[%u]->sig_status_num = %d\n", s, st.sig_status_num);
        for (unsigned p = 0; st.sig_status && p < st.sig_status_num; ++p) {
            const signal_status_package_item& k = st.sig_status[p];
            // The requester and the outbound point are optional and tested here, as their helpers
            // do not check for presence; the inbound point has no flag and is printed for every
            // package.
            if (k.mask_requester) requester_lines(s, p, k.requester);
            access_point_lines(s, p, "inboundOn", k.inboundOn);
            if (k.mask_outboundOn) access_point_lines(s, p, "outboundOn", k.outboundOn);
            if (k.mask_minute) fw::printf("status[%u]->sig_status[%u]->minute = %d\n", s, p, static_cast<int>(k.minute));
            if (k.mask_second) fw::printf("status[%u]->sig_status[%u]->second = %d\n", s, p, static_cast<int>(k.second));
            if (k.mask_duration) fw::printf("status[%u]->sig_status[%u]->duration = %d\n", s, p, static_cast<int>(k.duration));
            fw::printf("status[%u]->sig_status[%u]->status = %d\n", s, p, k.status);
        }
    }
    fw::puts("===============================");
}

void _cmd_ssm_free_struct(ssm_standard_item* record) { j2735r63_ssm_free_struct(record); }

}  // namespace j2735_demo
