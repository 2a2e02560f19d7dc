// Model of the I2C controller as bus master. The firmware steps a transfer by state codes: a
// start, the address byte, data bytes out or in, a stop. Each phase runs inside the register
// write that asks for it, on the thread that wrote: it ends with the state code of its outcome
// in the status register and raises the controller's line (peripheral line 10) while interrupts
// are enabled; the firmware's "continue" acknowledges it. So a transfer driven by the interrupt
// handler has run to its end before the write that started it returns, and the driver's
// time-out starts only then: there is no model thread for a busy host to starve, so a busy host
// slows a transfer but never ends one in a time-out. The phase's frames are the writer's: they
// stay small (no copy of the address table), as they count against a firmware thread's stack.
// The bus's own time per byte is not waited out; no driver measures it. Outside devices attach
// as sim::i2c::Slave; one that holds the clock hangs the bus: the phase asked for does not
// happen, and the driver's time-out ends the transfer.

#include <array>
#include <mutex>

#include "line_driver.h"
#include "sim_bus.h"
#include "sim_i2c.h"

namespace {

constexpr uint32_t kBase = 0x41031C00;
constexpr uint32_t kSize = 0x20;
constexpr unsigned kLine = 10;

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

enum class Action { None, Start, Step, Stop };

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
            std::unique_lock<std::mutex> lk(mu_);
            switch (offset) {
                case kData: data_out_ = value & 0xFF; break;
                case kCtrl1: {
                    ctrl1_ = value & (kIntEnable | kNak);
                    if (value & kContinue) irq_ = false;
                    Action a = value & kStop       ? Action::Stop
                               : value & kStart    ? Action::Start
                               : value & kContinue ? Action::Step
                                                   : Action::None;
                    if (a != Action::None) perform(lk, a);
                    break;
                }
                case kCtrl2: ctrl2_ = value; break;
                case kCtrl3: ctrl3_ = value; break;
                default: break;
            }
        }
        // The handler this may run reads the registers: the line is driven with the lock free.
        update_line();
    }

    void attach(uint8_t address, sim::i2c::Slave* slave) {
        std::lock_guard<std::mutex> g(mu_);
        slaves_.at(address) = slave;
        attached_ = {};
        size_t n = 0;
        for (sim::i2c::Slave* s : slaves_) {
            if (!s) continue;
            if (n == attached_.size()) sim::bus::fatal("I2C: more devices attached than the model keeps");
            attached_[n++] = s;
        }
    }

private:
    void update_line() {
        line_.update([this] {
            std::lock_guard<std::mutex> g(mu_);
            return irq_ && (ctrl1_ & kIntEnable);
        });
    }

    // Runs one phase with the lock released around the slaves' calls (a slave may move to
    // another address, which attaches it again). A bus that hangs (a slave holds the clock)
    // changes nothing.
    void perform(std::unique_lock<std::mutex>& lk, Action a) {
        if (a == Action::Stop) {
            sim::i2c::Slave* s = current_;
            current_ = nullptr;
            in_transfer_ = false;
            status_ = kIdle;
            irq_ = false;
            lk.unlock();
            if (s) s->i2c_stop();
            lk.lock();
            return;
        }
        if (!(ctrl2_ & kEnable)) return;
        const auto attached = attached_;
        sim::i2c::Slave* addressed = slaves_[data_out_ >> 1 & 0x7F];
        sim::i2c::Slave* cur = current_;
        uint32_t state = status_, out = data_out_;
        bool nak = ctrl1_ & kNak, in_transfer = in_transfer_;
        lk.unlock();
        bool hung = false;
        uint32_t next = state;
        uint32_t in = 0xFF;
        bool reading = false;
        if (a == Action::Start) {
            for (sim::i2c::Slave* s : attached) hung = hung || (s && s->i2c_holds_clock());
            next = in_transfer ? kRepeatedStartDone : kStartDone;
        } else if (state == kStartDone || state == kRepeatedStartDone) {
            bool read = out & 1;
            sim::i2c::Slave* s = addressed;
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
            reading = true;
            next = nak ? kReadDataNak : kReadDataAck;
        }
        lk.lock();
        if (hung) return;
        status_ = next;
        current_ = cur;
        in_transfer_ = true;
        if (reading) data_in_ = in;
        irq_ = true;
    }

    std::mutex mu_;
    sim::chip::LineDriver line_{kLine};
    std::array<sim::i2c::Slave*, 128> slaves_{};
    std::array<sim::i2c::Slave*, 8> attached_{};   // the devices on the bus, for the start's look
    sim::i2c::Slave* current_ = nullptr;
    uint32_t status_ = kIdle, ctrl1_ = 0, ctrl2_ = 0, ctrl3_ = 0, data_out_ = 0, data_in_ = 0;
    bool irq_ = false, in_transfer_ = false;
};

I2c& controller() {
    static auto* m = new I2c();  // lives as long as the process: slaves detach from it at exit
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
