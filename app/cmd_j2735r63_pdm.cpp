/*
 * Supplies the PDM parts of a loopback, transmit and receive demonstration as one constant table
 * that the three commands pass to shared routines. Two sample fillers choose different directions
 * and snapshot kinds, then finish through a common filler that allocates the data element array. A
 * record therefore owns a second block, which the free function here releases before the record
 * itself. The printer follows the choice fields and presence flags to decide what to show.
 */
#include "app/cmd_j2735r63_pdm.h"

#include "app/j2735_demo.h"
#include "wave/dot3_print.h"

namespace {

constexpr const char* kUnit = "cmd_j2735r63_pdm.c";

// What both samples share: the term, the interval and one data element.
int fill_common(pdm_standard_item& p) {
    p.mask_time_stamp = p.mask_data_elements = 1;
    p.time_stamp = 527040;
    p.sample = {255, 255};
    // The choice and the value must agree: the printer reads term_time only when this choice is
    // set, and term_distance only for the other.
    p.term_choice = PDM_TERM_TERM_TIME;
    p.term_time = 1800;
    p.tx_interval = 61;
    // A separate heap block owned by the record, allocated under the same unit name that
    // _cmd_pdm_free_struct passes when releasing it.
    p.data_elements = j2735_demo_new<vehicle_status_request_item>(kUnit);
    // On failure the presence flag is already 1 while the pointer is null, which is why the
    // printer tests the pointer as well as the flag.
    if (!p.data_elements) return -MEMORY_ALLOCATE_FAIL;
    // Has to match the number of elements allocated, since the printer uses it as its loop bound.
    p.data_elements_num = 1;
    vehicle_status_request_item& d = p.data_elements[0];
    d.mask_subType = d.mask_sendOnLessThenValue = d.mask_sendOnMoreThenValue = d.mask_sendAll = 1;
    d.dataType = 28;
    d.subType = 15;
    d.sendOnLessThenValue = -32767;
    d.sendOnMoreThenValue = 32767;
    d.sendAll = 1;
    return 0;
}

// Loopback: snapshots by time, every direction but one.
int fill_loopback(void* record) {
    auto& p = *static_cast<pdm_standard_item*>(record);
    // 65534 is 0xFFFE: the lowest of 16 bits is clear and the other 15 are set.
    p.directions = 65534;
    p.snapshot_choice = PDM_SNAPSHOT_SNAPSHOT_TIME;
    // The braces fill members in declaration order, so reordering the struct would silently change
    // the sample.
    p.snapshot_time = {31, 61, 31, 61};
    // Passes on the allocation result, so a filler fails exactly when the data element could not
    // be allocated.
    return fill_common(p);
}

// Transmit: snapshots by distance, one direction.
int fill_transmit(void* record) {
    auto& p = *static_cast<pdm_standard_item*>(record);
    // Only the lowest bit, the very one the loopback sample leaves out.
    p.directions = 1;
    p.snapshot_choice = PDM_SNAPSHOT_SNAPSHOT_DISTANCE;
    p.snapshot_distance = {1023, 31, 1023, 31};
    return fill_common(p);
}

const j2735_demo_member pdm_member = {
    "PDM",
    "pdm",
    "Pdm",
    kUnit,
    sizeof(pdm_standard_item),
    fill_loopback,
    fill_transmit,
    [](void* r, unsigned char* buf, size_t size, size_t* length, unsigned char level) {
        // Restores the record type that the table's untyped signature hides; the codec's return
        // value goes back unchanged.
        return j2735r63_pdm_encode(static_cast<pdm_standard_item*>(r), buf, size, length, level);
    },
    [](void* r, unsigned char* buf, size_t size, unsigned char level) {
        return j2735r63_pdm_decode(static_cast<pdm_standard_item*>(r), buf, size, level);
    },
    [](void* r) { j2735r63_pdm_free_struct(static_cast<pdm_standard_item*>(r)); },
    [](void* r) { _cmd_pdm_free_struct(static_cast<pdm_standard_item*>(r)); },
    [](const void* r) { _show_pdm_standard_item(static_cast<const pdm_standard_item*>(r)); },
    false,
    "cmd_txPdm command executed successfully.",
    "J2735R63 PDM Test command executed successfully.",
    "PDM loopCnt = %d\n",
    &stop_pdm,
    stop_pdm_func,
};

}  // namespace

// Atomic because the callback may run in a different context from the loop that polls the flag.
// The table above can take its address before this definition thanks to the header's extern
// declaration.
std::atomic<int> stop_pdm{0};

VOID stop_pdm_func(ULONG) { stop_pdm.store(1); }

void* j2735_pdm_calloc(size_t count, size_t size) { return j2735_demo_calloc(kUnit, count, size); }

// Goes through the same table as the commands, so the sample and codec used here cannot drift from
// theirs.
int _encode_txPdm(unsigned char* buf, size_t size, size_t* length) {
    return j2735_demo_encode_sample(pdm_member, buf, size, length);
}

int cmd_j2735r63_pdm(cli_instance_t*, const char*, char*[], int) { return j2735_demo_loopback(pdm_member); }
int cmd_txPdm(cli_instance_t*, const char*, char* argv[], int argc) { return j2735_demo_transmit(pdm_member, argv, argc); }
int cmd_rxPdm(cli_instance_t*, const char*, char* argv[], int argc) { return j2735_demo_receive(pdm_member, argv, argc); }

void _show_pdm_standard_item(const pdm_standard_item* item) {
    // Held in a named variable so that it lasts until the function returns, across all the prints.
    dot3_print_hold hold;
    const pdm_standard_item& p = *item;
    dot3_puts("==========PDM Message==========");
    dot3_printf("message_id = %d\n", p.message_id);
    if (p.mask_time_stamp) dot3_printf("time_stamp = %d\n", static_cast<int>(p.time_stamp));
    dot3_printf("sample.sample_start = %d\n", p.sample.sample_start);
    dot3_printf("sample.sample_end = %d\n", p.sample.sample_end);
    dot3_printf("directions = %d\n", p.directions);
    // Exactly one term is printed, or none if the choice holds some other value.
    if (p.term_choice == PDM_TERM_TERM_TIME) {
        dot3_puts("term_choice = TERM_TIME");
        dot3_printf("term_time = %d\n", p.term_time);
    } else if (p.term_choice == PDM_TERM_TERM_DISTANCE) {
        dot3_puts("term_choice = TERM_DISTANCE");
        dot3_printf("term_distance = %d\n", p.term_distance);
    }
    // Only the snapshot named by the choice is read; the loopback sample takes this branch and the
    // transmit sample the next.
    if (p.snapshot_choice == PDM_SNAPSHOT_SNAPSHOT_TIME) {
        const snapshot_time_item& t = p.snapshot_time;
        dot3_puts("snapshot_choice = SNAPSHOT_TIME");
        dot3_printf("snapshot_time.speed1 = %d\n", t.speed1);
        dot3_printf("snapshot_time.time1  = %d\n", t.time1);
        dot3_printf("snapshot_time.speed2 = %d\n", t.speed2);
        dot3_printf("snapshot_time.time2  = %d\n", t.time2);
    } else if (p.snapshot_choice == PDM_SNAPSHOT_SNAPSHOT_DISTANCE) {
        const snapshot_distance_item& d = p.snapshot_distance;
        dot3_puts("snapshot_choice = SNAPSHOT_DISTANCE");
        dot3_printf("snapshot_distance.distance1 = %d\n", d.distance1);
        dot3_printf("snapshot_distance.speed1 = %d\n", d.speed1);
        dot3_printf("snapshot_distance.distance2 = %d\n", d.distance2);
        dot3_printf("snapshot_distance.speed2 = %d\n", d.speed2);
    }
    dot3_printf("tx_interval = %d\n", p.tx_interval);
    // Flag, pointer and count are all tested before an element is touched, so a clear flag, a null
    // array or a count of 0 prints nothing. With either sample the body runs once, for index 0.
    for (int i = 0; p.mask_data_elements && p.data_elements && i < p.data_elements_num; ++i) {
        const vehicle_status_request_item& d = p.data_elements[i];
        dot3_printf("\ndata_elements[%d].dataType = %d\n", i, d.dataType);
        // Each optional field has its own presence flag inside the element; dataType has none and
        // is printed unconditionally.
        if (d.mask_subType) dot3_printf("data_elements[%d].subType = %d\n", i, d.subType);
        if (d.mask_sendOnLessThenValue)
            dot3_printf("data_elements[%d].sendOnLessThenValue = %d\n", i, d.sendOnLessThenValue);
        if (d.mask_sendOnMoreThenValue)
            dot3_printf("data_elements[%d].sendOnMoreThenValue = %d\n", i, d.sendOnMoreThenValue);
        if (d.mask_sendAll) dot3_printf("data_elements[%d].sendAll = %d\n", i, d.sendAll);
    }
    dot3_puts("===============================");
}

void _cmd_pdm_free_struct(pdm_standard_item* item) {
    // A null record has to stop here, because the next line reads a member through the pointer.
    if (!item) return;
    // The array goes first: its only pointer sits inside the record and would be lost once the
    // record is freed.
    j2735_demo_free(kUnit, item->data_elements);
    j2735_demo_free(kUnit, item);
}
