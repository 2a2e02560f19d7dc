// UART 0's transmitter on the host: a bounded buffer drained by a host thread of its own, so
// the unit never waits for whoever reads the console. As on the chip, the line transmits
// whether anyone listens or not: when the buffer is full the oldest output is dropped and
// counted, and a line in the stream says how much once output moves again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace sim::uart {

class ConsoleOut {
public:
    static constexpr size_t kCapacity = 64 * 1024;

    // Starts the draining thread on `fd`; the object must outlive it (it is never destroyed).
    explicit ConsoleOut(int fd);
    ConsoleOut(const ConsoleOut&) = delete;
    ConsoleOut& operator=(const ConsoleOut&) = delete;

    // Takes one byte without waiting: written at once when nothing is queued and the
    // descriptor takes it, else queued (dropping the oldest queued byte when full); a line
    // writer's bytes (line_pace.h) are always queued, and leave in batches.
    void put(uint8_t byte);
    // Waits until everything queued has been written, or until `patience` passes without the
    // reader taking anything (a reader that stopped never keeps a reset or an exit waiting).
    void flush(std::chrono::milliseconds patience);
    // Bytes dropped so far.
    uint64_t dropped() const;

private:
    void drain();
    bool idle_locked() const { return queue_.empty() && !writing_; }

    const int fd_;
    mutable std::mutex mutex_;
    std::condition_variable work_, progress_;
    std::deque<uint8_t> queue_;
    bool writing_ = false;          // the draining thread is inside write()
    bool wake_pending_ = false;     // the draining thread has been told of queued bytes
    uint64_t dropped_ = 0;          // in all
    uint64_t dropped_unsaid_ = 0;   // not yet reported in the stream
    uint64_t written_ = 0;          // bytes the reader has taken (flush's measure of progress)
    bool broken_ = false;           // the reader has gone: output is discarded
};

}  // namespace sim::uart
