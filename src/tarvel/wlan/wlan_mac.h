// The 802.11p MAC driver: the two MAC devices (dev_id 0 and 1, interface index dev_id + 1), their
// start by a user, the interrupt handler and event threads, the queues, the transmit and receive
// paths and the device API. The user (the V2X hardware service) lends receive buffers, hands over
// frames to send and takes received frames.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "tarvel/platform/vltr_os.h"
#include "tarvel/platform/vltr_rc.h"
#include "tarvel/wlan/wlan_stats.h"
#include "tx_api.h"
#include "v2x/v2x_api.h"

// The two MAC register blocks lie 0x180000 bytes apart. wlan_device_start copies the base for
// dev_id into pa_base, and register accesses then pass that base together with an offset from the
// table below.
#define WLAN_MAC_BASE_0 0x41000000u
#define WLAN_MAC_BASE_1 0x41180000u
#define WLAN_MAC_LINE_0 30u
#define WLAN_MAC_LINE_1 31u
// The comparison in initialize_machw is a strict "greater than", so this value itself fails:
// 0x04020000 is the lowest version that gets the newer register setup.
#define WLAN_MAC_MIN_VERSION 0x0401FFFFu
#define WLAN_EVENT_TASK_STACK 4096u
// A receive buffer is 24 bytes larger than the longest frame (2364 - 2340), so changing one of the
// two sizes means checking the other.
#define WLAN_RX_BUFFER_BYTES 2364u
#define WLAN_RX_MAX_FRAME 2340u
// This must equal the number of rows in kQueueTable, because init_qif_table copies that whole
// table into an array of this length.
#define WLAN_TX_QUEUES 5u
// A fixed address range from 0x41144BA0 up to, but not including, 0x4114EBA0. It lies between the
// bases of the two MAC blocks.
#define WLAN_TX_DSCR_POOL_ADDR 0x41144BA0u
#define WLAN_TX_DSCR_POOL_BYTES 40960u

// MAC registers (offsets in a MAC block).
enum : uint32_t {
    // Addresses are split over a HI and LO pair: HI takes the first two octets and LO the last
    // four, as write_address packs them.
    MAC_VERSION = 0x000, MAC_CONTROL = 0x004, MAC_STATUS = 0x008, MAC_ADDR_HI = 0x00C, MAC_ADDR_LO = 0x010,
    MAC_BSSID_HI = 0x014, MAC_BSSID_LO = 0x018, MAC_SEED = 0x01C, MAC_FRAME_COUNTS = 0x024,
    MAC_ABORT_CTS = 0x030, MAC_ABORT_CTS_RATE = 0x034, MAC_RX_FILTER = 0x080, MAC_RX_QUEUE = 0x088,
    MAC_FCS_FAIL = 0x08C, MAC_AIFSN = 0x100, MAC_CW_BK = 0x104, MAC_CW_BE = 0x108, MAC_CW_VI = 0x10C,
    MAC_CW_VO = 0x110, MAC_TSF_CONTROL = 0x200, MAC_BEACON_PERIOD = 0x20C, MAC_DTIM_PERIOD = 0x210,
    MAC_PROT_CONTROL = 0x280, MAC_RTS_THRESHOLD = 0x284, MAC_PROT_RATE = 0x288, MAC_FRAG_THRESHOLD = 0x29C,
    MAC_SLOT_TIME = 0x300, MAC_LONG_RETRY = 0x380, MAC_SHORT_RETRY = 0x384, MAC_STA_ADDR_HI = 0x404,
    MAC_STA_ADDR_LO = 0x408, MAC_INT_STATUS = 0x580, MAC_INT_MASK = 0x584, MAC_TX_DONE_DSCR = 0x588,
    MAC_RX_DONE_ELEMENT = 0x58C, MAC_ERROR_CODE = 0x590, MAC_CRC_OK = 0x870, MAC_RANDOM_BACKOFF = 0x878,
    MAC_TSF_CONFIG = 0x87C,
};

// Interrupt causes (0x580, 0x584).
enum : uint32_t {
    // The same bit positions serve the status and the mask register. In the mask a set bit holds a
    // cause back: bring-up writes all ones and then clears the bits of the causes it wants.
    MAC_INT_RX_COMPLETE = 1u << 0, MAC_INT_TX_COMPLETE = 1u << 1, MAC_INT_TBTT = 1u << 2,
    MAC_INT_ERROR = 1u << 6, MAC_INT_CAPTURE_END = 1u << 7, MAC_INT_HIPRI_QUEUE = 1u << 10,
    MAC_INT_TX_ABORT_START = 1u << 11, MAC_INT_BIT12 = 1u << 12, MAC_INT_DEAUTH = 1u << 13,
    MAC_INT_TX_SUSPEND = 1u << 14, MAC_INT_TX_ABORT_END = 1u << 15, MAC_INT_RTS_FIFO_EMPTY = 1u << 16,
    MAC_INT_TX_FIFO_MIDDLE = 1u << 17,
};
#define MAC_ERROR_TTL 18u

// A block of the user's memory and a view of a payload inside it.
struct v2x_block {
    uint8_t* base;
    size_t size;
};
struct v2x_buf_t {
    uint8_t* buf_start;
    uint8_t* buf_end;
    v2x_block* block;
};
bool v2x_block_contains(const v2x_block* block, const void* p);

struct v2x_mac_tx_t {
    v2x_frame_type_t frame_type;
    uint8_t source_addr[6];
    uint8_t dest_addr[6];
    v2x_datarate_t datarate;   // 500 kb/s units, 0 = the device's default
    int8_t user_prio;
    int16_t power_dbm8;        // -32768 = the device's default
    uint16_t expiry_time_ms;   // 0 = no time to live
    uint8_t dot4_tx_q_select;  // TX handle 0 or 1
};

struct v2x_mac_rx_t {
    v2x_frame_type_t frame_type;
    uint8_t if_index;
    uint8_t src_addr[6];
    uint8_t dest_addr[6];
    uint64_t rx_time_us;
    v2x_datarate_t datarate;
    int8_t user_prio;
    uint8_t channel_id;
    int16_t power_dbm8;
};

enum v2x_mac_dev_tx_status { V2X_MAC_DEV_TX_OK = 0, V2X_MAC_DEV_TX_FAILED = 1, V2X_MAC_DEV_TX_TTL = 2 };
typedef void (*v2x_mac_tx_callback_t)(void* arg, v2x_mac_dev_tx_status status);

// The user of a device: lends receive buffers, takes them back, takes received frames.
struct v2x_mac_dev_user_t {
    // v2x_mac_dev_start refuses a user that leaves this or handle_buf null, so code running after
    // a successful start can rely on both pointers.
    vltr_rc_t (*alloc_buf)(void* ctx, v2x_buf_t* buf, size_t size);
    // The start does not test this pointer, so a user without it is still accepted.
    void (*free_buf)(void* ctx, const v2x_buf_t* buf);
    void (*handle_buf)(void* ctx, const v2x_buf_t* buf, const v2x_mac_rx_t* rx);
};

// The software side of the hardware queues.
struct q_tx_struct_t {
    uint16_t element_cnt;
    uint32_t* element_head;
};
struct qmu_tx_handle_t {
    q_tx_struct_t* tx_header;
    uint32_t** q_tx_last_element_ptr;
    int16_t tx_list_count;
};
// A receive list element as the MAC reads it: two 32-bit bus addresses.
struct q_rx_struct_t {
    // The order and 32-bit width of these two fields are the layout the MAC reads. They must stay
    // bus addresses and cannot become native pointers; initialize_machw converts the list head
    // with bus_addr in the same way.
    uint32_t element_ptr;          // the receive buffer's RX descriptor
    uint32_t next_rx_buffer_ptr;   // the next element
};
struct qmu_rx_handle_t {
    // wlan_device_start clears the whole handle, so this is null when initialize_machw runs and
    // MAC_RX_QUEUE first gets 0. The queues are set up later by init_mac_qmu.
    q_rx_struct_t* rx_header;
    q_rx_struct_t* q_rx_last_element_ptr;
    // A signed 8-bit count holds at most 127, which caps the length of the receive list unless the
    // type is widened.
    int8_t rx_list_count;
};
struct qmu_handle_t {
    uint8_t num_tx_q;
    uint8_t active_tx_handle;
    // There are two transmit sides but a single receive side. A frame names its side in
    // dot4_tx_q_select, and active_tx_handle has to stay 0 or 1 to index this array.
    qmu_tx_handle_t tx_handles[2];
    qmu_rx_handle_t rx_handle;
};

struct _wlan_cfg_t {
    bool machw_tx_aborted;
    // Read from MAC_VERSION during bring-up, after wlan_device_start has reset it to 0. It decides
    // whether the newer registers are written.
    uint32_t machw_ver_num;
    // wlan_device_start sets this before initialize_machw, which turns it into bit 24 of
    // MAC_CONTROL. A later change here alone does not reach the hardware.
    bool rx_buffer_based_ack;
};
// One row for each transmit queue, pairing a register offset with the bit mask that belongs to the
// queue. Row 0, for example, is offset 0x13C with mask 0x80.
struct _qif_struct {
    uint32_t addr;
    uint32_t lock_bit;
};
struct wlan_rate_t {
    // The rate in 500 kb/s units, with bit 7 set for a basic rate. 6 Mb/s is 12 and basic, so
    // fill_rate_table stores 0x8C; mask with 0x7F before comparing or computing.
    uint8_t mac_rate;
    uint8_t phy_rate;
    uint8_t mbps;
};
struct wlan_rate_struct_t {
    // num_rates is the sum of the basic and the other rates, 3 + 5 = 8 for the table that
    // fill_rate_table builds.
    uint8_t num_rates, num_br, num_nbr;
    // The array has room for 12 rates but 8 are filled, so loops have to stop at num_rates and not
    // at the array's end.
    wlan_rate_t rates[12];
};
struct _wlan_phy_ctl {
    wlan_rate_struct_t curr_rate_struct;
    uint32_t curr_rate_idx;
};

struct wlan_event_t {
    uint16_t name;
    uint16_t rx_pkt_len;
    void* data;
    uint64_t rx_isr_time_us;
};
enum : uint16_t { WLAN_EVENT_RX = 32, WLAN_EVENT_RX_HIPRI = 33, WLAN_EVENT_TX_DONE = 67, WLAN_EVENT_MISC_ERROR = 68 };
// The list node is separate from the event it carries, and the two have their own allocators
// (alloc_queue_entry and alloc_event), so each has to be given back through its own free function.
struct wlan_event_entry_t {
    wlan_event_t* event;
    wlan_event_entry_t* next;
    wlan_event_entry_t* previous;
};
struct wlan_event_queue_t {
    wlan_event_entry_t* head;
    wlan_event_entry_t* tail;
};
#define WLAN_EVENT_QUEUES 4
#define WLAN_EVENT_MAX_PENDING 255
struct _wlan_event_ctl {
    wlan_event_queue_t event_q[WLAN_EVENT_QUEUES];
    // volatile forces a fresh read on each access but does not make an update atomic, so a change
    // shared between an interrupt and a thread needs its own protection.
    volatile int16_t event_cnt;
    // Created at the top of wlan_device_start, before the interrupt is bound and before the event
    // thread exists, so it is there for both of them.
    vltr_sem_t event_semaphore;
    vltr_thread_t event_task;
};

// The device record holds its channel-switching state.
#include "tarvel/wlan/wlan_dot4.h"

// The pointers in this record are borrowed: wlan_device_start aims cfg, event_ctl, qif_table and
// phy_ctl at static arrays indexed by dev_id. They are not valid before that call, and nobody may
// free them.
struct wlan_device {
    _wlan_cfg_t* cfg;
    uint8_t mac_address[6];
    qmu_handle_t qmu_handle;
    _wlan_event_ctl* event_ctl;
    int16_t tx_power_dbm8;
    // v2x_mac_dev_start passes this to wlan_set_tx_rate once the device is up, so it has to be set
    // before the start to take effect there.
    uint32_t init_tx_rate;
    _qif_struct* qif_table;
    _wlan_phy_ctl* phy_ctl;
    vltr_statistics_t vltr_statistics;
    uint32_t tx_ttl;
    // Written by v2x_mac_devtab_get on each successful lookup. It indexes the static per-device
    // arrays, and wlan_device_start stops with BUG_ON for a value above 1.
    unsigned dev_id;
    // The base for register accesses, set by wlan_device_start. Register helpers must not run on a
    // device before that.
    uint32_t pa_base;
    int tx_power_compensation_index;
    int front_end_offset;
    // Priority and time slice are read when v2x_mac_dev_start fills in the thread attributes, so
    // changing them later does not affect a running event thread.
    vltr_thread_prio_t event_thread_priority;
    uint32_t event_thread_time_slice_us;
    // When nonzero, v2x_mac_dev_start records the user and returns success without touching the
    // hardware, and v2x_mac_is_enable reports 0.
    int rf_disable;
    int override_sa_enabled;
    int filter_ucast_by_da_enabled;
    int duplicate_rx_frame_filtering_enabled;
    uint32_t bw;
    int tx_div_enabled;
    int qos_enabled;
    uint8_t bssid_mac_address[6];
    // Looked at near the end of wlan_device_start: nonzero sets bits 29 and 30 of MAC_CONTROL and
    // clears bit 3, while zero clears bits 29 and 30.
    int is_arib_t109;
    struct dot4 dot4;  // IEEE 1609.4 channel switching
};

struct v2x_mac_dev {
    wlan_device dev;
    v2x_mac_dev_user_t user;
    // Doubles as the started flag: v2x_mac_dev_started and the check against a second start look
    // only at whether it is null. A user therefore has to pass a non-null context.
    void* user_context;
    // The event thread runs on this memory, so the record must outlive the thread. The start
    // passes the array's sizeof, so a new size here needs no second change.
    alignas(16) uint8_t event_task_stack[WLAN_EVENT_TASK_STACK];
    const char* task_name;
};

// 2.102: the device table and the start.
v2x_mac_dev* v2x_mac_devtab_get(void* ignored, int if_index);
// Takes an interface index, 1 or 2, whereas the device API below takes a dev_id, 0 or 1. Mixing
// them up selects the other device or none.
wlan_device* wlan_device_get(int if_index);
unsigned v2x_mac_dev_get_dev_id(const v2x_mac_dev* dev);
int v2x_mac_dev_started(const v2x_mac_dev* dev);
int v2x_mac_is_enable(int if_index);
vltr_rc_t v2x_mac_dev_start(v2x_mac_dev* dev, const v2x_mac_dev_user_t* user, void* user_context);
int wlan_device_start(wlan_device* device, const vltr_thread_attr_t* attr);
void create_mac_interrupts(wlan_device* device);
void init_qif_table(_qif_struct* table);
void get_machw_tsf_timer(uint32_t base, uint32_t* high, uint32_t* low);
v2x_mac_dev* v2x_mac_dev_of(wlan_device* device);
// The channel-busy monitor of "Radio management".
vltr_rc_t dcc_init(int dev_id);

// 2.104: interrupt, events, pools.
void create_memory_pools();
void mac_isr(wlan_device* device);
int post_event(wlan_device* device, wlan_event_t* event, int queue);
void process_event_queues(wlan_device* device);
void process_all_events(wlan_device* device);
void init_event_manager(_wlan_event_ctl* ctl);
void wlan_event_task_entry(void* device);
wlan_event_t* alloc_event();
void free_event(wlan_event_t* event);
uint32_t* alloc_tx_dscr(size_t size);
void free_tx_dscr(uint32_t* dscr);
q_rx_struct_t* alloc_rx_linklist();
void free_rx_linklist(q_rx_struct_t* element);
void* alloc_local(size_t size);
void free_local(void* p);
// Events of a device pending in its four queues.
int wlan_event_count(const wlan_device* device);

// 2.105: queues.
void init_mac_qmu(wlan_device* device);
vltr_rc_t qmu_init(wlan_device* device, uint8_t n);
vltr_rc_t qmu_add_rx_buffer(wlan_device* device);
uint8_t* qmu_get_rx_buffer(wlan_device* device, uint32_t reported, bool* missed);
vltr_rc_t qmu_add_tx_packet(wlan_device* device, uint8_t h, uint8_t q, uint32_t* dscr);
vltr_rc_t qmu_del_tx_packet(wlan_device* device, uint8_t q, uint32_t* dscr, int keep);
void qmu_flush_tx_queue(wlan_device* device, uint8_t h, uint8_t q);
void qmu_tx_queue_flush(wlan_device* device, uint8_t h);
vltr_rc_t qmu_tx_queue_switch(wlan_device* device, uint8_t h);
void qmu_tx_close(wlan_device* device, uint8_t h, uint8_t n);
vltr_rc_t qmu_tx_stop_queue_switch(wlan_device* device);
void qmu_close(wlan_device* device);
bool is_txq_full(wlan_device* device, uint8_t h, uint8_t q, int flag);
int total_pending_pkt_cnt(const qmu_handle_t* handle);
void set_machw_q_ptr(wlan_device* device, uint8_t q, uint32_t dscr_addr);
void reset_rx_dscr(uint8_t* buffer);

// 2.106: transmit.
struct wlan_frame_t {
    // Header and body are two separate pieces with their own sizes, so a monitor must not assume
    // that the body follows the header in memory.
    const uint8_t* frame_header_ptr;
    uint32_t frame_header_size;
    const uint8_t* frame_body_ptr;
    uint32_t frame_body_size;
};
struct wlan_tx_frame_info_t {
    uint8_t device_id;
    v2x_datarate_t datarate;
    int16_t power_dbm8;
    uint64_t tx_queue_time_us;
    uint64_t tx_isr_time_us;
};
struct wlan_rx_frame_info_t {
    uint8_t device_id;
    v2x_datarate_t datarate;
    int16_t power_dbm8;
    uint64_t rx_time_us;
    uint64_t rx_isr_time_us;
};
typedef void (*wlan_tx_monitor_t)(const wlan_frame_t* frame, const wlan_tx_frame_info_t* info);
typedef void (*wlan_rx_monitor_t)(const wlan_frame_t* frame, const wlan_rx_frame_info_t* info);

// TX power codes: entry i = 8 x (i div 6) + (i mod 6) + 2.
inline constexpr std::array<int16_t, 96> tx_power_compensation_lut_dbm8 = [] {
    // The values rise strictly but have gaps: entry 5 is 0 + 5 + 2 = 7 and entry 6 is 8 + 0 + 2 =
    // 10, so 8 and 9 do not occur. The last entry, 95, is 120 + 5 + 2 = 127.
    std::array<int16_t, 96> t{};
    for (int i = 0; i < 96; ++i) t[size_t(i)] = int16_t(8 * (i / 6) + i % 6 + 2);
    return t;
}();
vltr_rc_t v2x_mac_dev_tx(v2x_mac_dev* dev, v2x_buf_t* buf, const v2x_mac_tx_t* tx, v2x_mac_tx_callback_t callback,
                         void* argument);
void v2x_handle_tx_completion(wlan_device* device, uint32_t* dscr, v2x_mac_dev_tx_status status);
void increment_tx_fail_cnt(wlan_device* device);
vltr_rc_t wlan_tx_traffic_monitor_set(unsigned dev_id, wlan_tx_monitor_t monitor);
uint8_t tssi_get_dscr_from_tx_power(const wlan_device* device, int16_t power_dbm8);
// The RATE code of a rate in 500 kb/s units, or -1 when the device's table has none.
int wlan_phy_rate_of(const wlan_device* device, uint32_t mbps);
uint32_t wlan_mbps_of_phy_rate(const wlan_device* device, uint32_t phy_rate);

// 2.107: receive.
struct rxoob_info_t {
    uint8_t if_index;
    int16_t rssi;
    uint32_t evm_out, evm_nbin_ce;
};
typedef void (*rxoob_cb_t)(const rxoob_info_t* info, void* context);
uint8_t* alloc_rx_buf(wlan_device* device, size_t size);
void free_rx_buf(wlan_device* device, uint8_t* dscr);
void process_rx_frame(wlan_device* device, uint8_t* dscr, uint64_t isr_time);
void wlan_mac_init_crc_list_lock();
void rxoob_register_callback(wlan_device* device, rxoob_cb_t callback, void* context);
vltr_rc_t wlan_rx_traffic_monitor_set(unsigned dev_id, wlan_rx_monitor_t monitor);

// 2.110: the device API.
enum access_category_t { AC_BE = 0, AC_BK = 1, AC_VI = 2, AC_VO = 3 };
struct wlan_tssi_params {
    int tx_power_compensation_index;
    int front_end_offset;
};
vltr_rc_t wlan_set_tx_rate(int dev_id, uint32_t rate);
vltr_rc_t wlan_get_tx_rate(int dev_id, int32_t* rate);
vltr_rc_t wlan_set_tx_power_dbm8(int dev_id, int32_t power);
vltr_rc_t wlan_get_tx_power_dbm8(int dev_id, int32_t* power);
vltr_rc_t wlan_device_disabled_set(int dev_id);
// The MIB layer turns a nonzero result into VLTR_ERR_NOT_FOUND, so a disabled device looks to MIB
// users like a missing interface.
vltr_rc_t wlan_device_disabled_get(int dev_id, int32_t* disabled);
// wlan_init has set the device up (its registers and rate table are known).
bool wlan_device_initialised(int dev_id);
vltr_rc_t wlan_get_mac_RandomBackoffEnabled(int dev_id, int32_t* enabled);
vltr_rc_t wlan_set_mac_RandomBackoffEnabled(int dev_id, int32_t enabled);
vltr_rc_t wlan_get_mac_tx_counter(int dev_id, uint32_t* out);
vltr_rc_t wlan_get_mac_rx_counter(int dev_id, uint32_t* out);
vltr_rc_t wlan_get_rx_crc_fail_counter(int dev_id, uint32_t* out);
vltr_rc_t wlan_get_FrameRxErrCnt(int dev_id, uint32_t* out);
vltr_rc_t wlan_get_rx_fail_counter(int dev_id, uint32_t* out);
vltr_rc_t wlan_get_tx_fail_counter(int dev_id, uint32_t* out);
vltr_rc_t wlan_get_tx_alloc_fail_counter(int dev_id, uint32_t* out);
vltr_rc_t wlan_get_tx_queue_fail_counter(int dev_id, uint32_t* out);
vltr_rc_t wlan_get_rx_alloc_fail_counter(int dev_id, uint32_t* out);
vltr_rc_t wlan_get_rx_queue_fail_counter(int dev_id, uint32_t* out);
vltr_rc_t vltr_statistics_get_rem(int dev_id, vltr_statistics_t* out);
vltr_rc_t wlan_get_dev_addr(int dev_id, uint8_t addr[6]);
vltr_rc_t wlan_set_dev_addr(int dev_id, const uint8_t addr[6]);
vltr_rc_t wlan_get_TsfCounter(int dev_id, uint32_t tsf[2]);
vltr_rc_t wlan_sa_override_set(int dev_id, int enabled);
vltr_rc_t wlan_sa_override_get(int dev_id, int* enabled);
vltr_rc_t wlan_ucast_da_filter_set(int dev_id, int enabled);
vltr_rc_t wlan_ucast_da_filter_get(int dev_id, int* enabled);
vltr_rc_t wlan_rxoob_register_callback(int dev_id, rxoob_cb_t callback, void* context);
vltr_rc_t wlan_set_rx_duplicate_frame_filtering(int32_t value);
vltr_rc_t wlan_get_rx_duplicate_frame_filtering(int32_t* value);
vltr_rc_t wlan_set_short_retry_limit(int dev_id, int32_t value);
vltr_rc_t wlan_get_short_retry_limit(int dev_id, int32_t* value);
// The access_category_t order (BE, BK, VI, VO) differs from the register order (BK, BE, VI, VO),
// so the register offset cannot be computed as MAC_CW_BK + 4 * ac.
vltr_rc_t wlan_set_edca_cwmin(int dev_id, int ac, uint32_t cw);
vltr_rc_t wlan_set_edca_cwmax(int dev_id, int ac, uint32_t cw);
vltr_rc_t wlan_get_edca_cwmin(int dev_id, int ac, uint32_t* cw);
vltr_rc_t wlan_get_edca_cwmax(int dev_id, int ac, uint32_t* cw);
// The width comes back as 10 or 20 where the MIB's rate conversion can use it; that code rejects
// other values. The return value is a plain int with 0 for success.
int wlan_get_bandwidth(int dev_id, uint32_t* bw);
int wlan_sync_bandwidth(int dev_id, uint32_t bw);
vltr_rc_t wlan_set_tx_diversity(int32_t value);
vltr_rc_t wlan_get_tx_diversity(int32_t* value);
vltr_rc_t wlan_get_mac_qos_data_enabled(int dev_id, int32_t* enabled);
vltr_rc_t wlan_set_mac_qos_data_enabled(int dev_id, int32_t enabled);
vltr_rc_t wlan_get_bssid_addr(int dev_id, uint8_t addr[6]);
vltr_rc_t wlan_set_bssid_addr(int dev_id, const uint8_t addr[6]);
int wlan_update_tssi_params(int dev_id, int compensation_index, int front_end_offset);
// The V2X hardware service's EPD switch (built with the service); set always returns 0.
vltr_rc_t wlan_epd_enabled_get(int32_t* value);
vltr_rc_t wlan_epd_enabled_set(int32_t value);
