// Model of the I2C controller as bus master. The firmware steps a transfer by state codes: a
// start, the address byte, data bytes out or in, a stop. Each phase runs on the model's own
// thread as soon as that thread gets to it after the firmware asked (never on the thread that
// asked), ends with the state code of its outcome in the status register and raises the
// controller's line (peripheral line 10) while interrupts are enabled; the firmware's "continue"
// acknowledges it. The bus's own time per byte is not waited out: no driver measures it, and a
// host sleep per phase (far longer than asked on a busy host) made the transceiver's start take
// many times the chip's time. Outside devices attach as sim::i2c::Slave; one that holds the
// clock hangs the bus. A phase asked for is the model's pending work on the clock until its
// outcome shows, so a host that starves the model's thread never lets the firmware's time-out
// expire first.

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "line_driver.h"
#include "sim_bus.h"
#include "sim_clock.h"
#include "sim_i2c.h"

namespace {

constexpr uint32_t kBase = 0x41031C00;
constexpr uint32_t kSize = 0x20;
constexpr unsigned kLine = 10;
// A phase's time on the bus: the due time of the model's pending work, not a wait.
constexpr auto kPhaseTime = std::chrono::microseconds(20);

constexpr uint32_t kData = 0x00, kStatus = 0x04, kCtrl1 = 0x0C, kCtrl2 = 0x14, kCtrl3 = 0x1C;
constexpr uint32_t kStart = 0x01, kStop = 0x02, kIntEnable = 0x04, kNak = 0x10, kContinue = 0x80;
constexpr uint32_t kEnable = 0x01;

enum State : uint32_t {
    kIdle = 0,
    kStartDone = 1,
    kRepeatedStartDone = 2,
    kWriteAddressAck = 4,
    kWriteAddressNak = 5,
    kWriteDataAck = 6,
    kWriteDataNak = 7,
    kReadAddressAck = 8,
    kReadAddressNak = 9,
    kReadDataAck = 10,
    kReadDataNak = 11,
};

enum class Action { Start, Step, Stop };

class I2c final : public sim::bus::Device {
public:
    uint32_t read32(uint32_t offset) override {
        std::lock_guard<std::mutex> g(mu_);
        switch (offset) {
            case kData: return data_in_;
            case kStatus: return status_;
            case kCtrl1: return ctrl1_;
            case kCtrl2: return ctrl2_;
            case kCtrl3: return ctrl3_;
            default: return 0;
        }
    }

    void write32(uint32_t offset, uint32_t value) override {
        {
            std::lock_guard<std::mutex> g(mu_);
            switch (offset) {
                case kData: data_out_ = value & 0xFF; break;
                case kCtrl1:
                    ctrl1_ = value & (kIntEnable | kNak);
                    if (value & kContinue) irq_ = false;
                    cv_.notify_all();   // a line served or masked ends the phase's work
                    if (value & kStop) request(Action::Stop);
                    else if (value & kStart) request(Action::Start);
                    else if (value & kContinue) request(Action::Step);
                    break;
                case kCtrl2: ctrl2_ = value; break;
                case kCtrl3: ctrl3_ = value; break;
                default: break;
            }
        }
        update_line();
    }

    void attach(uint8_t address, sim::i2c::Slave* slave) {
        std::lock_guard<std::mutex> g(mu_);
        slaves_.at(address) = slave;
    }

private:
    void request(Action a) {
        actions_.push_back(a);
        if (!work_.pending()) work_.due_at(sim::clock::now_ns() + phase_ns());
        if (!worker_started_) {
            worker_started_ = true;
            std::thread([this] { run(); }).detach();
        }
        cv_.notify_all();
    }

    void update_line() {
        line_.update([this] {
            std::lock_guard<std::mutex> g(mu_);
            return irq_ && (ctrl1_ & kIntEnable);
        });
    }

    // Runs one phase with the lock released around the slaves' calls. Returns false when the
    // bus hangs (a slave holds the clock) and nothing changes.
    bool perform(std::unique_lock<std::mutex>& lk, Action a) {
        if (a == Action::Stop) {
            sim::i2c::Slave* s = current_;
            current_ = nullptr;
            in_transfer_ = false;
            status_ = kIdle;
            irq_ = false;
            lk.unlock();
            if (s) s->i2c_stop();
            lk.lock();
            return true;
        }
        if (!(ctrl2_ & kEnable)) return false;
        auto slaves = slaves_;
        sim::i2c::Slave* cur = current_;
        uint32_t state = status_, out = data_out_;
        bool nak = ctrl1_ & kNak, in_transfer = in_transfer_;
        lk.unlock();
        bool hung = false;
        uint32_t next = state;
        uint32_t in = 0xFF;
        if (a == Action::Start) {
            hung = any_holds_clock_of(slaves);
            next = in_transfer ? kRepeatedStartDone : kStartDone;
        } else if (state == kStartDone || state == kRepeatedStartDone) {
            bool read = out & 1;
            sim::i2c::Slave* s = slaves[out >> 1];
            hung = s && s->i2c_holds_clock();
            bool ack = !hung && s && s->i2c_start(read);
            cur = ack ? s : nullptr;
            next = read ? (ack ? kReadAddressAck : kReadAddressNak) : (ack ? kWriteAddressAck : kWriteAddressNak);
        } else if (state == kWriteAddressAck || state == kWriteDataAck) {
            hung = cur && cur->i2c_holds_clock();
            next = !hung && cur && cur->i2c_write(uint8_t(out)) ? kWriteDataAck : kWriteDataNak;
        } else if (state == kReadAddressAck || state == kReadDataAck || state == kReadDataNak) {
            hung = cur && cur->i2c_holds_clock();
            if (!hung && cur) in = cur->i2c_read();
            next = nak ? kReadDataNak : kReadDataAck;
        }
        lk.lock();
        bool stop_queued = false;
        for (Action q : actions_) stop_queued |= q == Action::Stop;
        if (hung || stop_queued) return false;
        status_ = next;
        current_ = cur;
        in_transfer_ = true;
        if (a == Action::Step && (state == kReadAddressAck || state == kReadDataAck || state == kReadDataNak))
            data_in_ = in;
        irq_ = true;
        return true;
    }

    static bool any_holds_clock_of(const std::array<sim::i2c::Slave*, 128>& slaves) {
        for (sim::i2c::Slave* s : slaves)
            if (s && s->i2c_holds_clock()) return true;
        return false;
    }

    // The line the firmware's handler has yet to serve: its "continue" acknowledges the phase.
    bool line_up() const { return irq_ && (ctrl1_ & kIntEnable); }

    [[noreturn]] void run() {
        std::unique_lock<std::mutex> lk(mu_);
        for (;;) {
            cv_.wait(lk, [this] { return !actions_.empty() || (work_.pending() && !line_up()); });
            if (actions_.empty()) {
                work_.done();
                continue;
            }
            Action a = actions_.front();
            actions_.pop_front();
            if (perform(lk, a)) {
                lk.unlock();
                update_line();
                lk.lock();
            }
            // Done once the outcome shows and the firmware's handler has served the line (on an
            // idle CPU it has run by now; on a busy one it runs at the running thread's next
            // preemption point, and the work stays pending until its "continue"). A phase of the
            // same transfer asked for meanwhile follows this one on the bus: it falls due a
            // phase's time after this one's due time, however late the host let this thread
            // run; were the work done before the handler asked, the next phase would fall due
            // from then, and the ticks held back till then would end the waiter's time-out. A
            // new transfer falls due from now.
            if (actions_.empty()) {
                if (!line_up()) work_.done();
            } else if (actions_.front() == Action::Start && !in_transfer_) work_.due_at(sim::clock::now_ns() + phase_ns());
            else work_.due_at(work_.due_ns() + phase_ns());
        }
    }

    static constexpr uint64_t phase_ns() {
        return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(kPhaseTime).count());
    }

    std::mutex mu_;
    std::condition_variable cv_;
    sim::chip::LineDriver line_{kLine};
    std::array<sim::i2c::Slave*, 128> slaves_{};
    sim::i2c::Slave* current_ = nullptr;
    uint32_t status_ = kIdle, ctrl1_ = 0, ctrl2_ = 0, ctrl3_ = 0, data_out_ = 0, data_in_ = 0;
    bool irq_ = false, in_transfer_ = false, worker_started_ = false;
    std::deque<Action> actions_;  // phases asked for, in order (a start waits for a stop)
    sim::clock::PendingWork work_;   // pending while a phase is asked for and not yet done
};

I2c& controller() {
    static auto* m = new I2c();  // its thread runs until the process ends
    return *m;
}

}  // namespace

namespace sim::chip {

void i2c_install() { sim::bus::map(kBase, kSize, &controller(), "I2C controller"); }

}  // namespace sim::chip

namespace sim::i2c {

void attach(uint8_t address, Slave* slave) {
    if (address > 127) sim::bus::fatal("I2C device at an address above 127");
    controller().attach(address, slave);
}

}  // namespace sim::i2c
