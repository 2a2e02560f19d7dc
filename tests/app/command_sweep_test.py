#!/usr/bin/python3
"""Every command of every set over telnet, on a booted unit of each program: each command that
"help" lists, with no argument and with a table of hostile arguments (a usage query, numbers out
of range, a word where a number goes, format directives, too many words, a long word), the unit
answering with a prompt after each line. Then a table of hostile lines for the GNSS UART bridge
on the console and both telnet instances: abbreviations and argument lists the command does not
take never start the bridge, and the unit answers after each. Throughout, the kernel's stack
watch must report no thread: no "Stack of thread ... is corrupted" line, and in the profiler's
report (every two seconds, every thread) no high-water mark past a thread's declared size.

Usage: command_sweep_test.py STATIONFW STATIONFW_MODULES"""

import collections
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from stationfw_unit import PASSWORD, PROMPT, USER, Piped, Unit, wait_listening  # noqa: E402

PROFILE = ["prof_enabled_arm=1", "prof_interval=2", "prof_min_load=0"]
CORRUPTED = re.compile(r"Stack of thread \"[^\"]*\" \([^)]*\) is corrupted")
STACK_LINE = re.compile(r"\[CPU0\] [0-9a-f]{8}\t(.*?)\s*\t\s*\d+\t\s*[\d.]+%\tstack (\d+)/(\d+)")

# Arguments each command is given after a line of its own without any.
HOSTILE_ARGS = ["?", "-1", "99999999999", "x", "%s%s%n%x", " ".join(["x"] * 12), "A" * 300]
# A set whose handler takes its own subcommands lists them as "  <command>: name - ...": each is
# swept too, also with the Ethernet interface and a word after it.
SUBCOMMAND = re.compile(r"^  <command>: ([a-z][a-z0-9_]*) - ", re.M)
SUBCOMMAND_ARGS = HOSTILE_ARGS + ["PRI", "PRI x", "PRI -1 x"]

# Lines the sweep leaves out, as a prefix of the command path: they end the session or the
# shell's normal work (logout, interactive modes, a reset), erase or lock what later steps
# need, or hand the unit's lines to something else. The bridge has a table of its own.
SKIPPED = ("quit", "logout", "exit", "enable", "regs", "reboot", "fs format", "firmware update", "teseo fw_update",
           "serial_string set", "serial_string lock", "sram_log panic", "ppp_bridge open", "gpio_uart_bridge",
           "history")

# The bridge's hostile lines: (line, a text its answer holds). None of them may start it.
BRIDGE_USAGE = "usage: gpio_uart_bridge [<Action>]"
BRIDGE_ABBREVIATED = 'Type the command\'s full name "gpio_uart_bridge" to start it.'
BRIDGE_LINES = [
    ("gpio dir_get 5", None),        # "gpio" where the set is missing abbreviates the bridge
    ("gpio_u", BRIDGE_ABBREVIATED),
    ("gpio_uart 3", BRIDGE_ABBREVIATED),
    ("gpio_uart_bridg 0", BRIDGE_ABBREVIATED),
    ("gpio_uart_bridge 2", BRIDGE_USAGE),
    ("gpio_uart_bridge 7", BRIDGE_USAGE),
    ("gpio_uart_bridge -1", BRIDGE_USAGE),
    ("gpio_uart_bridge x", BRIDGE_USAGE),
    ("gpio_uart_bridge 3x", BRIDGE_USAGE),
    ("gpio_uart_bridge 1 3", BRIDGE_USAGE),
    ("gpio_uart_bridge 3 ?", BRIDGE_USAGE),
]


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, cond, what, context=""):
        if not cond:
            self.failures.append(f"{what}\n--- context:\n{context[-3000:]}\n---")


class Session:
    """A telnet session through socat, logged in; each line waits for the next prompt."""

    def __init__(self, address, port):
        self.s = Piped(["socat", "-", f"TCP:{address}:{port},connect-timeout=5"])
        self.ok = (self.s.read_until("Username: ") and self.send_wait(USER, "Password: ")
                   and self.send_wait(PASSWORD, PROMPT))

    def send_wait(self, line, text, count=1, timeout=30):
        start = len(self.s.out)
        try:
            self.s.send(line + "\r")
        except BrokenPipeError:
            return False
        return self.s.read_until(text, start, timeout, count=count)

    def run(self, line, timeout=30):
        """(reached the prompt, output). A line ending in '?' prints its usage at the '?' and
        the prompt again before the Enter's."""
        start = len(self.s.out)
        ok = self.send_wait(line, PROMPT, 2 if line.endswith("?") else 1, timeout)
        return ok, self.s.out[start:]

    def close(self):
        self.s.stop()


def help_paths(text):
    """The command paths that "help" lists: a line holds the path padded to 20 columns after two
    spaces, then the help text; a longer path runs past the column up to its next space. A path
    that fills the column exactly may go on in lower-case words."""
    paths = []
    listing = text.split("Commands available:", 1)[-1].split(PROMPT, 1)[0]
    for line in listing.replace("\r", "").split("\n"):
        if not line.startswith("  ") or not line[2:].strip():
            continue
        end = line.find(" ", 22)
        end = len(line) if end < 0 else end
        words = line[2:end].split()
        if len(line) > 22 and line[21] != " " and line[22] == " ":
            for word in line[23:].split():
                if not re.fullmatch(r"[a-z][a-z0-9_]*", word) or word in ("set", "get"):
                    break
                words.append(word)
        if words:
            paths.append(" ".join(words))
    return paths


def skipped(path):
    return any(path == s or path.startswith(s + " ") for s in SKIPPED)


def sweep(c, name, unit, session, paths):
    """Runs every path bare and with the hostile arguments, and the subcommands a bare line
    lists; a line without a prompt is a failure, after which a new session goes on. The
    session at the end and the number of lines, or (None, n) when no session could be had."""
    queue = [(path, HOSTILE_ARGS) for path in paths if not skipped(path)]
    seen = set(paths)
    count = 0
    while queue:
        path, args = queue.pop(0)
        for line in [path] + [f"{path} {arg}" for arg in args]:
            ok, out = session.run(line)
            count += 1
            if line == path and ok:
                for sub in SUBCOMMAND.findall(out.replace("\r", "")):
                    full = f"{path} {sub}"
                    if full not in seen and not skipped(full):
                        seen.add(full)
                        queue.append((full, SUBCOMMAND_ARGS))
            if not ok:
                c.expect(False, f"{name}: no prompt after '{line}'", out)
                session.close()
                session = Session(unit.address, 23)
                if not session.ok:
                    c.expect(False, f"{name}: no telnet login after '{line}'", session.s.out)
                    return None, count
    return session, count


def stack_report_checks(c, unit, name, start, instrumented):
    """Waits for a whole profiler report after `start`, then checks every report since (the
    declared sizes not in an instrumented build, whose frames are larger than the firmware's)."""
    c.expect(unit.read_until("\tIdle", start, timeout=60, count=2), f"{name}: a profiler report follows the sweep",
             unit.out[-3000:])
    unit.read_until("never", timeout=1)
    # Other threads' output can break into a report's line on the shared console, cutting its
    # numbers: a thread's declared size is the one most of its lines give.
    lines = [(thread, int(used), int(size)) for thread, used, size in STACK_LINE.findall(unit.out)]
    sizes = {}
    for thread, _, size in lines:
        sizes.setdefault(thread, collections.Counter())[size] += 1
    deepest = {}
    for thread, used, size in lines:
        if size == sizes[thread].most_common(1)[0][0]:
            deepest[thread, size] = max(used, deepest.get((thread, size), 0))
    for (thread, size), used in deepest.items():
        c.expect(instrumented or used <= size, f"{name}: thread \"{thread}\" used {used} bytes of its {size}")
    c.expect(deepest, f"{name}: the profiler reports stack use", unit.out[-3000:])
    c.expect(not CORRUPTED.search(unit.out), f"{name}: the kernel reports a corrupted stack",
             "\n".join(line for line in unit.out.splitlines() if "corrupted" in line))


def bridge_checks(c, unit, name, sessions):
    """The bridge's hostile lines on the console and both telnet instances."""
    instances = [("console", lambda line: (True, unit.command(line, timeout=30, prompts=2 if line.endswith("?") else 1)))]
    instances += [(n, s.run) for n, s in sessions]
    for instance, run in instances:
        for line, answer in BRIDGE_LINES:
            ok, out = run(line)
            c.expect(ok and PROMPT in out.split(line, 1)[-1], f"{name} {instance}: the unit answers after '{line}'", out)
            if answer:
                c.expect(answer in out, f"{name} {instance}: '{line}' answers '{answer}'", out)
        ok, out = run("version")
        c.expect(ok and PROMPT in out.split("version", 1)[-1], f"{name} {instance}: the unit answers after the bridge lines",
                 out)


def program_checks(c, program, tmp, instrumented):
    name = os.path.basename(program)
    unit = Unit(program, os.path.join(tmp, name), extra_params=PROFILE)
    sessions = []
    try:
        if not unit.wait_ready(timeout=120):
            c.expect(False, f"{name}: the unit boots", unit.out)
            return
        for port in (23, 1123):
            c.expect(wait_listening(unit.address, port), f"{name}: telnet port {port} listens")
        session = Session(unit.address, 23)
        c.expect(session.ok, f"{name}: Telnet1 login", session.s.out)
        ok, listing = session.run("help")
        paths = help_paths(listing)
        c.expect(ok and len(paths) > 100 and "gpio_uart_bridge" in paths, f"{name}: help lists the commands", listing)
        start = len(unit.out)
        session, count = sweep(c, name, unit, session, paths)
        if not session:
            return
        sessions = [("Telnet1", session), ("Telnet2", Session(unit.address, 1123))]
        c.expect(sessions[1][1].ok, f"{name}: Telnet2 login", sessions[1][1].s.out)
        bridge_checks(c, unit, name, sessions)
        stack_report_checks(c, unit, name, start, instrumented)
        c.expect(unit.alive(), f"{name}: the unit runs on")
        print(f"{name}: {count} sweep lines over {len(paths)} commands")
    finally:
        for _, s in sessions:
            s.close()
        unit.stop()


def main():
    c = Checks()
    with tempfile.TemporaryDirectory() as tmp:
        for program in sys.argv[1:3]:
            program_checks(c, program, tmp, "--instrumented" in sys.argv[3:])
    for f in c.failures:
        print("FAIL:", f)
    print(f"{0 if c.failures else 1} passed, {1 if c.failures else 0} failed")
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
