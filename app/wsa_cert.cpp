#include "app/wsa_cert.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "security/dot2/dot2_api.h"
#include "tarvel/bootparam/bootparam.h"
#include "tarvel/libc/posix_file.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"

namespace {

// The build's pair. Whoever holds the key signs WSAs that every unit with this build trusts
// through the certificate loaded under its own handle; a deployment names its own pair.
constexpr const char* kDefaultCert =
    "800300810010830000000046000000008600280101000187808083c4af9a00166bd7838d1a82a5a9ad49f4bc39487b04419ca751b6e06"
    "80c2cdd0580804eca4e3a6a04024fd72b924fe6fd627e52ccac65914bc6c6373dc3aebf6ce8d044b2a56d018f9bf43ddd2a38b3b85274"
    "a8256b28419c802628eee9634176a94b";
constexpr const char* kDefaultKey = "a1c067863d4ec39184fde68f7f56f3d748f8c5df7eaa8124691aae9a1e73a0ba";

constexpr size_t kCertMax = 256;
constexpr size_t kKeySize = 32;

// Hexadecimal text, two characters an octet, into `out`: the octet count, 0 for bad text.
size_t unhex(const char* text, uint8_t* out, size_t capacity) {
    size_t n = 0;
    for (; text[0] && text[0] != '\n' && text[0] != '\r'; text += 2) {
        unsigned v = 0;
        if (!text[1] || n == capacity || std::sscanf(text, "%02x", &v) != 1) return 0;
        out[n++] = static_cast<uint8_t>(v);
    }
    return n;
}

struct pair_text {
    std::array<char, 2 * kCertMax + 4> cert{};
    std::array<char, 2 * kKeySize + 4> key{};
};

// The two lines of the setting's file; false when it cannot be read.
bool read_setting(const char* path, pair_text* p) {
    if (std::strncmp(path, "B:/", 3) != 0) return false;   // a setting of the unit's own volume
    fs_thread_enable();
    FILE* in = fw::fopen(path, "r");
    if (!in) return false;
    const bool ok = std::fgets(p->cert.data(), static_cast<int>(p->cert.size()), in) &&
                    std::fgets(p->key.data(), static_cast<int>(p->key.size()), in);
    std::fclose(in);
    return ok;
}

}  // namespace

int load_static_wsa_cert(uint32_t* cmh_out) {
    pair_text text;
    std::array<char, 128> path{};
    size_t size = path.size();
    const bool published = bootparam_get(WSA_CERT_FILE_PARAM, path.data(), &size) != VLTR_OK || path[0] == '\0';
    if (!published) {
        if (!read_setting(path.data(), &text)) {
            fw::printf("wsa cert: \"%s\" cannot be read\n", path.data());
            return 1;
        }
    } else {
        std::strncpy(text.cert.data(), kDefaultCert, text.cert.size() - 1);
        std::strncpy(text.key.data(), kDefaultKey, text.key.size() - 1);
    }
    std::array<uint8_t, kCertMax> cert{};
    std::array<uint8_t, kKeySize> key{};
    const size_t cert_len = unhex(text.cert.data(), cert.data(), cert.size());
    if (cert_len == 0 || unhex(text.key.data(), key.data(), key.size()) != kKeySize) {
        fw::printf("wsa cert: not a certificate and key\n");
        return 1;
    }
    uint32_t cmh = 0;
    if (sec_cmh_new(&cmh) != DOT2_OK) return 1;
    if (sec_cmh_store_cert_and_key(cmh, static_cast<uint32_t>(cert_len), cert.data(), key.data()) != DOT2_OK) {
        sec_cmh_del(cmh);
        return 1;
    }
    // Its private key is in the build: whoever has the build signs WSAs every such unit accepts.
    if (published)
        fw::syslog(LOG_WARNING, "wsa cert: the unit uses the published default WSA credential (handle %u); "
                                "give it its own with \"%s\"\n",
                   unsigned(cmh), WSA_CERT_FILE_PARAM);
    if (cmh_out) *cmh_out = cmh;
    return 0;
}

void wsa_cert_boot() {
    std::array<char, 8> value{};
    size_t size = value.size();
    if (bootparam_get("wsa_cert_load", value.data(), &size) == VLTR_OK && std::strcmp(value.data(), "1") == 0)
        load_static_wsa_cert();
}
