// Power cuts at every sector write of a run of file operations (writes in pieces, appends, an
// overwrite in place, folders, moves, a replace, truncation, removal): after each cut the next
// mount finishes what was under way, fsck.fat finds the image clean (no lost cluster, the free
// count right) and every file is as before the operation in flight or after it; a file written
// in pieces may stop anywhere between its old content and its new one. On volumes the engine
// formats (FAT32, FAT12), and on ones mkfs.fat made with two FATs (FAT16, FAT12), whose first
// mount (cut too) sweeps them and makes the journal. And a commit cut short is not written over
// what the host changed since.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fat_api.h"
#include "fat_test_support.h"
#include "sim/fs/fat_store.h"

namespace {

using fat_test::MemoryDevice;
using fat_test::run;
using sim::fs::Store;
namespace host = sim::fs::host;
using Files = std::map<std::string, std::string>;   // "folder/name" -> content

host::Path path_of(const std::string& text) {
    host::Path path;
    for (size_t at = 0; at <= text.size();) {
        size_t slash = text.find('/', at);
        if (slash == std::string::npos) slash = text.size();
        path.push_back(text.substr(at, slash - at));
        at = slash + 1;
    }
    return path;
}

std::string pattern(size_t n, unsigned seed) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 13 + seed * 101 + i / 509) & 0xFF);
    return s;
}

int write_all(Store& s, int fd, const std::string& data, size_t piece) {
    for (size_t at = 0; at < data.size(); at += piece) {
        const size_t n = std::min(piece, data.size() - at);
        if (s.write(fd, data.data() + at, n) != long(n)) return -1;
    }
    return 0;
}

// What an FTP upload does: open (created, cut to nothing, or at the end), pieces, close.
int put(Store& s, const std::string& name, const std::string& data, unsigned mode) {
    int fd;
    if (int rc = s.open(path_of(name), host::kWrite | host::kCreate | mode, fd)) return rc;
    int rc = write_all(s, fd, data, 4096);
    s.set_mtime(fd, 1767225600);
    if (int c = s.close(fd); !rc) rc = c;
    return rc;
}

void collect(Store& s, const std::string& dir, Files& out) {
    std::vector<host::Entry> entries;
    ASSERT_EQ(s.list(dir.empty() ? host::Path{} : path_of(dir), entries), 0) << dir;
    for (const host::Entry& e : entries) {
        const std::string name = dir.empty() ? e.name : dir + "/" + e.name;
        if (e.info.dir) {
            collect(s, name, out);
            continue;
        }
        int fd;
        ASSERT_EQ(s.open(path_of(name), host::kRead, fd), 0) << name;
        std::string data(e.info.size, '\0');
        EXPECT_EQ(s.read(fd, data.data(), data.size()), long(data.size())) << name;
        s.close(fd);
        out[name] = data;
    }
}

struct Step {
    std::string what;
    std::function<int(Store&)> run;
    std::function<void(Files&)> apply;   // the files after it
    std::string streamed;                // written in pieces: may stop anywhere on the way
    bool pieces = false;                 // overwrites its file in place in more than one commit
};

std::vector<Step> workload() {
    const std::string keep = pattern(3000, 1), more = pattern(2500, 3), patch = pattern(1800, 4);
    const std::string big = pattern(30000, 2), lfn = pattern(3000, 5), fresh = pattern(4000, 6), again = pattern(6000, 7);
    const std::string cover = pattern(25000, 8);
    const std::string sub = "Sub Folder", longname = "Sub Folder/a long name for a file.txt";
    return {
        {"create", [=](Store& s) { return put(s, "keep.txt", keep, host::kTruncate); },
         [=](Files& f) { f["keep.txt"] = keep; }, "keep.txt"},
        {"upload", [=](Store& s) { return put(s, "big.bin", big, host::kTruncate); },
         [=](Files& f) { f["big.bin"] = big; }, "big.bin"},
        {"append", [=](Store& s) { return put(s, "keep.txt", more, host::kAppend); },
         [=](Files& f) { f["keep.txt"] += more; }, "keep.txt"},
        {"overwrite",
         [=](Store& s) {
             int fd;
             if (int rc = s.open({"keep.txt"}, host::kRead | host::kWrite, fd)) return rc;
             s.seek(fd, 700, 0);
             int rc = s.write(fd, patch.data(), patch.size()) == long(patch.size()) ? 0 : -1;
             return s.close(fd) ? -1 : rc;
         },
         [=](Files& f) { f["keep.txt"].replace(700, patch.size(), patch); }, ""},
        // More than the journal holds: it lands in pieces, each whole.
        {"overwrite in pieces",
         [=](Store& s) {
             int fd;
             if (int rc = s.open({"big.bin"}, host::kRead | host::kWrite, fd)) return rc;
             int rc = s.write(fd, cover.data(), cover.size()) == long(cover.size()) ? 0 : -1;
             return s.close(fd) ? -1 : rc;
         },
         [=](Files& f) { f["big.bin"].replace(0, cover.size(), cover); }, "", true},
        {"mkdir", [=](Store& s) { return s.make_dir({sub}, 1767225600); }, [](Files&) {}, ""},
        {"long name", [=](Store& s) { return put(s, longname, lfn, host::kTruncate); },
         [=](Files& f) { f[longname] = lfn; }, longname},
        {"move",
         [=](Store& s) { return s.rename({"keep.txt"}, {sub, "kept.txt"}); },
         [=](Files& f) {
             f[sub + "/kept.txt"] = f["keep.txt"];
             f.erase("keep.txt");
         },
         ""},
        {"new file", [=](Store& s) { return put(s, "new.tmp", fresh, host::kTruncate); },
         [=](Files& f) { f["new.tmp"] = fresh; }, "new.tmp"},
        {"replace", [](Store& s) { return s.replace({"new.tmp"}, {"big.bin"}); },
         [](Files& f) {
             f["big.bin"] = f["new.tmp"];
             f.erase("new.tmp");
         },
         ""},
        {"truncate",
         [](Store& s) {
             int fd;
             if (int rc = s.open({"big.bin"}, host::kWrite, fd)) return rc;
             int rc = s.truncate(fd, 1000);
             return s.close(fd) ? -1 : rc;
         },
         [](Files& f) { f["big.bin"].resize(1000); }, ""},
        {"remove", [=](Store& s) { return s.remove_file(path_of(longname)); }, [=](Files& f) { f.erase(longname); }, ""},
        {"upload over", [=](Store& s) { return put(s, "big.bin", again, host::kTruncate); },
         [=](Files& f) { f["big.bin"] = again; }, "big.bin"},
        {"remove big", [](Store& s) { return s.remove_file({"big.bin"}); }, [](Files& f) { f.erase("big.bin"); }, ""},
    };
}

// What is wrong with the files found after a cut in a step, between `before` and `after`.
std::string judge(const Files& found, const Files& before, const Files& after, const Step* step) {
    const std::string streamed = step ? step->streamed : "";
    std::string wrong;
    auto names = found;
    names.insert(before.begin(), before.end());
    names.insert(after.begin(), after.end());
    for (const auto& [name, unused] : names) {
        auto f = found.find(name), b = before.find(name), a = after.find(name);
        if (f == found.end()) {
            if (b != before.end() && a != after.end()) wrong += name + " is gone; ";
            continue;
        }
        if ((b != before.end() && f->second == b->second) || (a != after.end() && f->second == a->second)) continue;
        if (name == streamed && a != after.end()) {
            // Somewhere on the way: the new content's start, no shorter than what it shares with
            // the old one.
            size_t common = 0;
            if (b != before.end())
                while (common < b->second.size() && common < a->second.size() && b->second[common] == a->second[common]) ++common;
            if (f->second.size() >= common && a->second.compare(0, f->second.size(), f->second) == 0) continue;
        }
        if (step && step->pieces && a != after.end() && b != before.end() && f->second.size() == b->second.size()) {
            // The new content up to some point, the old one after it.
            size_t x = 0;
            while (x < f->second.size() && x < a->second.size() && f->second[x] == a->second[x]) ++x;
            if (f->second.compare(x, std::string::npos, b->second, x) == 0) continue;
        }
        wrong += name + " holds " + std::to_string(f->second.size()) + " bytes of neither; ";
    }
    return wrong;
}

class PowerCut : public ::testing::Test {
protected:
    // Runs the workload on a copy of `base` with the power cut after `cut` sector writes (of the
    // mount and the steps; negative: never) and judges what the next mount finds. The writes the
    // whole run made.
    uint64_t cut_at(const MemoryDevice& base, int64_t cut) {
        MemoryDevice dev = base;
        dev.cut_after(cut);
        const std::vector<Step> steps = workload();
        std::vector<Files> states(1);
        for (const Step& step : steps) {
            states.push_back(states.back());
            step.apply(states.back());
        }
        size_t in_flight = 0;   // 0: the mount
        {
            unsigned char mounted;
            std::unique_ptr<Store> store = sim::fs::fat_store(dev, mounted);
            if (!dev.cut()) {
                EXPECT_EQ(mounted, F_NO_ERROR);
                for (const Step& step : steps) {
                    ++in_flight;
                    const int rc = step.run(*store);
                    if (dev.cut()) break;
                    EXPECT_EQ(rc, 0) << step.what;
                }
            }
        }
        const uint64_t writes = dev.writes() - base.writes();
        dev.cut_after(-1);
        unsigned char mounted;
        std::unique_ptr<Store> store = sim::fs::fat_store(dev, mounted);
        const std::string at = "cut after " + std::to_string(cut) + " writes, in " +
                               (in_flight ? steps[in_flight - 1].what : std::string("the mount"));
        EXPECT_EQ(mounted, F_NO_ERROR) << at;
        Files found;
        collect(*store, "", found);
        const Files& before = states[in_flight ? in_flight - 1 : 0];
        const std::string wrong = judge(found, before, states[in_flight], in_flight ? &steps[in_flight - 1] : nullptr);
        EXPECT_EQ(wrong, "") << at;
        store.reset();
        dev.save(image);
        fat_test::Shell fsck = run("fsck.fat -n " + image);
        EXPECT_EQ(fsck.code, 0) << at << "\n" << fsck.out;
        EXPECT_EQ(fsck.out.find("Free cluster summary"), std::string::npos) << at << "\n" << fsck.out;
        return writes;
    }

    void every_cut(const MemoryDevice& base) {
        const uint64_t total = cut_at(base, -1);
        ASSERT_GT(total, 100u);
        for (uint64_t k = 0; k < total && !HasFailure(); ++k) cut_at(base, int64_t(k));
    }

    fat_test::StateDir state;
    std::string image = state.path() + "/card.img";
};

// The SD card's type, and the flash volumes' FAT12 on a volume of B:'s size.
TEST_F(PowerCut, ACardTheEngineFormatted) {
    for (auto [type, sectors] : {std::pair{F_FAT32_MEDIA, 40 << 11}, std::pair{F_FAT12_MEDIA, 3712}}) {
        SCOPED_TRACE(type == F_FAT12_MEDIA ? "FAT12" : "FAT32");
        MemoryDevice base(sectors);
        {
            unsigned char mounted;
            std::unique_ptr<Store> store = sim::fs::fat_store(base, mounted);
            ASSERT_EQ(mounted, F_ERR_NOTFORMATTED);
            ASSERT_EQ(store->format(type), 0);
        }
        every_cut(base);
    }
}

TEST_F(PowerCut, ACardMkfsMadeWithTwoFats) {
    for (auto [type, size] : {std::pair{"16", "40M"}, std::pair{"12", "2M"}}) {
        SCOPED_TRACE(std::string("FAT") + type);
        ASSERT_EQ(run(std::string("rm -f ") + image + " && truncate -s " + size + " " + image + " && mkfs.fat -F " +
                      type + " " + image).code,
                  0);
        MemoryDevice base(0);
        base.load(image);
        every_cut(base);
    }
}

// A cut inside a commit, after its journal header: the next mount writes the commit's sectors,
// unless the host has changed one of them since (here it puts a file on the card, taking the
// clusters the cut upload's data went to): then the commit is dropped and the card swept, and
// the host's file stays whole.
TEST_F(PowerCut, AnUnfinishedCommitIsFinishedUnlessTheHostChangedItsSectors) {
    const std::string data = pattern(20480, 9), host_text = "from the host\n", host_file = state.path() + "/host.txt";
    fat_test::write_host_file(host_file, host_text);
    for (bool host_changed : {false, true}) {
        SCOPED_TRACE(host_changed ? "the host changed the card" : "the card as the cut left it");
        MemoryDevice dev(40 << 11);
        unsigned char mounted;
        std::unique_ptr<Store> store = sim::fs::fat_store(dev, mounted);
        ASSERT_EQ(store->format(F_FAT32_MEDIA), 0);
        int fd;
        ASSERT_EQ(store->open({"cut.bin"}, host::kWrite | host::kCreate | host::kTruncate, fd), 0);
        ASSERT_EQ(write_all(*store, fd, data, 4096), 0);
        dev.cut_after(4);   // the closing commit: FAT, folder and FSInfo into the journal, its header
        store->close(fd);
        store.reset();
        dev.cut_after(-1);
        if (host_changed) {
            dev.save(image);
            ASSERT_EQ(run("mcopy -i " + image + " " + host_file + " ::/host.txt").code, 0);
            dev.load(image);
        }
        store = sim::fs::fat_store(dev, mounted);
        ASSERT_EQ(mounted, F_NO_ERROR);
        Files found;
        collect(*store, "", found);
        if (host_changed) {
            EXPECT_EQ(found["host.txt"], host_text);
            EXPECT_EQ(found["cut.bin"], "");
        } else {
            EXPECT_EQ(found["cut.bin"], data);
        }
        store.reset();
        dev.save(image);
        fat_test::Shell fsck = run("fsck.fat -n " + image);
        EXPECT_EQ(fsck.code, 0) << fsck.out;
    }
}

}  // namespace
