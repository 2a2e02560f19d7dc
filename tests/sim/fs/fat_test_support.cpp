#include "fat_test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fat_test {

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
