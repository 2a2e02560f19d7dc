// The SNMP agent's message codec (sim/ip only): BER decoding of SNMPv1 and v2c requests and
// encoding of their responses, with no allocation.
//
// Decoding is strict: definite lengths only, every length within its container, no bytes after
// the message, integers no longer than their type, OID arcs of at most 32 bits, no empty OID.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace sim::ip::snmp {

constexpr size_t kMaxMessage = 2048;
constexpr size_t kMaxArcs = 128;
constexpr size_t kMaxBindings = 256;      // more cannot fit in kMaxMessage

enum class Pdu : uint8_t { get = 0xA0, getnext = 0xA1, response = 0xA2, set = 0xA3, getbulk = 0xA5 };

struct Oid {
    std::array<uint32_t, kMaxArcs> arcs{};
    size_t count = 0;
};

// A value as it stands in the message: its tag and content octets.
struct Value {
    uint8_t tag = 0x05;
    std::span<const uint8_t> content;
};

struct Binding {
    Oid oid;
    Value value;
};

struct Request {
    int32_t version = 0;
    std::span<const uint8_t> community;
    Pdu pdu = Pdu::get;
    int32_t request_id = 0;
    // A GetBulk's non-repeaters and max-repetitions as sent; a request's error status and index,
    // which the agent ignores (RFC 3416).
    int32_t field1 = 0;
    int32_t field2 = 0;
    std::array<Binding, kMaxBindings> bindings;
    size_t binding_count = 0;
};

enum class Decoded { ok, bad_version, malformed };

// Decodes one datagram. A version other than 0 or 1 (whatever follows it) is bad_version.
Decoded decode_request(std::span<const uint8_t> message, Request& out);

// Content decoders for the value types (false: not a valid encoding of that type).
bool decode_int32(std::span<const uint8_t> content, int32_t& out);
bool decode_unsigned(std::span<const uint8_t> content, int bits, uint64_t& out);
bool decode_oid(std::span<const uint8_t> content, Oid& out);

// Dotted text of an OID ("1.3.6.1"), NUL-terminated; false when it does not fit.
bool oid_to_text(const Oid& oid, char* text, size_t size);
// Dotted text (a leading dot allowed) into arcs; false when it is not a valid OID.
bool oid_from_text(const char* text, Oid& out);

// A response built into a caller's buffer: bindings are added while they fit.
class ResponseWriter {
public:
    ResponseWriter(std::span<uint8_t> buffer, int32_t version, std::span<const uint8_t> community,
                   int32_t request_id);
    // Adds one binding; false (and nothing added) when the whole message would exceed the
    // buffer or kMaxMessage.
    bool add(const Oid& oid, uint8_t tag, std::span<const uint8_t> content);
    bool add(const Binding& b) { return add(b.oid, b.value.tag, b.value.content); }
    void drop_bindings() { used_ = 0; }
    // The finished message with its error status and index; empty when it does not fit.
    std::span<const uint8_t> finish(int32_t error_status, int32_t error_index);

private:
    size_t header_size(size_t bindings_size, int32_t status, int32_t index) const;
    std::span<uint8_t> buffer_;
    int32_t version_;
    std::span<const uint8_t> community_;
    int32_t request_id_;
    std::array<uint8_t, kMaxMessage> bindings_{};
    size_t used_ = 0;
};

// Content octets of the numeric types: minimal two's complement, or an unsigned value with a
// leading zero where its top bit is set. Their count.
size_t encode_int32(int32_t value, uint8_t* out);
size_t encode_unsigned(uint64_t value, uint8_t* out);
// Content octets of an OID; their count, 0 when it does not fit `size`.
size_t encode_oid(const Oid& oid, uint8_t* out, size_t size);

}  // namespace sim::ip::snmp
