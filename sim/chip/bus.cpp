// The register bus: address ranges mapped to device models, checked bus addresses and the low
// memory arena.

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "chip_bus.h"
#include "sim_bus.h"
#include "sim_cpu.h"

namespace sim::bus {

namespace {

struct Mapping {
    uint32_t base;
    uint32_t size;
    Device* device;
    std::string name;
};

struct Bus {
    std::shared_mutex mu;
    std::map<uint32_t, Mapping> by_base;
};

Bus& bus() {
    static auto* b = new Bus();  // lives as long as the process: models are reached at exit too
    return *b;
}

// Every change of the map counts up, so a thread's remembered mapping (below) is used only
// while the map is the one it was taken from.
std::atomic<uint64_t> map_generation{1};

// The mapping a thread reached last: a driver's accesses come in runs to one block, and these
// skip the map's lock and search (a register access is the busiest path of every model).
struct LastMapping {
    uint64_t generation = 0;
    uint32_t base = 0;
    uint32_t size = 0;
    Device* device = nullptr;
};
thread_local LastMapping last_mapping;

// The model that claims `addr`, with the offset into its block, or null.
Device* find(uint32_t addr, uint32_t& offset) {
    LastMapping& last = last_mapping;
    if (last.generation == map_generation.load(std::memory_order_acquire) && addr - last.base < last.size) {
        offset = addr - last.base;
        return last.device;
    }
    Bus& b = bus();
    std::shared_lock<std::shared_mutex> g(b.mu);
    auto it = b.by_base.upper_bound(addr);
    if (it == b.by_base.begin()) return nullptr;
    --it;
    const Mapping& m = it->second;
    if (addr - m.base >= m.size) return nullptr;
    offset = addr - m.base;
    last = {map_generation.load(std::memory_order_relaxed), m.base, m.size, m.device};
    return m.device;
}

Device* lookup(uint32_t addr, uint32_t& offset, const char* access) {
    if (Device* d = find(addr, offset)) return d;
    char msg[96];
    std::snprintf(msg, sizeof msg, "bus: %s of unmapped address 0x%08" PRIx32, access, addr);
    fatal(msg);
}

}  // namespace

uint16_t Device::read16(uint32_t offset) {
    return uint16_t(read32(offset & ~3u) >> ((offset & 2u) * 8));
}

void Device::write16(uint32_t offset, uint16_t value) {
    uint32_t shift = (offset & 2u) * 8;
    uint32_t word = read32(offset & ~3u);
    write32(offset & ~3u, (word & ~(0xFFFFu << shift)) | (uint32_t(value) << shift));
}

uint8_t Device::read8(uint32_t offset) { return uint8_t(read32(offset & ~3u) >> ((offset & 3u) * 8)); }

void Device::write8(uint32_t offset, uint8_t value) {
    uint32_t shift = (offset & 3u) * 8;
    uint32_t word = read32(offset & ~3u);
    write32(offset & ~3u, (word & ~(0xFFu << shift)) | (uint32_t(value) << shift));
}

void map(uint32_t base, uint32_t size, Device* device, std::string name) {
    Bus& b = bus();
    std::unique_lock<std::shared_mutex> g(b.mu);
    auto next = b.by_base.lower_bound(base);
    bool clash = next != b.by_base.end() && next->first < uint64_t(base) + size;
    if (next != b.by_base.begin()) {
        auto prev = std::prev(next);
        clash = clash || uint64_t(prev->first) + prev->second.size > base;
    }
    if (clash || size == 0) {
        char msg[128];
        std::snprintf(msg, sizeof msg, "bus: %s at 0x%08" PRIx32 " overlaps another model", name.c_str(), base);
        g.unlock();
        fatal(msg);
    }
    b.by_base[base] = Mapping{base, size, device, std::move(name)};
    map_generation.fetch_add(1, std::memory_order_release);
}

void unmap(uint32_t base) {
    Bus& b = bus();
    std::unique_lock<std::shared_mutex> g(b.mu);
    b.by_base.erase(base);
    map_generation.fetch_add(1, std::memory_order_release);
}

bool is_mapped(uint32_t addr) {
    Bus& b = bus();
    std::shared_lock<std::shared_mutex> g(b.mu);
    auto it = b.by_base.upper_bound(addr);
    if (it == b.by_base.begin()) return false;
    --it;
    return addr - it->second.base < it->second.size;
}

void fatal(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "sim: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace sim::bus

namespace {

using sim::bus::Device;
using sim::bus::lookup;

// One register access: the model's handler, then a preemption point.
template <class T, T (Device::*Read)(uint32_t)>
T bus_read(uint32_t addr, const char* access) {
    uint32_t off;
    T v = (lookup(addr, off, access)->*Read)(off);
    sim::cpu::preempt_point();
    return v;
}

template <class T, void (Device::*Write)(uint32_t, T)>
void bus_write(uint32_t addr, T value, const char* access) {
    uint32_t off;
    (lookup(addr, off, access)->*Write)(off, value);
    sim::cpu::preempt_point();
}

}  // namespace

bool chip_addr_mapped(uint32_t addr) {
    uint32_t off;
    return sim::bus::find(addr, off) != nullptr;
}

uint32_t chip_read32(uint32_t addr) { return bus_read<uint32_t, &Device::read32>(addr, "read32"); }
uint16_t chip_read16(uint32_t addr) { return bus_read<uint16_t, &Device::read16>(addr, "read16"); }
uint8_t chip_read8(uint32_t addr) { return bus_read<uint8_t, &Device::read8>(addr, "read8"); }
void chip_write32(uint32_t addr, uint32_t value) { bus_write<uint32_t, &Device::write32>(addr, value, "write32"); }
void chip_write16(uint32_t addr, uint16_t value) { bus_write<uint16_t, &Device::write16>(addr, value, "write16"); }
void chip_write8(uint32_t addr, uint8_t value) { bus_write<uint8_t, &Device::write8>(addr, value, "write8"); }

uint32_t bus_addr(const volatile void* ptr) {
    auto v = reinterpret_cast<uintptr_t>(ptr);
    if (v > 0xFFFFFFFFu) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "bus: pointer %p lies above 4 GiB and has no bus address",
                      const_cast<const void*>(ptr));
        sim::bus::fatal(msg);
    }
    return uint32_t(v);
}

void* bus_ptr(uint32_t addr) { return reinterpret_cast<void*>(uintptr_t(addr)); }

void* bus_arena_alloc(size_t size, size_t align) { return sim::cpu::low_memory_alloc(size, align); }
