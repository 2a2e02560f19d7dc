// The FTP server's command parser: control lines taken out of the received bytes, split into
// verb and argument, paths resolved against the session's folder, and the arguments of PORT,
// EPRT and the listing commands. Pure functions over text, so the session engine's only input
// from the network passes through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim::ip::ftp {

constexpr size_t kMaxLine = 512;   // a longer control line is refused ("500 Line too long.")
constexpr size_t kMaxPath = 255;

// Takes the first complete line (LF, or CR LF, ended) out of `buf` into `line`, wiping its
// bytes (a password leaves no copy): false when none is complete yet.
bool take_line(std::string& buf, std::string& line);

struct command {
    std::string verb;   // upper case
    std::string arg;    // everything after the first space
};
command split(const std::string& line);

// Resolves an FTP path against the session's directory: "/" (the virtual root), "/B:/", or
// "/B:/dir/name". ".." never climbs above the root. False for a path that names no volume,
// holds a drive-like or control character past its volume, or is too long.
bool resolve(const std::string& cwd, const std::string& arg, std::string& out);

// The path of LIST and NLST with the leading options ("-a", "-l") taken off.
std::string listing_path(const std::string& arg);

// PORT h1,h2,h3,h4,p1,p2: false for a syntax error.
bool parse_port(const std::string& arg, uint32_t& addr, unsigned& port);

enum class eprt_result { ok, syntax, protocol };
// EPRT |1|a.b.c.d|port| (any delimiter): only IPv4.
eprt_result parse_eprt(const std::string& arg, uint32_t& addr, unsigned& port);

}  // namespace sim::ip::ftp
