// The secure-element host on the board's secure-element model (SPI device 2, ready line on
// GPIO 27): start-up and its gates, the link's blocks, checksums and retries, the security
// layer recomputed by openssl from the frames the device received, and the HSM table.
// The tests share one host, started by the first, and run in order.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "chip_bus.h"
#include "ecc_service_start.h"
#include "mibconf/mib_service.h"
#include "openssl_peer.h"
#include "security/hsm/host/common/hsm_keydb.h"
#include "security/hsm/host/slx97_host.h"
#include "security/hsm/host/tarvel/hsm_link.h"
#include "sim_chip.h"
#include "tarvel/crypto/crypto_fmt.h"
#include "sim_secure_element.h"
#include "sim_spi.h"
#include "tarvel/base/cpu.h"
#include "tarvel/syslog/syslog_core.h"
#include "tx_api.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::board::SecureElementSettings;

sim::board::SecureElement* device;
std::vector<std::string> lines;

void keep(const char* line) { lines.emplace_back(line); }

alignas(16) std::array<unsigned char, 32 * 264> info_pool;
alignas(16) std::array<unsigned char, 8 * 264> err_pool;
std::array<ULONG, 64> queue_area;

const slx97_host_io_config_t kIo = {2, 4, 5, 27};

// Waits (generously) until a logged line contains `text`.
bool logged(const std::string& text) {
    for (int i = 0; i < 4000; ++i) {
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos) return true;
        tx_thread_sleep(1);
    }
    return false;
}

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

// openssl's answer to a command line (its standard output, whitespace stripped).
std::string openssl(const std::string& args, const Bytes& input = {}, const std::string& then = "") {
    std::string path = (std::filesystem::temp_directory_path() / "slx97-openssl-XXXXXX").string();
    char* in_path = path.data();
    const int fd = mkstemp(in_path);
    if (fd >= 0) {
        if (!input.empty() && write(fd, input.data(), input.size()) != ssize_t(input.size())) ADD_FAILURE();
        close(fd);
    }
    std::string out;
    const std::string line = "openssl " + args + " < " + in_path + " 2>/dev/null" + (then.empty() ? "" : " | " + then);
    FILE* p = popen(line.c_str(), "r");
    for (int c; p && (c = std::fgetc(p)) != EOF;)
        if (!std::isspace(c) && c != ':') out += char(std::tolower(c));
    if (p) pclose(p);
    unlink(in_path);
    return out;
}

std::string cmac_of(const aes_key_t& key, const Bytes& message) {
    std::string out = openssl("mac -cipher AES-128-CBC -macopt hexkey:" + hex(key.value, 16) + " CMAC", message);
    return out;
}

slx97_host_sec_key_t master_key() {
    slx97_host_sec_key_t k{};
    EXPECT_EQ(hsm_keydb_master_get(&k), VLTR_OK);
    return k;
}
slx97_host_sec_key_t session_key() {
    slx97_host_sec_key_t k{};
    EXPECT_EQ(hsm_keydb_session_get(&k), VLTR_OK);
    return k;
}

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

struct Slx97Host : ::testing::Test {
    static void SetUpTestSuite() {
        static bool started = false;
        if (started) return;
        started = true;
        syslog_config_t config = {{61, 0}, 7, SYSLOG_TO_CONSOLE_MASK, info_pool.data(), info_pool.size(),
                                  err_pool.data(), err_pool.size(), queue_area.data(), sizeof queue_area};
        ASSERT_EQ(syslog_init(&config), VLTR_OK);
        syslog_sink_func_set(SYSLOG_TO_CONSOLE, keep, "test");
        ecc_test::ecc_service_start();
        tarvel_cpu_clock_init();
        ASSERT_EQ(hdmac_init(), VLTR_OK);
        ASSERT_EQ(hdmac_sw_init(), VLTR_OK);
        ASSERT_EQ(spi_driver_init(), VLTR_OK);
        device = sim::board::secure_element_install(2, 27);
    }
    void SetUp() override {
        lines.clear();
        device->settings_set(SecureElementSettings{});
        device->exchanges_take();
        device->writes_take();
        device->reads_take();
    }
    static hsm_service_t* service() {
        hsm_service_t* s = nullptr;
        EXPECT_EQ(slx97_host_hsm_service_get(&s), VLTR_OK);
        return s;
    }
    static unsigned stat(unsigned index) {
        slx97_host_stats_t s{};
        slx97_host_stats_get(&s);
        return s.count[index];
    }
};

slx97_host_sec_config_t sec(uint32_t version_min, uint8_t usage_limit) { return {version_min, usage_limit, 0}; }

}  // namespace

TEST_F(Slx97Host, StartUpWaitsForTheDeviceAndChecksItsFirmware) {
    // No secure element: the wake-up's ready wait lasts 50 ms, then 13, and nothing is started.
    sim::spi::attach(2, nullptr);
    const ULONG before = tx_time_get();
    EXPECT_EQ(slx97_host_init(&kIo, &tarvel_user_slx97_host_sec_config), VLTR_ERR_CONN_REFUSED);
    EXPECT_GE(tx_time_get() - before, 200u + 100u);   // the 100 ms settling sleep and the 50 ms wait
    slx97_chip_info_t info;
    EXPECT_EQ(slx97_chip_info_get(&info), VLTR_ERR_INVALID_STATE);
    hsm_service_t* s = nullptr;
    EXPECT_EQ(slx97_host_hsm_service_get(&s), VLTR_ERR_INVALID_STATE);
    sim::spi::attach(2, dynamic_cast<sim::spi::Peer*>(device));

    struct {
        uint32_t firmware;
        slx97_host_sec_config_t config;
        vltr_rc_t rc;
    } const gates[] = {
        {10005000, sec(2, 32), VLTR_ERR_PROTOCOL_VERSION},   // 1.5.0 offers security 1 only
        {20000002, sec(1, 32), VLTR_ERR_NOT_SUPPORTED},      // 2.0.2 is newer than the host knows
        {10005000, sec(2, 7), VLTR_ERR_INVALID_ARG},
        {10005000, sec(2, 64), VLTR_ERR_INVALID_ARG},
        {10005000, sec(2, 8), VLTR_ERR_PROTOCOL_VERSION},    // the limit passes, the version not
        {10005000, sec(2, 63), VLTR_ERR_PROTOCOL_VERSION},
        {10005000, sec(3, 32), VLTR_ERR_INVALID_ARG},
    };
    for (const auto& g : gates) {
        SecureElementSettings st;
        st.firmware_version = g.firmware;
        device->settings_set(st);
        EXPECT_EQ(slx97_host_init(&kIo, &g.config), g.rc) << g.firmware << " " << g.config.sec_version_min;
        EXPECT_EQ(slx97_chip_info_get(&info), VLTR_ERR_INVALID_STATE);
    }
    EXPECT_TRUE(logged("(hsm_host) slx97_host_internal_init: Unsupported firmware version 2.0.2 (> 2.0.1)"));
    EXPECT_TRUE(logged("Firmware communication security version 1 < minimum requested 2"));

    // 1.5.0 with security version 1 allowed starts; the device saw the wake-up and one
    // CHIP_INFO_GET.
    device->reset();
    SecureElementSettings st;
    st.firmware_version = 10005000;
    device->settings_set(st);
    ASSERT_EQ(slx97_host_init(&kIo, &tarvel_user_slx97_host_sec_config), VLTR_OK);
    EXPECT_EQ(device->counters().wakeups, 1u);
    EXPECT_EQ(device->counters().chip_info_gets, 1u);
    EXPECT_EQ(slx97_firmware_version, 10005000u);
    EXPECT_EQ(slx97_host_init(&kIo, &tarvel_user_slx97_host_sec_config), VLTR_ERR_INVALID_STATE);

    // From here on the device is the default 2.0.1 (the host reads the version at start-up).
    slx97_firmware_version = 20000001;
}

TEST_F(Slx97Host, ChipInformationAndFirmwareText) {
    slx97_chip_info_t info{};
    ASSERT_EQ(slx97_chip_info_get(&info), VLTR_OK);
    const Bytes raw(reinterpret_cast<uint8_t*>(&info), reinterpret_cast<uint8_t*>(&info) + sizeof info);
    auto ex = device->exchanges_take();
    ASSERT_EQ(ex.size(), 1u);
    EXPECT_EQ(Bytes(ex[0].response.begin() + 4, ex[0].response.end()), raw);
    char text[30];
    EXPECT_EQ(slx97_firmware_info_str_get(&info, text, sizeof text), VLTR_OK);
    EXPECT_STREQ(text, "2.0.1-17#OPEN#ISO7816");
    EXPECT_EQ(slx97_firmware_info_str_get(&info, text, 10), VLTR_ERR_BUFFER_TOO_SMALL);

    SecureElementSettings st;
    st.build_info = 0;
    device->settings_set(st);
    ASSERT_EQ(slx97_chip_info_get(&info), VLTR_OK);
    EXPECT_EQ(slx97_firmware_info_str_get(&info, text, sizeof text), VLTR_OK);
    EXPECT_STREQ(text, "2.0.1-17#CLOSED#");
}

TEST_F(Slx97Host, BlocksAndTheCrc) {
    hsm_crc_init();
    const char* digits = "123456789";
    EXPECT_EQ(hsm_crc_compute(reinterpret_cast<const uint8_t*>(digits), 9), 0x2189);
    EXPECT_EQ(hsm_crc_compute(nullptr, 0), 0);

    // Commands go into blocks 0, 1, ... of 30 bytes; responses are read from as many blocks.
    struct {
        uint16_t cmd_length;
        uint16_t rsp_length;
        std::vector<int> writes, reads;
    } const cases[] = {{30, 12, {0}, {0}}, {31, 61, {0, 1}, {0, 1, 2}}, {4, 30, {0}, {0}}};
    alignas(32) static uint8_t cmd[HSM_MSG_MAX_SIZE], rsp[HSM_MSG_MAX_SIZE];
    for (const auto& c : cases) {
        SecureElementSettings st;
        st.length_msg_type = 1;   // the device's error response (the commands are no real ones)
        st.length_override = c.rsp_length;
        device->settings_set(st);
        std::memset(cmd, 0, sizeof cmd);
        cmd[0] = uint8_t(c.cmd_length);
        cmd[3] = 0x7E;
        uint16_t length = 0;
        device->writes_take();
        device->reads_take();
        ASSERT_EQ(hsm_transport(cmd, c.cmd_length, rsp, &length), VLTR_OK);
        EXPECT_EQ(length, c.rsp_length);
        EXPECT_EQ(device->writes_take(), c.writes) << c.cmd_length;
        EXPECT_EQ(device->reads_take(), c.reads) << c.rsp_length;
    }

    uint8_t block[31] = {};
    EXPECT_EQ(hsm_mac_write(block, 31, 0), VLTR_ERR_INVALID_ARG);
    EXPECT_TRUE(logged("(hsm_mac) hsm_mac_write: Invalid buffer size 31, larger than maximum 30"));
    EXPECT_EQ(hsm_mac_write(block, 30, 64), VLTR_ERR_INVALID_ARG);
    alignas(32) static uint8_t frame[64];
    EXPECT_EQ(hsm_phy_tx(frame + 16, 32, 32), VLTR_ERR_NOT_ALIGNED);
}

TEST_F(Slx97Host, ChecksumsThatDisagreeAreRetried) {
    slx97_chip_info_t info;
    // The command's checksum wrong twice: two full clears, three writes, then success.
    const unsigned crc_errors = stat(SLx97_HOST_STATS_TRANS_CMD_CRC_VALUE_ERROR);
    const auto before = device->counters();
    SecureElementSettings st;
    st.cmd_crc_wrong = 2;
    device->settings_set(st);
    EXPECT_EQ(slx97_chip_info_get(&info), VLTR_OK);
    EXPECT_EQ(device->counters().clears - before.clears, 2u);
    EXPECT_EQ(stat(SLx97_HOST_STATS_TRANS_CMD_CRC_VALUE_ERROR) - crc_errors, 2u);
    EXPECT_EQ(device->counters().executions - before.executions, 1u);

    // The response's checksum wrong three times: 15 after three reads, one execution.
    const unsigned rsp_errors = stat(SLx97_HOST_STATS_TRANS_RSP_CRC_VALUE_ERROR);
    const auto mid = device->counters();
    st = {};
    st.rsp_crc_wrong = 3;
    device->settings_set(st);
    EXPECT_EQ(slx97_chip_info_get(&info), VLTR_ERR_PROTOCOL);
    EXPECT_EQ(stat(SLx97_HOST_STATS_TRANS_RSP_CRC_VALUE_ERROR) - rsp_errors, 3u);
    EXPECT_EQ(device->counters().executions - mid.executions, 1u);

    // A wrong length once: read again, and the right response.
    const unsigned length_errors = stat(SLx97_HOST_STATS_TRANS_RSP_CRC_LENGTH_ERROR);
    st = {};
    st.rsp_length_wrong = 1;
    device->settings_set(st);
    EXPECT_EQ(slx97_chip_info_get(&info), VLTR_OK);
    EXPECT_EQ(stat(SLx97_HOST_STATS_TRANS_RSP_CRC_LENGTH_ERROR) - length_errors, 1u);
}

TEST_F(Slx97Host, OpensslRecomputesTheKeysTagsAndSessionKeys) {
    // The master pair: X9.63 KDF (KDF2) with SHA-256 over label ‖ DSK (fuse words 1 to 8).
    Bytes secret(hsm_keydb_master_label, hsm_keydb_master_label + sizeof hsm_keydb_master_label);
    const auto* dsk = reinterpret_cast<const uint8_t*>(sim::chip::kEfuseTestValue + 1);
    secret.insert(secret.end(), dsk, dsk + 32);
    const slx97_host_sec_key_t master = master_key();
    EXPECT_EQ(openssl("kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt hexsecret:" + hex(secret) + " X963KDF"),
              hex(master.authentication_key.value, 16) + hex(master.encryption_key.value, 16));
    // The device holds the same labels.
    EXPECT_EQ(0, std::memcmp(sim::board::kSecureElementMasterLabel, hsm_keydb_master_label, 4));
    EXPECT_EQ(0, std::memcmp(sim::board::kSecureElementHostNvmLabel, slx97_host_nvm_label, 9));

    // The first authenticated command of 2.x finds no session (36): SESSION_INIT under the
    // master pair, then the command again under the session pair.
    hsm_nvm_config_t nvm{16};
    ASSERT_EQ(hsm_nvm_init(service(), &nvm), VLTR_OK);
    device->exchanges_take();
    hsm_ecc_private_key_info_t info{ECC_CURVE_NIST_P256, HSM_PRIVATE_KEY_TYPE_ISOLATED, HSM_PUBLIC_KEY_ALGORITHM_ECDSA};
    ASSERT_EQ(hsm_ecc_private_key_create(service(), 1, &info), VLTR_OK);
    auto ex = device->exchanges_take();
    ASSERT_EQ(ex.size(), 3u);
    EXPECT_EQ(ex[0].response[3], HSM_MSG_TYPE_ERROR_RSP);
    EXPECT_EQ(ex[0].response[4], 36);
    const Bytes& init = ex[1].command;
    ASSERT_EQ(init.size(), 36u + 15 + 16 + 16);   // padding 15 (e = 33), IV, tag
    EXPECT_EQ(init[2], HSM_SECURITY_TYPE_ENCRYPT_AUTH_MASTER);
    EXPECT_EQ(le16(init.data()), init.size());
    // Its tag: CMAC under the master authentication key over all before it, the header then
    // holding the length without the tag.
    Bytes tagged(init.begin(), init.end() - 16);
    tagged[0] = uint8_t(tagged.size());
    EXPECT_EQ(cmac_of(master.authentication_key, tagged), hex(Bytes(init.end() - 16, init.end())));
    // Decrypted: type 36 and the session keys the host drew, then 15 bytes of 15.
    const Bytes iv(init.end() - 32, init.end() - 16), cipher(init.begin() + 3, init.end() - 32);
    const slx97_host_sec_key_t session = session_key();
    const std::string plain =
        openssl("enc -d -aes-128-cbc -nopad -K " + hex(master.encryption_key.value, 16) + " -iv " + hex(iv) +
                    "",
                cipher, "od -An -tx1");
    std::string padding;
    for (int i = 0; i < 15; ++i) padding += "0f";
    EXPECT_EQ(plain, "24" + hex(session.authentication_key.value, 16) + hex(session.encryption_key.value, 16) + padding);
    // The repeated create: AUTH under the session pair.
    const Bytes& create = ex[2].command;
    ASSERT_EQ(create.size(), 11u + 16);
    Bytes body(create.begin(), create.end() - 16);
    body[0] = 11;
    EXPECT_EQ(cmac_of(session.authentication_key, body), hex(Bytes(create.end() - 16, create.end())));

    // Firmware 1.2.0 tags with the master pair.
    slx97_firmware_version = 10002000;
    SecureElementSettings st;
    st.firmware_version = 10002000;
    device->settings_set(st);
    hsm_ecc_private_key_info_t got{};
    EXPECT_EQ(hsm_ecc_private_key_info_get(service(), 1, &got), VLTR_OK);
    EXPECT_EQ(got.key_curve, ECC_CURVE_NIST_P256);
    ex = device->exchanges_take();
    ASSERT_EQ(ex.size(), 1u);
    body.assign(ex[0].command.begin(), ex[0].command.end() - 16);
    body[0] = 8;
    EXPECT_EQ(cmac_of(master.authentication_key, body), hex(Bytes(ex[0].command.end() - 16, ex[0].command.end())));
    slx97_firmware_version = 20000001;
}

TEST_F(Slx97Host, CommandsAreSecuredToTheirLengths) {
    alignas(32) static uint8_t cmd[HSM_MSG_MAX_SIZE], rsp[HSM_MSG_MAX_SIZE];
    // ENCRYPT_AUTH: 20 bytes become 67 (15 padding, IV, tag); 35 get a full padding block.
    struct {
        size_t length, wire, padding;
    } const cases[] = {{20, 67, 15}, {35, 35 + 16 + 32, 16}};
    const slx97_host_sec_key_t session = session_key();
    for (const auto& c : cases) {
        std::memset(cmd, 0, sizeof cmd);
        cmd[0] = uint8_t(c.length);
        cmd[2] = HSM_SECURITY_TYPE_ENCRYPT_AUTH;
        cmd[3] = 0x7E;
        device->exchanges_take();
        EXPECT_EQ(hsm_security_invoke(cmd, sizeof cmd, c.length, rsp, sizeof rsp), VLTR_OK);
        auto ex = device->exchanges_take();
        ASSERT_EQ(ex.size(), 1u);
        const Bytes& w = ex[0].command;
        ASSERT_EQ(w.size(), c.wire);
        EXPECT_EQ(le16(w.data()), c.wire);
        const Bytes iv(w.end() - 32, w.end() - 16), cipher(w.begin() + 3, w.end() - 32);
        const std::string plain = openssl("enc -d -aes-128-cbc -nopad -K " + hex(session.encryption_key.value, 16) +
                                              " -iv " + hex(iv),
                                          cipher, "od -An -tx1");
        char pad[3];
        std::snprintf(pad, sizeof pad, "%02zx", c.padding);
        std::string expected_tail;
        for (size_t i = 0; i < c.padding; ++i) expected_tail += pad;
        ASSERT_GE(plain.size(), expected_tail.size());
        EXPECT_EQ(plain.substr(plain.size() - expected_tail.size()), expected_tail) << c.length;
    }
    // AUTH: 1905 bytes leave no room for the tag; 1904 go out as 1920.
    std::memset(cmd, 0, sizeof cmd);
    cmd[2] = HSM_SECURITY_TYPE_AUTH;
    cmd[3] = 0x7E;
    const unsigned executions = device->counters().executions;
    EXPECT_EQ(hsm_security_invoke(cmd, sizeof cmd, 1905, rsp, sizeof rsp), VLTR_ERR_OUT_OF_BOUNDS);
    EXPECT_EQ(device->counters().executions, executions);
    cmd[0] = uint8_t(1904 & 0xFF);
    cmd[1] = uint8_t(1904 >> 8);
    device->exchanges_take();
    EXPECT_EQ(hsm_security_invoke(cmd, sizeof cmd, 1904, rsp, sizeof rsp), VLTR_OK);
    auto ex = device->exchanges_take();
    ASSERT_EQ(ex.size(), 1u);
    EXPECT_EQ(ex[0].command.size(), 1920u);
    EXPECT_EQ(le16(ex[0].command.data()), 1920);
}

TEST_F(Slx97Host, SecuredResponsesAreCheckedBeforeUse) {
    // ECIES keys come back ENCRYPT_AUTH under the session pair. An imported key (ENCRYPT_AUTH
    // command) and openssl's ECDH and KDF give the same key.
    const ecc_curve_t curve = ECC_CURVE_NIST_P256;
    const auto own = openssl_peer::generate(curve);
    const auto peer = openssl_peer::generate(curve);
    hsm_ecc_private_key_info_t info{curve, HSM_PRIVATE_KEY_TYPE_ISOLATED, HSM_PUBLIC_KEY_ALGORITHM_ECIES};
    ASSERT_EQ(hsm_ecc_private_key_import(service(), 2, &info, &own.private_key), VLTR_OK);
    uint8_t param[5] = {1, 2, 3, 4, 5};
    std::array<uint8_t, 40> key{};
    ASSERT_EQ(hsm_ecies_key_derive(service(), 2, &peer.public_key, key.data(), key.size(), param, sizeof param),
              VLTR_OK);
    const Bytes shared = openssl_peer::ecdh_x(curve, peer.private_key, own.public_key);
    EXPECT_EQ(openssl("kdf -keylen 40 -kdfopt digest:SHA256 -kdfopt hexsecret:" + hex(shared) +
                      " -kdfopt hexinfo:" + hex(param, sizeof param) + " X963KDF"),
              hex(key.data(), key.size()));
    const auto derived = key;
    EXPECT_EQ(hsm_ecies_key_derive(service(), 2, &peer.public_key, key.data(), 257, nullptr, 0), VLTR_ERR_INVALID_ARG);

    // A wrong tag: 1, nothing decrypted; padding bytes 0 and 17: 15.
    struct {
        unsigned tag_wrong;
        int padding;
        vltr_rc_t rc;
        const char* line;
    } const faults[] = {
        {1, -1, VLTR_ERR_UNSPECIFIED, "(hsm_security) hsm_security_rsp: Response is not authenticated"},
        {0, 0, VLTR_ERR_PROTOCOL, "(hsm_security) hsm_security_rsp: Invalid padding size 0"},
        {0, 17, VLTR_ERR_PROTOCOL, "(hsm_security) hsm_security_rsp: Invalid padding size 17"},
    };
    for (const auto& f : faults) {
        SecureElementSettings st;
        st.rsp_tag_wrong = f.tag_wrong;
        st.rsp_padding_byte = f.padding;
        device->settings_set(st);
        key.fill(0xEE);
        EXPECT_EQ(hsm_ecies_key_derive(service(), 2, &peer.public_key, key.data(), key.size(), nullptr, 0), f.rc);
        EXPECT_TRUE(logged(f.line)) << f.line;
        EXPECT_EQ(key[0], 0xEE);
    }

    // Firmware 1.x sends it ENCRYPT under the master key; before the version is known (or
    // below 1.0.0) such a response is refused.
    SecureElementSettings st;
    st.firmware_version = 10002000;
    device->settings_set(st);
    slx97_firmware_version = 10002000;
    std::array<uint8_t, 40> key1{};
    EXPECT_EQ(hsm_ecies_key_derive(service(), 2, &peer.public_key, key1.data(), key1.size(), param, sizeof param),
              VLTR_OK);
    EXPECT_EQ(key1, derived);
    EXPECT_GT(stat(SLx97_HOST_STATS_TRANS_RSP_ENCRYPT), 0u);
    alignas(32) static uint8_t cmd[HSM_MSG_MAX_SIZE], rsp[HSM_MSG_MAX_SIZE];
    for (uint32_t version : {0u, 9999999u}) {
        // The ECIES command as the message layer builds it, straight to the security layer.
        std::memset(cmd, 0, sizeof cmd);
        cmd[0] = 140;
        cmd[2] = HSM_SECURITY_TYPE_AUTH;
        cmd[3] = HSM_MSG_TYPE_ECIES_KEY_DERIVE_256_CMD;
        cmd[4] = 2;
        fmt_i2osp(peer.public_key.x_coordinate.value, cmd + 8, 8);
        fmt_i2osp(peer.public_key.y_coordinate.value, cmd + 40, 8);
        cmd[72] = 40;
        slx97_firmware_version = version;
        EXPECT_EQ(hsm_security_invoke(cmd, sizeof cmd, 140, rsp, sizeof rsp), VLTR_ERR_PROTOCOL) << version;
        EXPECT_EQ(rsp[2], HSM_SECURITY_TYPE_ENCRYPT);
    }
    slx97_firmware_version = 20000001;
}

TEST_F(Slx97Host, TheHsmTableRunsOnTheDevice) {
    const ecc_curve_t curve = ECC_CURVE_NIST_P256;
    hsm_ecc_private_key_info_t info{curve, HSM_PRIVATE_KEY_TYPE_ISOLATED, HSM_PUBLIC_KEY_ALGORITHM_ECDSA};
    ASSERT_EQ(hsm_ecc_private_key_create(service(), 3, &info), VLTR_OK);
    ecc_point_t q{};
    ASSERT_EQ(hsm_ecc_public_key_get(service(), 3, &q), VLTR_OK);
    const sha_digest_t digest = openssl_peer::digest_for(curve, "a message to sign");
    ecc_fast_verification_signature_t sig{};
    ASSERT_EQ(hsm_ecdsa_sign(service(), 3, &digest, &sig), VLTR_OK);
    EXPECT_TRUE(openssl_peer::verify(curve, q, digest, openssl_peer::x_mod_order(curve, sig.R_point), sig.s_scalar));

    // SIGN_256 for 32-byte digests (41 bytes and the tag), SIGN_384 for 48 (57); 49 never leaves.
    struct {
        size_t size;
        uint8_t type;
        size_t wire;
        vltr_rc_t rc;
    } const sizes[] = {{32, HSM_MSG_TYPE_ECDSA_SIGN_256_CMD, 41 + 16, VLTR_OK},
                       {48, HSM_MSG_TYPE_ECDSA_SIGN_384_CMD, 57 + 16, VLTR_OK},
                       {49, 0, 0, VLTR_ERR_INVALID_ARG}};
    for (const auto& c : sizes) {
        sha_digest_t d = digest;
        d.value_size = c.size;
        device->exchanges_take();
        EXPECT_EQ(hsm_ecdsa_sign(service(), 3, &d, &sig), c.rc) << c.size;
        auto ex = device->exchanges_take();
        if (!c.type) {
            EXPECT_TRUE(ex.empty());
            continue;
        }
        ASSERT_EQ(ex.size(), 1u);
        EXPECT_EQ(ex[0].command[3], c.type);
        EXPECT_EQ(ex[0].command.size(), c.wire);
    }

    // An exhausted session key costs one SESSION_INIT (type 7) and one repetition; a second
    // refusal is returned and logged; an unknown code's text is "N/A".
    SecureElementSettings st;
    st.error_code = 35;
    st.error_msg_type = HSM_MSG_TYPE_ECDSA_SIGN_256_CMD;
    st.error_count = 1;
    device->settings_set(st);
    EXPECT_EQ(hsm_ecdsa_sign(service(), 3, &digest, &sig), VLTR_OK);
    auto ex = device->exchanges_take();
    ASSERT_EQ(ex.size(), 3u);
    EXPECT_EQ(ex[1].command[2], HSM_SECURITY_TYPE_ENCRYPT_AUTH_MASTER);   // SESSION_INIT, encrypted
    EXPECT_EQ(ex[1].response[3], HSM_MSG_TYPE_SESSION_INIT_RSP);
    EXPECT_EQ(ex[2].command[3], HSM_MSG_TYPE_ECDSA_SIGN_256_CMD);
    st.error_count = 2;
    device->settings_set(st);
    EXPECT_EQ(hsm_ecdsa_sign(service(), 3, &digest, &sig), VLTR_ERR_UNSPECIFIED);
    EXPECT_TRUE(logged("(hsm_host) slx97_execute: Session key exhausted (command 14, error 35, internal 4660)"));
    st.error_code = 99;
    st.error_count = 1;
    device->settings_set(st);
    EXPECT_EQ(hsm_ecdsa_sign(service(), 3, &digest, &sig), VLTR_ERR_UNSPECIFIED);
    EXPECT_TRUE(logged("(hsm_host) slx97_execute: N/A (command 14, error 99, internal 4660)"));

    // The device's own usage limit (32 uses) brings one renewal over 40 commands.
    device->settings_set(SecureElementSettings{});
    device->exchanges_take();
    for (int i = 0; i < 40; ++i) ASSERT_EQ(hsm_ecc_public_key_get(service(), 3, &q), VLTR_OK);
    unsigned renewals = 0;
    for (const auto& e : device->exchanges_take()) renewals += e.response[3] == HSM_MSG_TYPE_SESSION_INIT_RSP;
    EXPECT_EQ(renewals, 1u);

    // A certificate request over 3 ranges: 524 bytes, entries 3 to 63 zero.
    ASSERT_EQ(hsm_ecc_private_key_create(service(), 4, &info), VLTR_OK);
    const hsm_cell_range_t ranges[] = {{1, 1}, {3, 1}, {4, 1}};
    hsm_csr_random_prefix_t prefix{};
    device->exchanges_take();
    ASSERT_EQ(hsm_csr_ecdsa_public_keys_sign(service(), 4, ranges, 3, &prefix, &sig), VLTR_OK);
    ex = device->exchanges_take();
    ASSERT_EQ(ex.size(), 1u);
    const Bytes& csr = ex[0].command;
    ASSERT_EQ(csr.size(), 524u + 16);
    EXPECT_EQ(csr[8], 3);
    EXPECT_EQ(csr[12 + 8], 3);   // the second range starts at cell 3
    EXPECT_TRUE(std::all_of(csr.begin() + 12 + 3 * 8, csr.begin() + 524, [](uint8_t b) { return b == 0; }));

    // Multiply-add into cell 5, and its public key is (d·m + a)·G.
    ecc_scalar_t addend{}, multiplier{};
    addend.value[0] = 5;
    multiplier.value[0] = 3;
    ASSERT_EQ(hsm_ecc_private_key_multiply_add(service(), 3, 5, &addend, &multiplier), VLTR_OK);
    ecc_point_t q5{};
    ASSERT_EQ(hsm_ecc_public_key_get(service(), 5, &q5), VLTR_OK);
    ecc_point_t g5 = openssl_peer::multiply_base(curve, addend);
    ecc_point_t expected = openssl_peer::multiply_add(curve, q, multiplier, g5);
    EXPECT_EQ(0, std::memcmp(&expected.x_coordinate, &q5.x_coordinate, sizeof q5.x_coordinate));

    // A capability response of 13 bytes is refused.
    st = {};
    st.length_msg_type = HSM_MSG_TYPE_CAPABILITY_INFO_GET_RSP;
    st.length_override = 13;
    device->settings_set(st);
    hsm_capability_info_t cap{};
    EXPECT_EQ(hsm_capability_info_get(service(), &cap), VLTR_ERR_PROTOCOL);
    device->settings_set(SecureElementSettings{});
    ASSERT_EQ(hsm_capability_info_get(service(), &cap), VLTR_OK);
    EXPECT_EQ(cap.current_num_of_cells, 5u);
    EXPECT_EQ(cap.max_num_of_cell_ranges_for_csr, 64u);

    mibstat_slx97Mib_t mib{};
    mib_service_t* mib_service = nullptr;
    ASSERT_EQ(mib_default_service_get(&mib_service), VLTR_OK);
    ASSERT_EQ(mibstat_get_slx97Mib(mib_service, &mib), VLTR_OK);
    EXPECT_EQ(mib.slx97CmdSecCnt, stat(SLx97_HOST_STATS_TRANS_CMD_AUTH) + stat(SLx97_HOST_STATS_TRANS_CMD_ENCRYPT_AUTH) +
                                      stat(SLx97_HOST_STATS_TRANS_CMD_ENCRYPT_AUTH_MASTER));
}

TEST_F(Slx97Host, AnInternalMasterKeyIsNeverReplaced) {
    const slx97_host_sec_key_t before = master_key();
    slx97_host_sec_key_t other{};
    other.authentication_key.value[0] = 1;
    EXPECT_EQ(slx97_host_sec_init(&other), VLTR_ERR_INVALID_ARG);
    EXPECT_TRUE(logged("(hsm_host) slx97_host_sec_init: Master key should not be provided if internally generated"));
    EXPECT_EQ(slx97_host_sec_init(nullptr), VLTR_OK);
    const slx97_host_sec_key_t after = master_key();
    EXPECT_EQ(0, std::memcmp(&before, &after, sizeof after));
}

TEST_F(Slx97Host, ASilentDeviceTimesOut) {
    // No ready edge: the transfer waits the 15 s limit and gives 8.
    SecureElementSettings st;
    st.no_ready = true;
    device->settings_set(st);
    slx97_chip_info_t info;
    const ULONG before = tx_time_get();
    EXPECT_EQ(slx97_chip_info_get(&info), VLTR_ERR_TIMEOUT);
    EXPECT_GE(tx_time_get() - before, 30000u);
    device->settings_set(SecureElementSettings{});
    EXPECT_EQ(slx97_chip_info_get(&info), VLTR_OK);
}

TEST_F(Slx97Host, AStalledTransferTimesOutAgainInsteadOfStopping) {
    // The SPI controller disabled: its transfer never runs, the SPI wait times out (8), and the
    // next start, refused while that transfer holds the controller, gives 8 too.
    constexpr uint32_t kCr1 = 0x41019000 + 2 * 0x1000 + 0x04;
    chip_write16(kCr1, 0);
    alignas(32) static uint8_t caller[32];
    std::memset(caller, 0x77, sizeof caller);
    EXPECT_EQ(hsm_phy_rx(caller, sizeof caller, 30), VLTR_ERR_TIMEOUT);
    EXPECT_TRUE(logged("(hsm_phy) hsm_phy_spi_wait: Failed to get semaphore after 20 timer ticks"));
    slx97_chip_info_t info;
    EXPECT_EQ(slx97_chip_info_get(&info), VLTR_ERR_TIMEOUT);
    EXPECT_TRUE(logged("(hsm_phy) hsm_phy_tx: Failed to start SPI DMA transfer"));
    // Enabled again, the held transfer ends and the link serves again; the late transfer never
    // wrote into the buffer of the call that had given up on it.
    chip_write16(kCr1, 2);
    for (int i = 0; i < 200 && slx97_chip_info_get(&info) != VLTR_OK; ++i) tx_thread_sleep(10);
    EXPECT_EQ(slx97_chip_info_get(&info), VLTR_OK);
    EXPECT_TRUE(std::all_of(caller, caller + sizeof caller, [](uint8_t b) { return b == 0x77; }));
}
