// The unit's FTP server on the trusted IP instance, over the FAT volumes of a state folder, with
// curl as the client: volumes listed in the virtual root, upload, download, folders, rename and
// delete after a checked login; logins without configured credentials, with a wrong password or
// name; paths that try to leave the volumes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "fat_test_support.h"
#include "net_unit.h"
#include "tarvel/net/ftpsrv.h"
#include "tarvel/net/net_ip.h"

namespace {

// Runs the curl program against the unit's FTP server and compares its exit code and output with
// the files found on the volumes. The suite starts the unit and the server once, so the tests
// share one server and one set of volumes, and a file left by one test is there for the next. Only
// the unit's parameters are put back before each test. The last test leaves curl out and calls the
// file system adapter directly, with the same volumes mounted.
const char kPassword[] = "s3cret pass";
std::string digest_hex;   // SHA-256 of kPassword
std::string volumes;      // the state folder

// Reads digest_hex at the time of the call, so the suite has to compute the digest first.
std::vector<std::string> unit_params(bool with_credentials) {
    std::vector<std::string> p = {"ipaddr=127.0.0.2", "netmask=255.0.0.0", "gatewayip=127.0.0.1"};
    if (with_credentials) {
        p.push_back("ftp_admin_user=admin");
        p.push_back("ftp_admin_sha256=" + digest_hex);
    }
    return p;
}

std::string url(const std::string& path = "/") {
    return "ftp://127.0.0.2:" + std::to_string(21 + net_unit::port_offset()) + path;
}

// curl's exit code and output.
struct Curl {
    int code;
    std::string out;
};

// The shell appends "#" and curl's exit code to the output, so "hello from B\n#0\n" splits into
// code 0 and the text before the mark. Searching from the end keeps a "#" in the transferred data
// from being taken for the mark. The arguments go into the shell line as they are, so callers
// quote whatever contains spaces.
Curl curl(const std::string& args, const std::string& user = std::string("admin:") + kPassword) {
    std::string cmd = "curl -s -S --max-time 10 --user '" + user + "' " + args + " 2>/dev/null; echo \"#$?\"";
    std::string out = net_unit::run(cmd);
    size_t hash = out.rfind('#');
    return {std::atoi(out.c_str() + hash + 1), out.substr(0, hash)};
}

bool exists(const std::string& host_path) {
    struct stat st {};
    return ::stat(host_path.c_str(), &st) == 0;
}

class Ftp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // printf adds no newline, so the digest covers the password alone. cut leaves 64 hex
        // digits and a newline, 65 characters, and the newline is dropped below.
        digest_hex = net_unit::run("printf %s '" + std::string(kPassword) + "' | sha256sum | cut -c1-64");
        ASSERT_EQ(digest_hex.size(), 65u);
        digest_hex.pop_back();
        net_unit::boot(unit_params(true));
        net_unit::syslog_start(7);
        ASSERT_EQ(sys_init_trusted_ip(), 0);
        volumes = net_unit::volumes_mount();
        ASSERT_TRUE(fat_test::volume_write("B:/hello.txt", "hello from B\n"));
        ASSERT_EQ(fm_mkdir("B:/sub"), F_NO_ERROR);
        // Lies in the state folder itself, next to the volumes, where only a path that climbs out
        // of a volume could reach it.
        std::ofstream(volumes + "/secret.txt") << "outside every volume\n";
        ftpsrv_config_t config{get_trusted_ip_instance(), get_trusted_ip_pool(), 1};
        ASSERT_EQ(ftpsrv_init(&config), VLTR_OK);
        tx_thread_sleep(10);   // the listen thread starts the server
        ASSERT_EQ(ftpsrv_enabled, 1);
    }
    static void TearDownTestSuite() { net_unit::run("rm -rf " + volumes); }
    // The login test changes the credentials, so each test starts from the full set again.
    void SetUp() override { net_unit::params_set(unit_params(true)); }
};

TEST_F(Ftp, ListsTheVolumesAndTransfersFilesAfterLogin) {
    Curl root = curl("-l " + url("/"));
    ASSERT_EQ(root.code, 0) << root.out;
    EXPECT_EQ(root.out, "A:\nB:\nD:\n");   // C: and E: are not mounted

    Curl dir = curl(url("/B:/"));
    ASSERT_EQ(dir.code, 0);
    EXPECT_NE(dir.out.find("hello.txt"), std::string::npos) << dir.out;
    // rfind from position 0 can match only at the very start, so the first entry listed must be a
    // plain file.
    EXPECT_EQ(dir.out.rfind("-rw", 0), 0u) << dir.out;

    Curl get = curl(url("/B:/hello.txt"));
    ASSERT_EQ(get.code, 0);
    EXPECT_EQ(get.out, "hello from B\n");

    std::string upload = volumes + "/upload-source";
    // 100,000 characters and "end" make 100,003 bytes; the different tail shows that the last
    // piece arrived too.
    std::ofstream(upload) << std::string(100000, 'x') << "end";
    Curl put = curl("--ftp-create-dirs -T " + upload + " " + url("/D:/new/dir/big.bin"));
    ASSERT_EQ(put.code, 0) << put.out;
    // Comparing inside EXPECT_TRUE keeps a failure from printing both long strings.
    EXPECT_TRUE(fat_test::volume_read("D:/new/dir/big.bin") == std::string(100000, 'x') + "end");
    Curl back = curl(url("/D:/new/dir/big.bin"));
    EXPECT_EQ(back.out.size(), 100003u);

    // Passive mode without the extended form, and active mode to the client's own address.
    Curl pasv = curl("--disable-epsv " + url("/B:/hello.txt"));
    EXPECT_EQ(pasv.out, "hello from B\n");
    Curl active = curl("--ftp-port 127.0.0.1 " + url("/B:/hello.txt"));
    EXPECT_EQ(active.out, "hello from B\n");
}

TEST_F(Ftp, RenamesAndDeletesFilesAndFolders) {
    ASSERT_TRUE(fat_test::volume_write("B:/old.txt", "to be renamed"));
    // curl sends the -Q commands in order after the login and before listing the root, and fails
    // if the server refuses one. RNFR and RNTO have to share one call, since the name to be
    // renamed belongs to the session.
    Curl r = curl("-Q 'RNFR /B:/old.txt' -Q 'RNTO /B:/renamed.txt' " + url("/"));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_FALSE(fat_test::volume_exists("B:/old.txt"));
    EXPECT_EQ(fat_test::volume_read("B:/renamed.txt"), "to be renamed");

    Curl d = curl("-Q 'DELE /B:/renamed.txt' -Q 'MKD /B:/folder' -Q 'RNFR /B:/folder' -Q 'RNTO /B:/moved' " + url("/"));
    ASSERT_EQ(d.code, 0) << d.out;
    EXPECT_FALSE(fat_test::volume_exists("B:/renamed.txt"));
    EXPECT_TRUE(fat_test::volume_exists("B:/moved"));
    Curl rm = curl("-Q 'RMD /B:/moved' " + url("/"));
    ASSERT_EQ(rm.code, 0);
    EXPECT_FALSE(fat_test::volume_exists("B:/moved"));

    // Relative names after a change of folder, and a missing file.
    ASSERT_TRUE(fat_test::volume_write("B:/a.txt", "in B"));
    // The name a.txt has no volume of its own, so it is found only if the session keeps the folder
    // set by CWD.
    Curl rel = curl("-Q 'CWD /B:' -Q 'DELE a.txt' " + url("/"));
    EXPECT_EQ(rel.code, 0);
    EXPECT_FALSE(fat_test::volume_exists("B:/a.txt"));
    EXPECT_NE(curl("-Q 'DELE /B:/no-such-file' " + url("/")).code, 0);
}

TEST_F(Ftp, LoginNeedsTheConfiguredNameAndPassword) {
    struct {
        const char* what;
        std::vector<std::string> params;
        std::string user;
        int code;   // curl: 0 in, 67 login denied
    } cases[] = {
        {"right name and password", unit_params(true), std::string("admin:") + kPassword, 0},
        {"wrong password", unit_params(true), "admin:wrong pass", 67},
        {"right password, other name", unit_params(true), std::string("root:") + kPassword, 67},
        {"name in other case", unit_params(true), std::string("Admin:") + kPassword, 67},
        {"no credentials configured", unit_params(false), std::string("admin:") + kPassword, 67},
        {"no credentials, empty password", unit_params(false), "admin:", 67},
        {"empty digest configured", {"ipaddr=127.0.0.2", "ftp_admin_user=admin", "ftp_admin_sha256="}, "admin:", 67},
        {"short digest configured",
         {"ipaddr=127.0.0.2", "ftp_admin_user=admin", "ftp_admin_sha256=" + digest_hex.substr(0, 62)},
         std::string("admin:") + kPassword, 67},
    };
    for (const auto& c : cases) {
        // The server is not restarted between the cases, so a new name or digest has to take
        // effect at the next login.
        net_unit::params_set(c.params);
        Curl r = curl("-l " + url("/"), c.user);
        EXPECT_EQ(r.code, c.code) << c.what;
    }
    std::string log = net_unit::console();
    // Neither the wrong password nor the right one may show up in the console log.
    EXPECT_EQ(log.find("wrong pass"), std::string::npos);
    EXPECT_EQ(log.find(kPassword), std::string::npos);

    // The callback itself.
    net_unit::params_set(unit_params(true));
    // The two passwords differ only in the case of the last letter, so a comparison that ignores
    // case would let the second one in.
    char admin[] = "admin", good[] = "s3cret pass", bad[] = "s3cret pasS";
    EXPECT_EQ(server_login(nullptr, 0, 0, admin, good, nullptr), 0u);
    EXPECT_EQ(server_login(nullptr, 0, 0, admin, bad, nullptr), 67u);
    EXPECT_EQ(server_logout(nullptr, 0, 0, admin, nullptr, nullptr), 0u);
}

TEST_F(Ftp, CommandsBeforeLoginAreRefused) {
    // No USER/PASS: curl's anonymous login is refused, and so is everything after it.
    std::string out = net_unit::run("curl -s --max-time 5 " + url("/B:/hello.txt") + "; echo \"#$?\"");
    // The exact match also shows that no byte of the file came out before the exit code.
    EXPECT_EQ(out, "#67\n");
}

TEST_F(Ftp, NoPathLeavesTheVolumes) {
    // curl decodes the escapes before sending, so %2e%2e arrives as ".." and %5C as a backslash.
    // The list mixes climbing out of a volume, names outside any volume, a lower-case letter, a
    // volume that is not mounted and a second drive after the first.
    const char* hostile[] = {
        "/B:/../secret.txt",
        "/B:/../../secret.txt",
        "/B:/sub/../../../secret.txt",
        "/B:/%2e%2e/secret.txt",
        "/B:/..%5Csecret.txt",
        "/B:%5C..%5C..%5Csecret.txt",
        "/../secret.txt",
        "/secret.txt",
        "/b:/hello.txt",
        "/F:/hello.txt",
        "/B:C:/hello.txt",
        "/etc/passwd",
        "/B:/hello.txt%00.png",
    };
    // nocwd sends the whole path with the file command, multicwd sends one CWD per folder and
    // singlecwd one CWD for all folders, so the server has to resolve the same path in three ways.
    // --path-as-is stops curl from removing the ".." itself.
    const char* methods[] = {"--ftp-method nocwd", "--ftp-method multicwd", "--ftp-method singlecwd"};
    for (const char* method : methods)   // the same ways reach a file inside a volume
        EXPECT_EQ(curl(std::string("--path-as-is ") + method + " " + url("/B:/sub/../hello.txt")).out, "hello from B\n")
            << method;
    for (const char* path : hostile) {
        for (const char* method : methods) {
            Curl r = curl(std::string("--path-as-is ") + method + " " + url(path));
            EXPECT_NE(r.code, 0) << path << " " << method;
            // Checked apart from the exit code, because a transfer could fail after the contents
            // had already gone out.
            EXPECT_EQ(r.out.find("outside every volume"), std::string::npos) << path;
        }
    }
    // Uploads and folders outside the volumes are refused too.
    std::string src = volumes + "/upload-evil";
    std::ofstream(src) << "evil";
    for (const char* path : {"/B:/../evil.txt", "/evil.txt", "/B:/..%5Cevil.txt"}) {
        Curl r = curl("--path-as-is --ftp-method nocwd -T " + src + " " + url(path));
        EXPECT_NE(r.code, 0) << path;
    }
    EXPECT_NE(curl("-Q 'MKD /B:/../escape' " + url("/")).code, 0);
    EXPECT_NE(curl("-Q 'RNFR /B:/hello.txt' -Q 'RNTO /B:/../stolen.txt' " + url("/")).code, 0);
    // An error code alone does not prove that nothing was created, so both places are checked: the
    // host folder outside the volumes, and B:, where the file would land if ".." were simply
    // dropped.
    EXPECT_FALSE(exists(volumes + "/evil.txt"));
    EXPECT_FALSE(exists(volumes + "/escape"));
    EXPECT_FALSE(exists(volumes + "/stolen.txt"));
    for (const char* name : {"B:/evil.txt", "B:/escape", "B:/stolen.txt"}) EXPECT_FALSE(fat_test::volume_exists(name)) << name;
    // The rename with the refused target must leave its source in place.
    EXPECT_TRUE(fat_test::volume_exists("B:/hello.txt"));
}

TEST_F(Ftp, StopAndStartAtRunTime) {
    EXPECT_EQ(ftp_server_start(), VLTR_OK);   // already running
    EXPECT_NE(net_unit::console().find("nx_ftp_server is already enabled"), std::string::npos);
    EXPECT_EQ(ftp_server_stop(), VLTR_OK);
    EXPECT_EQ(ftp_server_stop(), VLTR_OK);
    EXPECT_NE(net_unit::console().find("nx_ftp_server is already disabled"), std::string::npos);
    EXPECT_EQ(curl("-l " + url("/")).code, 7);   // nothing listens
    EXPECT_EQ(ftp_server_start(), VLTR_OK);
    // Gives the server a few ticks to start listening before curl connects.
    tx_thread_sleep(4);
    EXPECT_EQ(curl("-l " + url("/")).code, 0);
    EXPECT_EQ(ftpsrv_init(nullptr), VLTR_ERR_INVALID_ARG);
}

}  // namespace

namespace {

// The adapter's own rules, called as the server calls them (on the FAT volumes above).
TEST_F(Ftp, AdapterLocalPathsListingAndFiles) {
    FX_MEDIA media{};
    FX_LOCAL_PATH lp{};
    struct {
        const char* path;
        UINT rc;
    } paths[] = {
        {"/", FX_SUCCESS}, {"\\", FX_SUCCESS}, {"/B:", FX_SUCCESS}, {"/B:/", FX_SUCCESS}, {"/B:/sub", FX_SUCCESS},
        {"/F:", FX_INVALID_PATH}, {"/b:", FX_INVALID_PATH}, {"/B", FX_INVALID_PATH}, {"/Bx", FX_INVALID_PATH},
        {"/B:x", FX_INVALID_PATH}, {"sub", FX_SUCCESS},
    };
    // An absolute path must be the root or a mounted volume's upper-case letter and a colon,
    // followed by the end or a slash: "/B:" passes, "/B" and "/B:x" do not. A relative name such
    // as "sub" is accepted.
    for (const auto& c : paths) EXPECT_EQ(fx_directory_local_path_set(&media, &lp, const_cast<CHAR*>(c.path)), c.rc) << c.path;
    EXPECT_EQ(fx_directory_local_path_set(&media, nullptr, const_cast<CHAR*>("/")), FX_INVALID_PATH);

    // The virtual root lists the mounted volumes, then no more entries.
    ASSERT_EQ(fx_directory_local_path_set(&media, &lp, const_cast<CHAR*>("/")), FX_SUCCESS);
    // Changing folder takes two calls: the first fills lp, the second is given the path from it.
    ASSERT_EQ(fx_directory_local_path_restore(&media, lp.ftp_path), FX_SUCCESS);
    CHAR name[FX_MAX_LONG_NAME_LEN];
    UINT attr = 0, y, mo, d, h, mi, s;
    ULONG size = 0;
    std::string seen;
    UINT rc = fx_directory_first_full_entry_find(&media, name, &attr, &size, &y, &mo, &d, &h, &mi, &s);
    while (rc == FX_SUCCESS) {
        EXPECT_EQ(attr, FX_DIRECTORY);
        seen += std::string(name) + " ";
        rc = fx_directory_next_full_entry_find(&media, name, &attr, &size, &y, &mo, &d, &h, &mi, &s);
    }
    EXPECT_EQ(rc, FX_NO_MORE_ENTRIES);
    // Each name is followed by a space, so this fixes the order and the number of volumes as well.
    EXPECT_EQ(seen, "A: B: D: ");

    // Into a volume and back up to the virtual root with "..".
    ASSERT_EQ(fx_directory_local_path_set(&media, &lp, const_cast<CHAR*>("/B:/")), FX_SUCCESS);
    ASSERT_EQ(fx_directory_local_path_restore(&media, lp.ftp_path), FX_SUCCESS);
    CHAR* where = nullptr;
    ASSERT_EQ(fx_directory_local_path_get(&media, &where), FX_SUCCESS);
    EXPECT_STREQ(where, "/B:/");
    ASSERT_EQ(fx_directory_local_path_set(&media, &lp, const_cast<CHAR*>("..")), FX_SUCCESS);
    ASSERT_EQ(fx_directory_local_path_restore(&media, const_cast<CHAR*>("..")), FX_SUCCESS);
    ASSERT_EQ(fx_directory_local_path_get(&media, &where), FX_SUCCESS);
    EXPECT_STREQ(where, "/");

    // Files: modes, end of file, a second close, truncate and seek that do their work.
    FX_FILE f{};
    // The file exists, so the refusal comes from the mode 2.
    EXPECT_EQ(fx_file_open(&media, &f, const_cast<CHAR*>("/B:/hello.txt"), 2), FX_NOT_FOUND);
    ASSERT_EQ(fx_file_open(&media, &f, const_cast<CHAR*>("/B:/adapter.bin"), FX_OPEN_FOR_WRITE), FX_SUCCESS);
    EXPECT_EQ(f.fx_file_current_file_size, 0u);
    char data[] = "0123456789";
    ASSERT_EQ(fx_file_write(&f, data, 10), FX_SUCCESS);
    EXPECT_EQ(f.fx_file_current_file_size, 10u);
    // Cuts "0123456789" down to "0123", which the reads after reopening depend on.
    EXPECT_EQ(fx_file_truncate(&f, 4), FX_SUCCESS);
    EXPECT_EQ(fx_file_close(&f), FX_SUCCESS);
    EXPECT_EQ(fx_file_close(&f), FX_SUCCESS);   // the descriptor is closed once
    ASSERT_EQ(fx_file_open(&media, &f, const_cast<CHAR*>("/B:/adapter.bin"), FX_OPEN_FOR_READ), FX_SUCCESS);
    EXPECT_EQ(f.fx_file_current_file_size, 4u);
    EXPECT_EQ(fx_file_seek(&f, 2), FX_SUCCESS);
    char got[16] = {};
    ULONG n = 0;
    ASSERT_EQ(fx_file_read(&f, got, sizeof got, &n), FX_SUCCESS);
    // From offset 2 of the 4 bytes only "23" is left, so a short read is a success; end of file is
    // reported by the next read, with a count of 0.
    EXPECT_EQ(std::string(got, n), "23");
    EXPECT_EQ(fx_file_read(&f, got, sizeof got, &n), FX_END_OF_FILE);
    EXPECT_EQ(n, 0u);
    // Counts back from the end: 4 - 3 = 1, so the read starts at the "1".
    EXPECT_EQ(fx_file_relative_seek(&f, 3, FX_SEEK_END), FX_SUCCESS);
    ASSERT_EQ(fx_file_read(&f, got, sizeof got, &n), FX_SUCCESS);
    EXPECT_EQ(std::string(got, n), "123");
    EXPECT_EQ(fx_file_close(&f), FX_SUCCESS);
    // A descriptor of -1 stands for a file that was not opened.
    FX_FILE unopened{-1, 0};
    EXPECT_EQ(fx_file_read(&unopened, got, sizeof got, &n), FX_NOT_OPEN);
    EXPECT_EQ(fx_file_write(&unopened, got, 1), FX_NOT_OPEN);
    EXPECT_EQ(fx_file_truncate(&unopened, 0), FX_OPERATION_FAILED);   // refused, not pretended
    EXPECT_EQ(fx_file_seek(&unopened, 0), FX_OPERATION_FAILED);
    EXPECT_EQ(fx_file_attributes_read(&media, nullptr, &attr), FX_OPERATION_FAILED);
    EXPECT_EQ(fx_file_attributes_read(&media, const_cast<CHAR*>("/D:"), &attr), FX_SUCCESS);
    // Asked for by path, a volume is FX_VOLUME, while the root listing above gives it as
    // FX_DIRECTORY.
    EXPECT_EQ(attr, FX_VOLUME);
    EXPECT_EQ(fx_convert_posix_time(nullptr, &y, &mo, &d, &h, &mi, &s), FX_PTR_ERROR_TIME);
    time_t t = 1700000000;   // 2023-11-14 22:13:20 UTC
    ASSERT_EQ(fx_convert_posix_time(&t, &y, &mo, &d, &h, &mi, &s), FX_SUCCESS);
    // Packs the date into one number: 2023 * 10000 + 11 * 100 + 14 = 20231114.
    EXPECT_EQ(y * 10000 + mo * 100 + d, 20231114u);
    EXPECT_EQ(h * 10000 + mi * 100 + s, 221320u);
}

}  // namespace
