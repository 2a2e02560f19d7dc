#!/usr/bin/env python3
"""The FTP server and the telnet logins of booted units, with curl, lftp and a raw control
connection as clients: several sessions at once while others hold theirs (one that never logs
in, one whose data connection stalls), the login, idle and data time-outs, commands before a
login, failed logins (and connections held without one) that cost time and lock the address
out of FTP and telnet, over-long lines, PORT to a privileged port, REST and APPE, listings of sub-folders and of a file, and a unit
configured only from B:/boot.conf with base64 digests."""

import base64
import hashlib
import os
import random
import re
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from stationfw_unit import (PASSWORD, USER, Piped, Unit, ftp_get, ftp_put, seed_calibrated_mib,  # noqa: E402
                            silent_args, telnet_login, volume_write, wait_listening)

failures = []


def expect(ok, what, context=""):
    if not ok:
        failures.append(f"{what}\n--- context:\n{context}\n---")
    return ok


def other_address():
    """A client source address of its own (failed logins are counted by address)."""
    return f"127.{random.randint(3, 250)}.{random.randint(1, 250)}.{random.randint(2, 250)}"


class Control:
    """A raw FTP control connection."""

    def __init__(self, address, source=None, port=21):
        self.sock = socket.socket()
        if source:
            self.sock.bind((source, 0))
        self.sock.settimeout(20)
        self.sock.connect((address, port))
        self.buf = b""
        self.greeting = self.reply()

    def reply(self, timeout=20):
        """The next complete reply (all its lines), or None at the end of the connection."""
        self.sock.settimeout(timeout)
        while True:
            m = re.search(rb"(?:^|\r\n)(\d{3}) [^\r\n]*\r\n", self.buf)
            if m:
                text, self.buf = self.buf[:m.end()], self.buf[m.end():]
                return text.decode(errors="replace")
            try:
                chunk = self.sock.recv(65536)
            except (socket.timeout, ConnectionError):
                return None
            if not chunk:
                return None
            self.buf += chunk

    def send(self, line):
        self.sock.sendall(line.encode() + b"\r\n")

    def cmd(self, line, timeout=20):
        self.send(line)
        return self.reply(timeout)

    def login(self):
        self.cmd(f"USER {USER}")
        return self.cmd(f"PASS {PASSWORD}")

    def passive(self):
        """The data connection of a PASV, or None when the server gives none."""
        r = self.cmd("PASV")
        m = re.search(r"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", r or "")
        if not m:
            return None
        data = socket.socket()
        data.settimeout(20)
        data.connect((".".join(m.group(1, 2, 3, 4)), int(m.group(5)) * 256 + int(m.group(6))))
        return data

    def close(self):
        self.sock.close()


def read_all(sock):
    out = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return out
        out += chunk


def curl(address, args, source=None, user=f"{USER}:{PASSWORD}", timeout=20):
    argv = ["curl", "-s", "-S", "--max-time", str(timeout), "--user", user, *args]
    if source:
        argv[1:1] = ["--interface", source]
    r = subprocess.run(argv, capture_output=True)
    return r.returncode, r.stdout


def lftp(address, commands, timeout=40):
    """lftp's exit code and its output with its protocol trace ("---> REST ...", "<--- 350 ...")."""
    script = (f"debug 9; set net:max-retries 1; set net:timeout 10; open -u {USER},{PASSWORD} ftp://{address}; "
              + commands)
    r = subprocess.run(["lftp", "-c", script], capture_output=True, timeout=timeout)
    return r.returncode, r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace")


def ends_within(conn, seconds, text):
    """True when the server sends a reply with `text` and closes the connection within `seconds`."""
    deadline = time.monotonic() + seconds
    got = ""
    while time.monotonic() < deadline:
        r = conn.reply(timeout=max(0.1, deadline - time.monotonic()))
        if r is None:
            return text in got
        got += r
    return False


def sessions_and_time_outs(program, tmp):
    state = os.path.join(tmp, "unit")
    # B: before the first boot: sub-folders in the folder an earlier version kept it in.
    volume_write(state, "/sub/inner.txt", "inside a sub-folder\n")
    os.makedirs(os.path.join(state, "B", "sub", "deeper"))
    big = os.urandom(5 * 1024 * 1024)   # larger than B:, on the card
    unit = Unit(program, state, ["ftp_sessions=5"])
    try:
        if not expect(wait_listening(unit.address, 21) and wait_listening(unit.address, 23),
                      "FTP and telnet do not listen", unit.out):
            return
        a = unit.address
        expect(ftp_put(a, "A:/big.bin", big), "a large file is uploaded to A:")
        started = time.monotonic()
        # Holders: one that never logs in (NOOP and SYST are refused before a login), one whose
        # passive download is never read, one logged in and idle.
        silent = Control(a)
        expect(silent.cmd("NOOP").startswith("530") and silent.cmd("SYST").startswith("530"),
               "commands other than USER, PASS and QUIT are refused before a login")
        stalled = Control(a)
        stalled.login()
        stalled.cmd("TYPE I")
        stalled_data = stalled.passive()
        if not expect(stalled_data, "a second session is served while one that never logs in is held"):
            return
        stalled_data.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        expect((stalled.cmd("RETR /A:/big.bin") or "").startswith("150"), "the stalled download starts")
        idle = Control(a)
        expect((idle.login() or "").startswith("230"), "a third session logs in while two are held")
        telnet_silent = socket.create_connection((a, 23), timeout=20)

        # Others are served meanwhile: curl lists a sub-folder, lftp too.
        code, out = curl(a, [f"ftp://{a}/B:/sub/"])
        expect(code == 0 and b"inner.txt" in out and b"deeper" in out,
               "a sub-folder lists its entries while other sessions are held", out)
        code, out = lftp(a, "cls -1 /B:/sub/")
        expect(code == 0 and "inner.txt" in out, "lftp lists the sub-folder", out)
        # LIST of a file answers the file's line.
        code, out = curl(a, ["-X", "LIST /B:/sub/inner.txt", f"ftp://{a}/"])
        expect(code == 0 and re.search(rb"^-.* 20 .* inner\.txt\r?$", out, re.M),
               "LIST of a file gives its own line", out)

        # The one that never logs in is closed at its login wait.
        expect(ends_within(silent, max(1, started + 30 - time.monotonic()), "421 Login time-out")
               and time.monotonic() - started >= 9, "a session that never logs in is closed after 10 s")

        # The session setting: five at once (the two logged in and three more), a sixth is
        # turned away.
        more = [Control(a), Control(a), Control(a)]
        extra = Control(a)
        expect(all(c.greeting.startswith("220") for c in more) and (extra.greeting or "").startswith("421"),
               "five sessions are served at once (ftp_sessions=5) and a sixth is told to come back",
               [c.greeting for c in more] + [extra.greeting])
        for c in more + [extra]:
            c.close()

        # An over-long line is one refusal, and the next command is served.
        idle.send("NOOP " + "A" * 2000)
        first = idle.reply()
        second = idle.cmd("NOOP")
        expect(first.startswith("500") and (second or "").startswith("200"),
               "a line over 512 bytes gets one 500 and its tail runs as no command", f"{first!r} {second!r}")
        # PORT to a privileged port of the client is refused, to a higher one taken.
        low = idle.cmd("PORT 127,0,0,1,0,80")
        high = idle.cmd("PORT 127,0,0,1,200,10")
        expect(low.startswith("500") and high.startswith("200"), "PORT below 1024 is refused", low + high)
        idle.close()

        # Resumed transfers: REST with curl's and lftp's downloads, APPE with curl's upload.
        code, out = curl(a, ["-C", "1000000", f"ftp://{a}/A:/big.bin"])
        expect(code == 0 and out == big[1000000:], "a download resumes at its REST offset")
        partial = os.path.join(tmp, "big.bin")
        with open(partial, "wb") as f:
            f.write(big[:3000000])
        code, out = lftp(a, f"get -c /A:/big.bin -o {partial}")
        with open(partial, "rb") as f:
            expect(code == 0 and f.read() == big and re.search(r"---> REST 3000000.*\n.*<--- 350", out),
                   "lftp's get -c resumes a partial download", out)
        # An upload cut short, then resumed by lftp.
        expect(ftp_put(a, "A:/up.bin", big[:1234567]), "the first part of an upload")
        whole = os.path.join(tmp, "whole.bin")
        with open(whole, "wb") as f:
            f.write(big)
        code, out = lftp(a, f"put -c {whole} -o /A:/up.bin")
        expect(code == 0 and ftp_get(a, "A:/up.bin") == big
               and re.search(r"---> (REST 1234567|APPE).*\n.*<--- 350|---> APPE", out),
               "lftp's put -c resumes a partial upload", out)
        tail = os.path.join(tmp, "tail.txt")
        with open(tail, "w") as f:
            f.write("appended\n")
        code, _ = curl(a, ["-a", "-T", tail, f"ftp://{a}/B:/sub/inner.txt"])
        text = (ftp_get(a, "B:/sub/inner.txt") or b"").decode()
        expect(code == 0 and text == "inside a sub-folder\nappended\n", "APPE appends to the file", f"{code}: {text!r}")
        # A resumed upload of a file that is not there is refused and leaves nothing.
        c = Control(a)
        c.login()
        rest, stor = c.cmd("REST 100"), c.cmd("STOR /B:/nofile.bin")
        c.close()
        expect(rest.startswith("350") and stor.startswith("550") and ftp_get(a, "B:/nofile.bin") is None,
               "REST and STOR of a missing file: refused, and no file made", f"{rest!r} {stor!r}")

        # Failed logins: each answered after about a second; 10 within a minute lock the address
        # out of FTP and telnet, while other addresses are served. An FTP and a telnet connection
        # held without a login are closed after 10 s and count as one each.
        guesser = other_address()
        c = Control(a, guesser)
        c.cmd(f"USER {USER}")
        t0 = time.monotonic()
        refused = c.cmd("PASS wrong-guess")
        expect(refused.startswith("530") and time.monotonic() - t0 >= 0.9,
               "a failed login is answered after a second", f"{refused!r} after {time.monotonic() - t0:.2f} s")
        c.close()
        for _ in range(2):
            c = Control(a, guesser)
            for _ in range(3):
                c.cmd(f"USER {USER}")
                if not c.cmd("PASS wrong-guess", timeout=30):
                    break
            c.close()
        held = Control(a, guesser)
        held_telnet = socket.socket()
        held_telnet.bind((guesser, 0))
        held_telnet.settimeout(30)
        held_telnet.connect((a, 1123))
        t0 = time.monotonic()
        expect(ends_within(held, 30, "421 Login time-out") and 9 <= time.monotonic() - t0,
               "an FTP connection without a login is closed after 10 s", f"{time.monotonic() - t0:.1f} s")
        text = b""
        try:
            text = read_all(held_telnet)
        except socket.timeout:
            pass
        expect(text.rstrip().endswith(b"Login time-out.") and 9 <= time.monotonic() - t0 <= 25,
               "a telnet connection without a login is closed after 10 s", text)
        held.close()
        held_telnet.close()
        c = Control(a, guesser)
        c.cmd(f"USER {USER}")
        c.cmd("PASS wrong-guess", timeout=30)
        c.close()
        locked = Control(a, guesser)
        expect((locked.greeting or "").startswith("421"), "an address with many failed logins is turned away",
               locked.greeting)
        locked.close()
        t = socket.socket()
        t.bind((guesser, 0))
        t.settimeout(20)
        t.connect((a, 1123))
        text = b""
        try:
            text = read_all(t)
        except socket.timeout:
            pass
        t.close()
        expect(b"Too many failed logins" in text and b"Username" not in text,
               "the locked-out address is turned away by telnet too", text)
        ok, transcript = telnet_login(a, 1123)
        expect(ok, "telnet serves other addresses", transcript)
        code, _ = curl(a, ["-l", f"ftp://{a}/"], source=other_address())
        expect(code == 0, "FTP serves other addresses")

        # Time-outs: the telnet connection at its login prompt long ago, the stalled transfer
        # after 30 s without progress.
        aborted = stalled.reply(timeout=max(1, started + 90 - time.monotonic()))
        expect((aborted or "").startswith("451"), "a data connection that takes nothing ends its transfer", aborted)
        telnet_silent.settimeout(max(1, started + 30 - time.monotonic()))
        text = b""
        try:
            text = read_all(telnet_silent)
        except socket.timeout:
            pass
        expect(text.rstrip().endswith(b"Login time-out."), "a telnet connection that never logs in is closed", text)
        stalled_data.close()
    finally:
        unit.stop()


def send_drops(address):
    ok, out = telnet_login(address, 23, ["nxstats"])
    m = re.search(r"ip_send_packets_dropped\s+=\s+(\d+)", out)
    return int(m.group(1)) if ok and m else None


def resets_drop_nothing(address):
    """Clients that reset their FTP and telnet connections while the unit still has text for
    them (its greeting, its prompt, the login wait's end): the unit's sends fail, but no packet
    was lost on the way, so none is counted as a dropped send."""
    before = send_drops(address)
    for port in (21, 23) * 5:
        with socket.create_connection((address, port), 10) as s:
            s.recv(100)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    time.sleep(12)   # past the 10 s login wait, whose end the unit also writes to them
    after = send_drops(address)
    expect(before is not None and after == before, f"reset connections counted as dropped sends: {before} then {after}")


def file_store_only(program, tmp):
    """A unit without boot loader parameters: its logins come from B:/boot.conf, whose values
    hold at most 63 characters, so the digests are given in base64."""
    state = os.path.join(tmp, "store-only")
    digest = base64.b64encode(hashlib.sha256(PASSWORD.encode()).digest()).decode()
    address = other_address()
    volume_write(state, "/boot.conf", f"ipaddr={address}\nnetmask=255.0.0.0\ngatewayip=127.0.0.1\n"
                                      f"cli_user={USER}\ncli_password_sha256={digest}\n"
                                      f"ftp_admin_user={USER}\nftp_admin_sha256={digest}\n")
    seed_calibrated_mib(state)
    unit = Piped([program, "--state", state, "--bootparams", "none", *silent_args()])
    try:
        if not expect(wait_listening(address, 21) and wait_listening(address, 23),
                      "the unit configured from its file store does not listen", unit.out):
            return
        code, out = curl(address, ["-l", f"ftp://{address}/"])
        expect(code == 0 and b"B:" in out, "an FTP login with a base64 digest from boot.conf", out)
        ok, transcript = telnet_login(address, 23)
        expect(ok, "a telnet login with a base64 digest from boot.conf", transcript)
        resets_drop_nothing(address)
    finally:
        unit.stop()
        unit.read_some(0)
        expect("Failed to set" not in unit.out, "boot.conf's digests are taken whole", unit.out)


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        for part in (file_store_only, sessions_and_time_outs):
            try:
                part(program, tmp)
            except (OSError, subprocess.SubprocessError, AttributeError, TypeError) as e:
                expect(False, f"{part.__name__} stopped: {e!r}")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
