/*
 * Connects the RTCM message to the shared demo routines: the commands hand over rtcm_member, whose
 * callbacks build, encode, decode, print and release one rtcm_standard_item. A sample is built by
 * fill_sample, and _cmd_rtcm_free_struct undoes it, also after a fill that stopped halfway. That
 * works only if the record was zeroed beforehand, because pointers not yet reached must still be
 * null. stop_rtcm_func raises stop_rtcm, which the shared code sees through the table.
 */
#include "app/cmd_j2735r63_rtcm.h"

#include <cstdio>
#include <cstring>

#include "app/j2735_demo.h"
#include "app/j2735_demo_frames.h"
#include "wave/dot3_print.h"

namespace {

constexpr const char* kUnit = "cmd_j2735r63_rtcm.c";

// An anchor point at its bounds, a header and one correction message of 1,023 bytes of FF.
int fill_sample(void* record) {
    // The cast is unchecked, so the caller must pass an rtcm_standard_item; the size in
    // rtcm_member is taken from that type.
    auto& r = *static_cast<rtcm_standard_item*>(record);
    r.mask_time_stamp = r.mask_anchorPoint = r.mask_rtcmHeader = 1;
    r.msg_cnt = 127;
    r.rev = 3;
    r.time_stamp = 527040;
    if (!j2735_demo_fill_full_position(kUnit, r.anchorPoint)) return -MEMORY_ALLOCATE_FAIL;
    r.rtcmHeader = j2735_demo_new<rtcm_header_item>(kUnit);
    // Failing here leaves anchorPoint allocated in the record. Nothing is undone on the spot; the
    // caller must still release the record.
    if (!r.rtcmHeader) return -MEMORY_ALLOCATE_FAIL;
    *r.rtcmHeader = {7, {2047, 255, 511}};
    r.msgs = j2735_demo_new<rtcm_message_item>(kUnit);
    if (!r.msgs) return -MEMORY_ALLOCATE_FAIL;
    r.msgs_num = 1;
    // The size is that of the array inside the message item, so the bytes lie in the msgs block
    // itself and need no allocation of their own.
    std::memset(r.msgs[0].rtcm_message, 0xFF, sizeof r.msgs[0].rtcm_message);
    return 0;
}
constexpr auto fill_loopback = fill_sample;
constexpr auto fill_transmit = fill_sample;

// The entries are positional, so their order must match j2735_demo_member. Several neighbours
// share a type, such as the two fills and the two releases, and swapping them would still compile.
const j2735_demo_member rtcm_member = {
    "RTCM",
    "rtcm",
    "Rtcm",
    kUnit,
    sizeof(rtcm_standard_item),
    fill_loopback,
    fill_transmit,
    [](void* r, unsigned char* buf, size_t size, size_t* length, unsigned char level) {
        return j2735r63_rtcm_encode(static_cast<rtcm_standard_item*>(r), buf, size, length, level);
    },
    [](void* r, unsigned char* buf, size_t size, unsigned char level) {
        return j2735r63_rtcm_decode(static_cast<rtcm_standard_item*>(r), buf, size, level);
    },
    [](void* r) { j2735r63_rtcm_free_struct(static_cast<rtcm_standard_item*>(r)); },
    [](void* r) { _cmd_rtcm_free_struct(static_cast<rtcm_standard_item*>(r)); },
    [](const void* r) { _show_rtcm_standard_item(static_cast<const rtcm_standard_item*>(r)); },
    false,
    "cmd_txRtcm command executed successfully.",
    "J2735R63 RTCM Test command executed successfully.",
    "RTCM loopCnt = %d\n",
    &stop_rtcm,
    stop_rtcm_func,
};

}  // namespace

std::atomic<int> stop_rtcm{0};

VOID stop_rtcm_func(ULONG) { stop_rtcm.store(1); }

void* j2735_rtcm_calloc(size_t count, size_t size) { return j2735_demo_calloc(kUnit, count, size); }

int _encode_txRtcm(unsigned char* buf, size_t size, size_t* length) {
    return j2735_demo_encode_sample(rtcm_member, buf, size, length);
}

int cmd_j2735r63_rtcm(cli_instance_t*, const char*, char*[], int) { return j2735_demo_loopback(rtcm_member); }
int cmd_txRtcm(cli_instance_t*, const char*, char* argv[], int argc) { return j2735_demo_transmit(rtcm_member, argv, argc); }
int cmd_rxRtcm(cli_instance_t*, const char*, char* argv[], int argc) { return j2735_demo_receive(rtcm_member, argv, argc); }

void _show_rtcm_standard_item(const rtcm_standard_item* item) {
    // Declared before the first print, the object lives until the function returns and so spans
    // the whole listing.
    dot3_print_hold hold;
    const rtcm_standard_item& r = *item;
    dot3_puts("==========RTCM Message==========");
    dot3_printf("message_id = %d\n", r.message_id);
    dot3_printf("msg_cnt = %d\n", r.msg_cnt);
    dot3_printf("rev = %d\n", r.rev);
    if (r.mask_time_stamp) dot3_printf("time_stamp = %d\n", static_cast<int>(r.time_stamp));
    if (r.mask_anchorPoint && r.anchorPoint) j2735_demo_show_position("anchorPoint->", *r.anchorPoint);
    // The mask says the header is present and the pointer says it can be read; both must hold
    // before the dereference.
    if (r.mask_rtcmHeader && r.rtcmHeader) {
        const rtcm_header_item& h = *r.rtcmHeader;
        dot3_printf("rtcmHeader->status = %d\n", h.status);
        dot3_printf("rtcmHeader->offset_set.ant_offset_x = %hi\n", h.offset_set.ant_offset_x);
        dot3_printf("rtcmHeader->offset_set.ant_offset_y = %hi\n", h.offset_set.ant_offset_y);
        dot3_printf("rtcmHeader->offset_set.ant_offset_z = %hi\n", h.offset_set.ant_offset_z);
    }
    for (int k = 0; r.msgs && k < r.msgs_num; ++k) {
        char field[32];
        // The label is built per message: index 0 gives "msgs[0].rtcm_message", 20 characters, and
        // even a ten-digit index fits the 32 bytes with its terminator.
        std::snprintf(field, sizeof field, "msgs[%d].rtcm_message", k);
        j2735_demo_show_text("", field, r.msgs[k].rtcm_message, sizeof r.msgs[k].rtcm_message);
    }
    dot3_puts("===============================");
}

// Masks and counts are not consulted: pointers are released as they stand, so a part whose mask
// was cleared is still given back. One call covers msgs because the message bytes are stored
// inline.
void _cmd_rtcm_free_struct(rtcm_standard_item* item) {
    if (!item) return;
    j2735_demo_release_full_position(kUnit, item->anchorPoint);
    j2735_demo_free(kUnit, item->rtcmHeader);
    j2735_demo_free(kUnit, item->msgs);
    j2735_demo_free(kUnit, item);
}
