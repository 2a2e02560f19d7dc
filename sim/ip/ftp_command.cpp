// The FTP server's command parser.

#include "ftp_command.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace sim::ip::ftp {

// Cuts complete lines off the receive buffer, splits them into an upper-case verb and an argument,
// and decodes arguments that hold paths or data connection addresses. Nothing is kept between
// calls: an unfinished line simply stays in the caller's buffer until more bytes arrive.
bool take_line(std::string& buf, std::string& line) {
    size_t nl = buf.find('\n');
    if (nl == std::string::npos) return false;
    line = buf.substr(0, nl);
    std::fill(buf.begin(), buf.begin() + long(nl) + 1, '\0');
    buf.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

command split(const std::string& line) {
    command c;
    size_t sp = line.find(' ');
    // Only the first space separates, so "STOR my file" keeps "my file" whole. Without a space, sp
    // is npos and the whole line becomes the verb.
    c.verb = line.substr(0, sp);
    if (sp != std::string::npos) c.arg = line.substr(sp + 1);
    for (char& ch : c.verb) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return c;
}

// Rebuilds the path segment by segment: cwd "/A:/logs" with "../x.txt" drops "logs" and gives
// "/A:/x.txt". A ".." at the root is ignored, so the result never climbs above it.
bool resolve(const std::string& cwd, const std::string& arg, std::string& out) {
    std::string p = arg.empty() ? cwd : arg;
    for (char& c : p)
        if (c == '\\') c = '/';   // the file system takes both separators
    if (p.empty() || p[0] != '/') p = cwd + "/" + p;
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string seg = p.substr(i, j - i);
        i = j + 1;
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        // A colon may appear only in the first segment kept, which has to be the volume.
        for (unsigned char c : seg)
            if (c < 0x20 || c == 0x7F || (c == ':' && !parts.empty())) return false;
        parts.push_back(seg);
    }
    if (parts.empty()) {
        out = "/";
        return true;
    }
    const std::string& vol = parts[0];
    if (vol.size() != 2 || vol[0] < 'A' || vol[0] > 'E' || vol[1] != ':') return false;
    out = "/" + vol + "/";
    for (size_t k = 1; k < parts.size(); ++k) out += (k > 1 ? "/" : "") + parts[k];
    return out.size() <= kMaxPath;
}

std::string listing_path(const std::string& raw) {
    std::string arg = raw;
    // Drops leading option words: "-la /A:/logs" leaves "/A:/logs", and "-la" alone leaves an
    // empty string, which resolve takes as the current folder.
    while (!arg.empty() && arg[0] == '-') {
        size_t sp = arg.find(' ');
        arg = sp == std::string::npos ? "" : arg.substr(sp + 1);
    }
    return arg;
}

bool parse_port(const std::string& arg, uint32_t& addr, unsigned& port) {
    unsigned h[4], p[2];
    if (std::sscanf(arg.c_str(), "%u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &p[0], &p[1]) != 6 ||
        h[0] > 255 || h[1] > 255 || h[2] > 255 || h[3] > 255 || p[0] > 255 || p[1] > 255)
        return false;
    addr = (h[0] << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
    // High byte first: "4,1" at the end gives 4 * 256 + 1 = 1025.
    port = (p[0] << 8) | p[1];
    return true;
}

eprt_result parse_eprt(const std::string& arg, uint32_t& addr, unsigned& port) {
    if (arg.size() < 7) return eprt_result::syntax;
    char d = arg[0];
    std::vector<std::string> f;
    size_t i = 1;
    // The argument's first character is the delimiter, and a field counts only once closed by it,
    // so a missing final delimiter leaves two fields and is refused below.
    while (i <= arg.size()) {
        size_t j = arg.find(d, i);
        if (j == std::string::npos) break;
        f.push_back(arg.substr(i, j - i));
        i = j + 1;
    }
    in_addr a{};
    if (f.size() != 3 || f[0] != "1" || inet_pton(AF_INET, f[1].c_str(), &a) != 1) return eprt_result::protocol;
    addr = ntohl(a.s_addr);
    // A port text that is no number up to 65535 gives port 0, which is refused; a long number
    // never wraps round to a valid port.
    const std::string& text = f[2];
    port = 0;
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return eprt_result::ok;
    unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    port = value <= 65535 ? unsigned(value) : 0;
    return eprt_result::ok;
}

}  // namespace sim::ip::ftp
