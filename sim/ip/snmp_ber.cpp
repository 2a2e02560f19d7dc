// BER for the SNMP agent: a reader that checks every length against its container, and a
// response writer that keeps the bindings apart until the header around them is known.

#include "snmp_ber.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim::ip::snmp {

namespace {

constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kObjectId = 0x06;

// One TLV at a time from a span.
struct Reader {
    // What is still unparsed. An element is cut off the front only once its length has passed the
    // checks, so a failed next() leaves this as it was.
    std::span<const uint8_t> rest;

    // The next element's tag and content; false on a truncated, indefinite or overlong length.
    bool next(uint8_t& tag, std::span<const uint8_t>& content) {
        if (rest.size() < 2) return false;
        tag = rest[0];
        if ((tag & 0x1F) == 0x1F) return false;   // multi-byte tags are not SNMP's
        size_t pos = 1, len = rest[pos++];
        if (len & 0x80) {
            size_t n = len & 0x7F;
            // Two length octets already reach 65535, far past kMaxMessage. The size test has to
            // come before the loop below reads those octets.
            if (n == 0 || n > 2 || rest.size() < pos + n) return false;   // indefinite, or beyond any message
            len = 0;
            // Octets 82 01 2C give len = 1, then (1 << 8) | 0x2C = 300.
            for (size_t i = 0; i < n; ++i) len = (len << 8) | rest[pos++];
        }
        // pos is at most rest.size() here, so the subtraction cannot wrap, and a length that
        // overruns the container is caught before subspan.
        if (rest.size() - pos < len) return false;
        content = rest.subspan(pos, len);
        rest = rest.subspan(pos + len);
        return true;
    }

    // The element is taken off rest even when its tag is not the one wanted, so the callers treat
    // false as the end of the parse and do not try another tag.
    bool expect(uint8_t want, std::span<const uint8_t>& content) {
        uint8_t tag = 0;
        return next(tag, content) && tag == want;
    }

    bool integer(int32_t& out) {
        std::span<const uint8_t> c;
        return expect(kInteger, c) && decode_int32(c, out);
    }
};

// A value of a binding: a type the agent knows, with a valid content.
bool value_valid(uint8_t tag, std::span<const uint8_t> c) {
    uint64_t u = 0;
    int32_t i = 0;
    Oid oid;
    switch (tag) {
        case 0x02: return decode_int32(c, i);
        case 0x04: return c.size() <= 1500;
        case 0x05: case 0x80: case 0x81: case 0x82: return c.empty();
        case 0x06: return decode_oid(c, oid);
        case 0x40: return c.size() == 4;
        case 0x41: case 0x42: case 0x43: return decode_unsigned(c, 32, u);
        case 0x46: return decode_unsigned(c, 64, u);
        default: return false;
    }
}

// Must agree with put_length, since tlv_size plans the message with this and put_length then
// writes it. Good for lengths up to 65535.
size_t length_size(size_t len) { return len < 0x80 ? 1 : len < 0x100 ? 2 : 3; }

// Returns the octets written: 100 becomes 64, 200 becomes 81 C8 and 300 becomes 82 01 2C.
size_t put_length(uint8_t* out, size_t len) {
    if (len < 0x80) {
        out[0] = uint8_t(len);
        return 1;
    }
    if (len < 0x100) {
        out[0] = 0x81;
        out[1] = uint8_t(len);
        return 2;
    }
    out[0] = 0x82;
    out[1] = uint8_t(len >> 8);
    out[2] = uint8_t(len);
    return 3;
}

// Sizes nest: the sum of the inner elements' sizes, passed in here again, gives the size of the
// element around them. That is how outer lengths are known before anything is written.
size_t tlv_size(size_t content) { return 1 + length_size(content) + content; }

size_t put_header(uint8_t* out, uint8_t tag, size_t len) {
    out[0] = tag;
    return 1 + put_length(out + 1, len);
}

size_t put_tlv(uint8_t* out, uint8_t tag, const uint8_t* content, size_t len) {
    size_t n = put_header(out, tag, len);
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (len) std::memcpy(out + n, content, len);
    return n + len;
}

}  // namespace

bool decode_int32(std::span<const uint8_t> c, int32_t& out) {
    if (c.empty() || c.size() > 4) return false;
    // Starting from all ones extends the sign of a short negative value: FF 7F ends as FFFFFF7F,
    // which is -129.
    uint32_t v = (c[0] & 0x80) ? 0xFFFFFFFFu : 0;
    for (uint8_t b : c) v = (v << 8) | b;
    out = int32_t(v);
    return true;
}

bool decode_unsigned(std::span<const uint8_t> c, int bits, uint64_t& out) {
    size_t bytes = size_t(bits / 8);
    // One octet more than the type is allowed for the zero that keeps a set top bit from reading
    // as a sign: 00 FF FF FF FF is the largest 32-bit value.
    if (c.empty() || c.size() > bytes + 1) return false;
    if (c[0] & 0x80) return false;                           // negative
    if (c.size() == bytes + 1 && c[0] != 0) return false;    // beyond the type
    uint64_t v = 0;
    for (uint8_t b : c) v = (v << 8) | b;
    out = v;
    return true;
}

bool decode_oid(std::span<const uint8_t> c, Oid& out) {
    out.count = 0;
    if (c.empty()) return false;
    uint64_t arc = 0;
    bool fresh = true;
    for (size_t i = 0; i < c.size(); ++i) {
        if (fresh && c[i] == 0x80) return false;   // a padded subidentifier
        arc = (arc << 7) | (c[i] & 0x7F);
        fresh = false;
        // Checked at every octet, so arc stays small enough that the next shift by 7 cannot
        // overflow 64 bits. The first subidentifier holds two arcs, and 2.4294967295 is sent as
        // 4294967295 + 80, hence the extra room.
        if (arc > 0xFFFFFFFFull + (out.count == 0 ? 80 : 0)) return false;
        if (c[i] & 0x80) continue;
        if (out.count == 0) {
            // The first subidentifier is first * 40 + second: 2B is 43, which gives 1.3. From 80
            // up the first arc is 2 and the second is no longer bound to stay below 40.
            uint32_t first = arc < 40 ? 0 : arc < 80 ? 1 : 2;
            out.arcs[0] = first;
            out.arcs[1] = uint32_t(arc - first * 40);
            out.count = 2;
        } else {
            if (out.count == kMaxArcs) return false;
            out.arcs[out.count++] = uint32_t(arc);
        }
        arc = 0;
        fresh = true;
    }
    return fresh;   // the last subidentifier ended
}

// Walks the nesting from the outside in, one Reader per container. The community and the values in
// `out` are spans into `message`, so its bytes must outlive the request. After a result other than
// ok, `out` may be partly filled.
Decoded decode_request(std::span<const uint8_t> message, Request& out) {
    out.binding_count = 0;
    if (message.size() > kMaxMessage) return Decoded::malformed;
    Reader top{message};
    std::span<const uint8_t> body;
    if (!top.expect(kSequence, body) || !top.rest.empty()) return Decoded::malformed;
    Reader r{body};
    if (!r.integer(out.version)) return Decoded::malformed;
    // Tested before the rest is parsed, because another version may lay out its message
    // differently and should be reported as a version problem, not as malformed.
    if (out.version != 0 && out.version != 1) return Decoded::bad_version;
    if (!r.expect(kOctetString, out.community) || out.community.size() > 255) return Decoded::malformed;
    uint8_t tag = 0;
    std::span<const uint8_t> pdu;
    if (!r.next(tag, pdu) || !r.rest.empty()) return Decoded::malformed;
    // GetBulk came with v2c, so it is accepted only with version 1. A response PDU is not a
    // request and is refused.
    if (tag != uint8_t(Pdu::get) && tag != uint8_t(Pdu::getnext) && tag != uint8_t(Pdu::set) &&
        !(tag == uint8_t(Pdu::getbulk) && out.version == 1))
        return Decoded::malformed;
    out.pdu = Pdu(tag);
    Reader p{pdu};
    std::span<const uint8_t> list;
    if (!p.integer(out.request_id) || !p.integer(out.field1) || !p.integer(out.field2) ||
        !p.expect(kSequence, list) || !p.rest.empty())
        return Decoded::malformed;
    Reader l{list};
    while (!l.rest.empty()) {
        std::span<const uint8_t> vb, name;
        if (out.binding_count == kMaxBindings || !l.expect(kSequence, vb)) return Decoded::malformed;
        Reader b{vb};
        // Filled in place, but counted only after name and value have passed, so binding_count
        // never covers a half-decoded entry.
        Binding& binding = out.bindings[out.binding_count];
        if (!b.expect(kObjectId, name) || !decode_oid(name, binding.oid)) return Decoded::malformed;
        if (!b.next(binding.value.tag, binding.value.content) || !b.rest.empty()) return Decoded::malformed;
        if (!value_valid(binding.value.tag, binding.value.content)) return Decoded::malformed;
        out.binding_count++;
    }
    return Decoded::ok;
}

bool oid_to_text(const Oid& oid, char* text, size_t size) {
    size_t pos = 0;
    for (size_t i = 0; i < oid.count; ++i) {
        int n = std::snprintf(text + pos, size - pos, i ? ".%u" : "%u", unsigned(oid.arcs[i]));
        // snprintf returns the length it wanted, so a result equal to the room left means the text
        // was cut. Passing this test keeps pos below size for the next arc.
        if (n < 0 || size_t(n) >= size - pos) return false;
        pos += size_t(n);
    }
    if (oid.count == 0 && size) text[0] = '\0';
    return size > 0;
}

bool oid_from_text(const char* text, Oid& out) {
    out.count = 0;
    if (*text == '.') ++text;
    while (*text) {
        // strtoull would accept leading spaces and a sign, so a digit is required first. This also
        // refuses an empty arc, as in "1..3".
        if (*text < '0' || *text > '9' || out.count == kMaxArcs) return false;
        char* end = nullptr;
        unsigned long long v = std::strtoull(text, &end, 10);
        // A number too big for strtoull comes back as its maximum, so this range test catches that
        // as well.
        if (v > 0xFFFFFFFFull || (*end != '.' && *end != '\0')) return false;
        out.arcs[out.count++] = uint32_t(v);
        text = *end == '.' ? end + 1 : end;
        if (*end == '.' && *text == '\0') return false;
    }
    // The same limits the encoding sets: the first two arcs share one subidentifier, so 1.40 would
    // read back as 2.0.
    return out.count >= 2 && out.arcs[0] <= 2 && (out.arcs[0] == 2 || out.arcs[1] < 40);
}

size_t encode_int32(int32_t value, uint8_t* out) {
    size_t n = 4;
    // Leave out leading bytes that only repeat the sign.
    while (n > 1) {
        // Holds every bit above the low n - 1 octets plus the top bit of those octets. If all are
        // equal, the leading octet is redundant: 127 shrinks to 7F, but 128 stops at 00 80, since
        // 80 alone would read as -128.
        int32_t top = value >> ((n - 1) * 8 - 1);
        if (top != 0 && top != -1) break;
        --n;
    }
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t(uint32_t(value) >> ((n - 1 - i) * 8));
    return n;
}

// Writes up to 9 octets: 200 becomes 00 C8, and a 64-bit value with its top bit set takes all 9.
size_t encode_unsigned(uint64_t value, uint8_t* out) {
    size_t n = 1;
    while (n < 8 && (value >> (n * 8)) != 0) ++n;
    size_t lead = (value >> (n * 8 - 1)) & 1;   // a set top bit needs a zero in front
    if (lead) out[0] = 0;
    for (size_t i = 0; i < n; ++i) out[lead + i] = uint8_t(value >> ((n - 1 - i) * 8));
    return n + lead;
}

size_t encode_oid(const Oid& oid, uint8_t* out, size_t size) {
    size_t pos = 0;
    // Splits an arc into 7-bit groups, lowest first, then writes them in reverse with the high bit
    // set on all but the last: 300 becomes 82 2C. Room is checked before the first octet is
    // written.
    auto put_arc = [&](uint64_t arc) {
        uint8_t tmp[10];
        size_t n = 0;
        do {
            tmp[n++] = uint8_t(arc & 0x7F);
            arc >>= 7;
        } while (arc);
        if (pos + n > size) return false;
        while (n) {
            --n;
            out[pos++] = uint8_t(tmp[n] | (n ? 0x80 : 0));
        }
        return true;
    };
    if (oid.count < 2) return 0;
    // Done in 64 bits because 2 * 40 plus a large second arc exceeds 32 bits.
    if (!put_arc(uint64_t(oid.arcs[0]) * 40 + oid.arcs[1])) return 0;
    for (size_t i = 2; i < oid.count; ++i)
        if (!put_arc(oid.arcs[i])) return 0;
    return pos;
}

// Buffer and community are kept as spans, so both must stay valid until finish(). They must not
// overlap, as finish() writes headers before it copies the community.
ResponseWriter::ResponseWriter(std::span<uint8_t> buffer, int32_t version, std::span<const uint8_t> community,
                               int32_t request_id)
    : buffer_(buffer), version_(version), community_(community), request_id_(request_id) {}

// Everything in the message but the binding octets, including the list's own tag and length. With
// version 1, a 6-octet community, request id 1, status and index 0 and 14 octets of bindings, the
// PDU content is 25, the body 38 and the message 40, so this returns 26.
size_t ResponseWriter::header_size(size_t bindings_size, int32_t status, int32_t index) const {
    uint8_t tmp[5];
    size_t pdu = tlv_size(encode_int32(request_id_, tmp)) + tlv_size(encode_int32(status, tmp)) +
                 tlv_size(encode_int32(index, tmp)) + tlv_size(bindings_size);
    size_t body = tlv_size(encode_int32(version_, tmp)) + tlv_size(community_.size()) + tlv_size(pdu);
    return tlv_size(body) - bindings_size;
}

bool ResponseWriter::add(const Oid& oid, uint8_t tag, std::span<const uint8_t> content) {
    uint8_t name[kMaxArcs * 5];
    size_t name_len = encode_oid(oid, name, sizeof name);
    if (name_len == 0) return false;
    size_t inner = tlv_size(name_len) + tlv_size(content.size());
    size_t whole = tlv_size(inner);
    // The worst error fields take 6 bytes each in place of 3.
    if (used_ + whole > bindings_.size() ||
        header_size(used_ + whole, 0x7FFFFFFF, 0x7FFFFFFF) + used_ + whole > std::min(buffer_.size(), kMaxMessage))
        return false;
    // Nothing has been stored up to here, so a refused binding leaves the earlier ones intact.
    // Because the check assumed the widest status and index, finish() has room for whatever values
    // it is given.
    uint8_t* out = bindings_.data() + used_;
    size_t pos = put_header(out, kSequence, inner);
    pos += put_tlv(out + pos, kObjectId, name, name_len);
    pos += put_tlv(out + pos, tag, content.data(), content.size());
    used_ += pos;
    return true;
}

// Lengths come before contents, so all sizes are worked out first and the message is then written
// front to back. The sizes must be summed as in header_size(), or the check below would not match
// what is written. used_ is left alone.
std::span<const uint8_t> ResponseWriter::finish(int32_t status, int32_t index) {
    size_t total = header_size(used_, status, index) + used_;
    if (total > buffer_.size() || total > kMaxMessage) return {};
    uint8_t tmp[5];
    uint8_t* out = buffer_.data();
    size_t rid = encode_int32(request_id_, tmp);
    uint8_t st[5], ix[5], ver[5];
    size_t stn = encode_int32(status, st), ixn = encode_int32(index, ix), vern = encode_int32(version_, ver);
    size_t pdu = tlv_size(rid) + tlv_size(stn) + tlv_size(ixn) + tlv_size(used_);
    size_t body = tlv_size(vern) + tlv_size(community_.size()) + tlv_size(pdu);
    size_t pos = put_header(out, kSequence, body);
    pos += put_tlv(out + pos, kInteger, ver, vern);
    pos += put_tlv(out + pos, kOctetString, community_.data(), community_.size());
    pos += put_header(out + pos, uint8_t(Pdu::response), pdu);
    pos += put_tlv(out + pos, kInteger, tmp, rid);
    pos += put_tlv(out + pos, kInteger, st, stn);
    pos += put_tlv(out + pos, kInteger, ix, ixn);
    pos += put_tlv(out + pos, kSequence, bindings_.data(), used_);
    return buffer_.first(pos);
}

}  // namespace sim::ip::snmp
