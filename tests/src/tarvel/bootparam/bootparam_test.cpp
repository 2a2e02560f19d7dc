// The boot-parameter store: the boot loader's area as it is read, and the choice between the
// area and the boot configuration file.

#include <gtest/gtest.h>

#include <string>

#include "bootparam_fixture.h"
#include "tarvel/bootparam/bootconf.h"
#include "tarvel/bootparam/bootparam.h"
#include "tarvel/bootparam/bootparam_shm.h"

namespace bootparam_test {
namespace {

using Area = Unit;

struct Read {
    vltr_rc_t rc;
    std::string value;
    size_t size;
};

Read shm(const char* name, size_t capacity) {
    char value[80] = "untouched";
    size_t size = capacity;
    vltr_rc_t rc = bootparam_shm_get(name, value, &size);
    return {rc, rc == VLTR_OK ? value : "", size};
}

TEST_F(Area, EntriesAnswerByWholeNameInOrder) {
    set_area({"baudrate=57600", "empty=", "eq=a=b", "baud=1", "eq=second", "x=y"});
    struct Case {
        const char* name;
        size_t capacity;
        vltr_rc_t rc;
        const char* value;
        size_t size;
    };
    const Case cases[] = {
        {"baudrate", 80, VLTR_OK, "57600", 6},
        {"baud", 80, VLTR_OK, "1", 2},           // not the prefix of "baudrate"
        {"empty", 80, VLTR_OK, "", 1},
        {"eq", 80, VLTR_OK, "a=b", 4},           // the first entry of the name, '=' kept in the value
        {"x", 1, VLTR_ERR_NO_MEMORY, "", 1},     // a one-character value needs 2 bytes
        {"x", 2, VLTR_OK, "y", 2},
        {"baudrat", 80, VLTR_ERR_INVALID_ARG, "", 80},
        {"empty", 0, VLTR_ERR_INVALID_ARG, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " capacity " + std::to_string(c.capacity));
        Read r = shm(c.name, c.capacity);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.value, c.value);
        EXPECT_EQ(r.size, c.size);
    }
    set_area({}, true);
    EXPECT_EQ(shm("baudrate", 80).rc, VLTR_ERR_INVALID_ARG);   // an area of no entries
    set_area({}, false);
    EXPECT_EQ(shm("baudrate", 80).rc, VLTR_ERR_INVALID_ARG);   // no area
}

TEST_F(Area, TheAreaIsTheStoreWhenTheBootLoaderHandsOneOver) {
    set_area({"syslog_level=6"});
    bootparam_handler_init();
    EXPECT_EQ(bootconf_enabled(), 0);
    char value[8];
    size_t size = sizeof value;
    ASSERT_EQ(bootparam_get("syslog_level", value, &size), VLTR_OK);
    EXPECT_STREQ(value, "6");
    EXPECT_EQ(bootparam_set("syslog_level", "7"), VLTR_ERR_NOT_SUPPORTED);
    // The file is not read then, even when it exists.
    EXPECT_TRUE(fat_test::volume_write(b_file("boot.conf"), "syslog_level=3\n"));
    EXPECT_EQ(bootconf_load("B:/boot.conf"), VLTR_OK);
    size = sizeof value;
    ASSERT_EQ(bootparam_get("syslog_level", value, &size), VLTR_OK);
    EXPECT_STREQ(value, "6");
}

TEST_F(Area, WithoutAnAreaTheFileIsTheStore) {
    set_area({}, false);
    bootparam_handler_init();
    EXPECT_EQ(bootconf_enabled(), 1);
    EXPECT_TRUE(fat_test::volume_write(b_file("boot.conf"), "syslog_level=3\n"));
    ASSERT_EQ(bootconf_load("B:/boot.conf"), VLTR_OK);
    char value[8];
    size_t size = sizeof value;
    ASSERT_EQ(bootparam_get("syslog_level", value, &size), VLTR_OK);
    EXPECT_STREQ(value, "3");
    EXPECT_EQ(size, 1u);   // the file store gives the length without the terminator
    EXPECT_EQ(bootparam_set("syslog_level", "7"), VLTR_OK);
    size = sizeof value;
    ASSERT_EQ(bootparam_get("syslog_level", value, &size), VLTR_OK);
    EXPECT_STREQ(value, "7");
    size = sizeof value;
    EXPECT_EQ(bootparam_get("baudrate", value, &size), VLTR_ERR_NOT_FOUND);
}

}  // namespace
}  // namespace bootparam_test
