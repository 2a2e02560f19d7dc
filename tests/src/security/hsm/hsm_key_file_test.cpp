// The emulator's key file on a unit's real volume B:, which lives in the NOR flash's image in
// the state folder: the image is readable and writable by its owner only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "bootparam_fixture.h"
#include "ecc_service_start.h"
#include "security/hsm/emulator/hsm_emulator.h"
#include "tarvel/libc/posix_file.h"

namespace {

class HsmKeyFile : public bootparam_test::Unit {
protected:
    static void SetUpTestSuite() { ecc_test::ecc_service_start(); }
};

mode_t host_mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

}  // namespace

TEST_F(HsmKeyFile, KeyFileIsTheOwnersOnly) {
    ASSERT_EQ(fw::mkdir("B:/hsm", 0777), 0);
    hsm_emulator_config_t config{};
    ASSERT_EQ(ecc_default_service_get(&config.ecc_service_ptr), 0u);
    config.nvm_file_path = "B:/hsm/keys.bin";
    hsm_service_t* s = nullptr;
    ASSERT_EQ(hsm_emulator_create(&config, &s), 0u);
    hsm_nvm_config_t nvm{4};
    ASSERT_EQ(hsm_nvm_init(s, &nvm), 0u);
    const hsm_ecc_private_key_info_t key{ECC_CURVE_NIST_P256, HSM_PRIVATE_KEY_TYPE_ISOLATED,
                                         HSM_PUBLIC_KEY_ALGORITHM_ECDSA};
    ASSERT_EQ(hsm_ecc_private_key_create(s, 2, &key), 0u);
    EXPECT_EQ(hsm_service_delete(s), 0u);

    EXPECT_EQ(host_mode(state.path() + "/nor.bin"), 0600u);
    F_STAT st{};
    ASSERT_EQ(fm_stat(b_file("hsm/keys.bin").c_str(), &st), F_NO_ERROR);
    EXPECT_EQ(st.filesize, 4u * 156);
}
