// The rotating-file sink on the FAT volumes: its configuration checks, that it stays off in
// this system, and rotation for a caller that builds its own context.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fat_test_support.h"
#include "net_unit.h"
#include "syslog/syslog_sinks.h"
#include "tarvel/libc/posix_file.h"

namespace {

TEST(RotatingFileSink, ConfigurationIsCheckedAndTheSinkStaysOff) {
    struct {
        rot_log_conf conf;
        int rc;
    } cases[] = {
        {{4096, 10, "trace", ".log", "system"}, 0},
        {{10240, 10, "0123456789", ".txt", "system"}, 0},
        {{10241, 10, "trace", ".log", "system"}, -22},
        {{4096, 10, "01234567890", ".log", "system"}, -22},
        {{4096, 10, "trace", ".logs", "system"}, -22},
        {{4096, 10, nullptr, ".log", "system"}, -22},
        {{4096, 10, "trace", ".log", nullptr}, -22},
    };
    for (const auto& c : cases) EXPECT_EQ(rot_log_check_conf(&c.conf), c.rc);
    EXPECT_EQ(syslog_fat_init(), -12);
    rot_log_conf conf = {4096, 10, "trace", ".log", "system"};
    EXPECT_EQ(rot_log_get_instance(&conf), nullptr);
    EXPECT_EQ(rot_log_write(nullptr, "x"), -22);
}

TEST(RotatingFileSink, RotatesThroughTheNumberedFiles) {
    net_unit::boot({});
    std::string state = net_unit::volumes_mount();
    ASSERT_FALSE(state.empty());
    fs_thread_enable();
    ASSERT_EQ(fw::mkdir("B:/system", 0777), 0);
    rot_log_context ctx{};
    ctx.magic_number = 0x526B38E6;
    ctx.is_used = 1;
    ctx.conf = {20, 3, "trace", ".log", "B:/system"};
    // Ten-byte lines, two to a file; the fourth file's lines are dropped.
    for (const char* line : {"line 0001\n", "line 0002\n", "line 0003\n", "line 0004\n", "line 0005\n",
                             "line 0006\n", "line 0007\n", "line 0008\n"})
        ASSERT_EQ(rot_log_write(&ctx, line), 0) << line;
    rot_log_flush(&ctx);
    std::fclose(static_cast<FILE*>(ctx.fp));   // the volume's file shows its data once closed
    ctx.fp = nullptr;
    EXPECT_EQ(fat_test::volume_read("B:/system/trace00.log"), "line 0007\nline 0008\n");
    EXPECT_EQ(fat_test::volume_read("B:/system/trace01.log"), "line 0005\nline 0006\n");
    EXPECT_EQ(fat_test::volume_read("B:/system/trace02.log"), "line 0003\nline 0004\n");
    ctx.magic_number = 0;
    EXPECT_EQ(rot_log_write(&ctx, "x"), -22);
    ctx.magic_number = 0x526B38E6;
    ctx.current_size = -5;
    EXPECT_EQ(rot_log_write(&ctx, "x"), -5);
    net_unit::run("rm -rf " + state);
}

}  // namespace
