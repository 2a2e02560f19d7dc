// The FTP server: a listener on the IP instance's address whose command thread accepts, and
// session threads that serve one client each, files through the fx interface, logins through
// the caller's callback. Its sockets are the IP layer's host half's (sim_socket.h); every wait
// on the network happens off the CPU, every fx call and callback on it. The fx adapter keeps one
// current folder and one listing for the whole server, so sessions take turns on it (the files
// lock) for each file-system step, never across a wait on the network.

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "ftp_command.h"
#include "nxd_ftp_server.h"
#include "packet_stack.h"
#include "sim_clock.h"
#include "sim_login_guard.h"
#include "sim_socket.h"

// The session threads of a server, each with the connection it serves (-1 while free).
struct nx_ftp_sessions {
    struct Slot {
        // Set once by nx_ftp_server_create and unchanged after that, so the session thread can
        // reach its server from the slot pointer alone.
        NX_FTP_SERVER* server = nullptr;
        TX_THREAD thread{};
        // Starts at 0. The command thread puts it once for each connection handed over, and
        // session_thread blocks on it between connections.
        TX_SEMAPHORE start{};
        // Doubles as the mark of a free slot: the command thread stores the connection here when
        // it takes the slot, and the session thread stores -1 when it is done. It is atomic
        // because nx_ftp_server_stop reads it as well, from a third thread.
        std::atomic<int> fd{-1};
        // This and reached_at are plain fields. They are written before fd is stored and the
        // semaphore is put, and the session thread reads them after it gets the semaphore.
        sockaddr_in peer{};
        uint32_t reached_at = 0;   // the unit's address the client reached
        // Sized to kSessionStack before the thread is created on it. Resizing it afterwards would
        // move the memory under a running thread.
        std::vector<unsigned char> stack;
    };
    // A fixed array, because each session thread keeps a pointer to its slot for good. Slots past
    // nx_ftp_server_max_sessions exist too, but are not handed connections.
    std::array<Slot, NX_FTP_SERVER_SESSIONS_MAX> slots;
    TX_MUTEX files;   // the fx adapter's state, one session at a time
};

namespace {

// Stays set for as long as the server is started. The command thread waits for it without clearing
// it, and nx_ftp_server_stop takes it away.
constexpr ULONG kStartedEvent = 0x1;
// Marks a control block that nx_ftp_server_create completed; the other entry points refuse a block
// without it.
constexpr ULONG kServerId = 0x46545020;
// Applies to a logged-in session, and is counted afresh for each wait for input.
constexpr int kControlIdleMs = 300 * 1000;
constexpr int kLoginWaitMs = 10 * 1000;   // from the connection to a completed login
constexpr int kDataWaitMs = 10 * 1000;    // for the client to open a passive data connection
constexpr int kDataIdleMs = 30 * 1000;    // a data connection that moves nothing ends its transfer
constexpr ULONG kSessionStack = 8192;
// The lowest port that active_to accepts; 1023 is refused and 1024 passes.
constexpr uint16_t kLowestClientPort = 1024;   // PORT to a privileged port of the client is refused
constexpr int kMaxFailedLogins = 3;
// The size of one file step: the files lock is held for at most this many bytes of reading or
// writing before other sessions can have a turn.
constexpr size_t kChunk = 4096;

namespace host = sim::ip::host;
using host::send_all;
using host::wait_one;

using sim::ip::ftp::resolve;

// A deque, because emplace_back at its end leaves existing elements where they are. Running
// threads and server blocks hold pointers into these sets, which a vector would invalidate when it
// grew.
std::deque<nx_ftp_sessions> session_sets;   // one per server created; never freed

uint64_t now_ms() { return sim::clock::now_ns() / 1'000'000; }

// Holds the files lock for a scope.
class Files {
public:
    // Reaches the mutex through the server's session set, so nx_ftp_server_create must have filled
    // nx_ftp_server_session_threads before a session runs.
    explicit Files(NX_FTP_SERVER* server) : mutex_(&server->nx_ftp_server_session_threads->files) {
        tx_mutex_get(mutex_, TX_WAIT_FOREVER);
    }
    ~Files() { tx_mutex_put(mutex_); }
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;

private:
    TX_MUTEX* mutex_;
};

// Sends all of data on a data connection; false when the peer is gone or takes nothing for
// kDataIdleMs.
bool data_send(int fd, const char* data, size_t len) {
    while (len > 0) {
        // The time-out covers one wait, not the whole transfer: a slow client that takes some
        // bytes every few seconds can go on for as long as it needs.
        if (!wait_one(fd, POLLOUT, kDataIdleMs)) return false;
        long n = host::send_some(fd, data, len, MSG_DONTWAIT);
        // The socket can be reported writable and still take nothing at that moment. That is no
        // failure, so the loop goes back to waiting.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return false;
        // A send may take part of the data. With 4096 bytes to go and 1500 taken, the next round
        // sends the remaining 2596 from where this one ended.
        data += n;
        len -= size_t(n);
    }
    return true;
}

// Bytes received on a data connection, 0 at its end, -1 on a failure or kDataIdleMs of silence.
long data_receive(int fd, char* buf, size_t len) {
    // A time-out returns -1, not 0, so that an upload gone silent is not mistaken for one the
    // client ended by closing the connection.
    if (!wait_one(fd, POLLIN, kDataIdleMs)) return -1;
    return host::receive(fd, buf, len);
}

// A writable, terminated copy of a path, since the fx calls take a CHAR* and std::string::c_str()
// is const. The 256 bytes hold a path of kMaxPath (255) characters and its terminator; a longer
// one would be cut by snprintf. The object must outlive the call that uses get().
struct PathBuf {
    std::array<char, 256> b{};
    explicit PathBuf(const std::string& s) { std::snprintf(b.data(), b.size(), "%s", s.c_str()); }
    CHAR* get() { return b.data(); }
};

// One client's session, from greeting to logout. run() reads lines and dispatch() calls the
// handlers, all on one session thread, so the members need no lock; what sessions share is the fx
// adapter, reached inside a FilesTurn. The control connection is borrowed: session_thread closes
// it after run() returns.
class Session {
public:
    Session(NX_FTP_SERVER* s, int fd, const sockaddr_in& peer, uint32_t reached_at)
        : server_(s), fd_(fd), peer_(peer), reached_at_(reached_at) {}

    void run() {
        reply("220 FTP server ready.");
        // A fixed point in time, not a wait per line: a client that keeps sending commands without
        // logging in does not push it back.
        login_deadline_ms_ = now_ms() + kLoginWaitMs;
        {
            // The adapter's current folder may still be the one another session left, so it is put
            // at the root that cwd_ starts with.
            FilesTurn hold(*this);
            set_directory("/");
        }
        std::string line;
        // quit_ is tested before reading, so after QUIT or the last allowed failed login no
        // further line is waited for, even if one is already buffered.
        while (!quit_ && read_line(line)) {
            auto [verb, arg] = sim::ip::ftp::split(line);
            dispatch(verb, arg);
            // The password is never kept.
            if (verb == "PASS") {
                // Covers the two copies held here. pass() wipes the one it makes for the callback,
                // and take_line wipes the bytes in buf_.
                std::fill(arg.begin(), arg.end(), '\0');
                std::fill(line.begin(), line.end(), '\0');
            }
        }
        // A passive listener that no transfer used is still open when the session ends, and
        // nothing else would close it.
        close_pasv();
        // Reached on QUIT, on a lost connection and on a time-out alike, so a session that is
        // logged in when it ends reports its logout however it ended.
        if (logged_in_ && server_->nx_ftp_logout)
            server_->nx_ftp_logout(server_, ntohl(peer_.sin_addr.s_addr), ntohs(peer_.sin_port), user_.data(),
                                   nullptr, nullptr);
    }

private:
    using Handler = void (Session::*)(const std::string&);
    // One row of the command table: the verb in upper case, as split() delivers it, the handler,
    // and whether dispatch() demands a login first.
    struct Command {
        const char* verb;
        Handler handler;
        bool needs_login;
    };
    static const Command kCommands[33];

    // Finds the verb by a linear search and calls its handler with the argument. The login check
    // sits here, so handlers marked as needing a login don't test for it themselves.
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

    // The files lock for a scope. Replies made meanwhile go out once it is released, so a client
    // that reads nothing holds up only its own session.
    class FilesTurn {
    public:
        explicit FilesTurn(Session& s) : s_(s) {
            // The lock is taken before the turn is counted, and the destructor undoes the two in
            // the opposite order. An optional is used so that the destructor body can release the
            // lock early, before it sends.
            hold_.emplace(s.server_);
            ++s_.turns_;
        }
        // The order matters: the count drops, the lock is released, and then the kept replies go
        // out. Sending first would leave all other sessions waiting for the lock while this
        // client's socket is full.
        ~FilesTurn() {
            --s_.turns_;
            hold_.reset();
            // With nested scopes the outermost one sends. The inner one finds turns_ still above 0
            // and leaves the text, because the thread still owns the mutex then.
            if (s_.turns_ == 0 && !s_.deferred_.empty()) {
                send_all(s_.fd_, s_.deferred_.data(), s_.deferred_.size());
                s_.deferred_.clear();
            }
        }
        FilesTurn(const FilesTurn&) = delete;
        FilesTurn& operator=(const FilesTurn&) = delete;

    private:
        Session& s_;
        std::optional<Files> hold_;
    };

    // Sends one reply with its line end, or queues it while a FilesTurn is open. Queued replies
    // are appended in order and sent at the end of the scope, so a later direct reply cannot
    // overtake them. Handlers can therefore reply and return from inside a scope.
    void reply(const std::string& text) {
        std::string line = text + "\r\n";
        if (turns_ > 0) {
            deferred_ += line;
            return;
        }
        send_all(fd_, line.data(), line.size());
    }

    // The next control line. A line longer than kMaxLine is dropped whole, up to its end, with
    // one reply. False at the end of the connection or after the login or idle time-out.
    bool read_line(std::string& line) {
        line.clear();
        for (;;) {
            while (sim::ip::ftp::take_line(buf_, line)) {
                // Two cases are refused: a complete line that is too long, and the tail of one
                // whose beginning was already thrown away. That tail may itself be short, which is
                // why the length alone does not decide.
                if (!discarding_ && line.size() <= sim::ip::ftp::kMaxLine) return true;
                discarding_ = false;
                std::fill(line.begin(), line.end(), '\0');
                line.clear();
                reply("500 Line too long.");
            }
            // Keeps buf_ bounded when no line end comes. Of a 1300-byte line received in pieces of
            // 512, the buffer holds 512, then 1024 and is emptied with discarding_ set; the last
            // 276 bytes complete a line, which is dropped with the single 500 reply.
            if (buf_.size() > sim::ip::ftp::kMaxLine) {
                discarding_ = true;
                std::fill(buf_.begin(), buf_.end(), '\0');
                buf_.clear();
            }
            int wait = kControlIdleMs;
            // Before login the wait is what is left until the deadline. With a deadline of 60,000
            // ms and a clock at 57,500 the wait is 2,500 ms; past the deadline it is 0, and the
            // session ends without another look at the socket. The comparison comes first because
            // the subtraction is unsigned.
            if (!logged_in_) {
                uint64_t now = now_ms();
                wait = now >= login_deadline_ms_ ? 0 : int(std::min<uint64_t>(login_deadline_ms_ - now, kControlIdleMs));
            }
            if (wait == 0 || !wait_one(fd_, POLLIN, wait)) {
                if (!logged_in_) login_failed();   // a session held without a login counts as a failed one
                reply(logged_in_ ? "421 Idle time-out, closing the connection." : "421 Login time-out, closing the connection.");
                return false;
            }
            char chunk[512];
            long n = host::receive(fd_, chunk, sizeof chunk);
            // The client closed the connection or it failed. There is nobody to reply to, and it
            // is not counted as a failed login, unlike the time-out above.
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

    // Resolves a command's argument against cwd_ and sends the 550 itself on failure, so a caller
    // just returns. With volume_only the virtual root is refused too, since it is no file or
    // folder on a volume.
    bool path_arg(const std::string& arg, std::string& out, bool volume_only = true) {
        if (!resolve(cwd_, arg, out) || (volume_only && out == "/")) {
            reply("550 Invalid path.");
            return false;
        }
        return true;
    }

    // Tells whether the path names an entry of either kind. Used under the files lock.
    bool exists(const std::string& path) {
        PathBuf p(path);
        ULONG size = 0;
        return fx_directory_information_get(server_->nx_ftp_server_media_ptr, p.get(), nullptr, &size, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr) == FX_SUCCESS;
    }

    // Reads the FX_ attribute bits into attr and returns the fx status; attr means something only
    // when that is FX_SUCCESS. Under the files lock.
    UINT attributes(const std::string& path, UINT& attr) {
        PathBuf p(path);
        return fx_file_attributes_read(server_->nx_ftp_server_media_ptr, p.get(), &attr);
    }

    // Commands.
    void user(const std::string& arg) {
        // A new USER ends the present login at once: the commands that need one are refused until
        // a PASS succeeds again. failed_logins_ is left alone, so changing the name gives no new
        // attempts.
        user_ = arg;
        logged_in_ = false;
        reply("331 User name okay, need password.");
    }

    // Asks the caller's callback, where 0 means accepted. Without a callback the result is 1, so
    // no login succeeds. After a failure user_ stays set, and the client may send PASS again
    // without another USER.
    void pass(const std::string& arg) {
        // True before the first USER and also after a USER without a name.
        if (user_.empty()) {
            reply("503 Login with USER first.");
            return;
        }
        // The callback takes writable char pointers, so it gets terminated copies and not the
        // session's own strings.
        std::vector<char> name(user_.begin(), user_.end()), password(arg.begin(), arg.end());
        name.push_back('\0');
        password.push_back('\0');
        UINT rc = server_->nx_ftp_login ? server_->nx_ftp_login(server_, ntohl(peer_.sin_addr.s_addr),
                                                                ntohs(peer_.sin_port), name.data(), password.data(),
                                                                nullptr)
                                        : 1u;
        // Done before the result is looked at, so the accepted and the refused path both pass
        // through it.
        std::fill(password.begin(), password.end(), '\0');
        if (rc == 0) {
            logged_in_ = true;
            reply("230 User logged in.");
            return;
        }
        // The failure is recorded before the delay, so other connections from the address are
        // judged with it while this one still sleeps.
        login_failed();
        // Slows down guessing. It holds up just this session's thread, as no files lock is held
        // here. A delay of 250 ms, for example, would be 500 ticks.
        tx_thread_sleep(ULONG(sim::ip::login_guard::kFailureDelayMs) * 2);   // ticks of 500 us
        reply("530 Login incorrect.");
        // The count runs over the whole connection and a successful login does not reset it. The
        // third failure still gets its 530 before the loop in run() ends.
        if (++failed_logins_ >= kMaxFailedLogins) quit_ = true;
    }

    // Counts a failure twice: in the server's total, and against the client's address in the login
    // guard, which command_thread asks before it serves a new connection.
    void login_failed() {
        server_->nx_ftp_server_failed_logins++;
        sim::ip::login_guard::failed(ntohl(peer_.sin_addr.s_addr));
    }

    void syst(const std::string&) { reply("215 UNIX Type: L8"); }
    void noop(const std::string&) { reply("200 OK."); }
    void feat(const std::string&) {
        // One multi-line reply: "211-" opens it, the feature lines start with a space, and "211 "
        // closes it. reply() adds the last line end, so the text must not have one.
        std::string f = "211-Features:\r\n EPSV\r\n PASV\r\n SIZE\r\n REST STREAM\r\n211 End";
        reply(f);
    }
    void type(const std::string& arg) {
        // Only the first letter counts, so "A N" is taken as A. The type is acknowledged but not
        // stored: transfers move the bytes unchanged whichever was chosen. The cast keeps a
        // character above 127 from reaching toupper as a negative value.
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
        FilesTurn hold(*this);
        // Another session may have moved the adapter's folder since this one's last turn, so it is
        // set to cwd_ before the adapter is asked for it.
        set_directory(cwd_);
        if (fx_directory_local_path_get(server_->nx_ftp_server_media_ptr, &path) != FX_SUCCESS || !path) {
            reply("550 No current directory.");
            return;
        }
        // The path belongs to the adapter. It is copied into the reply text here, while the lock
        // is still held, although the reply goes out later.
        reply("257 \"" + std::string(path) + "\" is the current directory.");
    }

    void cwd(const std::string& arg) {
        std::string target;
        if (!resolve(cwd_, arg, target)) {
            reply("550 Invalid path.");
            return;
        }
        UINT attr = 0;
        FilesTurn hold(*this);
        // The virtual root is accepted without a lookup, since it is not an entry that could have
        // attributes. A volume such as "/B:/" counts as a folder through FX_VOLUME.
        if (target != "/" && (attributes(target, attr) != FX_SUCCESS || !(attr & (FX_DIRECTORY | FX_VOLUME)))) {
            reply("550 No such directory.");
            return;
        }
        if (!set_directory(target)) {
            // A failed change may have got part of the way, so the adapter is put back to the
            // folder the session is still in.
            set_directory(cwd_);
            reply("550 Cannot change to that directory.");
            return;
        }
        // Assigned last, once the adapter has taken the folder, so cwd_ stays a resolved path that
        // was reachable when it was set.
        cwd_ = target;
        reply("250 Directory changed to " + target);
    }
    // Goes through resolve() like any other path, so at the root it stays at the root and still
    // answers 250.
    void cdup(const std::string&) { cwd(".."); }

    void list(const std::string& arg) { listing(arg, true); }
    void nlst(const std::string& arg) { listing(arg, false); }

    // Serves LIST and NLST. The whole text is gathered under the files lock and sent after its
    // release, so a slow client delays nobody else; the price is that the listing is held in
    // memory. An empty folder gives an empty transfer that ends with 226.
    void listing(const std::string& raw, bool full) {
        std::string arg = sim::ip::ftp::listing_path(raw);
        std::string target;
        if (!resolve(cwd_, arg, target)) {
            reply("550 Invalid path.");
            return;
        }
        std::string text;
        UINT rc;
        {
            FilesTurn hold(*this);
            rc = listing_text(target, full, text);
        }
        if (rc != FX_NO_MORE_ENTRIES) {
            // The client has usually prepared a data connection already. As no transfer follows,
            // that preparation is dropped, and the next one needs a new PASV or PORT.
            close_pasv();
            reply(rc == FX_NOT_FOUND ? "550 No such directory." : "451 Listing failed.");
            return;
        }
        transfer_out(text.data(), text.size());
    }

    // The lines of a folder's entries, or a file's own line (as clients expect of LIST and NLST
    // naming a file): FX_NO_MORE_ENTRIES when complete, FX_NOT_FOUND when the path names
    // neither. Under the files lock.
    UINT listing_text(const std::string& target, bool full, std::string& text) {
        FX_MEDIA* media = server_->nx_ftp_server_media_ptr;
        CHAR name[FX_MAX_LONG_NAME_LEN];
        UINT attr = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        ULONG size = 0;
        // A path naming a plain file yields one line. The root is left out of the lookup, and
        // folders and volumes go on to the walk below.
        if (target != "/" && attributes(target, attr) == FX_SUCCESS && !(attr & (FX_DIRECTORY | FX_VOLUME))) {
            PathBuf p(target);
            if (fx_directory_information_get(media, p.get(), &attr, &size, &year, &month, &day, &hour, &minute,
                                             &second) != FX_SUCCESS)
                return FX_NOT_FOUND;
            // Keeps what follows the last slash: "/B:/dir/name" becomes "name".
            std::string base = target.substr(target.rfind('/') + 1);
            text = full ? listing_line(false, size, month, day, hour, minute, base.c_str()) : base + "\r\n";
            return FX_NO_MORE_ENTRIES;
        }
        // Starts from the session's own folder, whatever another session left behind, then goes to
        // the target. The steps below return to cwd_ when the target was a different folder.
        set_directory(cwd_);
        if (target != cwd_ && !set_directory(target)) {
            set_directory(cwd_);
            return FX_NOT_FOUND;
        }
        UINT rc = fx_directory_first_full_entry_find(media, name, &attr, &size, &year, &month, &day, &hour, &minute,
                                                     &second);
        while (rc == FX_SUCCESS) {
            // The entries for the folder itself and its parent are skipped; strcmp gives 0 on a
            // match, so both must be nonzero.
            if (std::strcmp(name, ".") && std::strcmp(name, "..")) {
                bool dir = attr & (FX_DIRECTORY | FX_VOLUME);
                text += full ? listing_line(dir, size, month, day, hour, minute, name) : std::string(name) + "\r\n";
            }
            rc = fx_directory_next_full_entry_find(media, name, &attr, &size, &year, &month, &day, &hour, &minute,
                                                   &second);
        }
        // The walk broke off before its last entry, or could not start. The adapter has one
        // listing for the whole server, so it is closed here before another session gets its turn.
        if (rc != FX_NO_MORE_ENTRIES) fx_closedir();
        if (target != cwd_) set_directory(cwd_);
        // Other fx errors are folded into one code, so the caller needs to tell apart three
        // outcomes: complete, not found (550) and failed (451).
        return rc == FX_NO_MORE_ENTRIES || rc == FX_NOT_FOUND ? rc : FX_OPERATION_FAILED;
    }

    // Builds one line in the style of a Unix "ls -l". The rights, link count, owner and group are
    // fixed text that clients expect to parse, not facts about the entry.
    static std::string listing_line(bool dir, ULONG size, UINT month, UINT day, UINT hour, UINT minute,
                                    const char* name) {
        static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        char line[512];
        // A month outside 1 to 12 is shown as Jan and day 0 as 1, so an entry without a date reads
        // "Jan  1". The range check also keeps the index inside kMonths.
        std::snprintf(line, sizeof line, "%crw-r--r-- 1 owner group %10lu %s %2u %02u:%02u %s\r\n", dir ? 'd' : '-',
                      (unsigned long)size, kMonths[(month >= 1 && month <= 12) ? month - 1 : 0], day ? day : 1, hour,
                      minute, name);
        return line;
    }

    void transfer_out(const char* data, size_t len) {
        // On -1 open_data has already replied, so nothing more may be sent for this command.
        int d = open_data();
        if (d < 0) return;
        bool ok = data_send(d, data, len);
        // Closed before the final reply, because closing the data connection is what tells the
        // client that the data is complete.
        host::close_fd(d);
        reply(ok ? "226 Transfer complete." : "426 Connection closed; transfer aborted.");
    }

    // A file transfer over the data connection: opens the file (or answers `refusal`), then the
    // data connection, runs `pump` chunk by chunk until it says the transfer ended, and answers
    // with the outcome. `pump` returns 1 to go on, 0 at the end, -1 on a failure.
    // `position` places the file before the transfer (under the files lock): false refuses it.
    // The files lock is taken for each file step, never while the data connection waits.
    template <class Position, class Pump>
    void file_transfer(const std::string& arg, UINT open_mode, const char* refusal, const char* failure,
                       Position position, Pump pump) {
        std::string path;
        // The REST offset is taken and cleared before anything can fail, so it applies to this one
        // transfer and a refused one does not pass it on to the next.
        uint64_t offset = rest_;
        rest_ = 0;
        if (!path_arg(arg, path)) return;
        FX_FILE file{};
        PathBuf p(path);
        bool created = false;   // by this open: a refused transfer takes it away again
        {
            FilesTurn hold(*this);
            // A resumed upload (REST n, STOR) opens for appending, which makes a missing file.
            created = open_mode == FX_OPEN_FOR_APPEND && offset > 0 && !exists(path);
            bool opened = fx_file_open(server_->nx_ftp_server_media_ptr, &file, p.get(), open_mode) == FX_SUCCESS;
            // Opening and positioning come before the data connection, so a missing file or a bad
            // offset is answered with 550 at once and the client is not connected to for nothing.
            if (!opened || !position(file, offset)) {
                if (opened) close_refused(file, p, created);
                close_pasv();
                reply(refusal);
                return;
            }
        }
        // Outside the files lock, because it may wait up to kDataWaitMs for the client.
        int d = open_data();
        if (d < 0) {
            FilesTurn hold(*this);
            close_refused(file, p, created);
            return;
        }
        std::vector<char> chunk(kChunk);
        int step;
        // The body is empty because pump does the work of a chunk and takes the files lock itself.
        // The last step is kept: 0 chooses the 226, -1 the failure text.
        while ((step = pump(file, d, chunk)) > 0) {
        }
        {
            // Reached after success and failure alike. An upload that broke off keeps what was
            // written up to then; it is not deleted, so a client can resume it with REST.
            FilesTurn hold(*this);
            fx_file_close(&file);
        }
        // The file is closed by now, so a client that acts on the 226 at once does not find it
        // still open here.
        host::close_fd(d);
        reply(step == 0 ? "226 Transfer complete." : failure);
    }

    // A transfer that did not start leaves the volume as it was: a file its open made goes.
    // Under the files lock.
    void close_refused(FX_FILE& file, PathBuf& path, bool created) {
        fx_file_close(&file);
        if (created) fx_file_delete(server_->nx_ftp_server_media_ptr, path.get());
    }

    void retr(const std::string& arg) {
        file_transfer(
            arg, FX_OPEN_FOR_READ, "550 File not available.", "451 Transfer aborted.",
            [](FX_FILE& file, uint64_t offset) {
                // The 64-bit offset is compared with the file size before it is narrowed to ULONG.
                // An offset equal to the size is allowed: the first read then reports the end, and
                // the transfer completes with no bytes.
                return offset <= file.fx_file_current_file_size && fx_file_seek(&file, ULONG(offset)) == FX_SUCCESS;
            },
            [this](FX_FILE& file, int d, std::vector<char>& chunk) {
                ULONG got = 0;
                UINT rc;
                {
                    // The lock covers the read alone and is released before data_send, which may
                    // wait on the client for up to kDataIdleMs each time.
                    FilesTurn hold(*this);
                    rc = fx_file_read(&file, chunk.data(), chunk.size(), &got);
                }
                if (rc == FX_END_OF_FILE) return 0;
                // Sends got bytes, not the chunk's size, as the last read of a file is usually
                // shorter.
                return rc == FX_SUCCESS && data_send(d, chunk.data(), got) ? 1 : -1;
            });
    }

    // STOR replaces the file, or after REST n keeps its first n bytes and writes from there;
    // APPE writes at its end.
    void store(const std::string& arg, bool append) {
        // Read here because file_transfer clears rest_ before it opens the file. REST 0 leaves
        // resume false, so the STOR after it is a plain one.
        bool resume = append || rest_ > 0;
        file_transfer(
            arg, resume ? FX_OPEN_FOR_APPEND : FX_OPEN_FOR_WRITE, "550 Cannot create file.", "451 Write failed.",
            // The file is open for appending: REST n cuts it to n bytes, and writes go on from there.
            [append](FX_FILE& file, uint64_t offset) {
                // APPE needs no placing, as the file is open for appending. An offset from an
                // earlier REST is ignored for it, though file_transfer has used it up.
                if (append) return true;
                // With REST 100, a file of 250 bytes is cut to 100 and continues from there. One
                // of 80 bytes is refused, as the gap up to 100 would have no data.
                return offset <= file.fx_file_current_file_size && fx_file_truncate(&file, ULONG(offset)) == FX_SUCCESS;
            },
            [this](FX_FILE& file, int d, std::vector<char>& chunk) {
                // The wait for the client's bytes comes before the lock is taken; the turn below
                // covers just the write.
                long n = data_receive(d, chunk.data(), chunk.size());
                // The client closing the data connection marks the end of the file, so this is the
                // successful end of an upload.
                if (n == 0) return 0;
                if (n < 0) return -1;
                FilesTurn hold(*this);
                return fx_file_write(&file, chunk.data(), ULONG(n)) == FX_SUCCESS ? 1 : -1;
            });
    }
    void stor(const std::string& arg) { store(arg, false); }
    void appe(const std::string& arg) { store(arg, true); }

    void rest(const std::string& arg) {
        // The digits are checked by hand because strtoull would also accept a sign or leading
        // blanks. Ten digits are enough for 4294967295, the largest offset allowed, and cannot
        // overflow the 64-bit result; 4294967296 also has ten and fails the comparison.
        if (arg.empty() || arg.size() > 10 || !std::all_of(arg.begin(), arg.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            std::strtoull(arg.c_str(), nullptr, 10) > 0xFFFFFFFFull) {
            reply("501 Syntax error in REST.");
            return;
        }
        rest_ = std::strtoull(arg.c_str(), nullptr, 10);
        reply("350 Restarting at " + std::to_string(rest_) + ".");
    }

    // The common body of DELE and RMD, which differ in the fx call and the success text. The fx
    // call decides whether the path is of the right kind.
    void simple(const std::string& arg, UINT (*op)(FX_MEDIA*, CHAR*), const char* done) {
        std::string path;
        if (!path_arg(arg, path)) return;
        // "/B:/" has 4 characters, so a path to something inside a volume is longer than that.
        if (path.size() <= 4) {   // a volume itself
            reply("550 Not permitted on a volume.");
            return;
        }
        PathBuf p(path);
        FilesTurn hold(*this);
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
        FilesTurn hold(*this);
        // The volume test comes first and short-circuits, so no create is tried for a volume
        // itself.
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
        FilesTurn hold(*this);
        if (path.size() <= 4 || attributes(path, attr) != FX_SUCCESS) {
            reply("550 No such file or directory.");
            return;
        }
        // Keeps the resolved path, so a CWD between RNFR and RNTO does not change which entry is
        // renamed. The kind is kept with it, because files and folders are renamed by different fx
        // calls.
        rename_from_ = path;
        rename_is_dir_ = attr & FX_DIRECTORY;
        reply("350 Ready for RNTO.");
    }

    void rnto(const std::string& arg) {
        std::string from = rename_from_;
        // Cleared before any check, so each RNTO uses up its RNFR, whether or not the rename
        // succeeds.
        rename_from_.clear();
        if (from.empty()) {
            reply("503 RNFR first.");
            return;
        }
        std::string to;
        if (!path_arg(arg, to)) return;
        PathBuf f(from), t(to);
        FX_MEDIA* media = server_->nx_ftp_server_media_ptr;
        FilesTurn hold(*this);
        UINT rc = rename_is_dir_ ? fx_directory_rename(media, f.get(), t.get()) : fx_file_rename(media, f.get(), t.get());
        reply(to.size() > 4 && rc == FX_SUCCESS ? "250 Renamed." : "550 Rename failed.");
    }

    void size(const std::string& arg) {
        std::string path;
        if (!path_arg(arg, path)) return;
        PathBuf p(path);
        UINT attr = 0, y, mo, d, h, mi, s;
        ULONG bytes = 0;
        FilesTurn hold(*this);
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

    // The address of the first interface, in host byte order, as the comparison with reached_at_
    // in open_data requires.
    uint32_t unit_address() const { return uint32_t(server_->nx_ftp_server_ip_ptr->nx_ip_interface[0].nx_interface_ip_address); }

    // A listening socket on the unit's address at a free port: its host port, or 0.
    uint16_t passive() {
        close_pasv();
        // Port 0 lets the host pick a free one, which is read back below. The result of this
        // function can use 0 for failure because a bound socket never has that port.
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
        uint32_t a = reached_at_;
        char text[96];
        std::snprintf(text, sizeof text, "227 Entering Passive Mode (%u,%u,%u,%u,%u,%u).", a >> 24, (a >> 16) & 0xFF,
                      (a >> 8) & 0xFF, a & 0xFF, port >> 8, port & 0xFF);
        reply(text);
    }

    void epsv(const std::string& arg) {
        // The argument is empty, 1 for IPv4, or ALL; anything else, such as 2 for IPv6, is
        // refused. ALL is answered like a plain EPSV, and later PORT or PASV commands are still
        // accepted.
        if (!arg.empty() && arg != "1" && arg != "ALL" && arg != "all") {
            reply("522 Network protocol not supported, use (1)");
            return;
        }
        uint16_t port = passive();
        if (!port) {
            reply("425 Cannot open passive connection.");
            return;
        }
        // Only the port is given: the client connects to the address it already uses for the
        // control connection.
        reply("229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)");
    }

    // Active mode: only to the client's own address (no third-party transfers).
    void active_to(uint32_t addr, unsigned port) {
        // An earlier preparation is dropped even when the new one is refused, so the client cannot
        // end up transferring over a setup it meant to replace.
        close_pasv();
        if (addr != ntohl(peer_.sin_addr.s_addr) || port < kLowestClientPort || port > 65535) {
            reply("500 Illegal PORT command.");
            return;
        }
        port_addr_ = addr;
        // The narrowing keeps the value, because the check above has limited port to 65535.
        port_port_ = uint16_t(port);
        port_set_ = true;
        reply("200 PORT command successful.");
    }

    void port(const std::string& arg) {
        uint32_t addr = 0;
        unsigned port = 0;
        // A syntax error returns before active_to, so an earlier PORT or PASV stays in effect.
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

    // The client's connection to a listening socket of ours, within kDataWaitMs; -1 without.
    int accept_from_client(int listener) {
        while (wait_one(listener, POLLIN, kDataWaitMs)) {
            sockaddr_in from{};
            int c = host::accept_next(listener, &from);
            if (c < 0) break;
            // Both addresses are in network byte order, so they compare directly. The port is not
            // compared, since the client uses a new one for each data connection.
            if (from.sin_addr.s_addr == peer_.sin_addr.s_addr) return c;
            host::close_fd(c);   // only the client itself may take its data
        }
        return -1;
    }

    // Active mode to a client on a packet interface: the packet stack connects to it there and
    // hands the connection to a listening socket of ours.
    int active_over_link() {
        int listener = host::listen_on(unit_address(), 0, 1);
        sockaddr_in own{};
        int d = -1;
        // The listener must exist first, because its port tells the packet stack where to deliver
        // the connection. accept_from_client then applies the same check of the sender's address
        // as in passive mode.
        if (listener >= 0 && host::local_address(listener, &own) &&
            sim::ip::stack::connect_out(reached_at_, port_addr_, port_port_, unit_address(), ntohs(own.sin_port)))
            d = accept_from_client(listener);
        // The listener has served its one connection or failed; the accepted socket in d is
        // independent of it.
        host::close_fd(listener);
        return d;
    }

    int active_on_host() {
        int d = host::socket_open(SOCK_STREAM);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(port_addr_);
        to.sin_port = htons(port_port_);
        // Binding to the unit's address makes the connection come from the address the client
        // knows; port 0 leaves the local port open. A failure of either step closes the socket and
        // gives -1.
        if (d >= 0 && (!host::bind_to(d, unit_address(), 0) || host::connect_to(d, to) != 0)) {
            host::close_fd(d);
            d = -1;
        }
        return d;
    }

    // The data connection of a transfer, with the 150 reply; -1 (replied) when there is none.
    int open_data() {
        int d = -1;
        if (pasv_fd_ >= 0) {
            d = accept_from_client(pasv_fd_);
        } else if (port_set_) {
            // A client that reached the unit at its own address is connected to directly from the
            // host; one that came in at another address is reached through the packet stack.
            d = reached_at_ == unit_address() ? active_on_host() : active_over_link();
        } else {
            reply("425 Use PORT or PASV first.");
            return -1;
        }
        // A PASV or PORT is good for one transfer, whether or not the connection came about. An
        // accepted connection stays open when its listener closes.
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
        // Ends the loop in run(), which does the closing and the logout callback.
        quit_ = true;
    }

    NX_FTP_SERVER* server_;
    int fd_;
    sockaddr_in peer_;
    uint32_t reached_at_;
    // Bytes received but not yet taken as a line; it may hold several commands, or part of one.
    std::string buf_;
    std::string user_;
    bool logged_in_ = false;
    int turns_ = 0;               // FilesTurn scopes open
    std::string deferred_;        // replies made under the files lock
    bool discarding_ = false;   // the rest of an over-long line is dropped
    // Looked at only while logged_in_ is false, on the clock of now_ms().
    uint64_t login_deadline_ms_ = 0;
    uint64_t rest_ = 0;         // the offset of the next RETR or STOR (REST)
    bool quit_ = false;
    int failed_logins_ = 0;
    // A resolved path, kept per session because the adapter has a single current folder for all of
    // them. Relative arguments are resolved against it.
    std::string cwd_ = "/";
    std::string rename_from_;
    bool rename_is_dir_ = false;
    int pasv_fd_ = -1;
    bool port_set_ = false;
    // In host byte order, like reached_at_. It and port_port_ are meaningful only while port_set_
    // is true.
    uint32_t port_addr_ = 0;
    uint16_t port_port_ = 0;
};

// The number of rows is fixed here and in the class and must match the list: a larger one would
// leave rows with a null verb for dispatch() to compare. USER, PASS and QUIT are the commands open
// to a client that has not logged in.
const Session::Command Session::kCommands[33] = {
    {"USER", &Session::user, false}, {"PASS", &Session::pass, false}, {"SYST", &Session::syst, true},
    {"FEAT", &Session::feat, true},  {"NOOP", &Session::noop, true},  {"QUIT", &Session::quit, false},
    {"APPE", &Session::appe, true},  {"REST", &Session::rest, true},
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

// Serves one connection after another on the same thread, for as long as the program runs. A stop
// of the server ends the present session but not this loop, so a later start finds the threads
// ready.
void session_thread(ULONG arg) {
    auto* slot = reinterpret_cast<nx_ftp_sessions::Slot*>(arg);
    for (;;) {
        tx_semaphore_get(&slot->start, TX_WAIT_FOREVER);
        int fd = slot->fd.load();
        slot->server->nx_ftp_server_sessions++;
        Session(slot->server, fd, slot->peer, slot->reached_at).run();
        // The slot is given up before the descriptor is closed, and the close uses the local copy.
        // In the other order the slot could name a number that the host had already given to a new
        // connection.
        slot->fd.store(-1);
        host::close_fd(fd);
    }
}

// A connection that is not served: one reply and the close.
void turn_away(int fd, const char* text) {
    std::string line = std::string(text) + "\r\n";
    send_all(fd, line.data(), line.size());
    host::close_fd(fd);
}

// Accepts connections and hands each to a free session slot. It blocks on the started flag while
// the server is stopped and in accept while it runs, and never returns.
void command_thread(ULONG arg) {
    auto* server = reinterpret_cast<NX_FTP_SERVER*>(arg);
    for (;;) {
        ULONG got = 0;
        tx_event_flags_get(&server->nx_ftp_server_events, kStartedEvent, TX_OR, &got, TX_WAIT_FOREVER);
        int listener = server->nx_ftp_server_listen_fd.load();
        // The flag can be seen just before a stop takes the listener away. The thread sleeps one
        // tick and looks again, so it does not spin.
        if (listener < 0) {
            tx_thread_sleep(1);
            continue;
        }
        sockaddr_in peer{};
        uint32_t reached_at = 0;
        int fd = host::accept_next(listener, &peer, &reached_at);
        if (fd < 0) {
            // While the server runs, a failed accept is followed by a pause so that a lasting
            // error does not take all the CPU. After a stop no pause is needed, as the loop goes
            // back to waiting for the flag.
            if (server->nx_ftp_server_started.load()) tx_thread_sleep(1);
            continue;
        }
        // Asked before a slot is looked for, so a blocked address cannot use up sessions.
        if (sim::ip::login_guard::refused(ntohl(peer.sin_addr.s_addr))) {
            turn_away(fd, "421 Too many failed logins from your address, try again later.");
            continue;
        }
        nx_ftp_sessions& set = *server->nx_ftp_server_session_threads;
        nx_ftp_sessions::Slot* free_slot = nullptr;
        // Only this thread takes slots, so one found free here stays free until it is filled
        // below. The limit is nx_ftp_server_max_sessions, not the size of the array.
        for (ULONG i = 0; i < server->nx_ftp_server_max_sessions && !free_slot; ++i)
            if (set.slots[i].fd.load() < 0) free_slot = &set.slots[i];
        if (!free_slot) {
            turn_away(fd, "421 Too many users, try again later.");
            continue;
        }
        free_slot->peer = peer;
        free_slot->reached_at = reached_at;
        // Marks the slot as taken. It must come after the two fields above and before the
        // semaphore, because the session thread reads all three as soon as it wakes.
        free_slot->fd.store(fd);
        tx_semaphore_put(&free_slot->start);
    }
}

}  // namespace

UINT nx_ftp_server_create(NX_FTP_SERVER* server, CHAR* name, NX_IP* ip, FX_MEDIA* media, VOID* stack, ULONG stack_size,
                          NX_PACKET_POOL* pool, nx_ftp_login_t login, nx_ftp_logout_t logout) {
    if (!server || !ip || !media || !stack || !pool) return NX_PTR_ERROR;
    // Read before the block is written to, so the caller must pass one whose id field is
    // initialised.
    if (server->nx_ftp_server_id == kServerId) return NX_NOT_SUCCESSFUL;   // created already
    server->nx_ftp_server_name = name;
    server->nx_ftp_server_ip_ptr = ip;
    server->nx_ftp_server_media_ptr = media;
    server->nx_ftp_server_packet_pool_ptr = pool;
    server->nx_ftp_login = login;
    server->nx_ftp_logout = logout;
    server->nx_ftp_server_started.store(0);
    server->nx_ftp_server_listen_fd.store(-1);
    server->nx_ftp_server_max_sessions = NX_FTP_SERVER_SESSIONS_DEFAULT;
    if (tx_event_flags_create(&server->nx_ftp_server_events, name) != TX_SUCCESS) return NX_NOT_SUCCESSFUL;
    nx_ftp_sessions& set = session_sets.emplace_back();
    server->nx_ftp_server_session_threads = &set;
    if (tx_mutex_create(&set.files, const_cast<CHAR*>("FTP server files"), TX_INHERIT) != TX_SUCCESS)
        return NX_NOT_SUCCESSFUL;
    // All slots get their thread now, not just those in use by default, so
    // nx_ftp_server_sessions_set has only a number to change. The threads start at once and block
    // on their semaphore.
    for (nx_ftp_sessions::Slot& slot : set.slots) {
        slot.server = server;
        slot.stack.resize(kSessionStack);
        if (tx_semaphore_create(&slot.start, const_cast<CHAR*>("FTP session start"), 0) != TX_SUCCESS ||
            tx_thread_create(&slot.thread, const_cast<CHAR*>("FTP session"), session_thread,
                             reinterpret_cast<ULONG>(&slot), slot.stack.data(), kSessionStack, NX_FTP_SERVER_PRIORITY,
                             NX_FTP_SERVER_PRIORITY, TX_NO_TIME_SLICE, TX_AUTO_START) != TX_SUCCESS)
            return NX_NOT_SUCCESSFUL;
    }
    if (tx_thread_create(&server->nx_ftp_server_thread, name, command_thread, reinterpret_cast<ULONG>(server), stack,
                         stack_size, NX_FTP_SERVER_PRIORITY, NX_FTP_SERVER_PRIORITY, TX_NO_TIME_SLICE,
                         TX_AUTO_START) != TX_SUCCESS)
        return NX_NOT_SUCCESSFUL;
    // Set last, after everything was created. After an earlier failure the block stays without the
    // id, and start, stop and sessions_set refuse it.
    server->nx_ftp_server_id = kServerId;
    return NX_SUCCESS;
}

UINT nx_ftp_server_sessions_set(NX_FTP_SERVER* server, ULONG sessions) {
    if (!server || server->nx_ftp_server_id != kServerId) return NX_PTR_ERROR;
    // The upper bound keeps command_thread's index inside the slots array.
    if (sessions < 1 || sessions > NX_FTP_SERVER_SESSIONS_MAX) return NX_NOT_SUCCESSFUL;
    // The command thread reads the limit without a lock, so it may change only while no
    // connections are being accepted.
    if (server->nx_ftp_server_started.load()) return NX_FTP_SERVER_ALREADY_STARTED;
    server->nx_ftp_server_max_sessions = sessions;
    return NX_SUCCESS;
}

UINT nx_ftp_server_start(NX_FTP_SERVER* server) {
    if (!server || server->nx_ftp_server_id != kServerId) return NX_PTR_ERROR;
    if (server->nx_ftp_server_started.load()) return NX_FTP_SERVER_ALREADY_STARTED;
    int fd = host::listen_on(uint32_t(server->nx_ftp_server_ip_ptr->nx_ip_interface[0].nx_interface_ip_address),
                             NX_FTP_SERVER_CONTROL_PORT, 4);
    if (fd < 0) return NX_NOT_SUCCESSFUL;
    // The listener is stored before the flag is set, so the command thread, once woken, finds it
    // in place.
    server->nx_ftp_server_listen_fd.store(fd);
    server->nx_ftp_server_started.store(1);
    tx_event_flags_set(&server->nx_ftp_server_events, kStartedEvent, TX_OR);
    return NX_SUCCESS;
}

UINT nx_ftp_server_stop(NX_FTP_SERVER* server) {
    if (!server || server->nx_ftp_server_id != kServerId) return NX_PTR_ERROR;
    if (!server->nx_ftp_server_started.load()) return NX_FTP_SERVER_NOT_STARTED;
    server->nx_ftp_server_started.store(0);
    // ANDing with the complement clears this flag. It happens before the listener is closed, so
    // that the command thread, thrown out of accept, blocks on the flag and does not loop.
    tx_event_flags_set(&server->nx_ftp_server_events, ~kStartedEvent, TX_AND);
    // The exchange takes the descriptor out in one step, so it is closed once and the command
    // thread does not pick up the old number again.
    int fd = server->nx_ftp_server_listen_fd.exchange(-1);
    if (fd >= 0) host::close_waking(fd);   // wakes the command thread in accept
    for (nx_ftp_sessions::Slot& slot : server->nx_ftp_server_session_threads->slots) {
        int session = slot.fd.load();
        // The connection is shut down but not closed, because its descriptor belongs to
        // session_thread, which closes it after run() returns. The sessions are not waited for:
        // they may still be ending when this function returns.
        if (session >= 0) host::shut_down(session);
    }
    return NX_SUCCESS;
}
