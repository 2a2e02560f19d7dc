/*
 * Supplies the NMEA parts of a loopback, transmit and receive demonstration, gathered in one
 * constant table of function pointers, texts and a record size. The three commands hold no logic
 * of their own: they hand this table to shared routines, which work on untyped record pointers.
 * The table also carries the address of the stop flag and the callback that raises it.
 */
#include "app/cmd_j2735r63_nmea.h"

#include "app/j2735_demo.h"
#include "wave/dot3_print.h"

namespace {

constexpr const char* kUnit = "cmd_j2735r63_nmea.c";

// Every payload byte i is i modulo 255: the payload starts with a zero byte and ends with 2, so
// it goes out whole at its own length (up to its last non-zero byte).
int fill_sample(void* record) {
    auto& n = *static_cast<nmea_standard_item*>(record);
    // Marks the four optional fields as present; the printer skips a field whose flag is 0.
    n.mask_time_stamp = n.mask_rev = n.mask_msg = n.mask_wdCount = 1;
    n.time_stamp = 527040;
    n.rev = 6;
    n.msg = 32767;
    n.wdCount = 1023;
    for (size_t i = 0; i < sizeof n.payload; ++i) n.payload[i] = static_cast<char>(i % 255);
    return 0;
}
// One sample serves both directions, so a change to it alters the loopback and the transmitted
// message alike.
constexpr auto fill_loopback = fill_sample;
constexpr auto fill_transmit = fill_sample;

const j2735_demo_member nmea_member = {
    "NMEA",
    "nmea",
    "Nmea",
    kUnit,
    sizeof(nmea_standard_item),
    fill_loopback,
    fill_transmit,
    [](void* r, unsigned char* buf, size_t size, size_t* length, unsigned char level) {
        // The lambdas capture nothing, so they convert to plain function pointers; each only casts
        // the untyped record back to its real type.
        return j2735r63_nmea_encode(static_cast<nmea_standard_item*>(r), buf, size, length, level);
    },
    [](void* r, unsigned char* buf, size_t size, unsigned char level) {
        return j2735r63_nmea_decode(static_cast<nmea_standard_item*>(r), buf, size, level);
    },
    [](void* r) { j2735r63_nmea_free_struct(static_cast<nmea_standard_item*>(r)); },
    [](void* r) { _cmd_nmea_free_struct(static_cast<nmea_standard_item*>(r)); },
    [](const void* r) { _show_nmea_standard_item(static_cast<const nmea_standard_item*>(r)); },
    false,
    "cmd_txNmea command executed successfully.",
    "J2735R63 NMEA Test command executed successfully.",
    "NMEA loopCnt = %d\n",
    &stop_nmea,
    stop_nmea_func,
};

}  // namespace

std::atomic<int> stop_nmea{0};

// Only raises the flag; the ULONG argument is there to match the callback signature and is
// ignored.
VOID stop_nmea_func(ULONG) { stop_nmea.store(1); }

void* j2735_nmea_calloc(size_t count, size_t size) { return j2735_demo_calloc(kUnit, count, size); }

int _encode_txNmea(unsigned char* buf, size_t size, size_t* length) {
    return j2735_demo_encode_sample(nmea_member, buf, size, length);
}

int cmd_j2735r63_nmea(cli_instance_t*, const char*, char*[], int) { return j2735_demo_loopback(nmea_member); }
int cmd_txNmea(cli_instance_t*, const char*, char* argv[], int argc) { return j2735_demo_transmit(nmea_member, argv, argc); }
int cmd_rxNmea(cli_instance_t*, const char*, char* argv[], int argc) { return j2735_demo_receive(nmea_member, argv, argc); }

void _show_nmea_standard_item(const nmea_standard_item* item) {
    // Must stay a named object: it lives until the function returns and so spans all the prints
    // below.
    dot3_print_hold hold;
    const nmea_standard_item& n = *item;
    dot3_puts("==========NMEA Message==========");
    dot3_printf("message_id = %d\n", n.message_id);
    if (n.mask_time_stamp) dot3_printf("time_stamp = %d\n", static_cast<int>(n.time_stamp));
    if (n.mask_rev) dot3_printf("rev = %d\n", n.rev);
    if (n.mask_msg) dot3_printf("msg = %d\n", n.msg);
    if (n.mask_wdCount) dot3_printf("wdCount = %d\n", n.wdCount);
    // All 1,023 bytes, whatever the length that came in.
    dot3_printf("payload = ");
    // The cast stops sign extension: where char is signed, a byte of 200 would otherwise print as
    // ffffffc8 instead of c8.
    for (char byte : n.payload) dot3_printf("%x ", static_cast<unsigned char>(byte));
    dot3_puts("\n===============================");
}

// One free is enough, because the payload is an array inside the record and not a separate block.
void _cmd_nmea_free_struct(nmea_standard_item* item) { j2735_demo_free(kUnit, item); }
