#!/usr/bin/python3
"""A passive FTP upload that tells how often its data connection retransmitted: the host's own
count (TCP_INFO's total retransmissions), read once the server has acknowledged everything
(its end of the data connection closed after ours).

Usage: ftp_upload.py SERVER USER PASSWORD FILE REMOTE_PATH [TIMEOUT]

Prints "BYTES b SECONDS s RETRANSMISSIONS n" and exits 0 once the server has confirmed the
transfer; anything else exits 1 with the error. TIMEOUT (default 60) bounds each wait for the
server, in seconds."""

import ftplib
import socket
import struct
import sys
import time

TOTAL_RETRANS = 100   # the offset of tcpi_total_retrans in struct tcp_info


def main():
    server, user, password, path, remote = sys.argv[1:6]
    timeout = float(sys.argv[6]) if len(sys.argv) > 6 else 60
    began = time.monotonic()
    ftp = ftplib.FTP(server, timeout=timeout)
    ftp.login(user, password)
    ftp.voidcmd("TYPE I")
    with open(path, "rb") as f, ftp.transfercmd(f"STOR {remote}") as conn:
        data = f.read()
        conn.sendall(data)
        conn.shutdown(socket.SHUT_WR)
        while conn.recv(4096):   # the server closes its end once it has taken it all
            pass
        info = conn.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, TOTAL_RETRANS + 4)
        retransmissions = struct.unpack_from("I", info, TOTAL_RETRANS)[0]
    ftp.voidresp()
    ftp.quit()
    print(f"BYTES {len(data)} SECONDS {time.monotonic() - began:.1f} RETRANSMISSIONS {retransmissions}", flush=True)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (OSError, ftplib.Error) as e:
        print("FAIL", e, flush=True)
        sys.exit(1)
