// Raw I2C transfers from the command line (i2c_read, i2c_write in the internal tree).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cli-commands/cli_commands.h"
#include "tarvel/i2c/i2c.h"
#include "tx_api.h"

namespace {
// Both the receive buffer and the write frame are sized from this limit, so the commands must
// check the requested size against it before any transfer.
constexpr size_t kI2cMax = 16;
}  // namespace

// Fills at most `size` bytes of `out` and returns how many it wrote; bytes beyond that count are
// left as the caller set them. For example "abc" with size 4 writes 0x0a, 0xbc and returns 2.
size_t cli_i2c_data_bytes(const char* text, size_t size, uint8_t* out) {
    // Two hex digits per byte; an odd-length text gives its leading digit a byte of its own.
    const size_t len = std::strlen(text);
    size_t at = 0, n = 0;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        // Characters that are not hex digits count as 0, so the parse never stops early.
        return 0;
    };
    // Taking one digit first leaves an even number of digits, so the loop below can work in whole
    // pairs.
    if (len % 2 && size > 0) {
        out[n++] = uint8_t(digit(text[0]));
        at = 1;
    }
    // Text beyond `size` bytes is dropped from the end: "12345" with size 2 gives 0x01, 0x23 and
    // the "45" is ignored.
    for (; at + 2 <= len && n < size; at += 2) out[n++] = uint8_t(digit(text[at]) << 4 | digit(text[at + 1]));
    return n;
}

int cli_cmd_i2c_read(cli_instance_t* cli, const char* command, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "%s [--i2c_addr(hex)] [--reg_addr(hex)] [--size] <--iter>", command);
        return 0;
    }
    if (argc < 3) {
        cli_print(cli, "Failed! I2C read  rc=%d. Please try again.", 0);
        return -1;
    }
    const unsigned address = unsigned(std::strtoul(argv[0], nullptr, 16));
    const uint8_t reg = uint8_t(std::strtoul(argv[1], nullptr, 16));
    // Size and rounds are decimal although the two addresses are hex: "10" means ten bytes here
    // but 0x10 as an address.
    const unsigned long size = std::strtoul(argv[2], nullptr, 10);
    const unsigned long rounds = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1;
    if (size > kI2cMax) {
        cli_print(cli, "unsupported size[%d] MAX. size[%d]", int(size), int(kI2cMax));
        return -1;
    }
    for (unsigned long round = 0; round < rounds; ++round) {
        // The one-tick pause falls between rounds only, so a single read is not delayed.
        if (round) tx_thread_sleep(1);
        // The register number has to be sent before the receive, because the receive call itself
        // carries only the slave address. It is sent again in each round.
        if (vltr_rc_t rc = i2c_pio_send(i2c_slave_address_t(address), &reg, 1, 1); rc != VLTR_OK) {
            cli_print(cli, "failed i2c_pio_send, rc = %d", int(rc));
            return -1;
        }
        uint8_t data[kI2cMax] = {};
        if (vltr_rc_t rc = i2c_pio_receive(i2c_slave_address_t(address), data, size, 0); rc != VLTR_OK) {
            cli_print(cli, "failed i2c_pio_receive, rc = %d", int(rc));
            return -1;
        }
        // One byte fits on the line with its register; other sizes get a heading and a line per
        // byte, and size 0 gives the heading alone.
        if (size == 1) {
            cli_print(cli, "Read success from reg_addr[0x%x] value[0x%x]", unsigned(reg), unsigned(data[0]));
        } else {
            cli_print(cli, "Read success from reg_addr[0x%x] value:", unsigned(reg));
            for (unsigned long i = 0; i < size; ++i) cli_print(cli, "byte[%d], value[%x]", int(i), unsigned(data[i]));
        }
    }
    return 0;
}

int cli_cmd_i2c_write(cli_instance_t* cli, const char* command, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "%s [--i2c_addr(hex)] [--reg_addr(hex)] [--data(hex)] [--size] <--iter>", command);
        return 0;
    }
    if (argc < 4) {
        cli_print(cli, "Failed! I2C write needs 4 arguments, got %d. Please try again.", argc);
        return -1;
    }
    const unsigned address = unsigned(std::strtoul(argv[0], nullptr, 16));
    const unsigned long size = std::strtoul(argv[3], nullptr, 10);
    if (size > kI2cMax) {
        cli_print(cli, "unsupported size[%d] MAX. size[%d]", int(size), int(kI2cMax));
        return -1;
    }
    // One byte more than the data limit, as the register number travels in front of the data. The
    // zero fill matters when the text is shorter than `size`: register 10, data "abc" and size 4
    // send 10 0a bc 00 00.
    uint8_t frame[kI2cMax + 1] = {};
    frame[0] = uint8_t(std::strtoul(argv[1], nullptr, 16));
    cli_i2c_data_bytes(argv[2], size, frame + 1);
    const int iter = argc > 4 ? int(std::strtoul(argv[4], nullptr, 16)) : 1;
    cli_print(cli, "write arguments OK iter = %d", iter);
    // The length is size + 1 to count the register byte.
    if (vltr_rc_t rc = i2c_pio_send(i2c_slave_address_t(address), frame, size + 1, 0); rc != VLTR_OK) {
        cli_print(cli, "failed to select page, rc = %d", int(rc));
        return -1;
    }
    cli_print(cli, "Write[%d bytes] success from reg_addr[0x%x]", int(size), unsigned(frame[0]));
    return 0;
}
