/*
 * Supplies the BSM part of a demo whose loopback, transmit and receive runs are carried out by the
 * shared j2735_demo functions. bsm_member hands them two sample builders, the encoder and decoder,
 * the release functions, the printer and the stop flag, and the three commands pass that table on.
 * A message is a tree: the record points to an array of part II entries, and an entry points to
 * its extension, which may own further blocks. The builders hang blocks on the tree from the top
 * down, the printer follows flags and pointers, and the release functions free it from the bottom
 * up.
 */
#include "app/cmd_j2735r63_bsm.h"

#include <cstring>

#include "app/j2735_demo.h"
#include "app/j2735_demo_frames.h"
#include "j2735/bsm_extensions.h"
#include "wave/dot3_print.h"

namespace {
// Accompanies the allocations and releases made here, so the shared helpers see the same unit name
// on both sides.
constexpr const char* kUnit = "cmd_j2735r63_bsm.c";
}  // namespace

// Set by stop_bsm_func and handed to the shared code by address through bsm_member. Being atomic,
// it can be set from another thread or a timer. Nothing here puts it back to 0.
std::atomic<int> stop_bsm{0};

VOID stop_bsm_func(ULONG) { stop_bsm.store(1); }

void* j2735_bsm_calloc(size_t count, size_t size) { return j2735_demo_calloc(kUnit, count, size); }

namespace {

void bsm_free(void* block) { j2735_demo_free(kUnit, block); }

template <typename T>
T* calloc_of() {
    return j2735_demo_new<T>(kUnit);
}

// The one part-II entry of a sample, or null.
partII_item* first_part(bsm_standard_item& b) {
    // Fills the core data and then allocates an array of one entry. The count becomes 1 only after
    // the allocation has succeeded, so it does not announce an entry that is not there.
    j2735_demo_fill_core_data(b.core_data);
    b.mask_partII = 1;
    b.partII = calloc_of<partII_item>();
    if (!b.partII) return nullptr;
    b.partII_num = 1;
    return b.partII;
}

// Loopback sample: a special-vehicle extension with alerts, description and one trailer unit.
int fill_loopback(void* record) {
    // record must point to a bsm_standard_item, the type whose size bsm_member gives to the shared
    // code.
    auto& b = *static_cast<bsm_standard_item*>(record);
    partII_item* part = first_part(b);
    // A failed allocation here or further down returns at once and frees nothing. What has been
    // built stays linked in the record, where _cmd_bsm_free_struct can reach it.
    if (!part) return -MEMORY_ALLOCATE_FAIL;
    // The id and the pointer set next belong together: the printer shows an entry only when both
    // name the same extension.
    part->partII_id = SPECIAL_VEHICLE_EXT;
    part->spve = calloc_of<special_vehicle_extensions_item>();
    if (!part->spve) return -MEMORY_ALLOCATE_FAIL;
    special_vehicle_extensions_item& s = *part->spve;
    // A mask flag announces an optional field. The printer leaves out a field whose flag is 0,
    // even when a value has been stored in it.
    s.mask_vehicle_alerts = s.mask_description = s.mask_trailers = 1;
    emergency_details_item& a = s.vehicle_alerts;
    a.mask_events = a.mask_response_type = 1;
    a.ssp_rights = 31;
    a.siren_use = 3;
    a.lights_use = 7;
    a.multi = 3;
    a.events = {31, 1024};
    a.response_type = 6;
    event_description_item& d = s.description;
    d.mask_description = d.mask_priority = d.mask_heading = d.mask_extent = 1;
    d.type_event = 0;
    // The loop in show_spve prints the code below only if this count and the flag mask_description
    // are both set.
    d.description_num = 1;
    d.description[0] = 0;
    // A character constant in a field that is printed as a number: show_spve shows it as 97.
    d.priority = 'a';
    d.heading = 8;
    d.extent = 15;
    trailer_data_item& t = s.trailers;
    t.ssp_rights = 30;
    t.connection = {-1024, 28800, 1};
    // The units are a block of their own. units_num is set after the check, so that the count and
    // the pointer agree.
    t.units = calloc_of<trailer_unit_description_item>();
    if (!t.units) return -MEMORY_ALLOCATE_FAIL;
    t.units_num = 1;
    trailer_unit_description_item& u = t.units[0];
    // These eight flags cover the optional fields of a unit. The dolly mark, width, length, front
    // pivot and position offset are printed without a flag and so have to be filled in any case.
    u.mask_height = u.mask_mass = u.mask_bumper_heights = u.mask_center_of_gravity = 1;
    u.mask_rear_pivot = u.mask_rear_wheel_offset = u.mask_elevation_offset = u.mask_crumb_data = 1;
    u.is_dolly = 1;
    u.width = 1023;
    u.length = 1024;
    u.height = 127;
    u.mass = 255;
    u.bumper_heights = {0, 127};
    u.center_of_gravity = 127;
    u.front_pivot = {-1024, 0, 1};
    u.rear_pivot = {1023, 28800, 1};
    u.rear_wheel_offset = -2048;
    u.position_offset = {-2048, 2047};
    u.elevation_offset = 0xC0;
    // The deepest block of this sample, reached through partII, spve and units. It has to be freed
    // before the units array, which holds the only pointer to it.
    u.crumb_data = calloc_of<trailer_history_point_item>();
    if (!u.crumb_data) return -MEMORY_ALLOCATE_FAIL;
    u.crumb_data_num = 1;
    trailer_history_point_item& c = u.crumb_data[0];
    c.mask_elevation_offset = c.mask_heading = 1;
    c.pivot_angle = 28800;
    c.time_offset = 65535;
    c.position_offset = {2047, -2048};
    c.elevation_offset = 192;
    c.heading = 240;
    return 0;
}

// Transmit sample: a vehicle-safety extension with events, path history (initial position
// with every optional part, one crumb), path prediction and lights.
int fill_transmit(void* record) {
    auto& b = *static_cast<bsm_standard_item*>(record);
    partII_item* part = first_part(b);
    if (!part) return -MEMORY_ALLOCATE_FAIL;
    // The other sample carries a special-vehicle extension, so the two exercise different branches
    // of the printer and of the release code.
    part->partII_id = VEHICLE_SAFETY_EXT;
    part->vse = calloc_of<vehicle_safety_extensions_item>();
    if (!part->vse) return -MEMORY_ALLOCATE_FAIL;
    vehicle_safety_extensions_item& v = *part->vse;
    v.mask_events = v.mask_path_history = v.mask_path_prediction = v.mask_lights = 1;
    v.events = 1024;
    v.path_prediction = {32767, 200};
    v.lights = 256;
    // Linked into the extension before it is filled, so that release_vse finds the block even if
    // filling it fails.
    v.path_history = calloc_of<path_history_item>();
    if (!v.path_history) return -MEMORY_ALLOCATE_FAIL;
    // The helper's code becomes the result of the whole sample.
    return j2735_demo_fill_path_history(kUnit, *v.path_history, {7, 7, 3});
}

// p is the path printed in front of the field names, such as "partII[0].vse->", which lets a line
// be understood on its own.
void show_vse(const char* p, const vehicle_safety_extensions_item& v) {
    if (v.mask_events) dot3_printf("%sevents = %hu\n", p, v.events);
    // Path history is a separate block, so its pointer is tested as well as its flag; the fields
    // around it are part of the extension and need the flag only.
    if (v.mask_path_history && v.path_history) j2735_demo_show_path_history(p, *v.path_history);
    if (v.mask_path_prediction) {
        dot3_printf("%spath_prediction.radius_of_curve = %d\n", p, v.path_prediction.radius_of_curve);
        dot3_printf("%spath_prediction.confidence = %d\n", p, v.path_prediction.confidence);
    }
    if (v.mask_lights) dot3_printf("%slights = %hu\n", p, v.lights);
}

void show_pivot(const char* p, const char* field, const pivot_point_description_item& v, const char* pivots) {
    dot3_printf("%s%s.pivot_offset = %hi\n", p, field, v.pivot_offset);
    dot3_printf("%s%s.pivot_angle = %hu\n", p, field, v.pivot_angle);
    char format[48];
    // The format is built at run time. The doubled percent signs come out as %s and the single one
    // takes the caller's conversion, so "%d" gives "%s%s.pivots = %d" and a newline. pivots must
    // therefore be one conversion that suits the field.
    std::snprintf(format, sizeof format, "%%s%%s.pivots = %s\n", pivots);
    dot3_printf(format, p, field, v.pivots);
}

void show_unit(const char* p, const trailer_unit_description_item& u) {
    dot3_printf("%sis_dolly = %d\n", p, u.is_dolly);
    dot3_printf("%swidth = %hu\n", p, u.width);
    dot3_printf("%slength = %hu\n", p, u.length);
    if (u.mask_height) dot3_printf("%sheight = %d\n", p, u.height);
    if (u.mask_mass) dot3_printf("%smass = %d\n", p, u.mass);
    if (u.mask_bumper_heights) {
        dot3_printf("%sbumper_heights.front = %d\n", p, u.bumper_heights.front);
        dot3_printf("%sbumper_heights.rear = %d\n", p, u.bumper_heights.rear);
    }
    if (u.mask_center_of_gravity) dot3_printf("%scenter_of_gravity = %d\n", p, u.center_of_gravity);
    show_pivot(p, "front_pivot", u.front_pivot, "%d");
    if (u.mask_rear_pivot) show_pivot(p, "rear_pivot", u.rear_pivot, "%d");
    if (u.mask_rear_wheel_offset) dot3_printf("%srear_wheel_offset = %hi\n", p, u.rear_wheel_offset);
    dot3_printf("%sposition_offset.x = %d\n", p, u.position_offset.x);
    dot3_printf("%sposition_offset.y = %d\n", p, u.position_offset.y);
    if (u.mask_elevation_offset) dot3_printf("%selevation_offset = %d\n", p, u.elevation_offset);
    // The flag and the pointer are part of the loop condition, so a list that is absent or was not
    // allocated simply gives no pass.
    for (int m = 0; u.mask_crumb_data && u.crumb_data && m < u.crumb_data_num; ++m) {
        const trailer_history_point_item& c = u.crumb_data[m];
        char q[200];
        // Extends the path of the unit: the first crumb of the first unit prints under
        // "partII[0].spve->trailers.units[0].crumb_data[0]." when the entry is the first one.
        std::snprintf(q, sizeof q, "%scrumb_data[%d].", p, m);
        dot3_printf("%spivot_angle = %hu\n", q, c.pivot_angle);
        dot3_printf("%stime_offset = %hu\n", q, c.time_offset);
        dot3_printf("%sposition_offset.x = %d\n", q, c.position_offset.x);
        dot3_printf("%sposition_offset.y = %d\n", q, c.position_offset.y);
        if (c.mask_elevation_offset) dot3_printf("%selevation_offset = %d\n", q, c.elevation_offset);
        if (c.mask_heading) dot3_printf("%sheading = %d\n", q, c.heading);
    }
}

void show_spve(const char* p, const special_vehicle_extensions_item& s) {
    if (s.mask_vehicle_alerts) {
        const emergency_details_item& a = s.vehicle_alerts;
        dot3_printf("%svehicle_alerts.ssp_rights = %d\n", p, a.ssp_rights);
        dot3_printf("%svehicle_alerts.siren_use = %d\n", p, a.siren_use);
        dot3_printf("%svehicle_alerts.lights_use = %d\n", p, a.lights_use);
        dot3_printf("%svehicle_alerts.multi = %d\n", p, a.multi);
        // The events have a flag of their own inside the alerts, so alerts can be present without
        // them; the four values above are printed whenever there are alerts.
        if (a.mask_events) {
            dot3_printf("%svehicle_alerts.events.ssp_rights = %d\n", p, a.events.ssp_rights);
            dot3_printf("%svehicle_alerts.events.event = %hu\n", p, a.events.event);
        }
        if (a.mask_response_type) dot3_printf("%svehicle_alerts.response_type = %d\n", p, a.response_type);
    }
    if (s.mask_description) {
        const event_description_item& d = s.description;
        dot3_printf("%sdescription.type_event = %hu\n", p, d.type_event);
        // The fixed limit of 8 applies on top of the count, so a larger description_num does not
        // lead the loop beyond eight codes.
        for (int k = 0; d.mask_description && k < d.description_num && k < 8; ++k)
            dot3_printf("%sdescription.description[%d] = %hu\n", p, k, d.description[k]);
        if (d.mask_priority) dot3_printf("%sdescription.priority = %d\n", p, d.priority);
        if (d.mask_heading) dot3_printf("%sdescription.heading = %hu\n", p, d.heading);
        if (d.mask_extent) dot3_printf("%sdescription.extent = %d\n", p, d.extent);
    }
    if (s.mask_trailers) {
        const trailer_data_item& t = s.trailers;
        char q[160];
        dot3_printf("%strailers.ssp_rights = %d\n", p, t.ssp_rights);
        // This prefix has no dot at its end because the field name ".connection" brings one. The
        // result is "trailers.connection.pivot_offset" and so on, after the entry's own path.
        std::snprintf(q, sizeof q, "%strailers", p);
        show_pivot(q, ".connection", t.connection, "%hi");
        for (int k = 0; t.units && k < t.units_num; ++k) {
            // Reuses the buffer, which is possible because show_pivot has finished with the
            // earlier prefix. This time the dot is included, as show_unit adds bare field names.
            std::snprintf(q, sizeof q, "%strailers.units[%d].", p, k);
            show_unit(q, t.units[k]);
        }
    }
}

// Neither sample builds this extension, so it is printed only for records that were filled in some
// other way, such as by the decoder. The outer flags select a group and the inner flags the
// optional fields within it.
void show_suve(const char* p, const supplemental_vehicle_extensions_item& s) {
    if (s.mask_classification) dot3_printf("%sclassification = %d\n", p, s.classification);
    if (s.mask_class_details) {
        const vehicle_classification_item& k = s.class_details;
        if (k.mask_key_type) dot3_printf("%sclass_details.key_type = %d\n", p, k.key_type);
        if (k.mask_role) dot3_printf("%sclass_details.role = %d\n", p, k.role);
        if (k.mask_iso3883) dot3_printf("%sclass_details.iso3883 = %d\n", p, k.iso3883);
        if (k.mask_hpms_type) dot3_printf("%sclass_details.hpms_type = %d\n", p, k.hpms_type);
        if (k.mask_vehicle_type) dot3_printf("%sclass_details.vehicle_type = %hu\n", p, k.vehicle_type);
        if (k.mask_response_equip) dot3_printf("%sclass_details.response_equip = %hu\n", p, k.response_equip);
        if (k.mask_responder_type) dot3_printf("%sclass_details.responder_type = %hu\n", p, k.responder_type);
        if (k.mask_fuel_type) dot3_printf("%sclass_details.fuel_type = %d\n", p, k.fuel_type);
    }
    if (s.mask_vehicle_data) {
        const vehicle_data_item& v = s.vehicle_data;
        if (v.mask_height) dot3_printf("%svehicle_data.height = %d\n", p, v.height);
        if (v.mask_bumpers) {
            dot3_printf("%svehicle_data.bumpers.front = %d\n", p, v.bumpers.front);
            dot3_printf("%svehicle_data.bumpers.rear = %d\n", p, v.bumpers.rear);
        }
        if (v.mask_mass) dot3_printf("%svehicle_data.mass = %d\n", p, v.mass);
        if (v.mask_trailer_weight) dot3_printf("%svehicle_data.trailer_weight = %hu\n", p, v.trailer_weight);
    }
    if (s.mask_weather_report) {
        const weather_report_item& w = s.weather_report;
        dot3_printf("%sweather_report.is_raining = %d\n", p, w.is_raining);
        if (w.mask_rain_rate) dot3_printf("%sweather_report.rain_rate = %hu\n", p, w.rain_rate);
        if (w.mask_precip_situation) dot3_printf("%sweather_report.precip_situation = %d\n", p, w.precip_situation);
        if (w.mask_solar_radiation) dot3_printf("%sweather_report.solar_radiation = %hu\n", p, w.solar_radiation);
        if (w.mask_friction) dot3_printf("%sweather_report.friction = %d\n", p, w.friction);
        if (w.mask_road_friction) dot3_printf("%sweather_report.road_friction = %d\n", p, w.road_friction);
    }
    if (s.mask_weather_probe) {
        const weather_probe_item& w = s.weather_probe;
        if (w.mask_air_temp) dot3_printf("%sweather_probe.air_temp = %d\n", p, w.air_temp);
        if (w.mask_air_pressure) dot3_printf("%sweather_probe.air_pressure = %d\n", p, w.air_pressure);
        // The front wiper values come with the group itself, while the two rear values have
        // separate flags and can be missing one by one.
        if (w.mask_rain_rates) {
            const wiper_set_item& r = w.rain_rates;
            dot3_printf("%sweather_probe.rain_rates.status_front = %d\n", p, r.status_front);
            dot3_printf("%sweather_probe.rain_rates.rate_front = %d\n", p, r.rate_front);
            if (r.mask_status_rear) dot3_printf("%sweather_probe.rain_rates.status_rear = %d\n", p, r.status_rear);
            if (r.mask_rate_rear) dot3_printf("%sweather_probe.rain_rates.rate_rear = %d\n", p, r.rate_rear);
        }
    }
    if (s.mask_obstacle) {
        const obstacle_detection_item& o = s.obstacle;
        char q[160];
        dot3_printf("%sobstacle.ob_dist = %hu\n", p, o.ob_dist);
        dot3_printf("%sobstacle.ob_direct = %hu\n", p, o.ob_direct);
        if (o.mask_description) dot3_printf("%sobstacle.description = %hu\n", p, o.description);
        if (o.mask_location_details) dot3_printf("%sobstacle.location_details = %hu\n", p, o.location_details);
        // The date and time have no flag here and are printed with any obstacle. The prefix ends
        // in a dot, ready for the field names that the shared helper adds.
        std::snprintf(q, sizeof q, "%sobstacle.date_time.", p);
        j2735_demo_show_date_time(q, o.date_time);
        if (o.mask_vert_event) dot3_printf("%sobstacle.vert_event = %d\n", p, o.vert_event);
    }
    if (s.mask_status) {
        dot3_printf("%sstatus.status_details = %hu\n", p, s.status.status_details);
        if (s.status.mask_location_details)
            dot3_printf("%sstatus.location_details = %hu\n", p, s.status.location_details);
    }
    // Here too a fixed limit, 20, bounds the loop whatever speed_profile_num says.
    for (int k = 0; s.mask_speed_profile && k < s.speed_profile_num && k < 20; ++k)
        dot3_printf("%sspeed_profile[%d] = %d\n", p, k, s.speed_profile[k]);
    if (s.mask_the_rtcm) {
        const rtcm_package_item& r = s.the_rtcm;
        if (r.mask_rtcm_header) {
            dot3_printf("%sthe_rtcm.rtcm_header.status = %d\n", p, r.rtcm_header.status);
            dot3_printf("%sthe_rtcm.rtcm_header.offset_set.ant_offset_x = %hi\n", p, r.rtcm_header.offset_set.ant_offset_x);
            dot3_printf("%sthe_rtcm.rtcm_header.offset_set.ant_offset_y = %hi\n", p, r.rtcm_header.offset_set.ant_offset_y);
            dot3_printf("%sthe_rtcm.rtcm_header.offset_set.ant_offset_z = %hi\n", p, r.rtcm_header.offset_set.ant_offset_z);
        }
        // The messages are tested apart from the header, so either can be shown without the other.
        for (int k = 0; r.msgs && k < r.msgs_num; ++k) {
            char q[200];
            std::snprintf(q, sizeof q, "%sthe_rtcm.msgs[%d]", p, k);
            j2735_demo_show_text(q, "", r.msgs[k].rtcm_message, sizeof r.msgs[k].rtcm_message);
        }
    }
}

// Frees from the inside out: first what the path history owns, then the history, then the
// extension. In another order a pointer would be read from a block that has already been freed.
void release_vse(vehicle_safety_extensions_item* v) {
    if (!v) return;
    if (path_history_item* h = v->path_history) {
        j2735_demo_release_path_history(kUnit, *h);
        bsm_free(h);
    }
    bsm_free(v);
}

void release_spve(special_vehicle_extensions_item* s) {
    if (!s) return;
    // The crumbs of the units go first, while the units array that holds their pointers is still
    // readable. The trailers structure itself is embedded in the extension and goes with it.
    for (int k = 0; s->trailers.units && k < s->trailers.units_num; ++k) bsm_free(s->trailers.units[k].crumb_data);
    bsm_free(s->trailers.units);
    bsm_free(s);
}

void release_suve(supplemental_vehicle_extensions_item* s) {
    if (!s) return;
    // The message array is the one inner block released here; it must go before the extension that
    // points to it.
    bsm_free(s->the_rtcm.msgs);
    bsm_free(s);
}

// The table is filled by position, so the order must follow the fields of j2735_demo_member. The
// small functions only cast the untyped record back to bsm_standard_item. The codec's release
// function and _cmd_bsm_free_struct are separate entries; the second one returns blocks under
// kUnit, as the sample builders allocate them.
const j2735_demo_member bsm_member = {
    "BSM",
    "bsm",
    "Bsm",
    kUnit,
    sizeof(bsm_standard_item),
    fill_loopback,
    fill_transmit,
    [](void* r, unsigned char* buf, size_t size, size_t* length, unsigned char level) {
        return j2735r63_bsm_encode(static_cast<bsm_standard_item*>(r), buf, size, length, level);
    },
    [](void* r, unsigned char* buf, size_t size, unsigned char level) {
        return j2735r63_bsm_decode(static_cast<bsm_standard_item*>(r), buf, size, level);
    },
    [](void* r) { j2735r63_bsm_free_struct(static_cast<bsm_standard_item*>(r)); },
    [](void* r) { _cmd_bsm_free_struct(static_cast<bsm_standard_item*>(r)); },
    [](const void* r) { _show_bsm_standard_item(static_cast<const bsm_standard_item*>(r)); },
    true,
    "cmd_txBsmPartIIStatus command executed successfully.",
    "J2735R63 BSM Test command executed successfully.",
    "BSM loopCnt = %d\n",
    &stop_bsm,
    stop_bsm_func,
};

}  // namespace

void _show_bsm_standard_item(const bsm_standard_item* item) {
    // This object lives until the function returns and so spans the whole printout, from the
    // heading to the closing line.
    dot3_print_hold hold;
    dot3_puts("==========BSM Message==========");
    dot3_printf("message_id = %d\n", item->message_id);
    j2735_demo_show_core_data("core_data.", item->core_data);
    for (int i = 0; item->mask_partII && item->partII && i < item->partII_num; ++i) {
        const partII_item& part = item->partII[i];
        // Large enough for the longest path: 7 characters before the index, up to 10 digits, 8
        // characters after it and the terminating zero make 26.
        char p[32];
        // An entry with an unknown id, or with a null pointer for its id, matches no branch. It is
        // passed over without a message and the loop goes on to the next.
        if (part.partII_id == VEHICLE_SAFETY_EXT && part.vse) {
            std::snprintf(p, sizeof p, "partII[%d].vse->", i);
            show_vse(p, *part.vse);
        } else if (part.partII_id == SPECIAL_VEHICLE_EXT && part.spve) {
            std::snprintf(p, sizeof p, "partII[%d].spve->", i);
            show_spve(p, *part.spve);
        } else if (part.partII_id == SUPPLEMENTAL_VEHICLE_EXT && part.suve) {
            std::snprintf(p, sizeof p, "partII[%d].suve->", i);
            show_suve(p, *part.suve);
        }
    }
    dot3_puts("===============================");
}

void _cmd_bsm_free_struct(bsm_standard_item* item) {
    if (!item) return;
    for (int i = 0; item->partII && i < item->partII_num; ++i) {
        // The three pointers are released whatever partII_id says. Each release function returns
        // on null, so the pointers that an entry does not use must be null and not left undefined.
        release_vse(item->partII[i].vse);
        release_spve(item->partII[i].spve);
        release_suve(item->partII[i].suve);
    }
    bsm_free(item->partII);
    // The record itself is freed as well, so it must be a block from the demo allocator and not a
    // local object, and the caller's pointer is dead afterwards.
    bsm_free(item);
}

int _encode_txBsm(unsigned char* buf, size_t size, size_t* length) {
    // The buffer stays with the caller; the helper reports the outcome by its return value and
    // through length.
    return j2735_demo_encode_sample(bsm_member, buf, size, length);
}

// The loopback run ignores the typed words, whereas the transmit and receive commands below pass
// theirs on for the shared code to interpret.
int cmd_j2735r63_bsm(cli_instance_t*, const char*, char*[], int) { return j2735_demo_loopback(bsm_member); }
int cmd_txBsm(cli_instance_t*, const char*, char* argv[], int argc) { return j2735_demo_transmit(bsm_member, argv, argc); }
int cmd_rxBsm(cli_instance_t*, const char*, char* argv[], int argc) { return j2735_demo_receive(bsm_member, argv, argc); }
