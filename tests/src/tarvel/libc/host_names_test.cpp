// The firmware's C-library calls never replace the host's: none of the libraries defines one
// of the host C library's names at global scope with C linkage.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "checked_libraries.h"

namespace {

// Lists each library's global symbols with nm and fails on any that equals a host C name.
// Functions in a C++ namespace have mangled symbols, so fw::open does not match "open".
const std::set<std::string> kHostNames = {
    "open",   "read",    "write",  "lseek",  "close",  "fstat",     "fsync",   "fdatasync",
    "ftruncate", "stat", "isatty", "fcntl",  "sync",   "tcdrain",   "getpid",  "kill",
    "chdir",  "mkdir",   "getcwd", "rmdir",  "unlink", "remove",    "rename",  "fopen",
    "fdopen", "printf",  "vprintf", "puts",  "syslog", "_exit",     "abort",   "exit",
    "malloc", "free",    "sbrk",   "gettimeofday",
};

TEST(HostNames, NoLibraryDefinesAHostCLibraryName) {
    // The build passes the library paths as one string, separated by '|'.
    std::istringstream libraries(STATIONFW_CHECKED_LIBRARIES);
    std::string library;
    int checked = 0;
    while (std::getline(libraries, library, '|')) {
        std::string command = "nm --defined-only -g '" + library + "' 2>/dev/null";
        FILE* nm = popen(command.c_str(), "r");
        ASSERT_NE(nm, nullptr);
        char line[512];
        while (fgets(line, sizeof line, nm)) {
            std::istringstream fields(line);
            std::string address, type, name;
            // Blank lines and archive member headings have fewer than three fields.
            if (!(fields >> address >> type >> name)) continue;
            EXPECT_EQ(kHostNames.count(name), 0u) << name << " defined in " << library;
        }
        // With nm's messages discarded, its exit status is the only sign that a library could not
        // be read.
        EXPECT_EQ(pclose(nm), 0) << library;
        ++checked;
    }
    // An empty list would otherwise pass without checking anything.
    EXPECT_GT(checked, 0);
}

}  // namespace
