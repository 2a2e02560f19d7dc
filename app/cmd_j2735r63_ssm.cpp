/*
 * Connects the SSM record type to the driver shared by the J2735 demonstration commands. The
 * constant table supplies the driver with everything specific to SSM, and the three commands and
 * the sample encoder are thin calls that pass it on. Each hook casts the driver's void* back to
 * ssm_standard_item, so table and record type must stay matched.
 */
#include "app/cmd_j2735r63_ssm.h"

#include "app/j2735/j2735_samples.h"
#include "app/j2735_demo.h"
#include "wave/dot3_print.h"

namespace {

// The member's samples: one sample for both commands, from _fill_ssm_standard_item.
// A fill prints its own allocation line, under the console lock.
int fill_loopback(void* record) {
    dot3_print_hold hold;
    return j2735_demo::_fill_ssm_standard_item(static_cast<ssm_standard_item*>(record));
}

// Positional entries, in the field order of j2735_demo_member. The fill appears twice because
// loopback and transmit have separate slots there; a different transmit sample needs only a second
// function in the later slot.
const j2735_demo_member ssm_member = {
    "SSM",
    "ssm",
    "Ssm",
    "cmd_j2735r63_ssm.c",
    sizeof(ssm_standard_item),
    fill_loopback,
    fill_loopback,
    [](void* r, unsigned char* buf, size_t size, size_t* length, unsigned char level) {
        return j2735r63_ssm_encode(static_cast<ssm_standard_item*>(r), buf, size, length, level);
    },
    [](void* r, unsigned char* buf, size_t size, unsigned char level) {
        return j2735r63_ssm_decode(static_cast<ssm_standard_item*>(r), buf, size, level);
    },
    [](void* r) { j2735r63_ssm_free_struct(static_cast<ssm_standard_item*>(r)); },
    [](void* r) { j2735_demo::_cmd_ssm_free_struct(static_cast<ssm_standard_item*>(r)); },
    [](const void* r) { j2735_demo::_show_ssm_standard_item(static_cast<const ssm_standard_item*>(r)); },
    false,
    "cmd_txSsm command executed successfully.",
    "J2735R63 SSM Test command executed successfully.",
    "SSM loopCnt = %d\n",
    &stop_ssm,
    stop_ssm_func,
    true,
};

}  // namespace

std::atomic<int> stop_ssm{0};

// Takes the ULONG that ThreadX passes to timer and thread entries, and ignores it. The store is
// atomic, so a loop on another thread can poll the flag without a lock.
VOID stop_ssm_func(ULONG) { stop_ssm.store(1); }

int _encode_txSsm(unsigned char* buf, size_t size, size_t* length) {
    return j2735_demo_encode_sample(ssm_member, buf, size, length);
}

int cmd_j2735r63_ssm(cli_instance_t*, const char*, char*[], int) { return j2735_demo_loopback(ssm_member); }
int cmd_txSsm(cli_instance_t*, const char*, char* argv[], int argc) { return j2735_demo_transmit(ssm_member, argv, argc); }
int cmd_rxSsm(cli_instance_t*, const char*, char* argv[], int argc) { return j2735_demo_receive(ssm_member, argv, argc); }
