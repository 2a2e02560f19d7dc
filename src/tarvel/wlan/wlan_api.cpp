// The WLAN device API: small operations on one setting, register or counter of a MAC device.
#include <cstring>

#include "tarvel/log/log.h"
#include "tarvel/wlan/wlan_mac.h"
#include "tarvel/wlan/wlan_regs.h"
#include "tarvel/wlan/wlan_stats.h"

namespace {

// Reads and writes single settings of the WLAN MAC devices. An operation given a dev_id first
// turns it into the interface index, dev_id + 1, and gives up with VLTR_ERR_NOT_FOUND when there
// is no such device. The value then lives in the device record, in a MAC register reached through
// pa_base, or in a statistics counter; a few setters keep record and register in step. Duplicate
// filtering and transmit diversity take no dev_id: they are written to both devices and read back
// from the first.
constexpr uint32_t kRandomBackoffBits[] = {1u << 1, 1u << 2, 1u << 5, 1u << 6};
// The mask is the sum of the four bits above: 0x02 + 0x04 + 0x20 + 0x40 = 0x66.
constexpr uint32_t kRandomBackoffMask = 0x66, kRandomBackoffOn = 0x66;
// Indexed by access category, 0 to 3 in the order BE, BK, VI, VO; callers check the range first.
constexpr uint32_t kCwRegister[] = {MAC_CW_BE, MAC_CW_BK, MAC_CW_VI, MAC_CW_VO};

// The device of a dev_id, or null after the line every operation logs for a wrong one.
wlan_device* device_of(int dev_id, const char* func) {
    // Device 0 is interface 1. Negatives are stopped before the addition, which would turn -1 into
    // index 0.
    wlan_device* d = dev_id >= 0 ? wlan_device_get(dev_id + 1) : nullptr;
    if (!d) VLTR_LOG_AT(LOG_WARNING, "wlan_api", func, "%s wrong dev_id %d", func, dev_id);
    return d;
}
// Declares d in the calling function and may return from it, so it must stand as its own
// statement, not under an if without braces. __func__ makes the log line name the public
// operation.
#define DEVICE_OR_RETURN(d, dev_id)                   \
    wlan_device* d = device_of(dev_id, __func__);     \
    if (!d) return VLTR_ERR_NOT_FOUND

uint32_t rd(const wlan_device* d, uint32_t off) { return get_machw_regs(d->pa_base, off); }
void wr(const wlan_device* d, uint32_t off, uint32_t v) { set_machw_regs(d->pa_base, off, v); }

// The first address byte is the most significant: bytes 1, 2, 3, 4, 5, 6 give hi 0x0102 and lo
// 0x03040506.
void write_address(const wlan_device* d, uint32_t hi, uint32_t lo, const uint8_t* a) {
    wr(d, hi, uint32_t(a[1]) | uint32_t(a[0]) << 8);
    wr(d, lo, uint32_t(a[5]) | uint32_t(a[4]) << 8 | uint32_t(a[3]) << 16 | uint32_t(a[2]) << 24);
}

// Takes the caller's name so that the warning for a wrong device names the public operation, not
// this helper.
vltr_rc_t read_stat(int dev_id, int index, uint32_t* out, const char* func) {
    wlan_device* d = device_of(dev_id, func);
    if (!d) return VLTR_ERR_NOT_FOUND;
    *out = d->vltr_statistics.drv_stats_cntrs[index];
    return VLTR_OK;
}

vltr_rc_t mac_counter(int dev_id, e_phy_cntrs which, uint32_t* out, const char* func) {
    // The device is looked up only for the check and its log line; the counter read works from
    // dev_id.
    if (!device_of(dev_id, func)) return VLTR_ERR_NOT_FOUND;
    return vltr_stat_read_mac_counter(dev_id, which, out);
}

// e with cw = 2^e - 1, or -1.
int cw_exponent(uint32_t cw) {
    // 0 gives 0, 15 gives 4 and 1023 gives 10; 16 is not of the form 2^e - 1 and gives -1.
    for (int e = 0; e < 32; ++e)
        if (cw == (e == 32 ? 0 : (1u << e) - 1u)) return e;
    return -1;
}

// One register holds both window limits of a category as exponents: shift 0 selects the low four
// bits for the minimum, shift 4 the high four for the maximum. The category and the value are
// checked before the register is touched.
vltr_rc_t set_cw(int dev_id, int ac, uint32_t cw, unsigned shift, const char* func) {
    wlan_device* d = device_of(dev_id, func);
    if (!d) return VLTR_ERR_NOT_FOUND;
    if (ac < 0 || ac > 3) {
        VLTR_LOG_AT(LOG_ERR, "wlan_api", func, "edca_cw_reg_offset failed: %d", int(VLTR_ERR_INVALID_ARG));
        return VLTR_ERR_INVALID_ARG;
    }
    const int e = cw_exponent(cw);
    if (e < 0) {
        VLTR_LOG_AT(LOG_ERR, "wlan_api", func, "edca_cw_value_convert failed: %d", int(VLTR_ERR_NOT_FOUND));
        return VLTR_ERR_NOT_FOUND;
    }
    const uint32_t reg = kCwRegister[ac];
    // Keeps the other limit: shift 0 preserves 0xF0, shift 4 preserves 0x0F.
    const uint32_t keep = rd(d, reg) & (0xFu << (4 - shift));
    // With a minimum of 15 already stored (exponent 4), a maximum of 1023 (exponent 10) writes
    // 0xA4. Bits above the low eight are written as zero.
    wr(d, reg, (keep | (uint32_t(e) & 0xF) << shift) & 0xFF);
    return VLTR_OK;
}

vltr_rc_t get_cw(int dev_id, int ac, uint32_t* cw, unsigned shift, const char* func) {
    wlan_device* d = device_of(dev_id, func);
    if (!d) return VLTR_ERR_NOT_FOUND;
    if (ac < 0 || ac > 3) {
        VLTR_LOG_AT(LOG_ERR, "wlan_api", func, "edca_cw_reg_offset failed: %d", int(VLTR_ERR_INVALID_ARG));
        return VLTR_ERR_INVALID_ARG;
    }
    // The shift binds tighter than the mask. From 0xA4, shift 4 yields 10 and so 1023; shift 0
    // yields 4 and so 15.
    const uint32_t e = rd(d, kCwRegister[ac]) >> shift & 0xF;
    *cw = (1u << e) - 1u;
    return VLTR_OK;
}

}  // namespace

// The rate must equal a table entry's mbps value exactly. The index and the initial rate change
// together, and only on a match.
vltr_rc_t wlan_set_tx_rate(int dev_id, uint32_t rate) {
    DEVICE_OR_RETURN(d, dev_id);
    if (rate == 0) return VLTR_ERR_INVALID_ARG;
    const wlan_rate_struct_t& t = d->phy_ctl->curr_rate_struct;
    for (uint32_t i = 0; i < t.num_rates; ++i) {
        if (t.rates[i].mbps == rate) {
            d->phy_ctl->curr_rate_idx = i;
            d->init_tx_rate = rate;
            return VLTR_OK;
        }
    }
    return VLTR_ERR_NOT_FOUND;   // a rate the table lacks leaves the current one in place
}

// Looks the device up directly, so a missing one is answered with false and no log line. Both the
// register base and the PHY control must be present.
bool wlan_device_initialised(int dev_id) {
    const wlan_device* d = dev_id >= 0 ? wlan_device_get(dev_id + 1) : nullptr;
    return d && d->pa_base && d->phy_ctl;
}

vltr_rc_t wlan_get_tx_rate(int dev_id, int32_t* rate) {
    DEVICE_OR_RETURN(d, dev_id);
    // An index past the table falls back to entry 0, and the correction is stored, so this getter
    // can change the device.
    if (d->phy_ctl->curr_rate_idx >= d->phy_ctl->curr_rate_struct.num_rates) d->phy_ctl->curr_rate_idx = 0;
    *rate = d->phy_ctl->curr_rate_struct.rates[d->phy_ctl->curr_rate_idx].mbps;
    return VLTR_OK;
}

vltr_rc_t wlan_set_tx_power_dbm8(int dev_id, int32_t power) {
    DEVICE_OR_RETURN(d, dev_id);
    // Only 16 bits are kept, so the caller must stay within -32768 to 32767.
    d->tx_power_dbm8 = int16_t(power);
    return VLTR_OK;
}
vltr_rc_t wlan_get_tx_power_dbm8(int dev_id, int32_t* power) {
    DEVICE_OR_RETURN(d, dev_id);
    *power = d->tx_power_dbm8;
    return VLTR_OK;
}

// Can only set the flag; while it is set, vltr_statistics_get_rem fetches nothing.
vltr_rc_t wlan_device_disabled_set(int dev_id) {
    DEVICE_OR_RETURN(d, dev_id);
    d->rf_disable = 1;
    return VLTR_OK;
}
vltr_rc_t wlan_device_disabled_get(int dev_id, int32_t* disabled) {
    DEVICE_OR_RETURN(d, dev_id);
    if (!disabled) return VLTR_ERR_INVALID_ARG;
    *disabled = d->rf_disable ? 1 : 0;
    return VLTR_OK;
}

int wlan_update_tssi_params(int dev_id, int compensation_index, int front_end_offset) {
    DEVICE_OR_RETURN(d, dev_id);
    d->tx_power_compensation_index = compensation_index;
    d->front_end_offset = front_end_offset;
    return VLTR_OK;
}

vltr_rc_t wlan_get_mac_RandomBackoffEnabled(int dev_id, int32_t* enabled) {
    DEVICE_OR_RETURN(d, dev_id);
    *enabled = (rd(d, MAC_CW_VO) & kRandomBackoffMask) ? 1 : 0;
    return VLTR_OK;
}
vltr_rc_t wlan_set_mac_RandomBackoffEnabled(int dev_id, int32_t enabled) {
    DEVICE_OR_RETURN(d, dev_id);
    // Each pass changes one bit and writes back the others as read. MAC_RANDOM_BACKOFF then gets
    // the whole value at once, 0x66 or 0.
    for (uint32_t bit : kRandomBackoffBits) {
        const uint32_t v = rd(d, MAC_CW_VO);
        wr(d, MAC_CW_VO, enabled ? v | bit : v & ~bit);
    }
    wr(d, MAC_RANDOM_BACKOFF, enabled ? kRandomBackoffOn : 0);
    return VLTR_OK;
}

vltr_rc_t wlan_get_mac_tx_counter(int dev_id, uint32_t* out) { return mac_counter(dev_id, MAC_TX_CNT, out, __func__); }
vltr_rc_t wlan_get_mac_rx_counter(int dev_id, uint32_t* out) { return mac_counter(dev_id, MAC_RX_CNT, out, __func__); }
vltr_rc_t wlan_get_rx_crc_fail_counter(int dev_id, uint32_t* out) {
    return mac_counter(dev_id, MAC_RX_FCS_FAIL, out, __func__);
}
// Reads the same counter as wlan_get_rx_crc_fail_counter.
vltr_rc_t wlan_get_FrameRxErrCnt(int dev_id, uint32_t* out) { return mac_counter(dev_id, MAC_RX_FCS_FAIL, out, __func__); }
// Adds the MAC's checksum failures to the driver's own receive failures: 3 and 2 give 5. When the
// MAC counter can't be read, *out is left unwritten.
vltr_rc_t wlan_get_rx_fail_counter(int dev_id, uint32_t* out) {
    DEVICE_OR_RETURN(d, dev_id);
    uint32_t crc = 0;
    const vltr_rc_t rc = vltr_stat_read_mac_counter(dev_id, MAC_RX_FCS_FAIL, &crc);
    if (rc) {
        VLTR_LOG(LOG_ERR, "Can't read CRC fail counter");
        return rc;
    }
    *out = crc + d->vltr_statistics.drv_stats_cntrs[DRV_RX_FAIL];
    return VLTR_OK;
}
// This getter and the four after it read counters kept in the device record, not MAC registers.
vltr_rc_t wlan_get_tx_fail_counter(int dev_id, uint32_t* out) { return read_stat(dev_id, DRV_TX_FAILED, out, __func__); }
vltr_rc_t wlan_get_tx_alloc_fail_counter(int dev_id, uint32_t* out) {
    return read_stat(dev_id, DRV_TX_ALLOC_FAIL, out, __func__);
}
vltr_rc_t wlan_get_tx_queue_fail_counter(int dev_id, uint32_t* out) {
    return read_stat(dev_id, DRV_TX_QUEUE_FULL, out, __func__);
}
vltr_rc_t wlan_get_rx_alloc_fail_counter(int dev_id, uint32_t* out) {
    return read_stat(dev_id, DRV_RX_ALLOC_FAIL, out, __func__);
}
vltr_rc_t wlan_get_rx_queue_fail_counter(int dev_id, uint32_t* out) {
    return read_stat(dev_id, DRV_RX_QUEUE_EVENT_FAIL, out, __func__);
}

vltr_rc_t vltr_statistics_get_rem(int dev_id, vltr_statistics_t* out) {
    DEVICE_OR_RETURN(d, dev_id);
    // Reports success without writing *out, so a caller that may meet a disabled device must fill
    // it beforehand.
    if (d->rf_disable) return VLTR_OK;
    return vltr_statistics_get(dev_id, out);
}

vltr_rc_t wlan_get_dev_addr(int dev_id, uint8_t addr[6]) {
    DEVICE_OR_RETURN(d, dev_id);
    std::memcpy(addr, d->mac_address, 6);
    return VLTR_OK;
}
vltr_rc_t wlan_set_dev_addr(int dev_id, const uint8_t addr[6]) {
    DEVICE_OR_RETURN(d, dev_id);
    std::memcpy(d->mac_address, addr, 6);
    // Without a register base only the record changes. Otherwise both address register pairs get
    // the same address as the record.
    if (d->pa_base) {
        write_address(d, MAC_ADDR_HI, MAC_ADDR_LO, addr);
        write_address(d, MAC_STA_ADDR_HI, MAC_STA_ADDR_LO, addr);
    }
    return VLTR_OK;
}

vltr_rc_t wlan_get_TsfCounter(int dev_id, uint32_t tsf[2]) {
    DEVICE_OR_RETURN(d, dev_id);
    uint32_t high, low;
    get_machw_tsf_timer(d->pa_base, &high, &low);
    // Low word first: the full time is tsf[1] * 2^32 + tsf[0].
    tsf[0] = low;
    tsf[1] = high;
    return VLTR_OK;
}

vltr_rc_t wlan_sa_override_set(int dev_id, int enabled) {
    DEVICE_OR_RETURN(d, dev_id);
    // Stored as 0 or 1, so a value of 5 reads back as 1.
    d->override_sa_enabled = enabled ? 1 : 0;
    return VLTR_OK;
}
vltr_rc_t wlan_sa_override_get(int dev_id, int* enabled) {
    DEVICE_OR_RETURN(d, dev_id);
    if (!enabled) {
        VLTR_LOG(LOG_ERR, "'enabled' parameter is NULL");
        return VLTR_ERR_INVALID_ARG;
    }
    *enabled = d->override_sa_enabled;
    return VLTR_OK;
}

vltr_rc_t wlan_ucast_da_filter_set(int dev_id, int enabled) {
    DEVICE_OR_RETURN(d, dev_id);
    d->filter_ucast_by_da_enabled = enabled ? 1 : 0;
    // Bit 7 of the receive filter follows the flag while its other bits are kept. The getter
    // returns the flag and does not read the register.
    const uint32_t v = rd(d, MAC_RX_FILTER);
    wr(d, MAC_RX_FILTER, enabled ? v | 1u << 7 : v & ~(1u << 7));
    return VLTR_OK;
}
vltr_rc_t wlan_ucast_da_filter_get(int dev_id, int* enabled) {
    DEVICE_OR_RETURN(d, dev_id);
    if (!enabled) {
        VLTR_LOG(LOG_ERR, "'enabled' parameter is NULL");
        return VLTR_ERR_INVALID_ARG;
    }
    *enabled = d->filter_ucast_by_da_enabled;
    return VLTR_OK;
}

vltr_rc_t wlan_rxoob_register_callback(int dev_id, rxoob_cb_t callback, void* context) {
    DEVICE_OR_RETURN(d, dev_id);
    rxoob_register_callback(d, callback, context);
    return VLTR_OK;
}

// Device 1 is written before device 2 is looked up, so an error return can leave the first one
// changed.
vltr_rc_t wlan_set_rx_duplicate_frame_filtering(int32_t value) {
    for (int if_index : {1, 2}) {
        wlan_device* d = wlan_device_get(if_index);
        if (!d) return VLTR_ERR_NOT_FOUND;
        d->duplicate_rx_frame_filtering_enabled = value ? 1 : 0;
    }
    return VLTR_OK;
}
vltr_rc_t wlan_get_rx_duplicate_frame_filtering(int32_t* value) {
    // The first device answers for both, since the setter gives them the same value.
    wlan_device* d = wlan_device_get(1);
    if (!d) return VLTR_ERR_NOT_FOUND;
    *value = d->duplicate_rx_frame_filtering_enabled;
    return VLTR_OK;
}

// The value goes to the register as passed, with no range check, and the getter reads it back from
// the hardware.
vltr_rc_t wlan_set_short_retry_limit(int dev_id, int32_t value) {
    DEVICE_OR_RETURN(d, dev_id);
    wr(d, MAC_SHORT_RETRY, uint32_t(value));
    return VLTR_OK;
}
vltr_rc_t wlan_get_short_retry_limit(int dev_id, int32_t* value) {
    DEVICE_OR_RETURN(d, dev_id);
    *value = int32_t(rd(d, MAC_SHORT_RETRY));
    return VLTR_OK;
}

// For the four calls here, the last number is the shift: 0 for the minimum, 4 for the maximum. The
// window is given as a plain value such as 15, not as its exponent.
vltr_rc_t wlan_set_edca_cwmin(int dev_id, int ac, uint32_t cw) { return set_cw(dev_id, ac, cw, 0, __func__); }
vltr_rc_t wlan_set_edca_cwmax(int dev_id, int ac, uint32_t cw) { return set_cw(dev_id, ac, cw, 4, __func__); }
vltr_rc_t wlan_get_edca_cwmin(int dev_id, int ac, uint32_t* cw) { return get_cw(dev_id, ac, cw, 0, __func__); }
vltr_rc_t wlan_get_edca_cwmax(int dev_id, int ac, uint32_t* cw) { return get_cw(dev_id, ac, cw, 4, __func__); }

int wlan_get_bandwidth(int dev_id, uint32_t* bw) {
    DEVICE_OR_RETURN(d, dev_id);
    *bw = d->bw;
    return VLTR_OK;
}
// Only records the bandwidth for wlan_get_bandwidth to return; no register is written here.
int wlan_sync_bandwidth(int dev_id, uint32_t bw) {
    DEVICE_OR_RETURN(d, dev_id);
    d->bw = bw;
    return VLTR_OK;
}

vltr_rc_t wlan_set_tx_diversity(int32_t value) {
    for (int if_index : {1, 2}) {
        wlan_device* d = wlan_device_get(if_index);
        if (!d) return VLTR_ERR_NOT_FOUND;
        // Stored as passed, not reduced to 0 or 1.
        d->tx_div_enabled = value;
    }
    return VLTR_OK;
}
vltr_rc_t wlan_get_tx_diversity(int32_t* value) {
    wlan_device* d = wlan_device_get(1);
    if (!d) return VLTR_ERR_NOT_FOUND;
    *value = d->tx_div_enabled;
    return VLTR_OK;
}

vltr_rc_t wlan_get_mac_qos_data_enabled(int dev_id, int32_t* enabled) {
    DEVICE_OR_RETURN(d, dev_id);
    *enabled = d->qos_enabled;
    return VLTR_OK;
}
vltr_rc_t wlan_set_mac_qos_data_enabled(int dev_id, int32_t enabled) {
    DEVICE_OR_RETURN(d, dev_id);
    d->qos_enabled = enabled;
    return VLTR_OK;
}

vltr_rc_t wlan_get_bssid_addr(int dev_id, uint8_t addr[6]) {
    DEVICE_OR_RETURN(d, dev_id);
    std::memcpy(addr, d->bssid_mac_address, 6);
    return VLTR_OK;
}
// Changes the record only; unlike wlan_set_dev_addr it writes no address register.
vltr_rc_t wlan_set_bssid_addr(int dev_id, const uint8_t addr[6]) {
    DEVICE_OR_RETURN(d, dev_id);
    std::memcpy(d->bssid_mac_address, addr, 6);
    return VLTR_OK;
}
