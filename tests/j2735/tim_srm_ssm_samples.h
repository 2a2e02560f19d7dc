// The TIM, SRM and SSM records of the demonstration samples, each with the storage its pointers
// reach, and sizes the tests vary. Not copyable: the records point into their own storage.
#pragma once

#include <cstring>
#include <vector>

#include "j2735/srm.h"
#include "j2735/ssm.h"
#include "j2735/tim.h"
#include "tests/j2735/map_spat_samples.h"

namespace tim_srm_ssm_samples {

using map_spat_samples::message_api;
using map_spat_samples::set_text;

// Each constant joins one message's encode, decode and free functions, so that a test can take the
// message as a single argument.
inline constexpr message_api<tim_standard_item> kTim{j2735r63_tim_encode, j2735r63_tim_decode, j2735r63_tim_free_struct};
inline constexpr message_api<srm_standard_item> kSrm{j2735r63_srm_encode, j2735r63_srm_decode, j2735r63_srm_free_struct};
inline constexpr message_api<ssm_standard_item> kSsm{j2735r63_ssm_encode, j2735r63_ssm_decode, j2735r63_ssm_free_struct};

// Deleting the copies also rules out implicit moves in the samples built on it. The default
// constructor has to be named because declaring any other constructor removes the implicit one.
struct sample_base {
    sample_base() = default;
    sample_base(const sample_base&) = delete;
    sample_base& operator=(const sample_base&) = delete;
};

// One data frame with one region (an XY offset path of two nodes) and a work zone of one ITIS
// code: a 110-byte frame.
struct tim_sample : sample_base {
    // The record handed to the encoder; the vectors below own what its pointers reach. Resizing
    // one may move its elements, so its pointer and count must then be set again.
    tim_standard_item item{};
    std::vector<traveler_data_frame_item> frames;
    std::vector<geographical_path_item> regions;
    std::vector<nodeXY_item> nodes;
    std::vector<content_item> work_zone;
    std::vector<iti_scodes_and_text_item> advisory;
    std::vector<region_offsets_item> offsets;

    // The vectors get their sizes before the body runs, so the addresses stored by data() stay
    // good. Most numbers are the largest their element allows, to bring out a field that is cut
    // short or wrongly bounded.
    tim_sample() : frames(1), regions(1), nodes(2), work_zone(1) {
        tim_standard_item& t = item;
        t.mask_time_stamp = t.mask_packet_id = t.mask_url_b = 1;
        t.msg_cnt = 127;
        t.time_stamp = 527040;
        // Nine bytes: the eight digits and the terminating zero fill the nine octets of a packet
        // id.
        std::memcpy(t.packet_id, "12345678", 9);
        set_text(t.url_b, sizeof(t.url_b), "TIM URL IA5String");
        t.data_frames_num = 1, t.data_frames = frames.data();

        traveler_data_frame_item& f = frames[0];
        f.mask_start_year = f.mask_url = 1;
        f.ssp_tim_rights = 31;
        f.frame_type = 3;
        // The choice names the member that is sent, so it has to change together with the data, as
        // road_sign() does.
        f.msg_id_choice = MSG_ID_FURTHER_INFO_ID;
        f.further_info_id[0] = 0x11, f.further_info_id[1] = 0x22;
        f.start_year = 4095;
        f.start_time = 527040;
        f.duraton_time = 32000;
        f.priority = 7;
        f.ssp_location_rights = 31;
        f.regions_num = 1, f.regions = regions.data();
        f.ssp_msg_rights_1 = f.ssp_msg_rights_2 = 31;
        f.content_choice = CONTENT_WORKZONE;
        work_zone[0].item_choice = CONTENTITEM_ITEM_ITIS, work_zone[0].itis = 65535;
        f.work_zone_num = 1, f.work_zone = work_zone.data();
        // Copies the seven characters without a terminator; the zero after them comes from the
        // value-initialised frame.
        std::memcpy(f.url, "TIM URL", 7);

        geographical_path_item& r = regions[0];
        r.mask_name = r.mask_id = r.mask_anchor = r.mask_lane_width = r.mask_directionality = 1;
        r.mask_closed_path = r.mask_direction = r.mask_description = 1;
        set_text(r.name, sizeof(r.name), "TIM DescriptiveName IA5String");
        r.id.mask_region = 1, r.id.region = 65535, r.id.id = 65535;
        r.anchor.mask_elevation = 1;
        // Latitude and longitude hold their "unavailable" values, one past 90 and 180 degrees in
        // tenths of a microdegree. They are legal on the wire.
        r.anchor.lat = 900000001, r.anchor.longitude = 1800000001, r.anchor.elevation = 61439;
        r.lane_width = 32767;
        r.directionality = 3;
        r.closed_path = 1;
        r.direction = 15;
        r.description_choice = GEOGRAPHICALPATH__DESCRIPTION_PATH;
        r.path.mask_scale = 1, r.path.scale = 15;
        r.path.offset_choice = OFFSETSYSTEM__OFFSET_XY;
        // XY4 offsets are 13-bit signed, -4096 to 4095. The next smaller form ends at 2047, so
        // 4094 needs this one.
        for (auto& n : nodes) n.delta.choice = NODE_OFFSET_POINTXY_XY4, n.delta.node_xy4 = {4094, 4094};
        // The 2 must match the size of nodes, since the list is just a count and a pointer.
        r.path.xy = {NODE_LISTXY_NODES, 2, nodes.data(), {}};
    }

    // The region described as an old-style region point set of n offsets.
    void region_point_set(unsigned n) {
        geographical_path_item& r = regions[0];
        // The path set by the constructor stays in the record; the choice alone takes it out of
        // the message. The same holds for the other methods that switch a choice.
        r.description_choice = GEOGRAPHICALPATH__DESCRIPTION_OLDREGION;
        r.old_region.direction = 0x0F0F;
        r.old_region.area_choice = VALID_REGION__AREA_REGION_POINT_SET;
        region_point_set_item& set = r.old_region.region_point_set;
        set.mask_anchor = 1, set.anchor = r.anchor;
        // Filled before data() is taken, because assign may reallocate. The x and y offsets are
        // the two ends of a signed 16-bit value.
        offsets.assign(n, region_offsets_item{1, 0, -32768, 32767, 5});
        // The count is eight bits wide, so n must stay at or below 255: 256 offsets would be
        // announced as 0.
        set.node_list_num = static_cast<uint8_t>(n), set.node_list = offsets.data();
    }

    // The region described as a projected circle around the anchor.
    void geometry() {
        geographical_path_item& r = regions[0];
        r.description_choice = GEOGRAPHICALPATH__DESCRIPTION_GEOMETRY;
        geometric_projection_item& g = r.geometry;
        g.mask_extent = g.mask_lane_width = 1;
        // -1 sets all the direction bits, and 15 is the top of the extent range.
        g.direction = -1, g.extent = 15, g.lane_width = 100;
        // The centre is a copy of the region's anchor as it is now; a later change of the anchor
        // does not reach it.
        g.circle = {r.anchor, 4095, 7};
    }

    // The region as an old-style shape point set of the path's nodes.
    void shape_point_set() {
        geographical_path_item& r = regions[0];
        r.description_choice = GEOGRAPHICALPATH__DESCRIPTION_OLDREGION;
        r.old_region.area_choice = VALID_REGION__AREA_SHAPE_POINT_SET;
        shape_point_set_item& set = r.old_region.shape_point_set;
        set.mask_anchor = set.mask_lane_width = set.mask_directionality = 1;
        // Width 5 and directionality 2 differ from the region's own 32767 and 3, so a converter
        // that mixed up the two levels would show.
        set.anchor = r.anchor, set.lane_width = 5, set.directionality = 2;
        // Copies the count and the pointer, not the nodes: the path and the point set share the
        // same two.
        set.node_list = r.path.xy;
    }

    // The data frame identified by a road sign in place of the further information id.
    void road_sign() {
        road_sign_id_item& s = frames[0].road_sign_id;
        frames[0].msg_id_choice = MSG_ID_ROAD_SIGN_ID;
        s.mask_mutcd_code = s.mask_crc = 1;
        s.position = regions[0].anchor;
        // The cast keeps the bit pattern: 0x8001 becomes -32767 in the signed field.
        s.view_angle = static_cast<int16_t>(0x8001);
        s.mutcd_code = 6;
        s.crc[0] = 0xAB, s.crc[1] = 0xCD;
    }

    // An advisory of n ITIS codes in place of the work zone.
    void advisories(unsigned n, uint32_t itis = 65535) {
        // itis is wider than the 16 bits a code has on the wire, so a test can also pass 65536,
        // the first value out of range.
        advisory.assign(n, iti_scodes_and_text_item{ITIS_ITEM_ITIS, itis, {}});
        frames[0].content_choice = CONTENT_ADVISORY;
        // Pointer and count are set from the refilled vector in one step. The count is narrowed to
        // eight bits here too.
        frames[0].advisory_num = static_cast<uint8_t>(n), frames[0].advisory = advisory.data();
    }
};

// The SRM sample: one request package and a requestor with every optional part but the
// regional one; transitStatus 16 (transmit sample) or 255 (loopback sample). 109 bytes.
struct srm_sample : sample_base {
    srm_standard_item item{};
    std::vector<signal_request_package_item> requests;
    std::vector<reg_position3d_item> position_regional;

    // The status is a string of eight bits: 16 sets one of them, 255 all. explicit keeps a bare
    // number from turning into a sample.
    explicit srm_sample(uint8_t transit_status = 16) : requests(1) {
        srm_standard_item& s = item;
        s.mask_time_stamp = s.mask_sequence_number = s.mask_requests = 1;
        s.time_stamp = 527040;
        s.second = 65535;
        s.sequence_number = 127;
        s.requests_num = 1, s.requests = requests.data();
        signal_request_package_item& p = requests[0];
        p.mask_minute = p.mask_second = p.mask_duration = 1;
        p.minute = 527040, p.second = 65535, p.duration = 65535;
        signal_request_item& r = p.request;
        r.mask_outBoundLane = 1;
        r.id.mask_region = 1, r.id.region = 65535, r.id.id = 65535;
        r.request_ID = 255;
        r.request_type = 3;
        // The inbound side uses the lane arm of the choice and the outbound side the connection
        // arm, so one request covers both.
        r.inBoundLane.intersection_access_point_choice = INTERSECTION_ACCESS_POINT_LANE, r.inBoundLane.lane = 255;
        r.outBoundLane.intersection_access_point_choice = INTERSECTION_ACCESS_POINT_CONNECTION, r.outBoundLane.connection = 255;

        requestor_description_item& q = s.requestor;
        q.mask_type = q.mask_position = q.mask_name = q.mask_routeName = 1;
        q.mask_transitStatus = q.mask_transitOccupancy = q.mask_transitSchedule = 1;
        q.id.vehicle_id_choice = VEHICLE_ID_ENTITY_ID;
        // Four bytes fill the entity id; the literal's terminating zero is left out.
        std::memcpy(q.id.entity_id, "1234", 4);
        requestor_type_item& t = q.type;
        t.mask_subrole = t.mask_request = t.mask_iso3883 = t.mask_hpmsType = 1;
        t.role = 22, t.subrole = 15, t.request = 15, t.iso3883 = 100, t.hpmsType = 15;
        requestor_position_vector_item& v = q.position;
        v.mask_heading = v.mask_speed = 1;
        v.position.mask_elevation = 1;
        v.position.lat = 900000001, v.position.longitude = 1800000001, v.position.elevation = 61439;
        v.heading = 28800;
        // 7 and 8191 mean "unavailable" for transmission and speed, as 28800 does for the heading.
        // They are sent like any other value.
        v.speed = {7, 8191};
        set_text(q.name, sizeof(q.name), "SRM_RequestorDescription_name");
        set_text(q.routeName, sizeof(q.routeName), "SRM_RequestorDescription_routeName");
        q.transitStatus = transit_status;
        q.transitOccupancy = 7;
        q.transitSchedule = 121;
    }
};

// The SSM sample: one status with one package whose requester has its role and type data. The
// 38-byte frame below.
struct ssm_sample : sample_base {
    ssm_standard_item item{};
    std::vector<signal_status_item> status;
    std::vector<signal_status_package_item> packages;

    // The record reaches status and status reaches packages, so both vectors must exist before the
    // pointers are set, and both must live as long as the record is used.
    ssm_sample() : status(1), packages(1) {
        ssm_standard_item& s = item;
        s.mask_time_stamp = s.mask_sequence_number = 1;
        s.time_stamp = 527040;
        s.second = 65535;
        s.sequence_number = 127;
        s.status_num = 1, s.status = status.data();
        signal_status_item& st = status[0];
        st.sequence_number = 127;
        st.id.mask_region = 1, st.id.region = 65535, st.id.id = 65535;
        // Each level has its own count and pointer; a test that adds packages must update this
        // pair, not the one in the record.
        st.sig_status_num = 1, st.sig_status = packages.data();
        signal_status_package_item& p = packages[0];
        p.mask_requester = p.mask_outboundOn = p.mask_minute = p.mask_second = p.mask_duration = 1;
        p.inboundOn.intersection_access_point_choice = INTERSECTION_ACCESS_POINT_LANE, p.inboundOn.lane = 255;
        p.outboundOn.intersection_access_point_choice = INTERSECTION_ACCESS_POINT_CONNECTION, p.outboundOn.connection = 255;
        p.minute = 527040, p.second = 65535, p.duration = 65535;
        p.status = 7;
        signal_requester_info_item& q = p.requester;
        q.mask_role = q.mask_type_data = 1;
        q.id.vehicle_id_choice = VEHICLE_ID_ENTITY_ID;
        std::memcpy(q.id.entity_id, "1234", 4);
        q.request = 255;
        q.sequence_number = 127;
        // The role is sent twice, here and inside the type data below, each under its own mask.
        q.role = 22;
        requestor_type_item& t = q.type_data;
        t.mask_subrole = t.mask_request = t.mask_iso3883 = t.mask_hpmsType = 1;
        t.role = 22, t.subrole = 15, t.request = 15, t.iso3883 = 100, t.hpmsType = 15;
    }
};

// Bound to the values the ssm_sample constructor sets: changing one of them calls for a new frame
// here. inline lets the files that include this header share one vector.
inline const std::vector<uint8_t> kSsmFrame = {0x00, 0x1E, 0x23, 0x68, 0x0A, 0xC0, 0xFF, 0xFF, 0xFE, 0x03, 0xFF, 0xFF, 0xFF,
                                               0xFF, 0xFC, 0x0F, 0x98, 0xC4, 0xC8, 0xCC, 0xD3, 0xFF, 0xFA, 0xCF, 0x2D, 0xFF,
                                               0x91, 0xE3, 0xFD, 0x7F, 0xC0, 0x56, 0x07, 0xFF, 0xFF, 0xFF, 0xFB, 0x80};

}  // namespace tim_srm_ssm_samples
