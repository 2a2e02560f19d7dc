// The test programs' temporary files (see net_unit.h): in the temporary folder the suite gives
// (TMPDIR), removed once the program has ended.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "net_unit.h"

namespace net_unit {

std::string temp_name(const std::string& pattern) {
    return (std::filesystem::temp_directory_path() / pattern).string();
}

std::string temp_file(const std::string& pattern) {
    std::string path = temp_name(pattern);
    int fd = mkstemp(path.data());
    if (fd >= 0) close(fd);
    remove_at_end(path);
    return path;
}

void remove_at_end(const std::string& path) {
    int alive[2];
    if (pipe2(alive, O_CLOEXEC) != 0) return;
    const char* target = path.c_str();
    const pid_t watcher = fork();
    if (watcher == 0) {
        // The program has other threads: only async-signal-safe calls until the exec. The
        // watcher keeps nothing of the program's but the pipe's read end, whose end of input
        // comes when the last holder of the write end (the program) has gone.
        dup2(alive[0], 0);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        close_range(3, ~0u, 0);
        char byte;
        while (read(0, &byte, 1) != 0) {
        }
        execl("/bin/rm", "rm", "-rf", "--", target, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(alive[0]);
    if (watcher < 0) close(alive[1]);   // else held (close-on-exec) until the program ends
}

}  // namespace net_unit
