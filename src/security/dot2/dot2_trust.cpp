/*
 * Keeps the root certificates at which a chain may end and finds them by full hash or by 8-byte
 * id. The first lookup fills the list, from a file named by a boot parameter or else from the
 * built-in certificate, and dot2_trust_list_load fills it anew. Both sources pass through
 * add_root, which lists a certificate only after its checks. The records, their count and the
 * loaded flag are shared by all callers and used under the library lock. A file that fails leaves
 * the list empty and does not bring the built-in root back.
 */
#include "security/dot2/dot2_trust.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "security/dot2/dot2_lock.h"
#include "security/dot2/dot2_verify.h"
#include "tarvel/bootparam/bootparam.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/libc/posix_file.h"

namespace {

constexpr std::array<uint8_t, 122> kDefaultRoot = {
    0x80, 0x03, 0x00, 0x81, 0x00, 0x10, 0x83, 0x00, 0x00, 0x00, 0x00, 0x46, 0x16, 0xe1, 0x78, 0x84, 0x86, 0x00,
    0x28, 0x01, 0x00, 0x80, 0x80, 0x82, 0xd9, 0x15, 0xb7, 0x7c, 0x0f, 0x28, 0x53, 0x1e, 0xc3, 0x18, 0xbb, 0xf2,
    0x98, 0xb4, 0xd8, 0x63, 0x94, 0x5e, 0xcb, 0xc6, 0xc6, 0xc0, 0xca, 0xb6, 0x38, 0xbb, 0x49, 0xcb, 0x52, 0x5e,
    0x3a, 0xbc, 0x80, 0x80, 0xef, 0x60, 0x24, 0x50, 0x40, 0x6a, 0xdf, 0x2c, 0xa9, 0xde, 0x20, 0x20, 0xe8, 0x95,
    0xb7, 0x57, 0x34, 0x81, 0x06, 0xec, 0x81, 0x67, 0x33, 0x05, 0x91, 0xe9, 0x3b, 0x7d, 0xde, 0x97, 0x0b, 0x8a,
    0x92, 0x87, 0xf8, 0x1c, 0x14, 0xf7, 0x19, 0xec, 0xdf, 0x15, 0x51, 0xa8, 0x3b, 0xbe, 0xdc, 0xac, 0x01, 0x18,
    0xf4, 0x9d, 0x2e, 0x9c, 0xea, 0x80, 0xf5, 0x63, 0xe6, 0x92, 0xef, 0x68, 0x01, 0xee};

// Must equal the constant of this name in dot2_verify.cpp, where checked_sig accepts a record in
// this state without another check.
constexpr uint8_t kSigValid = 1;

// Only the first root_count records count; a reload resets the count and overwrites them in place.
std::array<dot2_cert_rec_t, DOT2_TRUST_MAX> roots;
uint32_t root_count;
bool loaded;

// A root is listed once its certificate parses whole, names itself as issuer and carries a
// signature its own key verifies.
dot2_rc_t add_root(const uint8_t* cert, uint32_t len) {
    // A ninth certificate in a file ends up here, and the load then drops the other eight as well.
    if (root_count == DOT2_TRUST_MAX) return DOT2_E_NO_ROOM;
    dot2_cert_rec_t rec{};
    uint32_t parsed = 0;
    if (cert_parse(cert, len, &parsed, &rec) != DOT2_OK || parsed != len) return DOT2_E_MALFORMED;
    // Implicit certificates are refused because check_cert_sig returns success for them without
    // checking a signature.
    if (rec.issuer_kind != DOT2_ISSUER_SELF || rec.type != DOT2_CERT_EXPLICIT) return DOT2_E_UNKNOWN_SIGNER;
    if (check_cert_sig(rec) != DOT2_OK) return DOT2_E_BAD_SIGNATURE;
    rec.sig_state = kSigValid;
    roots[root_count++] = rec;
    return DOT2_OK;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One line of hex (its end of line trimmed) into a certificate.
dot2_rc_t add_hex_line(const char* line) {
    std::array<uint8_t, DOT2_CERT_MAX> cert{};
    uint32_t len = 0;
    const char* p = line;
    for (; p[0] && p[0] != '\n' && p[0] != '\r'; p += 2) {
        // With an odd number of digits p[1] is the line's end, which is no digit, so the loop
        // stops before it could step past the terminator. "4a" gives 4 << 4 | 10 = 0x4a.
        const int hi = hex_digit(p[0]), lo = p[1] ? hex_digit(p[1]) : -1;
        if (hi < 0 || lo < 0 || len == cert.size()) return DOT2_E_MALFORMED;
        cert[len++] = uint8_t(hi << 4 | lo);
    }
    return add_root(cert.data(), len);
}

dot2_rc_t read_file(const char* path) {
    fs_thread_enable();   // the first verifying thread may never have used a file
    FILE* in = fw::fopen(path, "r");
    if (!in) return DOT2_E_CERT_NOT_FOUND;
    // Two digits a byte, with space for the line end and the terminator.
    std::array<char, 2 * DOT2_CERT_MAX + 4> line{};
    dot2_rc_t rc = DOT2_OK;
    while (rc == DOT2_OK && std::fgets(line.data(), int(line.size()), in)) {
        // A last line without a newline is accepted, since reading it reaches the end of the file.
        if (!std::strchr(line.data(), '\n') && !std::feof(in)) rc = DOT2_E_MALFORMED;   // longer than any certificate
        else if (line[0] != '#' && line[0] != '\n' && line[0] != '\r' && line[0] != '\0') rc = add_hex_line(line.data());
    }
    // fgets returns null at the end and on an error alike; without this test a list cut short by a
    // read error would pass as complete.
    if (rc == DOT2_OK && std::ferror(in)) rc = DOT2_E_FAIL;
    std::fclose(in);
    return rc;
}

void load_once() {
    if (!loaded) dot2_trust_list_load();
}

}  // namespace

const uint8_t* dot2_default_root(uint32_t* len_out) {
    if (len_out) *len_out = kDefaultRoot.size();
    return kDefaultRoot.data();
}

dot2_rc_t dot2_trust_list_load() {
    dot2::Lock lock;
    // Set before the work and kept after a failure, so later lookups do not read a refused file
    // again.
    loaded = true;
    root_count = 0;
    std::array<char, 128> path{};
    size_t size = path.size();
    // An empty value counts as no parameter.
    if (bootparam_get(DOT2_TRUST_LIST_PARAM, path.data(), &size) != VLTR_OK || path[0] == '\0')
        return add_root(kDefaultRoot.data(), kDefaultRoot.size());
    // The list is a setting of the unit: on its configuration volume, not on a removable one.
    const dot2_rc_t rc = std::strncmp(path.data(), "B:/", 3) == 0 ? read_file(path.data()) : DOT2_E_INVALID_ARG;
    if (rc != DOT2_OK) {
        // Roots from lines before the bad one go too: two good lines and a broken third leave
        // none.
        root_count = 0;
        fw::printf("ERROR dot2: trust list \"%s\" refused (%u): no chain verifies\n", path.data(), unsigned(rc));
    }
    return rc;
}

dot2_rc_t dot2_trusted_root(const uint8_t* cert_hash32) {
    if (!cert_hash32) return DOT2_E_UNKNOWN_SIGNER;
    dot2::Lock lock;
    load_once();
    // All 32 bytes are compared here, since this answer decides trust; the 8-byte id below only
    // finds a record.
    for (uint32_t i = 0; i < root_count; ++i)
        if (std::memcmp(roots[i].cert_hash, cert_hash32, 32) == 0) return DOT2_OK;
    return DOT2_E_UNKNOWN_SIGNER;
}

// The record is copied out, so the caller's copy outlasts a reload.
dot2_rc_t dot2_trust_get_cert_ptr(const uint8_t* hashid8, dot2_cert_rec_t* rec_out) {
    if (!hashid8 || !rec_out) return DOT2_E_CERT_NOT_FOUND;
    dot2::Lock lock;
    load_once();
    for (uint32_t i = 0; i < root_count; ++i)
        if (std::memcmp(roots[i].cert_hash + 24, hashid8, 8) == 0) {
            *rec_out = roots[i];
            return DOT2_OK;
        }
    return DOT2_E_CERT_NOT_FOUND;
}
