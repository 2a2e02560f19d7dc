// The tests' user of the MAC devices.
#include "tests/src/tarvel/wlan/mac_test_user.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>

#include "chip_bus.h"
#include "sim_chip.h"
#include "sim_host.h"
#include "sim_mac.h"
#include "sim_mavrin.h"
#include "tarvel/base/low_level_init.h"
#include "tarvel/i2c/i2c.h"
#include "tarvel/irq/irq.h"
#include "tarvel/rf/rf_start.h"
#include "tx_api.h"

namespace mac_test {

namespace {

// A pool block: its block record, then the buffer.
constexpr ULONG kBlockBytes = 2560, kBlocks = 400, kHeadRoom = 64;
struct BlockHead {
    v2x_block block;
};

TX_BLOCK_POOL pool;
// Guards received only. completions can grow in the interrupt handler, where a ThreadX mutex
// cannot be taken, so that list relies on masked interrupts instead.
TX_MUTEX lock;
std::vector<int> completions;
std::vector<Received> received;
// Changed atomically, as a block taken in a sending thread may be given back in the handler.
int out = 0;
void (*receive_hook)(const Received&) = nullptr;
int user_record = 1;   // the non-null context the devices hold
int failures_left = 0;

struct Guard {
    Guard() { tx_mutex_get(&lock, TX_WAIT_FOREVER); }
    ~Guard() { tx_mutex_put(&lock); }
};

vltr_rc_t take_block(v2x_buf_t* buf, size_t size) {
    void* p = nullptr;
    // The size is tested first, so an oversized request takes no block. TX_NO_WAIT makes an empty
    // pool fail at once instead of suspending the caller.
    if (size + sizeof(BlockHead) > kBlockBytes || tx_block_allocate(&pool, &p, TX_NO_WAIT) != TX_SUCCESS)
        return VLTR_ERR_NO_MEMORY;
    auto* head = static_cast<BlockHead*>(p);
    // The record holds the block's full capacity, while buf_end below marks only the bytes asked
    // for.
    head->block = {reinterpret_cast<uint8_t*>(head + 1), kBlockBytes - sizeof(BlockHead)};
    buf->block = &head->block;
    buf->buf_start = head->block.base;
    buf->buf_end = head->block.base + size;
    __atomic_add_fetch(&out, 1, __ATOMIC_SEQ_CST);
    return VLTR_OK;
}

// Steps back one BlockHead from base to the pointer the pool handed out, so base must stay as
// take_block set it. buf_start may move, as it does in send.
void give_block(const v2x_block* block) {
    auto* head = reinterpret_cast<BlockHead*>(block->base) - 1;
    tx_block_release(head);
    __atomic_sub_fetch(&out, 1, __ATOMIC_SEQ_CST);
}

vltr_rc_t alloc_buf(void*, v2x_buf_t* buf, size_t size) {
    if (failures_left > 0) {
        --failures_left;
        return VLTR_ERR_NO_MEMORY;
    }
    return take_block(buf, size);
}
void free_buf(void*, const v2x_buf_t* buf) { give_block(buf->block); }
void handle_buf(void*, const v2x_buf_t* buf, const v2x_mac_rx_t* rx) {
    Received r{rx->if_index, {}, {}, rx->rx_time_us, rx->datarate, rx->power_dbm8,
               std::vector<uint8_t>(buf->buf_start, buf->buf_end)};
    std::memcpy(r.src.data(), rx->src_addr, 6);
    std::memcpy(r.dest.data(), rx->dest_addr, 6);
    // The body and both addresses are already copied into r, so the block can go back before the
    // frame is kept.
    give_block(buf->block);
    {
        Guard g;
        received.push_back(r);
    }
    // Called outside the Guard, so a slow hook does not block received_take or wait_received in
    // another thread.
    if (receive_hook) receive_hook(r);
}

void completed(void* block, v2x_mac_dev_tx_status status) {
    // Runs in the handler or the event thread: the list is guarded by masking interrupts.
    const UINT old = tx_interrupt_control(TX_INT_DISABLE);
    completions.push_back(int(status));
    tx_interrupt_control(old);
    give_block(static_cast<v2x_block*>(block));
}

// Polls the length every 20 ticks, counted as 10 ms. The length is tested before the time, so a
// timeout of 0 still gets one look; with 25 it looks at 0, 10, 20 and 30 and then gives up.
template <typename T>
bool wait_for(std::vector<T>& list, size_t n, unsigned timeout_ms) {
    for (unsigned waited = 0;; waited += 10) {
        size_t have;
        {
            const UINT old = tx_interrupt_control(TX_INT_DISABLE);
            have = list.size();
            tx_interrupt_control(old);
        }
        if (have >= n) return true;
        if (waited >= timeout_ms) return false;
        tx_thread_sleep(20);   // 10 ms
    }
}

}  // namespace

const v2x_mac_dev_user_t kUser = {alloc_buf, free_buf, handle_buf};
void* context() { return &user_record; }

// Has to run before a block is taken or a frame is kept, since the pool and the mutex are made
// here. Later calls return at once.
void platform_up() {
    static bool up = false;
    if (up) return;
    up = true;
    sim::host::map_scratch_sram(false);
    sim::chip::install_models();
    tarvel_vic_init();
    arm_low_level_init();
    sys_init_i2c();
    // ThreadX puts a pointer in front of each block, so the area needs more than 400 x 2560 bytes;
    // 16 extra per block makes it 1,030,400.
    const ULONG bytes = kBlocks * (kBlockBytes + 16);
    tx_block_pool_create(&pool, "mac test buffers", kBlockBytes, bus_arena_alloc(bytes, 16), bytes);
    tx_mutex_create(&lock, "mac test user", TX_NO_INHERIT);
}

std::array<vltr_rc_t, 2> start(const StartOptions& o) {
    sim::board::mavrin_reset();
    // Static, so the pointer passed in tables stays valid after start returns.
    static const wlan_pant_lut none{};
    const rf_common_init_params_t tables{&none, 0};
    rf_common_init(&tables);
    for (int dev : {0, 1}) {
        wlan_rf_params p{};
        // The computed PA table (index 0) of the board's detector: the power loop holds the power.
        p.tssi_pslope = sim::mac::kBoardTssiSlope;
        p.tssi_pintercept = sim::mac::kBoardTssiIntercept;
        p.gpio_id_front_end_control = dev == 0 ? 10 : 13;
        p.sig_delay = 13;
        p.bb_regulator = 1;
        p.tx_power_dbm8 = 160;
        p.band = RF_BAND_5GHZ;
        p.channel_frequency = o.frequency[size_t(dev)];
        p.rf_disable = o.rf_disable[size_t(dev)];
        rf_interface_init(dev, &p, MAVRIN_DEFAULT_I2C_ADDRESS, 1);
        // The device table is indexed from 1, the RF interfaces from 0.
        v2x_mac_dev* m = v2x_mac_devtab_get(nullptr, dev + 1);
        std::memcpy(m->dev.mac_address, o.address[size_t(dev)].data(), 6);
        std::memset(m->dev.bssid_mac_address, 0xFF, 6);
        m->dev.tx_power_dbm8 = 160;
        m->dev.init_tx_rate = 12;
        m->dev.event_thread_priority = 20;
        m->dev.qos_enabled = 1;
        m->dev.filter_ucast_by_da_enabled = 1;
        m->dev.rf_disable = o.rf_disable[size_t(dev)];
    }
    // The devices start only once both have their RF set-up and settings. A failure of the first
    // does not keep the second from being tried, so the caller sees both results.
    std::array<vltr_rc_t, 2> rc{};
    for (int dev : {0, 1}) rc[size_t(dev)] = v2x_mac_dev_start(v2x_mac_devtab_get(nullptr, dev + 1), &kUser, context());
    return rc;
}

// Affects only requests that come through alloc_buf; send calls take_block directly and still gets
// its buffer.
void alloc_failures(int n) { failures_left = n; }

int buffers_out() { return __atomic_load_n(&out, __ATOMIC_SEQ_CST); }

vltr_rc_t send(int if_index, const std::array<uint8_t, 6>& dest, const std::vector<uint8_t>& payload, v2x_datarate_t rate,
               int16_t power, uint16_t ttl_ms, uint8_t handle) {
    v2x_buf_t buf{};
    if (take_block(&buf, kHeadRoom + payload.size()) != VLTR_OK) return VLTR_ERR_NO_MEMORY;
    // Leaves the head room in front of the payload: for 100 bytes, 164 are taken and 100 remain
    // between buf_start and buf_end.
    buf.buf_start += kHeadRoom;
    std::memcpy(buf.buf_start, payload.data(), payload.size());
    v2x_mac_tx_t tx{};
    tx.frame_type = V2X_FRAME_TYPE_DATA;
    std::memcpy(tx.dest_addr, dest.data(), 6);
    tx.datarate = rate;
    tx.power_dbm8 = power;
    tx.expiry_time_ms = ttl_ms;
    tx.dot4_tx_q_select = handle;
    const vltr_rc_t rc = v2x_mac_dev_tx(v2x_mac_devtab_get(nullptr, if_index), &buf, &tx, completed, buf.block);
    // Ownership rule: a refused frame's block is given back here, an accepted one's by completed,
    // which gets the block as its argument.
    if (rc != VLTR_OK) give_block(buf.block);
    return rc;
}

std::vector<int> completions_take() {
    const UINT old = tx_interrupt_control(TX_INT_DISABLE);
    std::vector<int> c = std::move(completions);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    completions.clear();
    tx_interrupt_control(old);
    return c;
}

std::vector<Received> received_take() {
    Guard g;
    return std::exchange(received, {});
}

bool wait_completions(size_t n, unsigned timeout_ms) { return wait_for(completions, n, timeout_ms); }
bool wait_received(size_t n, unsigned timeout_ms) {
    // Repeats the loop of wait_for with the mutex, because handle_buf appends under the mutex and
    // not with interrupts masked.
    for (unsigned waited = 0;; waited += 10) {
        size_t have;
        {
            Guard g;
            have = received.size();
        }
        if (have >= n) return true;
        if (waited >= timeout_ms) return false;
        tx_thread_sleep(20);
    }
}

void on_receive(void (*hook)(const Received&)) { receive_hook = hook; }

std::string hex(const uint8_t* p, size_t n, char sep) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        // The last byte gets no separator, and a sep of 0 gives none at all: 02 and ab become
        // "02:ab" or "02ab". Four chars hold two digits, the separator and the terminator.
        std::snprintf(b, sizeof b, i + 1 < n && sep ? "%02x%c" : "%02x", p[i], sep);
        s += b;
    }
    return s;
}

}  // namespace mac_test
