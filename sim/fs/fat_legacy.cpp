// An earlier version kept the flash volumes B: and D: as folders of the state folder (STATE/B/,
// STATE/D/). When such a volume is formatted at first use, the files and folders of its folder
// are copied into it with their modification times, and a note beside the folder (STATE/B.copied)
// says so and lists what was left out: the copy is made once, and the folder is left as it is
// and no longer read. While the copy runs a second note (STATE/B.copying) stands: a unit killed
// meanwhile goes on with the copy at its next mount, taking again what the cut left short.
//
// The folder is walked as the host half walks any folder (fat_host.h): links and special files
// are left out. Names are taken as the kit takes a name from a caller (fat_path.h): one FAT
// refuses is left out, one it strips (trailing dots and spaces) is stripped, and one that a
// name already copied differs from only in case is left out.

#include <string>
#include <vector>

#include "fat_kit.h"

namespace sim::fs {
namespace {

constexpr size_t kChunk = 64 * 1024;

struct Copy {
    Store& to;
    std::string folder;   // the host folder
    bool resumed;         // going on with a copy a cut ended
    unsigned files = 0, folders = 0;
    std::string left_out;   // one line each

    void leave_out(const host::Path& path, const char* why) {
        std::string text = "left out:";
        for (const std::string& name : path) text += " /" + name;
        left_out += text + " (" + why + ")\n";
    }

    // The name as the kit takes it, or empty when FAT refuses it.
    static std::string fat_name(const std::string& name) {
        KitPath path;
        if (resolve_path((std::string("A:/") + name).c_str(), View{}, path) != F_NO_ERROR || path.names.size() != 1)
            return {};
        return path.names[0];
    }

    void file(const host::Path& from, const host::Path& to_path, const host::Info& info) {
        host::Info existing;
        if (to.stat(to_path, existing) == 0) {
            // A resumed copy takes a file again that the cut left short; a name taken already
            // differs from this one only in case.
            if (!resumed || existing.dir) return leave_out(from, "another name differs from it only in case");
            if (existing.size == info.size) return;
        }
        if (info.size > kMaxFileSize) return leave_out(from, "larger than a FAT file can be");
        int in = -1, out = -1;
        if (host::open(folder, from, in)) return leave_out(from, "cannot be read");
        int rc = to.open(to_path, host::kWrite | host::kCreate | host::kTruncate, out);
        std::vector<char> buf(kChunk);
        for (long n; !rc && (n = host::read(in, buf.data(), buf.size())) != 0;) {
            if (n < 0) rc = int(n);
            else if (to.write(out, buf.data(), size_t(n)) != n) rc = -ENOSPC;
        }
        host::close(in);
        if (out >= 0) {
            to.set_mtime(out, info.mtime);
            if (int r = to.close(out); r && !rc) rc = r;
        }
        if (rc) {
            if (out >= 0) to.remove_file(to_path);
            return leave_out(from, "does not fit");
        }
        ++files;
    }

    void tree(const host::Path& from, const host::Path& to_path) {
        std::vector<host::Entry> entries;
        if (host::list(folder, from, entries)) return leave_out(from, "cannot be read");
        for (const host::Entry& e : entries) {
            host::Path src = from, dst = to_path;
            src.push_back(e.name);
            const std::string name = fat_name(e.name);
            if (name.empty()) {
                leave_out(src, "a name FAT refuses");
                continue;
            }
            dst.push_back(name);
            if (!e.info.dir) {
                file(src, dst, e.info);
                continue;
            }
            host::Info existing;
            const bool there = resumed && to.stat(dst, existing) == 0 && existing.dir;
            if (!there) {
                if (int rc = to.make_dir(dst, e.info.mtime)) {
                    leave_out(src, rc == -EEXIST ? "another name differs from it only in case" : "does not fit");
                    continue;
                }
                ++folders;
            }
            tree(src, dst);
        }
    }
};

}  // namespace

void copy_legacy_folder(int drive, bool formatted_now) {
    const std::string folder = root_of(drive), note = folder + ".copied", running = folder + ".copying";
    const bool resumed = host::file_exists(running);
    if (!host::folder_exists(folder) || (!resumed && (!formatted_now || host::file_exists(note)))) return;
    host::note(running, "");
    Copy copy{store_of(drive), folder, resumed};
    copy.tree({}, {});
    const std::string name = folder.substr(folder.find_last_of('/') + 1);
    host::note(note, std::string(1, char('A' + drive)) + ": took " + std::to_string(copy.files) + " files and " +
                         std::to_string(copy.folders) + " folders of " + name + "/ when it was formatted; " + name +
                         "/ is no longer read.\n" + copy.left_out);
    host::remove(running);
}

}  // namespace sim::fs
