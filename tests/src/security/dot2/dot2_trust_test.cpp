// The trust list: a chain verifies only when it ends in a root the unit trusts. The list is the
// build's default root, or the roots in the file on B: that the boot parameter names; a file
// that cannot be read whole trusts nothing. The receiver here knows nothing but the message and
// its list: handles and caches are forgotten before each decoding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dot2_test_support.h"
#include "fat_test_support.h"
#include "net_unit.h"
#include "security/dot2/dot2_api.h"
#include "security/dot2/dot2_cert.h"
#include "security/dot2/dot2_trust.h"
#include "security/dot2/dot2_verify.h"

namespace {

using namespace dot2_test;

Bytes sign(uint32_t cmh) {
    const Bytes payload{7, 7, 7};
    Bytes out(1024);
    dot2_encode_req_t req{cmh, 1, uint32_t(payload.size()), payload.data(), 10000, uint32_t(out.size()), out.data()};
    EXPECT_EQ(dot2_encode_msg(DOT2_PSID_BSM, &req), DOT2_OK);
    out.resize(req.out_len);
    return out;
}

dot2_rc_t verify(const Bytes& msg) {
    reset_library();
    set_system_time(true);
    Bytes payload(64);
    dot2_decode_req_t req{1, uint32_t(msg.size()), msg.data(), uint32_t(payload.size()), payload.data(), 0, 0, 0};
    return dot2_decode_msg(DOT2_PSID_BSM, &req);
}

// The default list again, whatever a case left behind.
struct DefaultListAfterwards {
    ~DefaultListAfterwards() {
        net_unit::params_set({});
        dot2_trust_list_load();
    }
};

TEST(Dot2Trust, ChainsEndInARootOnTheList) {
    start_library("dot2_trust_test");
    const std::string state = net_unit::volumes_mount();
    ASSERT_FALSE(state.empty());
    DefaultListAfterwards restore;
    dot2_set_attach_cert_interval_ms(0);   // the signer's certificate in every message

    // A unit's own root (self-signed, five years) signing itself, and a leaf of the default root.
    reset_library();
    set_system_time(true);
    const Cert own = generate(32);
    const Bytes own_msg = sign(own.cmh);
    reset_library();
    set_system_time(true);
    const Cert default_root = install_default_root();
    const Bytes leaf_msg = sign(generate(32).cmh);
    Bytes forged = own.bytes;
    forged[forged.size() - 1] ^= 1;   // the root's s

    // A leaf whose root is not listed has no known issuer at all (36); a root the message
    // carries that is not listed is an unknown signer (28).
    constexpr dot2_rc_t kNoIssuer = DOT2_E_NO_ISSUER;
    const std::string ok_list = "# roots of this unit\n\n" + hex(own.bytes) + "\n";
    struct Case {
        const char* what;
        const char* param;   // the boot parameter's value, or none
        std::string file;    // written to B:/trust.txt unless empty
        dot2_rc_t load, leaf, own;
    } cases[] = {
        {"no parameter: the default root", nullptr, "", DOT2_OK, DOT2_OK, DOT2_E_UNKNOWN_SIGNER},
        {"a list with the unit's own root", "B:/trust.txt", ok_list, DOT2_OK, kNoIssuer, DOT2_OK},
        {"both roots, no end of line", "B:/trust.txt", hex(default_root.bytes) + "\n" + hex(own.bytes), DOT2_OK,
         DOT2_OK, DOT2_OK},
        {"a named file that is missing", "B:/none.txt", "", DOT2_E_CERT_NOT_FOUND, kNoIssuer, DOT2_E_UNKNOWN_SIGNER},
        {"a file outside B:", "D:/trust.txt", ok_list, DOT2_E_INVALID_ARG, kNoIssuer, DOT2_E_UNKNOWN_SIGNER},
        {"an odd hex digit", "B:/trust.txt", hex(default_root.bytes) + "\n" + hex(own.bytes) + "0\n",
         DOT2_E_MALFORMED, kNoIssuer, DOT2_E_UNKNOWN_SIGNER},
        {"a certificate cut short", "B:/trust.txt", hex(default_root.bytes).substr(0, 100) + "\n",
         DOT2_E_MALFORMED, kNoIssuer, DOT2_E_UNKNOWN_SIGNER},
        {"a line longer than any certificate", "B:/trust.txt", std::string(2 * DOT2_CERT_MAX + 10, 'a') + "\n",
         DOT2_E_MALFORMED, kNoIssuer, DOT2_E_UNKNOWN_SIGNER},
        {"a root whose signature fails", "B:/trust.txt", hex(default_root.bytes) + "\n" + hex(forged) + "\n",
         DOT2_E_BAD_SIGNATURE, kNoIssuer, DOT2_E_UNKNOWN_SIGNER},
    };
    for (const Case& k : cases) {
        if (!k.file.empty()) {
            ASSERT_TRUE(fat_test::volume_write("B:/trust.txt", k.file));
        }
        net_unit::params_set(k.param ? std::vector<std::string>{std::string(DOT2_TRUST_LIST_PARAM) + "=" + k.param}
                                     : std::vector<std::string>{});
        EXPECT_EQ(dot2_trust_list_load(), k.load) << k.what;
        EXPECT_EQ(verify(leaf_msg), k.leaf) << k.what;
        EXPECT_EQ(verify(own_msg), k.own) << k.what;
    }

    // A certificate that is not self-signed is no root.
    reset_library();
    install_default_root();
    const Cert leaf = generate(32);
    ASSERT_TRUE(fat_test::volume_write("B:/trust.txt", hex(leaf.bytes) + "\n"));
    net_unit::params_set({std::string(DOT2_TRUST_LIST_PARAM) + "=B:/trust.txt"});
    EXPECT_EQ(dot2_trust_list_load(), DOT2_E_UNKNOWN_SIGNER);
    EXPECT_EQ(verify(leaf_msg), kNoIssuer);
    net_unit::run("rm -rf " + state);
}

// A leaf whose issuer is known nowhere is refused by the chain walk (36), also when the cache is
// full of certificates that strangers sent before: those give way to the leaf, so it is known.
TEST(Dot2Trust, AnIssuerKnownNowhereIs36AfterACacheFullOfStrangers) {
    start_library("dot2_trust_test");
    dot2_set_attach_cert_interval_ms(0);
    std::vector<Bytes> strangers;
    for (int i = 0; i < 20; ++i) {
        reset_library();
        set_system_time(true);
        strangers.push_back(generate(32).bytes);   // self-signed, valid for five years
    }
    reset_library();
    set_system_time(true);
    generate(32);                                   // a root of the sender's own
    const Bytes leaf_msg = sign(generate(32).cmh);  // a leaf it issued
    reset_library();
    set_system_time(true);
    for (const Bytes& c : strangers) {
        const dot2_cert_rec_t rec = parse(c);
        ASSERT_EQ(cm_add_cert(c.data(), uint32_t(c.size()), &rec), DOT2_OK);
    }
    Bytes payload(64);
    dot2_decode_req_t req{1, uint32_t(leaf_msg.size()), leaf_msg.data(), uint32_t(payload.size()), payload.data(), 0, 0, 0};
    EXPECT_EQ(dot2_decode_msg(DOT2_PSID_BSM, &req), DOT2_E_NO_ISSUER);
}

// The default root is what the build says: self-signed, its signature verifies under its own
// key (openssl is the judge), P-256, every PSID, from 2016-03-01 for forty years.
TEST(Dot2Trust, DefaultRoot) {
    start_library("dot2_trust_test");
    uint32_t len = 0;
    const uint8_t* p = dot2_default_root(&len);
    const Bytes root(p, p + len);
    const dot2_cert_rec_t rec = parse(root);
    EXPECT_EQ(rec.issuer_kind, DOT2_ISSUER_SELF);
    EXPECT_EQ(rec.perm_count, 0u);
    EXPECT_EQ(rec.validity_start, DOT2_DEFAULT_VALIDITY_START);
    EXPECT_EQ(rec.duration_kind, DOT2_DURATION_YEARS);
    EXPECT_EQ(rec.duration, 40);
    // SHA-256(ToBeSignedCertificate) || SHA-256(""), signed with r and s at the end.
    const size_t tbs_at = 5, tbs_end = len - 66;
    Bytes input = sha256(Bytes(root.begin() + tbs_at, root.begin() + tbs_end));
    const Bytes empty_hash = sha256({});
    input.insert(input.end(), empty_hash.begin(), empty_hash.end());
    EXPECT_TRUE(openssl_verifies(rec.verify_key, input, root.data() + len - 64, root.data() + len - 32));
}

}  // namespace
