#!/usr/bin/python3
"""A real host on the unit's PPP link: Linux's TCP/IP in a network namespace of this test's own,
on a tun device that ppp_tun.py carries over the link after the project's handshake (ppp_peer).
The clients are the system's: ping, curl and telnet. The link is either line the unit has: the
test program's pty line ("test"), or the console after "ppp_bridge open" ("console"), whose pipes
then carry the link through socat to a pty; every part runs on both.

"transfers": a 1,500-byte ping; an upload with no TCP retransmission on the lossless line;
one upload and three downloads at once, every file whole (SHA-256), the upload retransmitting
nothing (its connection's own count) and the unit losing nothing (its drop counts, its frame
check and its UART's overruns); active
FTP with PORT and EPRT and passive FTP; a listing from the client port of one that just ended
(the unit's TIME_WAIT for it), and on the FTP port once 32 others took its place beside that
TIME_WAIT; passive listings three at once after 40 passive ports; the unit still answers on
every side. "logins": telnet from two peer addresses on the link, each with a failure budget of
its own. "speed": a download over a 115,200-baud line comes no faster than the line carries it.
The others run at 921,600 baud unless a speed is given; the transfers' sizes follow the speed.

Skips (77) with a message where this host lets no network namespace be made.

"soak" (not run by ctest): MINUTES (default 10) of rounds of
transfers over the link and the Ethernet side at once, with pings and telnet logins on both.

Usage: ppp_host_test.py STATIONFW_TEST transfers|logins|speed|soak [--line test|console] [--speed BAUD]
                        [--minutes MINUTES]"""

import argparse
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "support"))
sys.path.insert(0, here)
from stationfw_unit import PASSWORD, PROMPT, USER, Piped, Unit, telnet_login, wait_listening  # noqa: E402
import ppp_test_unit  # noqa: E402
from ppp_test_unit import OFFSET, PPP_PASSWORD, PPP_USER, UNIT  # noqa: E402

SECOND_PEER = "1.2.3.6"   # a further address of the host on the link
SIZE = 1 << 20            # a transfer's size on the fastest line (a slower one carries less), on A:
SLOW_LINE = 115200   # the line's speed in the speed part (the others run on the fastest)
SKIP = 77
COMMAND = "hwregs r c 0 41016844"   # a memory-controller register: any value answers


def namespace_commands():
    """(the prefix that starts a program in a new network namespace, the prefix that runs a
    program in the namespace of a given process: a format with {pid}); None where neither works."""
    for new, enter in ((["unshare", "--net"], ["nsenter", "--target", "{pid}", "--net"]),
                       (["unshare", "--user", "--map-root-user", "--net"],
                        ["nsenter", "--target", "{pid}", "--user", "--net", "--preserve-credentials"])):
        probe = subprocess.run([*new, "ip", "tuntap", "add", "dev", "probe0", "mode", "tun"], capture_output=True)
        if probe.returncode == 0:
            return new, enter
    return None


class Host:
    """The namespace with the tun device on the unit's line."""

    def __init__(self, prefixes, line):
        new, self.enter = prefixes
        self.relay = Piped([*new, sys.executable, os.path.join(here, "ppp_tun.py"), line, PPP_USER, PPP_PASSWORD,
                            SECOND_PEER])
        self.ready = self.relay.read_until("READY", timeout=60)

    def argv(self, *command):
        return [a.format(pid=self.relay.proc.pid) for a in self.enter] + ["--", *command]

    def run(self, *command, timeout=120):
        try:
            return subprocess.run(self.argv(*command), capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired as e:
            return subprocess.CompletedProcess(e.cmd, -1, e.stdout or b"", (e.stderr or b"") + b" (timed out)")

    def start(self, *command):
        return subprocess.Popen(self.argv(*command), stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def retransmissions(self):
        snmp = self.run("cat", "/proc/net/snmp").stdout.decode().splitlines()
        tcp = [line.split() for line in snmp if line.startswith("Tcp:")]
        return int(tcp[1][tcp[0].index("RetransSegs")])

    def stop(self):
        if self.relay.alive():
            try:
                self.relay.proc.stdin.close()
            except OSError:
                pass
            self.relay.read_until(re.compile(r"BAD \d+\n"), timeout=10)
        self.relay.stop()


def step(text):
    """Progress on the test's output, for a run that fails or hangs."""
    print(f"{time.strftime('%H:%M:%S')} {text}", flush=True)


def curl(*args, timeout=90):
    return ["curl", "-s", "-S", "--max-time", str(timeout), "--user", f"{USER}:{PASSWORD}", *args]


def finish(runs, timeout):
    """Waits for each client process up to `timeout` seconds; one still running then is killed."""
    for p in runs:
        try:
            p.wait(timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


class Link:
    """A unit and the host on its PPP link at `speed` baud, on the unit's `line`: "test" (the test
    program's own pty line) or "console" ("ppp_bridge open" on the console, whose pipes then
    carry the link through socat to a pty for the host). `up` says whether both came up; a
    context manager, which at its end checks that the unit is still up and that no frame from
    it failed its check."""

    def __init__(self, program, prefixes, tmp, line, speed, c):
        self.c, self.speed = c, speed
        self.name = f"{line} line"
        self.unit = self.host = self.socat = None
        self.up = False
        path = self.test_line(program, tmp) if line == "test" else self.console_line(program, tmp)
        if not path:
            return
        step(f"the host's link over the {self.name}")
        self.host = Host(prefixes, path)
        self.up = c.expect(self.host.ready, f"the host's link over the {self.name} did not come up",
                           self.host.relay.out)

    def test_line(self, program, tmp):
        self.unit = ppp_test_unit.start(program, os.path.join(tmp, "unit"), self.speed)
        return self.unit.line if self.c.expect(self.unit, "the unit did not come up") else None

    def console_line(self, program, tmp):
        digest = hashlib.sha256(PPP_PASSWORD.encode()).hexdigest()
        self.unit = unit = Unit(program, os.path.join(tmp, "unit"), [f"ppp_user={PPP_USER}", f"ppp_sha256={digest}"],
                                args=["--port-offset", str(OFFSET)])
        if not self.c.expect(unit.wait_ready() and wait_listening(unit.address, 23 + OFFSET),
                             "the unit did not come up", unit.out[-3000:]):
            return None
        step("ppp_bridge open on the console")
        mark = len(unit.out)
        unit.send(f"ppp_bridge open {self.speed}\n")
        if not self.c.expect(unit.read_until("Please close it", mark, 30), "no bridge banner", unit.out[mark:]):
            return None
        path = os.path.join(tmp, "console-line")
        os.set_blocking(unit.proc.stdout.fileno(), True)
        self.socat = subprocess.Popen(["socat", f"PTY,link={path},raw,echo=0", "STDIO"], stdin=unit.proc.stdout,
                                      stdout=unit.proc.stdin, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while not os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.1)
        return path

    def __enter__(self):
        return self

    def __exit__(self, *_):
        if self.host:
            self.host.stop()
            # Text in the line's stream (a fault report on the console) fails the frame check too.
            bad = re.search(r"BAD (\d+)", self.host.relay.out)
            self.c.expect(bad and bad.group(1) == "0", "frames from the unit failed their check", self.host.relay.out)
        if self.socat:
            self.socat.kill()
            self.socat.wait()
        if self.unit:
            ppp_test_unit.still_up(self.unit, self.c)
            self.unit.stop()


def line_seconds(size, speed):
    """A generous bound for `size` bytes over a line of `speed` baud, framing and headers included."""
    return 30 + 4 * size * 10 / speed


def transfers(link, tmp, c):
    unit, host = link.unit, link.host
    size = SIZE * link.speed // ppp_test_unit.FAST_LINE
    step("ping")
    r = host.run("ping", "-c", "3", "-W", "5", "-s", "1472", "-M", "do", UNIT, timeout=30)
    c.expect(r.returncode == 0, "a 1,500-byte ping over the link", r.stdout + r.stderr)

    files = {}
    for name in ("down.bin", "up.bin"):
        files[name] = os.path.join(tmp, name)
        with open(files[name], "wb") as f:
            f.write(random.randbytes(size))
    bound = line_seconds(size, link.speed)

    step(f"upload of {size} bytes")
    at_start = losses(unit)
    before = host.retransmissions()
    r = host.run(*curl("-T", files["down.bin"], f"ftp://{UNIT}/A:/down.bin", timeout=bound), timeout=bound + 30)
    c.expect(r.returncode == 0, "a passive upload over the link", r.stderr)
    retransmitted = host.retransmissions() - before
    c.expect(retransmitted == 0, f"an upload on a lossless line needed {retransmitted} retransmissions")
    lost = lost_since(unit, at_start)
    c.expect(none_lost(lost), f"the unit lost packets of an upload on a lossless line: {lost}")

    # The three downloads share the unit's side of the line, the upload's acknowledgements and
    # the sessions' replies among them: none may starve another, and the upload retransmits
    # nothing on a line that loses nothing.
    step(f"one upload and three downloads of {size} bytes at once")
    bound = line_seconds(3 * size, link.speed)
    counted = losses(unit)
    began = time.monotonic()
    runs = [host.start(sys.executable, os.path.join(here, "ftp_upload.py"), UNIT, USER, PASSWORD, files["up.bin"],
                       "A:/up.bin", str(bound))]
    for i in range(3):
        runs.append(host.start(*curl("-w", "BYTES %{size_download} SECONDS %{time_total}", "-o",
                                     os.path.join(tmp, f"got{i}.bin"), f"ftp://{UNIT}/A:/down.bin", timeout=bound)))
    finish(runs, bound + 30)
    took = time.monotonic() - began
    said = [p.stdout.read().decode() for p in runs]
    retransmitted = re.search(r"RETRANSMISSIONS (\d+)", said[0])
    retransmitted = int(retransmitted.group(1)) if retransmitted else None
    lost = lost_since(unit, counted)
    step(f"at once over the {link.name} at {link.speed} baud, {took:.1f} s in all: upload {said[0].strip()}; "
         f"downloads {'; '.join(s.strip() for s in said[1:])}; the unit's losses {lost}")
    for i, p in enumerate(runs):
        c.expect(p.returncode == 0, f"transfer {i} of four at once: rc {p.returncode}",
                 said[0] if i == 0 else p.stderr.read())
    want = hashlib.sha256(open(files["down.bin"], "rb").read()).hexdigest()
    for i in range(3):
        got = os.path.join(tmp, f"got{i}.bin")
        digest = hashlib.sha256(open(got, "rb").read()).hexdigest() if os.path.exists(got) else None
        c.expect(digest == want, f"download {i} of three at once arrived whole")
    c.expect(retransmitted == 0, f"the upload beside three downloads on a lossless line needed {retransmitted} "
                                 "retransmissions")
    c.expect(none_lost(lost), f"the unit lost packets of transfers at once on a lossless line: {lost}")
    back = os.path.join(tmp, "back.bin")
    r = host.run(*curl("-o", back, f"ftp://{UNIT}/A:/up.bin", timeout=bound), timeout=bound + 30)
    c.expect(r.returncode == 0 and open(back, "rb").read() == open(files["up.bin"], "rb").read(),
             "the upload made at the same time arrived whole", r.stderr)

    step("active and passive FTP")
    part = min(100000, size // 10)
    for mode, args in (("PORT", ["-P", "-", "--disable-eprt"]), ("EPRT", ["-P", "-"]),
                       ("EPSV", []), ("PASV", ["--disable-epsv"])):
        r = host.run(*curl(*args, "-v", "-r", f"0-{part - 1}", f"ftp://{UNIT}/A:/down.bin"))
        c.expect(r.returncode == 0 and r.stdout == open(files["down.bin"], "rb").read()[:part],
                 f"a download with {mode}", r.stderr)
        r = host.run(*curl(*args, f"ftp://{UNIT}/A:/"))
        c.expect(r.returncode == 0 and b"down.bin" in r.stdout, f"a listing with {mode}", r.stderr)

    # The unit's services close first, so lwIP holds the control connection in TIME_WAIT, while
    # the host, which holds none, may take the same client port again at once (as its own port
    # choice sometimes does).
    step("a listing from the client port of one that just ended")
    for i in range(2):
        r = host.run(*curl("--local-port", "40000-40009", f"ftp://{UNIT}/A:/"))
        c.expect(r.returncode == 0 and b"down.bin" in r.stdout, f"listing {i} from the client ports 40000-40009",
                 r.stderr)

    # Past the relay's 32 ports the least recently used idle one closes: 32 others take the FTP
    # port's place while lwIP still holds its last control connection in TIME_WAIT, and the port
    # opens again beside it (as a passive port the host hands out again does).
    step("the FTP port again after 32 other ports took its place")
    probe = "import socket\nfor p in range(3000, 3032):\n try: socket.create_connection(('%s', p), 10).close()\n" \
            " except OSError: pass"
    host.run(sys.executable, "-c", probe % UNIT)
    r = host.run(*curl(f"ftp://{UNIT}/A:/"))
    c.expect(r.returncode == 0 and b"down.bin" in r.stdout, "a listing once 32 other ports took the FTP port's place",
             r.stderr)

    # Every passive transfer opens a port on the link; past the relay's 32 ports the least
    # recently used idle one goes, never one whose handshake is still under way.
    step("passive ports recycled, then passive listings three at once")
    for _ in range(40):
        host.run(*curl(f"ftp://{UNIT}/A:/"))
    for round_ in range(3):
        runs = [host.start(*curl("-v", f"ftp://{UNIT}/A:/")) for _ in range(3)]
        finish(runs, 60)
        c.expect(all(p.returncode == 0 for p in runs),
                 f"three passive listings at once after 40 ports (round {round_}): {[p.returncode for p in runs]}",
                 "\n".join(p.stderr.read().decode(errors="replace") for p in runs if p.returncode))

    still_answers(link, c)
    lost = lost_since(unit, at_start)
    c.expect(none_lost(lost), f"the unit lost packets while transfers ran at the line's speed: {lost}")


def speed_part(link, tmp, c):
    """The line carries bytes no faster than its speed: at 115,200 baud (8N1) 11,520 a second."""
    host = link.host
    data = random.randbytes(96 * 1024)
    path, back = os.path.join(tmp, "paced.bin"), os.path.join(tmp, "paced_back.bin")
    with open(path, "wb") as f:
        f.write(data)
    step("upload, then a timed download")
    r = host.run(*curl("-T", path, f"ftp://{UNIT}/B:/paced.bin"))
    c.expect(r.returncode == 0, "an upload over the link", r.stderr)
    began = time.monotonic()
    r = host.run(*curl("-o", back, f"ftp://{UNIT}/B:/paced.bin"))
    rate = len(data) / (time.monotonic() - began)
    c.expect(r.returncode == 0 and os.path.exists(back) and open(back, "rb").read() == data,
             f"the download over the {link.name} arrived whole", r.stderr)
    step(f"{rate:.0f} bytes a second")
    c.expect(rate <= SLOW_LINE / 10, f"a {SLOW_LINE}-baud {link.name} carried {rate:.0f} bytes a second")
    still_answers(link, c)


def soak(link, tmp, c, minutes):
    """For `minutes`: rounds of an upload and two downloads over the link (passive and active FTP
    in turn) beside a download over the Ethernet side, a ping and a telnet login on each side;
    every file arrives whole and the unit keeps answering."""
    unit, host = link.unit, link.host
    data = os.path.join(tmp, "soak.bin")
    with open(data, "wb") as f:
        f.write(random.randbytes(SIZE))
    want = hashlib.sha256(open(data, "rb").read()).hexdigest()
    r = host.run(*curl("-T", data, f"ftp://{UNIT}/A:/soak.bin"))
    c.expect(r.returncode == 0, "the soak's first upload", r.stderr)
    ether = f"ftp://{unit.address}:{21 + OFFSET}/A:/soak.bin"
    end, rounds, failures = time.monotonic() + minutes * 60, 0, 0
    while time.monotonic() < end and failures < 3:
        rounds += 1
        mode = ["-P", "-"] if rounds % 2 else []
        runs = [host.start(*curl(*mode, "-v", "-T", data, f"ftp://{UNIT}/A:/up{rounds % 2}.bin"))]
        runs += [host.start(*curl(*mode, "-v", "-o", os.path.join(tmp, f"got{i}.bin"), f"ftp://{UNIT}/A:/soak.bin"))
                 for i in range(2)]
        runs.append(subprocess.Popen(curl("-v", "-o", os.path.join(tmp, "got2.bin"), ether), stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE))
        ping = host.run("ping", "-c", "3", "-W", "5", UNIT, timeout=30)
        ok_eth, _ = telnet_login(unit.address, 23 + OFFSET, [COMMAND])
        t = Telnet(host, "1.2.3.5")
        try:
            ok_ppp = t.login(PASSWORD) == "prompt"
        finally:
            t.close()
        finish(runs, 240)
        whole = all(p.returncode == 0 for p in runs) and all(
            os.path.exists(os.path.join(tmp, f"got{i}.bin")) and
            hashlib.sha256(open(os.path.join(tmp, f"got{i}.bin"), "rb").read()).hexdigest() == want
            for i in range(3))
        good = whole and ping.returncode == 0 and ok_eth and ok_ppp
        failures += not good
        c.expect(good, f"soak round {rounds}: transfers {[p.returncode for p in runs]}, whole {whole}, "
                       f"ping {ping.returncode}, telnet Ethernet {ok_eth}, telnet link {ok_ppp}",
                 "\n".join(p.stderr.read().decode(errors="replace") for p in runs if p.returncode))
        for i in range(3):
            got = os.path.join(tmp, f"got{i}.bin")
            if os.path.exists(got):
                os.remove(got)
    step(f"soak: {rounds} rounds in {minutes} minutes")
    still_answers(link, c)


LOSS_COUNTS = ("ip_receive_packets_dropped", "ip_send_packets_dropped", "bad_fcs_cnt", "uart_overrun_cnt")


def losses(unit):
    """What the unit counts as lost on the link (None for a count it did not show): the IP layer's
    dropped packets both ways (nxstats), the received frames that failed their check and the
    bytes its UART could not take (ppp_bridge statistics); asked on the Ethernet side's telnet,
    which either line leaves free."""
    _, out = telnet_login(unit.address, 23 + OFFSET, ["nxstats", "ppp_bridge statistics"])
    found = {name: re.search(rf"{name}\s+=\s+(\d+)", out) for name in LOSS_COUNTS}
    return {name: int(m.group(1)) if m else None for name, m in found.items()}


def lost_since(unit, before):
    """The rise of each of the unit's loss counts since `before` (losses)."""
    now = losses(unit)
    return {name: None if now[name] is None or before[name] is None else now[name] - before[name] for name in now}


def none_lost(lost):
    return all(rise == 0 for rise in lost.values())


def still_answers(link, c):
    """A ping over the link and telnet on the Ethernet side answer, and the console where it is
    the shell's."""
    unit, host = link.unit, link.host
    step("the unit on every side")
    r = host.run("ping", "-c", "1", "-W", "10", UNIT, timeout=30)
    c.expect(r.returncode == 0, "a ping over the link at the end", r.stdout + r.stderr)
    ok, out = telnet_login(unit.address, 23 + OFFSET, [COMMAND])
    c.expect(ok, "telnet on the Ethernet side at the end", out)
    if not link.socat:
        start = len(unit.out)
        unit.send("\n")
        c.expect(unit.read_until(PROMPT, start, 30), "the console at the end", unit.out[start:])


class Telnet:
    """The system's telnet client in the namespace, bound to one of the host's addresses."""

    def __init__(self, host, source):
        self.session = Piped(host.argv("telnet", "-b", source, UNIT, "23"))

    def login(self, password, timeout=30):
        """The unit's answer to a login with `password`: "prompt", "refused", "denied" or "none"."""
        s = self.session
        if not s.read_until(re.compile("Username: |Too many failed logins"), timeout=timeout):
            return "none"
        if "Too many failed logins" in s.out:
            return "refused"
        mark = len(s.out)
        s.send(USER + "\r\n")
        s.read_until("Password: ", mark, timeout)
        mark = len(s.out)
        s.send(password + "\r\n")
        s.read_until(re.compile(re.escape(PROMPT) + "|Access denied"), mark, timeout)
        return "prompt" if PROMPT in s.out[mark:] else "denied" if "Access denied" in s.out[mark:] else "none"

    def close(self):
        self.session.stop()


def logins(link, c):
    """Failures from one address use up its budget only: the other still logs in."""
    host = link.host
    from_first = []
    for _ in range(12):
        t = Telnet(host, "1.2.3.5")
        try:
            answer = t.login("wrong")
        finally:
            t.close()
        from_first.append(answer)
        if answer == "refused":
            break
    c.expect(from_first[-1] == "refused" and "prompt" not in from_first,
             f"the first peer is refused after its failures: {from_first}")
    t = Telnet(host, SECOND_PEER)
    try:
        c.expect(t.login(PASSWORD) == "prompt", "the second peer still logs in", t.session.out)
    finally:
        t.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("part", choices=("transfers", "logins", "speed", "soak"))
    parser.add_argument("--line", choices=("test", "console"), default="test")
    parser.add_argument("--speed", type=int)
    parser.add_argument("--minutes", type=float, default=10, help="the soak's length")
    args = parser.parse_args()
    speed = args.speed or (SLOW_LINE if args.part == "speed" else ppp_test_unit.FAST_LINE)
    prefixes = namespace_commands()
    if not prefixes:
        print("SKIP: this host lets no network namespace with a tun device be made (unshare --net, "
              "unshare --user --net); the real-host PPP tests need one")
        return SKIP
    missing = [tool for tool in ("curl", "telnet", "ping", "ip", "nsenter", "socat") if not shutil.which(tool)]
    if missing:
        print("FAIL: missing tools:", " ".join(missing))
        return 1
    c = ppp_test_unit.Checks()
    with tempfile.TemporaryDirectory() as tmp, Link(args.program, prefixes, tmp, args.line, speed, c) as link:
        if link.up:
            if args.part == "transfers":
                transfers(link, tmp, c)
            elif args.part == "speed":
                speed_part(link, tmp, c)
            elif args.part == "soak":
                soak(link, tmp, c, args.minutes)
            else:
                logins(link, c)
    return c.report()


if __name__ == "__main__":
    sys.exit(main())
