// What the MAC driver's modules share among themselves.
#pragma once

#include <cstdint>

#include "tarvel/wlan/wlan_mac.h"

// Counts statistics index `index` (and `b`) of the device.
void wlan_count(wlan_device* d, int index);
void wlan_count(wlan_device* d, int a, int b);

// Removes a descriptor that the MAC is done with from queue q (handle 0, else handle 1), reports
// `status` to its owner and frees it; the sent descriptors ahead of it are reported with their
// own status. 0, or 3 when the descriptor is in neither handle's queue.
vltr_rc_t qmu_complete_tx_packet(wlan_device* d, uint8_t q, uint32_t* dscr, v2x_mac_dev_tx_status status);
// Tops the receive list up after the event thread's pass.
void qmu_refill_rx_list(wlan_device* d);

struct wlan_event_entry_t* alloc_queue_entry();
void free_queue_entry(struct wlan_event_entry_t* e);
