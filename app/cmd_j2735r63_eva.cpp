/*
 * Builds, prints and releases the EVA sample, an alert that owns a separately allocated RSA
 * message, and offers it to the shared J2735 demonstration through eva_member. Commands pass that
 * record to the shared routines, which call back here to fill, encode, decode, show and release.
 * The RSA part is filled, shown and taken apart by helpers shared with other code, so this file
 * handles just the outer record and the pointer to it. The atomic stop_eva is set by stop_eva_func
 * and reached through the record.
 */
#include "app/cmd_j2735r63_eva.h"

#include <cstring>

#include "app/cmd_j2735r63_rsa.h"
#include "app/j2735_demo.h"
#include "app/j2735_demo_frames.h"
#include "wave/dot3_print.h"

namespace {

constexpr const char* kUnit = "cmd_j2735r63_eva.c";

// The alert with the RSA sample inside it.
int fill_sample(void* record) {
    auto& e = *static_cast<eva_standard_item*>(record);
    e.mask_time_stamp = e.mask_id = e.mask_responseType = e.mask_details = e.mask_mass = 1;
    e.mask_basicType = e.mask_vehicleType = e.mask_responseEquip = e.mask_responderType = 1;
    e.time_stamp = 527040;
    std::memcpy(e.id, "1234", sizeof e.id);
    e.responseType = 6;
    e.details.mask_events = e.details.mask_response_type = 1;
    e.details.ssp_rights = 31;
    e.details.siren_use = 3;
    e.details.lights_use = 7;
    e.details.multi = 3;
    e.details.events = {31, 32};
    e.details.response_type = 6;
    e.mass = 255;
    e.basicType = 15;
    e.vehicleType = 9251;
    e.responseEquip = 10113;
    e.responderType = 9742;
    // The RSA block is attached to the record before it is filled, so if filling fails part way,
    // _cmd_eva_free_struct can still reach what was allocated. The scalar fields above need no
    // memory, which leaves these last steps as the ones that can fail.
    e.rsaMsg = j2735_demo_new<rsa_standard_item>(kUnit);
    if (!e.rsaMsg) return -MEMORY_ALLOCATE_FAIL;
    return j2735_demo_fill_rsa_sample(kUnit, *e.rsaMsg);
}
// Loopback and transmit use the same sample; the two names fill the two builder slots of
// eva_member.
constexpr auto fill_loopback = fill_sample;
constexpr auto fill_transmit = fill_sample;

// The initialiser is positional, so its entries must follow the member order of j2735_demo_member.
// The lambdas cast an untyped record back to eva_standard_item, so no other type may be passed
// through them.
const j2735_demo_member eva_member = {
    "EVA",
    "eva",
    "Eva",
    kUnit,
    sizeof(eva_standard_item),
    fill_loopback,
    fill_transmit,
    [](void* r, unsigned char* buf, size_t size, size_t* length, unsigned char level) {
        return j2735r63_eva_encode(static_cast<eva_standard_item*>(r), buf, size, length, level);
    },
    [](void* r, unsigned char* buf, size_t size, unsigned char level) {
        return j2735r63_eva_decode(static_cast<eva_standard_item*>(r), buf, size, level);
    },
    [](void* r) { j2735r63_eva_free_struct(static_cast<eva_standard_item*>(r)); },
    [](void* r) { _cmd_eva_free_struct(static_cast<eva_standard_item*>(r)); },
    [](const void* r) { _show_eva_standard_item(static_cast<const eva_standard_item*>(r)); },
    false,
    "cmd_txEva command executed successfully.",
    "J2735R63 EVA Test command executed successfully.",
    "EVA loopCnt = %d\n",
    &stop_eva,
    stop_eva_func,
};

}  // namespace

std::atomic<int> stop_eva{0};

// One atomic store that does not block, which suits a ThreadX timer callback, whose signature this
// has.
VOID stop_eva_func(ULONG) { stop_eva.store(1); }

void* j2735_eva_calloc(size_t count, size_t size) { return j2735_demo_calloc(kUnit, count, size); }

int _encode_txEva(unsigned char* buf, size_t size, size_t* length) {
    return j2735_demo_encode_sample(eva_member, buf, size, length);
}

int cmd_j2735r63_eva(cli_instance_t*, const char*, char*[], int) { return j2735_demo_loopback(eva_member); }
int cmd_txEva(cli_instance_t*, const char*, char* argv[], int argc) { return j2735_demo_transmit(eva_member, argv, argc); }
int cmd_rxEva(cli_instance_t*, const char*, char* argv[], int argc) { return j2735_demo_receive(eva_member, argv, argc); }

void _show_eva_standard_item(const eva_standard_item* item) {
    dot3_print_hold hold;
    const eva_standard_item& e = *item;
    dot3_puts("==========EVA Message==========");
    dot3_printf("message_id = %d\n", e.message_id);
    if (e.mask_time_stamp) dot3_printf("time_stamp = %d\n", static_cast<int>(e.time_stamp));
    if (e.mask_id) j2735_demo_show_id_items(e.id);
    // The nested message has no mask bit here; the pointer alone tells whether it is present.
    if (e.rsaMsg) j2735_demo_show_rsa_body(*e.rsaMsg);
    if (e.mask_responseType) dot3_printf("responseType = %d\n", e.responseType);
    if (e.mask_details) {
        const emergency_details_item& d = e.details;
        dot3_printf("detail.ssp_rights = %d\n", d.ssp_rights);
        dot3_printf("detail.siren_use = %d\n", d.siren_use);
        dot3_printf("detail.lights_use = %d\n", d.lights_use);
        dot3_printf("detail.multi = %d\n", d.multi);
        if (d.mask_events) {
            dot3_printf("detail.events.ssp_rights = %d\n", d.events.ssp_rights);
            dot3_printf("detail.events.event = %hu\n", d.events.event);
        }
        if (d.mask_response_type) dot3_printf("detail.response_type = %d\n", d.response_type);
    }
    if (e.mask_mass) dot3_printf("mass = %d\n", e.mass);
    if (e.mask_basicType) dot3_printf("basicType = %d\n", e.basicType);
    if (e.mask_vehicleType) dot3_printf("vehicleType = %d\n", e.vehicleType);
    if (e.mask_responseEquip) dot3_printf("responseEquip = %d\n", e.responseEquip);
    if (e.mask_responderType) dot3_printf("responderType = %d\n", e.responderType);
    dot3_puts("===============================");
}

void _cmd_eva_free_struct(eva_standard_item* item) {
    if (!item) return;
    // Release runs from the inside out: the parts are found through rsaMsg, and rsaMsg through the
    // record, so the reverse order would read freed memory.
    if (item->rsaMsg) j2735_demo_release_rsa_parts(kUnit, *item->rsaMsg);
    j2735_demo_free(kUnit, item->rsaMsg);
    j2735_demo_free(kUnit, item);
}
