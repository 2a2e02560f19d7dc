// The GNSS receiver's live sources (see gnss_live_source.h): a pty, whose far end a program
// (socat, a recording player, a real receiver behind it) writes, or a TCP connection to a
// server that sends sentences. Bytes are split into lines here; the receiver model paces them
// onto UART 1 and gives the PPS pulse at each new whole second.
#include "gnss_live_source.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim_socket.h"

namespace sim::gnss {
namespace {

namespace host = sim::ip::host;

constexpr size_t kLineMax = 4096;   // a longer run without LF is dropped
constexpr auto kReconnectPause = std::chrono::seconds(1);

// Lines out of a byte stream.
class Lines {
public:
    // Adds bytes; true when a whole line is ready in `line`.
    bool take(std::string* line) {
        const size_t end = pending_.find('\n');
        if (end == std::string::npos) {
            if (pending_.size() > kLineMax) pending_.clear();
            return false;
        }
        *line = pending_.substr(0, end + 1);
        pending_.erase(0, end + 1);
        return true;
    }
    void add(const char* data, size_t n) { pending_.append(data, n); }
    void clear() { pending_.clear(); }

private:
    std::string pending_;
};

// Reads what one descriptor has within timeout_ms into `lines`; false at its end or on error.
bool read_into(int fd, Lines* lines, int timeout_ms, bool* got) {
    *got = false;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, timeout_ms);
    if (r <= 0) return r == 0 || errno == EINTR;
    char buf[1024];
    const long n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EINTR);
    lines->add(buf, size_t(n));
    *got = true;
    return true;
}

class PtySource : public LiveSource {
public:
    PtySource(int master, int slave, std::string link) : master_(master), slave_(slave), link_(std::move(link)) {}
    ~PtySource() override {
        if (!link_.empty()) ::unlink(link_.c_str());
        ::close(slave_);
        ::close(master_);
    }
    bool next_line(std::string* line, int timeout_ms) override {
        if (lines_.take(line)) return true;
        bool got = false;
        read_into(master_, &lines_, timeout_ms, &got);
        return got && lines_.take(line);
    }
    void write(char c) override { (void)!::write(master_, &c, 1); }

private:
    const int master_, slave_;   // the far end stays open here, so a writer that leaves is no hang-up
    const std::string link_;
    Lines lines_;
};

class TcpSource : public LiveSource {
public:
    TcpSource(sockaddr_in to) : to_(to) {}
    ~TcpSource() override {
        if (fd_ >= 0) host::close_fd(fd_);
    }
    bool next_line(std::string* line, int timeout_ms) override {
        if (lines_.take(line)) return true;
        if (fd_ < 0 && !connect_now()) {
            ::poll(nullptr, 0, timeout_ms);
            return false;
        }
        bool got = false;
        if (!read_into(fd_, &lines_, timeout_ms, &got)) {
            host::close_fd(fd_);
            fd_ = -1;
            lines_.clear();
        }
        return got && lines_.take(line);
    }
    void write(char c) override {
        if (fd_ >= 0) host::send_some(fd_, &c, 1, MSG_DONTWAIT);
    }

private:
    bool connect_now() {
        const auto now = std::chrono::steady_clock::now();
        if (now < next_try_) return false;
        next_try_ = now + kReconnectPause;
        fd_ = host::socket_open(SOCK_STREAM);
        if (fd_ >= 0 && host::connect_to(fd_, to_) == 0) return true;
        if (fd_ >= 0) host::close_fd(fd_);
        fd_ = -1;
        return false;
    }

    const sockaddr_in to_;
    int fd_ = -1;
    std::chrono::steady_clock::time_point next_try_{};
    Lines lines_;
};

std::unique_ptr<LiveSource> open_pty(const std::string& link, std::string* error) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        *error = "cannot make a pty";
        if (master >= 0) ::close(master);
        return nullptr;
    }
    const std::string path = ::ptsname(master);
    const int slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        *error = "cannot open " + path;
        ::close(master);
        return nullptr;
    }
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    if (!link.empty()) {
        ::unlink(link.c_str());
        if (::symlink(path.c_str(), link.c_str()) != 0) {
            *error = "cannot link " + link + " to " + path;
            ::close(slave);
            ::close(master);
            return nullptr;
        }
    } else {
        std::fprintf(stderr, "stationfw: the GNSS receiver reads %s\n", path.c_str());
    }
    return std::make_unique<PtySource>(master, slave, link);
}

std::unique_ptr<LiveSource> open_tcp(const std::string& where, std::string* error) {
    const size_t colon = where.rfind(':');
    sockaddr_in to{};
    to.sin_family = AF_INET;
    char* end = nullptr;
    const unsigned long port = colon == std::string::npos ? 0 : std::strtoul(where.c_str() + colon + 1, &end, 10);
    if (colon == std::string::npos || port == 0 || port > 65535 || *end ||
        ::inet_pton(AF_INET, where.substr(0, colon).c_str(), &to.sin_addr) != 1) {
        *error = "bad TCP source " + where + " (HOST:PORT, HOST an IPv4 address)";
        return nullptr;
    }
    to.sin_port = htons(uint16_t(port));
    return std::make_unique<TcpSource>(to);
}

}  // namespace

bool live_form(const std::string& form) {
    return form == "pty" || form.rfind("pty:", 0) == 0 || form.rfind("tcp:", 0) == 0;
}

std::unique_ptr<LiveSource> LiveSource::open(const std::string& form, std::string* error) {
    if (form == "pty") return open_pty("", error);
    if (form.rfind("pty:", 0) == 0) return open_pty(form.substr(4), error);
    if (form.rfind("tcp:", 0) == 0) return open_tcp(form.substr(4), error);
    *error = "unknown GNSS source " + form;
    return nullptr;
}

}  // namespace sim::gnss
