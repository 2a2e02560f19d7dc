#!/usr/bin/env python3
"""The command-line shell of a running unit: the console prompt through pipes, telnet through
socat on the unit's loopback address (login refused without credentials, accepted with them,
closed after three wrong tries or when idle), and the register commands over the bus."""

import hashlib
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from stationfw_unit import PASSWORD, PROMPT, USER, Unit, wait_listening  # noqa: E402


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
        out, _ = telnet(unit.address, 23, [USER, PASSWORD, "hwregs r c 0 41016804", "logout"])
        c.expect("0x10" in out, "the instance serves the next session", out)
        unit.read_until("never", timeout=1)
        c.expect(PASSWORD not in unit.out and digest not in unit.out, "credentials reach the console", unit.out)
    finally:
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
    for f in c.failures:
        print("FAIL:", f)
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
