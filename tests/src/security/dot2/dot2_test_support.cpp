/*
 * Gives dot2 tests their fixtures and an independent check on results. Byte helpers convert
 * between hex and vectors, and a temporary directory carries data to openssl, text2pcap and
 * tshark, whose printed text is the answer. Other helpers start the library once per process, set
 * its clock, create or load certificates, and clear its caches between tests. start_library has to
 * run before the certificate helpers, since it brings up the hash and security services. Failures
 * surface as gtest expectations, so a helper with a return value still returns after a failed
 * check.
 */
#include "dot2_test_support.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "ecc_service_start.h"
#include "security/dot2/dot2_cert.h"
#include "security/dot2/dot2_crypto.h"
#include "security/dot2/dot2_trust.h"
#include "sim/chip/crypto/crypto_models.h"
#include "sim_host.h"
#include "tarvel/bootparam/bootparam_shm.h"
#include "tarvel/crypto/sha_hw.h"
#include "tarvel/timer/timer.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/timer/time_of_day.h"
#include "tarvel/timer/timestd.h"

namespace dot2_test {


std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}
std::string hex(const Bytes& v) { return hex(v.data(), v.size()); }

Bytes unhex(const std::string& s) {
    Bytes out;
    std::string digits;
    for (char c : s)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    // Digits are taken in pairs after everything else is dropped, so "30 3a" gives 0x30, 0x3a; an
    // odd last digit is ignored.
    for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Merges stderr into the returned text and discards the exit status, so callers judge success by
// the output. An empty string also results when popen fails.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

Scratch::Scratch() {
    char tmpl[] = "/tmp/dot2_test_XXXXXX";
    dir = mkdtemp(tmpl);
}

// Paths handed out by write() or public_key_pem() stop being valid once the Scratch is destroyed.
Scratch::~Scratch() { run("rm -rf " + dir); }

std::string Scratch::write(const std::string& name, const Bytes& data) const {
    const std::string path = dir + "/" + name;
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // command opens the returned path.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    return path;
}

Bytes Scratch::read(const std::string& name) const {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string public_key_pem(const Scratch& s, const uint8_t* key33, bool brainpool) {
    const Bytes prefix = unhex(brainpool ? "303a301406072a8648ce3d020106092b2403030208010107032200"
                                         : "3039301306072a8648ce3d020106082a8648ce3d030107032200");
    Bytes der = prefix;
    der.insert(der.end(), key33, key33 + 33);
    const std::string path = s.write("key.der", der);
    run("openssl pkey -pubin -inform DER -in " + path + " -out " + s.dir + "/key.pem");
    return s.dir + "/key.pem";
}

// Takes a 32-byte big-endian value. Leading zeros go, except one that keeps the number positive:
// 00 00 80 … becomes 00 80 …, while zero stays a single 00. The content is at most 33 bytes, so
// one length byte is enough.
Bytes der_integer(const uint8_t* v32) {
    Bytes i(v32, v32 + 32);
    while (i.size() > 1 && i[0] == 0 && !(i[1] & 0x80)) i.erase(i.begin());
    if (i[0] & 0x80) i.insert(i.begin(), 0);
    i.insert(i.begin(), uint8_t(i.size()));
    i.insert(i.begin(), 0x02);
    return i;
}

bool openssl_verifies(const uint8_t* key33, const Bytes& data, const uint8_t* r, const uint8_t* s) {
    Scratch sc;
    const std::string pem = public_key_pem(sc, key33);
    Bytes sig = der_integer(r);
    const Bytes si = der_integer(s);
    sig.insert(sig.end(), si.begin(), si.end());
    // Two integers take at most 70 bytes, which still fits the one-byte DER length. The size must
    // be read before the 0x30 tag is put in front.
    sig.insert(sig.begin(), uint8_t(sig.size()));
    sig.insert(sig.begin(), 0x30);
    const std::string out = run("openssl dgst -sha256 -verify " + pem + " -signature " + sc.write("sig", sig) + " " +
                                sc.write("data", data));
    return out.find("Verified OK") != std::string::npos;
}

Bytes sha256(const Bytes& data) {
    Scratch sc;
    const std::string out = run("openssl dgst -sha256 -r " + sc.write("d", data));
    // The file name follows the digest in this output, and unhex would pick up hex letters from
    // it, so only the first 64 characters are passed on.
    return unhex(out.substr(0, 64));
}

void set_system_time(bool set) {
    if (set) {
        settimeofday_func = _settimeofday_r;
        set_timeofday_tsf_mode(0);
        struct timeval tv {1777902307, 0};   // 2026-05-04
        // A failed assertion returns here, leaving the status below unchanged. Passing false
        // changes only that status and does not rewind the clock.
        ASSERT_EQ(fw::settimeofday(&tv, nullptr), 0);
    }
    nav_sys_time_status_set(set ? MIB_navSysTimeStatus_set : MIB_navSysTimeStatus_notSet);
}

Cert generate(uint32_t psid) {
    Cert c;
    uint32_t len = DOT2_CERT_MAX;
    c.bytes.resize(len);
    EXPECT_EQ(dot2_generate_cert(psid, &c.cmh, &len, c.bytes.data()), DOT2_OK);
    c.bytes.resize(len);
    return c;
}

Cert install_default_root() {
    // The default root's private key: the build's root is for development units, and whoever
    // builds their certificates holds it; a deployment names its own roots in the trust list.
    static const Bytes key = unhex("e95c32ef467e4c986cc33bb32fafdbec8d1bf1f08827710c37ff60c4b015991e");
    Cert c;
    uint32_t len = 0;
    const uint8_t* root = dot2_default_root(&len);
    c.bytes.assign(root, root + len);
    EXPECT_EQ(cmh_new(&c.cmh), DOT2_OK);
    EXPECT_EQ(cmh_store_cert_and_key(c.cmh, len, root, key.data()), DOT2_OK);
    return c;
}

dot2_cert_rec_t parse(const Bytes& cert, dot2_rc_t expected) {
    dot2_cert_rec_t rec{};
    uint32_t len = 0;
    EXPECT_EQ(cert_parse(cert.data(), cert.size(), &len, &rec), expected);
    // This holds for expected errors too: the parser must report the full input length even when
    // it rejects the certificate.
    EXPECT_EQ(len, cert.size());
    return rec;
}

Bytes hashid8(uint32_t cmh) {
    uint8_t h[32];
    EXPECT_EQ(cmh_get_cert_hashid(cmh, h), DOT2_OK);
    // The short id is the last 8 bytes of the 32-byte hash.
    return Bytes(h + 24, h + 32);
}

void start_library(const std::string& name) {
    static bool started = false;
    if (started) return;
    // Set before the work starts, so a failed start is not retried by later calls.
    started = true;
    setenv("TZ", "UTC", 1);
    sim::host::map_scratch_sram(true);
    early_bootparam_init(0, 0);   // no boot loader's parameter area: no parameter is set
    ecc_test::ecc_service_start();
    tarvel_timer_init();
    sim::crypto::hash_engine_start();
    ASSERT_EQ(sha_hw_init(), 0u);
    ASSERT_EQ(sec_hsm_init(), DOT2_OK);
}

void reset_library() {
    cmh_clear_cert_cache();
    clear_pri_cell_array();
    cm_clear_cert_cache();
    set_system_time(false);
}

std::string tshark_view(const Bytes& msg) {
    Scratch sc;
    std::string dump;
    char line[16];
    for (size_t i = 0; i < msg.size(); ++i) {
        if (i % 16 == 0) {
            // Each row starts with its offset in hex, so byte 16 opens a row with 000010, the
            // layout text2pcap reads.
            std::snprintf(line, sizeof line, "%s%06x", i ? "\n" : "", unsigned(i));
            dump += line;
        }
        std::snprintf(line, sizeof line, " %02x", msg[i]);
        dump += line;
    }
    std::ofstream(sc.dir + "/msg.txt") << dump << "\n";
    run("text2pcap -l 147 " + sc.dir + "/msg.txt " + sc.dir + "/msg.pcap");
    // The link type 147 written into the capture must match the DLT mapped here, or tshark would
    // not hand the payload to the ieee1609dot2 dissector.
    return run("tshark -r " + sc.dir + "/msg.pcap -o "
               "'uat:user_dlts:\"User 0 (DLT=147)\",\"ieee1609dot2.data\",\"0\",\"\",\"0\",\"\"' -V");
}

}  // namespace dot2_test
