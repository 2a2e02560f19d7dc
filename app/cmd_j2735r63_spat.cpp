/*
 * Builds, prints and releases the nested SPAT record for the loopback, transmit and receive
 * commands, which reach this code through the callbacks in spat_member. The fill works from the
 * outside in, setting each count as soon as its array exists, and the release walks the same tree
 * from the inside out, guided by those counts. A fill that fails halfway therefore leaves a tree
 * that _cmd_spat_free_struct can still walk, provided the record and every new block start zeroed.
 * Printing follows the tree too, with each level passing a longer name prefix down to the next.
 * stop_spat is raised by stop_spat_func and exposed to the shared code through the table.
 */
#include "app/cmd_j2735r63_spat.h"

#include <cstring>

#include "app/j2735_demo.h"
#include "wave/dot3_print.h"

std::atomic<int> stop_spat{0};

// Only stores to an atomic and ignores its argument, so it neither blocks nor needs any context
// from the caller.
VOID stop_spat_func(ULONG) { stop_spat.store(1); }

namespace {

constexpr const char* kUnit = "cmd_j2735r63_spat.c";

// Ties the element type to kUnit, so that blocks taken here match the unit that spat_free passes
// when they are returned.
template <typename T>
T* new_of(size_t count = 1) {
    return j2735_demo_new<T>(kUnit, count);
}
void spat_free(void* block) { j2735_demo_free(kUnit, block); }

// One maneuver-assist entry with its group C extension: one vehicle-to-lane position and the
// RSU's offset from the anchor at the given node choice.
bool fill_assist(uint8_t& num, connection_maneuver_assist_item*& list, uint32_t storage, uint8_t choice) {
    // num and list are references into the owner, either a movement state or an intersection. The
    // new list is therefore attached to the record at once, and a failure further down does not
    // lose it.
    list = new_of<connection_maneuver_assist_item>();
    if (!list) return false;
    num = 1;
    connection_maneuver_assist_item& a = list[0];
    // The wait_on_stop and ped_bicycle_detect masks are set but the values are not assigned, so
    // both fields are sent with what the fresh block holds.
    a.mask_queue_length = a.mask_available_storage_length = a.mask_wait_on_stop = 1;
    a.mask_ped_bicycle_detect = a.mask_regional = 1;
    a.connection_id = 255;
    a.queue_length = 10000;
    a.available_storage_length = storage;
    a.regional = new_of<reg_connection_maneuver_assist_item>();
    // On this failure the list is already in place with a count of 1, so the release visits entry
    // 0 and then frees the list.
    if (!a.regional) return false;
    a.regional_num = 1;
    reg_connection_maneuver_assist_item& r = a.regional[0];
    r.mask_rsu_distance_from_anchor = 1;
    r.region_id = 3;
    r.vehicle_to_lane_positions_num = 1;
    r.vehicle_to_lane_positions[0] = {4294967295u, 255};
    r.rsu_distance_from_anchor.choice = choice;
    // Both point forms are assigned whichever choice was passed, which lets one function serve the
    // XY3 caller and the XY4 caller.
    r.rsu_distance_from_anchor.node_xy3 = {2047, 2047};
    r.rsu_distance_from_anchor.node_xy4 = {4095, 4095};
    return true;
}

bool fill_state(movement_state_item& m) {
    m.mask_movement_name = m.mask_maneuver_assist_list = 1;
    j2735_demo_set_text(m.movement_name, sizeof m.movement_name, "movement_name");
    m.signal_group = 254;
    m.state_time_speed = new_of<movement_event_item>();
    if (!m.state_time_speed) return false;
    // Set before speeds is allocated: the release loops up to this count to find each event's
    // speeds, so with 0 it would free the event array and lose the speeds block.
    m.state_time_speed_num = 1;
    movement_event_item& e = m.state_time_speed[0];
    e.mask_timing = e.mask_speeds = 1;
    e.event_state = 9;
    // The brace list fills members in declaration order, mask flags included, so adding or moving
    // a member of the struct shifts the values after it. The same goes for the speeds entry below.
    e.timing = {1, 1, 1, 1, 1, 0, 36001, 36001, 36000, 35999, 15, 35998};
    e.speeds = new_of<advisory_speed_item>();
    if (!e.speeds) return false;
    e.speeds_num = 1;
    e.speeds[0] = {1, 1, 1, 1, 0, 0, 3, 500, 7, 10000, 255};
    // The movement's assist uses storage 10000 with the XY3 node, while the intersection's own
    // assist in fill_sample uses 9999 with XY4, so one sample covers both node choices.
    return fill_assist(m.maneuver_assist_list_num, m.maneuver_assist_list, 10000, NODE_OFFSET_POINTXY_XY3);
}

// The sample, the same for the loopback and the transmitter: one intersection with one movement
// state, an intersection-level maneuver assist and one active prioritization.
int fill_sample(void* record) {
    // Allocation failures at any depth end up as -MEMORY_ALLOCATE_FAIL here, as the helpers report
    // only true or false. Nothing is freed on the way out; what was taken stays reachable from the
    // record.
    auto& s = *static_cast<spat_standard_item*>(record);
    s.mask_time_stamp = s.mask_name = 1;
    s.time_stamp = 527040;
    j2735_demo_set_text(s.name, sizeof s.name, "SPAT_name");
    s.intersections = new_of<intersection_state_item>();
    if (!s.intersections) return -MEMORY_ALLOCATE_FAIL;
    // The count must be in place before the nested allocations. If it were still 0 when a later
    // one failed, the release would skip the intersection and lose its lanes, states and assists.
    s.intersections_num = 1;
    intersection_state_item& i = s.intersections[0];
    i.mask_name = i.mask_moy = i.mask_time_stamp = i.mask_enabled_lanes = i.mask_maneuver_assist_list = 1;
    i.mask_regional = 1;
    j2735_demo_set_text(i.name, sizeof i.name, "intersections_name");
    i.id = {1, 0, 65535, 65534};
    i.revision = 127;
    i.status = 1024;
    i.moy = 527040;
    i.time_stamp = 65533;
    i.enabled_lanes = new_of<uint8_t>(4);
    if (!i.enabled_lanes) return -MEMORY_ALLOCATE_FAIL;
    i.enabled_lanes_num = 4;
    // A byte fill is right only because the lanes are uint8_t: four bytes give four lanes of 255.
    // With a wider element type it would cover just part of the array.
    std::memset(i.enabled_lanes, 255, 4);
    i.states = new_of<movement_state_item>();
    if (!i.states) return -MEMORY_ALLOCATE_FAIL;
    i.states_num = 1;
    // The || stops at the first failure, so when fill_state fails the intersection's own assist
    // list is never requested and its pointer stays as it was.
    if (!fill_state(i.states[0]) ||
        !fill_assist(i.maneuver_assist_list_num, i.maneuver_assist_list, 9999, NODE_OFFSET_POINTXY_XY4))
        return -MEMORY_ALLOCATE_FAIL;
    i.regional = new_of<reg_intersection_state_item>();
    if (!i.regional) return -MEMORY_ALLOCATE_FAIL;
    i.regional_num = 1;
    reg_intersection_state_item& r = i.regional[0];
    r.mask_active_prioritizations = 1;
    r.region_id = 3;
    r.active_prioritizations = new_of<prioritization_response_item>();
    if (!r.active_prioritizations) return -MEMORY_ALLOCATE_FAIL;
    r.active_prioritizations_num = 1;
    // 4294967295 is the largest 32-bit unsigned value, which is why the printing code casts
    // station_id to unsigned long and uses %lu.
    r.active_prioritizations[0] = {4294967295u, 7, 255};
    return 0;
}

// Serves both owners of an assist list; p tells them apart in the output, for example
// "intersections[0]." or "intersections[0].states[0].".
void show_assists(const char* p, uint8_t num, const connection_maneuver_assist_item* list) {
    dot3_printf("%smaneuver_assist_list_num = %d\n", p, num);
    for (int k = 0; list && k < num; ++k) {
        const connection_maneuver_assist_item& a = list[k];
        char q[160];
        // Each level copies its parent's prefix into a larger buffer: 160 bytes here, then 200 and
        // 240. For indices of 0 the longest, ending in "rsu_distance_from_anchor.", has 88
        // characters. A prefix that outgrew its buffer would be cut short by snprintf, not written
        // past the end.
        std::snprintf(q, sizeof q, "%smaneuver_assist_list[%d].", p, k);
        dot3_printf("%sconnection_id = %d\n", q, a.connection_id);
        if (a.mask_queue_length) dot3_printf("%squeue_length = %d\n", q, static_cast<int>(a.queue_length));
        if (a.mask_available_storage_length)
            dot3_printf("%savailable_storage_length = %d\n", q, static_cast<int>(a.available_storage_length));
        if (a.mask_wait_on_stop) dot3_printf("%swait_on_stop = %d\n", q, a.wait_on_stop);
        if (a.mask_ped_bicycle_detect) dot3_printf("%sped_bicycle_detect = %d\n", q, a.ped_bicycle_detect);
        // Leaves only this entry; the loop goes on with the next one. Fields printed after this
        // point appear only for entries that have the regional part.
        if (!a.mask_regional) continue;
        dot3_printf("%sregional_num = %d\n", q, a.regional_num);
        for (int e = 0; a.regional && e < a.regional_num; ++e) {
            const reg_connection_maneuver_assist_item& r = a.regional[e];
            char s[200];
            std::snprintf(s, sizeof s, "%sregional[%d].", q, e);
            dot3_printf("%sregion_id = %d\n", s, r.region_id);
            dot3_printf("%svehicle_to_lane_positions_num = %d\n", s, r.vehicle_to_lane_positions_num);
            // The positions are stored inline, so there is no pointer to test, but the index is
            // capped at 5 whatever the count says: a count of 7 is printed as 7 and followed by
            // entries 0 to 4.
            for (int v = 0; v < r.vehicle_to_lane_positions_num && v < 5; ++v) {
                dot3_printf("%svehicle_to_lane_positions[%d].station_id = %lu\n", s, v,
                            static_cast<unsigned long>(r.vehicle_to_lane_positions[v].station_id));
                dot3_printf("%svehicle_to_lane_positions[%d].lane_id = %d\n", s, v, r.vehicle_to_lane_positions[v].lane_id);
            }
            if (!r.mask_rsu_distance_from_anchor) continue;
            dot3_printf("%srsu_distance_from_anchor.choice = %d\n", s, r.rsu_distance_from_anchor.choice);
            char t[240];
            std::snprintf(t, sizeof t, "%srsu_distance_from_anchor.", s);
            j2735_demo_show_node_xy(t, r.rsu_distance_from_anchor);
        }
    }
}

void show_event(const char* p, const movement_event_item& e) {
    dot3_printf("%sevent_state = %d\n", p, e.event_state);
    if (e.mask_timing) {
        const time_change_details_item& t = e.timing;
        if (t.mask_start_time) dot3_printf("%stiming.start_time = %d\n", p, static_cast<int>(t.start_time));
        // min_end_time has no mask of its own, so it is printed whenever timing is present; the
        // other timing fields each depend on their flag.
        dot3_printf("%stiming.min_end_time = %d\n", p, static_cast<int>(t.min_end_time));
        if (t.mask_max_end_time) dot3_printf("%stiming.max_end_time = %d\n", p, static_cast<int>(t.max_end_time));
        if (t.mask_likely_time) dot3_printf("%stiming.likely_time = %d\n", p, static_cast<int>(t.likely_time));
        if (t.mask_confidence) dot3_printf("%stiming.confidence = %d\n", p, t.confidence);
        if (t.mask_next_time) dot3_printf("%stiming.next_time = %d\n", p, static_cast<int>(t.next_time));
    }
    // An early return is enough because speeds come last. Output for a further field of the event
    // must go above this line, or events without speeds would not show it.
    if (!e.mask_speeds) return;
    dot3_printf("%sspeeds_num = %d\n", p, e.speeds_num);
    for (int k = 0; e.speeds && k < e.speeds_num; ++k) {
        const advisory_speed_item& a = e.speeds[k];
        dot3_printf("%sspeeds[%d].type = %d\n", p, k, a.type);
        if (a.mask_speed) dot3_printf("%sspeeds[%d].speed = %d\n", p, k, static_cast<int>(a.speed));
        if (a.mask_confidence) dot3_printf("%sspeeds[%d].confidence = %d\n", p, k, a.confidence);
        if (a.mask_distance) dot3_printf("%sspeeds[%d].distance = %d\n", p, k, static_cast<int>(a.distance));
        if (a.mask_as_class) dot3_printf("%sspeeds[%d].as_class = %d\n", p, k, a.as_class);
    }
}

void show_intersection(const char* p, const intersection_state_item& i) {
    // One buffer is reused for each movement state; its text is valid only within the current pass
    // of the states loop.
    char q[128];
    if (i.mask_name) j2735_demo_show_text(p, "name", i.name, sizeof i.name);
    if (i.id.mask_region) dot3_printf("%sid.region = %d\n", p, static_cast<int>(i.id.region));
    dot3_printf("%sid.id = %d\n", p, static_cast<int>(i.id.id));
    dot3_printf("%srevision = %d\n", p, i.revision);
    dot3_printf("%sstatus = %hu\n", p, i.status);
    if (i.mask_moy) dot3_printf("%smoy = %lu\n", p, static_cast<unsigned long>(i.moy));
    if (i.mask_time_stamp) dot3_printf("%stime_stamp = %d\n", p, static_cast<int>(i.time_stamp));
    if (i.mask_enabled_lanes) {
        dot3_printf("%senabled_lanes_num = %d\n", p, i.enabled_lanes_num);
        for (int k = 0; i.enabled_lanes && k < i.enabled_lanes_num; ++k)
            dot3_printf("%senabled_lanes[%d] = %d\n", p, k, i.enabled_lanes[k]);
    }
    dot3_printf("%sstates_num = %d\n", p, i.states_num);
    for (int k = 0; i.states && k < i.states_num; ++k) {
        const movement_state_item& m = i.states[k];
        std::snprintf(q, sizeof q, "%sstates[%d].", p, k);
        if (m.mask_movement_name) j2735_demo_show_text(q, "movement_name", m.movement_name, sizeof m.movement_name);
        dot3_printf("%ssignal_group = %d\n", q, m.signal_group);
        dot3_printf("%sstate_time_speed_num = %d\n", q, m.state_time_speed_num);
        for (int e = 0; m.state_time_speed && e < m.state_time_speed_num; ++e) {
            char r[160];
            // The prefix nests once more, to "intersections[0].states[0].state_time_speed[0]." for
            // the first event, 47 characters in a buffer of 160.
            std::snprintf(r, sizeof r, "%sstate_time_speed[%d].", q, e);
            show_event(r, m.state_time_speed[e]);
        }
        if (m.mask_maneuver_assist_list) show_assists(q, m.maneuver_assist_list_num, m.maneuver_assist_list);
    }
    if (i.mask_maneuver_assist_list) show_assists(p, i.maneuver_assist_list_num, i.maneuver_assist_list);
    // The regional part closes the listing, so returning here skips nothing else. The maneuver
    // assists are printed before it for that reason.
    if (!i.mask_regional) return;
    dot3_printf("%sregional_num = %d\n", p, i.regional_num);
    for (int k = 0; i.regional && k < i.regional_num; ++k) {
        const reg_intersection_state_item& r = i.regional[k];
        dot3_printf("%sregional[%d].region_id = %d\n", p, k, r.region_id);
        if (!r.mask_active_prioritizations) continue;
        dot3_printf("%sregional[%d].active_prioritizations_num = %d\n", p, k, r.active_prioritizations_num);
        for (int a = 0; r.active_prioritizations && a < r.active_prioritizations_num; ++a) {
            const prioritization_response_item& v = r.active_prioritizations[a];
            dot3_printf("%sregional[%d].active_prioritizations[%d].station_id = %lu\n", p, k, a,
                        static_cast<unsigned long>(v.station_id));
            dot3_printf("%sregional[%d].active_prioritizations[%d].prior_state = %d\n", p, k, a, v.prior_state);
            dot3_printf("%sregional[%d].active_prioritizations[%d].signal_group = %d\n", p, k, a, v.signal_group);
        }
    }
}

void release_assists(connection_maneuver_assist_item* list, uint8_t num) {
    // Each regional block is known only through its list entry, so these must be freed before the
    // list. The null test matters when a count is set but the list is missing.
    for (int k = 0; list && k < num; ++k) spat_free(list[k].regional);
    spat_free(list);
}

// The same fill stands in both sample slots. Records it builds must go back through
// _cmd_spat_free_struct, which uses kUnit, and not through the codec's own release in the slot
// before it.
const j2735_demo_member spat_member = {
    "SPAT",
    "spat",
    "Spat",
    kUnit,
    sizeof(spat_standard_item),
    fill_sample,
    fill_sample,
    [](void* r, unsigned char* buf, size_t size, size_t* length, unsigned char level) {
        return j2735r63_spat_encode(static_cast<spat_standard_item*>(r), buf, size, length, level);
    },
    [](void* r, unsigned char* buf, size_t size, unsigned char level) {
        return j2735r63_spat_decode(static_cast<spat_standard_item*>(r), buf, size, level);
    },
    [](void* r) { j2735r63_spat_free_struct(static_cast<spat_standard_item*>(r)); },
    [](void* r) { _cmd_spat_free_struct(static_cast<spat_standard_item*>(r)); },
    [](const void* r) { _show_spat_standard_item(static_cast<const spat_standard_item*>(r)); },
    false,
    "cmd_txSpat command executed successfully.",
    "J2735R63 SPAT Test command executed successfully.",
    "SPAT loopCnt = %d\n",
    &stop_spat,
    stop_spat_func,
};

}  // namespace

void* j2735_spat_calloc(size_t count, size_t size) { return j2735_demo_calloc(kUnit, count, size); }

// item is dereferenced without a test, so null is not allowed here, although the release accepts
// it.
void _show_spat_standard_item(const spat_standard_item* item) {
    dot3_print_hold hold;
    const spat_standard_item& s = *item;
    dot3_puts("==========SPAT Message==========");
    dot3_printf("message_id = %d\n", s.message_id);
    if (s.mask_time_stamp) dot3_printf("time_stamp = %d\n", static_cast<int>(s.time_stamp));
    if (s.mask_name) j2735_demo_show_text("", "name", s.name, sizeof s.name);
    dot3_printf("intersections_num = %d\n", s.intersections_num);
    for (int i = 0; s.intersections && i < s.intersections_num; ++i) {
        char p[32];
        // The root of the prefixes: index 0 gives "intersections[0].", 17 characters, and the 32
        // bytes leave room for much larger indices.
        std::snprintf(p, sizeof p, "intersections[%d].", i);
        show_intersection(p, s.intersections[i]);
    }
    dot3_puts("===============================");
}

// Frees depth first, since each block holds the only addresses of the blocks below it. Masks play
// no part; pointers and counts alone decide what is visited, so a count must not be changed
// between fill and release. Null is reported and otherwise ignored.
void _cmd_spat_free_struct(spat_standard_item* item) {
    if (!item) {
        dot3_puts("[SPAT] Error: free_spat_struct() input is NULL");
        return;
    }
    for (int i = 0; item->intersections && i < item->intersections_num; ++i) {
        intersection_state_item& s = item->intersections[i];
        spat_free(s.enabled_lanes);
        for (int k = 0; s.states && k < s.states_num; ++k) {
            movement_state_item& m = s.states[k];
            // Speeds belong to the single event, so they are freed for each event before the event
            // array that points to them.
            for (int e = 0; m.state_time_speed && e < m.state_time_speed_num; ++e) spat_free(m.state_time_speed[e].speeds);
            spat_free(m.state_time_speed);
            release_assists(m.maneuver_assist_list, m.maneuver_assist_list_num);
        }
        spat_free(s.states);
        release_assists(s.maneuver_assist_list, s.maneuver_assist_list_num);
        // The prioritizations hang off each regional entry and have to go before the regional
        // array itself.
        for (int k = 0; s.regional && k < s.regional_num; ++k) spat_free(s.regional[k].active_prioritizations);
        spat_free(s.regional);
    }
    spat_free(item->intersections);
    // The record is freed last and the caller's pointer is left dangling, so it must not be used
    // again.
    spat_free(item);
}

int _encode_txSpat(unsigned char* buf, size_t size, size_t* length) {
    return j2735_demo_encode_sample(spat_member, buf, size, length);
}

int cmd_j2735r63_spat(cli_instance_t*, const char*, char*[], int) { return j2735_demo_loopback(spat_member); }
int cmd_txSpat(cli_instance_t*, const char*, char* argv[], int argc) { return j2735_demo_transmit(spat_member, argv, argc); }
int cmd_rxSpat(cli_instance_t*, const char*, char* argv[], int argc) { return j2735_demo_receive(spat_member, argv, argc); }
