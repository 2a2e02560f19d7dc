// The SLx97-style secure element on an SPI bus (sim/ only): its mailbox, its command security
// and its key cells, with the settings and records tests use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim::board {

struct SecureElementSettings {
    uint32_t firmware_version = 20000001;   // 2.0.1
    uint16_t build_number = 17;
    uint32_t build_info = 3;                 // open build, ISO 7816
    // Faults: the next n command checksums carry a wrong CRC; the next n response checksums a
    // wrong CRC or length.
    unsigned cmd_crc_wrong = 0;
    unsigned rsp_crc_wrong = 0;
    unsigned rsp_length_wrong = 0;
    bool no_ready = false;   // no ready edge after a transfer
    // The next `error_count` commands of type `error_msg_type` (0xFF: any) get an error
    // response with `error_code` (internal code 0x1234).
    uint32_t error_code = 0;
    uint8_t error_msg_type = 0xFF;
    unsigned error_count = 0;
    // Responses of type `length_msg_type` go out with `length_override` bytes (cut, or filled
    // with zeros).
    uint8_t length_msg_type = 0xFF;
    uint16_t length_override = 0;
    // Secured responses: the next n carry a wrong tag; the padding byte value (-1: the right one).
    unsigned rsp_tag_wrong = 0;
    int rsp_padding_byte = -1;
};

// What the device saw.
struct SecureElementCounters {
    unsigned wakeups;      // transfers shorter than a mailbox frame
    unsigned executions;
    unsigned clears;       // writes of 30 zero bytes into all 64 blocks, in a row
    unsigned chip_info_gets;
};

// One executed command as it arrived, and the response as it was put in the mailbox.
struct SecureElementExchange {
    std::vector<uint8_t> command;
    std::vector<uint8_t> response;
};

class SecureElement {
public:
    virtual ~SecureElement() = default;
    virtual SecureElementSettings settings() = 0;
    virtual void settings_set(const SecureElementSettings& settings) = 0;
    // Power-on state: no session, the master pair derived, no cells, records cleared.
    virtual void reset() = 0;
    virtual SecureElementCounters counters() = 0;
    virtual std::vector<SecureElementExchange> exchanges_take() = 0;
    // Block numbers written and read since the last call, in order.
    virtual std::vector<int> writes_take() = 0;
    virtual std::vector<int> reads_take() = 0;
};

// The device as the peer of SPI controller `spi_device`, its ready line on GPIO `ready_pin`.
// Lives as long as the process.
SecureElement* secure_element_install(unsigned spi_device, unsigned ready_pin);

// The labels the device derives its master pair and the host's storage pair from, with the
// eFuse model's test value as its device-specific key.
extern const uint8_t kSecureElementMasterLabel[4];
extern const uint8_t kSecureElementHostNvmLabel[9];

}  // namespace sim::board
