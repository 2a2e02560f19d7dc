#include "fat_test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>


namespace fat_test {

t_psp_timedate port_clock{0, 0, 0, 1, 1, 1980};

StateDir::StateDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fatkit-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
}

StateDir::~StateDir() { std::filesystem::remove_all(path_); }

std::string read_host_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_host_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace fat_test

void psp_getcurrenttimedate(t_psp_timedate* p_timedate) {
    if (fat_test::port_clock.year) *p_timedate = fat_test::port_clock;
}
