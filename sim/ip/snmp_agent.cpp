// The SNMP agent: its thread waits off the CPU for a datagram on the unit's UDP port, decodes
// it, runs the access check and the caller's dispatchers on the CPU, and answers.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "nxd_snmp.h"
#include "sim_socket.h"
#include "snmp_ber.h"

namespace {

using namespace sim::ip::snmp;
namespace host = sim::ip::host;

// Written into the agent's id at the very end of create. Start and stop refuse an agent without
// it, and create refuses one that already carries it.
constexpr ULONG kAgentId = 0x534E4D50u;

// v2c's error statuses beyond v1's (1 tooBig to 5 genErr).
constexpr int32_t kTooBig = 1, kNoSuchName = 2, kBadValue = 3, kGenErr = 5, kWrongType = 7, kWrongLength = 8,
                  kWrongValue = 10, kAuthorizationError = 16, kNotWritable = 17;

// A request's decoding and a GetBulk's cursor: some 270 KiB, made at the first datagram so that
// an agent nobody asks holds none of it.
struct Decoding {
    Request request;
    std::array<Oid, kMaxBindings> cursor;   // a GetBulk's repeaters, where each stands
};

// One agent's working state, reached through the agent's nx_snmp_agent_work pointer and owned by
// g_works. The buffers belong to the agent's thread alone; start and stop touch just the
// semaphores and the sending end of the wake pair.
struct Work {
    // One byte more than the longest message, so that a datagram which is too long shows itself:
    // it fills the buffer, the length comes back as kMaxMessage + 1, and serve() drops it instead
    // of decoding a cut-off message.
    std::array<uint8_t, kMaxMessage + 1> in{};
    std::array<uint8_t, kMaxMessage> out{};
    std::unique_ptr<Decoding> decoding;
    // The one object passed to and from the callbacks: a read callback fills it for
    // data_to_value(), and value_to_data() fills it for a set callback.
    NX_SNMP_OBJECT_DATA data{};
    // The OID as text for the callbacks. It works both ways for a GETNEXT: the callback finds the
    // OID asked for and leaves the next one in its place.
    std::array<char, NX_SNMP_MAX_OID_TEXT> oid_text{};
    std::array<uint8_t, NX_SNMP_MAX_OCTET_STRING + 8> value{};
    // Put once by each start and taken once by the thread, so one count stands for one bound
    // socket to serve and close.
    TX_SEMAPHORE go{};
    TX_SEMAPHORE stopped{};
    // The thread polls wake_rx beside its socket; a stop writes to wake_tx to end a wait that has
    // no timeout.
    int wake_rx = -1, wake_tx = -1;
};

// Guards the map alone. The Work behind an entry is reached through the agent's own pointer
// without this lock.
std::mutex g_works_lock;
std::map<NX_SNMP_AGENT*, std::unique_ptr<Work>> g_works;

// Valid once create has set the work pointer, which is why start and stop check the agent's id
// before they call it.
Work& work_of(NX_SNMP_AGENT* agent) { return *static_cast<Work*>(agent->nx_snmp_agent_work); }

// What one binding's callback came to: a value, an exception in its place (v2c), or an error
// of the whole request.
struct Outcome {
    // An SNMP error status for the whole request. When it is not zero the callers ignore the
    // exception; when both are zero there is a value to send.
    int32_t error = 0;
    uint8_t exception = 0;
};

enum class Op { read, set };

// The callbacks' statuses as each version answers them.
Outcome map_status(bool v1, Op op, UINT status) {
    // v1 has no exceptions, so one missing object fails its whole request with noSuchName. v2c
    // puts the exception in that binding and still answers the others: NOSUCHROW gives error 2 in
    // v1, but noSuchInstance with error 0 in v2c.
    if (op == Op::read) {
        switch (status) {
            case NX_SNMP_ERROR_NOSUCHNAME: case NX_SNMP_ERROR_NOACCESS:
                return v1 ? Outcome{kNoSuchName, 0} : Outcome{0, NX_SNMP_ANS1_NO_SUCH_OBJECT};
            case NX_SNMP_ERROR_BADVALUE: case NX_SNMP_ERROR_NOSUCHROW:
                return v1 ? Outcome{kNoSuchName, 0} : Outcome{0, NX_SNMP_ANS1_NO_SUCH_INSTANCE};
            default: return {kGenErr, 0};
        }
    }
    // A refused set is an error in both versions, so the exception stays 0 here. v1 folds the
    // finer reasons into badValue: WRONGLENGTH is answered as 3 in v1 and as 8 in v2c.
    switch (status) {
        case NX_SNMP_ERROR_NOSUCHNAME: return {v1 ? kNoSuchName : kNotWritable, 0};
        case NX_SNMP_ERROR_BADVALUE: return {v1 ? kBadValue : kWrongValue, 0};
        case NX_SNMP_ERROR_WRONGLENGTH: return {v1 ? kBadValue : kWrongLength, 0};
        case NX_SNMP_ERROR_WRONGVALUE: return {v1 ? kBadValue : kWrongValue, 0};
        case NX_SNMP_ERROR_WRONGTYPE: return {v1 ? kBadValue : kWrongType, 0};
        default: return {kGenErr, 0};
    }
}

// A binding's value into the object data a set callback reads.
void value_to_data(const Value& v, NX_SNMP_OBJECT_DATA& d) {
    // Clears the fields ahead of the string buffer and leaves the buffer's old bytes, which spares
    // a large memset for each binding.
    std::memset(&d, 0, offsetof(NX_SNMP_OBJECT_DATA, nx_snmp_object_octet_string));
    d.nx_snmp_object_data_type = v.tag;
    int32_t i = 0;
    uint64_t u = 0;
    Oid oid;
    switch (v.tag) {
        case NX_SNMP_ANS1_INTEGER:
            decode_int32(v.content, i);
            d.nx_snmp_object_data_lsw = i;
            break;
        case NX_SNMP_ANS1_OCTET_STRING:
            std::memcpy(d.nx_snmp_object_octet_string, v.content.data(), v.content.size());
            d.nx_snmp_object_octet_string_size = UINT(v.content.size());
            break;
        case NX_SNMP_ANS1_IP_ADDRESS:
            d.nx_snmp_object_data_lsw = LONG(ULONG(v.content[0]) << 24 | ULONG(v.content[1]) << 16 |
                                             ULONG(v.content[2]) << 8 | v.content[3]);
            break;
        case NX_SNMP_ANS1_COUNTER: case NX_SNMP_ANS1_GAUGE: case NX_SNMP_ANS1_TIME_TICS:
            decode_unsigned(v.content, 32, u);
            d.nx_snmp_object_data_lsw = LONG(u);
            break;
        case NX_SNMP_ANS1_COUNTER64:
            decode_unsigned(v.content, 64, u);
            // The 64 bits are split over two fields: 0x0000000100000002 gives msw 1 and lsw 2.
            // data_to_value() joins them again in the same way.
            d.nx_snmp_object_data_msw = LONG(u >> 32);
            d.nx_snmp_object_data_lsw = LONG(u & 0xFFFFFFFFu);
            break;
        case NX_SNMP_ANS1_OBJECT_ID:
            // An OID value reaches the callback as text in the string buffer, with a size that
            // leaves out the terminating NUL.
            decode_oid(v.content, oid);
            oid_to_text(oid, reinterpret_cast<char*>(d.nx_snmp_object_octet_string), sizeof d.nx_snmp_object_octet_string);
            d.nx_snmp_object_octet_string_size = UINT(std::strlen(reinterpret_cast<char*>(d.nx_snmp_object_octet_string)));
            break;
        default: break;
    }
}

// The object data's value as content octets: its length, or -1 for a type the agent cannot send.
long data_to_value(const NX_SNMP_OBJECT_DATA& d, uint8_t* out) {
    switch (d.nx_snmp_object_data_type) {
        case NX_SNMP_ANS1_INTEGER: return long(encode_int32(int32_t(d.nx_snmp_object_data_lsw), out));
        case NX_SNMP_ANS1_OCTET_STRING: {
            // The size comes from the callback, so it is cut to the most that the string buffer
            // and the output are meant to hold.
            size_t n = std::min<size_t>(d.nx_snmp_object_octet_string_size, NX_SNMP_MAX_OCTET_STRING);
            std::memcpy(out, d.nx_snmp_object_octet_string, n);
            return long(n);
        }
        case NX_SNMP_ANS1_IP_ADDRESS: {
            uint32_t a = uint32_t(d.nx_snmp_object_data_lsw);
            // Most significant byte first: 0x0A000001 is shifted by 24, 16, 8 and 0 and goes out
            // as 10, 0, 0, 1.
            for (int i = 0; i < 4; ++i) out[i] = uint8_t(a >> (24 - 8 * i));
            return 4;
        }
        case NX_SNMP_ANS1_COUNTER: case NX_SNMP_ANS1_GAUGE: case NX_SNMP_ANS1_TIME_TICS:
            // The field is signed, so it is narrowed to 32 unsigned bits before it widens: a
            // stored -1 is sent as 4294967295 and not as a 64-bit number with its upper half set.
            return long(encode_unsigned(uint32_t(d.nx_snmp_object_data_lsw), out));
        case NX_SNMP_ANS1_COUNTER64:
            // Both halves pass through uint32_t first. Otherwise a low half with its top bit set
            // would be sign-extended over the high half: msw 1 with lsw 0xFFFFFFFF must give
            // 0x1FFFFFFFF.
            return long(encode_unsigned(uint64_t(uint32_t(d.nx_snmp_object_data_msw)) << 32 |
                                            uint32_t(d.nx_snmp_object_data_lsw),
                                        out));
        case NX_SNMP_ANS1_OBJECT_ID: {
            Oid oid;
            char text[NX_SNMP_MAX_OID_TEXT];
            // The text is copied with room kept for a NUL added here, so the callback's string
            // need not be terminated as long as its size is right.
            size_t n = std::min<size_t>(d.nx_snmp_object_octet_string_size, sizeof text - 1);
            std::memcpy(text, d.nx_snmp_object_octet_string, n);
            text[n] = '\0';
            if (!oid_from_text(text, oid)) return -1;
            size_t len = encode_oid(oid, out, NX_SNMP_MAX_OCTET_STRING);
            // A length of 0 from the encoder counts as a failure, which read_one() turns into
            // genErr.
            return len ? long(len) : -1;
        }
        // A NULL has no content octets. It is also the type set by clear_data(), so a callback
        // that succeeds without setting a type is answered with NULL.
        case NX_SNMP_ANS1_NULL: return 0;
        default: return -1;
    }
}

// Answers one request that has already been decoded: the constructor takes the version, community
// and request id from it. The object holds references into Work and lasts for a single serve()
// call, while the answer is built in w.out, which outlives it.
class Serve {
public:
    Serve(NX_SNMP_AGENT* agent, Work& w)
        : agent_(agent), w_(w), r_(w.decoding->request), cursor_(w.decoding->cursor), v1_(r_.version == 0),
          writer_(w.out, r_.version, r_.community, r_.request_id) {}

    // The answer to the decoded request (empty: none).
    std::span<const uint8_t> run() {
        // A PDU of any other kind gives an empty span, and the thread then sends nothing.
        switch (r_.pdu) {
            case Pdu::get: return reads(false);
            case Pdu::getnext: return reads(true);
            case Pdu::getbulk: return bulk();
            case Pdu::set: return sets();
            default: return {};
        }
    }

    // Repeats the request's bindings without running a get, getnext or set callback. serve() uses
    // it for v2c alone, since v1 has no such status.
    std::span<const uint8_t> refused() { return echo(kAuthorizationError, 0); }

private:
    // The request's own bindings with an error status.
    std::span<const uint8_t> echo(int32_t status, int32_t index) {
        // Values may already have been added when a later binding fails. They are dropped so that
        // the answer holds the request's bindings and nothing else. The index counts from 1, and 0
        // names no binding.
        writer_.drop_bindings();
        for (size_t i = 0; i < r_.binding_count; ++i)
            if (!writer_.add(r_.bindings[i])) return too_big();
        return writer_.finish(status, index);
    }

    std::span<const uint8_t> too_big() {
        writer_.drop_bindings();
        // v1 repeats the request's bindings in a tooBig answer, while v2c sends an empty list. If
        // even v1's own bindings do not fit, nothing is sent.
        if (v1_) {
            for (size_t i = 0; i < r_.binding_count; ++i)
                if (!writer_.add(r_.bindings[i])) return {};
        }
        return writer_.finish(kTooBig, 0);
    }

    char* text() { return w_.oid_text.data(); }

    void clear_data() {
        // Without this, a callback that leaves the type alone would appear to return the previous
        // binding's type.
        std::memset(&w_.data, 0, offsetof(NX_SNMP_OBJECT_DATA, nx_snmp_object_octet_string));
        w_.data.nx_snmp_object_data_type = NX_SNMP_ANS1_NULL;
    }

    // One GET or GETNEXT from `oid`; `oid` becomes the answer's OID. The outcome, and the
    // value's length in w_.value when there is one.
    Outcome read_one(bool next, Oid& oid, long& value_len) {
        // v1 cannot carry a Counter64: a GetNext goes past such values, a Get is noSuchName.
        for (size_t hops = 0; hops < 100000; ++hops) {
            // Written again on each hop, because a GETNEXT callback has replaced the text. The hop
            // limit ends the loop with genErr should the callback keep giving Counter64 values to
            // a v1 request.
            if (!oid_to_text(oid, text(), w_.oid_text.size())) return {kGenErr, 0};
            clear_data();
            auto* cb = next ? agent_->nx_snmp_agent_getnext_process : agent_->nx_snmp_agent_get_process;
            UINT status = cb ? cb(agent_, reinterpret_cast<UCHAR*>(text()), &w_.data) : NX_SNMP_ERROR_NOSUCHNAME;
            if (status != NX_SUCCESS) return map_status(v1_, Op::read, status);
            UINT type = w_.data.nx_snmp_object_data_type;
            // The end of the view comes as a successful status with this type, so it is tested
            // after the status. The type itself serves as v2c's exception tag.
            if (type == NX_SNMP_ANS1_END_OF_MIB_VIEW) return v1_ ? Outcome{kNoSuchName, 0} : Outcome{0, uint8_t(type)};
            Oid answered;
            if (next) {
                if (!oid_from_text(text(), answered)) return {kGenErr, 0};
            }
            if (v1_ && type == NX_SNMP_ANS1_COUNTER64) {
                if (!next) return {kNoSuchName, 0};
                // Moves on from the value skipped: asked for A, the callback gives B as a
                // Counter64, and the next hop asks for what follows B.
                oid = answered;
                continue;
            }
            value_len = data_to_value(w_.data, w_.value.data());
            if (value_len < 0) return {kGenErr, 0};
            // Set after the value has been encoded, so that a GETNEXT which fails at that step
            // does not move the caller's OID to an object it cannot send.
            if (next) oid = answered;
            return {};
        }
        return {kGenErr, 0};
    }

    // Adds one read's binding; false when it did not fit.
    bool add_read(const Oid& oid, const Outcome& o, long value_len) {
        if (o.exception) return writer_.add(oid, o.exception, {});
        // The tag is still the one left in w_.data by read_one(), so each read must be added
        // before the next one begins.
        return writer_.add(oid, uint8_t(w_.data.nx_snmp_object_data_type),
                           std::span<const uint8_t>(w_.value.data(), size_t(value_len)));
    }

    std::span<const uint8_t> reads(bool next) {
        for (size_t i = 0; i < r_.binding_count; ++i) {
            Oid oid = r_.bindings[i].oid;
            long len = 0;
            Outcome o = read_one(next, oid, len);
            // One error replaces the whole answer, values already added included. A failure in the
            // second binding (i = 1) is reported with index 2.
            if (o.error) return echo(o.error, int32_t(i + 1));
            // An end of the view names the OID asked for.
            if (o.exception == NX_SNMP_ANS1_END_OF_MIB_VIEW) oid = r_.bindings[i].oid;
            if (!add_read(oid, o, len)) return too_big();
        }
        return writer_.finish(0, 0);
    }

    // RFC 3416 4.2.3: non-repeaters are capped to the bindings, negative counts are 0, and the
    // repetitions stop where the response is full (tooBig only when nothing fits at all).
    std::span<const uint8_t> bulk() {
        // The negative count is raised to 0 before the cast, which would otherwise make it huge.
        // With three bindings, a count of 5 gives 3 and a count of -1 gives 0.
        const size_t fixed = std::min(size_t(std::max(r_.field1, 0)), r_.binding_count);
        const size_t reps = size_t(std::max(r_.field2, 0));
        size_t added = 0;
        for (size_t i = 0; i < fixed; ++i) {
            Oid oid = r_.bindings[i].oid;
            long len = 0;
            Outcome o = read_one(true, oid, len);
            if (o.error) return echo(o.error, int32_t(i + 1));
            if (o.exception == NX_SNMP_ANS1_END_OF_MIB_VIEW) oid = r_.bindings[i].oid;
            // A bulk answer may be cut short, so what fits is sent as a success, and tooBig is
            // left for the case where not even the first binding fits.
            if (!add_read(oid, o, len)) return added ? writer_.finish(0, 0) : too_big();
            ++added;
        }
        for (size_t i = fixed; i < r_.binding_count; ++i) cursor_[i] = r_.bindings[i].oid;
        // The peer chooses the repetitions. The loop also ends when the answer is full or when a
        // round finds every repeater past the end, so a huge count does not run on for its own
        // sake.
        for (size_t round = 0; round < reps && fixed < r_.binding_count; ++round) {
            bool any = false;
            for (size_t i = fixed; i < r_.binding_count; ++i) {
                Oid oid = cursor_[i];
                long len = 0;
                Outcome o = read_one(true, oid, len);
                if (o.error) return echo(o.error, int32_t(i + 1));
                // A repeater at the end keeps its cursor, so later rounds ask from the same OID
                // and repeat the end marker, which holds its column's place while other repeaters
                // still advance.
                if (o.exception == NX_SNMP_ANS1_END_OF_MIB_VIEW) oid = cursor_[i];
                else any = true;
                if (!add_read(oid, o, len)) return added ? writer_.finish(0, 0) : too_big();
                ++added;
                cursor_[i] = oid;
            }
            // With two repeaters, one ended and one still giving values, the rounds go on. The
            // first round in which both have ended is still part of the answer.
            if (!any) break;   // every repeater is past the end
        }
        return writer_.finish(0, 0);
    }

    std::span<const uint8_t> sets() {
        for (size_t i = 0; i < r_.binding_count; ++i) {
            const Binding& b = r_.bindings[i];
            if (!oid_to_text(b.oid, text(), w_.oid_text.size())) return echo(kGenErr, int32_t(i + 1));
            // Overwrites w_.data for each binding, so a set callback has to take what it needs
            // before it returns.
            value_to_data(b.value, w_.data);
            auto* cb = agent_->nx_snmp_agent_set_process;
            UINT status = cb ? cb(agent_, reinterpret_cast<UCHAR*>(text()), &w_.data) : NX_SNMP_ERROR_NOSUCHNAME;
            // Earlier bindings stay applied: a refusal stops the request at its own index.
            if (status != NX_SUCCESS) return echo(map_status(v1_, Op::set, status).error, int32_t(i + 1));
        }
        // A set that succeeds answers with the request's own bindings, not with values read back
        // through the get callback.
        return echo(0, 0);
    }

    NX_SNMP_AGENT* agent_;
    Work& w_;
    // Must stay declared ahead of v1_ and writer_: members are initialised in the order of
    // declaration, and both of those read r_.
    Request& r_;
    std::array<Oid, kMaxBindings>& cursor_;
    bool v1_;
    ResponseWriter writer_;
};

// One datagram: its answer, or empty when none is sent.
std::span<const uint8_t> serve(NX_SNMP_AGENT* agent, Work& w, size_t length) {
    if (length > kMaxMessage) {
        agent->nx_snmp_agent_parse_errors++;
        return {};
    }
    // Made once and then kept for later datagrams. Serve takes references into it, so it has to
    // exist before a Serve is built.
    if (!w.decoding) w.decoding = std::make_unique<Decoding>();
    Decoded d = decode_request(std::span<const uint8_t>(w.in.data(), length), w.decoding->request);
    // A wrong version has a counter of its own, apart from the other decoding failures. Neither
    // kind gets an answer.
    if (d == Decoded::bad_version) {
        agent->nx_snmp_agent_bad_version++;
        return {};
    }
    if (d != Decoded::ok) {
        agent->nx_snmp_agent_parse_errors++;
        return {};
    }
    Request& r = w.decoding->request;
    // Set before the access check, so the username callback can already see the version of the
    // request it is judging.
    agent->nx_snmp_agent_version = UINT(r.version);
    Serve s(agent, w);
    // The community as text; one with a NUL inside never matches.
    char community[NX_SNMP_MAX_COMMUNITY + 1];
    std::memcpy(community, r.community.data(), r.community.size());
    community[r.community.size()] = '\0';
    // The NUL test comes first because the callback gets C text: a community of "abc", a NUL and
    // more bytes would look to it like plain "abc". An agent without a username callback admits
    // nobody, and a result of 0 admits.
    bool admitted = std::memchr(r.community.data(), 0, r.community.size()) == nullptr &&
                    agent->nx_snmp_agent_username_process &&
                    agent->nx_snmp_agent_username_process(agent, reinterpret_cast<UCHAR*>(community)) == 0;
    std::memset(community, 0, sizeof community);
    if (!admitted) {
        agent->nx_snmp_agent_authentication_errors++;
        // A v1 request with a wrong community gets silence, and a v2c one gets authorizationError.
        // Both are counted as authentication errors and not as requests.
        return r.version == 0 ? std::span<const uint8_t>{} : s.refused();
    }
    agent->nx_snmp_agent_requests++;
    return s.run();
}

// Each start hands the thread a bound socket through `go`; it serves it until a stop, then closes
// it and answers the stop through `stopped`. Whatever the moment of the stop (in a wait, while
// serving, before the thread has taken its start), the answer comes.
void agent_thread(ULONG arg) {
    auto* agent = reinterpret_cast<NX_SNMP_AGENT*>(arg);
    // Read as soon as the thread runs, and it starts at once, so create must set the work pointer
    // before it makes the thread.
    Work& w = work_of(agent);
    for (;;) {
        tx_semaphore_get(&w.go, TX_WAIT_FOREVER);
        // Read after the semaphore, since start stores the socket before it puts go.
        const int fd = agent->nx_snmp_agent_socket.load();
        while (agent->nx_snmp_agent_started.load()) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {w.wake_rx, POLLIN, 0}};
            host::wait_for(fds, 2, -1);
            // A stop that came before the thread reached its wait leaves its wake byte behind. The
            // next start's first wait then returns at once, the byte is drained here, and the loop
            // goes back to waiting.
            if (fds[1].revents) {
                char drain[16];
                (void)host::receive(w.wake_rx, drain, sizeof drain, MSG_DONTWAIT);
            }
            // The flag is read again because a stop may have ended the wait. A datagram that
            // arrives together with the stop is left unserved.
            if (!agent->nx_snmp_agent_started.load() || !(fds[0].revents & POLLIN)) continue;
            sockaddr_in from{};
            long n = host::receive(fd, w.in.data(), w.in.size(), MSG_DONTWAIT, &from);
            // The socket does not block, so a readiness that yields no datagram leads back to the
            // wait instead of holding the thread where a stop could not wake it.
            if (n < 0) continue;
            std::span<const uint8_t> answer = serve(agent, w, size_t(n));
            if (answer.empty()) continue;
            if (host::send_to(fd, answer.data(), answer.size(), 0, from) > 0) agent->nx_snmp_agent_answers++;
        }
        // The order matters to the stop that is waiting: the port is free and the field is -1
        // before stopped is put. Stored later, the -1 could overwrite the socket of a following
        // start.
        host::close_fd(fd);
        agent->nx_snmp_agent_socket.store(-1);
        tx_semaphore_put(&w.stopped);
    }
}

}  // namespace

// Prepares the agent and its thread, which then waits for a start; no socket is opened yet. The
// username callback may be null, unlike the others, and then no request is admitted.
UINT nx_snmp_agent_create(NX_SNMP_AGENT* agent, CHAR* name, NX_IP* ip, VOID* stack, ULONG stack_size,
                          NX_PACKET_POOL* pool, nx_snmp_username_t username, nx_snmp_object_t get,
                          nx_snmp_object_t getnext, nx_snmp_object_t set) {
    if (!agent || !ip || !stack || !pool || !get || !getnext || !set) return NX_PTR_ERROR;
    // Reads the id before anything is written, so the caller's structure must hold a defined value
    // there, such as zero.
    if (agent->nx_snmp_agent_id == kAgentId) return NX_SNMP_ALREADY_STARTED;
    if (stack_size < 4096) return NX_SIZE_ERROR;
    auto work = std::make_unique<Work>();
    if (!host::socket_pair(&work->wake_rx, &work->wake_tx)) return NX_NOT_SUCCESSFUL;
    agent->nx_snmp_agent_name = name;
    agent->nx_snmp_agent_ip_ptr = ip;
    agent->nx_snmp_agent_packet_pool_ptr = pool;
    agent->nx_snmp_agent_username_process = username;
    agent->nx_snmp_agent_get_process = get;
    agent->nx_snmp_agent_getnext_process = getnext;
    agent->nx_snmp_agent_set_process = set;
    agent->nx_snmp_agent_started.store(0);
    agent->nx_snmp_agent_socket.store(-1);
    agent->nx_snmp_agent_wake.store(work->wake_tx);
    agent->nx_snmp_agent_requests = 0;
    agent->nx_snmp_agent_authentication_errors = 0;
    agent->nx_snmp_agent_bad_version = 0;
    agent->nx_snmp_agent_parse_errors = 0;
    agent->nx_snmp_agent_answers = 0;
    agent->nx_snmp_agent_work = work.get();
    if (tx_semaphore_create(&work->go, name, 0) != TX_SUCCESS ||
        tx_semaphore_create(&work->stopped, name, 0) != TX_SUCCESS)
        return NX_NOT_SUCCESSFUL;
    {
        // Ownership passes to the map before the thread is made. Moving the unique_ptr does not
        // move the Work, so the raw pointer stored above stays good.
        std::lock_guard<std::mutex> lock(g_works_lock);
        g_works[agent] = std::move(work);
    }
    if (tx_thread_create(&agent->nx_snmp_agent_thread, name, agent_thread, reinterpret_cast<ULONG>(agent), stack,
                         stack_size, NX_SNMP_AGENT_PRIORITY, NX_SNMP_AGENT_PRIORITY, TX_NO_TIME_SLICE,
                         TX_AUTO_START) != TX_SUCCESS)
        return NX_NOT_SUCCESSFUL;
    // Comes last, so start and stop accept the agent once everything before this has succeeded.
    agent->nx_snmp_agent_id = kAgentId;
    return NX_SUCCESS;
}

UINT nx_snmp_agent_start(NX_SNMP_AGENT* agent) {
    if (!agent || agent->nx_snmp_agent_id != kAgentId) return NX_PTR_ERROR;
    if (agent->nx_snmp_agent_started.load()) return NX_SNMP_ALREADY_STARTED;
    int fd = host::socket_open(SOCK_DGRAM);
    if (fd < 0) return NX_NOT_SUCCESSFUL;
    // Binds to the address of the instance's first interface, read at each start, so a changed
    // address takes effect after a stop and a start.
    if (!host::bind_to(fd, uint32_t(agent->nx_snmp_agent_ip_ptr->nx_ip_interface[0].nx_interface_ip_address),
                       NX_SNMP_AGENT_PORT)) {
        host::close_fd(fd);
        return NX_PORT_UNAVAILABLE;
    }
    // The socket, the flag, then the semaphore: were go put before the flag was set, the thread
    // could find the agent not started, close the new socket and put stopped with no stop waiting
    // for it.
    agent->nx_snmp_agent_socket.store(fd);
    agent->nx_snmp_agent_started.store(1);
    tx_semaphore_put(&work_of(agent).go);
    return NX_SUCCESS;
}

// Returns after the thread has finished with the socket. It must not be called from one of the
// agent's callbacks: they run on the agent's thread, which would then wait for itself forever.
UINT nx_snmp_agent_stop(NX_SNMP_AGENT* agent) {
    if (!agent || agent->nx_snmp_agent_id != kAgentId) return NX_PTR_ERROR;
    // The exchange lets one caller through: of two stops at the same moment, one sees 1 and waits
    // for the thread, and the other sees 0 and returns.
    if (!agent->nx_snmp_agent_started.exchange(0)) return NX_SNMP_NOT_STARTED;
    Work& w = work_of(agent);
    // The flag is already 0 here, so the thread finds it cleared when this wake ends its wait.
    host::wake(w.wake_tx);
    tx_semaphore_get(&w.stopped, TX_WAIT_FOREVER);   // the agent's thread has closed the socket
    return NX_SUCCESS;
}
