/*
 * Builds, prints and releases the ICA sample and offers it to the shared J2735 demonstration
 * through ica_member. The core data, path prediction, intersection and lane are held inside the
 * record, while the path history is a block of its own with further parts, so it is the piece that
 * needs allocation and ordered release. Commands only pass ica_member on; the shared routines call
 * back through it. The atomic stop_ica is set by stop_ica_func and reached through the record.
 */
#include "app/cmd_j2735r63_ica.h"

#include <cstring>

#include "app/j2735_demo.h"
#include "app/j2735_demo_frames.h"
#include "wave/dot3_print.h"

namespace {

constexpr const char* kUnit = "cmd_j2735r63_ica.c";

// The BSM core data as part one, the sample path history, lane 255 of the intersection.
int fill_sample(void* record) {
    auto& c = *static_cast<ica_standard_item*>(record);
    c.mask_time_stamp = c.mask_partOne = c.mask_path = c.mask_pathPrediction = 1;
    c.msg_cnt = 127;
    std::memcpy(c.id, "1234", sizeof c.id);
    c.time_stamp = 527040;
    j2735_demo_fill_core_data(c.part_one);
    c.path_prediction = {32767, 200};
    c.intersectionID.mask_region = 1;
    c.intersectionID.region = 65535;
    c.intersectionID.id = 65535;
    // The choice names the member that counts: with APPROACHORLANE_LANE the printer reads lane and
    // leaves approach alone.
    c.laneNumber.approach_or_lane_choice = APPROACHORLANE_LANE;
    c.laneNumber.lane = 255;
    c.eventFlag = 1024;
    // mask_path is already set at this point, so a failed allocation leaves the bit beside a null
    // path. The block is attached before it is filled, which lets _cmd_ica_free_struct find it
    // after a partial failure.
    c.path = j2735_demo_new<path_history_item>(kUnit);
    if (!c.path) return -MEMORY_ALLOCATE_FAIL;
    return j2735_demo_fill_path_history(kUnit, *c.path, {7, 7, 3});
}
constexpr auto fill_loopback = fill_sample;
constexpr auto fill_transmit = fill_sample;

// The order of the entries must match j2735_demo_member. The two free functions are different
// slots: one is the codec's, the other releases blocks under this file's kUnit.
const j2735_demo_member ica_member = {
    "ICA",
    "ica",
    "Ica",
    kUnit,
    sizeof(ica_standard_item),
    fill_loopback,
    fill_transmit,
    [](void* r, unsigned char* buf, size_t size, size_t* length, unsigned char level) {
        return j2735r63_ica_encode(static_cast<ica_standard_item*>(r), buf, size, length, level);
    },
    [](void* r, unsigned char* buf, size_t size, unsigned char level) {
        return j2735r63_ica_decode(static_cast<ica_standard_item*>(r), buf, size, level);
    },
    [](void* r) { j2735r63_ica_free_struct(static_cast<ica_standard_item*>(r)); },
    [](void* r) { _cmd_ica_free_struct(static_cast<ica_standard_item*>(r)); },
    [](const void* r) { _show_ica_standard_item(static_cast<const ica_standard_item*>(r)); },
    false,
    "cmd_txIca command executed successfully.",
    "J2735R63 ICA Test command executed successfully.",
    "ICA loopCnt = %d\n",
    &stop_ica,
    stop_ica_func,
};

}  // namespace

std::atomic<int> stop_ica{0};

// Raises the flag with one atomic store and touches nothing else, so it needs no lock against a
// thread that reads stop_ica.
VOID stop_ica_func(ULONG) { stop_ica.store(1); }

void* j2735_ica_calloc(size_t count, size_t size) { return j2735_demo_calloc(kUnit, count, size); }

int _encode_txIca(unsigned char* buf, size_t size, size_t* length) {
    return j2735_demo_encode_sample(ica_member, buf, size, length);
}

int cmd_j2735r63_ica(cli_instance_t*, const char*, char*[], int) { return j2735_demo_loopback(ica_member); }
int cmd_txIca(cli_instance_t*, const char*, char* argv[], int argc) { return j2735_demo_transmit(ica_member, argv, argc); }
int cmd_rxIca(cli_instance_t*, const char*, char* argv[], int argc) { return j2735_demo_receive(ica_member, argv, argc); }

void _show_ica_standard_item(const ica_standard_item* item) {
    dot3_print_hold hold;
    const ica_standard_item& c = *item;
    dot3_puts("==========ICA Message==========");
    dot3_printf("message_id = %d\n", c.message_id);
    // The count and the id are printed without a mask test, unlike in the CSR printer, where both
    // are optional.
    dot3_printf("msg_cnt = %d\n", c.msg_cnt);
    j2735_demo_show_id_items(c.id);
    if (c.mask_time_stamp) dot3_printf("time_stamp = %d\n", static_cast<int>(c.time_stamp));
    if (c.mask_partOne) j2735_demo_show_core_data("part_one.", c.part_one);
    // Both the bit and the pointer are needed, since the bit may be set while no path was
    // allocated.
    if (c.mask_path && c.path) j2735_demo_show_path_history("", *c.path);
    if (c.mask_pathPrediction) {
        dot3_printf("path_prediction.radius_of_curve = %d\n", c.path_prediction.radius_of_curve);
        dot3_printf("path_prediction.confidence = %d\n", c.path_prediction.confidence);
    }
    if (c.intersectionID.mask_region) dot3_printf("intersectionID.region = %d\n", static_cast<int>(c.intersectionID.region));
    dot3_printf("intersectionID.id = %d\n", static_cast<int>(c.intersectionID.id));
    // A choice that is neither lane nor approach prints no laneNumber line.
    if (c.laneNumber.approach_or_lane_choice == APPROACHORLANE_LANE) {
        dot3_puts("laneNumber.choice = APPROACHORLANE_LANE");
        dot3_printf("laneNumber.lane = %d\n", c.laneNumber.lane);
    } else if (c.laneNumber.approach_or_lane_choice == APPROACHORLANE_APPROACH) {
        dot3_puts("laneNumber.choice = APPROACHORLANE_APPROACH");
        dot3_printf("laneNumber.approach = %d\n", c.laneNumber.approach);
    }
    dot3_printf("events = %hu\n", c.eventFlag);
    dot3_puts("===============================");
}

void _cmd_ica_free_struct(ica_standard_item* item) {
    if (!item) return;
    // The parts inside the path must go while the path block can still be read; then the block,
    // then the record.
    if (item->path) j2735_demo_release_path_history(kUnit, *item->path);
    j2735_demo_free(kUnit, item->path);
    j2735_demo_free(kUnit, item);
}
