"""Background output beside a session's own, as an engineer sees it: the console on a pty,
Telnet1 and Telnet2 through Debian's telnet client. The CAN receivers print into the session
that started them, and log lines reach the console, while the session runs commands; every line
the sessions show is then whole: a command's line, a receiver's line or a log line, none cut
into another. Before that, an injected receive failure (--receive-fail) ends a CAN receiver,
and the next "can_receive start" starts it again."""

import io
import os
import re
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import commands_test as ct  # noqa: E402  (the sessions and the unit's boot)
from commands_test import check, lines_of  # noqa: E402
from stationfw_unit import PROMPT, unit_address, wait_listening, write_bootparams  # noqa: E402

# The receiver of device 1 (which hears what device 0 sends) fails at its sixth receive: after
# the five frames of the first burst.
FAILING_RECEIVER = "CLI: CAN Rx #1"
FAILING_RECEIVE = 6

FRAME = re.compile(r"Received CAN message\. Port: [01] ID: \d+ (?:E )?MSG:(?: 0x[0-9a-f]{1,2}){8}")

# Commands the sessions run while background output comes: lines through cli_print and through
# printf (straight to the UART on the console), single and several.
CONSOLE_COMMANDS = ["board-info", "fs volumes", "gpio reg_dump 29", "can_driver_info 0", "version"]
TELNET_COMMANDS = ["board-info", "fs volumes", "can_driver_info 0", "udp_receive stats"]


def frame(port, can_id, index):
    data = " ".join(f"0x{b:x}" for b in index.to_bytes(4, "little") + bytes(4))
    return f"Received CAN message. Port: {port} ID: {can_id} MSG: {data}"


def receive_failure(console, t1, t2):
    """Both receivers start on Telnet1; device 1's fails after five frames and ends. The next
    "can_receive start", on the console, starts it again there; device 0's, still running, stays
    with Telnet1."""
    t1.run("can_receive start")
    t2.run("can_send 0 301 5 1 0")
    for i in range(5):
        check(t1.sees(frame(1, 301, i)), f"Telnet1 gets frame {i} before the failure")
    check(t1.sees(re.compile(r"ERROR: can_receive failed: -?\d+")), "the failed receive ends the receiver with its line")
    # Ended: a frame that reaches the driver is shown nowhere.
    t2.run("can_send 0 302 1 1 0")
    deadline = time.monotonic() + 30
    received = 0
    while time.monotonic() < deadline and received < 6:
        out = t2.run("can_driver_info 1")
        m = re.search(r"rx frames count\s+=\s+(\d+)", out)
        received = int(m.group(1)) if m else 0
    check(received == 6, "frame six reached device 1", out)
    time.sleep(1.5)   # past the sessions' next regular flush
    t1.run("board-info")
    console.run("board-info")
    check("ID: 302" not in t1.last + console.last, "an ended receiver prints nothing", t1.last + console.last)
    console.run("can_receive start")
    t2.run("can_send 0 303 3 1 0")
    for i in range(3):
        check(console.sees(frame(1, 303, i)), f"the console gets frame {i} from the started receiver")
    t2.run("can_send 1 304 2 1 0")
    for i in range(2):
        check(t1.sees(frame(0, 304, i)), f"device 0's receiver still prints on Telnet1 (frame {i})")


# can_driver_info's rate line: "0/0" when nothing grew, else frames and seconds, each padded.
RATE_LINE = r"CAN interface received rate \(p/s\) += +(?:0/0|\d+/ *\d+)"


def line_pattern(line):
    """A command's line with its numbers free (counters grow between runs)."""
    return re.sub(r"(?:\\ )+", " +", re.sub(r"(?:0x)?[0-9a-f]*\d[0-9a-f]*", r"(?:0x)?[0-9a-f]+", re.escape(line)))


def quiet_lines(session, commands):
    """The patterns of each command's lines, with nothing else running."""
    return {c: {line_pattern(l) for l in lines_of(session.run(c)) if l} for c in commands}


def broken_lines(stream, commands, expected, log_line):
    """The lines of a session's stream that are none of: a command's echo after the prompt, a
    line the command prints, a receiver's line, a log line (when `log_line` is given). A line
    from the background (a log line, or a receiver's line the shell prints at its once-a-second
    turn) that comes while a command is being typed ends the prompt's line: the keys typed after
    it go on below it, so an echo may stand in parts with background lines between. Each part
    keeps its blanks: "fs " and "volumes" make "fs volumes"."""
    # A command's echo stands after its prompt, or on a line of its own where a background line
    # ended the prompt's line.
    allowed = {PROMPT + c for c in commands} | set(commands) | {PROMPT.rstrip(), ""}
    patterns = re.compile("|".join(sorted(set().union(*expected.values(), [RATE_LINE]))))
    bad = []
    typed, between = None, 0   # the keys of a command whose echo a background line ended; lines since
    for raw in stream.replace("\r", "").split("\n"):
        line = raw.rstrip()
        logged = bool(log_line and log_line.fullmatch(line))
        if typed is not None and (logged or FRAME.fullmatch(line)):
            between += 1
            continue
        if typed is not None:
            whole, typed = typed + raw, None
            if between and whole not in commands and any(c.startswith(whole) for c in commands):
                typed = whole   # cut again
            elif whole.rstrip() not in commands or not between:
                bad.append(f"{PROMPT}{whole} (cut)")
            between = 0
            continue
        keys = raw[len(PROMPT):] if raw.startswith(PROMPT) else raw
        if keys.strip() and keys not in commands and any(c.startswith(keys) for c in commands):
            typed = keys
            continue
        if not (line in allowed or FRAME.fullmatch(line) or patterns.fullmatch(line) or logged):
            bad.append(line)
    return bad


# The test's folder, which stays when something failed.
folder = None


def keep_on_failure(bad, name, stream):
    """A stream with broken lines goes whole into the test's folder, for a look."""
    if bad:
        with open(os.path.join(folder, name), "w") as f:
            f.write(stream)
        print(f"the whole stream: {os.path.join(folder, name)}", flush=True)


def storm(session, commands, rounds, background):
    """Runs the commands `rounds` times on the session while `background` runs in a thread;
    what the session showed meanwhile, from the prompt before the first command."""
    expected = quiet_lines(session, commands)
    record = io.StringIO()
    session.child.logfile_read = record
    worker = threading.Thread(target=background)
    worker.start()
    try:
        for _ in range(rounds):
            for c in commands:
                session.run(c)
    finally:
        worker.join()
    session.run("board-info")
    time.sleep(1.5)   # the last background lines, flushed by the next regular hook
    session.run("board-info")
    session.child.logfile_read = None
    return PROMPT + record.getvalue(), expected   # the record starts after a prompt


# A log line on the console: "<level>N: ARM: date: L (file) function: text"; "syslog check" puts
# its text on three lines of their own.
LOG_LINE = re.compile(r"<\d>\d+: ARM: \w{3} \d\d \d{4} [\d:.]+: [A-Z] \(\S+\) \S+: [^<]*"
                      r"|sink  : \d+ \w+|level : \d+ \w+")


def console_storm(console, t1, t2):
    """The console runs commands while device 1's receiver prints there (frames from Telnet2) and
    Telnet1 has "syslog check" put log lines on the console."""
    def background():
        t2.child.send("can_send 0 305 150 1 10\r")
        for _ in range(40):
            t1.run("syslog check")
        t2.child.expect_exact(PROMPT, timeout=120)

    t1.run("syslog set level 6")   # "syslog check" logs at INFO

    stream, expected = storm(console, CONSOLE_COMMANDS, 12, background)
    check(len(FRAME.findall(stream)) >= 100, "the receiver's lines came during the commands", stream[-3000:])
    bad = broken_lines(stream, CONSOLE_COMMANDS + ["board-info"], expected, LOG_LINE)
    check(stream.count("cmd_syslog_check") >= 20, "the log lines came during the commands", stream[-3000:])
    keep_on_failure(bad, "console-stream.txt", stream)
    check(not bad, "every console line is whole beside receiver and log lines", "\n".join(bad[:20]))


def telnet_storm(console, t1, t2):
    """Telnet1 runs commands while device 0's receiver prints there (frames from Telnet2)."""
    def background():
        t2.run("can_send 1 306 150 1 10", timeout=120)

    stream, expected = storm(t1, TELNET_COMMANDS, 12, background)
    check(len(FRAME.findall(stream)) >= 100, "the receiver's lines came during the commands", stream[-3000:])
    bad = broken_lines(stream, TELNET_COMMANDS + ["board-info"], expected, None)
    keep_on_failure(bad, "telnet1-stream.txt", stream)
    check(not bad, "every Telnet1 line is whole beside receiver lines", "\n".join(bad[:20]))
    # Telnet1 waits at its prompt while the frames come, 400 ms apart: the shell prints them at
    # its once-a-second turn, below the prompt.
    record = io.StringIO()
    t1.child.logfile_read = record
    t2.run("can_send 1 307 6 1 400", timeout=60)
    for i in range(6):
        check(t1.sees(frame(0, 307, i)), f"idle Telnet1 gets frame {i}")
    t1.run("board-info")
    t1.child.logfile_read = None
    bad = broken_lines(PROMPT + record.getvalue(), ["board-info"], expected, None)
    check(not bad, "lines printed at the idle prompt stand on lines of their own", "\n".join(bad[:20]))


def main():
    global folder
    tmp = folder = tempfile.mkdtemp(prefix="background-")
    state = os.path.join(tmp, "a")
    address = unit_address()
    params = write_bootparams(state, address)
    child = ct.spawn_unit(state, ["--bootparams", params, "--receive-fail", f"{FAILING_RECEIVER}:{FAILING_RECEIVE}"])
    sessions = {}
    with ct.driven("background", child, sessions):
        ct.wait_booted(child)
        wait_listening(address, 23)
        wait_listening(address, 1123)
        console = ct.Session("U", child)
        sessions.update({"U": console, "T1": ct.telnet(address, 23), "T2": ct.telnet(address, 1123)})
        receive_failure(console, sessions["T1"], sessions["T2"])
        console_storm(console, sessions["T1"], sessions["T2"])
        telnet_storm(console, sessions["T1"], sessions["T2"])
    ct.report(tmp)


if __name__ == "__main__":
    main()
