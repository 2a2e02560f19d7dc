// The FAT engine over an image file, judged by the host's FAT tools: what it writes (FAT32 and
// FAT12 it formats, FAT12, FAT16 and FAT32 that mkfs.fat made) passes fsck.fat and reads back
// through mtools with its long and short names; what mtools writes, it reads. Folders, moves,
// replaces, truncation and seeks past the end. At mount: only a blank card is formattable, a lost
// boot sector is taken from its copy, a free count that cannot be right is counted, what earlier
// cuts left is mended, and a write-protected card mounts read-only.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fat_api.h"
#include "fat_test_support.h"
#include "sim/fs/fat_store.h"

namespace {

using sim::fs::BlockDevice;
using sim::fs::host::Path;

class ImageDevice final : public BlockDevice {
public:
    explicit ImageDevice(const std::string& path, bool read_only = false)
        : fd_(::open(path.c_str(), read_only ? O_RDONLY : O_RDWR)), read_only_(read_only) {}
    ~ImageDevice() override { ::close(fd_); }
    uint64_t sectors() const override { return uint64_t(::lseek(fd_, 0, SEEK_END)) / kSector; }
    int read(uint64_t lba, uint32_t count, uint8_t* buf) override {
        return ::pread(fd_, buf, size_t(count) * kSector, off_t(lba * kSector)) == ssize_t(count * kSector) ? 0 : -EIO;
    }
    int write(uint64_t lba, uint32_t count, const uint8_t* buf) override {
        writes += count;
        return ::pwrite(fd_, buf, size_t(count) * kSector, off_t(lba * kSector)) == ssize_t(count * kSector) ? 0 : -EIO;
    }
    bool read_only() const override { return read_only_; }
    uint64_t writes = 0;

private:
    int fd_;
    bool read_only_;
};

using fat_test::run;
using fat_test::Shell;

class FatImage : public ::testing::Test {
protected:
    // A sparse image of `mib` MiB; `mkfs` (empty: none) formats it first.
    void make(unsigned mib, const std::string& mkfs = "") {
        image = state.path() + "/sd.img";
        ASSERT_EQ(run("rm -f " + image + " && truncate -s " + std::to_string(mib) + "M " + image).code, 0);
        if (!mkfs.empty()) {
            ASSERT_EQ(run(mkfs + " " + image).code, 0);
        }
        mount();
    }
    void mount(bool read_only = false) {
        store.reset();
        device = std::make_unique<ImageDevice>(image, read_only);
        store = sim::fs::fat_store(*device, mounted);
    }
    // The image's bytes at `offset`, or changed there.
    std::string peek(uint64_t offset, size_t n) {
        return fat_test::read_host_file(image).substr(offset, n);
    }
    void poke(uint64_t offset, const std::string& bytes) {
        int fd = ::open(image.c_str(), O_WRONLY);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), off_t(offset)), ssize_t(bytes.size()));
        ::close(fd);
    }
    void poke32(uint64_t offset, uint32_t v) {
        poke(offset, std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)});
    }
    std::string sha() { return run("sha256sum " + image).out.substr(0, 64); }
    void put(const Path& path, const std::string& data) {
        int fd;
        ASSERT_EQ(store->open(path, sim::fs::host::kWrite | sim::fs::host::kCreate | sim::fs::host::kTruncate, fd), 0);
        for (size_t at = 0; at < data.size(); at += 1000)   // pieces that cross sectors
            ASSERT_EQ(store->write(fd, data.data() + at, std::min<size_t>(1000, data.size() - at)),
                      long(std::min<size_t>(1000, data.size() - at)));
        ASSERT_EQ(store->set_mtime(fd, 1767225600), 0);   // 2026-01-01
        ASSERT_EQ(store->close(fd), 0);
    }
    std::string get(const Path& path) {
        int fd;
        if (store->open(path, sim::fs::host::kRead, fd) != 0) return "<none>";
        std::string data;
        std::array<char, 700> buf;
        for (long n; (n = store->read(fd, buf.data(), buf.size())) > 0;) data.append(buf.data(), size_t(n));
        store->close(fd);
        return data;
    }
    std::string mcopy_out(const std::string& name) { return run("mcopy -n -i " + image + " '::/" + name + "' -").out; }
    void expect_clean() {
        Shell r = run("fsck.fat -n " + image);
        EXPECT_EQ(r.code, 0) << r.out;
    }

    fat_test::StateDir state;
    std::string image;
    std::unique_ptr<ImageDevice> device;
    std::unique_ptr<sim::fs::Store> store;
    unsigned char mounted = 0xFF;
};

std::string pattern(size_t n, unsigned seed) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 31 + seed * 7 + i / 511) & 0xFF);
    return s;
}

TEST_F(FatImage, FormatsABlankCardAndTheHostToolsReadWhatItWrites) {
    make(40);
    EXPECT_EQ(mounted, F_ERR_NOTFORMATTED);
    ASSERT_EQ(store->format(F_FAT32_MEDIA), 0);
    EXPECT_TRUE(store->formatted());
    const std::string big = pattern(200000, 1), small = "short\n";
    put({"data.bin"}, big);
    put({"readme.txt"}, small);        // 8.3 in lower case: no long name
    put({"MixedCase.Name.conf"}, small);
    ASSERT_EQ(store->make_dir({"Logs and more"}, 1767225600), 0);
    put({"Logs and more", "nav-mib.conf"}, big.substr(0, 5000));
    mount();
    ASSERT_EQ(mounted, F_NO_ERROR);
    EXPECT_EQ(get({"DATA.BIN"}), big) << "names match without regard to case";
    expect_clean();
    Shell dir = run("mdir -b -i " + image + " ::/ '::/Logs and more'");
    for (const char* name : {"::/data.bin", "::/readme.txt", "::/MixedCase.Name.conf", "::/Logs and more/nav-mib.conf"})
        EXPECT_NE(dir.out.find(name), std::string::npos) << name << "\n" << dir.out;
    EXPECT_EQ(mcopy_out("data.bin"), big);
    EXPECT_EQ(mcopy_out("Logs and more/nav-mib.conf"), big.substr(0, 5000));
    uint64_t total = 0, free = 0;
    ASSERT_EQ(store->space(total, free), 0);
    EXPECT_GE(total, 39u << 20);
    EXPECT_LT(free, total - 200000);
    EXPECT_EQ(run("dd if=" + image + " bs=1 skip=82 count=8 status=none").out, "FAT32   ");
}

// The flash volumes' FAT12 (1,856 KiB, as B: on the unit's flash): the table's 12-bit entries
// run across its sector boundaries with a file of many clusters.
TEST_F(FatImage, FormatsFat12AsTheFlashVolumesHaveIt) {
    image = state.path() + "/b.img";
    ASSERT_EQ(run("truncate -s 1856K " + image).code, 0);
    mount();
    EXPECT_EQ(mounted, F_ERR_NOTFORMATTED);
    ASSERT_EQ(store->format(F_FAT12_MEDIA), 0);
    const std::string big = pattern(700000, 6);   // 1,368 clusters: past two table sectors
    put({"big.bin"}, big);
    for (int i = 0; i < 20; ++i) put({"n" + std::to_string(i) + ".conf"}, pattern(700 + i * 37, unsigned(i)));
    ASSERT_EQ(store->remove_file({"n3.conf"}), 0);
    put({"after.bin"}, big.substr(0, 3000));   // into the clusters n3.conf left
    mount();
    ASSERT_EQ(mounted, F_NO_ERROR);
    expect_clean();
    Shell v = run("fsck.fat -n -v " + image);
    EXPECT_NE(v.out.find("12 bit entries"), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("3668 data clusters"), std::string::npos) << v.out;
    EXPECT_EQ(run("dd if=" + image + " bs=1 skip=54 count=8 status=none").out, "FAT12   ");
    EXPECT_TRUE(mcopy_out("big.bin") == big);
    EXPECT_TRUE(mcopy_out("n19.conf") == pattern(700 + 19 * 37, 19));
    EXPECT_TRUE(get({"after.bin"}) == big.substr(0, 3000));
    uint64_t total = 0, free = 0;
    ASSERT_EQ(store->space(total, free), 0);
    EXPECT_EQ(total, 3668u * 512);
    const std::string host = state.path() + "/host.bin", text = pattern(90000, 7);
    fat_test::write_host_file(host, text);
    ASSERT_EQ(run("mcopy -i " + image + " " + host + " '::/From the host.bin'").code, 0);
    mount();
    EXPECT_TRUE(get({"from the host.bin"}) == text) << "what mtools writes, it reads";
    expect_clean();
}

TEST_F(FatImage, ReadsWhatMtoolsWritesOnImagesMkfsMade) {
    struct Case {
        const char* mkfs;
        unsigned mib;
    };
    for (const Case& c : {Case{"mkfs.fat -F 12", 4}, Case{"mkfs.fat -F 16", 40}, Case{"mkfs.fat -F 32 -s 8", 300}}) {
        const char* mkfs = c.mkfs;
        SCOPED_TRACE(mkfs);
        make(c.mib, mkfs);
        ASSERT_EQ(mounted, F_NO_ERROR);
        const std::string text = pattern(70000, 2);
        std::string host = state.path() + "/host.bin";
        FILE* f = std::fopen(host.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        ASSERT_EQ(run("mmd -i " + image + " '::/A Folder' && mcopy -i " + image + " " + host +
                      " '::/A Folder/From the host.bin'").code, 0);
        mount();
        EXPECT_EQ(get({"a folder", "from the host.bin"}), text);
        std::vector<sim::fs::host::Entry> entries;
        ASSERT_EQ(store->list({"A Folder"}, entries), 0);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].name, "From the host.bin");
        EXPECT_EQ(entries[0].info.size, text.size());
        // Writes on a card with two FATs keep both alike.
        put({"A Folder", "back.bin"}, text);
        expect_clean();
        EXPECT_EQ(mcopy_out("A Folder/back.bin"), text);
        run("rm -f " + image);
    }
}

TEST_F(FatImage, FoldersMovesReplacesAndTruncation) {
    make(40);
    ASSERT_EQ(store->format(F_FAT32_MEDIA), 0);
    ASSERT_EQ(store->make_dir({"dir"}, 0), 0);
    EXPECT_EQ(store->make_dir({"DIR"}, 0), -EEXIST);
    EXPECT_EQ(store->make_dir({"none", "x"}, 0), -ENOTDIR);
    // Enough names to take the folder past one cluster.
    for (int i = 0; i < 40; ++i) put({"dir", "a rather long file name number " + std::to_string(i) + ".txt"}, "x");
    put({"dir", "old.txt"}, "old");
    put({"new.txt"}, "new");
    EXPECT_EQ(store->remove_dir({"dir"}), -ENOTEMPTY);
    EXPECT_EQ(store->rename({"new.txt"}, {"dir", "old.txt"}), -EEXIST) << "a move never replaces";
    ASSERT_EQ(store->replace({"new.txt"}, {"dir", "old.txt"}), 0);
    EXPECT_EQ(get({"dir", "old.txt"}), "new");
    EXPECT_EQ(get({"new.txt"}), "<none>");
    ASSERT_EQ(store->make_dir({"dir", "sub"}, 0), 0);
    ASSERT_EQ(store->rename({"dir", "sub"}, {"moved"}), 0);   // ".." now names the root
    ASSERT_EQ(store->rename({"dir", "old.txt"}, {"dir", "OLD.TXT"}), 0) << "a change of case";
    std::vector<sim::fs::host::Entry> entries;
    ASSERT_EQ(store->list({"dir"}, entries), 0);
    EXPECT_EQ(entries.size(), 41u);
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](auto& e) { return e.name == "OLD.TXT"; }), 1);

    int fd;
    ASSERT_EQ(store->open({"moved", "sparse.bin"}, sim::fs::host::kRead | sim::fs::host::kWrite | sim::fs::host::kCreate, fd), 0);
    ASSERT_EQ(store->seek(fd, 3000, 0), 3000);
    ASSERT_EQ(store->write(fd, "end", 3), 3);
    ASSERT_EQ(store->truncate(fd, 10000), 0);
    ASSERT_EQ(store->truncate(fd, 1500), 0);
    sim::fs::host::Info info;
    ASSERT_EQ(store->fstat(fd, info), 0);
    EXPECT_EQ(info.size, 1500u);
    ASSERT_EQ(store->close(fd), 0);
    EXPECT_EQ(get({"moved", "sparse.bin"}), std::string(1500, '\0')) << "the gap reads as zeros";
    for (int i = 0; i < 40; ++i) ASSERT_EQ(store->remove_file({"dir", "a rather long file name number " + std::to_string(i) + ".txt"}), 0);
    EXPECT_EQ(store->remove_file({"dir"}), -EISDIR);
    mount();
    expect_clean();
    Shell dir = run("mdir -b -i " + image + " ::/moved ::/dir");
    EXPECT_NE(dir.out.find("::/moved/sparse.bin"), std::string::npos) << dir.out;
    EXPECT_NE(dir.out.find("::/dir/OLD.TXT"), std::string::npos) << dir.out;
    EXPECT_EQ(mcopy_out("dir/OLD.TXT"), "new");
}

// Two handles on one file: what one writes the other reads, and the entry ends with the whole.
TEST_F(FatImage, TwoHandlesOnOneFileShareIt) {
    make(40);
    ASSERT_EQ(store->format(F_FAT32_MEDIA), 0);
    using namespace sim::fs::host;
    int a, b;
    ASSERT_EQ(store->open({"shared.log"}, kWrite | kCreate | kAppend, a), 0);
    ASSERT_EQ(store->open({"shared.log"}, kRead | kWrite, b), 0);
    const std::string one = pattern(700, 4), two = pattern(900, 5);
    ASSERT_EQ(store->write(a, one.data(), one.size()), long(one.size()));
    std::string got(one.size(), 0);
    ASSERT_EQ(store->read(b, got.data(), got.size()), long(got.size()));
    EXPECT_EQ(got, one);
    ASSERT_EQ(store->write(b, two.data(), two.size()), long(two.size()));
    ASSERT_EQ(store->close(b), 0);
    ASSERT_EQ(store->write(a, "!", 1), 1);
    ASSERT_EQ(store->close(a), 0);
    mount();
    EXPECT_EQ(get({"shared.log"}), one + two + "!");
    expect_clean();
}

TEST_F(FatImage, SmallWritesMoveEachSectorOnce) {
    make(40);
    ASSERT_EQ(store->format(F_FAT32_MEDIA), 0);
    device->writes = 0;
    put({"log.txt"}, pattern(100 * 512, 3));   // in pieces of 1000 bytes
    // 100 data sectors, and a few of FAT, FSInfo and the entry.
    EXPECT_GE(device->writes, 100u);
    EXPECT_LE(device->writes, 110u);
}

// A folder whose chain loops back on itself is read to FAT's limit of a folder, not for ever.
TEST_F(FatImage, AFolderChainThatLoopsEnds) {
    make(40);
    ASSERT_EQ(store->format(F_FAT32_MEDIA), 0);
    ASSERT_EQ(store->make_dir({"LOOP"}, 0), 0);   // cluster 3, after the root's
    for (int i = 0; i < 14; ++i) put({"LOOP", "F" + std::to_string(i)}, "");   // its 16 slots full
    store.reset();
    // FAT entry 3 (the FAT starts at sector 32) names cluster 3 itself.
    ASSERT_EQ(run("printf '\\003\\000\\000\\000' | dd of=" + image + " bs=1 seek=" + std::to_string(32 * 512 + 12) +
                  " conv=notrunc status=none").code, 0);
    mount();
    std::vector<sim::fs::host::Entry> entries;
    EXPECT_EQ(store->list({"LOOP"}, entries), 0);
    EXPECT_GT(entries.size(), 14u) << "the loop is walked";
    EXPECT_LE(entries.size(), 65536u);
    EXPECT_EQ(store->make_dir({"LOOP", "more"}, 0), -ENOSPC);
}

// Only a card that is erased (zero, or 0xFF as flash) throughout its structures' places is
// formatted; anything else that does not mount stays as it is, byte for byte.
TEST_F(FatImage, OnlyABlankCardIsFormattable) {
    struct Case {
        const char* what;
        std::string fill;   // a shell command run on the image ($I)
        unsigned char mounted;
    };
    const Case cases[] = {
        {"zeros", "true", F_ERR_NOTFORMATTED},
        {"erased flash (0xFF)", "tr '\\0' '\\377' < /dev/zero | head -c 8M > $I", F_ERR_NOTFORMATTED},
        {"text in the first sector", "printf 'not a FAT' | dd of=$I conv=notrunc status=none", F_ERR_INVALIDMEDIA},
        {"ext4 (its first sector zero)", "mkfs.ext4 -q -F $I", F_ERR_INVALIDMEDIA},
        {"data 3 MiB in", "printf data | dd of=$I bs=1M seek=3 conv=notrunc status=none", F_ERR_INVALIDMEDIA},
        {"data at the end", "printf data | dd of=$I bs=1 seek=$((8 * 1048576 - 100)) conv=notrunc status=none",
         F_ERR_INVALIDMEDIA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        image = state.path() + "/card.img";
        ASSERT_EQ(run("rm -f " + image + " && truncate -s 8M " + image + " && I=" + image + " && " + c.fill).code, 0);
        const std::string before = sha();
        mount();
        EXPECT_EQ(mounted, c.mounted);
        store.reset();
        EXPECT_EQ(sha(), before) << "mounting writes nothing";
    }
    make(4);   // too small for FAT32 with 512-byte clusters
    EXPECT_EQ(store->format(F_FAT32_MEDIA), -ENOSPC);
    EXPECT_EQ(store->format(4), -EINVAL);
    ASSERT_EQ(store->format(F_FAT16_MEDIA), 0);
    mount();
    EXPECT_EQ(mounted, F_NO_ERROR);
    expect_clean();
}

// A FAT32 card whose first sector is lost mounts from the copy in sector 6, which then mends
// the first one: the host's tools read the card again.
TEST_F(FatImage, ACardWhoseBootSectorIsLostMountsFromItsCopy) {
    make(40, "mkfs.fat -F 32");
    const std::string text = pattern(34000, 9);
    put({"kept.bin"}, text);
    store.reset();
    poke(0, std::string(512, '\0'));
    mount();
    ASSERT_EQ(mounted, F_NO_ERROR);
    EXPECT_EQ(get({"kept.bin"}), text);
    store.reset();
    EXPECT_EQ(peek(0, 512), peek(6 * 512, 512));
    expect_clean();
    EXPECT_EQ(mcopy_out("kept.bin"), text);
}

// A free count that cannot be right (none free, none at all, more than the volume) is counted
// again at mount and written back.
TEST_F(FatImage, TheFreeCountIsCountedWhenItsSummaryCannotBeRight) {
    make(40, "mkfs.fat -F 32");
    put({"some.bin"}, pattern(20000, 3));
    uint64_t total, right;
    ASSERT_EQ(store->space(total, right), 0);
    store.reset();
    for (uint32_t stale : {0u, 0xFFFFFFFFu, 0x7FFFFFFFu}) {
        SCOPED_TRACE(stale);
        poke32(512 + 488, stale);
        mount();
        uint64_t free;
        ASSERT_EQ(store->space(total, free), 0);
        EXPECT_EQ(free, right);
        store.reset();
        expect_clean();
    }
}

// A name that is 8.3 in form but not in ASCII gets a long name, as the host's tools read it.
TEST_F(FatImage, ANameBeyondAsciiGetsALongName) {
    make(40);
    ASSERT_EQ(store->format(F_FAT32_MEDIA), 0);
    put({"été.txt"}, "summer\n");
    store.reset();
    expect_clean();
    EXPECT_NE(run("mdir -b -i " + image + " ::/").out.find("::/été.txt"), std::string::npos);
    EXPECT_EQ(mcopy_out("été.txt"), "summer\n");
    mount();
    EXPECT_EQ(get({"été.txt"}), "summer\n");
}

// A write-protected card mounts read-only: it is read, and nothing is written to it.
TEST_F(FatImage, AWriteProtectedCardMountsReadOnly) {
    make(40, "mkfs.fat -F 32");
    put({"on the card.txt"}, "kept\n");
    store.reset();
    const std::string before = sha();
    mount(true);
    ASSERT_EQ(mounted, F_NO_ERROR);
    EXPECT_EQ(get({"on the card.txt"}), "kept\n");
    int fd;
    EXPECT_EQ(store->open({"new.txt"}, sim::fs::host::kWrite | sim::fs::host::kCreate, fd), -EROFS);
    EXPECT_EQ(store->open({"on the card.txt"}, sim::fs::host::kRead | sim::fs::host::kWrite, fd), -EROFS);
    EXPECT_EQ(store->make_dir({"dir"}, 0), -EROFS);
    EXPECT_EQ(store->remove_file({"on the card.txt"}), -EROFS);
    EXPECT_EQ(store->format(F_FAT32_MEDIA), -EROFS);
    store.reset();
    EXPECT_EQ(sha(), before);
    make(40);
    mount(true);
    EXPECT_EQ(mounted, F_ERR_NOTFORMATTED);
    EXPECT_EQ(store->format(F_FAT32_MEDIA), -EROFS);
}

// What an earlier version left after cuts on a card (a chain nobody owns, a file whose chain
// runs on past its size, the summary counting them used) is mended at the card's first mount
// here; the files stay whole.
TEST_F(FatImage, TheFirstMountMendsWhatEarlierCutsLeft) {
    image = state.path() + "/sd.img";
    const std::string text = pattern(3000, 4), host = state.path() + "/file.bin";
    fat_test::write_host_file(host, text);
    ASSERT_EQ(run("truncate -s 40M " + image + " && mkfs.fat -F 32 -s 1 " + image + " && mcopy -i " + image + " " +
                  host + " ::/file.bin").code, 0);
    const uint32_t right = uint32_t(uint8_t(peek(512 + 488, 1)[0])) | uint32_t(uint8_t(peek(512 + 489, 1)[0])) << 8 |
                           uint32_t(uint8_t(peek(512 + 490, 1)[0])) << 16;
    // Both FATs alike: clusters 2000-2009 a chain no entry names, and 100 clusters from 300 on
    // hung after the file's last one (its six clusters from 3 on).
    const uint64_t fat = 32 * 512;
    const uint32_t fat_size = uint32_t(uint8_t(peek(36, 1)[0])) | uint32_t(uint8_t(peek(37, 1)[0])) << 8;
    auto link = [&](uint32_t c, uint32_t next) {
        for (int copy = 0; copy < 2; ++copy) poke32(fat + uint64_t(copy) * fat_size * 512 + c * 4, next);
    };
    for (uint32_t c = 2000; c < 2010; ++c) link(c, c == 2009 ? 0x0FFFFFFF : c + 1);
    ASSERT_EQ(peek(fat + 8 * 4, 4), std::string("\xff\xff\xff\x0f", 4)) << "the file ends in cluster 8";
    link(8, 300);
    for (uint32_t c = 300; c < 400; ++c) link(c, c == 399 ? 0x0FFFFFFF : c + 1);
    poke32(512 + 488, right - 110);
    ASSERT_NE(run("fsck.fat -n " + image).code, 0) << "the card holds what cuts left";
    mount();
    ASSERT_EQ(mounted, F_NO_ERROR);
    uint64_t total, free;
    ASSERT_EQ(store->space(total, free), 0);
    EXPECT_EQ(free / 512, right - 49) << "less the journal's clusters";
    EXPECT_EQ(get({"file.bin"}), text);
    store.reset();
    expect_clean();
}

}  // namespace
