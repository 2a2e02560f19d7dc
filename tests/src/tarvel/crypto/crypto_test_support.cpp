/*
 * Stands in for the random-number driver, the system log and the bug handler, so that tests can
 * steer and observe the code that calls them. Bytes queued by rng_script come out through
 * rng_hw_get, and log calls collect as text lines that logged searches. One mutex guards the
 * script, counters and log lines while they are being changed. The remaining helpers run commands,
 * convert hex and handle temporary files.
 */
#include "crypto_test_support.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <mutex>
#include <random>

#include "tarvel/crypto/rng_hw.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"

namespace crypto_test {
namespace {
std::mutex lock;
std::vector<std::string> lines;
std::deque<uint8_t> script;
// The fixed seed makes the unscripted bytes repeat from run to run; rng_script does not rewind it.
std::mt19937 generator(1234);
// Negative means no limit.
int fail_after = -1;
int words_read = 0;
}  // namespace

std::vector<std::string>& log_lines() { return lines; }

bool logged(const std::string& part) {
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

// Replaces any bytes left over and restarts the word count, but keeps a limit set by
// rng_fail_after.
void rng_script(const std::vector<uint8_t>& bytes) {
    std::lock_guard g(lock);
    script.assign(bytes.begin(), bytes.end());
    words_read = 0;
}

void rng_fail_after(int words) {
    std::lock_guard g(lock);
    fail_after = words;
    words_read = 0;
}

int rng_words_read() { return words_read; }

std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : text)
        if (isxdigit(static_cast<unsigned char>(c))) digits += c;
    // Digits are paired across separators, so "0a:1B" gives 0x0a, 0x1b; an odd last digit is
    // dropped.
    for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

std::string run(const std::string& command, int* status) {
    std::string out;
    FILE* f = popen(command.c_str(), "r");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    const int rc = pclose(f);
    // This is the wait status from pclose, not the bare exit code; it stays unwritten if popen
    // fails.
    if (status) *status = rc;
    return out;
}

std::map<std::string, std::string> openssl_fields(const std::string& text) {
    std::map<std::string, std::string> out;
    std::string current;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        // Indented continuation lines don't match, so their digits join the current label's value.
        if (std::regex_match(line, m, std::regex(R"(^([A-Za-z][^:]*):\s*(.*)$)"))) {
            current = m[1];
            line = m[2];
        }
        if (current.empty()) continue;
        // Hex letters inside words count too: "(256 bit)" yields "256B". A label without any hex
        // digit gets no entry.
        for (char ch : line)
            if (isxdigit(static_cast<unsigned char>(ch))) out[current] += static_cast<char>(toupper(ch));
    }
    return out;
}

temp_dir::temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "crypto-test-XXXXXX").string();
    // mkdtemp fills in the pattern in place; on failure path stays empty and the destructor
    // removes nothing.
    if (mkdtemp(pattern.data())) path = pattern;
}

temp_dir::~temp_dir() {
    if (!path.empty()) std::filesystem::remove_all(path);
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::string to_hex(const uint8_t* data, size_t size) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < size; ++i) {
        snprintf(b, sizeof b, "%02x", data[i]);
        s += b;
    }
    return s;
}

}  // namespace crypto_test

namespace fw {
void syslog(int level, const char* format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    // Longer messages are cut to 511 characters.
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    std::lock_guard g(crypto_test::lock);
    crypto_test::lines.push_back(std::to_string(level) + " " + buf);
}
}  // namespace fw

void bug_handler(const char* file, int line, const char* condition) {
    // Throwing leaves the failed code by unwinding, so a test can catch the condition.
    throw crypto_test::bug_error(std::string(condition) + " @ " + file + ":" + std::to_string(line));
}

vltr_rc_t rng_hw_get(uint32_t* vector, size_t size) {
    using namespace crypto_test;
    std::lock_guard g(lock);
    for (size_t i = 0; i < size; ++i) {
        // With a limit of 2, the third word fails, and words already stored remain in the caller's
        // buffer.
        if (fail_after >= 0 && words_read >= fail_after) return VLTR_ERR_UNSPECIFIED;
        uint8_t bytes[4];
        for (auto& b : bytes) {
            // Chosen per byte, so a 6-byte script fills one word and half of the next, and the
            // generator supplies the rest.
            if (!script.empty()) {
                b = script.front();
                script.pop_front();
            } else {
                b = static_cast<uint8_t>(generator());
            }
        }
        std::memcpy(&vector[i], bytes, 4);
        ++words_read;
    }
    return VLTR_OK;
}

// These tests never enter the kernel; the firmware heap's lock links the kernel's entry in, which
// names the application's start-up hook.
void tx_application_define(void*) {}
