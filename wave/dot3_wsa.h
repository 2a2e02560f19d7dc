// WAVE service advertisements: the body built from the provider services and parsed from
// received ones (dot3_wsa_format), and the four WSA slots that the WSA thread sends at their
// repeat rates through 1609.2, with the reception of other stations' WSAs (dot3_wsa).
#pragma once

#include <cstddef>
#include <cstdint>

#include "security/dot2/dot2_api.h"
#include "tx_api.h"
#include "wave/dot3_api.h"

constexpr size_t kWsaBodySize = 1450;
constexpr uint32_t kWsaPsid = 0x87;
enum : uint8_t { WSA_SECURED = 1, WSA_UNSECURED = 2 };

// The WSA's element identifiers.
enum : uint8_t {
    ELEMENT_2D = 5,
    ELEMENT_3D = 6,
    ELEMENT_ADV_ID = 7,
    ELEMENT_PSC = 8,
    ELEMENT_IPV6 = 9,
    ELEMENT_PORT = 10,
    ELEMENT_PROVIDER_MAC = 11,
    ELEMENT_SECONDARY_DNS = 13,
    ELEMENT_GATEWAY_MAC = 14,
    ELEMENT_REPEAT_RATE = 17,
    ELEMENT_RCPI = 19,
    ELEMENT_COUNT_THRESHOLD = 20,
    ELEMENT_CHANNEL_ACCESS = 21,
    ELEMENT_COUNT_INTERVAL = 22,
};

// What a WSA set is sent with.
struct wsa_key {
    uint8_t repeat_rate;   // WSAs per 5 s
    uint8_t control_channel;
    uint8_t wsa_type;   // 1 secured, 2 unsecured
    uint8_t cmh;        // signing handle
    uint16_t sign_lifetime;   // ms
    bool operator==(const wsa_key&) const = default;
};

// One set's WSA as the rebuild hands it to its slot (length 0: nothing to advertise).
struct wsa_content {
    wsa_key key;
    uint8_t body[kWsaBodySize];
    uint16_t length;
};

// Rebuilds the four WSAs and hands each to its slot (under the refresh lock).
void update_wsa();
// One set's body into `buf`; its length, 0 when the set advertises nothing or it does not fit.
uint16_t wsa_build(int set, uint8_t* buf, size_t size);
// A received body from a sender; `wsa_type` is what its 1609.2 wrapping was (1 verified signed
// data, 2 unsecured). Malformed bodies are dropped; 0 always.
int wsa_parse(const uint8_t* body, uint16_t length, int8_t rssi, const uint8_t* src_mac, uint8_t wsa_type);

// Clears the slots and starts the WSA thread: 0 or the kernel's code. The exit stops it.
UINT wsa_serv_init();
void wsa_serv_exit();
void wsa_set_content(int set, const wsa_content* content);
// A received PSID-135 message: unwrapped (and verified) through 1609.2, then parsed.
int wsa_rcv(const uint8_t* data, uint16_t length, int8_t rssi, const uint8_t* src_mac);
// The content count the set's WSA goes out with (0..15).
uint8_t wsa_content_count(int set);

// The WSA timing clock in milliseconds (the kernel's ticks by default; null restores it).
void wsa_clock_set(uint64_t (*now_ms)());
// While held the WSA thread sleeps; tests drive the passes themselves.
void wsa_thread_hold(bool hold);
// One pass of the WSA thread: signs new content, sends what is due; the milliseconds until the
// next WSA is due (at most 5,000).
uint32_t wsa_tx_pass();
