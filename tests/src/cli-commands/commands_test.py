"""The internal command tree as an engineer types it: the console on a pty (pexpect spawns
stationfw), Telnet1 and Telnet2 through Debian's telnet client, each logged in. One table of rows:
the instances, the line typed, the lines expected and where they appear (the session or the
console). Effects are checked on the host where they land: the NOR file, the SRAM file, the state
folder's volumes, an SNMP manager and a syslog listener."""

import base64
import contextlib
import hashlib
import os
import re
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

import pexpect

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "tarvel", "net"))
import ppp_peer  # noqa: E402
from stationfw_unit import (BOOTED, PASSWORD, PROMPT, USER, ftp_delete, ftp_get, lost_unit_report,  # noqa: E402
                            seed_calibrated_mib_for, silent_args, transcribed, unit_address, volume_read,
                            volume_write, wait_listening, write_bootparams)

PROGRAM = sys.argv[1]
COMMUNITY = "cmd-Comm-41"
PPP_USER, PPP_PASSWORD = "dialin", "ppp-Pass-41"
SRAM_BASE = 0x41140000
BOOT_RESCUE_WORD = 0x4114010C
NOR_PART0 = 0x80000            # the default table's main firmware partition
NOR_FILE_SYSTEM = 0x600000     # the file-system area (B:) above the partitions
IMAGE_LIMIT = 2 * 1024 * 1024  # the smaller of that partition (5.4 MiB) and the image buffer
failures = []


def check(condition, what, context=""):
    if not condition:
        failures.append(what)
        print(f"FAIL: {what}\n{context[-2500:]}", flush=True)


def lost(name, error, child):
    """A unit that stopped answering (a pexpect time-out or end): a failure that shows the unit's
    console output, a fatal report whole."""
    failures.append(f"{name}: {type(error).__name__}")
    print(f"FAIL: {name}: {type(error).__name__}\n{lost_unit_report(child, error)}", flush=True)


def free_udp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_udp_bound(port, timeout=30, address="127.0.0.1"):
    """Waits until a socket (the listener) is bound to the UDP port on the address, as the
    kernel's socket table shows it."""
    local = f"{struct.unpack('<I', socket.inet_aton(address))[0]:08X}:{port:04X}"
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open("/proc/net/udp") as f:
            if any(line.split()[1] == local for line in f.readlines()[1:]):
                return True
        time.sleep(0.05)
    return False


class Session:
    """A logged-in shell: the console (`child` is the program) or a telnet client."""

    def __init__(self, name, child):
        self.name, self.child = name, child
        self.last = ""

    def sees(self, pattern, timeout=20):
        """Whether the console shows `pattern` (a text, or a compiled pattern) in what the last
        command printed or after it."""
        done = pattern.search(self.last) if isinstance(pattern, re.Pattern) else pattern in self.last
        if done:
            self.last = ""
            return True
        try:
            if isinstance(pattern, re.Pattern):
                self.child.expect(pattern, timeout=timeout)
            else:
                self.child.expect_exact(pattern, timeout=timeout)
            return True
        except pexpect.TIMEOUT:
            return False

    def run(self, line, timeout=40):
        """Types the line; the text the session printed up to its next prompt, without CRs."""
        self.child.send(line + "\r")
        self.child.expect_exact(PROMPT, timeout=timeout)
        self.last = self.child.before.replace("\r", "")
        # What follows the echoed line.
        return self.last.split("\n", 1)[1] if "\n" in self.last else ""

    def usage(self, line, timeout=40):
        """Types the line ending in '?' and then Enter: the usage and what the Enter printed."""
        self.child.send(line)
        self.child.expect_exact(PROMPT, timeout=timeout)
        shown = self.child.before.replace("\r", "")
        self.child.send("\r")
        self.child.expect_exact(PROMPT, timeout=timeout)
        return shown + self.child.before.replace("\r", "")


def spawn_unit(state, args):
    seed_calibrated_mib_for(state, args)
    child = pexpect.spawn(PROGRAM, ["--state", state, *silent_args(args)], timeout=60, encoding="utf-8",
                          codec_errors="replace", maxread=65536)
    child.delaybeforesend = None
    return transcribed(child)


# The application's start, which runs beside the shell's first session, ends with this line of
# its UDP command thread; its earlier lines would cut into a command's answer.
APP_STARTED = "Receiving UDP command packet..."


def wait_booted(child, timeout=120):
    """Up to the start-up's last line and the application's, then through one command's answer
    and its prompt: the shell's first prompt may come before or after those lines, and any
    prompt shown before the answer is passed over, so from then on each command is answered by
    the next prompt."""
    child.expect_exact(BOOTED, timeout=timeout)
    child.expect_exact(APP_STARTED, timeout=timeout)
    child.send("board-info\r")
    child.expect_exact("BOARD-NAME: rbx734v2", timeout=timeout)
    child.expect_exact(PROMPT, timeout=timeout)


def telnet(address, port):
    child = pexpect.spawn("telnet", [address, str(port)], timeout=40, encoding="utf-8", codec_errors="replace")
    child.delaybeforesend = None
    child.expect_exact("Username: ")
    child.send(USER + "\r")
    child.expect_exact("Password: ")
    child.send(PASSWORD + "\r")
    child.expect_exact(PROMPT)
    return Session("T1" if port == 23 else "T2", child)


@contextlib.contextmanager
def driven(name, child, sessions=None):
    """Runs the block on a booted unit: a pexpect time-out or end is a failure; the telnet
    sessions (T1, T2 of `sessions`) and the unit are ended either way."""
    try:
        yield
    except (pexpect.TIMEOUT, pexpect.EOF) as e:
        lost(name, e, child)
    finally:
        for s in ("T1", "T2"):
            if sessions and s in sessions:
                sessions[s].child.terminate(force=True)
        if child:
            child.terminate(force=True)


def report(tmp):
    """The closing line; the test's folder stays for a look when something failed."""
    if not failures:
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"{0 if failures else 1} passed, {len(failures)} failed")
    sys.exit(1 if failures else 0)


def lines_of(text):
    return [l.rstrip() for l in text.split("\n")]


# The top level of the tree in its order (the navigation, CAN and dot4 groups are not in it yet).
TOP = ["version", "board-info", "prof", "hwregs", "regs", "rxoob", "tx", "phy_stat_counter", "stats", "rx",
       "mavrin_read_all", "read_wfp", "dcoc_calib", "dcoc_wfp", "dcoc_all", "chan", "config_all", "dcc_monitor", "dcc_cbr_show", "get_wlan_frame_cnt",
       "cyclic_buffer", "ppd", "gettimeofday", "wlan_mac", "loleakage", "eth", "arc_status", "wd_enable_set",
       "wd_enable_get", "reboot", "dump_system_info", "rx_iq_imbalance_b0", "remote_gpsd_port", "remote_gpsd_ip", "channel_busy_stats",
       "optimize_static_channel", "pant_lut_dbm8_set", "sram_log", "syslog", "ppp_bridge", "wlan_send", "ant_conn", "bootparam",
       "set_low_TX_power_mode", "mibconf", "serial_string", "cpu_clock", "firmware"]


def help_order(text):
    words = []
    for line in lines_of(text):
        m = re.match(r"  (\S+)", line)
        if m and m.group(1) in TOP and m.group(1) not in words:
            words.append(m.group(1))
    return words


ALL = ("U", "T1", "T2")
UT1 = ("U", "T1")

# (instances, line typed, lines expected, where they appear)
ROWS = [
    (ALL, "board-info", ["BOARD-NAME: rbx734v2"], "session"),
    (ALL, "arc_status", ["ARCs not supported in this configuration."], "session"),
    (ALL, "cpu_clock", ["360 MHz"], "session"),
    (("T2",), "syslog", ['Invalid command "syslog"'], "session"),
    (ALL, "wd_enable_get", ["Watchdog Enable flag for ARM cpu is  1"], "session"),
    (("U",), "wd_enable_get x", ["Invalid parameters number. No parameters needed."], "session"),
    (("U",), "wd_enable_set", ["Invalid parameters number. Use Enable/Disable parameter"], "session"),
    (("U",), "ppd start_adc 0", ["index 0 is not initialized"], "session"),
    (("U",), "ppd deinit 1", ["index 1 is not initialized"], "session"),
    (("U",), "ppd init 2", ["Bad wlan_index: 2"], "session"),
    (("U",), "ppd init", ["Usage: ppd [init | start_adc | deinit] wlan_index"], "session"),
    (("U",), "prof x", ["Usage: prof [reset | display]"], "session"),
    (("U",), "prof reset", [], "session"),
    (("U",), "wd_enable_set 2", [], "session"),
    (("T1",), "sram_log clear", ["SRAM log cleared"], "session"),
    (("T1",), "sram_log append hello world", ["Appended to log 12 bytes"], "session"),
    (("T1",), "sram_log print", ["Reading 12 bytes"], "session"),
    (("T1",), "sram_log print", ["hello world"], "console"),
    (("T2",), "sram_log panic on", [], "session"),
    (("T2",), "sram_log panic get", ["panic: 1"], "session"),
    (("T2",), "sram_log panic off", [], "session"),
    (("U",), "sram_log panic get", ["panic: 0"], "session"),
    (("U",), "dump_system_info 3 sum", ["Core id out of range"], "session"),
    (("U",), "dump_system_info 1 sum", ["ARCs not supported in this configuration."], "session"),
    (("U",), "dump_system_info 0 xyz", ["Format should be 'sum' or 'full'"], "session"),
    (("U",), "dump_system_info 0",
     ["System info", "usage: dump_system_info [optional core id && format (sum/full)]"], "session"),
    (("U",), "remote_gpsd_port 65537", ["Change port number used by remote gpsd",
                                        "usage: remote_gpsd_port <port number>"], "session"),
    (("U",), "remote_gpsd_port 29x", ["usage: remote_gpsd_port <port number>"], "session"),
    (("U",), "remote_gpsd_ip 255.255.255.255", ["Change IP address used by remote gpsd",
                                                "usage: remote_gpsd_ip <ip address>"], "session"),
    (("U",), "firmware update", ["Insufficient parameters"], "session"),
    (("U",), "firmware update D:/missing.img", ["stat failed, errno: 2"], "session"),
    (UT1, "syslog set sink 6", ["Console enabled", "TCP enabled"], "session"),
    (("U",), "syslog set sink 2", ["Console enabled"], "session"),
    (("U",), "syslog set level 8", ["Invalid parameters number"], "session"),
    (("U",), "syslog set level", ["Invalid parameters number"], "session"),
    (("T1",), "syslog get all", ["Syslog Parametrs:", "sink  : 2 CONSOLE", "level : 4 WARNING"], "session"),
    (ALL, "mibconf save Wlan", ["Unsupported module"], "session"),
    (ALL, "mibconf save VCA", ["Save Failed, rc = 3"], "session"),
    (("U",), "mibconf save WLAN", ["Saving Done, to WLAN module"], "session"),
    (("U",), "mibconf save", ["Argument is missing", "mibconf save <module>",
                              "module - could be one of the MIB modules WLAN\\NAV\\VCA"], "session"),
    (("T2",), "serial_string get", ["Serial Is empty"], "console"),
    (("U",), "serial_string set " + "s" * 128, ["ERROR: Serial string exceed 128"], "session"),
    (("U",), "serial_string set", ["Set Device Serial String", "usage: otp serial_set <serial>"], "session"),
    (("U",), "bootparam set", ["Invalid parameters number. Use bootparam set <name> [<value>]"], "session"),
    (("U",), "bootparam get", ["Invalid parameters number. Use bootparam get name value"], "session"),
    (("U",), "bootparam get no_such_name", ["bootparam_get no_such_name failed, vltr_rc 5"], "session"),
    (("U",), "bootparam print x", ["Invalid parameters number."], "session"),
    (("U",), "bootparam set cmd_test_name first value",
     ["Invalid parameters number. Use bootparam set <name> [<value>]"], "session"),
    (("U",), "bootparam set cmd_test_name first", [], "session"),
    (("U",), "bootparam get cmd_test_name", ["cmd_test_name first"], "session"),
    # Radio commands over the PHY, and those over the transceivers that the WLAN start-up sets up
    # (their outputs here hold before and after the V2X service starts the radios).
    (("U",), "chan param 1 18", ["channel #18 not in range, skipped: (cf:0,bw:0)"], "session"),
    (("U",), "chan param 1 3 5900 15", ["channel #2 BW not in range (10/20), skipped: (cf:5900,bw:15)"], "session"),
    # A refused number is shown whole, never as the int it would wrap to (18 here).
    (("U",), "chan param 1 4294967314", ["channel #4294967314 not in range, skipped: (cf:0,bw:0)"], "session"),
    (("U",), "chan param 1 3 4294967297 10", ["channel #2 BW not in range (10/20), skipped: (cf:4294967297,bw:10)"],
     "session"),
    (("T1",), "chan param 1 3 5900 20", [], "session"),
    (("T1",), "chan param 1 3", ["Channel Freq: 5900, Channel BW: 20"], "session"),
    (("T1",), "chan param 2 3", ["Channel Freq: 5880, Channel BW: 10"], "session"),
    (("U",), "chan param 1 3 5900", ["Invalid parameters"], "session"),
    (("U",), "chan param 1", ["Not enough parameters"], "session"),
    (("U",), "chan param 3 1", ["Invalid wlan interface index, valid indices {1,...,2}"], "session"),
    (("U",), "chan set 1 18", ["channel ID must be in [1..17]"], "session"),
    (("U",), "chan set 1", ["Wrong number of parameters"], "session"),
    (("U",), "tx test cw 1 600", [], "session"),
    (("U",), "hwregs r p 0 106", ["0xfffff"], "session"),
    (("U",), "hwregs r p 0 10b", ["0x1"], "session"),
    (("U",), "tx test cw 1 601", ["Invalid amplitude value (must be between [0..600])"], "session"),
    (("U",), "tx test cw 1 stop", [], "session"),
    (("U",), "hwregs r p 0 10b", ["0x0"], "session"),
    (("U",), "cyclic_buffer 2 300 -300", [], "session"),
    (("U",), "hwregs r p 1 106", ["0x406ff"], "session"),
    (("U",), "tx test off 2", [], "session"),
    (("U",), "hwregs r p 1 d3", ["0x0"], "session"),
    (("U",), "cyclic_buffer 1 100", ["Invalid parameters"], "session"),
    (("U",), "tx test 1 257", ["Invalid test mode 257 (0-off, 1-random)"], "session"),
    (("U",), "tx test 3", ["Invalid wlan interface index, valid indices {1,...,2}"], "session"),
    (("U",), "tx test 1", ["Test mode value is 0"], "session"),
    (("U",), "phy_stat_counter 1 2 3", ["Too Many Arguments"], "session"),
    (("U",), "phy_stat_counter 1", ["Not enough parameters"], "session"),
    (("U",), "phy_stat_counter 1 16", ["Invalid counter id 16, valid ids {0,...,15}"], "session"),
    (("U",), "phy_stat_counter 2 12", ["PHY Header Pass: \t   0"], "session"),
    (("U",), "tx power enable 1", ["Invalid patameters"], "session"),
    (("U",), "tx power enable 2 1", ["TX power enabled for channel B"], "session"),
    (("U",), "chan tssi status", ["Wrong number of parameters"], "session"),
    (("U",), "chan dcoc wfp timer", ["Invalid parameters"], "session"),
    (("U",), "loleakage", ["Invalid parameters number"], "session"),
    (("U",), "chan iqimbalance set factors 1 2", ["Invalid parameters number"], "session"),
    (("U",), "optimize_static_channel 0 0", ["no change"], "session"),
    (("U",), "optimize_static_channel 0 1", ["Enable"], "session"),
    (("U",), "optimize_static_channel 2 1", ["Support 27Mbps reception",
                                             "usage: Optimize_static_channel <dev_id(0/1)> <status(0/1)>"], "session"),
    (("T1",), "reboot x", ["Invalid parameters"], "session"),
    (("T1",), "reboot main rescue", ["Invalid parameters"], "session"),
]

# Usage queries: the line typed with '?' at its end, then Enter; the usage's lines.
USAGES = [
    ("version ?", ["Version of SDK build", "usage: version"]),
    ("eth ip ?", ["Display Ethernet IP address", "usage: eth ip"]),
    ("cpu_clock ?", ["Display CPU clock"]),
    ("ppd init ?", ["Usage: ppd [init | start_adc | deinit] wlan_index"]),
    ("remote_gpsd_port ?", ["usage: remote_gpsd_port <port number>"]),
    ("remote_gpsd_ip ?", ["usage: remote_gpsd_ip <ip address>"]),
    ("dump_system_info ?", ["usage: dump_system_info [optional core id && format (sum/full)]"]),
    ("firmware update ?", ["usage: firmware update <fw_image>", "* Example: firmware update D:/ref.img"]),
    ("ppp_bridge open ?", ["PPP bridge", "usage: ppp_bridge open <uart_baudrate>"]),
    ("ppp_bridge statistics ?", ["usage: ppp_bridge open <uart_baudrate>"]),
    ("reboot ?", ["Reboot from Main or Rescue image", "usage: reboot <image(main/rescue)>"]),
    ("syslog set sink ?", ["Set syslog sink", "  14: Trace to console, TCP & UDP"]),
    ("syslog set level ?", ["Set syslog level", "  7: DEBUG"]),
    ("mibconf save ?", ["mibconf save <module>"]),
    ("bootparam save ?", ["Save boot parameter list into boot.conf file.", "usage: bootparam save"]),
    ("bootparam set ?", ["To delete a parameter, enter its name without value.",
                         "usage: bootparam set <parameter-name> [<value>]"]),
    ("bootparam get ?", ["Get boot parameter value.", "usage: bootparam get <parameter-name>"]),
    ("serial_string set ?", ["usage: otp serial_set <serial>"]),
    ("hwregs ?", ["'f' - rf via grfi"]),
    ("tx test cw ?", ["Carrier wave test", "usage: <If(1/2)> <Amplitude (mV)>"]),
    ("chan param ?", ["profile index: between 1 to 17"]),
    ("cyclic_buffer ?", ["usage: <If(1/2)> <I> <Q> or <If(1/2)> stop"]),
    ("phy_stat_counter ?", ["usage: phy_stat_cntr <If(1/2)> <counter_id>", "12 - PHY Header Pass"]),
    ("chan tssi interval ?", ["usage: chan tssi interval <If(1/2)> <sec>"]),
    ("chan dcoc wfp timer ?", ["Set interval to 0 to disable WFP timer"]),
    ("mavrin_read_all ?", ["usage: mavrin_read_all"]),
    ("optimize_static_channel ?", ["usage: Optimize_static_channel <dev_id(0/1)> <status(0/1)>"]),
]


def has_lines(text, expected):
    got = lines_of(text)
    return all(e in got for e in expected)


def run_rows(sessions, console):
    for instances, line, expected, where in ROWS:
        for name in instances:
            s = sessions[name]
            out = s.run(line)
            if where == "session":
                check(has_lines(out, expected) and (expected or not out.strip()),
                      f"{name} '{line}': expected {expected}", out)
            else:
                for e in expected:
                    check(console.sees(e), f"{name} '{line}': '{e}' not on the console", console.child.before or "")
    for line, expected in USAGES:
        out = sessions["U"].usage(line)
        check(has_lines(out, expected), f"usage '{line}'", out)


def sysdescr(address):
    r = subprocess.run(["snmpget", "-v2c", "-c", COMMUNITY, "-Oqv", "-t", "3", "-r", "2", f"udp:{address}:161",
                        ".1.3.6.1.2.1.1.1.0"], capture_output=True, text=True, timeout=60)
    return r.stdout.strip().strip('"')


def general(sessions, address):
    u = sessions["U"]
    for name in ALL:
        out = sessions[name].run("help")
        want = [w for w in TOP if not (w == "syslog" and name == "T2")]
        check(help_order(out) == want, f"{name}: help order", out)
    out = u.run("gettimeofday")
    check(any(re.fullmatch(r"[A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d \d{4}", l) for l in lines_of(out)), "gettimeofday", out)
    # No receiver, no time set: no accuracy is known, whatever the WAVE start wrote.
    out = u.run("gettimeofday extended")
    nav = [l for l in lines_of(out) if l.startswith("  o nav")]
    check(len(nav) == 10 and "  o navDataSource : GNSS" in nav and "  o navSysTimeAccuracy : unknown" in nav,
          "gettimeofday extended", out)
    out = sessions["T2"].run("eth ip")
    check(f"Ethernet IP address is {address}" in lines_of(out), "eth ip", out)
    out = u.run("eth dump mac")
    regs = [l for l in lines_of(out) if re.fullmatch(r".+ \(0x[0-9a-f]{4}\) = 0x[0-9a-f]{8}", l)]
    check(len(regs) == 19, "eth dump mac: 19 registers", out)
    out = u.run("prof display")
    got = lines_of(out)
    check("TCB      Name                        CPU cycles   Load" in got, "prof display header", out)
    rows = [re.fullmatch(r"([0-9a-f]{8}) (.{25}) +(\d+) +([\d.]+)%", l) for l in got]
    rows = [m for m in rows if m]
    names = [m.group(2).strip() for m in rows]
    check(names[:2] == ["Idle", "ISRs"] and "CLI: UART" in names and "CLI: Telnet2" in names, "prof display rows", out)
    check(abs(sum(float(m.group(4)) for m in rows) - 100.0) <= 1.0, "prof display loads add up to 100 %", out)
    out = u.run("dump_system_info")
    check("******************HEAP Info*****************" in out and "****************ThreadX Info****************" in out
          and "====Core Slected: [0]====" in out and "Thread Name:" not in out, "dump_system_info sum", out)
    out = u.run("dump_system_info 0 full")
    check("Thread Name: CLI: UART" in lines_of(out) and "Total threads in system:" in out, "dump_system_info full", out)


def gpsd_settings(sessions):
    u = sessions["U"]
    u.run("remote_gpsd_port 2947")
    u.run("remote_gpsd_ip 127.0.0.9")
    u.run("remote_gpsd_port 65537")   # refused: the port stays 2947
    out = u.run("mibconf save NAV")
    check("Saving Done, to NAV module" in lines_of(out), "mibconf save NAV", out)


def saved_files(state):
    """What the unit of B:/boot.conf saved, read from its flash once it stopped: the gpsd settings
    in the NAV file, the boot parameters in B:/boot.conf."""
    text = (volume_read(state, "/nav-mib.conf") or b"").decode()
    check(re.search(r"navGpsdServerPort\s*=\s*2947\b", text) is not None, "the gpsd port reaches the NAV file", text)
    check(re.search(r"navGpsdServerIpAddressIPv4\s*=\s*127\.0\.0\.9\b", text) is not None,
          "the gpsd address reaches the NAV file", text)
    text = (volume_read(state, "/boot.conf") or b"").decode()
    check("cmd_test_name=first\n" in text and "cmd_test_gone" not in text, "bootparam save writes B:/boot.conf", text)


def syslog_udp(sessions, port):
    listener = subprocess.Popen(["socat", "-u", f"UDP4-RECV:{port},bind=127.0.0.1", "STDOUT"],
                                stdout=subprocess.PIPE)
    try:
        wait_udp_bound(port)
        u = sessions["U"]
        u.run("syslog set level 6")
        u.run("syslog set sink 10")
        u.run("syslog check")
        u.run("syslog set sink 2")
        u.run("syslog check")   # the UDP sink is off again: nothing more arrives
        mark = "udp-end-mark"
        u.run("syslog set sink 8")
        u.run(f"sram_log append {mark}")
        u.run("sram_log syslog")   # a level-3 line that carries the mark, after the check
        u.run("syslog set sink 2")
        u.run("syslog set level 4")
        # Read as bytes from the descriptor: a non-blocking text stream's read can fail while a
        # character is incomplete.
        deadline = time.monotonic() + 30
        raw = b""
        fd = listener.stdout.fileno()
        while mark.encode() not in raw and time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.2)
            if ready:
                chunk = os.read(fd, 65536)
                if not chunk:
                    break
                raw += chunk
        text = raw.decode(errors="replace")
        checks = text.count("Syslog Parametrs:")
        check(checks == 1, f"syslog check sends one line over UDP (got {checks})", text)
    finally:
        listener.kill()
        listener.wait()


def bootparams_file(sessions):
    u = sessions["U"]
    out = u.run("bootparam print")
    entries = [l for l in lines_of(out) if re.fullmatch(r"\[ *\d+\][A-Za-z0-9_]+=.*", l)]
    check(any(l.endswith("]cli_user=" + USER) for l in entries) and entries[0].startswith("[  0]"),
          "bootparam print lists the entries", out)
    u.run("bootparam set cmd_test_gone x")
    u.run("bootparam set cmd_test_gone")
    out = u.run("bootparam get cmd_test_gone")
    check("bootparam_get cmd_test_gone failed, vltr_rc 5" in out, "bootparam set with a name alone deletes", out)
    u.run("bootparam save")


def serial(sessions, console):
    u = sessions["U"]
    text = "S" * 127
    u.run(f"serial_string set {text}")
    check(console.sees(f"Serial '{text}' was written to partition 15"), "a 127-character serial is written")
    sessions["T1"].run("serial_string get")
    check(console.sees(f"Serial '{text}' was read from partition 15"), "serial_string get on telnet: the console")
    u.run("serial_string lock")
    check(console.sees("Serial String is locked! (partition 15)"), "serial_string lock")
    u.run("serial_string set after")
    check(console.sees(re.compile(r"ERROR: Failed to re-write, rc=\d+")), "a set after the lock is refused")


def sram_word(state, address):
    with open(os.path.join(state, "sram.bin"), "rb") as f:
        f.seek(address - SRAM_BASE)
        return struct.unpack("<I", f.read(4))[0]


def nor_hash(state):
    """The partitions' part of the NOR flash (below the file system, which the unit writes)."""
    with open(os.path.join(state, "nor.bin"), "rb") as f:
        return hashlib.sha256(f.read(NOR_FILE_SYSTEM)).hexdigest()


def uimage(tmp, name, payload_size):
    data = os.path.join(tmp, name + ".bin")
    with open(data, "wb") as f:
        f.write(os.urandom(payload_size))
    out = os.path.join(tmp, name)
    subprocess.run(["mkimage", "-A", "arm", "-O", "linux", "-T", "kernel", "-C", "none", "-a", "0", "-e", "0",
                    "-n", "stationfw", "-d", data, out], check=True, capture_output=True)
    return out


def ftp_put(address, path, target):
    r = subprocess.run(["curl", "-s", "-S", "--max-time", "120", "--user", f"{USER}:{PASSWORD}", "-T", path,
                        f"ftp://{address}/{target}"], capture_output=True, text=True)
    check(r.returncode == 0, f"FTP upload of {target}", r.stderr)


def firmware(u, state, address, tmp):
    image = uimage(tmp, "ref.img", 300000)
    ftp_put(address, image, "D:/ref.img")
    out = u.run("firmware update D:/ref.img", timeout=120)
    check("Flashing..." in lines_of(out) and "Firmware updated successfully! Please reboot the device." in lines_of(out),
          "firmware update", out)
    with open(image, "rb") as f:
        want = f.read()
    with open(os.path.join(state, "nor.bin"), "rb") as f:
        f.seek(NOR_PART0)
        got = f.read(len(want))
    check(got == want, "partition 0 holds the image byte for byte")

    corrupt = bytearray(want)
    corrupt[200] ^= 0x01
    bad = os.path.join(tmp, "bad.img")
    with open(bad, "wb") as f:
        f.write(corrupt)
    ftp_put(address, bad, "D:/bad.img")
    out = u.run("firmware update D:/bad.img", timeout=120)
    check("fw_uimage_valid returned false" in lines_of(out) and "Flashing..." not in out, "a corrupted image", out)

    over = uimage(tmp, "over.img", IMAGE_LIMIT - 64 + 1)
    ftp_put(address, over, "D:/over.img")
    before = nor_hash(state)
    out = u.run("firmware update D:/over.img", timeout=120)
    check("Flashing..." not in out and "exceeds" in out and nor_hash(state) == before,
          "an image one byte above the limit is refused and leaves the NOR file alone", out)

    # D: holds 3.8 MiB: the images before make room for the largest.
    for name in ("ref.img", "bad.img", "over.img"):
        check(ftp_delete(address, "D:/" + name), f"D:/{name} deleted")
    at = uimage(tmp, "at.img", IMAGE_LIMIT - 64)
    ftp_put(address, at, "D:/at.img")
    out = u.run("firmware update D:/at.img", timeout=240)
    check("Firmware updated successfully! Please reboot the device." in lines_of(out),
          "an image exactly at the limit passes", out)


def reboots(child, u, state, address):
    """Reboot selections on the console: each leaves its word in SRAM and the unit boots again;
    the reset counters in B:/reset_reason.stats are read through FTP."""
    out = u.usage("reboot ?")
    check("Booting" not in out and "usage: reboot <image(main/rescue)>" in out, "reboot ? never reboots", out)
    before = (ftp_get(address, "B:/reset_reason.stats") or b"").decode()
    child.send("reboot flasher\r")
    child.expect_exact("Booting from flasher. Please connect target to PC flasher application...")
    wait_booted(child)
    check(sram_word(state, BOOT_RESCUE_WORD) == 0xB007DA7B, "reboot flasher leaves 0xB007DA7B")
    child.send("reboot rescue\r")
    child.expect_exact("Booting rescue image")
    wait_booted(child)
    check(sram_word(state, BOOT_RESCUE_WORD) == 0, "reboot rescue leaves 0")
    wait_listening(address, 21)
    after = (ftp_get(address, "B:/reset_reason.stats") or b"").decode()
    sw = lambda t: int(re.search(r"SW counter: (\d+)", t).group(1)) if re.search(r"SW counter: (\d+)", t) else 0
    check(sw(after) == sw(before) + 2, "both reboots count as software resets", before + "\n" + after)


class ConsoleLine(ppp_peer.Line):
    """The peer on the console's own pty (already raw). As a Windows host does, it says "CLIENT"
    again each second until the answer comes: the bridge takes the line from the shell just after
    its banner, and what comes before that goes to the shell."""

    def __init__(self, fd):
        self.fd, self.pending = fd, bytearray()

    def wait_text(self, text, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if super().wait_text(text, 1):
                return True
            if text == b"CLIENTSERVER":
                self.write(b"CLIENT")
        return False


def ppp_statistics(session):
    out = session.run("ppp_bridge statistics")
    return {k: int(v) for k, v in re.findall(r"^(\w+) = (\d+)$", out, re.M)}


def ppp(child, address):
    """The PPP bridge on the console: the scapy peer on the console's pty negotiates LCP, PAP and
    IPCP, and the bridge's counts rise as telnet shows them; a frame that fails its check is
    counted, and the console's UART lost nothing."""
    t1 = telnet(address, 23)
    before = ppp_statistics(t1)
    check(len(before) == 9, "ppp_bridge statistics: seven counts and the line's two error counts", str(before))
    child.send("ppp_bridge open 19200\r")
    # The session's line and the bridge's banner (after which it has the line) reach the console
    # by different threads, in either order.
    wanted = ["UART baudrate set to 19200 bps", "*     Syslog set to UDP sink      *"]
    seen = set()
    while len(seen) < 2:
        seen.add(child.expect_exact(wanted))
    line = ConsoleLine(child.child_fd)
    rc, unit, _ = ppp_peer.negotiate(line, PPP_USER.encode(), PPP_PASSWORD.encode())
    check(rc == 0 and unit == "1.2.3.4", "the PPP peer on the console negotiates LCP, PAP and IPCP")
    after = ppp_statistics(t1)
    check(after.get("ppp_link_up_cnt", 0) == before.get("ppp_link_up_cnt", 0) + 1 and
          after.get("bytes_rx_cnt", 0) > before.get("bytes_rx_cnt", 0) and
          after.get("bytes_tx_cnt", 0) > before.get("bytes_tx_cnt", 0), "ppp_bridge statistics rise",
          f"{before}\n{after}")
    # An LCP echo request changed after its FCS was taken.
    line.write(ppp_peer.stuff(b"\xff\x03\xc0\x21\x09\x07\x00\x08abcd").replace(b"abcd", b"abce"))
    deadline = time.monotonic() + 30
    while (counted := ppp_statistics(t1)).get("bad_fcs_cnt", 0) == after.get("bad_fcs_cnt", 0) and \
            time.monotonic() < deadline:
        time.sleep(0.2)
    check(counted.get("bad_fcs_cnt") == after.get("bad_fcs_cnt", 0) + 1 and counted.get("uart_overrun_cnt") == 0,
          "a frame that failed its check is counted, and the UART lost nothing", f"{after}\n{counted}")
    ppp_peer.terminate(line)
    t1.child.terminate(force=True)


def main():
    tmp = tempfile.mkdtemp(prefix="cmds-")
    digest = hashlib.sha256(COMMUNITY.encode()).hexdigest()
    port = free_udp_port()

    # Unit A keeps its boot parameters in B:/boot.conf (no loader area).
    state_a = os.path.join(tmp, "a")
    address = unit_address()
    # A value there holds at most 63 characters: the password's digest goes in base64.
    password = base64.b64encode(hashlib.sha256(PASSWORD.encode()).digest()).decode()
    volume_write(state_a, "/boot.conf", "\n".join(["baudrate=115200", f"ipaddr={address}", "netmask=255.0.0.0",
                                                   "gatewayip=127.0.0.1", f"cli_user={USER}",
                                                   f"cli_password_sha256={password}", "syslog_server_ip=127.0.0.1",
                                                   f"syslog_server_port={port}"]) + "\n")
    child = spawn_unit(state_a, ["--bootparams", "none"])
    try:
        wait_booted(child)
        wait_listening(address, 23)
        wait_listening(address, 1123)
        console = Session("U", child)
        sessions = {"U": console, "T1": telnet(address, 23), "T2": telnet(address, 1123)}
        run_rows(sessions, console)
        general(sessions, address)
        gpsd_settings(sessions)
        syslog_udp(sessions, port)
        bootparams_file(sessions)
        serial(sessions, console)
        for s in ("T1", "T2"):
            sessions[s].child.terminate(force=True)
    except (pexpect.TIMEOUT, pexpect.EOF) as e:
        lost("unit A", e, child)
    finally:
        child.terminate(force=True)
    saved_files(state_a)

    # Unit B has the loader's parameter area: bootparam says so; reboot, firmware and the
    # serial string's lock across a reboot.
    state_b = os.path.join(tmp, "b")
    address_b = unit_address()
    params = write_bootparams(state_b, address_b, [f"snmp_community_sha256={digest}", f"ppp_user={PPP_USER}",
                                                   f"ppp_sha256={hashlib.sha256(PPP_PASSWORD.encode()).hexdigest()}"])
    child = spawn_unit(state_b, ["--bootparams", params])
    try:
        wait_booted(child)
        u = Session("U", child)
        out = u.run("version")
        check(sysdescr(address_b) in lines_of(out) and "SDK: sdk-4.11.0-wn" in out, "version is the system description",
              out)
        for line, text in [("bootparam print", "cmd_bootparam_print is not available."),
                           ("bootparam set a b", "cmd_bootparam_set is not available."),
                           ("bootparam get a", "cmd_bootparam_get is not available."),
                           ("bootparam save", "cmd_bootparam_save is not available.")]:
            out = u.run(line)
            check(text in lines_of(out), f"'{line}' with the loader's area", out)
        u.run("serial_string set kept-serial")
        u.run("serial_string lock")
        check(u.sees("Serial String is locked! (partition 15)"), "unit B: serial_string lock")
        firmware(u, state_b, address_b, tmp)
        reboots(child, u, state_b, address_b)
        u.run("serial_string get")
        check(u.sees("Serial 'kept-serial' was read from partition 15"), "the serial survives a reboot")
        u.run("serial_string set other")
        check(u.sees(re.compile(r"ERROR: Failed to re-write, rc=\d+")), "the lock survives a reboot")
        wait_listening(address_b, 23)
        ppp(child, address_b)
    except (pexpect.TIMEOUT, pexpect.EOF) as e:
        lost("unit B", e, child)
    finally:
        child.terminate(force=True)

    if not failures:
        shutil.rmtree(tmp, ignore_errors=True)   # kept for a look when something failed
    print(f"{0 if failures else 1} passed, {len(failures)} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
