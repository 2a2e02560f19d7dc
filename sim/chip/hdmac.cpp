// Model of the general DMA controller (HDMAC): eight channels, each moving items between memory
// and register blocks on its own host thread once it is enabled and its request input asks (or
// on a software trigger). A channel that stops records its stop status in control B and raises
// its interrupt line (11 + channel) when the matching interrupt is on; writing control B with the
// stop status cleared lowers the line again. A started transfer is the model's pending work on
// the clock until a pass moves nothing more, so a host that starves the controller's thread
// never lets a firmware time-out on it (an SPI exchange with the secure element) expire first.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "chip_bus.h"
#include "sim_bus.h"
#include "sim_clock.h"
#include "sim_dma.h"
#include "sim_thread_name.h"
#include "line_driver.h"

namespace {

constexpr uint32_t kBase = 0x4100A000;
constexpr uint32_t kSize = 0x100;
constexpr unsigned kChannels = 8;
constexpr unsigned kFirstLine = 11;

constexpr uint32_t kCfgEnable = 1u << 31;
constexpr uint32_t kAEnable = 1u << 31;
constexpr uint32_t kASoftwareTrigger = 1u << 29;
constexpr uint32_t kBSourceFixed = 1u << 25;
constexpr uint32_t kBDestinationFixed = 1u << 24;
constexpr uint32_t kBErrorInterrupt = 1u << 20;
constexpr uint32_t kBCompletionInterrupt = 1u << 19;
constexpr unsigned kStopShift = 16;
constexpr uint32_t kStopMask = 7u << kStopShift;

constexpr uint32_t kStopNormal = 5;
constexpr uint32_t kStopSourceError = 3;
constexpr uint32_t kStopDestinationError = 4;

// Addresses below this are never memory nor a register block: the bus answers with an error.
constexpr uint32_t kLowestValidAddress = 0x1000;

// Items moved per pass before the controller looks at the other channels.
constexpr unsigned kItemsPerPass = 64;

// Items of one beat, by beat type (control A bits 20-23).
constexpr std::array<unsigned, 16> kBeatItems = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 4, 4, 8, 8, 16, 16};
// Item bytes by transfer width (control B bits 26-27).
constexpr std::array<unsigned, 4> kWidthBytes = {1, 2, 4, 4};

struct Channel {
    uint32_t a = 0, b = 0, src = 0, dst = 0;
    bool active = false;
    uint64_t items_left = 0;
    unsigned item_bytes = 1;
    uint32_t cur_src = 0, cur_dst = 0;
    // Bumped on every start and stop, under `move_mu`, which the controller's thread holds while
    // it moves one item: once a stop returns, no further item of that transfer moves.
    std::atomic<uint32_t> generation{0};
    std::mutex move_mu;
    uint32_t fail_next = 0;
    // The clock time since which the channel owes items it can move by itself (kForever: none,
    // it waits for its request input or has stopped).
    uint64_t owed_ns = sim::clock::kForever;
};

bool line_wanted(uint32_t b) {
    uint32_t st = (b & kStopMask) >> kStopShift;
    if (st == kStopNormal) return b & kBCompletionInterrupt;
    if (st >= 1 && st <= 4) return b & kBErrorInterrupt;
    return false;
}

// The peripheral register space: there a claimed address is a register block (a FIFO). Other
// claimed ranges (the NOR flash window) overlap the host's own memory, where the firmware's
// buffers live, so the controller takes them as memory.
constexpr uint32_t kRegisterSpaceStart = 0x41000000, kRegisterSpaceEnd = 0x42000000;

bool is_register(uint32_t addr) {
    return addr >= kRegisterSpaceStart && addr < kRegisterSpaceEnd && sim::bus::is_mapped(addr);
}

// One item from `src` to `dst`; 0, or the stop status of the side that failed.
uint32_t move_item(uint32_t src, uint32_t dst, unsigned bytes) {
    if (src < kLowestValidAddress) return kStopSourceError;
    if (dst < kLowestValidAddress) return kStopDestinationError;
    uint32_t v = 0;
    if (is_register(src)) {
        v = bytes == 1 ? chip_read8(src) : bytes == 2 ? chip_read16(src) : chip_read32(src);
    } else {
        std::memcpy(&v, bus_ptr(src), bytes);
    }
    if (is_register(dst)) {
        if (bytes == 1) chip_write8(dst, uint8_t(v));
        else if (bytes == 2) chip_write16(dst, uint16_t(v));
        else chip_write32(dst, v);
    } else {
        std::memcpy(bus_ptr(dst), &v, bytes);
    }
    return 0;
}

class Hdmac final : public sim::bus::Device {
public:
    uint32_t read32(uint32_t offset) override {
        std::lock_guard<std::mutex> g(mu_);
        if (offset == 0) return config_;
        Channel* c = channel_at(offset);
        if (!c) return 0;
        switch (offset & 0xC) {
            case 0x0: return c->a;
            case 0x4: return c->b;
            case 0x8: return c->src;
            default: return c->dst;
        }
    }

    void write32(uint32_t offset, uint32_t value) override {
        int line_channel = -1;
        {
            std::lock_guard<std::mutex> g(mu_);
            if (offset == 0) {
                // A channel owes nothing while the controller is off; it owes from the enable.
                if ((value & kCfgEnable) && !(config_ & kCfgEnable)) owe_from_now();
                config_ = value;
                cv_.notify_all();
                return;
            }
            Channel* c = channel_at(offset);
            if (!c) return;
            switch (offset & 0xC) {
                case 0x0:
                    c->a = value;
                    if ((value & kAEnable) && !c->active) start(*c);
                    else if (!(value & kAEnable)) stop(*c);
                    break;
                case 0x4:
                    c->b = value;
                    line_channel = int(c - channels_.data());
                    break;
                case 0x8: c->src = value; break;
                default: c->dst = value; break;
            }
        }
        if (line_channel >= 0) update_line(unsigned(line_channel));
    }

    void set_requester(unsigned input, sim::chip::DmaRequester* r) {
        std::lock_guard<std::mutex> g(mu_);
        requesters_.at(input) = r;
        cv_.notify_all();
    }

    void kick() { cv_.notify_all(); }

    void fail_next(unsigned channel, uint32_t status) {
        std::lock_guard<std::mutex> g(mu_);
        channels_.at(channel).fail_next = status;
    }

private:
    Channel* channel_at(uint32_t offset) {
        if (offset < 0x10) return nullptr;
        unsigned n = (offset - 0x10) / 0x10;
        return n < kChannels ? &channels_[n] : nullptr;
    }

    void start(Channel& c) {
        unsigned beat = kBeatItems[(c.a >> 20) & 0xF];
        uint64_t blocks = ((c.a >> 16) & 0xF) + 1;
        uint64_t transfers = (c.a & 0xFFFF) + 1;
        c.items_left = blocks * transfers * beat;
        c.item_bytes = kWidthBytes[(c.b >> 26) & 3];
        c.cur_src = c.src;
        c.cur_dst = c.dst;
        c.b &= ~kStopMask;
        c.active = true;
        bump(c);
        if (config_ & kCfgEnable) owe_from_now(&c);
        if (!worker_started_) {
            worker_started_ = true;
            std::thread([this] {
                sim::host_thread_name("dma");
                run();
            }).detach();
        }
        cv_.notify_all();
    }

    // Channel `only` (a start), or every active channel (the controller's enable), owes its
    // items from now on.
    void owe_from_now(Channel* only = nullptr) {
        const uint64_t now = sim::clock::now_ns();
        bool owes = false;
        for (Channel& c : channels_) {
            if (!c.active || (only && only != &c)) continue;
            c.owed_ns = now;
            owes = true;
        }
        if (!owes) return;
        if (!work_.pending()) work_.due_at(now);
        started_ = true;
    }

    static void bump(Channel& c) {
        std::lock_guard<std::mutex> g(c.move_mu);
        c.generation++;
    }

    void stop(Channel& c) {
        c.active = false;
        c.owed_ns = sim::clock::kForever;
        bump(c);
    }

    void finish(Channel& c, uint32_t status) {
        stop(c);
        c.a &= ~kAEnable;
        c.b = (c.b & ~kStopMask) | (status << kStopShift);
        lines_due_ |= 1u << unsigned(&c - channels_.data());
    }

    // Drives a channel's line from its current state; never called with `mu_` held.
    void update_line(unsigned n) {
        lines_[n].update([&] {
            std::lock_guard<std::mutex> g(mu_);
            return line_wanted(channels_[n].b);
        });
    }

    void update_due_lines(std::unique_lock<std::mutex>& lk) {
        uint32_t due = lines_due_;
        lines_due_ = 0;
        if (!due) return;
        lk.unlock();
        for (unsigned n = 0; n < kChannels; ++n)
            if (due & (1u << n)) update_line(n);
        lk.lock();
    }

    // One pass over channel `c`; true when it moved or stopped.
    bool serve(std::unique_lock<std::mutex>& lk, Channel& c) {
        bool software = c.a & kASoftwareTrigger;
        unsigned input = (c.a >> 24) & 0x1F;
        sim::chip::DmaRequester* r = software ? nullptr : requesters_[input];
        if (c.fail_next) {
            uint32_t st = c.fail_next;
            c.fail_next = 0;
            finish(c, st);
            notify_stop(lk, r, input);
            return true;
        }
        if (!software && !r) return false;
        uint32_t gen = c.generation;
        uint32_t src = c.cur_src, dst = c.cur_dst;
        unsigned bytes = c.item_bytes;
        bool src_fixed = c.b & kBSourceFixed, dst_fixed = c.b & kBDestinationFixed;
        uint64_t budget = std::min<uint64_t>(c.items_left, kItemsPerPass);
        uint64_t moved = 0;
        uint32_t status = 0;
        lk.unlock();
        while (moved < budget && (software || r->dma_request(input))) {
            {
                std::lock_guard<std::mutex> g(c.move_mu);
                if (c.generation != gen) break;
                status = move_item(src, dst, bytes);
            }
            if (status) break;
            if (!src_fixed) src += bytes;
            if (!dst_fixed) dst += bytes;
            moved++;
        }
        lk.lock();
        if (c.generation != gen || !c.active) return true;
        c.cur_src = src;
        c.cur_dst = dst;
        c.items_left -= moved;
        if (status || c.items_left == 0) {
            finish(c, status ? status : kStopNormal);
            notify_stop(lk, r, input);
            return true;
        }
        return moved;
    }

    // Tells the requester that its channel stopped, outside the controller's lock.
    static void notify_stop(std::unique_lock<std::mutex>& lk, sim::chip::DmaRequester* r, unsigned input) {
        if (!r) return;
        lk.unlock();
        r->dma_stopped(input);
        lk.lock();
    }

    [[noreturn]] void run() {
        std::unique_lock<std::mutex> lk(mu_);
        for (;;) {
            bool progressed = false, waiting = false;
            started_ = false;
            if (config_ & kCfgEnable) {
                for (Channel& c : channels_) {
                    if (!c.active) continue;
                    const bool moved = serve(lk, c);
                    progressed |= moved;
                    waiting |= c.active;
                    if (!c.active || !moved) c.owed_ns = sim::clock::kForever;
                    else if (c.owed_ns == sim::clock::kForever)
                        c.owed_ns = work_.pending() ? work_.due_ns() : sim::clock::now_ns();
                    update_due_lines(lk);
                }
            } else {
                for (Channel& c : channels_) c.owed_ns = sim::clock::kForever;
            }
            // A channel started while the lock was down for a move is served by another pass.
            // The work is due since the earliest time a channel owes from: its start, or, for a
            // channel whose request input asks again, the work's due time (the other channel of
            // a transfer feeds it) or else now. A pass that moved keeps the due time until a
            // pass moves nothing (the chip moves items in microseconds).
            uint64_t owed = sim::clock::kForever;
            for (const Channel& c : channels_) owed = std::min(owed, c.owed_ns);
            if (owed != sim::clock::kForever) work_.due_at(owed);
            else if (!progressed && !started_) work_.done();
            if (progressed || started_) continue;
            // Nothing more to move by itself: what is left waits for a request input, which
            // paces the transfer as the chip's peripherals do.
            if (waiting) cv_.wait_for(lk, std::chrono::microseconds(200));
            else cv_.wait(lk);
        }
    }

    std::mutex mu_;
    using Line = sim::chip::LineDriver;
    std::array<Line, kChannels> lines_{Line(kFirstLine + 0), Line(kFirstLine + 1), Line(kFirstLine + 2),
                                       Line(kFirstLine + 3), Line(kFirstLine + 4), Line(kFirstLine + 5),
                                       Line(kFirstLine + 6), Line(kFirstLine + 7)};
    std::condition_variable cv_;
    uint32_t lines_due_ = 0;
    uint32_t config_ = 0;
    std::array<Channel, kChannels> channels_{};
    std::array<sim::chip::DmaRequester*, sim::chip::kDmaRequestInputs> requesters_{};
    bool worker_started_ = false;
    bool started_ = false;   // a channel started since the current pass began
    sim::clock::PendingWork work_;   // pending while a channel owes items
};

Hdmac& hdmac() {
    static auto* h = new Hdmac();  // its thread runs until the process ends
    return *h;
}

}  // namespace

namespace sim::chip {

void hdmac_install() { sim::bus::map(kBase, kSize, &hdmac(), "DMA controller"); }

void hdmac_requester_set(unsigned input, DmaRequester* requester) { hdmac().set_requester(input, requester); }

void hdmac_kick() { hdmac().kick(); }

void hdmac_fail_next(unsigned channel, uint32_t stop_status) { hdmac().fail_next(channel, stop_status); }

}  // namespace sim::chip
