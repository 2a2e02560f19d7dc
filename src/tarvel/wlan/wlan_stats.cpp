// Driver statistics and the PPS sync mode.
#include "tarvel/wlan/wlan_stats.h"

#include <array>
#include <cstddef>

#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/wlan/wlan_regs.h"
#include "tarvel/wlan/wlan_tsf.h"

namespace {

// The statistics unit is driven through these three registers, reached by way of MAC block 1
// whichever device is asked about. Mapping writes the selection and then the command; reading
// writes the command and then takes the value from the data register.
constexpr uint32_t kStatsCommand = 0x15014, kStatsSelection = 0x15018, kStatsData = 0x1501C;
constexpr uint32_t kMapCommand = 0x80000000u, kMapDone = 0x08000000u, kReadCommand = 0x69000000u,
                   kClearCommand = 0x10000000u;
constexpr uint32_t kFrameCounts = 0x024, kRxCrcOk = 0x870, kFcsFail = 0x08C;
constexpr std::array<uint32_t, 2> kMacBase = {WLAN_MAC_BLOCK_1, WLAN_MAC_BLOCK_2};

// Counter ids of the statistics unit (bits 5..0 of a map byte, the domain in 7..6).
enum : uint8_t { NIBBLE_TX_PA0 = 0, TTL_DISCARD_PA0 = 2, TIMEOUT_ABORT_PA0 = 3, NIBBLE_TX_PA1 = 7,
                 TTL_DISCARD_PA1 = 9, TIMEOUT_ABORT_PA1 = 10, GA_FRONT_ANTENNA = 66, GA_RSU = 67 };
// The order matters: vltr_update_wlan_stats takes slots 6 and 7 as the two extended statistics, so
// GA_FRONT_ANTENNA and GA_RSU must keep those places. Their bytes carry a domain: 66 is 0x42,
// which splits into domain 1 and counter id 2.
constexpr std::array<uint8_t, TARVEL_STATISTICS_SLOTS> kDefaultMap = {
    TTL_DISCARD_PA0, TIMEOUT_ABORT_PA0, NIBBLE_TX_PA0, TTL_DISCARD_PA1, TIMEOUT_ABORT_PA1, NIBBLE_TX_PA1,
    GA_FRONT_ANTENNA, GA_RSU};

std::array<uint8_t, TARVEL_STATISTICS_SLOTS> g_current_stats_map_arr{};
std::array<vltr_statistics_t, 2> drv_stats{};
std::array<vltr_statistics_t, 2> g_total_sw_drv_stats{};
std::array<vltr_statistics_t, 2> g_prev_sw_drv_stats{};

// An id other than 0 or 1 trips BUG_ON before the array is indexed. The reference is to the live
// block, so what is written through it shows up in later reads.
vltr_statistics_t& stats_of(int dev_id) {
    BUG_ON(dev_id < 0 || dev_id > 1);
    return drv_stats[std::size_t(dev_id)];
}

// The slot and domain bits of a command word.
uint32_t slot_bits(unsigned slot, uint8_t map_byte) { return (slot | uint32_t(map_byte >> 6) << 4) << 21; }

void set_common(uint32_t offset, uint32_t value) { set_machw_regs(WLAN_MAC_BLOCK_1, offset, value); }

// One 32-bit counter extended from a 16-bit count that wraps at most once between two calls.
void extend_16bits(uint32_t& counter, uint16_t now) {
    // The low half of the counter is the previous hardware count. With counter 0x0001FFF0 and now
    // 0x0005, the low half 0xFFF0 is above 5, so the high half steps to 0x00020000 and the result
    // is 0x00020005. Equal halves mean no change, so a full round of 65536 frames between two
    // calls would go unseen.
    uint32_t high = counter & 0xFFFF0000u;
    if ((counter & 0xFFFFu) > now) high += 0x10000u;
    counter = high | now;
}

template <std::size_t N>
void diff(uint32_t (&out)[N], const uint32_t (&total)[N], const uint32_t (&prev)[N]) {
    // Unsigned subtraction keeps the change right even when a total has wrapped: a total of 5
    // after a previous 0xFFFFFFFE gives 7.
    for (std::size_t i = 0; i < N; ++i) out[i] = total[i] - prev[i];
}

}  // namespace

vltr_statistics_t* vltr_drv_stats(int dev_id) { return &stats_of(dev_id); }

void vltr_drv_stats_init() { tarvel_statistics_mapping(kDefaultMap.data()); }

void tarvel_statistics_mapping(const uint8_t map[TARVEL_STATISTICS_SLOTS]) {
    for (unsigned i = 0; i < TARVEL_STATISTICS_SLOTS; ++i) {
        // The counter id goes into the selection register first; the command that follows names
        // the slot and the domain. For byte 66 in slot 6 the slot bits are (6 | 1 << 4) << 21, or
        // 0x02C00000.
        set_common(kStatsSelection, map[i] & 0x3Fu);
        set_common(kStatsCommand, kMapCommand | slot_bits(i, map[i]));
        // Kept because the read and clear commands must repeat the domain bits of the slot's map
        // byte.
        g_current_stats_map_arr[i] = map[i];
    }
    set_common(kStatsCommand, kMapDone);
}

void tarvel_statistics_get_all(uint32_t out[TARVEL_STATISTICS_SLOTS]) {
    for (unsigned i = 0; i < TARVEL_STATISTICS_SLOTS; ++i) {
        const uint32_t command = kReadCommand | slot_bits(i, g_current_stats_map_arr[i]);
        // One data register serves all eight slots, so each read has to follow its own command
        // directly, before a command for another slot is given.
        set_common(kStatsCommand, command);
        set_common(kStatsCommand, command);
        out[i] = get_machw_regs(WLAN_MAC_BLOCK_1, kStatsData);
    }
}

void tarvel_statistics_clear_all() {
    for (unsigned i = 0; i < TARVEL_STATISTICS_SLOTS; ++i)
        set_common(kStatsSelection, kClearCommand | slot_bits(i, g_current_stats_map_arr[i]));
}

// Compares the whole map byte, domain bits included: under the default map 66 gives slot 6, while
// 2 gives slot 0. The first matching slot wins, and -1 means the id is not mapped.
int tarvel_statistics_get_id(uint8_t id) {
    for (unsigned i = 0; i < TARVEL_STATISTICS_SLOTS; ++i)
        if (g_current_stats_map_arr[i] == id) return int(i);
    return -1;
}

void handle_16bits_hw_tx_counters(int dev_id) {
    vltr_statistics_t& s = stats_of(dev_id);
    // One register holds both counts, sent frames in the lower half and received frames in the
    // upper. The cast keeps the lower half.
    extend_16bits(s.total_mon_stats[MON_TX], uint16_t(get_machw_regs(kMacBase[std::size_t(dev_id)], kFrameCounts)));
}

void handle_16bits_hw_rx_counters(int dev_id) {
    vltr_statistics_t& s = stats_of(dev_id);
    extend_16bits(s.total_mon_stats[MON_RX], uint16_t(get_machw_regs(kMacBase[std::size_t(dev_id)], kFrameCounts) >> 16));
}

// Refreshes the values that come straight from hardware in the live block, then copies the whole
// block out. The sent and received totals are not read here, so they are as recent as the last
// call of the two 16-bit handlers. The extended statistics come from the chip-wide unit and are
// read the same way for either device.
void vltr_update_wlan_stats(int dev_id, vltr_statistics_t* out) {
    vltr_statistics_t& s = stats_of(dev_id);
    const uint32_t base = kMacBase[std::size_t(dev_id)];
    s.total_mon_stats[MON_RX_CRC_OK] = get_machw_regs(base, kRxCrcOk);
    s.total_mon_stats[MON_FCS_FAIL] = get_machw_regs(base, kFcsFail);
    uint32_t slots[TARVEL_STATISTICS_SLOTS];
    tarvel_statistics_get_all(slots);
    s.tarvel_ext_stats[0] = slots[6];
    s.tarvel_ext_stats[1] = slots[7];
    *out = s;
}

// The first call for a device reports everything since start, because the previous block begins as
// zeros. There is one baseline per device, so two callers share it and each sees only what changed
// since the last call by either.
vltr_rc_t vltr_statistics_get(int dev_id, vltr_statistics_t* out) {
    vltr_statistics_t& total = g_total_sw_drv_stats[std::size_t(dev_id)];
    vltr_statistics_t& prev = g_prev_sw_drv_stats[std::size_t(dev_id)];
    vltr_update_wlan_stats(dev_id, &total);
    diff(out->drv_stats_cntrs, total.drv_stats_cntrs, prev.drv_stats_cntrs);
    diff(out->tx_queues_cntrs, total.tx_queues_cntrs, prev.tx_queues_cntrs);
    diff(out->tarvel_ext_stats, total.tarvel_ext_stats, prev.tarvel_ext_stats);
    diff(out->drv_debug_cntrs, total.drv_debug_cntrs, prev.drv_debug_cntrs);
    diff(out->total_mon_stats, total.total_mon_stats, prev.total_mon_stats);
    for (std::size_t slot = 0; slot < VLTR_DOT4_SLOTS; ++slot)
        diff(out->dot4_cntrs[slot], total.dot4_cntrs[slot], prev.dot4_cntrs[slot]);
    diff(out->drv_rts_cntrs, total.drv_rts_cntrs, prev.drv_rts_cntrs);
    // These two assignments replace differences just computed, so they must stay after the diff;
    // entries 2 and 3 remain differences.
    out->drv_rts_cntrs[0] = total.drv_rts_cntrs[0];   // copied as they stand
    out->drv_rts_cntrs[1] = total.drv_rts_cntrs[1];
    // The baseline moves only once all differences are taken; moved earlier, it would turn them
    // into zeros.
    prev = total;
    return VLTR_OK;
}

// The frame totals come from the software-extended block, the FCS failures fresh from the
// register. Any other counter yields 0 with an error code, so a caller must look at the code to
// tell that from a real zero.
vltr_rc_t vltr_stat_read_mac_counter(int dev_id, e_phy_cntrs counter, uint32_t* out) {
    const vltr_statistics_t& s = stats_of(dev_id);
    switch (counter) {
        case MAC_TX_CNT: *out = s.total_mon_stats[MON_TX]; return VLTR_OK;
        case MAC_RX_CNT: *out = s.total_mon_stats[MON_RX]; return VLTR_OK;
        case MAC_RX_FCS_FAIL: *out = get_machw_regs(kMacBase[std::size_t(dev_id)], kFcsFail); return VLTR_OK;
        default:
            *out = 0;
            VLTR_LOG(LOG_ERR, "stats still not supported");
            return VLTR_ERR_NOT_SUPPORTED;
    }
}

void wlan_pps_control_set(uint32_t mac_base, bool on) {
    // Read, change and write back, so that the register's other configuration bits survive.
    uint32_t v = get_machw_regs(mac_base, WLAN_TSF_CONFIG);
    v = on ? (v | WLAN_TSF_CONFIG_PPS_MODE) : (v & ~WLAN_TSF_CONFIG_PPS_MODE);
    set_machw_regs(mac_base, WLAN_TSF_CONFIG, v);
}

vltr_rc_t wlan_pps_sync_mode_set(wlan_pps_sync_mode_t mode) {
    if (mode > WLAN_PPS_ENABLED) {
        VLTR_LOG(LOG_ERR, "pps_sync_mode value unsupported");
        return VLTR_ERR_INVALID_ARG;
    }
    // Both MACs get the same mode, which lets wlan_pps_sync_mode_get ask block 2 alone. After a
    // direct wlan_pps_control_set on one block, that answer holds for block 2 only.
    for (uint32_t base : kMacBase) wlan_pps_control_set(base, mode == WLAN_PPS_ENABLED);
    return VLTR_OK;
}

vltr_rc_t wlan_pps_sync_mode_get(wlan_pps_sync_mode_t* out) {
    if (!out) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is missing");
        return VLTR_ERR_INVALID_ARG;
    }
    *out = (get_machw_regs(WLAN_MAC_BLOCK_2, WLAN_TSF_CONFIG) & WLAN_TSF_CONFIG_PPS_MODE) ? WLAN_PPS_ENABLED
                                                                                           : WLAN_PPS_DISABLED;
    return VLTR_OK;
}
