// CAN frames from the bus into the driver: the controller's message buffers filled as the bus
// model fills them (identifier words, data words, length code 0..15, full or overrun), the
// driver's interrupt handler run for each, and the reader taking every queued frame. The
// registers, the kernel's pools, semaphores and queue, the GPIO and the interrupt binding
// are stand-ins here, so the driver runs without the kernel.
//
// Each input chunk of 14 bytes is one event: flags (bit 0 extended, bit 1 remote, bit 2 an
// error interrupt instead of a frame, bit 3 the controller's direct-read mode, bit 4 the
// buffer was full already: an overrun), the length code and the target buffer (low and high
// nibble), the identifier (4 bytes, little-endian) and 8 data bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

#include "can/can_driver.h"
#include "tarvel/gpio/gpio.h"
#include "tarvel/irq/irq.h"

namespace {

constexpr uint32_t kMbuf = 0x41036000, kConf = 0x41036200;
constexpr unsigned kRegConfig = 0, kRegIntPending = 7, kRegStatusPending = 10, kRegErrorDiag = 12;
constexpr uint32_t kCodeRxFull = 4, kCodeRxOverrun = 6;
constexpr size_t kFrameBlocks = 16000 / (16 + sizeof(uintptr_t));   // the frame pool's blocks

std::array<uint32_t, 0x400 / 4> g_regs{};   // device 0: 15 buffers of 8 words, then 13 registers
irq_handler_t g_isr;
void* g_isr_dev;
size_t g_blocks_out;
std::deque<ULONG> g_queue;
std::map<const TX_BLOCK_POOL*, ULONG> g_block_size;
can_driver_t* g_driver;

uint32_t& reg(uint32_t addr) {
    if (addr < kMbuf || addr >= kMbuf + 0x400 || (addr & 3)) __builtin_trap();   // outside device 0
    return g_regs[(addr - kMbuf) / 4];
}

uint32_t& conf(unsigned r) { return reg(kConf + 4 * r); }

// The bus model's filling of a receive buffer.
void frame_arrives(unsigned buffer, uint32_t id, bool extended, bool remote, bool overrun, uint32_t length,
                   const uint8_t* data) {
    uint32_t* w = &reg(kMbuf + 32 * buffer);
    uint32_t id1, id0;
    if (extended) {
        id1 = ((id >> 13) & 0xFFE0) | ((id >> 15) & 7) | 0x18;
        id0 = (id << 1) & 0xFFFF;
        if (remote) id0 |= 1;
    } else {
        id1 = (id << 5) & 0xFFE0;
        id0 = 0;
        if (remote) id1 |= 1u << 4;
    }
    for (unsigned i = 0; i < 4; ++i) w[5 - i] = uint32_t(data[2 * i]) << 8 | data[2 * i + 1];
    w[6] = id0;
    w[7] = id1;
    w[0] = (w[0] & 0xF0) | length << 12 | (overrun ? kCodeRxOverrun : kCodeRxFull);
}

}  // namespace

uint32_t chip_read32(uint32_t addr) { return reg(addr); }
void chip_write32(uint32_t addr, uint32_t value) { reg(addr) = value; }
void cpu_dsb() {}

UINT tx_block_pool_create(TX_BLOCK_POOL* pool, const CHAR*, ULONG block_size, VOID*, ULONG) {
    g_block_size[pool] = block_size;
    return TX_SUCCESS;
}
UINT tx_block_allocate(TX_BLOCK_POOL* pool, VOID** block, ULONG) {
    if (g_blocks_out >= kFrameBlocks) return TX_NO_MEMORY;
    *block = std::malloc(g_block_size.at(pool));
    ++g_blocks_out;
    return TX_SUCCESS;
}
UINT tx_block_release(VOID* block) {
    std::free(block);
    --g_blocks_out;
    return TX_SUCCESS;
}
UINT tx_semaphore_create(TX_SEMAPHORE*, const CHAR*, ULONG) { return TX_SUCCESS; }
UINT tx_semaphore_put(TX_SEMAPHORE*) { return TX_SUCCESS; }
UINT tx_semaphore_get(TX_SEMAPHORE*, ULONG) { return TX_SUCCESS; }
UINT tx_queue_create(TX_QUEUE*, const CHAR*, UINT, VOID*, ULONG) { return TX_SUCCESS; }
UINT tx_queue_send(TX_QUEUE*, VOID* message, ULONG) {
    if (g_queue.size() >= CAN_RX_QUEUE_ENTRIES) return TX_QUEUE_FULL;
    g_queue.push_back(*static_cast<ULONG*>(message));
    return TX_SUCCESS;
}
UINT tx_queue_receive(TX_QUEUE*, VOID* message, ULONG) {
    if (g_queue.empty()) return TX_QUEUE_EMPTY;
    *static_cast<ULONG*>(message) = g_queue.front();
    g_queue.pop_front();
    return TX_SUCCESS;
}
int tarvel_bind_peripheral_isr(uint32_t, irq_handler_t handler, void* dev) {
    g_isr = handler;
    g_isr_dev = dev;
    return 0;
}
vltr_rc_t gpio_dir_set(gpio_num_t, gpio_dir_t) { return VLTR_OK; }
vltr_rc_t gpio_data_set(gpio_num_t, uint32_t) { return VLTR_OK; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!g_driver) {
        const can_driver_config_t config = {CAN_SPEED_500_KBPS, GPIO_NUM_NONE, 0, GPIO_NUM_NONE, 0, GPIO_NUM_NONE, 0};
        if (can_driver_init(0, &config, &g_driver) != VLTR_OK || !g_isr) __builtin_trap();
    }
    const uint32_t config = conf(kRegConfig);
    for (; size >= 14; data += 14, size -= 14) {
        const uint8_t flags = data[0];
        const unsigned buffer = (data[1] >> 4) % CAN_HW_BUFFERS_NUM;
        uint32_t id = 0;
        std::memcpy(&id, data + 2, 4);
        conf(kRegConfig) = (flags & 8) ? (config | 8) : config;
        if (flags & 4) {
            conf(kRegIntPending) = 0x8000;
            conf(kRegErrorDiag) = id;
        } else {
            frame_arrives(buffer, (flags & 1) ? (id & 0x1FFFFFFF) : (id & 0x7FF), flags & 1, flags & 2, flags & 16,
                          data[1] & 0xF, data + 6);
            conf(kRegIntPending) = 1u << buffer;
            conf(kRegStatusPending) = buffer + 1;
        }
        g_isr(31, g_isr_dev);
        conf(kRegStatusPending) = 0;
        conf(kRegIntPending) = 0;
    }
    conf(kRegConfig) = config;
    // The reader takes every frame the handler queued.
    can_driver_frame_t frame{};
    while (!g_queue.empty()) {
        if (can_driver_receive(g_driver, &frame, nullptr) != VLTR_OK) __builtin_trap();
        if (frame.can_data_length > 15 || frame.msg_type > CAN_DRIVER_EXT || frame.tx_type > CAN_DRIVER_REMOTE_REQ)
            __builtin_trap();
    }
    // Every frame block went back to the pool: none is lost on the receive path.
    if (g_blocks_out != 1) __builtin_trap();   // the driver's own block stays
    return 0;
}
