// The boot configuration file: its lines as the loader takes or refuses them, the table's
// limits, and saves that never leave a truncated file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "bootparam_fixture.h"
#include "log_capture.h"
#include "tarvel/bootparam/bootconf.h"

namespace bootparam_test {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// The key is cut at BOOTCONF_KEY_MAX characters because a key of full width may have no terminator
// after it, so reading it as a plain C string could run into the bytes behind it. The value is
// read up to its terminator. Order is the table's own, so the tests can compare positions as well
// as contents.
Entries table() {
    Entries out;
    const bootconf_array_t* t = bootconf_array_get();
    for (unsigned i = 0; i < t->num_of_entries; ++i)
        out.emplace_back(std::string(t->entries[i].key, strnlen(t->entries[i].key, BOOTCONF_KEY_MAX)),
                         t->entries[i].value);
    return out;
}

std::string get(const char* key) {
    char value[BOOTCONF_VALUE_MAX + 1];
    size_t size = sizeof value;
    return bootconf_file_get(key, value, &size) == VLTR_OK ? value : "<none>";
}

class BootConf : public Unit {
protected:
    // The base set-up has to run first because it brings up the volume that `load` writes to. The
    // table then starts empty for each test.
    void SetUp() override {
        Unit::SetUp();
        bootconf_init(1);
    }
    // A failed write is recorded but does not stop the helper, so the load still runs and its code
    // is returned.
    vltr_rc_t load(const std::string& text) {
        EXPECT_TRUE(fat_test::volume_write(b_file("boot.conf"), text));
        return bootconf_load("B:/boot.conf");
    }
};

// The widest key and value that are accepted: 32 + 1 for the '=' + 63 gives the 96 characters a
// line may have. The cases below add one character to each in turn to step over the limit.
const std::string kKey32(32, 'k');
const std::string kValue63(63, 'v');

// A refused line does not undo the entries before it, nor stop the lines after it. The return code
// follows the last line: "key =1" followed by "ok=2" gives VLTR_OK with only "ok" stored, while
// "ok=2" followed by "#comment" stores the same entry but returns VLTR_ERR_PROTOCOL. Callers
// therefore can't take VLTR_OK to mean that every line was stored.
TEST_F(BootConf, LinesAreTakenOrRefusedOneByOne) {
    const std::string over_long = "long=" + std::string(120, 'x');
    const std::string widest = kKey32 + "=" + kValue63;   // 96 characters
    struct Case {
        std::string text;
        Entries stored;
        vltr_rc_t rc;
        std::string console;   // part of what the loader printed; empty: nothing printed
    };
    // Blanks before the key and on both sides of the value are dropped, including the '\r' of a
    // CRLF ending, but blanks inside the value stay. Only the first '=' separates, so
    // "path=B:/x=y" keeps the second one in its value. A last line without a newline is still
    // taken.
    const std::vector<Case> cases = {
        {"a=1\n\n   \nb=2\n", {{"a", "1"}, {"b", "2"}}, VLTR_OK, ""},
        {"  k=   spaced value \t\r\n", {{"k", "spaced value"}}, VLTR_OK, ""},
        {"key =1\nok=2\n", {{"ok", "2"}}, VLTR_OK,
         "ERROR bootconf_file.cpp: Char ' ' illegal. Expected '=' between            parameter name and value.\n"},
        {"ok=2\n#comment\n", {{"ok", "2"}}, VLTR_ERR_PROTOCOL, "Char '#' illegal"},
        {"onlykey\n", {}, VLTR_ERR_PROTOCOL,
         "ERROR bootconf_file.cpp: Premature end of line after bootparam key\n"},
        {kKey32 + "k=v\n", {}, VLTR_ERR_INVALID_ARG, "Failed to set " + kKey32 + "k=v. rc = Invalid argument"},
        {"v=" + kValue63 + "v\n", {}, VLTR_ERR_INVALID_ARG, "rc = Invalid argument"},
        {widest + "\nnext=1", {{kKey32, kValue63}, {"next", "1"}}, VLTR_OK, ""},
        {over_long + "\nb=2\n", {{"b", "2"}}, VLTR_OK, "Line 1 is longer than 96 characters"},
        {"b=2\n" + over_long, {{"b", "2"}}, VLTR_ERR_BUFFER_TOO_SMALL, "Line 2 is longer"},
        {"a=1\na=2\n", {{"a", "1"}, {"a", "2"}}, VLTR_OK, ""},   // a repeated key takes a second entry
        {"path=B:/x=y\n", {{"path", "B:/x=y"}}, VLTR_OK, ""},
        {"", {}, VLTR_OK, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // An empty table and a drained console for each case, so that entries and messages of the
        // case before can't satisfy or spoil this one.
        bootconf_init(1);
        take_console();
        EXPECT_EQ(load(c.text), c.rc);
        EXPECT_EQ(table(), c.stored);
        std::string console = take_console();
        // The empty text needs its own exact comparison, since a search for "" succeeds in any
        // output.
        if (c.console.empty())
            EXPECT_EQ(console, "");
        else
            EXPECT_NE(console.find(c.console), std::string::npos) << console;
    }
    bootconf_init(1);
    ASSERT_EQ(load("a=1\na=2\n"), VLTR_OK);
    EXPECT_EQ(get("a"), "1");   // the first of a repeated key answers
}

// Lines k0 to k127 fill the 128 entries; k128 and k129 are dropped, yet the load still returns
// VLTR_OK.
TEST_F(BootConf, AFileOfMoreThan128LinesFillsTheTableAndWarns) {
    std::string text;
    for (int i = 0; i < 130; ++i) text += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    EXPECT_EQ(load(text), VLTR_OK);
    EXPECT_EQ(table().size(), 128u);
    EXPECT_EQ(get("k127"), "127");
    // Comparing the whole output shows that the two surplus lines give one warning, not one each.
    EXPECT_EQ(take_console(), "WARNING bootconf_file.cpp: bootconf array exceeded its limit <128>.");
}

TEST_F(BootConf, AMissingFileIsReported) {
    EXPECT_EQ(bootconf_load("B:/boot.conf"), VLTR_ERR_IO);
    EXPECT_EQ(take_console(), "ERROR bootconf_file.cpp: Couldn't open \"B:/boot.conf\" for reading\n");
}

// A file lost while its backup is there (deleted, or left so by an older firmware's save): the
// backup is loaded, and the log says so once the start-up asks for the report (syslog takes
// warnings only after the load). The file itself, when there, always wins.
TEST_F(BootConf, AMissingFileIsLoadedFromItsBackup) {
    // Only the backup is written; the fresh volume has no boot.conf of its own.
    EXPECT_TRUE(fat_test::volume_write(b_file("boot.conf.bak"), "ipaddr=127.0.0.7\n"));
    ASSERT_EQ(bootconf_load("B:/boot.conf"), VLTR_OK);
    EXPECT_EQ(get("ipaddr"), "127.0.0.7");
    EXPECT_TRUE(log_capture::lines.empty());
    bootconf_load_report();
    // The second call must add nothing: the notice is given once per fallback load.
    bootconf_load_report();
    ASSERT_EQ(log_capture::lines.size(), 1u);
    EXPECT_EQ(log_capture::lines[0],
              "4 (file_replace.cpp) file_replace_load_path: \"B:/boot.conf\" is missing, loading \"B:/boot.conf.bak\"");
    EXPECT_TRUE(fat_test::volume_write(b_file("boot.conf"), "ipaddr=127.0.0.8\n"));
    // Emptied so that the address read next can only come from the second load.
    bootconf_init(1);
    ASSERT_EQ(bootconf_load("B:/boot.conf"), VLTR_OK);
    EXPECT_EQ(get("ipaddr"), "127.0.0.8");
}

TEST_F(BootConf, TheTableKeepsKeysUniqueAndReplacementsWorkWhenFull) {
    for (unsigned i = 0; i < BOOTCONF_MAX_ENTRIES; ++i)
        ASSERT_EQ(bootconf_file_set(("k" + std::to_string(i)).c_str(), "x"), VLTR_OK);
    // A new key needs a free entry and fails, whereas the replacement of "k5" below reuses its
    // entry and succeeds with the size unchanged. Unlike the loader, which appends a repeated key,
    // the setter overwrites.
    EXPECT_EQ(bootconf_file_set("new", "1"), VLTR_ERR_NO_MEMORY);
    ASSERT_EQ(log_capture::lines.size(), 1u);
    EXPECT_EQ(log_capture::lines[0], "3 (bootconf_array.cpp) bootconf_file_set: Failed to set new. rc = Failed to allocate memory");
    EXPECT_EQ(bootconf_file_set("k5", "replaced"), VLTR_OK);
    EXPECT_EQ(get("k5"), "replaced");
    EXPECT_EQ(table().size(), BOOTCONF_MAX_ENTRIES);

    // Removal closes the gap, in order.
    EXPECT_EQ(bootconf_file_set("k1", nullptr), VLTR_OK);
    // Removing a key that is already gone is reported, not ignored.
    EXPECT_EQ(bootconf_file_set("k1", nullptr), VLTR_ERR_NOT_FOUND);
    Entries t = table();
    ASSERT_EQ(t.size(), BOOTCONF_MAX_ENTRIES - 1);
    EXPECT_EQ(t[0].first, "k0");
    EXPECT_EQ(t[1].first, "k2");
    EXPECT_EQ(t.back().first, "k127");
    EXPECT_EQ(bootconf_file_set("new", "1"), VLTR_OK);   // room again

    // The position is checked against the table's limit: 129 is refused.
    EXPECT_EQ(bootconf_array_insert(BOOTCONF_MAX_ENTRIES + 1, "x", "y"), VLTR_ERR_INVALID_ARG);
    char value[4];
    // The value "1" needs 2 bytes with its terminator, so a capacity of 1 fails and 2 succeeds. On
    // success `size` becomes 1, the length without the terminator.
    size_t size = 1;
    EXPECT_EQ(bootconf_file_get("new", value, &size), VLTR_ERR_NO_MEMORY);
    size = 2;
    EXPECT_EQ(bootconf_file_get("new", value, &size), VLTR_OK);
    EXPECT_EQ(size, 1u);
}

class BootConfSave : public BootConf {
protected:
    // Leaves the file and the table different on purpose: the file holds the 33 bytes of `kOld`,
    // the table one replaced and one added entry that would save as 107 bytes. A kept old file, a
    // complete new one and a truncated one can thus be told apart.
    void SetUp() override {
        BootConf::SetUp();
        EXPECT_TRUE(fat_test::volume_write(b_file("boot.conf"), kOld));
        ASSERT_EQ(bootconf_load("B:/boot.conf"), VLTR_OK);
        ASSERT_EQ(bootconf_file_set("ipaddr", "127.0.0.9"), VLTR_OK);
        ASSERT_EQ(bootconf_file_set("syslog_level", std::string(60, '7').c_str()), VLTR_OK);
    }
    std::string file() { return fat_test::volume_read(b_file("boot.conf")); }
    bool exists(const std::string& name) { return fat_test::volume_exists(b_file(name)); }

    const std::string kOld = "baudrate=115200\nipaddr=127.0.0.2\n";
};

TEST_F(BootConfSave, ASaveWritesTheTableAndReadsBack) {
    ASSERT_EQ(bootconf_save("B:/boot.conf"), VLTR_OK);
    // The replaced address keeps its place and the added key goes last, since entries are saved in
    // table order.
    const std::string saved = "baudrate=115200\nipaddr=127.0.0.9\nsyslog_level=" + std::string(60, '7') + "\n";
    EXPECT_EQ(file(), saved);
    EXPECT_FALSE(exists("boot.conf.tmp"));
    bootconf_init(1);
    ASSERT_EQ(bootconf_load("B:/boot.conf"), VLTR_OK);
    EXPECT_EQ(get("ipaddr"), "127.0.0.9");
    ASSERT_EQ(bootconf_save("B:/boot.conf"), VLTR_OK);   // over the file of the first save
    EXPECT_EQ(file(), saved);
}

TEST_F(BootConfSave, ATemporaryFileThatCannotBeOpenedKeepsTheOldFile) {
    // A directory that already has the temporary file's name makes the open fail before anything
    // is written.
    ASSERT_EQ(fm_mkdir(b_file("boot.conf.tmp").c_str()), F_NO_ERROR);
    EXPECT_EQ(bootconf_save("B:/boot.conf"), VLTR_ERR_IO);
    EXPECT_EQ(file(), kOld);
    ASSERT_FALSE(log_capture::lines.empty());
    EXPECT_EQ(log_capture::lines.back(),
              "3 (bootconf_file.cpp) bootconf_save: Couldn't open \"B:/boot.conf.tmp\" for writing");
}

// The volume has no room left for the text.
TEST_F(BootConfSave, AWriteThatFailsKeepsTheOldFile) {
    vltr_rc_t rc = VLTR_OK;
    // The volume is full only while the lambda runs, so the checks below see the normal state
    // again.
    fat_test::with_volume_full("B:", [&] { rc = bootconf_save("B:/boot.conf"); });
    EXPECT_EQ(rc, VLTR_ERR_IO);
    EXPECT_EQ(file(), kOld);
    // The failed save also removes its temporary file.
    EXPECT_FALSE(exists("boot.conf.tmp"));
    ASSERT_FALSE(log_capture::lines.empty());
    EXPECT_EQ(log_capture::lines.back(),
              "3 (bootconf_file.cpp) bootconf_save: Failed to close to file rc = Input/output error");
}

}  // namespace
}  // namespace bootparam_test
