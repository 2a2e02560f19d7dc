// The WSA signing certificate: the build's pair loads under a new handle that signs WSAs as
// signed data for PSID 135 (tshark's ieee1609dot2 dissector reads them), the certificate is
// self-signed for PSID 135 from 2004; the pair comes from the setting's file when the boot
// parameter names one, and a file that cannot be read or does not hold a pair loads nothing.
#include <gtest/gtest.h>

#include <string>

#include "app/wsa_cert.h"
#include "dot2_test_support.h"
#include "fat_test_support.h"
#include "net_unit.h"
#include "security/dot2/dot2_api.h"
#include "security/dot2/dot2_cert.h"
#include "security/dot2/dot2_cmh.h"

namespace {

using namespace dot2_test;

struct NoParamsAfterwards {
    ~NoParamsAfterwards() { net_unit::params_set({}); }
};

Bytes sign_wsa(uint32_t cmh, const Bytes& body) {
    Bytes out(1480);
    dot2_encode_req_t req{cmh, 1, uint32_t(body.size()), body.data(), 10000, uint32_t(out.size()), out.data()};
    EXPECT_EQ(dot2_encode_msg(DOT2_PSID_WSA, &req), DOT2_OK);
    out.resize(req.out_len);
    return out;
}

TEST(WsaCert, TheBuildsPairSignsWsas) {
    start_library("wsa_cert_test");
    reset_library();
    uint32_t cmh = 99;
    ASSERT_EQ(load_static_wsa_cert(&cmh), 0);
    EXPECT_EQ(cmh, 0u) << "the first handle, the one the demonstration providers sign with";
    Bytes cert(DOT2_CERT_MAX);
    uint32_t len = uint32_t(cert.size());
    ASSERT_EQ(cmh_get_cert_str(cmh, &len, cert.data()), DOT2_OK);
    cert.resize(len);
    const dot2_cert_rec_t rec = parse(cert);
    EXPECT_EQ(rec.issuer_kind, DOT2_ISSUER_SELF);
    EXPECT_EQ(rec.validity_start, 0u);
    ASSERT_EQ(rec.perm_count, 1u);
    EXPECT_EQ(rec.perm_psid[0], DOT2_PSID_WSA);

    const Bytes body = {0x3F, 0x00, 0x00, 0x01, 0x7B, 0x09, 0x00};
    const Bytes msg = sign_wsa(cmh, body);
    ASSERT_GE(msg.size(), 2u);
    EXPECT_EQ(msg[1], 0x81) << "signed data";
    const std::string view = tshark_view(msg);
    EXPECT_NE(view.find("signedData"), std::string::npos) << view;
    EXPECT_NE(view.find("135"), std::string::npos) << view;
}

TEST(WsaCert, ThePairComesFromTheSetting) {
    start_library("wsa_cert_test");
    const std::string state = net_unit::volumes_mount();
    ASSERT_FALSE(state.empty());
    NoParamsAfterwards restore;
    // The build's pair written as the setting (as a deployment would write its own).
    reset_library();
    uint32_t cmh = 0;
    ASSERT_EQ(load_static_wsa_cert(&cmh), 0);
    Bytes cert(DOT2_CERT_MAX);
    uint32_t len = uint32_t(cert.size());
    ASSERT_EQ(cmh_get_cert_str(cmh, &len, cert.data()), DOT2_OK);
    cert.resize(len);
    const std::string key = "a1c067863d4ec39184fde68f7f56f3d748f8c5df7eaa8124691aae9a1e73a0ba";
    struct row {
        const char* name;
        std::string content;
        int rc;
    };
    for (const row& r : {row{"the pair", hex(cert) + "\n" + key + "\n", 0},
                         row{"no key line", hex(cert) + "\n", 1},
                         row{"a short key", hex(cert) + "\n" + key.substr(2) + "\n", 1},
                         row{"not hexadecimal", "zz" + hex(cert) + "\n" + key + "\n", 1}}) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(fat_test::volume_write("B:/wsa.cert", r.content));
        net_unit::params_set({std::string(WSA_CERT_FILE_PARAM) + "=B:/wsa.cert"});
        reset_library();
        cmh = 99;
        EXPECT_EQ(load_static_wsa_cert(&cmh), r.rc);
        if (r.rc == 0) EXPECT_EQ(sign_wsa(cmh, {1, 2, 3})[1], 0x81);
    }
    net_unit::params_set({std::string(WSA_CERT_FILE_PARAM) + "=B:/missing.cert"});
    EXPECT_EQ(load_static_wsa_cert(&cmh), 1);
}

}  // namespace
