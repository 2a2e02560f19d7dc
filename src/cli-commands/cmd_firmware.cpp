// firmware update: a uImage file is read whole into a 2 MiB buffer, checked and written over
// the main firmware partition. One update runs at a time: a second one is refused.
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "cli-commands/cli_commands.h"
#include "tarvel/firmware/fw_uimage.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/libc/posix_file.h"
#include "tarvel/nvm/norfl_part.h"

namespace {

// The handler claims the image buffer, and the update then runs as one chain in which a failed
// step prints its reason and returns -1. The size limits are tested on the file's status before it
// is opened, and the uImage check comes before the partition is rewritten, so a file refused by
// these tests leaves the flash as it was. Two small guard types give back the claim and the
// descriptor on whichever return is taken.
constexpr size_t kImageMax = 2 * 1024 * 1024;
constexpr norfl_part_num_t kMainPartition = 0;

uint8_t g_image[kImageMax];
std::atomic<bool> g_busy{false};

// Holds the buffer for one update; `held` is false when another update has it.
struct update_claim {
    // exchange returns the old flag: false means the buffer was free and is now ours, true that
    // another update has it.
    bool held = !g_busy.exchange(true);
    ~update_claim() {
        // A refused claim must leave the flag alone, or it would free the buffer under the running
        // update.
        if (held) g_busy = false;
    }
};

struct fd_closer {
    int fd;
    ~fd_closer() {
        if (fd >= 0) fw::close(fd);
    }
};

int update(cli_instance_t* cli, const char* path) {
    struct stat st{};
    if (fw::stat(path, &st) != 0) {
        cli_print(cli, "stat failed, errno: %d", errno);
        return -1;
    }
    norfl_part_table_t table;
    // Preset, so the size test below reads a defined value even from an entry the call does not
    // fill.
    for (norfl_part_info_t& p : table.part_info) p = {0xFFFFFFFFu, 0, 0};
    vltr_rc_t rc = norfl_part_table_read(&table);
    if (rc != VLTR_OK) {
        cli_print(cli, "norfl_part_table_read: %s", vltr_rc_to_str(rc));
        return -1;
    }
    const size_t size = size_t(st.st_size);
    if (size > table.part_info[kMainPartition].part_size) {
        cli_print(cli, "Image of %zu bytes exceeds the firmware partition (%lu bytes)", size,
                  static_cast<unsigned long>(table.part_info[kMainPartition].part_size));
        return -1;
    }
    if (size > kImageMax) {
        cli_print(cli, "Image of %zu bytes exceeds the image buffer (%zu bytes)", size, kImageMax);
        return -1;
    }
    fd_closer file{fw::open(path, O_RDONLY)};
    if (file.fd < 0) {
        cli_print(cli, "Could not open file %s, errno: %d", path, errno);
        return -1;
    }
    size_t got = 0;
    // A read may return fewer bytes than asked, so the loop goes on where the last one ended. A
    // file that shrank after stat gives 0 and is caught by the length test below.
    while (got < size) {
        ssize_t n = fw::read(file.fd, g_image + got, size - got);
        if (n < 0) {
            cli_print(cli, "read failed, errno: %d", errno);
            return -1;
        }
        if (n == 0) break;
        got += size_t(n);
    }
    if (got != size) {
        cli_print(cli, "Short read: %zu of %zu bytes", got, size);
        return -1;
    }
    if (!fw_uimage_valid(g_image, size)) {
        cli_print(cli, "fw_uimage_valid returned false");
        return -1;
    }
    cli_print(cli, "Flashing...");
    rc = norfl_part_rewrite(kMainPartition, g_image, size);
    if (rc != VLTR_OK) {
        cli_print(cli, "norfl_part_rewrite: %s", vltr_rc_to_str(rc));
        return -1;
    }
    cli_print(cli, "Firmware updated successfully! Please reboot the device.");
    return 0;
}

}  // namespace

int cli_cmd_firmware_update(cli_instance_t* cli, const char* command, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "usage: %s <fw_image>\n* Example: %s D:/ref.img", command, command);
        return 0;
    }
    if (argc < 1) {
        cli_print(cli, "Insufficient parameters");
        return -1;
    }
    // Held until this function returns, so the buffer stays claimed through the flash write.
    update_claim claim;
    if (!claim.held) {
        cli_print(cli, "Another firmware update is running; try again when it has finished");
        return -1;
    }
    return update(cli, argv[0]);
}
