/*
 * Supplies the CSR part of the shared J2735 demonstration: two sample builders, a printer, a
 * release function and the record csr_member that ties them to the codec. The console commands
 * hold no logic of their own; they hand csr_member to the shared loopback, transmit and receive
 * routines, which reach this file's functions through it. A sample's requests array is allocated
 * and given back under the same kUnit tag. The atomic stop_csr is shared state whose address
 * travels in the record.
 */
#include "app/cmd_j2735r63_csr.h"

#include <cstring>
#include <initializer_list>

#include "app/j2735_demo.h"
#include "app/j2735_demo_frames.h"
#include "wave/dot3_print.h"

namespace {

constexpr const char* kUnit = "cmd_j2735r63_csr.c";

// The request of both samples with the given requested items.
int fill_requests(csr_standard_item& c, std::initializer_list<uint8_t> items) {
    c.mask_time_stamp = c.mask_msg_cnt = c.mask_id = 1;
    c.time_stamp = 527040;
    c.msg_cnt = 127;
    // The copy takes sizeof c.id bytes from a five-byte literal, terminator included, so id must
    // not grow beyond that.
    std::memcpy(c.id, "1234", sizeof c.id);
    c.requests = j2735_demo_new<requested_item>(kUnit, items.size());
    if (!c.requests) return -MEMORY_ALLOCATE_FAIL;
    // The count is stored once the array exists, so a failed allocation leaves no new count beside
    // a null pointer. The transmit list {0, 1, 2} gives a count of 3 and indexes 0 to 2.
    c.requests_num = static_cast<uint8_t>(items.size());
    size_t i = 0;
    for (uint8_t item : items) c.requests[i++].requestedItem = item;
    return 0;
}
int fill_loopback(void* record) { return fill_requests(*static_cast<csr_standard_item*>(record), {16}); }
int fill_transmit(void* record) { return fill_requests(*static_cast<csr_standard_item*>(record), {0, 1, 2}); }

const j2735_demo_member csr_member = {
    "CSR",
    "csr",
    "Csr",
    kUnit,
    sizeof(csr_standard_item),
    fill_loopback,
    fill_transmit,
    [](void* r, unsigned char* buf, size_t size, size_t* length, unsigned char level) {
        return j2735r63_csr_encode(static_cast<csr_standard_item*>(r), buf, size, length, level);
    },
    [](void* r, unsigned char* buf, size_t size, unsigned char level) {
        return j2735r63_csr_decode(static_cast<csr_standard_item*>(r), buf, size, level);
    },
    [](void* r) { j2735r63_csr_free_struct(static_cast<csr_standard_item*>(r)); },
    [](void* r) { _cmd_csr_free_struct(static_cast<csr_standard_item*>(r)); },
    [](const void* r) { _show_csr_standard_item(static_cast<const csr_standard_item*>(r)); },
    false,
    "cmd_txCsr command executed successfully.",
    "J2735R63 CSR Test command executed successfully.",
    "CSR loopCnt = %d\n",
    &stop_csr,
    stop_csr_func,
};

}  // namespace

std::atomic<int> stop_csr{0};

VOID stop_csr_func(ULONG) { stop_csr.store(1); }

void* j2735_csr_calloc(size_t count, size_t size) { return j2735_demo_calloc(kUnit, count, size); }

int _encode_txCsr(unsigned char* buf, size_t size, size_t* length) {
    return j2735_demo_encode_sample(csr_member, buf, size, length);
}

int cmd_j2735r63_csr(cli_instance_t*, const char*, char*[], int) { return j2735_demo_loopback(csr_member); }
int cmd_txCsr(cli_instance_t*, const char*, char* argv[], int argc) { return j2735_demo_transmit(csr_member, argv, argc); }
int cmd_rxCsr(cli_instance_t*, const char*, char* argv[], int argc) { return j2735_demo_receive(csr_member, argv, argc); }

void _show_csr_standard_item(const csr_standard_item* item) {
    dot3_print_hold hold;
    const csr_standard_item& c = *item;
    dot3_puts("==========CSR Message==========");
    dot3_printf("message_id = %d\n", c.message_id);
    if (c.mask_time_stamp) dot3_printf("time_stamp = %d\n", static_cast<int>(c.time_stamp));
    if (c.mask_msg_cnt) dot3_printf("msg_cnt = %d\n", c.msg_cnt);
    if (c.mask_id) j2735_demo_show_id_items(c.id);
    // The pointer is tested along with the count, so a record with a count but no array prints no
    // entries.
    for (int i = 0; c.requests && i < c.requests_num; ++i)
        dot3_printf("\nrequests[%d].requestedItem = %d\n", i, c.requests[i].requestedItem);
    dot3_puts("===============================");
}

void _cmd_csr_free_struct(csr_standard_item* item) {
    if (!item) return;
    // The array goes first because its address is read from the record.
    j2735_demo_free(kUnit, item->requests);
    j2735_demo_free(kUnit, item);
}
