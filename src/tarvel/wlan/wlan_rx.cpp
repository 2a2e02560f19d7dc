// The MAC's receive path: buffers lent by the user, and the checks a filled buffer passes
// (length, protection, version, destination, type, duplicates heard on both interfaces) before it
// goes back to the user as a received frame; anything else goes back as a free buffer.
#include <array>
#include <cstring>

#include "chip_bus.h"
#include "tarvel/log/log.h"
#include "tarvel/phy/phy.h"
#include "tarvel/platform/bug.h"
#include "tarvel/wlan/wlan_dscr.h"
#include "tarvel/wlan/wlan_mac.h"
#include "tarvel/wlan/wlan_mac_internal.h"
#include "tarvel/wlan/wlan_regs.h"
#include "tarvel/wlan/wlan_rxoob.h"

namespace {

// Lends the user's buffers to the MAC and turns filled ones into received frames. alloc_rx_buf
// stores the user's view in front of the descriptor, and view_of recovers it for delivery or
// release. process_rx_frame checks a frame and passes data frames through sta_enabled_rx_data to
// v2x_handle_rx_completion; each path ends in free_rx_buf or in the user's handle_buf. The
// duplicate list is shared by both devices under one lock, so wlan_mac_init_crc_list_lock must run
// before frames are filtered.
constexpr uint32_t kBufferExtra = 31, kViewBytes = 12, kFcsBytes = 4;
constexpr unsigned kNoDevice = 0xFF;
constexpr uint32_t kPhyEvmOut = 334, kPhyEvmNbin = 335;
constexpr std::array<uint32_t, 2> kPhyBase = {0x41005000, 0x411CD000};

struct crc_entry {
    uint32_t crc;
    unsigned dev_id;
};
// A ring of the last eight checksums; an entry with kNoDevice matches nothing.
std::array<crc_entry, 8> crc_list{};
unsigned wr_ptr = 0;
vltr_mutex_t crc_list_lock{};

std::array<wlan_rx_monitor_t, 2> rx_monitors{};
struct rxoob_hook {
    rxoob_cb_t callback;
    void* context;
};
std::array<rxoob_hook, 2> rxoob_hooks{};

struct _wlan_rx {
    uint16_t rx_len;
    uint8_t* msa;
    uint8_t* data_ptr;
    uint16_t data_len;
    uint8_t* buffer_addr;
    uint8_t priority_val;
    int16_t rssi;
    int dup;
    uint32_t evm_out, evm_nbin_ce;
    uint64_t rx_isr_time_us;
    wlan_device* wlan_dev;
    uint32_t header_len;
};

// The user's view of the buffer, kept in the 12 bytes in front of the RX descriptor.
v2x_buf_t view_of(uint8_t* dscr) {
    uint32_t w[3];
    std::memcpy(w, dscr - kViewBytes, sizeof w);
    return {static_cast<uint8_t*>(bus_ptr(w[0])), static_cast<uint8_t*>(bus_ptr(w[1])),
            static_cast<v2x_block*>(bus_ptr(w[2]))};
}

bool is_duplicate(wlan_device* d, const _wlan_rx& rx) {
    // A payload of three bytes or fewer is answered as a duplicate, so the caller drops and counts
    // it.
    if (rx.data_len <= 3) return true;
    uint32_t fcs;
    // The FCS follows the payload directly and is not part of data_len.
    std::memcpy(&fcs, rx.data_ptr + rx.data_len, sizeof fcs);
    vltr_mutex_lock(&crc_list_lock);
    bool dup = false;
    for (crc_entry& e : crc_list) {
        // Only the other device's entry matches, so a repeat on the same device passes. A match
        // releases the entry: if device 0 stored a checksum, device 1's copy is dropped, and a
        // further copy is treated as new.
        if (e.dev_id != kNoDevice && e.dev_id != d->dev_id && e.crc == fcs) {
            e.dev_id = kNoDevice;
            dup = true;
            break;
        }
    }
    if (!dup) {
        crc_list[wr_ptr] = {fcs, d->dev_id};
        wr_ptr = (wr_ptr + 1) % crc_list.size();
    }
    vltr_mutex_unlock(&crc_list_lock);
    return dup;
}

void v2x_handle_rx_completion(wlan_device* d, _wlan_rx& w) {
    v2x_mac_dev* m = v2x_mac_dev_of(d);
    const rxoob_hook& hook = rxoob_hooks[d->dev_id];
    if (hook.callback) {
        const rxoob_info_t info{uint8_t(d->dev_id + 1), w.rssi, w.evm_out, w.evm_nbin_ce};
        hook.callback(&info, hook.context);
        // Without a context the hook uses up each frame; with one, the frame goes on to the user
        // unless the int it points to is 1.
        if (!hook.context || *static_cast<const int*>(hook.context) == 1) return free_rx_buf(d, w.buffer_addr);
    }
    const uint8_t* h = w.msa;
    const auto* dscr = reinterpret_cast<const uint32_t*>(w.buffer_addr);
    v2x_mac_rx_t rx{};
    rx.frame_type = V2X_FRAME_TYPE_DATA;
    rx.if_index = uint8_t(d->dev_id + 1);
    rx.user_prio = -128;
    rx.power_dbm8 = w.rssi;
    rx.rx_time_us = uint64_t(dscr_field_get(dscr, RX_TSF_HIGH)) << 32 | dscr_field_get(dscr, RX_TSF_LOW);
    v2x_channel_id_t channel{};
    dot4_chan_id_get(int(d->dev_id), rx.rx_time_us, &channel);
    rx.channel_id = channel.channel_num;
    rx.datarate = v2x_datarate_t(wlan_mbps_of_phy_rate(d, dscr_field_get(dscr, RX_DATA_RATE)));
    const unsigned to_ds = h[1] & 1, from_ds = (h[1] >> 1) & 1;
    const unsigned ds = to_ds * 2 + from_ds;
    // The direction bits choose the address fields. With h[1] = 2 only from_ds is set, so ds is 1:
    // the source is at byte 16 and the destination at byte 4.
    std::memcpy(rx.src_addr, ds == 1 ? h + 16 : ds == 3 ? h + 24 : h + 10, 6);
    std::memcpy(rx.dest_addr, to_ds ? h + 16 : h + 4, 6);
    v2x_buf_t view = view_of(w.buffer_addr);
    BUG_ON(!v2x_block_contains(view.block, w.data_ptr));
    // The view is narrowed to the payload, so the user sees neither the header nor the FCS.
    view.buf_start = w.data_ptr;
    view.buf_end = w.data_ptr + w.data_len;
    if (const wlan_rx_monitor_t monitor = rx_monitors[d->dev_id]) {
        // The payload starts at the next word boundary, so a 26-byte header puts it at byte 28.
        // The monitor runs before the user gets the buffer and may release it, and its length
        // includes the FCS.
        const uint32_t rounded = (w.header_len + 3) & ~3u;
        const wlan_frame_t frame{h, w.header_len, h + rounded, uint32_t(w.data_len) + kFcsBytes};
        const wlan_rx_frame_info_t info{uint8_t(d->dev_id), rx.datarate, w.rssi, rx.rx_time_us, w.rx_isr_time_us};
        monitor(&frame, &info);
    }
    m->user.handle_buf(m->user_context, &view, &rx);
}

void sta_enabled_rx_data(wlan_device* d, _wlan_rx& w) {
    // These are null data frames, which carry no payload to deliver.
    if ((w.msa[0] & 0xFC) == 0x48) return free_rx_buf(d, w.buffer_addr);
    if (d->duplicate_rx_frame_filtering_enabled && is_duplicate(d, w)) {
        wlan_count(d, DRV_RX_DUP);
        return free_rx_buf(d, w.buffer_addr);
    }
    v2x_handle_rx_completion(d, w);
}

}  // namespace

uint8_t* alloc_rx_buf(wlan_device* d, size_t size) {
    v2x_mac_dev* m = v2x_mac_dev_of(d);
    if (!m->user.alloc_buf) {
        VLTR_LOG(LOG_ERR, "Cannot allocate RX buffer, mac_dev->user.alloc_buf=NULL");
        return nullptr;
    }
    v2x_buf_t b{};
    // The extra bytes make room for the view and the alignment, which take at most 15: a start of
    // 0x1001 puts the descriptor at 0x1010.
    if (m->user.alloc_buf(m->user_context, &b, size + kBufferExtra) != VLTR_OK) {
        wlan_count(d, DRV_RX_FAIL, DRV_RX_ALLOC_FAIL);
        return nullptr;
    }
    // The descriptor is word-aligned behind the 12 bytes that keep the user's view.
    auto* dscr = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(b.buf_start) + kViewBytes + 3) & ~uintptr_t(3));
    const uint32_t w[3] = {bus_addr(b.buf_start), bus_addr(b.buf_end), bus_addr(b.block)};
    std::memcpy(dscr - kViewBytes, w, sizeof w);
    return dscr;
}

void free_rx_buf(wlan_device* d, uint8_t* dscr) {
    v2x_mac_dev* m = v2x_mac_dev_of(d);
    const v2x_buf_t b = view_of(dscr);
    // The view is read from memory in front of the pointer, so a wrong pointer would give the user
    // a meaningless block; this stops it first.
    BUG_ON_TEXT(__FILE__, !v2x_block_contains(b.block, dscr), "!v2x_block_contains(v2x_buf.block, rx_buf)");
    if (!m->user.free_buf) {
        VLTR_LOG(LOG_ERR, "No free func available");
        return;
    }
    m->user.free_buf(m->user_context, &b);
}

void wlan_mac_init_crc_list_lock() {
    // A later call must not wipe the entries already collected.
    if (crc_list_lock.created) return;
    BUG_ON(vltr_error(vltr_mutex_create(&crc_list_lock, "RX frame CRC list lock")));
    // A zeroed entry would pass for a frame of device 0 with checksum 0.
    for (crc_entry& e : crc_list) e = {0, kNoDevice};
    wr_ptr = 0;
}

void rxoob_register_callback(wlan_device* d, rxoob_cb_t callback, void* context) {
    BUG_ON(d->dev_id > 1);
    rxoob_hooks[d->dev_id] = {callback, context};
}

vltr_rc_t wlan_rx_traffic_monitor_set(unsigned dev_id, wlan_rx_monitor_t monitor) {
    if (dev_id > 1) {
        VLTR_LOG(LOG_ERR, "Invalid WLAN device ID %u", dev_id);
        return VLTR_ERR_INVALID_ARG;
    }
    // A null monitor turns monitoring off for the device.
    rx_monitors[dev_id] = monitor;
    return VLTR_OK;
}

void process_rx_frame(wlan_device* d, uint8_t* dscr, uint64_t isr_time) {
    auto* words = reinterpret_cast<uint32_t*>(dscr);
    const uint32_t len = dscr_field_get(words, RX_FRAME_LENGTH);
    if (len > WLAN_RX_MAX_FRAME) {
        VLTR_LOG(LOG_ERR, "get_rx_dscr_frame_len > %d", int(WLAN_RX_MAX_FRAME));
        return free_rx_buf(d, dscr);
    }
    _wlan_rx w{};
    w.rx_len = uint16_t(len);
    w.msa = dscr + WLAN_RX_DSCR_BYTES;
    w.buffer_addr = dscr;
    w.wlan_dev = d;
    w.rx_isr_time_us = isr_time;
    // The unit is an eighth of a dB and the offset is -12 dB: a raw -60 gives -576, which is -72
    // dBm.
    w.rssi = int16_t(int8_t(dscr_field_get(words, RX_RSSI)) * 8 - 96);
    // The PHY's EVM of the frame, for the out-of-band measurement.
    if (rxoob_is_evm_enabled()) {
        read_phy_reg(kPhyBase[d->dev_id], kPhyEvmOut, &w.evm_out);
        read_phy_reg(kPhyBase[d->dev_id], kPhyEvmNbin, &w.evm_nbin_ce);
    }
    uint8_t* h = w.msa;
    // A frame shorter than the shortest header and its FCS has nothing to read: dropped, counted.
    if (len < 24 + kFcsBytes) {
        wlan_count(d, DRV_RX_FAIL);
        return free_rx_buf(d, dscr);
    }
    if (d->cfg->machw_ver_num > WLAN_MAC_MIN_VERSION && (get_machw_regs(d->pa_base, MAC_CONTROL) & (1u << 22))) {
        // Clears the fragment number and, on the next line, the More Fragments bit, so the frame
        // reads as unfragmented.
        h[22] &= 0xF0;
        h[1] &= uint8_t(~(1u << 2));
    }
    if (h[1] & 0x40) return free_rx_buf(d, dscr);
    if (h[0] & 3) {
        VLTR_LOG(LOG_ERR, "get_protocol_version != PROTOCOL_VERSION, discarding");
        return free_rx_buf(d, dscr);
    }
    const bool data = (h[0] & 0x0C) == 8;
    // Both direction bits together mean a fourth address, which makes the header 30 bytes; a QoS
    // data frame adds two more.
    uint32_t header_len = (h[1] & 3) == 3 ? 30 : 24;
    if (data && (h[0] & 0x80)) header_len += 2;
    // The true header can be longer than the 24 bytes checked above; without this test the payload
    // length would go below zero.
    if (len < header_len + kFcsBytes) {
        wlan_count(d, DRV_RX_FAIL);
        return free_rx_buf(d, dscr);
    }
    w.header_len = header_len;
    // A length of 100 with a 26-byte header leaves 70 payload bytes.
    w.data_len = uint16_t(len - kFcsBytes - header_len);
    w.data_ptr = h + ((header_len + 3) & ~3u);
    // Group addresses have the lowest bit of the first byte set and pass whatever the filter says.
    if (!(h[4] & 1) && d->filter_ucast_by_da_enabled && std::memcmp(h + 4, d->mac_address, 6) != 0)
        return free_rx_buf(d, dscr);
    if (!data) return free_rx_buf(d, dscr);
    sta_enabled_rx_data(d, w);
}
