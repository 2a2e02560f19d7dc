// The IP stack's FTP server: one listener on an IP instance whose command thread accepts,
// several sessions served at once (each in a session thread of its own, up to the server's
// session setting, default 4), files reached through the fx interface (fx_api.h), logins
// decided by the caller's callback.
//
// Commands: USER, PASS, SYST, FEAT, NOOP, TYPE, MODE, STRU, PWD/XPWD, CWD/XCWD, CDUP/XCUP,
// LIST, NLST, RETR, STOR, APPE, REST, DELE, MKD/XMKD, RMD/XRMD, RNFR/RNTO, SIZE, PASV, EPSV,
// PORT, EPRT, QUIT. Every command but USER, PASS and QUIT needs a login. A session that has not
// logged in within 30 s, or stays idle for 300 s, is closed; a data connection that moves no
// byte for 30 s ends its transfer. A failed login is answered after a second, and an address
// with many failures in a minute is refused for a while (sim_login_guard.h). Paths are
// resolved against the session's directory and must name a volume ("/B:/...") or the virtual
// root; ".." never climbs above the root. Data connections come only from, and go only to, the
// client's own address.
#pragma once

#include <atomic>

#include "fx_api.h"
#include "nx_api.h"

#define NX_FTP_SERVER_ALREADY_STARTED 0xE7u
#define NX_FTP_SERVER_NOT_STARTED 0xE8u
#define NX_FTP_SERVER_PRIORITY 16u
#define NX_FTP_SERVER_CONTROL_PORT 21u
#define NX_FTP_SERVER_SESSIONS_DEFAULT 4u
#define NX_FTP_SERVER_SESSIONS_MAX 8u

struct NX_FTP_SERVER;
struct nx_ftp_sessions;   // the session threads (the server's own)

// The login decision: 0 lets the client in, any other value refuses it.
typedef UINT (*nx_ftp_login_t)(NX_FTP_SERVER* server, ULONG client_ip_address, UINT client_port, CHAR* name,
                               CHAR* password, CHAR* extra_info);
typedef UINT (*nx_ftp_logout_t)(NX_FTP_SERVER* server, ULONG client_ip_address, UINT client_port, CHAR* name,
                                CHAR* password, CHAR* extra_info);

struct NX_FTP_SERVER {
    ULONG nx_ftp_server_id;
    CHAR* nx_ftp_server_name;
    NX_IP* nx_ftp_server_ip_ptr;
    FX_MEDIA* nx_ftp_server_media_ptr;
    NX_PACKET_POOL* nx_ftp_server_packet_pool_ptr;
    nx_ftp_login_t nx_ftp_login;
    nx_ftp_logout_t nx_ftp_logout;
    TX_THREAD nx_ftp_server_thread;
    TX_EVENT_FLAGS_GROUP nx_ftp_server_events;
    std::atomic<int> nx_ftp_server_started;
    std::atomic<int> nx_ftp_server_listen_fd;    // host socket, -1 when stopped
    ULONG nx_ftp_server_max_sessions;            // sessions served at once
    nx_ftp_sessions* nx_ftp_server_session_threads;
    std::atomic<ULONG> nx_ftp_server_sessions;   // sessions served
    ULONG nx_ftp_server_failed_logins;
};

UINT nx_ftp_server_create(NX_FTP_SERVER* server, CHAR* name, NX_IP* ip, FX_MEDIA* media, VOID* stack,
                          ULONG stack_size, NX_PACKET_POOL* pool, nx_ftp_login_t login, nx_ftp_logout_t logout);
// Sessions served at once (1 .. NX_FTP_SERVER_SESSIONS_MAX), before the server is started.
UINT nx_ftp_server_sessions_set(NX_FTP_SERVER* server, ULONG sessions);
UINT nx_ftp_server_start(NX_FTP_SERVER* server);
UINT nx_ftp_server_stop(NX_FTP_SERVER* server);
