// Big-endian octet writing and reading with bounds: a write or read past the end fails the
// whole writer or reader, which the WSA build and parse turn into an empty or dropped WSA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class octet_writer {
public:
    octet_writer(uint8_t* buf, size_t size, size_t at = 0) : buf_(buf), size_(size), at_(at) {}
    bool ok() const { return ok_; }
    size_t at() const { return at_; }
    size_t left() const { return ok_ ? size_ - at_ : 0; }
    uint8_t* reserve(size_t n) {
        if (!ok_ || n > size_ - at_) {
            ok_ = false;
            return nullptr;
        }
        uint8_t* p = buf_ + at_;
        at_ += n;
        return p;
    }
    void bytes(const uint8_t* p, size_t n) {
        if (uint8_t* d = reserve(n); d && n) std::memcpy(d, p, n);
    }
    void u8(uint32_t v) { uint_be(v, 1); }
    void u16(uint32_t v) { uint_be(v, 2); }
    void u32(uint32_t v) { uint_be(v, 4); }

private:
    void uint_be(uint32_t v, size_t n) {
        if (uint8_t* d = reserve(n))
            for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
    }
    uint8_t* buf_;
    size_t size_;
    size_t at_;
    bool ok_ = true;
};

class octet_reader {
public:
    octet_reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool ok() const { return ok_; }
    size_t left() const { return ok_ ? n_ - at_ : 0; }
    // The next n octets, or null (and the reader failed).
    const uint8_t* take(size_t n) {
        if (!ok_ || n > n_ - at_) {
            ok_ = false;
            return nullptr;
        }
        const uint8_t* p = p_ + at_;
        at_ += n;
        return p;
    }
    void fail() { ok_ = false; }
    uint32_t u8() { return uint_be(1); }
    uint32_t u16() { return uint_be(2); }
    uint32_t u32() { return uint_be(4); }
    const uint8_t* here() const { return p_ + at_; }

private:
    uint32_t uint_be(size_t n) {
        const uint8_t* p = take(n);
        uint32_t v = 0;
        if (p)
            for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
        return v;
    }
    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
    bool ok_ = true;
};
