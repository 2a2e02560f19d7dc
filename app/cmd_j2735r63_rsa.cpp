/*
 * Supplies the RSA-specific half of three CLI commands, each of which passes rsa_member, a table
 * of texts and callbacks, to a shared routine for loopback, transmit or receive. The table's
 * callbacks take void pointers, so its lambdas cast back to rsa_standard_item before they reach
 * the codec, the printer or a release. Filling and releasing the alert's parts take the allocation
 * unit as a parameter, so a message that embeds an alert can run them under its own unit. stop_rsa
 * is the state shared between stop_rsa_func and the table.
 */
#include "app/cmd_j2735r63_rsa.h"

#include "app/j2735_demo.h"
#include "app/j2735_demo_frames.h"
#include "wave/dot3_print.h"

namespace {

constexpr const char* kUnit = "cmd_j2735r63_rsa.c";

int fill_sample(void* record) { return j2735_demo_fill_rsa_sample(kUnit, *static_cast<rsa_standard_item*>(record)); }
// Both table slots point to the same function, so loopback and transmit start from the same
// sample; a different transmit sample needs only another function here.
constexpr auto fill_loopback = fill_sample;
constexpr auto fill_transmit = fill_sample;

// Two releases sit side by side: the codec's j2735r63_rsa_free_struct and this unit's
// _cmd_rsa_free_struct. A record filled by fill_sample belongs to the second, because its parts
// were taken under kUnit.
const j2735_demo_member rsa_member = {
    "RSA",
    "rsa",
    "Rsa",
    kUnit,
    sizeof(rsa_standard_item),
    fill_loopback,
    fill_transmit,
    [](void* r, unsigned char* buf, size_t size, size_t* length, unsigned char level) {
        return j2735r63_rsa_encode(static_cast<rsa_standard_item*>(r), buf, size, length, level);
    },
    [](void* r, unsigned char* buf, size_t size, unsigned char level) {
        return j2735r63_rsa_decode(static_cast<rsa_standard_item*>(r), buf, size, level);
    },
    [](void* r) { j2735r63_rsa_free_struct(static_cast<rsa_standard_item*>(r)); },
    [](void* r) { _cmd_rsa_free_struct(static_cast<rsa_standard_item*>(r)); },
    [](const void* r) { _show_rsa_standard_item(static_cast<const rsa_standard_item*>(r)); },
    false,
    "cmd_txRsa command executed successfully.",
    "J2735R63 RSA Test command executed successfully.",
    "RSA loopCnt = %d\n",
    &stop_rsa,
    stop_rsa_func,
};

}  // namespace

std::atomic<int> stop_rsa{0};

// The argument is ignored; the function just raises the atomic flag whose address the table
// carries.
VOID stop_rsa_func(ULONG) { stop_rsa.store(1); }

void* j2735_rsa_calloc(size_t count, size_t size) { return j2735_demo_calloc(kUnit, count, size); }

int _encode_txRsa(unsigned char* buf, size_t size, size_t* length) {
    return j2735_demo_encode_sample(rsa_member, buf, size, length);
}

int cmd_j2735r63_rsa(cli_instance_t*, const char*, char*[], int) { return j2735_demo_loopback(rsa_member); }
int cmd_txRsa(cli_instance_t*, const char*, char* argv[], int argc) { return j2735_demo_transmit(rsa_member, argv, argc); }
int cmd_rxRsa(cli_instance_t*, const char*, char* argv[], int argc) { return j2735_demo_receive(rsa_member, argv, argc); }

int j2735_demo_fill_rsa_sample(const char* unit, rsa_standard_item& r) {
    r.mask_time_stamp = r.mask_description = r.mask_priority = r.mask_heading = 1;
    r.mask_extent = r.mask_position = r.mask_further_info_id = 1;
    r.msg_cnt = 127;
    r.time_stamp = 527040;
    r.type_event = 65535;
    // The count is set only after the allocation has succeeded, so a failure here leaves
    // description_num as it was in the record.
    r.description = j2735_demo_new<uint16_t>(unit, 4);
    if (!r.description) return -MEMORY_ALLOCATE_FAIL;
    r.description_num = 4;
    for (int i = 0; i < 4; ++i) r.description[i] = 65535;
    r.priority = 255;
    r.heading = 65534;
    r.extent = 15;
    if (!j2735_demo_fill_full_position(unit, r.position)) return -MEMORY_ALLOCATE_FAIL;
    r.further_info_id[0] = 'A';
    r.further_info_id[1] = 'B';
    return 0;
}

void j2735_demo_release_rsa_parts(const char* unit, rsa_standard_item& r) {
    j2735_demo_free(unit, r.description);
    // Clearing the pointers keeps a later release of the same record from passing on stale
    // addresses. description_num keeps its value, so a reader must test the pointer too.
    r.description = nullptr;
    j2735_demo_release_full_position(unit, r.position);
    r.position = nullptr;
}

void j2735_demo_show_rsa_body(const rsa_standard_item& r) {
    dot3_printf("msg_cnt = %d\n", r.msg_cnt);
    if (r.mask_time_stamp) dot3_printf("time_stamp = %d\n", static_cast<int>(r.time_stamp));
    dot3_printf("type_event = %hu\n", r.type_event);
    if (r.mask_description) {
        dot3_printf("description_num = %d\n", r.description_num);
        // The pointer is tested along with the count, so a record with a count but no array prints
        // description_num and no elements.
        for (int i = 0; r.description && i < r.description_num; ++i)
            dot3_printf("description[%d] = %hu\n", i, r.description[i]);
    }
    if (r.mask_priority) dot3_printf("priority = %d\n", r.priority);
    if (r.mask_heading) dot3_printf("heading = %hu\n", r.heading);
    if (r.mask_extent) dot3_printf("extent = %d\n", r.extent);
    if (r.mask_position && r.position) j2735_demo_show_position("position->", *r.position);
    // The two bytes print in hexadecimal: the sample's 'A' and 'B' appear as 41 42.
    if (r.mask_further_info_id) dot3_printf("further_info_id = %x %x\n", r.further_info_id[0], r.further_info_id[1]);
}

void _show_rsa_standard_item(const rsa_standard_item* item) {
    dot3_print_hold hold;
    dot3_puts("==========RSA Message==========");
    dot3_printf("message_id = %d\n", item->message_id);
    j2735_demo_show_rsa_body(*item);
    dot3_puts("===============================");
}

void _cmd_rsa_free_struct(rsa_standard_item* item) {
    if (!item) return;
    // Parts go first, since their addresses are held only in the record freed next.
    j2735_demo_release_rsa_parts(kUnit, *item);
    j2735_demo_free(kUnit, item);
}
