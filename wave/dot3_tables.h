// The service tables: provider, user, channel, WSM and available services. Each is a list in
// ascending service index (the lowest free number from 0) under its own mutex.
#pragma once

#include <cstdint>

#include "tx_api.h"
#include "wave/dot3_api.h"
#include "wave/dot3_mac.h"

// Each 0, or the kernel's code when its mutex cannot be created (the line is printed).
UINT psentry_init();
UINT usentry_init();
UINT csentry_init();
UINT wsentry_init();
UINT asentry_init();
void psentry_exit();
void usentry_exit();
void csentry_exit();
void wsentry_exit();
void asentry_exit();

int psentry_create(wme_handle_t handle, uint16_t* index, const provider_info* info);
int psentry_change(wme_handle_t handle, uint16_t index, const provider_info* info);
int psentry_delete(wme_handle_t handle, uint16_t index);
void psentry_del_by_handle(wme_handle_t handle);
int psentry_get(ps_record* record, int16_t* index, uint8_t next);

// The WSA sets that group providers into at most four WSAs.
struct wsa_entry {
    uint8_t repeat_rate;
    uint8_t control_channel;
    uint8_t wsa_type;
    uint8_t cmh;
    uint16_t sign_lifetime;
    uint8_t member_count;   // 0 = free
};
void psentry_get_wsa_set(int set, wsa_entry* out);
// Writes the service info instances of the set's providers whose channel is active, from
// `offset` of `buf`; the new offset, 0 when they do not fit. `counter` counts the instances.
size_t psentry_set_service_info(uint8_t* buf, size_t offset, size_t size, int set, uint8_t* counter);

int usentry_create(wme_handle_t handle, uint16_t* index, const user_info* info);
int usentry_delete(wme_handle_t handle, uint16_t index);
void usentry_del_by_handle(wme_handle_t handle);
int usentry_get(us_record* record, int16_t* index, uint8_t next);
void usentry_do_match();

int csentry_create(wme_handle_t handle, uint16_t* index, const channel_info* info);
int csentry_delete(wme_handle_t handle, uint16_t index);
void csentry_del_by_handle(wme_handle_t handle);
int csentry_get(cs_record* record, int16_t* index, uint8_t next);

int wsentry_create(wme_handle_t handle, uint16_t* index, const wsm_info* info);
int wsentry_delete(wme_handle_t handle, uint16_t index);
void wsentry_del_by_handle(wme_handle_t handle);
int wsentry_get(uint32_t* psid, int16_t* index, uint8_t next);
bool wsentry_get_handle_by_psid(uint32_t psid, wme_handle_t* handle);

// Matches the user (of that handle) against the available services: the matched services take
// the handle, the channel and mode of the last one are stored; true when any matched.
bool asentry_check_match(wme_handle_t handle, const us_record* user, uint8_t* channel, uint8_t* mode);
void asentry_clear_match(uint32_t psid);
void asentry_notify_match();
void asentry_counter_ageout();
// 0 when entries of that sender and WSA identifier with that content count exist (their
// receive counts and RSSI updated), non-zero when the WSA must be parsed.
int asentry_counter_update(const uint8_t* src_mac, uint8_t wsa_id, uint8_t content_count, int8_t rssi);
// Replaces the services of the array's sender and WSA identifier (service-unavailable events for
// the matched ones), then matches the waiting users against the new ones: true when any of them
// took a user (the caller re-plans). At the table's bound (asentry_limit_set) a new service takes
// the place of the oldest unconfirmed one of another WSA, or is refused; both are counted.
bool asentry_update(const avail_info* services, size_t count);
// Service-available events for the matched services of one sender and WSA identifier.
void asentry_notify_match_of(const uint8_t* src_mac, uint8_t wsa_id);
// How long a service whose WSAs carry no WSA count threshold stays without a WSA of its sender
// and identifier (default 15,000 ms); counted in age-out passes of 50 ms.
void asentry_default_lifetime_set(uint32_t ms);
uint32_t asentry_default_lifetime_get();
int asentry_get(avail_info* info, int16_t* index, uint8_t next);

// Claims of each table on a working plan (radios 1 and 2); true when any claim won.
bool psentry_set_channel_table(chan_plan plans[2]);
bool usentry_set_channel_table(chan_plan plans[2]);
bool csentry_set_channel_table(chan_plan plans[2]);
// action 0 assigned, 1 unassigned: entries of that radio, channel and mode change their flag
// and raise a channel event.
void psentry_channel_changed(int action, uint8_t radio, uint8_t channel, uint8_t mode);
void usentry_channel_changed(int action, uint8_t radio, uint8_t channel, uint8_t mode);
void csentry_channel_changed(int action, uint8_t radio, uint8_t channel, uint8_t mode);
