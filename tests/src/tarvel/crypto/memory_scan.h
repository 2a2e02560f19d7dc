// Searches the process's writable memory (heap, stacks, data) for a byte pattern: where a secret
// is left behind after the code that used it is done.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/crypto/crypto_types.h"

namespace memory_scan {

// The scan reads every writable mapping; under AddressSanitizer those hold redzones, poisoned
// heap (the firmware heap's too) and terabytes of reserved shadow, so the tests that scan skip.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAvailable = false;
#else
inline constexpr bool kAvailable = true;
#endif
inline constexpr const char* kUnavailable = "memory scans cannot run under AddressSanitizer";

// An address range that may hold the pattern (the test's own copies).
using range_t = std::pair<const void*, size_t>;

// Addresses where the pattern lies outside the allowed ranges.
inline std::vector<uintptr_t> find(const std::vector<uint8_t>& pattern, const std::vector<range_t>& allowed) {
    std::vector<uintptr_t> found;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    std::vector<std::pair<uintptr_t, uintptr_t>> regions;
    while (std::getline(maps, line)) {
        std::istringstream in(line);
        std::string span, perms, offset, dev, inode, path;
        in >> span >> perms >> offset >> dev >> inode >> path;
        if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
        if (path == "[vvar]" || path == "[vsyscall]" || path == "[vvar_vclock]") continue;
        const size_t dash = span.find('-');
        regions.emplace_back(std::stoull(span.substr(0, dash), nullptr, 16), std::stoull(span.substr(dash + 1), nullptr, 16));
    }
    for (auto [begin, end] : regions) {
        const auto* p = reinterpret_cast<const uint8_t*>(begin);
        const size_t size = end - begin;
        for (size_t at = 0; at + pattern.size() <= size;) {
            // memchr and memcmp: the host's memmem keeps a copy of the pattern on the stack.
            const void* hit = std::memchr(p + at, pattern[0], size - at - pattern.size() + 1);
            if (!hit) break;
            if (std::memcmp(hit, pattern.data(), pattern.size()) != 0) {
                at = reinterpret_cast<uintptr_t>(hit) - begin + 1;
                continue;
            }
            const auto addr = reinterpret_cast<uintptr_t>(hit);
            bool ok = addr == reinterpret_cast<uintptr_t>(pattern.data());
            for (const auto& [base, len] : allowed)
                ok = ok || (addr >= reinterpret_cast<uintptr_t>(base) && addr < reinterpret_cast<uintptr_t>(base) + len);
            if (!ok) found.push_back(addr);
            at = addr - begin + 1;
        }
    }
    return found;
}

// The forms a private key of up to 256 bits takes in memory: the records' little-endian words
// (also libcrypto's limbs), big-endian bytes and LibTomMath's 60-bit digits; the middle of each,
// which a freed block keeps (the allocator writes its links over a block's first bytes). Each
// form is built in place, so that building them leaves no copy of its own behind.
inline std::vector<std::vector<uint8_t>> key_forms(const ecc_scalar_t& d) {
    const auto* words = reinterpret_cast<const uint8_t*>(d.value);
    std::vector<uint8_t> le(words + 16, words + 32);
    std::vector<uint8_t> be;
    for (int w = 5; w >= 2; --w)
        for (int b = 3; b >= 0; --b) be.push_back(uint8_t(d.value[w] >> (8 * b)));
    std::vector<uint8_t> digits;
    for (unsigned limb = 2; limb < 4; ++limb) {
        uint64_t v = 0;
        for (unsigned bit = 0; bit < 60; ++bit) {
            const unsigned at = 60 * limb + bit;
            v |= uint64_t((d.value[at / 32] >> (at % 32)) & 1) << bit;
        }
        for (int b = 0; b < 8; ++b) digits.push_back(uint8_t(v >> (8 * b)));
    }
    return {le, be, digits};
}

// "" when no form of the secret lies anywhere but in the allowed ranges; else the first place of
// each form found elsewhere. For a secret that came to be in the code under test (a nonce), so
// that no earlier scan could tell the places it already had.
inline std::string traces_of(const ecc_scalar_t& secret, const std::vector<range_t>& allowed) {
    std::ostringstream out;
    const auto forms = key_forms(secret);
    for (size_t f = 0; f < forms.size(); ++f)
        if (const auto found = find(forms[f], allowed); !found.empty())
            out << "form " << f << " at 0x" << std::hex << found.front() << std::dec << "; ";
    return out.str();
}

// The places a key is found at now, to tell later which places are new.
class secret_traces {
public:
    secret_traces(const ecc_scalar_t& d, std::vector<range_t> allowed) : forms_(key_forms(d)), allowed_(std::move(allowed)) {
        for (const auto& form : forms_) before_.push_back(find(form, allowed_));
    }
    // "" when no form of the key lies anywhere new; else the first new place of each form.
    std::string fresh() const {
        std::ostringstream out;
        for (size_t f = 0; f < forms_.size(); ++f)
            for (uintptr_t at : find(forms_[f], allowed_))
                if (std::find(before_[f].begin(), before_[f].end(), at) == before_[f].end()) {
                    out << "form " << f << " at 0x" << std::hex << at << std::dec << "; ";
                    break;
                }
        return out.str();
    }

private:
    std::vector<std::vector<uint8_t>> forms_;
    std::vector<range_t> allowed_;
    std::vector<std::vector<uintptr_t>> before_;
};

}  // namespace memory_scan
