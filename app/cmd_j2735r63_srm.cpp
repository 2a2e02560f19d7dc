/*
 * Binds the SRM record type to the shared J2735 demonstration driver. One constant table holds the
 * sample fills, codec calls, release and print routines, messages and stop flag. Each command
 * passes that table, with its arguments where it has some, to the driver's loopback, transmit or
 * receive routine. The hooks take the record as void*, so the driver must hand them memory of
 * sizeof(srm_standard_item).
 */
#include "app/cmd_j2735r63_srm.h"

#include "app/j2735/j2735_samples.h"
#include "app/j2735_demo.h"
#include "wave/dot3_print.h"

namespace {

// The member's samples: a transitStatus of 255 in the loopback's sample, 16 in the transmitter's.
// A fill prints its own allocation line, under the console lock.
int fill_loopback(void* record) {
    dot3_print_hold hold;
    return j2735_demo::_fill_srm_standard_item(static_cast<srm_standard_item*>(record), 255);
}
int fill_transmit(void* record) {
    dot3_print_hold hold;
    return j2735_demo::_fill_srm_standard_item(static_cast<srm_standard_item*>(record), 16);
}

// The entries are positional and must follow the field order of j2735_demo_member. Both fills
// share one signature, as do both release hooks, so swapping a pair would still compile and
// quietly change the sample or the release.
const j2735_demo_member srm_member = {
    "SRM",
    "srm",
    "Srm",
    "cmd_j2735r63_srm.c",
    sizeof(srm_standard_item),
    fill_loopback,
    fill_transmit,
    [](void* r, unsigned char* buf, size_t size, size_t* length, unsigned char level) {
        return j2735r63_srm_encode(static_cast<srm_standard_item*>(r), buf, size, length, level);
    },
    [](void* r, unsigned char* buf, size_t size, unsigned char level) {
        return j2735r63_srm_decode(static_cast<srm_standard_item*>(r), buf, size, level);
    },
    [](void* r) { j2735r63_srm_free_struct(static_cast<srm_standard_item*>(r)); },
    [](void* r) { j2735_demo::_cmd_srm_free_struct(static_cast<srm_standard_item*>(r)); },
    [](const void* r) { j2735_demo::_show_srm_standard_item(static_cast<const srm_standard_item*>(r)); },
    false,
    "cmd_txSrm command executed successfully.",
    "J2735R63 SRM Test command executed successfully.",
    "SRM loopCnt = %d\n",
    &stop_srm,
    stop_srm_func,
    true,
};

}  // namespace

std::atomic<int> stop_srm{0};

// Has the shape of a ThreadX timer or thread entry; the argument is ignored. It only raises the
// flag and never clears it.
VOID stop_srm_func(ULONG) { stop_srm.store(1); }

int _encode_txSrm(unsigned char* buf, size_t size, size_t* length) {
    return j2735_demo_encode_sample(srm_member, buf, size, length);
}

int cmd_j2735r63_srm(cli_instance_t*, const char*, char*[], int) { return j2735_demo_loopback(srm_member); }
int cmd_txSrm(cli_instance_t*, const char*, char* argv[], int argc) { return j2735_demo_transmit(srm_member, argv, argc); }
int cmd_rxSrm(cli_instance_t*, const char*, char* argv[], int argc) { return j2735_demo_receive(srm_member, argv, argc); }
