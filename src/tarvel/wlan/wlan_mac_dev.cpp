// The MAC devices: the device table, the start by a user and the MAC block's bring-up.
#include <array>
#include <cstring>

#include "chip_bus.h"
#include "tarvel/iomux/iomux.h"
#include "tarvel/irq/irq.h"
#include "tarvel/log/log.h"
#include "tarvel/phy/phy.h"
#include "tarvel/platform/bug.h"
#include "tarvel/rf/dcoc.h"
#include "tarvel/rf/rf_start.h"
#include "tarvel/wlan/wlan_mac.h"
#include "tarvel/wlan/wlan_regs.h"
#include "tarvel/wlan/wlan_tsf.h"

namespace {

// Static storage leaves the remaining fields zero, so both devices begin without a user and with
// rf_disable 0. Entry i is dev_id i and interface index i + 1.
std::array<v2x_mac_dev, 2> devices = [] {
    std::array<v2x_mac_dev, 2> d{};
    d[0].task_name = "WLAN: Event processor #0";
    d[1].task_name = "WLAN: Event processor #1";
    return d;
}();
// These arrays run parallel to the device table. wlan_device_start links entry dev_id of each one
// into the device record.
std::array<_wlan_cfg_t, 2> wlan_cfg{};
std::array<_wlan_event_ctl, 2> wlan_event_ctl{};
std::array<std::array<_qif_struct, WLAN_TX_QUEUES>, 2> wlan_qif_struct{};
std::array<_wlan_phy_ctl, 2> wlan_phy_ctl{};
// Shared by both devices and carried over between starts, so the seed of the device started second
// also depends on the address of the first.
uint8_t mac_random_seed = 0;

// The offsets fall by 8 from row to row, from 0x13C to 0x11C, but the masks do not follow that
// pattern: row 0 has 0x80 and row 1 jumps to 0x800. Both columns have to be looked up and not
// computed.
constexpr std::array<_qif_struct, WLAN_TX_QUEUES> kQueueTable = {
    {{0x13C, 0x80}, {0x134, 0x800}, {0x12C, 0x400}, {0x124, 0x200}, {0x11C, 0x100}}};
// Each row holds the rate in 500 kb/s units, the PHY's code and the rate in Mb/s. The codes do not
// rise with the rate (6 Mb/s is 0x0B, 48 Mb/s is 0x08), so compare rates by the last column.
constexpr std::array<wlan_rate_t, 8> kRates11a = {
    {{12, 0x0B, 6}, {18, 0x0F, 9}, {24, 0x0A, 12}, {36, 0x0E, 18}, {48, 0x09, 24}, {72, 0x0D, 36}, {96, 0x08, 48},
     {108, 0x0C, 54}}};

// Registers written with fixed values at the end of the bring-up.
struct reg_value {
    uint32_t offset, value;
};
constexpr std::array<reg_value, 10> kTail600 = {{{0x600, 0}, {0x60C, 0}, {0x618, 0xC0}, {0x61C, 0x80}, {0x620, 0},
                                                 {0x624, 0}, {0x628, 0x11}, {0x62C, 0xCA4}, {0x630, 0x34}, {0x634, 0}}};
constexpr std::array<reg_value, 6> kPowerSave = {{{0x500, 0}, {0x50C, 0x20}, {0x508, 3}, {0x484, 0}, {0x488, 0},
                                                  {0x4840, 4}}};

uint32_t rd(const wlan_device* d, uint32_t off) { return get_machw_regs(d->pa_base, off); }
void wr(const wlan_device* d, uint32_t off, uint32_t v) { set_machw_regs(d->pa_base, off, v); }
// A read followed by a write, which is not atomic: a change that another context makes to the same
// register in between is lost. The same holds for clear_bits.
void set_bits(const wlan_device* d, uint32_t off, uint32_t bits) { wr(d, off, rd(d, off) | bits); }
void clear_bits(const wlan_device* d, uint32_t off, uint32_t bits) { wr(d, off, rd(d, off) & ~bits); }

// Packs the octets with the first one most significant. 02:11:22:33:44:55 gives hi = 0x0211 and lo
// = 0x22334455.
void write_address(const wlan_device* d, uint32_t hi, uint32_t lo, const uint8_t* a) {
    wr(d, hi, uint32_t(a[1]) | uint32_t(a[0]) << 8);
    wr(d, lo, uint32_t(a[5]) | uint32_t(a[4]) << 8 | uint32_t(a[3]) << 16 | uint32_t(a[2]) << 24);
}

// Scans for the basic-rate bit and keeps the smallest Mb/s value; on a tie the earlier entry
// stays. For a table filled by fill_rate_table the answer is 0x0B, and without any basic rate it
// is 0.
uint8_t lowest_basic_phy_rate(const wlan_device* d) {
    const wlan_rate_struct_t& t = d->phy_ctl->curr_rate_struct;
    int best = -1;
    for (int i = 0; i < t.num_rates; ++i)
        if ((t.rates[i].mac_rate & 0x80) && (best < 0 || t.rates[i].mbps < t.rates[best].mbps)) best = i;
    return best < 0 ? 0 : t.rates[best].phy_rate;
}

// Needs cfg, phy_ctl, pa_base and the MAC address in place. It leaves bit 0 of MAC_CONTROL clear
// and the interrupt causes masked; wlan_device_start opens both later.
void initialize_machw(wlan_device* d) {
    wr(d, MAC_CONTROL, 0);
    clear_bits(d, MAC_CONTROL, 1u << 0);
    set_bits(d, MAC_CONTROL, 1u << 14);
    set_bits(d, MAC_CONTROL, 1u << 17);
    clear_bits(d, MAC_CONTROL, 1u << 7);
    d->cfg->machw_ver_num = rd(d, MAC_VERSION);
    write_address(d, MAC_ADDR_HI, MAC_ADDR_LO, d->mac_address);
    wr(d, MAC_BSSID_HI, 0);
    wr(d, MAC_BSSID_LO, 0);
    clear_bits(d, MAC_CONTROL, 1u << 1);
    clear_bits(d, MAC_CONTROL, 1u << 2);
    set_bits(d, MAC_CONTROL, 1u << 2);
    wr(d, 0x020, 4);
    clear_bits(d, MAC_CONTROL, 1u << 10);
    set_bits(d, MAC_CONTROL, 1u << 3);
    wr(d, MAC_AIFSN, 2);
    wr(d, MAC_CW_VO, 0xA4);
    // Adds the six octets to the running seed and keeps the low 8 bits. From 0, the address
    // 02:00:00:00:00:01 gives 3, and a second device with 02:00:00:00:00:02 then gets 3 + 4 = 7.
    unsigned sum = mac_random_seed;
    for (uint8_t o : d->mac_address) sum += o;
    mac_random_seed = uint8_t(sum);
    wr(d, MAC_SEED, mac_random_seed);
    wr(d, MAC_RX_FILTER, 0x6EF);
    wr(d, 0x084, 0);
    wr(d, MAC_RX_QUEUE, d->qmu_handle.rx_handle.rx_header ? bus_addr(d->qmu_handle.rx_handle.rx_header) : 0);
    wr(d, 0x090, 0x924924);
    // An older MAC only produces a warning: these registers are skipped and the rest of the
    // bring-up carries on.
    if (d->cfg->machw_ver_num > WLAN_MAC_MIN_VERSION) {
        wr(d, 0x0A8, 0);
        wr(d, 0x0A0, 0x3FF);
        for (unsigned bit : {22u, 25u, 27u, 26u}) clear_bits(d, MAC_CONTROL, 1u << bit);
        wr(d, MAC_ABORT_CTS_RATE, 3);
        // The two updates each replace one 16-bit half and keep the other, so the register ends as
        // 0x7FFF7FFF whatever it held before.
        wr(d, MAC_ABORT_CTS, (rd(d, MAC_ABORT_CTS) & 0xFFFF0000u) | 0x7FFF);
        wr(d, MAC_ABORT_CTS, (rd(d, MAC_ABORT_CTS) & 0x0000FFFFu) | 0x7FFFu << 16);
        clear_bits(d, MAC_INT_MASK, MAC_INT_TX_ABORT_START | MAC_INT_TX_ABORT_END);
    } else {
        VLTR_LOG_AT(LOG_WARNING, "wlan_mac_dev", "initialize_machw",
                    "This firmware is not compatible with MAC HW ver %lx", (unsigned long)d->cfg->machw_ver_num);
    }
    if (d->cfg->rx_buffer_based_ack) set_bits(d, MAC_CONTROL, 1u << 24);
    wr(d, MAC_TSF_CONTROL, 0xFFFFFFFEu);
    wr(d, MAC_BEACON_PERIOD, 100);
    wr(d, MAC_DTIM_PERIOD, 3);
    wr(d, MAC_PROT_CONTROL, 1);
    wr(d, MAC_RTS_THRESHOLD, 2347);
    // Only the low 12 bits belong to the threshold, and 2346 (0x92A) fits in them; the upper bits
    // keep their value.
    wr(d, MAC_FRAG_THRESHOLD, (rd(d, MAC_FRAG_THRESHOLD) & ~0xFFFu) | 2346);
    wr(d, MAC_PROT_RATE, lowest_basic_phy_rate(d));
    clear_bits(d, MAC_PROT_RATE, 1u << 2);
    wr(d, 0x294, 0x76543210);
    wr(d, 0x298, 0x9999AABB);
    wr(d, 0x304, 0x100A);
    set_bits(d, MAC_SLOT_TIME, 0x1A);
    clear_bits(d, MAC_SLOT_TIME, 1u << 0);
    wr(d, 0x308, 0xA4);
    wr(d, MAC_LONG_RETRY, 4);
    wr(d, MAC_SHORT_RETRY, 7);
    wr(d, 0x140, 0x200);
    // Masks every cause until create_mac_interrupts has bound the handler.
    wr(d, MAC_INT_MASK, 0xFFFFFFFFu);
    for (const reg_value& r : kTail600) wr(d, r.offset, r.value);
    for (const reg_value& r : kPowerSave) wr(d, r.offset, r.value);
}

void fill_rate_table(wlan_device* d) {
    wlan_rate_struct_t& t = d->phy_ctl->curr_rate_struct;
    t = {};
    t.num_rates = 8;
    t.num_br = 3;
    t.num_nbr = 5;
    for (size_t i = 0; i < kRates11a.size(); ++i) {
        t.rates[i] = kRates11a[i];
        // Sets the basic-rate bit, so 24 Mb/s turns from 0x30 into 0xB0. The rates chosen here
        // must agree in number with num_br and num_nbr above.
        if (t.rates[i].mbps == 6 || t.rates[i].mbps == 12 || t.rates[i].mbps == 24) t.rates[i].mac_rate |= 0x80;
    }
}

irqreturn_t mac_tarvel_isr(unsigned int, void* device) {
    mac_isr(static_cast<wlan_device*>(device));
    return IRQ_HANDLED;
}

}  // namespace

// The lookup also stamps dev_id into the record, so a device has to be fetched here before code
// that relies on dev_id uses it.
v2x_mac_dev* v2x_mac_devtab_get(void*, int if_index) {
    if (if_index != 1 && if_index != 2) return nullptr;
    v2x_mac_dev* d = &devices[size_t(if_index - 1)];
    d->dev.dev_id = unsigned(if_index - 1);
    return d;
}

// The remainder keeps the low part of a larger index: 257 becomes 1 and finds the first device. 0
// and negative indexes still give null.
wlan_device* wlan_device_get(int if_index) {
    v2x_mac_dev* d = v2x_mac_devtab_get(nullptr, if_index % 256);
    return d ? &d->dev : nullptr;
}

// Finds the record through dev_id and not through the address, and at() checks the index against
// the table's size.
v2x_mac_dev* v2x_mac_dev_of(wlan_device* device) { return &devices.at(device->dev_id); }

unsigned v2x_mac_dev_get_dev_id(const v2x_mac_dev* dev) { return dev->dev.dev_id; }
int v2x_mac_dev_started(const v2x_mac_dev* dev) { return dev->user_context != nullptr; }
// Tells whether the radio is permitted, not whether the device has been started.
int v2x_mac_is_enable(int if_index) {
    const wlan_device* d = wlan_device_get(if_index);
    return d && d->rf_disable == 0 ? 1 : 0;
}

void init_qif_table(_qif_struct* table) {
    for (size_t q = 0; q < kQueueTable.size(); ++q) table[q] = kQueueTable[q];
}

void get_machw_tsf_timer(uint32_t base, uint32_t* high, uint32_t* low) {
    *high = get_machw_regs(base, WLAN_TSF_HIGH);
    *low = get_machw_regs(base, WLAN_TSF_LOW);
}

void create_mac_interrupts(wlan_device* d) {
    wr(d, MAC_INT_STATUS, 0xFFFF);
    const uint32_t line = d->dev_id == 0 ? WLAN_MAC_LINE_0 : WLAN_MAC_LINE_1;
    // The handler is bound before the mask bits are cleared, so no cause is let through without
    // one. A failed bind is logged and the function goes on.
    const int rc = tarvel_bind_isr(line, mac_tarvel_isr, d);
    if (rc != 0) VLTR_LOG(LOG_ERR, "Failed to set Tarvel PA #%u ISR, rc=%d", d->dev_id, rc);
    for (uint32_t bit : {MAC_INT_RX_COMPLETE, MAC_INT_TX_FIFO_MIDDLE, MAC_INT_TX_COMPLETE, MAC_INT_ERROR})
        clear_bits(d, MAC_INT_MASK, bit);
}

// Returns 0 whenever it returns; a failed semaphore or thread creation ends in BUG_ON. The order
// matters: software state first, then registers and radio, then the interrupt, the MAC enable bit,
// the queues and finally the thread.
int wlan_device_start(wlan_device* d, const vltr_thread_attr_t* attr) {
    BUG_ON(d->dev_id > 1);
    const size_t i = d->dev_id;
    d->cfg = &wlan_cfg[i];
    d->event_ctl = &wlan_event_ctl[i];
    d->qif_table = wlan_qif_struct[i].data();
    d->phy_ctl = &wlan_phy_ctl[i];
    d->tx_ttl = 0;
    d->pa_base = i == 0 ? WLAN_MAC_BASE_0 : WLAN_MAC_BASE_1;
    BUG_ON(vltr_error(vltr_sem_create(&d->event_ctl->event_semaphore, i == 0 ? "wlan0" : "wlan1", 0)));
    d->qmu_handle = {};
    d->cfg->machw_tx_aborted = false;
    d->cfg->rx_buffer_based_ack = true;
    d->cfg->machw_ver_num = 0;
    init_qif_table(d->qif_table);
    create_memory_pools();
    wlan_mac_init_crc_list_lock();
    init_event_manager(d->event_ctl);
    d->vltr_statistics = {};

    initialize_machw(d);
    set_bits(d, MAC_CONTROL, 1u << 14);
    fill_rate_table(d);
    initialize_phy(int(i), 0x0B);
    initialize_rf_chip(int(i));
    iomux_enable_rf_pa();
    wr(d, 0x638, 0x83);
    create_mac_interrupts(d);
    // The MAC is enabled only after its interrupt handler is bound, so the first causes it raises
    // find a handler.
    set_bits(d, MAC_CONTROL, 1u << 0);
    initialize_phy_after_mac_enable(int(i));
    init_mac_qmu(d);
    wlan_pps_control_set(d->pa_base, true);
    clear_bits(d, MAC_RX_FILTER, 1u << 3 | 1u << 8 | 1u << 11);
    set_bits(d, MAC_INT_MASK, MAC_INT_DEAUTH);
    dcoc_init(int(i));
    uint32_t tsf[2];
    get_machw_tsf_timer(d->pa_base, &tsf[0], &tsf[1]);
    // The bytes are the high word followed by the low word, each in the CPU's own byte order.
    uint8_t tsf_bytes[8];
    std::memcpy(tsf_bytes, tsf, sizeof tsf_bytes);
    phy_init_lagc_tsf(int(i), tsf_bytes, 8);
    wr(d, MAC_TSF_CONTROL, 3);
    set_bits(d, MAC_TSF_CONTROL, 1u << 2);
    // Bit 3 was set by initialize_machw. This branch takes it away again, while the other branch
    // leaves it set.
    if (d->is_arib_t109)
        wr(d, MAC_CONTROL, (rd(d, MAC_CONTROL) & ~(1u << 3)) | 1u << 29 | 1u << 30);
    else
        clear_bits(d, MAC_CONTROL, 1u << 29 | 1u << 30);
    // Comes last because the thread receives the device record at once and needs its queues,
    // semaphore and registers ready.
    const vltr_rc_t rc = vltr_thread_create(&d->event_ctl->event_task, attr, wlan_event_task_entry, d);
    BUG_ON_TEXT(__FILE__, vltr_error(rc), "vltr_error(rc)");
    return 0;
}

vltr_rc_t v2x_mac_dev_start(v2x_mac_dev* dev, const v2x_mac_dev_user_t* user, void* user_context) {
    if (!dev || !user || !user->alloc_buf || !user->handle_buf) return VLTR_ERR_INVALID_ARG;
    if (dev->user_context) return VLTR_ERR_INVALID_STATE;
    // The callback table is copied, so the caller's struct may go away afterwards. The context is
    // kept as a pointer and has to stay valid.
    dev->user = *user;
    // Stored before the hardware comes up, so that the record is complete by the time the
    // interrupt and the event thread run.
    dev->user_context = user_context;
    if (dev->dev.rf_disable) return VLTR_OK;
    const vltr_thread_attr_t attr{dev->task_name, dev->event_task_stack, sizeof dev->event_task_stack,
                                  dev->dev.event_thread_priority, dev->dev.event_thread_time_slice_us, 0};
    const int dev_id = int(dev->dev.dev_id);
    if (wlan_device_start(&dev->dev, &attr) < 0) {
        VLTR_LOG(LOG_ERR, "failed to start wlan device component");
        return VLTR_ERR_UNSPECIFIED;
    }
    wlan_set_tx_rate(dev_id, dev->dev.init_tx_rate);
    if (vltr_error(dcc_init(dev_id))) {
        VLTR_LOG(LOG_ERR, "failed to init dcc component");
        return VLTR_ERR_UNSPECIFIED;
    }
    if (rf_start(dev_id) != 0) {
        VLTR_LOG(LOG_ERR, "failed to start rf component");
        return VLTR_ERR_UNSPECIFIED;
    }
    return VLTR_OK;
}
