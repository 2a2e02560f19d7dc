/*
 * Supplies the TIM side of the shared J2735 demonstration driver. The commands do no work of their
 * own: each hands the driver the same constant table, through which the driver fills, encodes,
 * decodes, prints and releases a tim_standard_item that it knows only as void*. Stopping works
 * through an atomic flag, whose address and setter are both in the table.
 */
#include "app/cmd_j2735r63_tim.h"

#include "app/j2735/j2735_samples.h"
#include "app/j2735_demo.h"
#include "wave/dot3_print.h"

namespace {

// The member's samples: the further-information sample of one data frame and its XY path.
// A fill prints its own allocation line, under the console lock.
int fill_loopback(void* record) {
    dot3_print_hold hold;
    return j2735_demo::_fill_tim_standard_item(static_cast<tim_standard_item*>(record));
}

// Positional, so an entry added or moved here must match j2735_demo_member. The two release hooks
// call different routines behind one signature; the compiler will not notice if they are
// exchanged.
const j2735_demo_member tim_member = {
    "TIM",
    "tim",
    "Tim",
    "cmd_j2735r63_tim.c",
    sizeof(tim_standard_item),
    fill_loopback,
    fill_loopback,
    [](void* r, unsigned char* buf, size_t size, size_t* length, unsigned char level) {
        return j2735r63_tim_encode(static_cast<tim_standard_item*>(r), buf, size, length, level);
    },
    [](void* r, unsigned char* buf, size_t size, unsigned char level) {
        return j2735r63_tim_decode(static_cast<tim_standard_item*>(r), buf, size, level);
    },
    [](void* r) { j2735r63_tim_free_struct(static_cast<tim_standard_item*>(r)); },
    [](void* r) { j2735_demo::_cmd_tim_free_struct(static_cast<tim_standard_item*>(r)); },
    [](const void* r) { j2735_demo::_show_tim_standard_item(static_cast<const tim_standard_item*>(r)); },
    false,
    "cmd_txTim command executed successfully.",
    "J2735R63 TIM Test command executed successfully.",
    "TIM loopCnt = %d\n",
    &stop_tim,
    stop_tim_func,
    true,
};

}  // namespace

std::atomic<int> stop_tim{0};

// Matches the ThreadX entry signature and ignores its argument. The flag stays at 1 until other
// code resets it, as this function only sets it.
VOID stop_tim_func(ULONG) { stop_tim.store(1); }

int _encode_txTim(unsigned char* buf, size_t size, size_t* length) {
    return j2735_demo_encode_sample(tim_member, buf, size, length);
}

int cmd_j2735r63_tim(cli_instance_t*, const char*, char*[], int) { return j2735_demo_loopback(tim_member); }
int cmd_txTim(cli_instance_t*, const char*, char* argv[], int argc) { return j2735_demo_transmit(tim_member, argv, argc); }
int cmd_rxTim(cli_instance_t*, const char*, char* argv[], int argc) { return j2735_demo_receive(tim_member, argv, argc); }
