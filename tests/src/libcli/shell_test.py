#!/usr/bin/env python3
"""The command-line shell of a running unit: the console prompt through pipes, telnet through
socat on the unit's loopback address (login refused without credentials, accepted with them,
closed after three wrong tries or when idle; connections that wait for a session, and clients
that keep connecting without logging in beside a real login), and the register commands over
the bus."""

import hashlib
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from stationfw_unit import PASSWORD, PROMPT, USER, Unit, telnet_login, unit_address, wait_listening  # noqa: E402


def telnet(address, port, lines, pause=0.4, linger=1.0, timeout=20):
    """A socat session: the lines, each after a pause, then waits until the unit closes the
    connection (or `linger` seconds after the last line). Returns (output, closed by the unit)."""
    proc = subprocess.Popen(["socat", "-t", "0.3", "-", f"TCP:{address}:{port}"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    time.sleep(pause)
    try:
        for line in lines:
            proc.stdin.write((line + "\r").encode())
            proc.stdin.flush()
            time.sleep(pause)
    except BrokenPipeError:
        pass
    # stdin stays open: socat leaves when the unit closes the connection, or we stop it after
    # `linger` seconds without that.
    out = b""
    closed = False
    deadline = time.monotonic() + linger
    fd = proc.stdout.fileno()
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            break
        chunk = os.read(fd, 4096)
        if not chunk:
            closed = True
            break
        out += chunk
    proc.kill()
    proc.wait()
    return out.decode(errors="replace"), closed


BUSY = "This command line serves another session: please wait, you are in line."
FULL = "This command line serves another session: try again later."


def connect_from(address, port, source):
    s = socket.socket()
    s.bind((source, 0))
    s.settimeout(10)
    s.connect((address, port))
    return s


def read_until(s, text, timeout=10):
    """What the connection brings until `text` (or its end, or `timeout` seconds)."""
    out = b""
    deadline = time.monotonic() + timeout
    while text.encode() not in out and time.monotonic() < deadline:
        s.settimeout(max(0.1, deadline - time.monotonic()))
        try:
            chunk = s.recv(4096)
        except socket.timeout:
            break
        if not chunk:
            break
        out += chunk
    return out.decode(errors="replace")


def wrong_login(s):
    """One login with a wrong password on the connection."""
    read_until(s, "Username: ")
    s.sendall((USER + "\r").encode())
    read_until(s, "Password: ")
    s.sendall(b"wrong\r")


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, cond, what, context=""):
        if not cond:
            self.failures.append(f"{what}\n--- context:\n{context}\n---")


def console_checks(program, tmp, c):
    unit = Unit(program, os.path.join(tmp, "console"), logins=False)
    try:
        c.expect(unit.wait_ready(), "the console shows no prompt", unit.out)
        # The memory controller step wrote 16 here; a write reads back through the bus.
        out = unit.command("hwregs r c 0 41016804")
        c.expect("0x10\r" in out, "hwregs reads a chip register", out)
        out = unit.command("hwregs w c 0 41016844 1234")
        c.expect("0x1234\r" in out, "hwregs writes and reads back", out)
        out = unit.command("hwregs r c 0 41016844 2")
        c.expect("0x1234\r" in out and out.count("0x") == 2, "hwregs reads a count of registers", out)
        # Outside the tables or misaligned: an error, and the unit goes on (addresses inside the
        # tables where no block answers are refused too: safe_regs_test).
        for line in ("hwregs r c 0 41000000", "hwregs r c 0 41016806", "hwregs r p 1 1000",
                     "hwregs r e 0 11", "hwregs w m 1 2000 1", "hwregs r f 0 2100"):
            out = unit.command(line)
            c.expect(unit.alive() and "0x" not in out.split(line, 1)[-1], f"'{line}' is refused", out)
        out = unit.command("hwregs r c 0 41016804")
        c.expect("0x10\r" in out, "the unit answers after refused accesses", out)
        # A handler's printf goes straight to the UART, the echo through the shell's output
        # thread: every command's output still starts with its echo.
        late = [out for out in (unit.command("serial_string get") for _ in range(30))
                if not out.replace("\r", "").startswith("serial_string get\n")]
        c.expect(not late, "a command's printed lines follow its echo", "".join(late[:2]))
        # The GNSS UART bridge's command is on the instance; its usage query never starts it.
        out = unit.command("gpio_uart_bridge ?", prompts=2)
        c.expect("usage: gpio_uart_bridge [<Action>]" in out and unit.alive(), "gpio_uart_bridge ? shows its usage", out)
        out = unit.command("hwregs r c 0 41016804")
        c.expect("0x10\r" in out, "the unit answers after the bridge's usage query", out)
        for line, expected in (("hwregs", "bad command: not enough arguments"),
                               ("hwregs x c 0 0", "bad command: unknown opcode"),
                               ("hwregs w c 0 41016844", "bad command: not enough arguments"),
                               ("hwregs r q 0 0", "bad command: unknown device"),
                               ("hwregs r m 2 0", "bad command: unknown wlan index")):
            out = unit.command(line)
            c.expect(expected in out, f"'{line}' answers '{expected}'", out)
        # Register mode: its own prompt, letter and index, read and write, q leaves.
        start = len(unit.out)
        unit.send("regs\n")
        c.expect(unit.read_until("p0> ", start), "regs shows its prompt p0>", unit.out[start:])
        for line in ("f 2", "f 1", "c", "w 41016850 abcd", "r 41016850", "r 41016850 3"):
            unit.send(line + "\n")
        unit.send("q\n")
        c.expect(unit.read_until(PROMPT, start + 10), "q leaves the register mode", unit.out[start:])
        out = unit.out[start:]
        c.expect("f1> " in out and "f2> " not in out, "an index above 1 changes nothing", out)
        c.expect("c1[41016850] = 0000abcd" in out, "the register mode writes and reads", out)
        c.expect("c1[41016858] = " in out and "c1[4101685c]" not in out,
                 "a count reads that many registers, 4 apart", out)
        start = len(unit.out)
        unit.send("regs\nr 4101")
        unit.read_until("r 4101", start)
        out = unit.command("\x03hwregs r c 0 41016804")
        c.expect("0x10\r" in out, "Ctrl-C leaves the register mode and drops the line", out)
        out = unit.command("regs\nm\nr 2000\nq")
        c.expect(unit.alive() and "m1[" not in out, "a register mode read outside the table is refused", out)
        out = unit.command("regs ?", prompts=2)
        c.expect("Regs interactive mode." in out and "m1> " not in out,
                 "regs ? prints the usage and stays at the prompt", out)
        # A usage query never runs the command, neither while typed nor on the Enter after it.
        unit.command("hwregs w c 0 41016844 5")
        out = unit.command("hwregs w c 0 41016844 77 ?", prompts=2)
        c.expect("Set and get register value." in out, "'?' at the end of a line prints the usage", out)
        out = unit.command("hwregs r c 0 41016844")
        c.expect("0x5\r" in out, "a usage query did not write the register", out)
        # No enable password is configured: "enable" is refused.
        start = len(unit.out)
        unit.send("enable\n")
        unit.read_until("Password: ", start)
        out = unit.command("anything")
        c.expect("Access denied" in out and "jiq# " not in out, "enable without a configured password is refused", out)
        # Ctrl-D on an empty line: a new session with the banner; logout ends the console shell.
        start = len(unit.out)
        unit.send("\x04")
        c.expect(unit.read_until("stationfw command line", start) and unit.read_until(PROMPT, start),
                 "Ctrl-D starts a new console session", unit.out[start:])
        start = len(unit.out)
        unit.send("logout\n")
        time.sleep(0.5)
        unit.send("hwregs r c 0 41016804\n")
        time.sleep(1)
        unit.read_until("never", start, timeout=0.5)
        c.expect("0x10" not in unit.out[start:] and unit.alive(), "logout ends the console shell",
                 unit.out[start:])
    finally:
        unit.stop()


def telnet_checks(program, tmp, c):
    # Without credentials every telnet login is refused and the session is closed.
    bare = Unit(program, os.path.join(tmp, "bare"), logins=False)
    try:
        c.expect(wait_listening(bare.address, 23), "telnet 23 does not listen", bare.out)
        out, closed = telnet(bare.address, 23, ["admin", "", "hwregs r c 0 41016804"])
        c.expect("Access denied" in out and closed and PROMPT not in out and "0x10" not in out
                 and out.count("Username: ") == 1, "a login without configured credentials is refused and closed", out)
    finally:
        bare.stop()

    digest = hashlib.sha256(PASSWORD.encode()).hexdigest()
    unit = Unit(program, os.path.join(tmp, "telnet"),
                [f"cli_enable_sha256={hashlib.sha256(b'en-able').hexdigest()}", "cli_idle_timeout=2"])
    try:
        c.expect(wait_listening(unit.address, 23) and wait_listening(unit.address, 1123),
                 "telnet 23 and 1123 listen", unit.out)
        for port in (23, 1123):
            out, _ = telnet(unit.address, port, [USER, PASSWORD, "hwregs r c 0 41016804", "logout"])
            c.expect("Username: " in out and PROMPT in out and "0x10" in out,
                     f"telnet {port}: the configured login reaches the prompt and the registers", out)
        out, _ = telnet(unit.address, 1123, [USER, PASSWORD, "enable", "wrong", "enable", "en-able", "logout"])
        c.expect(out.count("Access denied") == 1 and "jiq# " in out, "enable takes the configured password only", out)
        # Each refusal is answered after a second: the unit closes the session well within the linger.
        out, closed = telnet(unit.address, 23, [USER, "wrong1", USER, "wrong2", "nobody", PASSWORD,
                                                USER, PASSWORD, "hwregs r c 0 41016804"], linger=15)
        c.expect(out.count("Access denied") == 3 and closed and PROMPT not in out,
                 "three failed logins close the session", out)
        c.expect(out.count("Username: ") == 3 and out.rstrip().endswith("Access denied"),
                 "no fourth login prompt after the third refusal", out)
        out, closed = telnet(unit.address, 23, [], linger=12)
        c.expect(closed and "Idle timeout" in out, "an idle session is closed after the set time", out)
        out, closed = telnet(unit.address, 23, [USER, PASSWORD, "regs"], linger=12)
        c.expect(closed and "p0> " in out, "an idle session in the register mode is closed too", out)
        # An idle time-out before the login counts as a failed login, as the login wait's does:
        # nine refusals and one such session lock the address out.
        guesser = unit_address()
        for _ in range(3):
            s = connect_from(unit.address, 23, guesser)
            for _ in range(3):
                wrong_login(s)
            read_until(s, "never")
            s.close()
        s = connect_from(unit.address, 23, guesser)
        c.expect("Idle timeout" in read_until(s, "Idle timeout"), "the guesser's idle session is closed")
        s.close()
        s = connect_from(unit.address, 23, guesser)
        out = read_until(s, "never")
        s.close()
        c.expect("Too many failed logins" in out and "Username" not in out, "and the guesser is turned away", out)
        out, _ = telnet(unit.address, 23, [USER, PASSWORD, "hwregs r c 0 41016804", "logout"])
        c.expect("0x10" in out, "the instance serves the next session", out)
        unit.read_until("never", timeout=1)
        c.expect(PASSWORD not in unit.out and digest not in unit.out, "credentials reach the console", unit.out)
    finally:
        unit.stop()


class Holder(threading.Thread):
    """A client that connects from `source` again and again and never logs in: each time it reads
    until the unit closes the connection."""

    def __init__(self, address, port, source, stop):
        super().__init__(daemon=True)
        self.address, self.port, self.source, self.stop = address, port, source, stop
        self.texts = []

    def run(self):
        while not self.stop.is_set():
            text = b""
            try:
                with socket.socket() as s:
                    s.bind((self.source, 0))
                    s.settimeout(1)
                    s.connect((self.address, self.port))
                    while not self.stop.is_set():
                        try:
                            chunk = s.recv(4096)
                        except socket.timeout:
                            continue
                        if not chunk:
                            break
                        text += chunk
            except OSError:
                time.sleep(0.1)
            self.texts.append(text.decode(errors="replace"))


def waiting_checks(unit, c):
    """Four connections wait at most; a newcomer whose address failed fewer logins takes the
    place of one whose address failed more, and is served first."""
    failing, fresh = unit_address(), unit_address()
    guess = connect_from(unit.address, 1123, failing)
    wrong_login(guess)
    c.expect("Access denied" in read_until(guess, "Access denied"), "a failed login from the first address")
    guess.close()
    holder = connect_from(unit.address, 23, failing)
    c.expect("Username: " in read_until(holder, "Username: "), "the first connection is served")
    waiting = [connect_from(unit.address, 23, failing) for _ in range(4)]
    c.expect(all(BUSY in read_until(w, BUSY) for w in waiting), "four connections wait, told so")
    newcomer = connect_from(unit.address, 23, fresh)
    c.expect(BUSY in read_until(newcomer, BUSY), "a newcomer from an address without failures waits too")
    evicted = [w for w in waiting if FULL in read_until(w, FULL, timeout=1)]
    c.expect(len(evicted) == 1, "one from the failing address makes room for it", len(evicted))
    holder.close()
    c.expect("Username: " in read_until(newcomer, "Username: "), "the newcomer is served next")
    for s in (newcomer, *waiting):
        s.close()


def lockout_checks(program, tmp, c):
    """The connections that wait for Telnet1 (waiting_checks); three clients that keep
    reconnecting from one address without logging in hold it in turn, each closed after the
    login wait (and counted against its address), and a login from another address, told to
    wait, is served before them."""
    unit = Unit(program, os.path.join(tmp, "lockout"))
    stop = threading.Event()
    holders = []
    try:
        c.expect(wait_listening(unit.address, 23) and wait_listening(unit.address, 1123),
                 "telnet 23 and 1123 do not listen", unit.out)
        waiting_checks(unit, c)
        source = unit_address()
        holders = [Holder(unit.address, 23, source, stop) for _ in range(3)]
        for h in holders:
            h.start()
        time.sleep(3)   # one of them holds the instance, the others wait
        start = time.monotonic()
        ok, transcript = telnet_login(unit.address, 23, timeout=30)
        took = time.monotonic() - start
        c.expect(ok and took <= 15, f"a login beside three looping idle clients is served within 15 s ({took:.1f} s)",
                 transcript)
        c.expect(BUSY in transcript and transcript.find(BUSY) < transcript.find("Username: "),
                 "the login's connection is told that the instance is busy, then served", transcript)
        stop.set()
        for h in holders:
            h.join(timeout=10)
        texts = [t for h in holders for t in h.texts]
        c.expect(any(t.rstrip().endswith("Login time-out.") for t in texts) and any(BUSY in t for t in texts),
                 "the idle clients wait their turn, told so, and are closed at the login wait", texts)
    finally:
        stop.set()
        for h in holders:
            h.join(timeout=10)
        unit.stop()


def main():
    program = sys.argv[1]
    c = Checks()
    with tempfile.TemporaryDirectory() as tmp:
        console_checks(program, tmp, c)
        if shutil.which("socat") is None:
            c.failures.append("socat is missing (scripts/debian-packages)")
        elif os.geteuid() != 0:
            print("telnet checks need ports 23 and 1123: not run without root")
        else:
            telnet_checks(program, tmp, c)
            lockout_checks(program, tmp, c)
    for f in c.failures:
        print("FAIL:", f)
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
