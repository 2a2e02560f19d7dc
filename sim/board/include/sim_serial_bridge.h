// Outside devices on the serial-over-SPI bridge (sim/ only): the SC16IS7xx-style bridge chip on
// an SPI controller, and what sits on its UART side.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim::board {

// The far side of the bridge's UART: takes each byte the bridge transmits.
class SerialPeer {
public:
    virtual ~SerialPeer() = default;
    virtual void uart_receive(uint8_t byte) = 0;
};

class SerialBridge {
public:
    virtual ~SerialBridge() = default;
    // Bytes arriving on the bridge's UART receive line (any host thread). A full 64-byte FIFO
    // drops the byte and marks an overrun.
    virtual void uart_send(const uint8_t* data, size_t size) = 0;
    // One received byte that carries line errors (LSR bits 1..4).
    virtual void uart_send_with_error(uint8_t byte, uint8_t lsr_errors) = 0;
    virtual void attach(SerialPeer* peer) = 0;
    // The SPI frames received since the last call (at most the last 256), for tests.
    virtual std::vector<uint16_t> frames_take() = 0;
};

// The bridge chip on SPI controller `spi_device` (16-bit frames: command << 8 | data), its
// interrupt output (active low) on GPIO `irq_pin`. Lives as long as the process.
SerialBridge* serial_bridge_install(unsigned spi_device, unsigned irq_pin);

// An SPBT2632-style Bluetooth module on the bridge's UART: the escape "^#^$^%" enters command
// mode, "AT+AB ..." lines are answered, "AT+AB Bypass" returns to data mode. Answers go out in
// `answer_pieces` parts a few milliseconds apart (1: at once).
class BluetoothModule : public SerialPeer {
public:
    virtual std::string local_name() const = 0;
    virtual bool host_events() const = 0;
    virtual bool command_mode() const = 0;
    virtual void answer_pieces_set(unsigned pieces) = 0;
    // The answer to the next name command, in place of "AT-AB LocalNameOk\r\n".
    virtual void name_answer_set(std::string answer) = 0;
    // Test hook: bytes that a connected peer sends, onto the bridge's receive line as they are.
    virtual void peer_send(const uint8_t* data, size_t size) = 0;
    // Test hook: called (on the bridge's thread) with each byte the module receives from the
    // bridge; null: none.
    virtual void receive_watch(std::function<void(uint8_t)> watch) = 0;
};

BluetoothModule* bluetooth_module_install(SerialBridge* bridge);

// The module's test hooks on a pty for a program test: what is written to the pty's far end the
// module sends through peer_send, and every byte the module receives goes out on the pty. LINK
// becomes a symbolic link to the pty's far end. False with `error` set when it cannot be made.
bool bluetooth_link_open(BluetoothModule* module, const std::string& link, std::string* error);

}  // namespace sim::board
