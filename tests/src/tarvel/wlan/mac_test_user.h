// A small user of the two MAC devices for tests: lends receive buffers from a pool of its own in
// low memory, keeps the frames it receives and the outcome of each frame it sends, and starts
// both devices on the models the way the WLAN start-up and the V2X hardware service will.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tarvel/wlan/wlan_mac.h"

namespace mac_test {

struct Received {
    int if_index;
    std::array<uint8_t, 6> src, dest;
    uint64_t rx_time_us;
    int datarate;
    int power_dbm8;
    std::vector<uint8_t> body;
};

struct StartOptions {
    std::array<std::array<uint8_t, 6>, 2> address{};
    std::array<uint16_t, 2> frequency{5860, 5920};
    std::array<bool, 2> rf_disable{};
};

// Maps internal SRAM (a file of the process's own), the models, interrupts and I2C.
void platform_up();
// RF set-up of both devices and their start with this user; the start results.
std::array<vltr_rc_t, 2> start(const StartOptions& options);

// The user's record (the context the devices hold) and its operations.
extern const v2x_mac_dev_user_t kUser;
void* context();

// The next `n` buffer requests fail (the pool looks empty).
void alloc_failures(int n);
// Buffers lent out and not given back.
int buffers_out();
// A frame with `payload` and 64 bytes of head room; the buffer returns to the pool on completion.
vltr_rc_t send(int if_index, const std::array<uint8_t, 6>& dest, const std::vector<uint8_t>& payload,
               v2x_datarate_t rate = V2X_DATARATE_NA, int16_t power = -32768, uint16_t ttl_ms = 0, uint8_t handle = 0);
// Completion statuses in the order they came, and the frames received (both taken).
std::vector<int> completions_take();
std::vector<Received> received_take();
// Waits (bounded, on the kernel's clock) until `n` completions or frames have come.
bool wait_completions(size_t n, unsigned timeout_ms = 20000);
bool wait_received(size_t n, unsigned timeout_ms = 20000);
// Called with each received frame as it comes (on the event thread), after it is kept.
void on_receive(void (*hook)(const Received&));

std::string hex(const uint8_t* p, size_t n, char sep = ':');

}  // namespace mac_test
