/*
 * Supplies the PSM pieces that the shared J2735 demo routines work with: a sample record, codec
 * adapters, a printer, a release function and a stop flag. They are gathered in psm_member, and
 * the command handlers only pass that table to the loopback, transmit or receive routine and
 * return its result. _encode_txPsm uses the same table to encode the sample into a caller's
 * buffer. A mask field says whether an optional value counts, so the filling and printing code
 * must agree on the masks.
 */
#include "app/cmd_j2735r63_psm.h"

#include <cstring>

#include "app/j2735_demo.h"
#include "app/j2735_demo_frames.h"
#include "wave/dot3_print.h"

namespace {

// Label handed to the shared allocate and free helpers, so blocks taken and released here go under
// one name.
constexpr const char* kUnit = "cmd_j2735r63_psm.c";

// A pedestrian on a motor with every optional part present.
int fill_sample(void* record) {
    // The cast checks nothing: the caller must pass storage of at least sizeof(psm_standard_item),
    // the size given in psm_member.
    auto& p = *static_cast<psm_standard_item*>(record);
    // Each chain assigns from right to left and leaves all its masks at 1. An optional value set
    // below without its mask would be skipped by _show_psm_standard_item.
    p.mask_accelSet = p.mask_pathHistory = p.mask_pathPrediction = p.mask_propulsion = p.mask_useState = 1;
    p.mask_crossRequest = p.mask_crossState = p.mask_clusterSize = p.mask_clusterRadius = 1;
    p.mask_eventResponderType = p.mask_activityType = p.mask_activitySubType = p.mask_assistType = 1;
    p.mask_sizing = p.mask_attachment = p.mask_attachmentRadius = p.mask_animalType = 1;
    p.basicType = 4;
    p.secMark = 65535;
    p.msgCnt = 127;
    // Copies as many bytes as the field holds, so the field must not outgrow the literal's five
    // bytes, terminator included. The printer shows the first four as 31 32 33 34.
    std::memcpy(p.id, "1234", sizeof p.id);
    p.position.mask_elevation = 1;
    p.position.lat = -900000000;
    p.position.longitude = -1799999999;
    p.position.elevation = -4096;
    p.accuracy = {254, 254, 65535};
    p.speed = 8191;
    p.heading = 28800;
    p.accelSet = {2001, -2000, -127, -32767};
    p.pathPrediction = {-32767, 200};
    // The choice must name the member that is filled next, because the printer reads only the
    // member that the choice selects.
    p.propulsion.propelled_information_choice = PROPELLED_INFORMATION_MOTOR;
    p.propulsion.motor = 5;
    p.useState = 511;
    p.crossRequest = 1;
    p.crossState = 1;
    p.clusterSize = 3;
    p.clusterRadius = 100;
    p.eventResponderType = 7;
    p.activityType = 63;
    p.activitySubType = 127;
    p.assistType = 32;
    p.sizing = 31;
    p.attachment = 6;
    p.attachmentRadius = 200;
    p.animalType = 3;
    // Path history is the only step here that reports a result, so its return value stands for the
    // whole fill.
    return j2735_demo_fill_path_history(kUnit, p.pathHistory, {1, 2, 0});
}
// Both table slots lead to the same function, so a change to the sample reaches loopback and
// transmit alike.
constexpr auto fill_loopback = fill_sample;
constexpr auto fill_transmit = fill_sample;

// Initialised by position, so the order must follow j2735_demo_member. The lambdas capture nothing
// and only turn the void* record back into its real type before calling the typed function.
const j2735_demo_member psm_member = {
    "PSM",
    "psm",
    "Psm",
    kUnit,
    sizeof(psm_standard_item),
    fill_loopback,
    fill_transmit,
    [](void* r, unsigned char* buf, size_t size, size_t* length, unsigned char level) {
        return j2735r63_psm_encode(static_cast<psm_standard_item*>(r), buf, size, length, level);
    },
    [](void* r, unsigned char* buf, size_t size, unsigned char level) {
        return j2735r63_psm_decode(static_cast<psm_standard_item*>(r), buf, size, level);
    },
    [](void* r) { j2735r63_psm_free_struct(static_cast<psm_standard_item*>(r)); },
    [](void* r) { _cmd_psm_free_struct(static_cast<psm_standard_item*>(r)); },
    [](const void* r) { _show_psm_standard_item(static_cast<const psm_standard_item*>(r)); },
    false,
    "cmd_txPsm command executed successfully.",
    "J2735R63 PSM Test command executed successfully.",
    "PSM loopCnt = %d\n",
    &stop_psm,
    stop_psm_func,
};

}  // namespace

// Shared with the demo routines through the pointer in psm_member. It is atomic because the
// callback that sets it may run in another thread than the command.
std::atomic<int> stop_psm{0};

// Ignores its argument and only stores 1, so it never blocks, as a ThreadX timer callback
// requires.
VOID stop_psm_func(ULONG) { stop_psm.store(1); }

void* j2735_psm_calloc(size_t count, size_t size) { return j2735_demo_calloc(kUnit, count, size); }

int _encode_txPsm(unsigned char* buf, size_t size, size_t* length) {
    return j2735_demo_encode_sample(psm_member, buf, size, length);
}

// Loopback takes no options, so the command line is dropped here; the other two handlers pass argv
// and argc on.
int cmd_j2735r63_psm(cli_instance_t*, const char*, char*[], int) { return j2735_demo_loopback(psm_member); }
int cmd_txPsm(cli_instance_t*, const char*, char* argv[], int argc) { return j2735_demo_transmit(psm_member, argv, argc); }
int cmd_rxPsm(cli_instance_t*, const char*, char* argv[], int argc) { return j2735_demo_receive(psm_member, argv, argc); }

void _show_psm_standard_item(const psm_standard_item* item) {
    // Lives until the function returns, so the hold spans all lines of the record.
    dot3_print_hold hold;
    const psm_standard_item& p = *item;
    dot3_puts("==========PSM Message==========");
    dot3_printf("message_id = %d\n", p.message_id);
    dot3_printf("basicType = %d\n", p.basicType);
    dot3_printf("secMark = %d\n", static_cast<int>(p.secMark));
    dot3_printf("msgCnt = %d\n", p.msgCnt);
    dot3_printf("id = %x %x %x %x\n", p.id[0], p.id[1], p.id[2], p.id[3]);
    dot3_printf("position.lat = %ld\n", static_cast<long>(p.position.lat));
    dot3_printf("position.longitude = %ld\n", static_cast<long>(p.position.longitude));
    // Elevation has its own mask inside position, while latitude and longitude are printed
    // unconditionally.
    if (p.position.mask_elevation) dot3_printf("position.elevation = %ld\n", static_cast<long>(p.position.elevation));
    dot3_printf("accuracy.semi_major = %d\n", p.accuracy.semi_major);
    dot3_printf("accuracy.semi_minor = %d\n", p.accuracy.semi_minor);
    dot3_printf("accuracy.orientation = %d\n", p.accuracy.orientation);
    dot3_printf("speed = %d\n", p.speed);
    dot3_printf("heading = %d\n", p.heading);
    if (p.mask_accelSet) {
        dot3_printf("accelSet.longitude = %d\n", p.accelSet.longitude);
        dot3_printf("accelSet.lat = %d\n", p.accelSet.lat);
        dot3_printf("accelSet.vert = %d\n", p.accelSet.vert);
        dot3_printf("accelSet.yaw = %d\n", p.accelSet.yaw);
    }
    if (p.mask_pathHistory) j2735_demo_show_path_history("", p.pathHistory);
    if (p.mask_pathPrediction) {
        dot3_printf("pathPrediction.radius_of_curve = %d\n", p.pathPrediction.radius_of_curve);
        dot3_printf("pathPrediction.confidence = %d\n", p.pathPrediction.confidence);
    }
    if (p.mask_propulsion) {
        const propelled_information_item& m = p.propulsion;
        // A choice that matches none of the three prints nothing, even though mask_propulsion is
        // set.
        if (m.propelled_information_choice == PROPELLED_INFORMATION_HUMAN)
            dot3_printf("propulsion.human = %d\n", m.human);
        else if (m.propelled_information_choice == PROPELLED_INFORMATION_ANIMAL)
            dot3_printf("propulsion.animal = %d\n", m.animal);
        else if (m.propelled_information_choice == PROPELLED_INFORMATION_MOTOR)
            dot3_printf("propulsion.motor = %d\n", m.motor);
    }
    // Table of the single-number optional parts, in print order. Values are read even when absent,
    // but the loop prints only those marked present. The comparison with 0 gives a bool without a
    // narrowing conversion, which braces would reject.
    const struct {
        bool present;
        const char* name;
        int value;
    } rest[] = {
        {p.mask_useState != 0, "useState", p.useState},
        {p.mask_crossRequest != 0, "crossRequest", p.crossRequest},
        {p.mask_crossState != 0, "crossState", p.crossState},
        {p.mask_clusterSize != 0, "clusterSize", p.clusterSize},
        {p.mask_clusterRadius != 0, "clusterRadius", p.clusterRadius},
        {p.mask_eventResponderType != 0, "eventResponderType", p.eventResponderType},
        {p.mask_activityType != 0, "activityType", p.activityType},
        {p.mask_activitySubType != 0, "activitySubType", p.activitySubType},
        {p.mask_assistType != 0, "assistType", p.assistType},
        {p.mask_sizing != 0, "sizing", p.sizing},
        {p.mask_attachment != 0, "attachment", p.attachment},
        {p.mask_attachmentRadius != 0, "attachmentRadius", p.attachmentRadius},
        {p.mask_animalType != 0, "animalType", p.animalType},
    };
    for (const auto& r : rest)
        if (r.present) dot3_printf("%s = %d\n", r.name, r.value);
    dot3_puts("===============================");
}

// Accepts null. Otherwise it frees the record itself, so the caller must not use the pointer
// afterwards.
void _cmd_psm_free_struct(psm_standard_item* item) {
    if (!item) return;
    // Must come first, because pathHistory lies inside the block that the next line frees.
    j2735_demo_release_path_history(kUnit, item->pathHistory);
    j2735_demo_free(kUnit, item);
}
