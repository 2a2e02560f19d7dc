// The firmware image check against images made by U-Boot's own mkimage.

#include "tarvel/firmware/fw_uimage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crc/crc.h"
#include "log_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An image of `data` made by mkimage (legacy format, no compression).
Bytes make_image(const std::string& data) {
    namespace fs = std::filesystem;
    // The process id keeps test programs that run at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("uimage-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The temporary stream is destroyed at the end of this statement, so the data is written and
    // closed before mkimage reads it.
    std::ofstream(dir / "data.bin", std::ios::binary) << data;
    std::string cmd = "mkimage -A arm -O linux -T firmware -C none -a 0 -e 0 -n stationfw -d '" +
                      (dir / "data.bin").string() + "' '" + (dir / "fw.img").string() + "' >/dev/null";
    // A function that returns a value cannot use ASSERT, so a failed mkimage is noted here and the
    // image comes back empty.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(dir / "fw.img", std::ios::binary);
    Bytes image{std::istreambuf_iterator<char>(in), {}};
    fs::remove_all(dir);
    return image;
}

int check(const Bytes& image) { return fw_uimage_valid(image.data(), image.size()); }

TEST(FwUimage, ImagesFromMkimage) {
    const Bytes good = make_image(std::string(5000, 'F') + "irmware");
    // Stops when mkimage made nothing, before the fixed offsets below index into the image.
    ASSERT_GT(good.size(), 64u);
    const Bytes copy = good;
    EXPECT_EQ(check(good), 1);
    EXPECT_EQ(good, copy);   // only read

    struct Case {
        const char* what;
        Bytes image;
        const char* log;   // the refusal's log line, or none
    };
    // Works on a copy, so each case differs from the good image in one bit.
    auto flip = [&](size_t at, uint8_t bit) {
        Bytes b = good;
        b[at] ^= bit;
        return b;
    };
    // Reverses the four magic bytes: 27 05 19 56 becomes 56 19 05 27, the value the log line
    // quotes.
    Bytes little_endian = good;
    std::swap(little_endian[0], little_endian[3]);
    std::swap(little_endian[1], little_endian[2]);
    // Byte 40 lies in the 64-byte header and breaks its CRC; byte 164 lies in the data and leaves
    // the header CRC right. Images that are too short are refused without a log line.
    const std::vector<Case> cases = {
        {"bad magic", little_endian, "magic num 56190527 not as expected 27051956"},
        {"flipped header bit", flip(40, 0x01), "uImage header crc"},
        {"flipped data bit", flip(64 + 100, 0x10), "uImage data crc"},
        {"truncated", Bytes(good.begin(), good.end() - 1), nullptr},
        {"no whole header", Bytes(good.begin(), good.begin() + 63), nullptr},
    };
    for (const Case& c : cases) {
        log_capture::lines.clear();
        EXPECT_EQ(check(c.image), 0) << c.what;
        if (c.log) {
            ASSERT_EQ(log_capture::lines.size(), 1u) << c.what;
            // The leading 3 is the syslog level, which the capture puts before the message.
            EXPECT_NE(log_capture::lines[0].find(std::string("3 (fw_uimage.cpp) fw_uimage_valid: ") + c.log),
                      std::string::npos)
                << log_capture::lines[0];
        } else {
            EXPECT_TRUE(log_capture::lines.empty()) << c.what;
        }
    }
    log_capture::lines.clear();
    // A null pointer and a zero size are each refused with one log line, unlike the short images
    // above.
    EXPECT_EQ(fw_uimage_valid(nullptr, 10), 0);
    EXPECT_EQ(fw_uimage_valid(good.data(), 0), 0);
    EXPECT_EQ(log_capture::lines.size(), 2u);
}

void put_be32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// mkimage refuses empty data: its header for one byte is cut to size 0, with the data CRC of
// nothing (0) and the header CRC made again.
TEST(FwUimage, EmptyDataImage) {
    Bytes image = make_image("x");
    image.resize(64);
    put_be32(image, 12, 0);
    put_be32(image, 24, 0);
    // The header CRC is computed with its own field at zero, so the field is cleared before the
    // sum and filled in after it. The CRC starts from all ones and is stored inverted.
    put_be32(image, 4, 0);
    uint32_t crc = 0xFFFFFFFF;
    crc_compute(&crc_lut_regular_0xedb88320, image.data(), 64, &crc);
    put_be32(image, 4, ~crc);
    EXPECT_EQ(check(image), 1);
}

}  // namespace
