#include "wave/port/i_print.h"

#include <array>
#include <cmath>
#include <cstring>

namespace {

constexpr uint64_t kLimit = 2147483647;      // largest width or precision
constexpr uint64_t kMaxOutput = 2147483646;  // largest output
constexpr int kMaxDigits = 43;
constexpr int kMaxFraction = 19;

enum flag : unsigned {
    kLeft = 1,
    kPlus = 2,
    kSpace = 4,
    kAlt = 8,
    kZero = 16,
    kGroup = 32,
    kUpper = 64,
};

enum class length { none, hh, h, l, ll, L, j, z, t };

class sink {
public:
    sink(char* buffer, size_t size) : buf_(buffer), size_(buffer ? size : 0) {}
    void put(char c) {
        if (failed_) return;
        if (count_ + 1 < size_) buf_[count_] = c;
        if (++count_ > kMaxOutput) failed_ = true;
    }
    void repeat(char c, long n) {
        // Only what fits the buffer is stored; the rest is counted at once.
        for (; n > 0 && count_ + 1 < size_ && !failed_; --n) put(c);
        if (n <= 0 || failed_) return;
        count_ += static_cast<uint64_t>(n);
        if (count_ > kMaxOutput) failed_ = true;
    }
    void text(const char* s, size_t n) {
        for (size_t i = 0; i < n; ++i) put(s[i]);
    }
    void fail() { failed_ = true; }
    bool failed() const { return failed_; }
    uint64_t count() const { return count_; }
    int finish() {
        if (size_ > 0) buf_[count_ < size_ ? count_ : size_ - 1] = '\0';
        return failed_ ? -1 : static_cast<int>(count_);
    }

private:
    char* buf_;
    size_t size_;
    uint64_t count_ = 0;
    bool failed_ = false;
};

struct conversion {
    unsigned flags = 0;
    uint64_t width = 0;
    bool has_precision = false;
    uint64_t precision = 0;
    length len = length::none;
};

// Digits of v in base, most significant first, with "," between groups of three when asked.
int to_digits(uint64_t v, unsigned base, bool upper, bool group, char* out) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char rev[kMaxDigits];
    int n = 0, in_group = 0;
    do {
        if (group && in_group == 3) rev[n++] = ',', in_group = 0;
        rev[n++] = set[v % base];
        v /= base;
        ++in_group;
    } while (v && n < kMaxDigits);
    for (int i = 0; i < n; ++i) out[i] = rev[n - 1 - i];
    return n;
}

// Leading spaces, sign, prefix, zeros, body, trailing spaces.
void emit(sink& out, const conversion& s, char sign, const char* prefix, long zeros, const char* body, size_t body_len) {
    long length = (sign ? 1 : 0) + static_cast<long>(std::strlen(prefix)) + zeros + static_cast<long>(body_len);
    long pad = static_cast<long>(s.width) > length ? static_cast<long>(s.width) - length : 0;
    bool zero_pad = (s.flags & kZero) && !(s.flags & kLeft);
    if (!(s.flags & kLeft) && !zero_pad) out.repeat(' ', pad);
    if (sign) out.put(sign);
    out.text(prefix, std::strlen(prefix));
    if (zero_pad) out.repeat('0', pad);
    out.repeat('0', zeros);
    out.text(body, body_len);
    if (s.flags & kLeft) out.repeat(' ', pad);
}

char sign_of(bool negative, unsigned flags) {
    if (negative) return '-';
    if (flags & kPlus) return '+';
    if (flags & kSpace) return ' ';
    return 0;
}

void format_integer(sink& out, conversion s, uint64_t magnitude, bool negative, unsigned base, bool is_signed) {
    char digits[kMaxDigits];
    int n = 0;
    bool group = (s.flags & kGroup) && base == 10;
    if (!(s.has_precision && s.precision == 0 && magnitude == 0))
        n = to_digits(magnitude, base, s.flags & kUpper, group, digits);
    if (s.has_precision) s.flags &= ~kZero;
    long zeros = s.has_precision && static_cast<long>(s.precision) > n ? static_cast<long>(s.precision) - n : 0;
    const char* prefix = "";
    if (s.flags & kAlt) {
        if (base == 8 && zeros == 0 && (n == 0 || digits[0] != '0')) zeros = 1;
        if (base == 16 && magnitude != 0) prefix = (s.flags & kUpper) ? "0X" : "0x";
    }
    emit(out, s, is_signed ? sign_of(negative, s.flags) : 0, prefix, zeros, digits, static_cast<size_t>(n));
}

uint64_t pow10(int n) {
    uint64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

// Splits v >= 0 into integer part and prec rounded fraction digits (half up, carried).
bool split(double v, int prec, uint64_t* int_part, uint64_t* frac_part) {
    if (v >= 18446744073709551616.0) return false;
    uint64_t ip = static_cast<uint64_t>(v);
    double frac = v - static_cast<double>(ip);
    uint64_t scale = pow10(prec);
    double scaled = std::floor(frac * static_cast<double>(scale) + 0.5);
    uint64_t fp = scaled >= static_cast<double>(scale) ? scale : static_cast<uint64_t>(scaled);
    if (fp >= scale) {
        if (ip == UINT64_MAX) return false;
        ++ip;
        fp -= scale;
    }
    *int_part = ip;
    *frac_part = fp;
    return true;
}

// The decimal exponent of v > 0 (searched between -99 and +99).
int exponent_of(double v) {
    int e = 0;
    while (v >= 10.0 && e < 99) v /= 10.0, ++e;
    while (v < 1.0 && v > 0.0 && e > -99) v *= 10.0, --e;
    return e;
}

void format_float(sink& out, conversion s, double v, char conv) {
    bool upper = conv == 'F' || conv == 'E' || conv == 'G';
    if (std::isnan(v)) {
        out.fail();
        return;
    }
    bool negative = std::signbit(v);
    double a = std::fabs(v);
    char sign = sign_of(negative, s.flags);
    if (std::isinf(a)) {
        s.flags &= ~kZero;
        emit(out, s, sign, "", 0, upper ? "INF" : "inf", 3);
        return;
    }
    int prec = s.has_precision ? static_cast<int>(s.precision > kMaxFraction ? kMaxFraction : s.precision) : 6;
    bool e_style = conv == 'e' || conv == 'E';
    bool trim = false;
    int exp = 0;
    if (conv == 'g' || conv == 'G') {
        if (prec == 0) prec = 1;
        int x = a == 0.0 ? 0 : exponent_of(a);
        // Rounding to prec significant digits may raise the exponent (9.99 -> 10.0).
        if (a != 0.0) {
            uint64_t ip, fp;
            if (split(a / std::pow(10.0, x), prec - 1, &ip, &fp) && ip >= 10) ++x;
        }
        if (x < -4 || x >= prec) {
            e_style = true;
            prec -= 1;
        } else {
            prec = prec - 1 - x;
        }
        trim = !(s.flags & kAlt);
    }
    double scaled = a;
    if (e_style && a != 0.0) {
        exp = exponent_of(a);
        scaled = a / std::pow(10.0, exp);
    }
    uint64_t ip, fp;
    if (!split(scaled, prec, &ip, &fp)) {
        out.fail();
        return;
    }
    if (e_style && ip >= 10) {  // the rounding carried into a second integer digit
        ++exp;
        if (!split(a / std::pow(10.0, exp), prec, &ip, &fp)) {
            out.fail();
            return;
        }
    }
    char body[kMaxDigits + kMaxFraction + 8];
    int n = to_digits(ip, 10, false, s.flags & kGroup, body);
    char frac[kMaxFraction];
    int nf = prec;
    for (int i = prec - 1; i >= 0; --i) frac[i] = static_cast<char>('0' + fp % 10), fp /= 10;
    if (trim)
        while (nf > 0 && frac[nf - 1] == '0') --nf;
    if (nf > 0 || (s.flags & kAlt)) body[n++] = '.';
    for (int i = 0; i < nf; ++i) body[n++] = frac[i];
    if (e_style) {
        body[n++] = upper ? 'E' : 'e';
        body[n++] = exp < 0 ? '-' : '+';
        int ae = exp < 0 ? -exp : exp;
        body[n++] = static_cast<char>('0' + ae / 10);
        body[n++] = static_cast<char>('0' + ae % 10);
    }
    emit(out, s, sign, "", 0, body, static_cast<size_t>(n));
}

void format_string(sink& out, conversion s, const char* text) {
    if (text == nullptr) text = "(null)";
    size_t n = 0;
    while (text[n] && (!s.has_precision || n < s.precision)) ++n;
    s.flags &= ~kZero;
    emit(out, s, 0, "", 0, text, n);
}

// Reads a width or precision: digits or '*' (from the arguments). False on overflow.
bool read_number(const char*& p, va_list& args, uint64_t* value, bool* negative, bool* star) {
    *negative = false;
    *star = false;
    if (*p == '*') {
        ++p;
        *star = true;
        int v = va_arg(args, int);
        *negative = v < 0;
        *value = v < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
        return *value <= kLimit;
    }
    uint64_t v = 0;
    bool big = false;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + static_cast<uint64_t>(*p++ - '0');
        if (v > kLimit) big = true, v = kLimit + 1;
    }
    *value = v;
    return !big;
}

uint64_t unsigned_arg(va_list& args, length len) {
    switch (len) {
    case length::hh: return static_cast<unsigned char>(va_arg(args, unsigned int));
    case length::h: return static_cast<unsigned short>(va_arg(args, unsigned int));
    case length::l: return va_arg(args, unsigned long);
    case length::ll: return va_arg(args, unsigned long long);
    case length::j: return va_arg(args, uintmax_t);
    case length::z: return va_arg(args, size_t);
    case length::t: return static_cast<uint64_t>(va_arg(args, ptrdiff_t));
    default: return va_arg(args, unsigned int);
    }
}

int64_t signed_arg(va_list& args, length len) {
    switch (len) {
    case length::hh: return static_cast<signed char>(va_arg(args, int));
    case length::h: return static_cast<short>(va_arg(args, int));
    case length::l: return va_arg(args, long);
    case length::ll: return va_arg(args, long long);
    case length::j: return va_arg(args, intmax_t);
    case length::z: return static_cast<int64_t>(va_arg(args, size_t));
    case length::t: return va_arg(args, ptrdiff_t);
    default: return va_arg(args, int);
    }
}

void store_count(va_list& args, length len, uint64_t count) {
    switch (len) {
    case length::hh: *va_arg(args, signed char*) = static_cast<signed char>(count); break;
    case length::h: *va_arg(args, short*) = static_cast<short>(count); break;
    case length::l:
    case length::ll:
    case length::j:
    case length::z:
    case length::t: *va_arg(args, int64_t*) = static_cast<int64_t>(count); break;
    default: *va_arg(args, int*) = static_cast<int>(count); break;
    }
}

length read_length(const char*& p) {
    switch (*p) {
    case 'h': return *++p == 'h' ? (++p, length::hh) : length::h;
    case 'l': return *++p == 'l' ? (++p, length::ll) : length::l;
    case 'L': return ++p, length::L;
    case 'j': return ++p, length::j;
    case 'z': return ++p, length::z;
    case 't': return ++p, length::t;
    default: return length::none;
    }
}

unsigned read_flags(const char*& p) {
    unsigned flags = 0;
    for (;; ++p) {
        switch (*p) {
        case '-': flags |= kLeft; continue;
        case '+': flags |= kPlus; continue;
        case ' ': flags |= kSpace; continue;
        case '#': flags |= kAlt; continue;
        case '0': flags |= kZero; continue;
        case '\'': flags |= kGroup; continue;
        default: return flags;
        }
    }
}

}  // namespace

int i_vsnprintf(char* buffer, size_t size, const char* format, va_list ap) {
    sink out(buffer, size);
    va_list args;
    va_copy(args, ap);
    for (const char* p = format; *p && !out.failed();) {
        if (*p != '%') {
            out.put(*p++);
            continue;
        }
        ++p;
        conversion s;
        s.flags = read_flags(p);
        bool negative, star;
        if (!read_number(p, args, &s.width, &negative, &star)) {
            out.fail();
            break;
        }
        if (negative) s.flags |= kLeft;
        if (*p == '.') {
            ++p;
            s.has_precision = true;
            if (!read_number(p, args, &s.precision, &negative, &star)) {
                out.fail();
                break;
            }
            if (negative) s.has_precision = false, s.precision = 0;
        }
        s.len = read_length(p);
        char conv = *p;
        if (conv == '\0') break;
        ++p;
        switch (conv) {
        case 'd':
        case 'i': {
            int64_t v = signed_arg(args, s.len);
            uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            format_integer(out, s, m, v < 0, 10, true);
            break;
        }
        case 'o': format_integer(out, s, unsigned_arg(args, s.len), false, 8, false); break;
        case 'u': format_integer(out, s, unsigned_arg(args, s.len), false, 10, false); break;
        case 'X': s.flags |= kUpper; [[fallthrough]];
        case 'x': format_integer(out, s, unsigned_arg(args, s.len), false, 16, false); break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G': format_float(out, s, s.len == length::L ? static_cast<double>(va_arg(args, long double)) : va_arg(args, double), conv); break;
        case 'a': format_float(out, s, va_arg(args, double), 'f'); break;
        case 'A': format_float(out, s, va_arg(args, double), 'F'); break;
        case 'c': out.put(static_cast<char>(va_arg(args, int))); break;
        case 's': format_string(out, s, va_arg(args, const char*)); break;
        case 'p': {
            void* ptr = va_arg(args, void*);
            if (ptr == nullptr) {
                s.has_precision = false;
                format_string(out, s, "(nil)");
            } else {
                s.flags = (s.flags & kLeft) | kAlt;
                format_integer(out, s, reinterpret_cast<uintptr_t>(ptr), false, 16, false);
            }
            break;
        }
        case 'n': store_count(args, s.len, out.count()); break;
        case '%': out.put('%'); break;
        default: break;  // unknown conversion: nothing printed, nothing consumed
        }
    }
    va_end(args);
    return out.finish();
}

int i_snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = i_vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}
