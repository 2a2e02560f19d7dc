// A volume kept in a folder of the host: every call goes to the host half (fat_host.h).

#include "fat_store.h"

namespace sim::fs {
namespace {

// Holds no state but the root folder. Calls that take a path hand root_ to the host along with it;
// calls on an open file pass the descriptor alone, so the store keeps no table of open files and
// closes none when it is destroyed.
class FolderStore final : public Store {
public:
    explicit FolderStore(std::string root) : root_(std::move(root)) {}

    // The folder's existence stands for a formatted volume, so a missing folder reads as an
    // unformatted one.
    bool formatted() override { return host::folder_exists(root_); }
    // The argument is ignored: the result depends on the root folder alone.
    int format(long) override { return host::folder_clear(root_); }

    int stat(const host::Path& p, host::Info& info) override { return host::stat(root_, p, info); }
    int real_path(const host::Path& p, host::Path& real) override { return host::real_path(root_, p, real); }
    int list(const host::Path& d, std::vector<host::Entry>& e) override { return host::list(root_, d, e); }
    int make_dir(const host::Path& p, int64_t mtime) override { return host::make_dir(root_, p, mtime); }
    int remove_dir(const host::Path& p) override { return host::remove_dir(root_, p); }
    int remove_file(const host::Path& p) override { return host::remove_file(root_, p); }
    int rename(const host::Path& a, const host::Path& b) override { return host::rename(root_, a, b); }
    int replace(const host::Path& a, const host::Path& b) override { return host::replace(root_, a, b); }
    int space(uint64_t& total, uint64_t& free) override { return host::space(root_, total, free); }

    // The descriptor comes straight from the host and is passed back unchanged by the calls below,
    // so it must be given to close once its user is done.
    int open(const host::Path& p, unsigned flags, int& fd) override { return host::open(root_, p, flags, fd); }
    long read(int fd, void* buf, unsigned long n) override { return host::read(fd, buf, n); }
    long write(int fd, const void* buf, unsigned long n) override { return host::write(fd, buf, n); }
    int64_t seek(int fd, int64_t offset, int whence) override { return host::seek(fd, offset, whence); }
    int truncate(int fd, uint64_t length) override { return host::truncate(fd, length); }
    int fstat(int fd, host::Info& info) override { return host::fstat(fd, info); }
    int sync(int fd) override { return host::sync(fd); }
    int set_mtime(int fd, int64_t mtime) override { return host::set_mtime(fd, mtime); }
    int close(int fd) override { return host::close(fd); }

private:
    std::string root_;
};

}  // namespace

// The class is local to this file, so other code gets one through here, and owns it. Nothing on
// the host is touched until the first call.
std::unique_ptr<Store> folder_store(const std::string& root) { return std::make_unique<FolderStore>(root); }

}  // namespace sim::fs
