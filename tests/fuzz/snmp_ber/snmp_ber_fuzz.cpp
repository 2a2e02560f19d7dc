// The SNMP agent's codec on any datagram: a request that decodes is answered with its own
// bindings, as an error answer is, so the writer runs on whatever the reader let through.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "snmp_ber.h"

using namespace sim::ip::snmp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto request = std::make_unique<Request>();
    if (decode_request(std::span<const uint8_t>(data, size), *request) != Decoded::ok) return 0;
    std::array<uint8_t, kMaxMessage> out{};
    ResponseWriter writer(out, request->version, request->community, request->request_id);
    for (size_t i = 0; i < request->binding_count; ++i)
        if (!writer.add(request->bindings[i])) break;
    auto answer = writer.finish(5, int32_t(request->binding_count));
    if (answer.size() > kMaxMessage) __builtin_trap();
    return 0;
}
