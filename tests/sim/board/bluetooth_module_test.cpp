// The Bluetooth module's command rules, through the serial bridge: the escape enters command
// mode, each command line is answered as a host event, the name command sets the local name,
// bypass returns to data mode, and with host events off the module answers nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "sim_chip.h"
#include "sim_serial_bridge.h"
#include "tests/sim/board/bridge_access.h"

namespace {

using namespace bridge_test;
constexpr unsigned kSpi = 2;
constexpr BridgeAccess kBridge{0x41019000 + kSpi * 0x1000};

// Sends `text` out of the bridge's UART and collects what the module answers: `expect` bytes,
// waited for with a generous bound, or none in a short while when nothing is expected.
std::string exchange(const std::string& text, size_t expect) {
    for (char c : text) kBridge.wr(RHR, uint8_t(c));
    std::string got;
    auto end = std::chrono::steady_clock::now() + (expect ? std::chrono::seconds(20) : std::chrono::milliseconds(100));
    while (std::chrono::steady_clock::now() < end && (expect == 0 || got.size() < expect)) {
        while (kBridge.rd(RXLVL)) got += char(kBridge.rd(RHR));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return got;
}

TEST(BluetoothModuleTest, CommandSequences) {
    sim::chip::install_models();
    kBridge.start();
    sim::board::BluetoothModule* module = sim::board::bluetooth_module_install(sim::board::serial_bridge_install(kSpi, 28));
    module->answer_pieces_set(3);   // answers come in parts, as the module's do
    struct {
        const char* sent;
        const char* answer;   // "" for none
        bool command_mode;
    } const steps[] = {
        {"AT+AB HostEvent E\r\n", "", false},   // data mode: passed through, no answer
        {"^#^$^%", "AT-AB -CommandMode-\r\n", true},
        {"AT+AB HostEvent E\r\n", "AT-AB HostEvent Enabled\r\n", true},
        {"AT+AB DefaultLocalName unit7\r\n", "AT-AB LocalNameOk\r\n", true},
        {"AT+AB Unknown\r\n", "AT-AB ErrFormat\r\n", true},
        {"AT+AB Bypass\r\n", "AT-AB ConnectionDown\r\n", false},
        {"AT+AB DefaultLocalName other\r\n", "", false},
        {"^#^$^%", "AT-AB -CommandMode-\r\n", true},
        {"AT+AB HostEvent D\r\n", "", true},
        {"AT+AB Bypass\r\n", "", false},          // silent with host events off
        {"^#^$^%", "", true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.sent);
        std::string answer = s.answer;
        EXPECT_EQ(exchange(s.sent, answer.size()), answer);
        EXPECT_EQ(module->command_mode(), s.command_mode);
    }
    EXPECT_EQ(module->local_name(), "unit7");
    EXPECT_FALSE(module->host_events());
}

}  // namespace
