// The FTP server: a listener on the IP instance's address, one session at a time in the
// server's command thread, files through the fx interface, logins through the caller's
// callback. Its sockets are the IP layer's host half's (sim_socket.h); every wait on the network
// happens off the CPU, every fx call and callback on it.

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ftp_command.h"
#include "nxd_ftp_server.h"
#include "packet_stack.h"
#include "sim_socket.h"

namespace {

constexpr ULONG kStartedEvent = 0x1;
constexpr ULONG kServerId = 0x46545020;
constexpr int kControlIdleMs = 300 * 1000;
constexpr int kDataWaitMs = 10 * 1000;
constexpr int kMaxFailedLogins = 3;
constexpr size_t kChunk = 4096;

namespace host = sim::ip::host;
using host::send_all;
using host::wait_one;

using sim::ip::ftp::resolve;

struct PathBuf {
    std::array<char, 256> b{};
    explicit PathBuf(const std::string& s) { std::snprintf(b.data(), b.size(), "%s", s.c_str()); }
    CHAR* get() { return b.data(); }
};

class Session {
public:
    Session(NX_FTP_SERVER* s, int fd, const sockaddr_in& peer) : server_(s), fd_(fd), peer_(peer) {}

    void run() {
        reply("220 FTP server ready.");
        set_directory("/");
        std::string line;
        while (!quit_ && read_line(line)) {
            auto [verb, arg] = sim::ip::ftp::split(line);
            dispatch(verb, arg);
            // The password is never kept.
            if (verb == "PASS") {
                std::fill(arg.begin(), arg.end(), '\0');
                std::fill(line.begin(), line.end(), '\0');
            }
        }
        close_pasv();
        if (logged_in_ && server_->nx_ftp_logout)
            server_->nx_ftp_logout(server_, ntohl(peer_.sin_addr.s_addr), ntohs(peer_.sin_port), user_.data(),
                                   nullptr, nullptr);
    }

private:
    using Handler = void (Session::*)(const std::string&);
    struct Command {
        const char* verb;
        Handler handler;
        bool needs_login;
    };
    static const Command kCommands[31];

    void dispatch(const std::string& verb, const std::string& arg) {
        for (const Command& c : kCommands) {
            if (verb != c.verb) continue;
            if (c.needs_login && !logged_in_) {
                reply("530 Please login with USER and PASS.");
                return;
            }
            (this->*c.handler)(arg);
            return;
        }
        reply("502 Command not implemented.");
    }

    void reply(const std::string& text) {
        std::string line = text + "\r\n";
        send_all(fd_, line.data(), line.size());
    }

    bool read_line(std::string& line) {
        line.clear();
        for (;;) {
            if (sim::ip::ftp::take_line(buf_, line)) return true;
            if (buf_.size() > sim::ip::ftp::kMaxLine) {
                reply("500 Line too long.");
                buf_.clear();
            }
            if (!wait_one(fd_, POLLIN, kControlIdleMs)) return false;
            char chunk[512];
            long n = host::receive(fd_, chunk, sizeof chunk);
            if (n <= 0) return false;
            buf_.append(chunk, size_t(n));
        }
    }

    // The server's current directory becomes `path` (already resolved).
    bool set_directory(const std::string& path) {
        FX_LOCAL_PATH lp{};
        PathBuf p(path);
        if (fx_directory_local_path_set(server_->nx_ftp_server_media_ptr, &lp, p.get()) != FX_SUCCESS) return false;
        return fx_directory_local_path_restore(server_->nx_ftp_server_media_ptr, lp.ftp_path) == FX_SUCCESS;
    }

    bool path_arg(const std::string& arg, std::string& out, bool volume_only = true) {
        if (!resolve(cwd_, arg, out) || (volume_only && out == "/")) {
            reply("550 Invalid path.");
            return false;
        }
        return true;
    }

    UINT attributes(const std::string& path, UINT& attr) {
        PathBuf p(path);
        return fx_file_attributes_read(server_->nx_ftp_server_media_ptr, p.get(), &attr);
    }

    // Commands.
    void user(const std::string& arg) {
        user_ = arg;
        logged_in_ = false;
        reply("331 User name okay, need password.");
    }

    void pass(const std::string& arg) {
        if (user_.empty()) {
            reply("503 Login with USER first.");
            return;
        }
        std::vector<char> name(user_.begin(), user_.end()), password(arg.begin(), arg.end());
        name.push_back('\0');
        password.push_back('\0');
        UINT rc = server_->nx_ftp_login ? server_->nx_ftp_login(server_, ntohl(peer_.sin_addr.s_addr),
                                                                ntohs(peer_.sin_port), name.data(), password.data(),
                                                                nullptr)
                                        : 1u;
        std::fill(password.begin(), password.end(), '\0');
        if (rc == 0) {
            logged_in_ = true;
            reply("230 User logged in.");
            return;
        }
        server_->nx_ftp_server_failed_logins++;
        reply("530 Login incorrect.");
        if (++failed_logins_ >= kMaxFailedLogins) quit_ = true;
    }

    void syst(const std::string&) { reply("215 UNIX Type: L8"); }
    void noop(const std::string&) { reply("200 OK."); }
    void feat(const std::string&) {
        std::string f = "211-Features:\r\n EPSV\r\n PASV\r\n SIZE\r\n211 End";
        reply(f);
    }
    void type(const std::string& arg) {
        char t = arg.empty() ? ' ' : char(std::toupper(static_cast<unsigned char>(arg[0])));
        if (t == 'A' || t == 'I' || t == 'L')
            reply(std::string("200 Type set to ") + t + ".");
        else
            reply("504 Type not supported.");
    }
    void mode(const std::string& arg) { reply(arg == "S" || arg == "s" ? "200 OK." : "504 Mode not supported."); }
    void stru(const std::string& arg) { reply(arg == "F" || arg == "f" ? "200 OK." : "504 Structure not supported."); }

    void pwd(const std::string&) {
        CHAR* path = nullptr;
        if (fx_directory_local_path_get(server_->nx_ftp_server_media_ptr, &path) != FX_SUCCESS || !path) {
            reply("550 No current directory.");
            return;
        }
        reply("257 \"" + std::string(path) + "\" is the current directory.");
    }

    void cwd(const std::string& arg) {
        std::string target;
        if (!resolve(cwd_, arg, target)) {
            reply("550 Invalid path.");
            return;
        }
        UINT attr = 0;
        if (target != "/" && (attributes(target, attr) != FX_SUCCESS || !(attr & (FX_DIRECTORY | FX_VOLUME)))) {
            reply("550 No such directory.");
            return;
        }
        if (!set_directory(target)) {
            set_directory(cwd_);
            reply("550 Cannot change to that directory.");
            return;
        }
        cwd_ = target;
        reply("250 Directory changed to " + target);
    }
    void cdup(const std::string&) { cwd(".."); }

    void list(const std::string& arg) { listing(arg, true); }
    void nlst(const std::string& arg) { listing(arg, false); }

    void listing(const std::string& raw, bool full) {
        std::string arg = sim::ip::ftp::listing_path(raw);
        std::string target;
        if (!resolve(cwd_, arg, target)) {
            reply("550 Invalid path.");
            return;
        }
        if (target != cwd_ && !set_directory(target)) {
            set_directory(cwd_);
            reply("550 No such directory.");
            return;
        }
        std::string text;
        CHAR name[FX_MAX_LONG_NAME_LEN];
        UINT attr = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        ULONG size = 0;
        FX_MEDIA* media = server_->nx_ftp_server_media_ptr;
        UINT rc = fx_directory_first_full_entry_find(media, name, &attr, &size, &year, &month, &day, &hour, &minute,
                                                     &second);
        static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        while (rc == FX_SUCCESS) {
            if (std::strcmp(name, ".") && std::strcmp(name, "..")) {
                if (full) {
                    char line[512];
                    bool dir = attr & (FX_DIRECTORY | FX_VOLUME);
                    std::snprintf(line, sizeof line, "%crw-r--r-- 1 owner group %10lu %s %2u %02u:%02u %s\r\n",
                                  dir ? 'd' : '-', (unsigned long)size,
                                  kMonths[(month >= 1 && month <= 12) ? month - 1 : 0], day ? day : 1, hour, minute,
                                  name);
                    text += line;
                } else {
                    text += std::string(name) + "\r\n";
                }
            }
            rc = fx_directory_next_full_entry_find(media, name, &attr, &size, &year, &month, &day, &hour, &minute,
                                                   &second);
        }
        if (rc != FX_NO_MORE_ENTRIES) fx_closedir();
        if (target != cwd_) set_directory(cwd_);
        if (rc != FX_NO_MORE_ENTRIES) {
            close_pasv();
            reply("451 Listing failed.");
            return;
        }
        transfer_out(text.data(), text.size());
    }

    void transfer_out(const char* data, size_t len) {
        int d = open_data();
        if (d < 0) return;
        bool ok = send_all(d, data, len);
        host::close_fd(d);
        reply(ok ? "226 Transfer complete." : "426 Connection closed; transfer aborted.");
    }

    // A file transfer over the data connection: opens the file (or answers `refusal`), then the
    // data connection, runs `pump` chunk by chunk until it says the transfer ended, and answers
    // with the outcome. `pump` returns 1 to go on, 0 at the end, -1 on a failure.
    template <class Pump>
    void file_transfer(const std::string& arg, UINT open_mode, const char* refusal, const char* failure,
                       Pump pump) {
        std::string path;
        if (!path_arg(arg, path)) return;
        FX_FILE file{};
        PathBuf p(path);
        if (fx_file_open(server_->nx_ftp_server_media_ptr, &file, p.get(), open_mode) != FX_SUCCESS) {
            close_pasv();
            reply(refusal);
            return;
        }
        int d = open_data();
        if (d < 0) {
            fx_file_close(&file);
            return;
        }
        std::vector<char> chunk(kChunk);
        int step;
        while ((step = pump(file, d, chunk)) > 0) {
        }
        fx_file_close(&file);
        host::close_fd(d);
        reply(step == 0 ? "226 Transfer complete." : failure);
    }

    void retr(const std::string& arg) {
        file_transfer(arg, FX_OPEN_FOR_READ, "550 File not available.", "451 Transfer aborted.",
                      [](FX_FILE& file, int d, std::vector<char>& chunk) {
                          ULONG got = 0;
                          UINT rc = fx_file_read(&file, chunk.data(), chunk.size(), &got);
                          if (rc == FX_END_OF_FILE) return 0;
                          return rc == FX_SUCCESS && send_all(d, chunk.data(), got) ? 1 : -1;
                      });
    }

    void stor(const std::string& arg) {
        file_transfer(arg, FX_OPEN_FOR_WRITE, "550 Cannot create file.", "451 Write failed.",
                      [](FX_FILE& file, int d, std::vector<char>& chunk) {
                          long n = host::receive(d, chunk.data(), chunk.size());
                          if (n == 0) return 0;
                          return n > 0 && fx_file_write(&file, chunk.data(), ULONG(n)) == FX_SUCCESS ? 1 : -1;
                      });
    }

    void simple(const std::string& arg, UINT (*op)(FX_MEDIA*, CHAR*), const char* done) {
        std::string path;
        if (!path_arg(arg, path)) return;
        if (path.size() <= 4) {   // a volume itself
            reply("550 Not permitted on a volume.");
            return;
        }
        PathBuf p(path);
        if (op(server_->nx_ftp_server_media_ptr, p.get()) != FX_SUCCESS) {
            reply("550 Requested action not taken.");
            return;
        }
        reply(done);
    }
    void dele(const std::string& arg) { simple(arg, fx_file_delete, "250 File deleted."); }
    void rmd(const std::string& arg) { simple(arg, fx_directory_delete, "250 Directory removed."); }
    void mkd(const std::string& arg) {
        std::string path;
        if (!path_arg(arg, path)) return;
        PathBuf p(path);
        if (path.size() <= 4 || fx_directory_create(server_->nx_ftp_server_media_ptr, p.get()) != FX_SUCCESS) {
            reply("550 Cannot create directory.");
            return;
        }
        reply("257 \"" + path + "\" created.");
    }

    void rnfr(const std::string& arg) {
        std::string path;
        if (!path_arg(arg, path)) return;
        UINT attr = 0;
        if (path.size() <= 4 || attributes(path, attr) != FX_SUCCESS) {
            reply("550 No such file or directory.");
            return;
        }
        rename_from_ = path;
        rename_is_dir_ = attr & FX_DIRECTORY;
        reply("350 Ready for RNTO.");
    }

    void rnto(const std::string& arg) {
        std::string from = rename_from_;
        rename_from_.clear();
        if (from.empty()) {
            reply("503 RNFR first.");
            return;
        }
        std::string to;
        if (!path_arg(arg, to)) return;
        PathBuf f(from), t(to);
        FX_MEDIA* media = server_->nx_ftp_server_media_ptr;
        UINT rc = rename_is_dir_ ? fx_directory_rename(media, f.get(), t.get()) : fx_file_rename(media, f.get(), t.get());
        reply(to.size() > 4 && rc == FX_SUCCESS ? "250 Renamed." : "550 Rename failed.");
    }

    void size(const std::string& arg) {
        std::string path;
        if (!path_arg(arg, path)) return;
        PathBuf p(path);
        UINT attr = 0, y, mo, d, h, mi, s;
        ULONG bytes = 0;
        if (fx_directory_information_get(server_->nx_ftp_server_media_ptr, p.get(), &attr, &bytes, &y, &mo, &d, &h,
                                         &mi, &s) != FX_SUCCESS ||
            (attr & FX_DIRECTORY)) {
            reply("550 No such file.");
            return;
        }
        reply("213 " + std::to_string(bytes));
    }

    // Data connections.
    void close_pasv() {
        host::close_fd(pasv_fd_);
        pasv_fd_ = -1;
        port_set_ = false;
    }

    uint32_t unit_address() const { return uint32_t(server_->nx_ftp_server_ip_ptr->nx_ip_interface[0].nx_interface_ip_address); }

    // A listening socket on the unit's address at a free port: its host port, or 0.
    uint16_t passive() {
        close_pasv();
        int fd = host::listen_on(unit_address(), 0, 1);
        if (fd < 0) return 0;
        sockaddr_in a{};
        if (!host::local_address(fd, &a)) {
            host::close_fd(fd);
            return 0;
        }
        pasv_fd_ = fd;
        return ntohs(a.sin_port);
    }

    void pasv(const std::string&) {
        uint16_t port = passive();
        if (!port) {
            reply("425 Cannot open passive connection.");
            return;
        }
        // A client that came over a packet interface reaches the unit at that interface's address.
        uint32_t a = unit_address();
        sim::ip::stack::packet_side_address(ntohl(peer_.sin_addr.s_addr), ntohs(peer_.sin_port), &a);
        char text[96];
        std::snprintf(text, sizeof text, "227 Entering Passive Mode (%u,%u,%u,%u,%u,%u).", a >> 24, (a >> 16) & 0xFF,
                      (a >> 8) & 0xFF, a & 0xFF, port >> 8, port & 0xFF);
        reply(text);
    }

    void epsv(const std::string& arg) {
        if (!arg.empty() && arg != "1" && arg != "ALL" && arg != "all") {
            reply("522 Network protocol not supported, use (1)");
            return;
        }
        uint16_t port = passive();
        if (!port) {
            reply("425 Cannot open passive connection.");
            return;
        }
        reply("229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)");
    }

    // Active mode: only to the client's own address (no third-party transfers).
    void active_to(uint32_t addr, unsigned port) {
        close_pasv();
        if (addr != ntohl(peer_.sin_addr.s_addr) || port == 0 || port > 65535) {
            reply("500 Illegal PORT command.");
            return;
        }
        port_addr_ = addr;
        port_port_ = uint16_t(port);
        port_set_ = true;
        reply("200 PORT command successful.");
    }

    void port(const std::string& arg) {
        uint32_t addr = 0;
        unsigned port = 0;
        if (!sim::ip::ftp::parse_port(arg, addr, port)) {
            reply("501 Syntax error in PORT.");
            return;
        }
        active_to(addr, port);
    }

    void eprt(const std::string& arg) {
        uint32_t addr = 0;
        unsigned port = 0;
        switch (sim::ip::ftp::parse_eprt(arg, addr, port)) {
        case sim::ip::ftp::eprt_result::syntax: reply("501 Syntax error in EPRT."); return;
        case sim::ip::ftp::eprt_result::protocol: reply("522 Network protocol not supported, use (1)"); return;
        case sim::ip::ftp::eprt_result::ok: active_to(addr, port); return;
        }
    }

    // The data connection of a transfer, with the 150 reply; -1 (replied) when there is none.
    int open_data() {
        int d = -1;
        if (pasv_fd_ >= 0) {
            while (d < 0 && wait_one(pasv_fd_, POLLIN, kDataWaitMs)) {
                sockaddr_in from{};
                int c = host::accept_next(pasv_fd_, &from);
                if (c < 0) break;
                if (from.sin_addr.s_addr == peer_.sin_addr.s_addr)
                    d = c;
                else
                    host::close_fd(c);   // only the client itself may take its data
            }
        } else if (port_set_) {
            d = host::socket_open(SOCK_STREAM);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(port_addr_);
            to.sin_port = htons(port_port_);
            if (d >= 0 && (!host::bind_to(d, unit_address(), 0) || host::connect_to(d, to) != 0)) {
                host::close_fd(d);
                d = -1;
            }
        } else {
            reply("425 Use PORT or PASV first.");
            return -1;
        }
        close_pasv();
        if (d < 0) {
            reply("425 Cannot open data connection.");
            return -1;
        }
        reply("150 Opening data connection.");
        return d;
    }

    void quit(const std::string&) {
        reply("221 Goodbye.");
        quit_ = true;
    }

    NX_FTP_SERVER* server_;
    int fd_;
    sockaddr_in peer_;
    std::string buf_;
    std::string user_;
    bool logged_in_ = false;
    bool quit_ = false;
    int failed_logins_ = 0;
    std::string cwd_ = "/";
    std::string rename_from_;
    bool rename_is_dir_ = false;
    int pasv_fd_ = -1;
    bool port_set_ = false;
    uint32_t port_addr_ = 0;
    uint16_t port_port_ = 0;
};

const Session::Command Session::kCommands[31] = {
    {"USER", &Session::user, false}, {"PASS", &Session::pass, false}, {"SYST", &Session::syst, false},
    {"FEAT", &Session::feat, false}, {"NOOP", &Session::noop, false}, {"QUIT", &Session::quit, false},
    {"TYPE", &Session::type, true},  {"MODE", &Session::mode, true},  {"STRU", &Session::stru, true},
    {"PWD", &Session::pwd, true},    {"XPWD", &Session::pwd, true},   {"CWD", &Session::cwd, true},
    {"XCWD", &Session::cwd, true},   {"CDUP", &Session::cdup, true},  {"XCUP", &Session::cdup, true},
    {"LIST", &Session::list, true},  {"NLST", &Session::nlst, true},  {"RETR", &Session::retr, true},
    {"STOR", &Session::stor, true},  {"DELE", &Session::dele, true},  {"MKD", &Session::mkd, true},
    {"XMKD", &Session::mkd, true},   {"RMD", &Session::rmd, true},    {"XRMD", &Session::rmd, true},
    {"RNFR", &Session::rnfr, true},  {"RNTO", &Session::rnto, true},  {"SIZE", &Session::size, true},
    {"PASV", &Session::pasv, true},  {"EPSV", &Session::epsv, true},  {"PORT", &Session::port, true},
    {"EPRT", &Session::eprt, true},
};

void command_thread(ULONG arg) {
    auto* server = reinterpret_cast<NX_FTP_SERVER*>(arg);
    for (;;) {
        ULONG got = 0;
        tx_event_flags_get(&server->nx_ftp_server_events, kStartedEvent, TX_OR, &got, TX_WAIT_FOREVER);
        int listener = server->nx_ftp_server_listen_fd.load();
        if (listener < 0) {
            tx_thread_sleep(1);
            continue;
        }
        sockaddr_in peer{};
        int fd = host::accept_next(listener, &peer);
        if (fd < 0) {
            if (server->nx_ftp_server_started.load()) tx_thread_sleep(1);
            continue;
        }
        server->nx_ftp_server_session_fd.store(fd);
        server->nx_ftp_server_sessions++;
        Session(server, fd, peer).run();
        server->nx_ftp_server_session_fd.store(-1);
        host::close_fd(fd);
    }
}

}  // namespace

UINT nx_ftp_server_create(NX_FTP_SERVER* server, CHAR* name, NX_IP* ip, FX_MEDIA* media, VOID* stack, ULONG stack_size,
                          NX_PACKET_POOL* pool, nx_ftp_login_t login, nx_ftp_logout_t logout) {
    if (!server || !ip || !media || !stack || !pool) return NX_PTR_ERROR;
    if (server->nx_ftp_server_id == kServerId) return NX_NOT_SUCCESSFUL;   // created already
    server->nx_ftp_server_name = name;
    server->nx_ftp_server_ip_ptr = ip;
    server->nx_ftp_server_media_ptr = media;
    server->nx_ftp_server_packet_pool_ptr = pool;
    server->nx_ftp_login = login;
    server->nx_ftp_logout = logout;
    server->nx_ftp_server_started.store(0);
    server->nx_ftp_server_listen_fd.store(-1);
    server->nx_ftp_server_session_fd.store(-1);
    if (tx_event_flags_create(&server->nx_ftp_server_events, name) != TX_SUCCESS) return NX_NOT_SUCCESSFUL;
    if (tx_thread_create(&server->nx_ftp_server_thread, name, command_thread, reinterpret_cast<ULONG>(server), stack,
                         stack_size, NX_FTP_SERVER_PRIORITY, NX_FTP_SERVER_PRIORITY, TX_NO_TIME_SLICE,
                         TX_AUTO_START) != TX_SUCCESS)
        return NX_NOT_SUCCESSFUL;
    server->nx_ftp_server_id = kServerId;
    return NX_SUCCESS;
}

UINT nx_ftp_server_start(NX_FTP_SERVER* server) {
    if (!server || server->nx_ftp_server_id != kServerId) return NX_PTR_ERROR;
    if (server->nx_ftp_server_started.load()) return NX_FTP_SERVER_ALREADY_STARTED;
    int fd = host::listen_on(uint32_t(server->nx_ftp_server_ip_ptr->nx_ip_interface[0].nx_interface_ip_address),
                             NX_FTP_SERVER_CONTROL_PORT, 4);
    if (fd < 0) return NX_NOT_SUCCESSFUL;
    server->nx_ftp_server_listen_fd.store(fd);
    server->nx_ftp_server_started.store(1);
    tx_event_flags_set(&server->nx_ftp_server_events, kStartedEvent, TX_OR);
    return NX_SUCCESS;
}

UINT nx_ftp_server_stop(NX_FTP_SERVER* server) {
    if (!server || server->nx_ftp_server_id != kServerId) return NX_PTR_ERROR;
    if (!server->nx_ftp_server_started.load()) return NX_FTP_SERVER_NOT_STARTED;
    server->nx_ftp_server_started.store(0);
    tx_event_flags_set(&server->nx_ftp_server_events, ~kStartedEvent, TX_AND);
    int fd = server->nx_ftp_server_listen_fd.exchange(-1);
    if (fd >= 0) host::close_waking(fd);   // wakes the command thread in accept
    int session = server->nx_ftp_server_session_fd.load();
    if (session >= 0) host::shut_down(session);
    return NX_SUCCESS;
}
