#include "sim/chip/uart/console_out.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "sim/chip/uart/line_pace.h"
#include "sim_host.h"
#include "sim_thread_name.h"

namespace sim::uart {
namespace {

constexpr size_t kChunk = 4096;

// True when a one-byte write would not wait (a pipe or terminal with room).
bool writable_now(int fd) {
    pollfd p{fd, POLLOUT, 0};
    int r;
    do r = ::poll(&p, 1, 0);
    while (r < 0 && errno == EINTR);
    return r == 1 && (p.revents & POLLOUT);
}

}  // namespace

ConsoleOut::ConsoleOut(int fd) : fd_(fd) {
    std::thread([this] {
        sim::host_thread_name("console output");
        drain();
    }).detach();
}

void ConsoleOut::put(uint8_t byte) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (broken_) return;
    // The common case costs no thread switch, and a report written just before the process
    // ends is out already; under the lock, so it never overtakes queued bytes. A serial link's
    // frames (its writer's bytes, which go at the line's speed) leave in batches from the
    // draining thread instead: two host calls a byte would cost the link's thread more than
    // the line leaves it.
    if (!t_line_writer && idle_locked() && dropped_unsaid_ == 0 && writable_now(fd_)) {
        if (sim::host::write_all(fd_, &byte, 1)) {
            ++written_;
        } else {
            broken_ = true;
        }
        return;
    }
    if (queue_.size() >= kCapacity) {
        queue_.pop_front();
        ++dropped_;
        ++dropped_unsaid_;
    }
    queue_.push_back(byte);
    const bool wake = !wake_pending_;
    wake_pending_ = true;
    lock.unlock();
    if (wake) work_.notify_one();
}

void ConsoleOut::drain() {
    std::array<uint8_t, kChunk> chunk;
    std::array<char, 96> notice;
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex_);
        work_.wait(lock, [this] { return !queue_.empty(); });
        wake_pending_ = false;   // what comes from now on wakes the next round
        size_t notice_len = 0;
        if (dropped_unsaid_ > 0) {
            int n = std::snprintf(notice.data(), notice.size(),
                                  "\r\n[stationfw: console output dropped: %llu bytes]\r\n",
                                  static_cast<unsigned long long>(dropped_unsaid_));
            notice_len = n < 0 ? 0 : std::min(size_t(n), notice.size() - 1);
            dropped_unsaid_ = 0;
        }
        const size_t n = std::min(queue_.size(), chunk.size());
        std::copy_n(queue_.begin(), n, chunk.begin());
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
        writing_ = true;
        lock.unlock();
        const bool ok = sim::host::write_all(fd_, notice.data(), notice_len) &&
                        sim::host::write_all(fd_, chunk.data(), n);
        lock.lock();
        writing_ = false;
        written_ += n;
        if (!ok) {
            broken_ = true;
            queue_.clear();
        }
        lock.unlock();
        progress_.notify_all();
    }
}

void ConsoleOut::flush(std::chrono::milliseconds patience) {
    std::unique_lock<std::mutex> lock(mutex_);
    uint64_t seen = written_;
    while (!idle_locked() && !broken_) {
        if (!progress_.wait_for(lock, patience, [&] { return idle_locked() || written_ != seen; })) return;
        seen = written_;
    }
}

uint64_t ConsoleOut::dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

}  // namespace sim::uart
