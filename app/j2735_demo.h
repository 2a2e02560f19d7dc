// The J2735 demonstration commands, built once for every message: the loopback test (sample
// record → UPER frame → fresh record → print-out), the transmitter (the transmit sample encoded
// once and sent as WSMs) and the receiver (a PSID registered for a 5 s window, every WSM on it
// decoded and printed). Each member supplies its record type, codec, samples, print-out,
// release routine and texts; the handlers of a member are one-line calls into these routines.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "libcli/cli.h"
#include "tx_api.h"

struct j2735_demo_member {
    const char* tag;    // "BSM": printed texts
    const char* word;   // "bsm": "bsm encode fail..."
    const char* form;   // "Bsm": txBsm, rxBsm
    const char* unit;   // the member's source unit, the tracked allocator's tag
    size_t record_size;
    // Fill a zeroed record with a sample; 0, or -MEMORY_ALLOCATE_FAIL when one of its
    // allocations failed (what was filled so far is released by command_free).
    int (*fill_loopback)(void* record);
    int (*fill_transmit)(void* record);
    int (*encode)(void* record, unsigned char* buf, size_t size, size_t* length, unsigned char print_level);
    int (*decode)(void* record, unsigned char* buf, size_t size, unsigned char print_level);
    void (*layer_free)(void* record);     // a decoded record
    void (*command_free)(void* record);   // a record the command built (null pointers skipped)
    void (*show)(const void* record);
    bool counted_sends;    // "wsm_send success count: N" (BSM) rather than "wsm_send success"
    const char* tx_done;   // the transmitter's closing line
    const char* loop_done; // the loopback's closing line
    const char* loop_count; // "BSM loopCnt = %d\n"
    std::atomic<int>* stop;     // the member's stop flag, set by its window timer
    VOID (*stop_func)(ULONG);   // the member's timer routine
    // The fills print the member's allocation line themselves (TIM, SRM, SSM); the family
    // prints it for the other members and for its own allocations.
    bool fill_tells = false;
};

constexpr size_t kJ2735DemoFrameSize = 2048;
constexpr ULONG kJ2735DemoWindowTicks = 10000;   // the receive window, 5 s
constexpr ULONG kJ2735DemoRecvTicks = 1000;      // one receive wait, 0.5 s

int j2735_demo_loopback(const j2735_demo_member& m);
int j2735_demo_transmit(const j2735_demo_member& m, char* argv[], int argc);
int j2735_demo_receive(const j2735_demo_member& m, char* argv[], int argc);
// Fills the transmit sample, prints it under "\n<TAG> Encode Data:", encodes it at print level
// 1 into buf and releases it: 0, -1 (encoding failed) or -9 (an allocation failed).
int j2735_demo_encode_sample(const j2735_demo_member& m, unsigned char* buf, size_t size, size_t* length);

// count × size zeroed bytes from the tracked allocator, tagged with the member's unit; null
// without writing when the allocator fails.
void* j2735_demo_calloc(const char* unit, size_t count, size_t size);
void j2735_demo_free(const char* unit, void* block);

// count zeroed Ts from the member's allocator, or null.
template <typename T>
T* j2735_demo_new(const char* unit, size_t count = 1) {
    return static_cast<T*>(j2735_demo_calloc(unit, count, sizeof(T)));
}

// A text into a fixed field, zeroed first.
void j2735_demo_set_text(char* field, size_t size, const char* text);

// "<prefix><field> = <text>", the text up to its first zero byte and never past its field.
// One line however long the text.
void j2735_demo_show_text(const char* prefix, const char* field, const char* text, size_t size);

struct node_offset_pointXY_str;
// A node offset's coordinates under prefix: "node_xy1.x" ... "node_xy6.y" for choices 1 to 6,
// "node_lat_lon.lon" and ".lat" for 7, nothing for other choices.
void j2735_demo_show_node_xy(const char* prefix, const node_offset_pointXY_str& node);

// Test seam: the n-th member allocation from now fails (0: none).
void j2735_demo_alloc_fail_at(unsigned n);
