// Model of an SPBT2632-style Bluetooth module behind the serial bridge: the escape sequence
// "^#^$^%" enters command mode ("AT-AB -CommandMode-"), command lines end in CR LF, and the
// module answers at once, as the command's last byte arrives (so an answer never comes late on a
// busy host), optionally in several pieces: the further ones follow 15 ms apart from its own host
// thread. Every answer is a host event, so with host events off ("AT+AB HostEvent D") the module
// stays silent.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sim_serial_bridge.h"
#include "sim_thread_name.h"

namespace sim::board {

namespace {

constexpr char kEscape[] = "^#^$^%";
constexpr auto kPieceGap = std::chrono::milliseconds(15);

class Module final : public BluetoothModule {
public:
    explicit Module(SerialBridge* bridge) : bridge_(bridge) {
        std::thread([this] {
            sim::host_thread_name("bt module");
            answer_loop();
        }).detach();
    }

    void uart_receive(uint8_t byte) override {
        std::lock_guard<std::mutex> g(mu_);
        if (watch_) watch_(byte);
        line_ += char(byte);
        if (line_.size() >= sizeof kEscape - 1 && line_.ends_with(kEscape)) {
            line_.clear();
            command_mode_ = true;
            answer("AT-AB -CommandMode-\r\n");   // an event: only while host events are on
            return;
        }
        if (!line_.ends_with("\r\n")) return;
        std::string command = line_.substr(0, line_.size() - 2);
        line_.clear();
        if (command_mode_) handle(command);
    }

    std::string local_name() const override {
        std::lock_guard<std::mutex> g(mu_);
        return name_;
    }
    bool host_events() const override {
        std::lock_guard<std::mutex> g(mu_);
        return host_events_;
    }
    bool command_mode() const override {
        std::lock_guard<std::mutex> g(mu_);
        return command_mode_;
    }
    void answer_pieces_set(unsigned pieces) override {
        std::lock_guard<std::mutex> g(mu_);
        pieces_ = pieces ? pieces : 1;
    }
    void name_answer_set(std::string text) override {
        std::lock_guard<std::mutex> g(mu_);
        name_answer_ = std::move(text);
    }

    void peer_send(const uint8_t* data, size_t size) override { bridge_->uart_send(data, size); }
    void receive_watch(std::function<void(uint8_t)> watch) override {
        std::lock_guard<std::mutex> g(mu_);
        watch_ = std::move(watch);
    }

private:
    void handle(const std::string& command) {
        static const std::string kName = "AT+AB DefaultLocalName ";
        if (command == "AT+AB HostEvent E") {
            host_events_ = true;
            answer("AT-AB HostEvent Enabled\r\n");
        } else if (command == "AT+AB HostEvent D") {
            host_events_ = false;
        } else if (command.starts_with(kName)) {
            name_ = command.substr(kName.size());
            answer(name_answer_.empty() ? "AT-AB LocalNameOk\r\n" : name_answer_);
            name_answer_.clear();
        } else if (command == "AT+AB Bypass") {
            command_mode_ = false;
            answer("AT-AB ConnectionDown\r\n");   // no link is up
        } else {
            answer("AT-AB ErrFormat\r\n");
        }
    }

    // Answers in `pieces_` parts (lock held): the first at once unless earlier pieces still
    // wait, the others queued for the answer thread. The module's answers are host events: with
    // host events off it answers nothing.
    void answer(const std::string& text) {
        if (!host_events_) return;
        size_t step = (text.size() + pieces_ - 1) / pieces_;
        size_t at = 0;
        if (pending_.empty() && !sending_) {
            send(text.substr(0, step));
            at = step;
        }
        for (; at < text.size(); at += step) pending_.push_back(text.substr(at, step));
        cv_.notify_all();
    }

    void send(const std::string& piece) {
        bridge_->uart_send(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
    }

    // Each queued piece follows the one before it after the gap.
    void answer_loop() {
        std::unique_lock<std::mutex> lk(mu_);
        for (;;) {
            cv_.wait(lk, [this] { return !pending_.empty(); });
            sending_ = true;
            lk.unlock();
            std::this_thread::sleep_for(kPieceGap);
            lk.lock();
            std::string piece = std::move(pending_.front());
            pending_.pop_front();
            lk.unlock();
            send(piece);
            lk.lock();
            sending_ = pending_.empty() ? false : sending_;
        }
    }

    SerialBridge* bridge_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> pending_;
    std::string line_;
    std::string name_ = "SPBT2632";
    std::string name_answer_;
    bool command_mode_ = false;
    bool host_events_ = true;
    unsigned pieces_ = 1;
    bool sending_ = false;   // the answer thread has pieces in hand
    std::function<void(uint8_t)> watch_;
};

}  // namespace

BluetoothModule* bluetooth_module_install(SerialBridge* bridge) {
    static std::vector<std::unique_ptr<Module>> modules;   // live as long as the process
    modules.push_back(std::make_unique<Module>(bridge));
    bridge->attach(modules.back().get());
    return modules.back().get();
}

}  // namespace sim::board
