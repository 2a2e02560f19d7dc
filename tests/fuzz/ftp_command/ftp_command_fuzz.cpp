// FTP control connections: the received bytes, in the chunks a peer's segments bring them
// (a byte below 4 ends a chunk), go through the server's command parser as its session engine
// takes them: lines taken out of the buffer (with its length limit), split into verb and
// argument, and each path, PORT, EPRT and listing argument parsed, the session's folder
// following every CWD and CDUP.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/ip/ftp_command.h"

namespace ftp = sim::ip::ftp;

namespace {

void command(const std::string& line, std::string& cwd) {
    ftp::command c = ftp::split(line);
    std::string path;
    uint32_t addr = 0;
    unsigned port = 0;
    if (c.verb == "PORT") {
        if (ftp::parse_port(c.arg, addr, port) && port > 65535) __builtin_trap();
    } else if (c.verb == "EPRT") {
        if (ftp::parse_eprt(c.arg, addr, port) == ftp::eprt_result::ok && port > 65535) __builtin_trap();
    } else if (c.verb == "LIST" || c.verb == "NLST") {
        ftp::resolve(cwd, ftp::listing_path(c.arg), path);
    } else if (c.verb == "CWD" || c.verb == "XCWD" || c.verb == "CDUP" || c.verb == "XCUP") {
        if (ftp::resolve(cwd, c.verb == "CWD" || c.verb == "XCWD" ? c.arg : "..", path)) {
            // What the session keeps as its folder: the root or a path on a volume.
            if (path.empty() || path[0] != '/' || path.size() > ftp::kMaxPath) __builtin_trap();
            cwd = path;
        }
    } else {
        ftp::resolve(cwd, c.arg, path);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string buf, line, cwd = "/";
    size_t at = 0;
    while (at < size) {
        size_t end = at;
        while (end < size && data[end] >= 4) ++end;
        buf.append(reinterpret_cast<const char*>(data + at), end - at);
        at = end + 1;
        while (ftp::take_line(buf, line)) command(line, cwd);
        if (buf.size() > ftp::kMaxLine) buf.clear();   // "500 Line too long."
    }
    return 0;
}
