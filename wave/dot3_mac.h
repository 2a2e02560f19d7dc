// The MAC adapter: six device entries (one per radio and channel mode), the channel-number
// table and the per-radio channel plan recomputed from the provider, user and channel services.
#pragma once

#include <cstdint>

#include "wave/dot3_api.h"
#include "wave/dot4_wave.h"

constexpr uint8_t kControlChannel = 178;   // wme_cch_number
constexpr uint8_t kFreePriority = 64;
enum : uint8_t { MODE_CCH = 0, MODE_SCH = 1, MODE_BOTH = 2 };

// One radio's plan: slot 0 and slot 1.
struct chan_plan {
    uint8_t channel[2];
    uint8_t priority[2];
    uint8_t mode[2];   // slot 0: 2 continuous or 0; slot 1: 2 or 1
    uint8_t mark[2];   // 0 changed, 1 unchanged, 2 to be started
};

// A claim on a working plan; true when it won.
bool chan_plan_claim(chan_plan* plan, uint8_t channel, uint8_t priority, uint8_t mode);

int mac_init(wave_rx_hook hook);
void mac_exit();
vltr_rc_t mac_packet_xmit(wave_frame* frame);
// The channel's operating class, or -1 (refused, or above 184).
int mac_channel_validate(int channel);
// 0, -11 for an entry above 5, -12 for a refused channel or one the radio did not start or end.
int mac_device_set(int entry, const dev_info* info);
int mac_device_get(int entry, dev_info* info);
// Recomputes the plan after a service change (under the refresh lock).
void mac_channel_reschedule();
// The current plan of radio 1 or 2 (tests and the WSA build).
chan_plan mac_plan_get(uint8_t radio);
// The 1-based position of the channel among the active device entries, 0 when none has it.
int mac_get_channel_index(uint8_t channel);
// Writes one channel info instance per active device entry from `offset`; the new offset, 0 when
// they do not fit. The EDCA element is never written (its flag is 0 for every caller);
// `access` writes the channel-access element.
size_t mac_set_channel_info(uint8_t* buf, size_t offset, size_t size, uint8_t* counter, int edca, int access);
