/*
 * Gives each boot-parameter test a fresh set of volumes, no boot loader area and an empty captured
 * console. The models and file system software are brought up once per process, and later set-ups
 * only reinitialise the file system. Console output goes through a device whose write hook appends
 * to one shared string, which `take_console` hands out and empties. Tear-down detaches that
 * device.
 */
#include "bootparam_fixture.h"

#include <cstdio>
#include <cstring>

#include "fat_api.h"
#include "sim_chip.h"
#include "sim_fs.h"
#include "sim_host.h"
#include "tarvel/bootparam/bootparam_shm.h"
#include "tarvel/fs/safefat.h"
#include "tarvel/libc/posix_file.h"
#include "log_capture.h"

namespace bootparam_test {

namespace {

std::string console;

int console_write(posix_file_t*, const void* buf, size_t n) {
    console.append(static_cast<const char*>(buf), n);
    return static_cast<int>(n);
}
posix_file_t console_device{console_write, nullptr, nullptr, nullptr, nullptr, nullptr, 1};

}  // namespace

void set_area(const std::vector<std::string>& entries, bool present) {
    auto* area = reinterpret_cast<char*>(uintptr_t(sim::host::kBootParamArea));
    // Entries lie back to back, each with its terminator: "a=1" takes bytes 0 to 3, so "b=2"
    // starts at 4. The count is passed separately, and address 0 means no area.
    size_t used = 0;
    for (const std::string& e : entries) {
        std::memcpy(area + used, e.c_str(), e.size() + 1);
        used += e.size() + 1;
    }
    early_bootparam_init(present ? sim::host::kBootParamArea : 0, static_cast<uint32_t>(entries.size()));
}

std::string take_console() {
    std::string text;
    text.swap(console);
    return text;
}

void Unit::SetUp() {
    static bool software_up = false;
    if (!software_up) {
        // Internal SRAM (the boot loader's area and record) and the chip the kit's clock reads.
        sim::host::map_scratch_sram(true);
        sim::chip::install_models();
        ASSERT_EQ(safeFAT_sw_init(), VLTR_OK);
        software_up = true;
    } else {
        ASSERT_EQ(fn_init(), F_NO_ERROR);
    }
    set_area({}, false);
    sim::fs::set_state_dir(state.path());
    fat_test::flash_install(state.path());
    ASSERT_EQ(safeFAT_init(), VLTR_OK);
    posix_stdio_all_set(&console_device);
    // Drops whatever the start-up printed.
    take_console();
    log_capture::lines.clear();
}

void Unit::TearDown() { posix_stdio_all_set(nullptr); }

}  // namespace bootparam_test

// The fixture's units log into the capture, without the syslog sinks: no file sink to open.
int syslog_fat_init() { return 0; }
