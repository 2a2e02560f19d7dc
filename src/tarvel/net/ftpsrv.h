// The unit's FTP server on the trusted IP instance: created at start-up, started by its own
// listen thread, logins checked against the administrator's name and password digest.
#pragma once

#include "nx_api.h"
#include "nxd_ftp_server.h"
#include "tarvel/crypto/crypto_types.h"
#include "tarvel/platform/vltr_rc.h"

struct ftpsrv_config_t {
    NX_IP* ip_instance;
    NX_PACKET_POOL* packet_pool;
    int auto_start;   // start the listen thread at once
};

// 0; 2 for a null configuration; 1 when the adapter, the server or the listen thread fails.
vltr_rc_t ftpsrv_init(const ftpsrv_config_t* config);
// 0 when started (or running already); 4 when the server refuses.
vltr_rc_t ftp_server_start();
// 0 when stopped (or stopped already); 4 when the server refuses.
vltr_rc_t ftp_server_stop();

// The server's callbacks: 0 accepts the login, 67 refuses it; logout always 0.
UINT server_login(NX_FTP_SERVER* server, ULONG client_ip, UINT client_port, CHAR* name, CHAR* password,
                  CHAR* extra_info);
UINT server_logout(NX_FTP_SERVER* server, ULONG client_ip, UINT client_port, CHAR* name, CHAR* password,
                   CHAR* extra_info);

// The administrator's name and the SHA-256 digest of the password (value_size 32 when set):
// the boot parameters "ftp_admin_user" and "ftp_admin_sha256" (64 hexadecimal digits, or 44 base64 characters) when
// both are present, else the board settings (this system ships none: no login succeeds).
void default_credentials_get(const char** user, const sha_digest_t** digest);
extern const char* default_admin_user;
extern const sha_digest_t default_admin_password_sha256;

extern int ftpsrv_enabled;
