// The TIM member's sample (one data frame: a further-information identifier, one region with
// an XY offset path of two nodes, a work zone of one ITIS code), its print-out and release.
#include <cstring>
#include <string>

#include "app/j2735/j2735_samples.h"
#include "app/j2735/sample_alloc.h"
#include "tarvel/libc/fw_libc.h"

namespace j2735_demo {

namespace {

// Same contract as a plain error return: it reports and hands back the negated code, and leaves
// the partly built record to the caller.
int memory_fail() {
    fw::puts("[TIM] Error: MEMORY_ALLOCATE_FAIL");
    return -MEMORY_ALLOCATE_FAIL;
}

// Takes the element type from the pointer, so the block size follows the field's type. The slot is
// written on failure too and is then null. No constructor runs on the zeroed bytes, so T must be a
// plain structure that is valid when all zero.
template <typename T>
bool allocate(T*& slot, unsigned count) {
    slot = static_cast<T*>(j2735_tim_calloc(count, sizeof(T)));
    return slot != nullptr;
}

// A path prefix for the lines below one element: "<base>[<index>]" or "<base>.<name>".
std::string at(const std::string& base, const char* name, int index = -1) {
    // An empty base drops the dot: at("", "data_frames", 0) gives "data_frames[0]", and passing
    // that on with "regions" and 0 gives "data_frames[0].regions[0]".
    std::string p = base.empty() ? name : base + "." + name;
    // A negative index, the default, means the element is not part of an array and gets no
    // brackets.
    return index < 0 ? p : p + "[" + std::to_string(index) + "]";
}

// Prints the count as it stands but at most four entries: a count of 6 shows regional_num = 6 and
// then entries 0 to 3. The entries pointer is not tested, so callers check the regional mask
// first.
void regional_lines(const std::string& p, const regional_extension_item* entries, unsigned count) {
    // The joined string is a temporary that lives until the end of this statement, long enough for
    // the call. Keeping its c_str() in a variable for later lines would leave a dangling pointer.
    fw::printf("%sregional_num = %d\n", p.empty() ? "" : (p + ".").c_str(), static_cast<int>(count));
    for (unsigned i = 0; i < count && i < 4; ++i) {
        std::string e = at(p, "regional", static_cast<int>(i));
        fw::printf("%s.region_id = %d\n", e.c_str(), entries[i].region_id);
        fw::printf("%s.reg_ext_value = %d\n", e.c_str(), entries[i].reg_ext_value);
    }
}

// Serves anchors, circle centres and the road sign position; the caller decides whether the
// position is present, and this routine tests only the flags inside it.
void position_lines(const std::string& p, const position3d_item& pos) {
    fw::printf("%s.lat = %ld\n", p.c_str(), static_cast<long>(pos.lat));
    fw::printf("%s.longitude = %ld\n", p.c_str(), static_cast<long>(pos.longitude));
    if (pos.mask_elevation) fw::printf("%s.elevation = %d\n", p.c_str(), static_cast<int>(pos.elevation));
    if (pos.mask_regional) regional_lines(p, pos.regional, pos.regional_num);
}

// The centre goes one level deeper in the path, while radius and units stay on the circle's own
// level.
void circle_lines(const std::string& p, const circle_item& c) {
    position_lines(p + ".center", c.center);
    fw::printf("%s.radius = %hu\n", p.c_str(), c.radius);
    fw::printf("%s.units = %d\n", p.c_str(), c.units);
}

// Handles two kinds of content: plain byte lists, which share one loop, and data entries, each of
// which carries a choice that selects its value or its own nested array.
void attribute_lines(const std::string& p, const node_attribute_setXY_item& a) {
    // One row per optional list, in print order. A further byte list needs just another row here,
    // with its flag, name, count and pointer kept together.
    const struct {
        bool present;
        const char* name;
        uint8_t count;
        const uint8_t* values;
    } lists[] = {{a.mask_local_node != 0, "local_node", a.local_node_num, a.local_node},
                 {a.mask_disabled != 0, "disabled", a.disabled_num, a.disabled},
                 {a.mask_enabled != 0, "enabled", a.enabled_num, a.enabled}};
    // A list whose flag is clear, whose pointer is null or whose count is 0 gives no lines at all.
    for (const auto& l : lists)
        for (unsigned i = 0; l.present && l.values && i < l.count; ++i)
            fw::printf("%s[%u] = %d\n", at(p, l.name).c_str(), i, l.values[i]);
    for (unsigned i = 0; a.mask_data && a.data && i < a.data_num; ++i) {
        const lane_data_attribute_item& d = a.data[i];
        std::string e = at(p, "data", static_cast<int>(i));
        // These values and the names below are parallel tables in the order of the choice values,
        // starting at 1. Choice 5, the lane angle, reads index 4 in both.
        const int32_t values[] = {d.path_end_point_angle, d.lane_crown_point_center, d.lane_crown_point_left,
                                  d.lane_crown_point_right, d.lane_angle};
        static const char* const names[] = {"path_end_point_angle", "lane_crown_point_center", "lane_crown_point_left",
                                            "lane_crown_point_right", "lane_angle"};
        unsigned c = d.lane_data_attribute_choice;
        // The scalar choices form one unbroken range; the speed limit and regional choices are
        // arrays and have their own loops below.
        if (c >= LANE_DATA_ATTRIBUTE_PATHENDPOINTANGLE && c <= LANE_DATA_ATTRIBUTE_LANEANGLE)
            fw::printf("%s.%s = %d\n", e.c_str(), names[c - 1], static_cast<int>(values[c - 1]));
        // The choice is part of the loop condition, so for another kind of entry the body does not
        // run and the array pointer is not followed.
        for (unsigned k = 0; c == LANE_DATA_ATTRIBUTE_SPEEDLIMITS && d.speed_limits && k < d.speed_limits_num; ++k) {
            fw::printf("%s.speed_limits[%u].type = %d\n", e.c_str(), k, d.speed_limits[k].type);
            fw::printf("%s.speed_limits[%u].speed = %d\n", e.c_str(), k, static_cast<int>(d.speed_limits[k].speed));
        }
        for (unsigned k = 0; c == LANE_DATA_ATTRIBUTE_REGIONAL && d.regional && k < d.regional_num; ++k)
            fw::printf("%s.regional[%u].region_id = %d\n", e.c_str(), k, d.regional[k].region_id);
    }
    if (a.mask_d_width) fw::printf("%s.d_width = %d\n", p.c_str(), static_cast<int>(a.d_width));
    if (a.mask_d_elevation) fw::printf("%s.d_elevation = %d\n", p.c_str(), static_cast<int>(a.d_elevation));
}

// Prints the delta in whichever form its choice names, then the node's attributes when flagged. A
// choice outside both branches leaves just the choice line.
void node_xy_lines(const std::string& p, const nodeXY_item& n) {
    const node_offset_pointXY_item& d = n.delta;
    fw::printf("%s.delta.choice = %d\n", p.c_str(), d.choice);
    // The six members share one type, so an array of pointers lets the choice pick one. The order
    // matters: choice 4 reads xy[3], which must be node_xy4, because the choice is also printed as
    // the number in the name.
    const node_xy_item* xy[] = {&d.node_xy1, &d.node_xy2, &d.node_xy3, &d.node_xy4, &d.node_xy5, &d.node_xy6};
    if (d.choice >= NODE_OFFSET_POINTXY_XY1 && d.choice <= NODE_OFFSET_POINTXY_XY6) {
        fw::printf("%s.delta.node_xy%d.x = %d\n", p.c_str(), d.choice, static_cast<int>(xy[d.choice - 1]->x));
        fw::printf("%s.delta.node_xy%d.y = %d\n", p.c_str(), d.choice, static_cast<int>(xy[d.choice - 1]->y));
    } else if (d.choice == NODE_OFFSET_POINTXY_LATLON) {
        fw::printf("%s.delta.node_lat_lon.lon = %ld\n", p.c_str(), static_cast<long>(d.node_lat_lon.lon));
        fw::printf("%s.delta.node_lat_lon.lat = %ld\n", p.c_str(), static_cast<long>(d.node_lat_lon.lat));
    }
    if (n.mask_attributes) attribute_lines(p + ".attributes", n.attributes);
}

// Each axis offset comes in a small or a large form, and only the form its choice names is
// printed. Rotation and the two scales depend on their flags.
void computed_lines(const std::string& p, const computed_lane_item& c) {
    fw::printf("%s.reference_lane_id = %d\n", p.c_str(), c.reference_lane_id);
    const offset_xaxis_item_t& x = c.offset_xaxis_item;
    fw::printf("%s.offset_xaxis_item.offset_xaxis_choice = %d\n", p.c_str(), x.offset_xaxis_choice);
    if (x.offset_xaxis_choice == OFFSET_XAXIS_SMALL) fw::printf("%s.offset_xaxis_item.small = %d\n", p.c_str(), static_cast<int>(x.small));
    if (x.offset_xaxis_choice == OFFSET_XAXIS_LARGE) fw::printf("%s.offset_xaxis_item.large = %d\n", p.c_str(), static_cast<int>(x.large));
    const offset_yaxis_item_t& y = c.offset_yaxis_item;
    if (y.offset_yaxis_choice == OFFSET_YAXIS_SMALL) fw::printf("%s.offset_yaxis_item.small = %d\n", p.c_str(), static_cast<int>(y.small));
    if (y.offset_yaxis_choice == OFFSET_YAXIS_LARGE) fw::printf("%s.offset_yaxis_item.large = %d\n", p.c_str(), static_cast<int>(y.large));
    if (c.mask_rotate_xy) fw::printf("%s.rotate_xy = %d\n", p.c_str(), static_cast<int>(c.rotate_xy));
    if (c.mask_scale_xaxis) fw::printf("%s.scale_xaxis = %d\n", p.c_str(), static_cast<int>(c.scale_xaxis));
    if (c.mask_scale_yaxis) fw::printf("%s.scale_yaxis = %d\n", p.c_str(), static_cast<int>(c.scale_yaxis));
}

// The nodes or the computed lane of an XY list (the caller prints the choice line if any).
void node_list_xy_lines(const std::string& p, const node_listXY_item& l) {
    // The choice decides which member is meaningful: the node array or the computed lane. Any
    // other value prints nothing, which also covers a zeroed list.
    if (l.node_list_choice == NODE_LISTXY_NODES) {
        fw::printf("%s.nodes_num = %d\n", p.c_str(), l.nodes_num);
        for (unsigned i = 0; l.nodes && i < l.nodes_num; ++i) node_xy_lines(at(p, "nodes", static_cast<int>(i)), l.nodes[i]);
    } else if (l.node_list_choice == NODE_LISTXY_COMPUTED) {
        computed_lines(p + ".computed", l.computed);
    }
}

// Counterpart of node_xy_lines for the LL offsets. Each case prints longitude and latitude, or the
// two regional fields, with one call, so the prefix is passed twice and the arguments must keep
// alternating with the formats.
void node_ll_lines(const std::string& p, const nodeLL_item& n) {
    const node_offset_pointLL_item& d = n.delta;
    const char* s = p.c_str();
    switch (d.choice) {
        case NODE_OFFSET_POINTLL_LL1:
            fw::printf("%s.delta.node_ll1.lon = %hi\n%s.delta.node_ll1.lat = %hi\n", s, d.node_ll1.lon, s, d.node_ll1.lat);
            break;
        case NODE_OFFSET_POINTLL_LL2:
            fw::printf("%s.delta.node_ll2.lon = %hi\n%s.delta.node_ll2.lat = %hi\n", s, d.node_ll2.lon, s, d.node_ll2.lat);
            break;
        case NODE_OFFSET_POINTLL_LL3:
            fw::printf("%s.delta.node_ll3.lon = %d\n%s.delta.node_ll3.lat = %d\n", s, static_cast<int>(d.node_ll3.lon), s,
                       static_cast<int>(d.node_ll3.lat));
            break;
        case NODE_OFFSET_POINTLL_LL4:
        case NODE_OFFSET_POINTLL_LL5:
        case NODE_OFFSET_POINTLL_LL6: {
            const node_lat_lon_item* v[] = {&d.node_ll4, &d.node_ll5, &d.node_ll6};
            // Relies on LL4, LL5 and LL6 being consecutive values: LL5 gives index 1 and so
            // node_ll5. The case labels above keep the index within 0 to 2.
            const node_lat_lon_item& ll = *v[d.choice - NODE_OFFSET_POINTLL_LL4];
            fw::printf("%s.delta.node_ll%d.lon = %ld\n%s.delta.node_ll%d.lat = %ld\n", s, d.choice, static_cast<long>(ll.lon), s,
                       d.choice, static_cast<long>(ll.lat));
            break;
        }
        case NODE_OFFSET_POINTLL_LATLON:
            fw::printf("%s.delta.node_lat_lon.lon = %ld\n%s.delta.node_lat_lon.lat = %ld\n", s,
                       static_cast<long>(d.node_lat_lon.lon), s, static_cast<long>(d.node_lat_lon.lat));
            break;
        case NODE_OFFSET_POINTLL_REGIONAL:
            fw::printf("%s.delta.regional.region_id = %d\n%s.delta.regional.reg_ext_value = %d\n", s, d.regional.region_id, s,
                       d.regional.reg_ext_value);
            break;
        // An unknown choice is passed over without a line, so one odd node does not stop the rest
        // of the list from printing.
        default:
            break;
    }
}

// Splits on the offset choice: an XY list goes through node_list_xy_lines, which also knows
// computed lanes, while an LL list is printed here because its nodes are of another type.
void path_lines(const std::string& p, const offset_system_item& path) {
    if (path.mask_scale) fw::printf("%s.scale = %d\n", p.c_str(), path.scale);
    fw::printf("%s.offset_choice = %d\n", p.c_str(), path.offset_choice);
    if (path.offset_choice == OFFSETSYSTEM__OFFSET_XY) {
        fw::printf("%s.xy.node_list_choice = %d\n", p.c_str(), path.xy.node_list_choice);
        node_list_xy_lines(p + ".xy", path.xy);
    } else if (path.offset_choice == OFFSETSYSTEM__OFFSET_LL) {
        fw::printf("%s.ll.node_list_choice = %d\n", p.c_str(), path.ll.node_list_choice);
        // For LL, node output exists for the node-array choice alone, so the count and array are
        // not read for another value.
        if (path.ll.node_list_choice != NODE_LISTLL_NODES) return;
        fw::printf("%s.ll.nodes_num = %d\n", p.c_str(), path.ll.nodes_num);
        for (unsigned i = 0; path.ll.nodes && i < path.ll.nodes_num; ++i)
            node_ll_lines(at(p + ".ll", "nodes", static_cast<int>(i)), path.ll.nodes[i]);
    }
}

// Prints direction and extent, then the one area the choice names: a shape point set, a circle or
// a region point set. The last two letters of the path change with it, so a line shows which area
// it came from.
void old_region_lines(const std::string& p, const valid_region_item& r) {
    fw::printf("%s.direction = %hi\n", p.c_str(), r.direction);
    if (r.mask_extent) fw::printf("%s.extent = %d\n", p.c_str(), r.extent);
    fw::printf("%s.area_choice = %d\n", p.c_str(), r.area_choice);
    if (r.area_choice == VALID_REGION__AREA_SHAPE_POINT_SET) {
        const shape_point_set_item& s = r.shape_point_set;
        std::string q = p + ".shape_point_set";
        if (s.mask_anchor) position_lines(q + ".anchor", s.anchor);
        if (s.mask_lane_width) fw::printf("%s.lane_width = %hu\n", q.c_str(), s.lane_width);
        if (s.mask_directionality) fw::printf("%s.directionality = %d\n", q.c_str(), s.directionality);
        // Here the list goes straight to the shared routine without a choice line of its own; the
        // lines that follow tell nodes from a computed lane.
        node_list_xy_lines(q + ".node_list", s.node_list);
    } else if (r.area_choice == VALID_REGION__AREA_CIRCLE) {
        circle_lines(p + ".circle", r.circle);
    } else if (r.area_choice == VALID_REGION__AREA_REGION_POINT_SET) {
        const region_point_set_item& s = r.region_point_set;
        std::string q = p + ".region_point_set";
        if (s.mask_anchor) position_lines(q + ".anchor", s.anchor);
        if (s.mask_scale) fw::printf("%s.scale = %d\n", q.c_str(), s.scale);
        fw::printf("%s.node_list_num = %d\n", q.c_str(), s.node_list_num);
        // The x and y offsets are printed for each node, the z offset only when that node's own
        // flag is set, so neighbouring nodes may differ in their number of lines.
        for (unsigned i = 0; s.node_list && i < s.node_list_num; ++i) {
            std::string e = at(q, "node_list", static_cast<int>(i));
            fw::printf("%s.x_offset = %hi\n%s.y_offset = %hi\n", e.c_str(), s.node_list[i].x_offset, e.c_str(),
                       s.node_list[i].y_offset);
            if (s.node_list[i].mask_z_offset) fw::printf("%s.z_offset = %hi\n", e.c_str(), s.node_list[i].z_offset);
        }
    }
}

// Prints one region: the optional identification and lane fields, then the description, then
// regional entries. Nearly everything depends on a mask, so an empty region may print nothing at
// all.
void region_lines(const std::string& p, const geographical_path_item& r) {
    // Points into p, which the caller keeps alive and nothing here changes, so it stays valid to
    // the end of the routine.
    const char* s = p.c_str();
    // The precision stops the read after 63 characters even when no zero byte comes earlier. The
    // other texts of this member are bounded in the same way.
    if (r.mask_name) fw::printf("%s.name = %.63s\n", s, r.name);
    if (r.mask_id) {
        if (r.id.mask_region) fw::printf("%s.id.region = %d\n", s, static_cast<int>(r.id.region));
        fw::printf("%s.id.id = %d\n", s, static_cast<int>(r.id.id));
    }
    if (r.mask_anchor) position_lines(p + ".anchor", r.anchor);
    if (r.mask_lane_width) fw::printf("%s.lane_width = %hu\n", s, r.lane_width);
    if (r.mask_directionality) fw::printf("%s.directionality = %d\n", s, r.directionality);
    if (r.mask_closed_path) fw::printf("%s.closed_path = %d\n", s, r.closed_path);
    if (r.mask_direction) fw::printf("%s.direction = %hi\n", s, r.direction);
    // The description choice is read only under its flag; it then leads to one of three forms: the
    // offset path, the geometry or the old region.
    if (r.mask_description) {
        fw::printf("%s.description_choice = %d\n", s, r.description_choice);
        if (r.description_choice == GEOGRAPHICALPATH__DESCRIPTION_PATH) path_lines(p + ".path", r.path);
        if (r.description_choice == GEOGRAPHICALPATH__DESCRIPTION_GEOMETRY) {
            // The geometry has direction, extent and lane width fields of its own, so they are
            // printed under the ".geometry" prefix to keep them apart from the region's fields of
            // the same names.
            const geometric_projection_item& g = r.geometry;
            std::string q = p + ".geometry";
            fw::printf("%s.direction = %hi\n", q.c_str(), g.direction);
            if (g.mask_extent) fw::printf("%s.extent = %d\n", q.c_str(), g.extent);
            if (g.mask_lane_width) fw::printf("%s.lane_width = %hu\n", q.c_str(), g.lane_width);
            circle_lines(q + ".circle", g.circle);
            if (g.mask_regional) regional_lines(q, g.regional, g.regional_num);
        }
        if (r.description_choice == GEOGRAPHICALPATH__DESCRIPTION_OLDREGION) old_region_lines(p + ".old_region", r.old_region);
    }
    if (r.mask_regional) regional_lines(p, r.regional, r.regional_num);
}

// Shared by the four content kinds that use content_item; the name argument supplies the path, as
// in "work_zone[0]". Each item carries its own choice, so codes and texts can be mixed in one
// array.
void content_item_lines(const std::string& p, const char* name, const content_item* items, unsigned count) {
    for (unsigned i = 0; items && i < count; ++i) {
        std::string e = at(p, name, static_cast<int>(i));
        if (items[i].item_choice == CONTENTITEM_ITEM_ITIS) fw::printf("%s.itis = %d\n", e.c_str(), static_cast<int>(items[i].itis));
        if (items[i].item_choice == CONTENTITEM_ITEM_TEXT) fw::printf("%s.text = %.16s\n", e.c_str(), items[i].text);
    }
}

// Prints the single content kind the frame's choice names. Advisory has its own branch because its
// items are of another type with longer texts; the other four go through the table and
// content_item_lines.
void content_lines(const std::string& p, const traveler_data_frame_item& f) {
    // The rows must follow the choice values from CONTENT_WORKZONE to CONTENT_EXITSERVICE, because
    // the row is found by subtraction: the work zone is row 0 and the exit service row 3.
    const struct {
        const char* name;
        uint8_t count;
        const content_item* items;
    } lists[] = {{"work_zone", f.work_zone_num, f.work_zone},
                 {"generic_sign", f.generic_sign_num, f.generic_sign},
                 {"speed_limit", f.speed_limit_num, f.speed_limit},
                 {"exit_service", f.exit_service_num, f.exit_service}};
    if (f.content_choice == CONTENT_ADVISORY) {
        fw::printf("%s.advisory_num = %d\n", p.c_str(), f.advisory_num);
        for (unsigned i = 0; f.advisory && i < f.advisory_num; ++i) {
            const iti_scodes_and_text_item& a = f.advisory[i];
            std::string e = at(p, "advisory", static_cast<int>(i));
            if (a.itis_item_choice == ITIS_ITEM_ITIS) fw::printf("%s.itis = %d\n", e.c_str(), static_cast<int>(a.itis));
            if (a.itis_item_choice == ITIS_ITEM_TEXT) fw::printf("%s.text = %.500s\n", e.c_str(), a.text);
        }
    } else if (f.content_choice >= CONTENT_WORKZONE && f.content_choice <= CONTENT_EXITSERVICE) {
        const auto& l = lists[f.content_choice - CONTENT_WORKZONE];
        fw::printf("%s.%s_num = %d\n", p.c_str(), l.name, l.count);
        content_item_lines(p, l.name, l.items, l.count);
    }
}

// Prints the frame's header fields, its regions and then its content, handing the frame's path
// down so that each nested line carries its full position.
void data_frame_lines(const std::string& p, const traveler_data_frame_item& f) {
    const char* s = p.c_str();
    fw::printf("%s.ssp_tim_rights = %d\n", s, f.ssp_tim_rights);
    fw::printf("%s.frame_type = %d\n", s, f.frame_type);
    fw::printf("%s.msg_id_choice = %d\n", s, f.msg_id_choice);
    // Two bytes in hexadecimal without padding; the sample's 0x11 and 0x22 print as "11 22".
    if (f.msg_id_choice == MSG_ID_FURTHER_INFO_ID) fw::printf("%s.further_info_id = %x %x\n", s, f.further_info_id[0], f.further_info_id[1]);
    if (f.msg_id_choice == MSG_ID_ROAD_SIGN_ID) {
        const road_sign_id_item& r = f.road_sign_id;
        std::string q = p + ".road_sign_id";
        position_lines(q + ".position", r.position);
        fw::printf("%s.view_angle = %hi\n", q.c_str(), r.view_angle);
        if (r.mask_mutcd_code) fw::printf("%s.mutcd_code = %d\n", q.c_str(), r.mutcd_code);
        if (r.mask_crc) fw::printf("%s.crc = %x %x\n", q.c_str(), r.crc[0], r.crc[1]);
    }
    if (f.mask_start_year) fw::printf("%s.start_year = %hu\n", s, f.start_year);
    fw::printf("%s.start_time = %d\n", s, static_cast<int>(f.start_time));
    fw::printf("%s.duraton_time = %hu\n", s, f.duraton_time);
    fw::printf("%s.priority = %d\n", s, f.priority);
    fw::printf("%s.ssp_location_rights = %d\n", s, f.ssp_location_rights);
    fw::printf("%s.regions_num = %d\n", s, f.regions_num);
    // A null array is skipped whatever the count says, so a partly built record can still be
    // printed.
    for (unsigned i = 0; f.regions && i < f.regions_num; ++i) region_lines(at(p, "regions", static_cast<int>(i)), f.regions[i]);
    fw::printf("%s.ssp_msg_rights_1 = %d\n", s, f.ssp_msg_rights_1);
    fw::printf("%s.ssp_msg_rights_2 = %d\n", s, f.ssp_msg_rights_2);
    content_lines(p, f);
    if (f.mask_url) fw::printf("%s.url = %.15s\n", s, f.url);
}

}  // namespace

void* j2735_tim_calloc(size_t count, size_t size) { return sample_calloc(count, size, "cmd_j2735r63_tim.c"); }

// Builds the record from the outside in: frame, region, nodes, work zone. It needs a zeroed
// record, and each array is stored and checked before its count is set, so a failure at any step
// leaves null pointers with counts of 0 and everything built earlier still attached for release.
int _fill_tim_standard_item(tim_standard_item* t) {
    t->mask_time_stamp = t->mask_packet_id = t->mask_url_b = 1;
    t->msg_cnt = 127;
    t->time_stamp = 527040;
    // Nine bytes are the eight digits and the terminating zero, which is why the print-out reads
    // up to nine characters.
    std::memcpy(t->packet_id, "12345678", 9);
    sample_text(t->url_b, sizeof(t->url_b), "TIM URL IA5String");
    if (!allocate(t->data_frames, 1)) return memory_fail();
    t->data_frames_num = 1;

    traveler_data_frame_item& f = t->data_frames[0];
    f.mask_start_year = f.mask_url = 1;
    f.ssp_tim_rights = 31;
    f.frame_type = 3;
    // The choice must name the member filled on the next line, as the print-out reads the
    // identifier through it.
    f.msg_id_choice = MSG_ID_FURTHER_INFO_ID;
    f.further_info_id[0] = 0x11, f.further_info_id[1] = 0x22;
    f.start_year = 4095;
    f.start_time = 527040;
    f.duraton_time = 32000;
    f.priority = 7;
    f.ssp_location_rights = 31;
    f.ssp_msg_rights_1 = f.ssp_msg_rights_2 = 31;
    // Copies seven characters without a terminating zero; the text ends properly because the frame
    // came zeroed from allocate.
    std::memcpy(f.url, "TIM URL", 7);
    if (!allocate(f.regions, 1)) return memory_fail();
    f.regions_num = 1;

    geographical_path_item& r = f.regions[0];
    // Flags first, values below: a field added to the sample needs both, since region_lines skips
    // one whose flag is clear.
    r.mask_name = r.mask_id = r.mask_anchor = r.mask_lane_width = r.mask_directionality = 1;
    r.mask_closed_path = r.mask_direction = r.mask_description = 1;
    sample_text(r.name, sizeof(r.name), "TIM DescriptiveName IA5String");
    r.id.mask_region = 1, r.id.region = 65535, r.id.id = 65535;
    r.anchor.mask_elevation = 1;
    r.anchor.lat = 900000001, r.anchor.longitude = 1800000001, r.anchor.elevation = 61439;
    r.lane_width = 32767;
    r.directionality = 3;
    r.closed_path = 1;
    r.direction = 15;
    r.description_choice = GEOGRAPHICALPATH__DESCRIPTION_PATH;
    r.path.mask_scale = 1, r.path.scale = 15;
    // The path is selected by three nested choices: description, offset system and list kind. All
    // three must agree with the array filled below, or path_lines would not reach the nodes.
    r.path.offset_choice = OFFSETSYSTEM__OFFSET_XY;
    r.path.xy.node_list_choice = NODE_LISTXY_NODES;
    if (!allocate(r.path.xy.nodes, 2)) return memory_fail();
    r.path.xy.nodes_num = 2;
    // The comma joins both assignments into the one statement the loop repeats; a semicolon in its
    // place would move the second one out of the loop. Each node prints as node_xy4 with x and y
    // 4094.
    for (unsigned i = 0; i < 2; ++i) r.path.xy.nodes[i].delta.choice = NODE_OFFSET_POINTXY_XY4, r.path.xy.nodes[i].delta.node_xy4 = {4094, 4094};

    // Set before the allocation; if that fails, the frame names a work zone with a null array and
    // a count of 0, which content_lines prints as work_zone_num = 0 and nothing more.
    f.content_choice = CONTENT_WORKZONE;
    if (!allocate(f.work_zone, 1)) return memory_fail();
    f.work_zone_num = 1;
    f.work_zone[0].item_choice = CONTENTITEM_ITEM_ITIS, f.work_zone[0].itis = 65535;
    return 0;
}

// Prints the message's own fields and starts the path of each frame, from which the helpers build
// the longer prefixes.
void _show_tim_standard_item(const tim_standard_item* t) {
    fw::puts("==========TIM Message==========");
    fw::printf("message_id = %d\n", t->message_id);
    fw::printf("msg_cnt = %d\n", t->msg_cnt);
    if (t->mask_time_stamp) fw::printf("time_stamp = %d\n", static_cast<int>(t->time_stamp));
    // The id is held as bytes, so it is cast for printing as text, and the precision bounds the
    // read to nine characters.
    if (t->mask_packet_id) fw::printf("packet_id = %.9s\n", reinterpret_cast<const char*>(t->packet_id));
    if (t->mask_url_b) fw::printf("url_b = %.45s\n", t->url_b);
    fw::printf("data_frames_num = %d\n", t->data_frames_num);
    for (unsigned i = 0; t->data_frames && i < t->data_frames_num; ++i)
        data_frame_lines(at("", "data_frames", static_cast<int>(i)), t->data_frames[i]);
    // The empty prefix makes these lines start at "regional", without a leading dot.
    if (t->mask_regional) regional_lines("", t->regional, t->regional_num);
    fw::puts("===============================");
}

void _cmd_tim_free_struct(tim_standard_item* record) { j2735r63_tim_free_struct(record); }

}  // namespace j2735_demo
