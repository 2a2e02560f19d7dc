// Test-only stand-ins for the crypto tests: a syslog that records its lines, a bug handler that
// throws, and a scripted hardware random generator.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace crypto_test {

struct bug_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Lines logged since the last clear.
std::vector<std::string>& log_lines();
bool logged(const std::string& part);

// Random words: the script first (bytes in memory order), then a fixed-seed generator.
void rng_script(const std::vector<uint8_t>& bytes);
void rng_fail_after(int words);  // -1: never
int rng_words_read();

std::vector<uint8_t> hex(const std::string& text);

// Runs a shell command; its standard output, and its exit status in *status when given.
std::string run(const std::string& command, int* status = nullptr);

// The "name:" fields of openssl's -text output, each as its hex digits (upper case).
std::map<std::string, std::string> openssl_fields(const std::string& text);

// A fresh folder under the system's temporary directory, removed with the object.
struct temp_dir {
    std::string path;
    temp_dir();
    ~temp_dir();
    std::string file(const std::string& name) const { return path + "/" + name; }
};

void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_file(const std::string& path);
std::string to_hex(const uint8_t* data, size_t size);

}  // namespace crypto_test
