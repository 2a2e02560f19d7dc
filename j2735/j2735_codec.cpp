/*
 * Converts J2735 messages between asn1c structures and UPER octets, and supplies the printing, bit
 * string and octet string helpers for that. frame_encode packs a message into a working buffer,
 * copies the octets into a MessageFrame's value and encodes the frame into the caller's buffer;
 * frame_decode unpacks the frame first and then the message inside it. Both run the inner step
 * through the same helpers as uper_to_octets and uper_from_octets. Buffers stored in generated
 * structures come from tx_alloc, and frame_encode also releases the message it is given.
 */
#include "j2735/j2735_codec.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <MessageFrame.h>
#include <per_decoder.h>
#include <per_encoder.h>

#include "tarvel/libc/fw_libc.h"

namespace j2735 {

namespace {

// A working buffer for an encoding: on the stack up to Local bytes, else from the hooks. It is
// not cleared: asn1c writes every byte it reports, the last one's unused bits masked to zero.
template <size_t Local = 1024>
class work_buffer {
public:
    // The heap serves when asked for or when size exceeds Local: with the default, 1024 bytes stay
    // on the stack and 1025 do not. A zero size still allocates one byte, so a null data() means
    // only a failed allocation.
    work_buffer(size_t size, bool heap) : size_(size) {
        if (!heap && size <= local_.size()) {
            data_ = local_.data();
        } else {
            heap_ = static_cast<uint8_t*>(tx_alloc_M(size ? size : 1));
            data_ = heap_;
        }
    }
    ~work_buffer() { tx_freemem(heap_); }
    // Not copyable: a copy would free the same heap block twice, and its data_ could point into
    // the other object's local_.
    work_buffer(const work_buffer&) = delete;
    work_buffer& operator=(const work_buffer&) = delete;
    uint8_t* data() { return data_; }
    size_t size() const { return data_ ? size_ : 0; }

private:
    std::array<uint8_t, Local> local_;
    uint8_t* heap_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t size_;
};

}  // namespace

// Expands the message into 256 bytes, cutting longer text to 255 characters. Text without a final
// newline goes to puts, which supplies one; a cut message that lost its newline takes that path
// too.
void line(const char* format, ...) {
    std::array<char, 256> text{};
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    if (n < 0) return;
    size_t len = std::strlen(text.data());
    // The length is tested first because empty text has no last character to look at.
    if (len == 0 || text[len - 1] != '\n')
        fw::puts(text.data());
    else
        fw::printf("%s", text.data());
}

int memory_fail(const char* tag) {
    if (tag)
        line("[%s] Error: MEMORY_ALLOCATE_FAIL", tag);
    else
        line("Error: MEMORY_ALLOCATE_FAIL");
    return -MEMORY_ALLOCATE_FAIL;
}

int out_of_range(const char* tag, const char* what, long min, long max, long value) {
    line("[%s] Error: %s is %ld~%ld, but your input is %ld\n", tag, what, min, max, value);
    return -ELEMENT_OUT_OF_RANGE;
}

// Stores the low nbits of value, at most 32, left-aligned as a BIT STRING needs. For 10 bits and
// 0x201 it takes 2 bytes with 6 unused bits: 0x201 shifted by 6 is 0x8040, stored as 80 40.
bool put_bits(BIT_STRING_t& out, uint32_t value, unsigned nbits) {
    size_t bytes = (nbits + 7) / 8;
    auto buf = static_cast<uint8_t*>(tx_alloc(bytes, 1));
    if (buf == nullptr) return false;
    unsigned unused = static_cast<unsigned>(bytes * 8 - nbits);
    uint64_t v = static_cast<uint64_t>(value) << unused;
    for (size_t i = 0; i < bytes; ++i) buf[i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
    // The old buffer goes only after the new one exists, so a failed allocation leaves out intact.
    tx_freemem(out.buf);
    out.buf = buf;
    out.size = static_cast<int>(bytes);
    out.bits_unused = static_cast<int>(unused);
    return true;
}

// The reverse of put_bits. nbits must be 1 to 32. Missing bytes count as zero and surplus ones are
// ignored: a lone byte 80 read as 10 bits becomes 0x8000 shifted down by 6, which is 0x200.
uint32_t get_bits(const BIT_STRING_t& in, unsigned nbits) {
    size_t bytes = (nbits + 7) / 8;
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v = (v << 8) | (i < static_cast<size_t>(in.size) && in.buf ? in.buf[i] : 0);
    return static_cast<uint32_t>(v >> (bytes * 8 - nbits));
}

bool put_octets(OCTET_STRING_t& out, const void* data, size_t size) {
    // At least one byte is requested, so empty data still gets a real buffer, with size 0.
    auto buf = static_cast<uint8_t*>(tx_alloc(size ? size : 1, 1));
    if (buf == nullptr) return false;
    if (size) std::memcpy(buf, data, size);
    tx_freemem(out.buf);
    out.buf = buf;
    out.size = static_cast<int>(size);
    return true;
}

// Stops at capacity, so a field filled to its last character needs no terminator.
size_t text_length(const char* text, size_t capacity) {
    size_t n = 0;
    while (n < capacity && text[n] != '\0') ++n;
    return n;
}

// A given length wins; zero means find it by dropping trailing zeros. With capacity 20 and only
// the first two bytes set, n goes 20, 12, 4 by words and then down to 2 by bytes. Data that really
// ends in zeros needs an explicit length.
size_t data_length(const char* data, size_t capacity, size_t length) {
    if (length != 0) return length;
    size_t n = capacity;
    // The zero tail of a large array a word at a time, then its last bytes.
    for (uint64_t word = 0; n >= sizeof word; n -= sizeof word) {
        // memcpy reads the word at whatever alignment the tail has.
        std::memcpy(&word, data + n - sizeof word, sizeof word);
        if (word != 0) break;
    }
    while (n > 0 && data[n - 1] == '\0') --n;
    return n;
}

void free_struct(asn_TYPE_descriptor_t* td, void* sptr) {
    // The last argument 0 makes asn1c free the structure itself along with its contents.
    if (sptr) td->free_struct(td, sptr, 0);
}

namespace {

template <size_t Local = 1024>
int encode_to_octets(asn_TYPE_descriptor_t* td, void* sptr, OCTET_STRING_t& out, size_t work_size, bool heap,
                     const char* prefix, const char* suffix, void (*trace)(const void*) = nullptr) {
    work_buffer<Local> work(work_size, heap);
    if (work.data() == nullptr) return -MEMORY_ALLOCATE_FAIL;
    if (trace) trace(sptr);
    // The coder reports its length in bits, hence the rounding below: 13 bits become 2 bytes.
    asn_enc_rval_t er = uper_encode_to_buffer(td, sptr, work.data(), work.size());
    if (er.encoded < 0) {
        line("%sError for uper_encode()%s ...at %s\n", prefix, suffix,
             er.failed_type && er.failed_type->name ? er.failed_type->name : "unknow");
        return -ENCODE_ERROR;
    }
    // The working buffer ends with this function, so out gets its own copy.
    if (!put_octets(out, work.data(), static_cast<size_t>((er.encoded + 7) / 8))) return -MEMORY_ALLOCATE_FAIL;
    return 0;
}

// Decodes straight from the octets: the working size only bounds what is accepted.
int decode_from_octets(asn_TYPE_descriptor_t* td, void** sptr, const OCTET_STRING_t& in, size_t work_size,
                       const char* prefix, const char* suffix) {
    if (in.size < 0 || static_cast<size_t>(in.size) > work_size) return -DECODE_ERROR;
    asn_dec_rval_t rv = uper_decode_complete(nullptr, td, sptr, in.buf, in.size);
    if (rv.code != RC_OK) {
        line("%sError for per_decode()%s ec_rval.code=%d, Broken at byte %ld\n", prefix, suffix,
             static_cast<int>(rv.code), static_cast<long>(rv.consumed));
        return -DECODE_ERROR;
    }
    return 0;
}

}  // namespace

int uper_to_octets(asn_TYPE_descriptor_t* td, void* sptr, OCTET_STRING_t& out, size_t work_size,
                   const char* prefix, const char* suffix) {
    return encode_to_octets(td, sptr, out, work_size, false, prefix, suffix);
}

int uper_from_octets(asn_TYPE_descriptor_t* td, void** sptr, const OCTET_STRING_t& in,
                     size_t work_size, const char* prefix, const char* suffix) {
    return decode_from_octets(td, sptr, in, work_size, prefix, suffix);
}

// Takes ownership of msg and frees it on success and failure alike; the caller must not use it
// afterwards. *output_buf_size is written only on success.
int frame_encode(const message_form& form, void* msg, unsigned char* encode_buf,
                 size_t input_buf_size, size_t* output_buf_size, unsigned char print_level) {
    // Has room for tags of up to 11 characters; longer ones are cut.
    char prefix[16];
    std::snprintf(prefix, sizeof(prefix), "[%s]: ", form.tag);
    auto frame = make<MessageFrame_t>();
    if (frame == nullptr) {
        free_struct(form.td, msg);
        line("[%s] Error: MEMORY_ALLOCATE_FAIL", form.tag);
        return -MEMORY_ALLOCATE_FAIL;
    }
    frame->messageId = form.message_id;
    // A form without a working size borrows the caller's buffer size and, unless stack_encode is
    // set, forces the heap.
    size_t work_size = form.work_size ? form.work_size : input_buf_size;
    const char* suffix = form.numbered ? "1" : "";
    int rc = form.stack_encode
                 ? encode_to_octets<kStackWorkSize>(form.td, msg, frame->value, work_size, false, prefix, suffix, form.trace)
                 : encode_to_octets(form.td, msg, frame->value, work_size, form.work_size == 0, prefix, suffix, form.trace);
    free_struct(form.td, msg);
    if (rc == 0) {
        // Cleared only once the inner message is encoded, so an earlier failure leaves the
        // caller's buffer untouched.
        std::memset(encode_buf, 0, input_buf_size);
        asn_enc_rval_t er = uper_encode_to_buffer(&asn_DEF_MessageFrame, frame, encode_buf, input_buf_size);
        if (er.encoded < 0) {
            line("[%s]: Error for uper_encode()%s ...at %s\n", form.tag, form.numbered ? "2" : "",
                 er.failed_type && er.failed_type->name ? er.failed_type->name : "unknow");
            rc = -ENCODE_ERROR;
        } else {
            *output_buf_size = static_cast<size_t>((er.encoded + 7) / 8);
            if (print_level) line("[%s] Encoded success...", form.tag);
        }
    }
    free_struct(&asn_DEF_MessageFrame, frame);
    return rc;
}

int frame_decode(const message_form& form, void** msg, const unsigned char* decode_buf,
                 size_t decode_buf_size, void* record, size_t record_size, uint8_t* message_id,
                 unsigned char print_level) {
    if (print_level) line("%s PER decoding...", form.tag);
    char prefix[16];
    std::snprintf(prefix, sizeof(prefix), "[%s]: ", form.tag);
    MessageFrame_t* frame = nullptr;
    asn_dec_rval_t rv = uper_decode_complete(nullptr, &asn_DEF_MessageFrame, reinterpret_cast<void**>(&frame),
                                             decode_buf, decode_buf_size);
    if (rv.code != RC_OK) {
        line("[%s]: Error for per_decode()%s ec_rval.code=%d, Broken at byte %ld\n", form.tag,
             form.numbered ? "1" : "", static_cast<int>(rv.code), static_cast<long>(rv.consumed));
        line("[%s]: This is not %s packet", form.tag, form.name);
        // A failed decode can leave part of a frame behind.
        free_struct(&asn_DEF_MessageFrame, frame);
        return -DECODE_ERROR;
    }
    // The record is cleared and the id stored once the frame itself is decoded, so both have
    // changed even if the message inside then fails.
    std::memset(record, 0, record_size);
    *message_id = static_cast<uint8_t>(frame->messageId);
    size_t work_size = form.work_size ? form.work_size : decode_buf_size;
    const char* suffix = form.numbered ? "2" : "";
    int rc = decode_from_octets(form.td, msg, frame->value, work_size, prefix, suffix);
    // The message now has its own structure in *msg, which is left to the caller, so the frame can
    // go before rc is examined.
    free_struct(&asn_DEF_MessageFrame, frame);
    if (rc != 0) {
        line("[%s]: This is not %s packet", form.tag, form.name);
        return -DECODE_ERROR;
    }
    return 0;
}

}  // namespace j2735
