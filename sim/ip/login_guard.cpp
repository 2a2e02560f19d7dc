// Failed logins by client address, on the unit's clock.

#include "sim_login_guard.h"

#include <array>
#include <mutex>

#include "sim_clock.h"

namespace sim::ip::login_guard {
namespace {

struct Record {
    uint32_t address = 0;
    uint64_t window_start = 0;   // the first failure of the current window
    unsigned failures = 0;
    uint64_t blocked_until = 0;
    uint64_t last = 0;
};

// A few addresses at a time: the oldest record gives way to a new address.
std::array<Record, 64> records;
std::mutex lock;

Record* find(uint32_t address) {
    for (Record& r : records)
        if (r.last && r.address == address) return &r;
    return nullptr;
}

}  // namespace

bool refused(uint32_t address) {
    std::lock_guard<std::mutex> hold(lock);
    const Record* r = find(address);
    return r && r->blocked_until > clock::now_ns();
}

unsigned failures(uint32_t address) {
    const uint64_t now = clock::now_ns();
    std::lock_guard<std::mutex> hold(lock);
    const Record* r = find(address);
    return r && now - r->window_start <= kWindowNs ? r->failures : 0;
}

void failed(uint32_t address) {
    const uint64_t now = clock::now_ns();
    std::lock_guard<std::mutex> hold(lock);
    Record* r = find(address);
    if (!r) {
        r = &records[0];
        for (Record& c : records)
            if (c.last < r->last) r = &c;
        *r = Record{address, now, 0, 0, now};
    }
    if (now - r->window_start > kWindowNs) {
        r->window_start = now;
        r->failures = 0;
    }
    r->last = now;
    if (++r->failures >= kMaxFailures) {
        r->blocked_until = now + kBlockNs;
        r->window_start = now;
        r->failures = 0;
    }
}

}  // namespace sim::ip::login_guard
