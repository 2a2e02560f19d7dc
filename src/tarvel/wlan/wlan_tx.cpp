// The MAC's transmit path: the 802.11 data header in the frame's head room, the TX descriptor,
// the queueing on a hardware queue, and the owner's report when the MAC is done.
#include <array>
#include <cstring>

#include "chip_bus.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/wlan/wlan_dscr.h"
#include "tarvel/wlan/wlan_mac.h"
#include "tarvel/wlan/wlan_mac_internal.h"
#include "tarvel/wlan/wlan_regs.h"

namespace {

// kHeadRoom is the distance from the buffer's start to the payload. It holds the two callback
// words in its first 8 bytes and the 802.11 header at its end.
constexpr uint32_t kHeadRoom = 44, kMsCounter = 0x15138;
// A request with this power asks for the device's own setting.
constexpr int16_t kDefaultPower = -32768;
// Indexed by priority 0 to 7; priority 6, which v2x_mac_dev_tx uses, goes to hardware queue 1.
constexpr std::array<uint8_t, 8> kQueueOfPriority = {3, 4, 4, 3, 2, 2, 1, 1};
// The requested power in full, kept in a word the MAC does not read (word 26 holds 8 bits only).
constexpr dscr_field TX_REQUESTED_POWER{5, 16, 16};

// One monitor per device; null means that none is set.
std::array<wlan_tx_monitor_t, 2> tx_monitors{};

struct wlan_tx_request_t {
    uint8_t source_address[6];
    uint8_t destination_address[6];
    uint8_t* data_ptr;
    uint16_t data_len;
    uint8_t* buffer_ptr;
    uint8_t priority;
    uint8_t ack_policy;
    uint8_t datarate;
    int16_t power_dbm8;
    uint8_t dot4_tx_q_select;
    uint16_t ttl_ms;
};

constexpr const std::array<int16_t, 96>& kPowerTable = tx_power_compensation_lut_dbm8;

// An all-zero source address in a request counts as not given, and the device's own address is
// used.
bool is_zero(const uint8_t* a) {
    for (int i = 0; i < 6; ++i)
        if (a[i]) return false;
    return true;
}

uint64_t tsf_of(const wlan_device* d) {
    uint32_t high, low;
    get_machw_tsf_timer(d->pa_base, &high, &low);
    return uint64_t(high) << 32 | low;
}

uint32_t* create_default_tx_dscr(wlan_device* d, int qos, uint8_t priority) {
    uint32_t* dscr = alloc_tx_dscr(WLAN_TX_DSCR_BYTES);
    if (!dscr) {
        wlan_count(d, DRV_TX_FAILED, DRV_TX_ALLOC_FAIL);
        return nullptr;
    }
    for (uint32_t i = 0; i < WLAN_TX_DSCR_AREA_BYTES / 4; ++i) dscr[i] = 0;
    // For a QoS frame of priority 6 this gives 0x20 | 0x10 | 6 = 0x36.
    dscr_field_set(dscr, TX_STATUS_BYTE, 0x20u | (qos == 1 ? 0x10u : 0) | (priority & 0xFu));
    dscr_field_set(dscr, TX_CIPHER_TYPE, 3);
    dscr_field_set(dscr, TX_FRAG_STATUS, 0xFFFFFFFCu);
    // Bit 15 marks the expiry as present and the lower 15 bits hold the counter value at which it
    // falls due, wrapping with the counter: 0x7FF0 plus a lifetime of 0x20 is stored as 0x8010. A
    // lifetime in the request overwrites this device-wide one later.
    if (d->tx_ttl) dscr_field_set(dscr, TX_EXPIRY, 0x8000u | ((get_machw_regs(d->pa_base, kMsCounter) + d->tx_ttl) & 0x7FFFu));
    return dscr;
}

void set_tx_params(const wlan_device* d, uint32_t* dscr, uint32_t datarate, uint8_t ack_policy) {
    const int phy = wlan_phy_rate_of(d, datarate);
    // A rate missing from the current table does not fail the frame; it is sent with PHY code 4.
    dscr_field_set(dscr, TX_DATA_RATE, phy >= 0 ? uint32_t(phy) : 4u);
    dscr_field_set(dscr, TX_ACK_POLICY, ack_policy);
}

void set_tx_frame_details(uint32_t* dscr, const uint8_t* buffer, const uint8_t* header, uint32_t header_len,
                          uint32_t frame_len) {
    // The descriptor holds one address, that of the buffer, and finds the header and payload by
    // offsets from it. An unshifted QoS frame has its header at 44 - 26 = 18 and its payload at
    // 44.
    const uint32_t offset = uint32_t(header - buffer);
    dscr_field_set(dscr, TX_BUFFER, bus_addr(buffer));
    dscr_field_set(dscr, TX_HEADER_OFFSET, offset);
    dscr_field_set(dscr, TX_HEADER_LENGTH, header_len);
    dscr_field_set(dscr, TX_FRAME_LENGTH, frame_len);
    dscr_field_set(dscr, TX_FRAG_OFFSET, offset + header_len);
    dscr_field_set(dscr, TX_FRAG_LENGTH, frame_len);
}

vltr_rc_t sta_tx_data(wlan_device* d, const wlan_tx_request_t& r) {
    // Priorities above 7 lie outside the table and go to queue 0.
    const uint8_t q = r.priority > 7 ? 0 : kQueueOfPriority[r.priority];
    const uint8_t* src = d->override_sa_enabled && !is_zero(r.source_address) ? r.source_address : d->mac_address;
    const bool qos = d->qos_enabled && !d->is_arib_t109;
    const uint32_t header_len = qos ? 26 : 24;
    // The header is built in place just before the payload, so nothing is copied, but whatever
    // lies in those 24 or 26 bytes is overwritten.
    uint8_t* h = r.data_ptr - header_len;
    if (qos) {
        h[0] = 0x88;
        h[1] = 0;
        // The low byte of the QoS control field. Priority 6 with ack policy 5 gives 6 | 0x10 | (1
        // << 5) = 0x36, as only the policy's two low bits fit here; the descriptor gets the full
        // value.
        h[24] = uint8_t(r.priority | 0x10 | (r.ack_policy & 3) << 5);
        h[25] = 0;
    } else {
        std::memset(h, 0, 24);
        h[0] = 0x08;
        h[1] = 0;
    }
    std::memcpy(h + 4, r.destination_address, 6);
    std::memcpy(h + 10, src, 6);
    // Without a BSSID of its own the device sends with the broadcast one.
    if (wlan_get_bssid_addr(int(d->dev_id), h + 16) != VLTR_OK) std::memset(h + 16, 0xFF, 6);
    // Clears the To DS and From DS bits, which fits the address order used here: destination,
    // source, BSSID.
    h[1] &= uint8_t(~3u);
    uint32_t rate = r.datarate;
    // Rate 0 asks for the device's current rate. The index is brought back to 0 first if the rate
    // table has become shorter than it.
    if (rate == 0) {
        if (d->phy_ctl->curr_rate_idx >= d->phy_ctl->curr_rate_struct.num_rates) d->phy_ctl->curr_rate_idx = 0;
        rate = d->phy_ctl->curr_rate_struct.rates[d->phy_ctl->curr_rate_idx].mbps;
    }
    // Checked before a descriptor is allocated, so there is nothing to release on this path. The
    // caller gets the same code as for a failed allocation.
    if (is_txq_full(d, r.dot4_tx_q_select, q, 0)) return VLTR_ERR_NO_MEMORY;
    d->vltr_statistics.drv_debug_cntrs[0]++;
    uint32_t* dscr = create_default_tx_dscr(d, qos ? 1 : 0, r.priority);
    if (!dscr) {
        d->vltr_statistics.drv_debug_cntrs[1]++;
        return VLTR_ERR_NO_MEMORY;
    }
    set_tx_params(d, dscr, rate, r.ack_policy);
    // The length counts the header, the payload and 4 bytes for the FCS: 100 payload bytes in a
    // QoS frame make 130.
    const uint32_t frame_len = r.data_len + 4 + header_len;
    set_tx_frame_details(dscr, r.buffer_ptr, h, header_len, frame_len);
    const int16_t power = r.power_dbm8 == kDefaultPower ? d->tx_power_dbm8 : r.power_dbm8;
    dscr_field_set(dscr, TX_POWER_DBM8, uint32_t(power) & 0xFF);
    dscr_field_set(dscr, TX_REQUESTED_POWER, uint16_t(power));
    dscr_field_set(dscr, TX_POWER_CODE, tssi_get_dscr_from_tx_power(d, power) & 0xFF);
    dscr_field_set(dscr, TX_HW_QUEUE, q);
    const bool group = r.destination_address[0] & 1;
    dscr_field_set(dscr, TX_KEY_TYPE, group ? 0 : 1);
    dscr_field_set(dscr, TX_KEY_INDEX, 0);
    if (r.ttl_ms) {
        // A carry into bit 15 does no harm because that bit is set anyway, so the stamp has the
        // same form as the default one.
        const uint32_t stamp = ((get_machw_regs(d->pa_base, kMsCounter) & 0x7FFFu) + r.ttl_ms) & 0xFFFFu;
        dscr_field_set(dscr, TX_EXPIRY, stamp | 0x8000u);
    }
    // The queue time is stamped before the MAC may take the descriptor, which may complete and
    // free it before this thread runs again.
    const uint64_t now = tsf_of(d);
    dscr_field_set(dscr, TX_QUEUED_TSF_HIGH, uint32_t(now >> 32));
    dscr_field_set(dscr, TX_QUEUED_TSF_LOW, uint32_t(now));
    // Once queued, the descriptor is the MAC's and must not be touched here again; only when
    // queueing fails is it still this function's to free.
    if (qmu_add_tx_packet(d, r.dot4_tx_q_select, q, dscr) != VLTR_OK) {
        free_tx_dscr(dscr);
        return VLTR_ERR_UNSPECIFIED;
    }
    wlan_count(d, DRV_ATTACHED_PDU);
    return VLTR_OK;
}

}  // namespace


// The range is half open: the address just past the block is outside. A null block contains
// nothing.
bool v2x_block_contains(const v2x_block* block, const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return block && b >= block->base && b < block->base + block->size;
}

// The first entry with this rate wins. Failure is -1 rather than 0, so that every PHY code of 0 or
// more can be a result.
int wlan_phy_rate_of(const wlan_device* d, uint32_t mbps) {
    const wlan_rate_struct_t& t = d->phy_ctl->curr_rate_struct;
    for (int i = 0; i < t.num_rates; ++i)
        if (t.rates[i].mbps == mbps) return t.rates[i].phy_rate;
    return -1;
}

uint32_t wlan_mbps_of_phy_rate(const wlan_device* d, uint32_t phy_rate) {
    const wlan_rate_struct_t& t = d->phy_ctl->curr_rate_struct;
    for (int i = 0; i < t.num_rates; ++i)
        if (t.rates[i].phy_rate == phy_rate) return t.rates[i].mbps;
    return 0;
}

uint8_t tssi_get_dscr_from_tx_power(const wlan_device* d, int16_t p) {
    // Four units of p make one step in the table, and the 2 rounds to the nearest step for
    // positive p. With p = 160 and both corrections 0 the index is 40 + 27 = 67. Results outside 0
    // to 95 are held at the table's ends.
    int i = (p + 2) / 4 + d->tx_power_compensation_index + 27 - d->front_end_offset;
    i = i < 0 ? 0 : i > 95 ? 95 : i;
    return uint8_t(kPowerTable[size_t(i)]);
}

vltr_rc_t v2x_mac_dev_tx(v2x_mac_dev* dev, v2x_buf_t* buf, const v2x_mac_tx_t* tx, v2x_mac_tx_callback_t callback,
                         void* argument) {
    if (!v2x_mac_dev_started(dev)) return VLTR_ERR_INVALID_STATE;
    wlan_device* d = &dev->dev;
    if (std::memcmp(tx->dest_addr, d->mac_address, 6) == 0) {
        VLTR_LOG(LOG_ERR, "Destination address equals to source address");
        return VLTR_ERR_INVALID_ARG;
    }
    if (tx->frame_type != V2X_FRAME_TYPE_DATA) {
        VLTR_LOG(LOG_ERR, "Invalid 'frame_type' (%d)", int(tx->frame_type));
        return VLTR_ERR_INVALID_ARG;
    }
    // Finds how far the payload must move down for a 26-byte header before it to start on a 4-byte
    // boundary. A payload at 0x1001 gives a pad of 3 and moves to 0xFFE, which puts the header at
    // 0xFE4. The caller's buf pointers move along with it.
    const uint32_t pad = uint32_t(reinterpret_cast<uintptr_t>(buf->buf_start) - 26) % 4;
    if (pad) {
        // The old and new places overlap, which memmove allows and memcpy does not.
        std::memmove(buf->buf_start - pad, buf->buf_start, size_t(buf->buf_end - buf->buf_start));
        buf->buf_start -= pad;
        buf->buf_end -= pad;
    }
    wlan_tx_request_t r{};
    std::memcpy(r.source_address, tx->source_addr, 6);
    std::memcpy(r.destination_address, tx->dest_addr, 6);
    r.data_ptr = buf->buf_start;
    r.data_len = uint16_t(buf->buf_end - buf->buf_start);
    // Adding the pad back keeps the buffer's start 44 bytes before the payload's original place.
    // The move takes at most 3 bytes of head room, so the header begins at offset 15 or later and
    // clears the 8 bytes of callback words.
    r.buffer_ptr = r.data_ptr - kHeadRoom + pad;
    BUG_ON(!v2x_block_contains(buf->block, r.buffer_ptr));
    // The callback and its argument travel in the buffer itself, as bus addresses, until
    // v2x_handle_tx_completion reads them back.
    const uint32_t words[2] = {bus_addr(reinterpret_cast<const void*>(callback)), bus_addr(argument)};
    std::memcpy(r.buffer_ptr, words, sizeof words);
    r.power_dbm8 = tx->power_dbm8;
    r.datarate = uint8_t(tx->datarate);
    r.ttl_ms = tx->expiry_time_ms;
    // The lowest bit of the first address byte marks a group address, and such frames get a
    // different ack policy from those to a single station.
    r.ack_policy = (tx->dest_addr[0] & 1) ? 5 : 0;
    r.priority = 6;
    r.dot4_tx_q_select = tx->dot4_tx_q_select;
    return sta_tx_data(d, r);
}

void v2x_handle_tx_completion(wlan_device* d, uint32_t* dscr, v2x_mac_dev_tx_status status) {
    auto* buffer = static_cast<uint8_t*>(bus_ptr(dscr_field_get(dscr, TX_BUFFER)));
    const uint8_t* header = buffer + dscr_field_get(dscr, TX_HEADER_OFFSET);
    const uint32_t header_len = dscr_field_get(dscr, TX_HEADER_LENGTH);
    // A local copy, so that the test and the call use the same pointer even if the monitor is
    // replaced in between.
    const wlan_tx_monitor_t monitor = tx_monitors[d->dev_id];
    // The monitor hears only of frames sent successfully, and only when this runs in a thread: the
    // kernel's system state is 0 there and not in an interrupt handler.
    if (monitor && status == V2X_MAC_DEV_TX_OK && tx_thread_system_state_get() == 0) {
        const wlan_frame_t frame{header, header_len, header + header_len,
                                 dscr_field_get(dscr, TX_FRAME_LENGTH) - header_len};
        const wlan_tx_frame_info_t info{
            uint8_t(d->dev_id), v2x_datarate_t(wlan_mbps_of_phy_rate(d, dscr_field_get(dscr, TX_DATA_RATE))),
            int16_t(dscr_field_get(dscr, TX_REQUESTED_POWER)),
            uint64_t(dscr_field_get(dscr, TX_QUEUED_TSF_HIGH)) << 32 | dscr_field_get(dscr, TX_QUEUED_TSF_LOW),
            uint64_t(dscr_field_get(dscr, TX_DONE_TSF_HIGH)) << 32 | dscr_field_get(dscr, TX_DONE_TSF_LOW)};
        monitor(&frame, &info);
    }
    uint32_t words[2];
    // Copied bytewise because the buffer's start follows the payload's original address and need
    // not be aligned for a 32-bit read.
    std::memcpy(words, buffer, sizeof words);
    // Only data frames carry callback words, so the frame type is tested before they are used. The
    // owner is told last, after the monitor has finished with the frame's bytes.
    if ((header[0] & 0x0C) == 8 && words[0])
        reinterpret_cast<v2x_mac_tx_callback_t>(bus_ptr(words[0]))(words[1] ? bus_ptr(words[1]) : nullptr, status);
}

void increment_tx_fail_cnt(wlan_device* d) { wlan_count(d, DRV_TX_FAILED, DRV_TX_ALLOC_FAIL); }

vltr_rc_t wlan_tx_traffic_monitor_set(unsigned dev_id, wlan_tx_monitor_t monitor) {
    if (dev_id > 1) {
        VLTR_LOG(LOG_ERR, "Invalid WLAN device ID %u", dev_id);
        return VLTR_ERR_INVALID_ARG;
    }
    // Null is accepted and switches monitoring off for the device.
    tx_monitors[dev_id] = monitor;
    return VLTR_OK;
}
