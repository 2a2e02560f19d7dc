// Shared by the file-system tests: a fresh state folder per test, host file helpers, and (for the
// kit's own tests, fat_test_clock.cpp) the port clock they set.
#pragma once

#include <string>

#include "fat_api.h"

namespace fat_test {

// The date and time the port hands the kit; year 0 makes the port write nothing.
extern t_psp_timedate port_clock;

// A new empty state folder below the test's temporary folder, removed with the object.
class StateDir {
public:
    StateDir();
    ~StateDir();
    const std::string& path() const { return path_; }
    std::string volume(char letter) const { return path_ + "/" + letter; }

private:
    std::string path_;
};

std::string read_host_file(const std::string& path);
void write_host_file(const std::string& path, const std::string& text);

}  // namespace fat_test
