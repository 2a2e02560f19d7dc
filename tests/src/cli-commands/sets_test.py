"""The file-system, network, peripheral and CAN command sets as an engineer types them: the console
on a pty, Telnet1 and Telnet2 through Debian's telnet client. Effects are checked where they
land: the volumes' host folders (and FTP through curl), socat peers for UDP, the PHY and GPIO
models read back through the commands, and a telnet session for CAN frames."""

import os
import re
import select
import socket
import struct
import subprocess
import sys
import tempfile
import time

import pexpect

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import commands_test as ct  # noqa: E402  (the sessions and the unit's boot)
from commands_test import check, lines_of  # noqa: E402
from stationfw_unit import (PASSWORD, USER, ftp_get, ftp_put, unit_address, wait_listening,  # noqa: E402
                            write_bootparams)

ALL = ("U", "T1", "T2")
UT1 = ("U", "T1")
LONG_ADDRESS = "1" * 300

# (instances, line typed, lines expected)
ROWS = [
    (("T2",), "fs volumes", ['Invalid command "fs"']),
    (("T2",), "file -s B:/x", ['Invalid command "file"']),
    (UT1, "fs stat 12", ["Wrong Volume"]),
    (("U",), "fs stat", ["Invalid parameters number"]),
    (("U",), "fs num 1 -x", ["flag is not supported"]),
    (("U",), "fs list 1 -c", ["flag is not supported"]),
    (("U",), "fs sync 7", ["Wrong Volume"]),
    (("U",), "file -r 99 1", ["fd doesn't exist"]),
    (("U",), "file -r zz 1", ["fd doesn't exist"]),
    (("U",), "file -o /dev/uart1 1", ["Device Operation is not supported"]),
    (("U",), "file -d x.txt", ["Invalid path: Not a full path"]),
    (("U",), "file -d B:/missing.txt", ["File B:/missing.txt is not accessible, rc=-1"]),
    (("U",), "file -cp B:/a", ["Insufficient parameters"]),
    (("U",), "file -w 1", ["Invalid parameters number"]),
    (ALL, "udp 127.0.0.3:5000 0 3 3", ["Min/Max packet size for this tool: 4/1400"]),
    (("U",), "udp 127.0.0.3:5000 0 3 1401", ["Min/Max packet size for this tool: 4/1400"]),
    (("U",), "udp 127.0.0.3:5000 0 3", ["udp <ip>:<port> <sleep msec> <amount> <packet size (4-1400)>"]),
    (("U",), f"udp {LONG_ADDRESS}:5000 0 1 16", ["udp <ip>:<port> <sleep msec> <amount> <packet size (4-1400)>"]),
    (("U",), "board-info", ["BOARD-NAME: rbx734v2"]),   # alive after the long address
    (("U",), "udp_receive set 60x", ["usage: udp_receive set <port num>"]),
    (("U",), "udp_receive set", ["usage: udp_receive set <port num>"]),
    (ALL, "spi2uart open", ['Invalid command "spi2uart"']),   # no bridge on this board
    (ALL, "bt name_set unit7", ['Invalid command "bt"']),
    (ALL, "ping x", ["usage: ping <ip address>", "(Make sure Firewall on destination IP allows ping traffic)"]),
    (("U",), "ping 1.2.3", ["usage: ping <ip address>"]),
    (("T2",), "nxstats", ["Can't print NX BSP packet pool info."]),
    (ALL, "eth_phy_read 1", ["Bad argument[1](e eth_phy_read). usage: 1 <phy_addr(hex)> <register(hex)>"]),
    (("U",), "eth_phy_write 1 4",
     ["Bad argument[2]. usage: eth_phy_write <phy_addr(hex)><register(hex)> <value(hex)>"]),
    (UT1, "gpio dir_set 5 out", ["Error! direction should one of the following: IN/OUT"]),
    (("U",), "gpio dir_set 5", ["gpio dir_set [gpio_num] [<IN/OUT>]"]),
    (("U",), "gpio reg_dump", ["gpio reg_dump [gpio_num]"]),
    (("U",), "gpio reg_dump 200", ["Failed to get GPIO#200 registers base address"]),
    (ALL, "i2c_read 48 20 17", ["unsupported size[17] MAX. size[16]"]),
    (("U",), "i2c_read 48 20", ["Failed! I2C read  rc=0. Please try again."]),
    (("U",), "i2c_write 48 20 17 17", ["unsupported size[17] MAX. size[16]"]),
    (ALL, "can_send 2 1 1 1 0", ["Device id must be between 0 and 1"]),
    (("U",), "can_send 0 1 1 1 0 rx", ["Unknown flag: x (rx)"]),
    (("U",), "can_send 0 1", ["Usage: can_send <device id> <can id> <num-of-packets> <packets-in-burst> "
                              "<delay b/w burst [ms]> [optional flags: r - rtr, e - extended]"]),
    (("U",), "can_receive start x", ["Usage: can_receive [start | stop]"]),
    (ALL, "can_driver_info", ["can_driver_info <device id [0-1]>"]),
    (("U",), "can_driver_info 2", ["Faild to get device: 2"]),
]


def run_rows(sessions, rows=None):
    """Each row's line on each of its instances; the line must print every expected line."""
    for instances, line, expected in ROWS if rows is None else rows:
        for name in instances:
            out = sessions[name].run(line)
            got = lines_of(out)
            check(all(e in got for e in expected), f"{name}: '{line[:60]}' prints {expected}", out)


def volume_index(u, drive):
    out = u.run("fs volumes")
    for line in lines_of(out):
        m = re.fullmatch(r".+\t ID:(\d+)\t  Name:(\S+)\t Letter:(\w)", line)
        if m and m.group(3) == drive:
            return int(m.group(1))
    check(False, f"fs volumes lists {drive}:", out)
    return -1


def ftp_names(address, folder):
    r = subprocess.run(["curl", "-s", "-S", "--max-time", "60", "--user", f"{USER}:{PASSWORD}", "--list-only",
                        f"ftp://{address}/{folder}:/"], capture_output=True, text=True)
    return r.stdout.split()


def volume_sizes(u):
    """fs stat gives each volume's own size: B: (FAT12 on the flash's 1,856 KiB) and D: (FAT12
    on the 4 MiB RAM image), in 512-byte blocks."""
    for drive, blocks in (("B", 3668), ("D", 7762)):
        out = u.run(f"fs stat {volume_index(u, drive)}")
        check(f"Total Blocks   {blocks} " in lines_of(out) or f"Total Blocks   {blocks}" in lines_of(out),
              f"fs stat: {drive}: has {blocks} blocks", out)


def fat_names(address):
    """Names as FAT keeps them, over FTP: trailing dots and spaces go; a name of them alone is
    refused."""
    check(ftp_put(address, "B:/trailingdot.", "dot") and ftp_put(address, "B:/space%20.", "sp"),
          "names with a trailing dot and space are taken")
    check("trailingdot" in ftp_names(address, "B") and ftp_get(address, "B:/trailingdot") == b"dot"
          and ftp_get(address, "B:/space") == b"sp", "they are stored without them", str(ftp_names(address, "B")))
    for name in ("...", ".%20"):   # the URL's %20 is the name's space
        check(not ftp_put(address, "B:/" + name, "x"), f"{name!r} is refused")
    check(not any(n.strip(". ") == "" for n in ftp_names(address, "B")), "no name of dots and spaces alone",
          str(ftp_names(address, "B")))


def files(u, address):
    b = volume_index(u, "B")
    out = u.run(f"file -o B:/x.txt {b}")
    m = re.search(r"Open file:B:/x.txt, fd:(\d+)", out)
    check(m is not None, "file -o prints the descriptor", out)
    if not m:
        return
    fd = int(m.group(1))
    check(lines_of(out)[0] == "" and lines_of(out)[-2] == "", "file output is framed by empty lines", out)
    out = u.run(f"file -o B:/x.txt {volume_index(u, 'D')}")
    check("Volume and Path conflict" in lines_of(out), "file -o on another volume", out)
    out = u.run(f"file -w {fd} hello")
    check(f"write file:{fd}, length:5, text:hello" in lines_of(out), "file -w", out)
    u.run(f"file -f {fd}")
    check(ftp_get(address, "B:/x.txt") == b"hello\0", "the file holds hello and a zero byte")
    out = u.run(f"file -r {fd} 5")
    check(f"read file:{fd}, length:5, text:hello" in lines_of(out), "file -r", out)
    out = u.run(f"file -r {fd} 3 2")
    check(f"read file:{fd}, length:3, text:llo" in lines_of(out), "file -r from an offset", out)
    out = u.run(f"file -r {fd} 0")
    check(f"read file:{fd}, length:0, text:" in lines_of(out), "file -r of 0 bytes", out)
    out = u.run(f"file -r {fd} 0xffffffff")
    check("Failure: Operation failed: reason -12" in lines_of(out), "file -r of the largest count is refused", out)
    out = u.run(f"file -s B:/x.txt")
    check("\tFile Size:\t6" in lines_of(out) and "stat: Name: B:/x.txt" in lines_of(out), "file -s", out)
    out = u.run(f"file -c {fd}")
    check(f"close file:{fd}" in lines_of(out), "file -c", out)
    out = u.run(f"file -r {fd} 1")
    check("fd doesn't exist" in lines_of(out), "a closed descriptor is gone", out)

    ftp_put(address, "B:/y.txt", b"old content that is longer than the new one")
    out = u.run("file -cp B:/x.txt B:/y.txt")
    check("Copy done" in lines_of(out), "file -cp", out)
    check(ftp_get(address, "B:/y.txt") == b"hello\0", "the copy replaces the destination's content")
    for target in ("B:/x.txt", "b:/X.TXT"):
        out = u.run(f"file -cp B:/x.txt {target}")
        check("Source and destination are the same file: " + target in lines_of(out),
              f"file -cp onto itself ({target}) is refused", out)
    check(ftp_get(address, "B:/x.txt") == b"hello\0", "a copy onto itself leaves the file whole")
    out = u.run("file -d B:/y.txt")
    check("delete file success" in lines_of(out), "file -d", out)
    check("y.txt" not in ftp_names(address, "B"), "the deleted file is gone")
    out = u.run(f"fs num {b} -a")
    check(re.search(r"Num Of  files are: \d+", out) is not None, "fs num", out)
    out = u.run(f"fs list {b}")
    check("List of All files" in lines_of(out) and any(l.endswith("Path: B:/x.txt") for l in lines_of(out)),
          "fs list", out)

    # A full volume during a copy: D: holds 3,881 KiB, the source on A: 4,500 KiB.
    d = volume_index(u, "D")
    check(ftp_put(address, "A:/big.bin", os.urandom(4500 * 1024)), "a large file on A:")
    out = u.run("file -cp A:/big.bin D:/big.bin", timeout=120)
    check(any(l.startswith("Short write:") or l.startswith("write failed, error=") for l in lines_of(out))
          and "Copy done" not in lines_of(out), "a full volume ends the copy with a line", out)
    size = len(ftp_get(address, "D:/big.bin") or b"")
    check(3000 * 1024 < size < 4500 * 1024, f"the partial destination stays ({size} bytes)")
    out = u.run(f"fs format {d}")
    check(ftp_names(address, "D") == [] and "x.txt" in ftp_names(address, "B"),
          "fs format empties only the RAM volume", out)


def wait_udp_bound_on(address, port, timeout=30):
    return ct.wait_udp_bound(port, timeout, address)


def stats_of(out):
    got = {}
    for line in lines_of(out):
        m = re.fullmatch(r"(UDP \S+(?: \S+)*?)\s+=\s+(\d+)(?:\s+\(\s*(\d+)\))?", line)
        if m:
            got[m.group(1)] = (int(m.group(2)), int(m.group(3) or 0))
    return got


def udp_receive(u, address):
    port0, port1, port2 = ct.free_udp_port(), ct.free_udp_port(), ct.free_udp_port()
    # A port held on the unit's address: the receiver cannot bind, says so and ends; the next
    # "udp_receive set" starts it again.
    holder = subprocess.Popen(["socat", "-u", f"UDP4-RECV:{port0},bind={address}", "/dev/null"])
    try:
        check(wait_udp_bound_on(address, port0), "socat holds the first port")
        u.run(f"udp_receive set {port0}")
        check(u.sees("Failed creating socket: 1"), "the receiver that cannot bind ends with its line")
    finally:
        holder.terminate()
        holder.wait(timeout=10)
    u.run(f"udp_receive set {port1}")
    check(wait_udp_bound_on(address, port1) or wait_udp_bound_on("0.0.0.0", port1), "the receiver binds its port")
    for i in range(10):
        payload = struct.pack("<I", i + 1) + bytes(96)
        subprocess.run(["socat", "-u", "-", f"UDP4-SENDTO:{address}:{port1}"], input=payload, check=True)
    deadline = time.monotonic() + 30
    stats = {}
    while time.monotonic() < deadline:
        stats = stats_of(u.run("udp_receive stats"))
        if stats.get("UDP socket Packets received", (0, 0))[0] >= 10:
            break
        time.sleep(0.2)
    check(stats.get("UDP socket Packets received", (0, 0))[0] == 10 and stats.get("UDP Data received", (0, 0))[0] == 40
          and stats.get("UDP last packet seq number", (0, 0))[0] == 10, "ten datagrams: 10 packets, 40 bytes", str(stats))
    u.run(f"udp_receive set {port2}")
    ok = False
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and not ok:
        ok = wait_udp_bound_on("0.0.0.0", port2, timeout=1) or wait_udp_bound_on(address, port2, timeout=1)
    check(ok, "the running receiver moves to the second port")
    out = u.run("udp_receive stats")
    check(f"UDP port:  {port2}" in lines_of(out), "udp_receive stats shows the new port", out)
    stats = stats_of(out)
    check(stats.get("UDP socket Packets received", (0, 1))[1] == 0, "the growth since the last display", out)


def nxstats_of(out):
    """The counter lines of nxstats: name -> (total, growth or None)."""
    got = {}
    for line in lines_of(out):
        m = re.fullmatch(r"([a-z_]+)\s+=\s+(\d+)(?:\s+\(\s*(\d+)\))?", line)
        if m:
            got[m.group(1)] = (int(m.group(2)), None if m.group(3) is None else int(m.group(3)))
    return got


def nxstats_first(u):
    out = u.run("nxstats")
    got = nxstats_of(out)
    check(len(got) == 10 + 7 + 11 + 6 + 5, "nxstats: the IP, UDP, TCP, raw and trusted pool lines", out)
    check(all(g is None or g == t for t, g in got.values()), "the first nxstats shows the totals as growth", out)
    check(got.get("tcp_connections", (0, 0))[0] >= 2, "the two telnet sessions are TCP connections", out)
    shown = [l for l in lines_of(out) if l]
    check(shown[-2:] == ["net_ip_untrusted_instance_get: 0x5", "Can't print NX BSP packet pool info."],
          "without an untrusted instance nxstats ends with the pool refusal", out)


def nxstats_after_udp_receive(u, before):
    out = u.run("nxstats")
    got = nxstats_of(out)
    packets, growth = got.get("udp_total_packets_received", (0, 0))
    check(growth == 10 and packets == before.get("udp_total_packets_received", (0, 0))[0] + 10,
          "nxstats: the ten datagrams grew the UDP receive count by ten", out)
    check(got.get("udp_total_bytes_received", (0, 0))[1] == 1000, "and the bytes received by 1,000 (whole datagrams)",
          out)


def icmp_stats(out):
    """Each block of ping's statistics as a dict."""
    blocks, cur = [], None
    for line in lines_of(out):
        if line == "-" * 40:
            if cur is None:
                cur = {}
            else:
                blocks.append(cur)
                cur = None
        elif cur is not None:
            m = re.fullmatch(r"(\w+):\s+(\d+)", line)
            if m:
                cur[m.group(1)] = int(m.group(2))
    return blocks


class Shark:
    """tshark on the loopback interface printing the packets of a capture filter as they pass,
    one line of fields each (data as hex)."""

    def __init__(self, capture_filter, fields):
        fields_args = [a for f in fields for a in ("-e", f)]
        self.proc = subprocess.Popen(["tshark", "-l", "-i", "lo", "-f", capture_filter, "-T", "fields", *fields_args],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        os.set_blocking(self.proc.stdout.fileno(), False)
        self.rows, self.partial = [], ""

    def read(self, wait):
        ready, _, _ = select.select([self.proc.stdout], [], [], wait)
        if ready:
            self.partial += self.proc.stdout.read() or ""
            *done, self.partial = self.partial.split("\n")
            self.rows += [l.split("\t") for l in done if l]

    def wait_for(self, predicate, timeout=60, poke=None):
        deadline = time.monotonic() + timeout
        while not predicate(self.rows) and time.monotonic() < deadline:
            if poke:
                poke()
            self.read(0.5)
        return predicate(self.rows)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)


def echo_probe(target):
    """One echo request with the data "live" from 127.0.0.1 (a raw socket: the tests run as root)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    message = bytearray(struct.pack("!BBHHH", 8, 0, 0, 0x4242, 1) + b"live")
    total = sum(struct.unpack("!6H", bytes(message)))
    total = (total & 0xFFFF) + (total >> 16)
    struct.pack_into("!H", message, 2, ~((total & 0xFFFF) + (total >> 16)) & 0xFFFF)
    s.sendto(bytes(message), (target, 0))
    s.close()


def ping(u):
    """Two pings of another loopback address while tshark watches; the unit drops the reply to
    its second request (--ping-drop 2)."""
    peer = unit_address()
    shark = Shark(f"icmp and host {peer}", ["ip.src", "ip.dst", "icmp.type", "data.data"])
    try:
        live = shark.wait_for(lambda rows: any(r[3:] == ["6c697665"] for r in rows), poke=lambda: echo_probe(peer))
        check(live, "tshark captures on the loopback interface")
        out = u.run(f"ping {peer}")
        blocks = icmp_stats(out)
        check(len(blocks) == 2 and blocks[1]["ping_responses_received"] == blocks[0]["ping_responses_received"] + 1
              and blocks[1]["pings_sent"] == blocks[0]["pings_sent"] + 1
              and blocks[1]["ping_timeouts"] == blocks[0]["ping_timeouts"],
              "ping prints the statistics twice, with one more reply", out)
        out = u.run(f"ping {peer}")
        blocks = icmp_stats(out)
        check("nx_icmp_ping: 0x29" in lines_of(out) and len(blocks) == 2
              and blocks[1]["ping_timeouts"] == blocks[0]["ping_timeouts"] + 1
              and blocks[1]["ping_responses_received"] == blocks[0]["ping_responses_received"],
              "a dropped reply is one more time-out", out)
        unit = u.address
        both = shark.wait_for(lambda rows: len([r for r in rows if r == [unit, peer, "8", "61626300"]]) == 2
                              and len([r for r in rows if r == [peer, unit, "0", "61626300"]]) == 2)
        check(both, "tshark sees both requests with data 61 62 63 00 and their replies", str(shark.rows))
    finally:
        shark.stop()


def phy_and_gpio(u):
    out = u.run("eth_phy_read 1 2")
    check("ETH PHY REG value: 22" in lines_of(out), "eth_phy_read: the identifier word", out)
    u.run("eth_phy_write 1 4 1e1")
    out = u.run("eth_phy_read 1 4")
    check("ETH PHY REG value: 1e1" in lines_of(out), "eth_phy_write reaches the PHY", out)
    u.run("eth_phy_write 1 4 5e1")
    out = u.run("eth_phy_read 1 4")
    check("ETH PHY REG value: 5e1" in lines_of(out), "eth_phy_write changes register 4", out)
    # Pin 29 is a plain GPIO pad (bit 5 of the fourth controller); pin 5's pad carries IRQ_5,
    # which turning it into an output takes away from the board.
    out = u.run("gpio dir_set 29 OUT")
    check(lines_of(out)[:2] == ["gpio_num = 29: Set to direction = 1", "GPIO direction set successful"],
          "gpio dir_set", out)
    out = u.run("gpio dir_get 29")
    check("gpio_num = 29: current direction = OUT" in lines_of(out), "gpio dir_get", out)
    u.run("gpio data_set 29 1")
    out = u.run("gpio data_get 29")
    check("gpio_num = 29: current level = 1" in lines_of(out), "gpio data_set then data_get", out)
    # Pins and levels are whole numbers (a pin of one byte, never cut to its low byte: 285
    # would be pin 29), and a setter checks before it says what it sets.
    for line, expected in (("gpio data_set 9999999999 zz", "gpio data_set [gpio_num] [data:<1/0>]"),
                           ("gpio data_set 29 zz", "gpio data_set [gpio_num] [data:<1/0>]"),
                           ("gpio data_set 29 2", "gpio data_set [gpio_num] [data:<1/0>]"),
                           ("gpio data_set 285 1", "gpio data_set [gpio_num] [data:<1/0>]"),
                           ("gpio data_set 200 1", "Failed to set GPIO value at output"),
                           ("gpio dir_set 285 OUT", "gpio dir_set [gpio_num] [<IN/OUT>]"),
                           ("gpio dir_set 200 OUT", "Failed to set GPIO direction"),
                           ("gpio dir_get 285", "gpio dir_get [gpio_num]"),
                           ("gpio data_get 29x", "gpio data_get [gpio_num]"),
                           ("gpio reg_dump -1", "gpio reg_dump [gpio_num]")):
        out = u.run(line)
        check(expected in lines_of(out) and "Set to" not in out, f"'{line}' prints '{expected}' and sets nothing", out)
    out = u.run("gpio data_get 29")
    check("gpio_num = 29: current level = 1" in lines_of(out), "the refused forms left pin 29 as it was", out)
    out = u.run("gpio reg_dump 29")
    regs = [l for l in lines_of(out) if re.fullmatch(r"PL061_\w+ *\(0x[0-9a-f]{8}\) = 0x[0-9a-f]{8}", l)]
    dir_line = next((l for l in regs if l.startswith("PL061_DIR")), "")
    check("Registers of GPIO#29:" in lines_of(out) and len(regs) == 7 and dir_line.startswith("PL061_DIR     (0x00000400)")
          and int(dir_line.rsplit("0x", 1)[1], 16) & 0x20, "gpio reg_dump: seven lines, the direction bit set", out)
    out = u.run("i2c_read 48 20 2")
    check("Read success from reg_addr[0x20] value:" in lines_of(out)
          and len([l for l in lines_of(out) if re.fullmatch(r"byte\[[01]\], value\[[0-9a-f]+\]", l)]) == 2,
          "i2c_read of the transceiver's revision register", out)


def can(sessions, console):
    t1 = sessions["T1"]
    t1.run("can_receive start")
    start = time.monotonic()
    out = console.run("can_send 0 291 5 2 100 e")
    took = time.monotonic() - start
    check(took >= 0.3, f"can_send sleeps before frames 0, 2 and 4 ({took:.2f} s)", out)
    got = []
    for i in range(5):
        line = f"Received CAN message. Port: 1 ID: 291 E MSG: 0x{i:x} 0x0 0x0 0x0 0x0 0x0 0x0 0x0"
        check(t1.sees(line), f"Telnet1 gets frame {i}")
    t1.run("can_receive stop")
    out = console.run("can_driver_info 1")
    m = re.search(r"CAN interface rx frames count\s+=\s+(\d+)\s+\(\s*(\d+)\)", out)
    check(m is not None and m.group(1) == m.group(2) and int(m.group(1)) >= 5,
          "the first can_driver_info shows the totals as growth", out)
    check(re.search(r"CAN interface received rate \(p/s\)\s+=\s+\d+/\s*\d+", out) is not None, "the rate line", out)
    out = console.run("can_driver_info 1")
    check(re.search(r"CAN interface rx frames count\s+=\s+\d+\s+\(\s*0\)", out) is not None
          and re.search(r"received rate \(p/s\)\s+=\s+0/0", out) is not None, "no growth: 0/0", out)
    # Frames sent while printing is off are not shown.
    console.run("can_send 0 7 1 1 0")
    t1.run("board-info")
    check("ID: 7" not in t1.last, "can_receive stop silences the receivers", t1.last)


def udp_probe(target, port):
    """One datagram "live" from 127.0.0.1 to the port (nothing listens there)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.sendto(b"live", (target, port))
    s.close()


def udp_send(u, tmp, address):
    """udp to a socat receiver on another loopback address, while tshark watches the wire: the
    receiver's file and the capture both hold the three datagrams."""
    peer = unit_address()
    port, probe_port = ct.free_udp_port(), ct.free_udp_port()
    sink = os.path.join(tmp, "udp.bin")
    shark = Shark(f"udp and host {peer}", ["ip.src", "ip.dst", "udp.dstport", "data.data"])
    receiver = subprocess.Popen(["socat", "-u", f"UDP4-RECV:{port},bind={peer}", f"CREATE:{sink}"])
    try:
        live = shark.wait_for(lambda rows: any(r[2:] == [str(probe_port), "6c697665"] for r in rows),
                              poke=lambda: udp_probe(peer, probe_port))
        check(live, "tshark captures UDP on the loopback interface")
        check(wait_udp_bound_on(peer, port), "the socat receiver is up")
        line = f"udp {peer}:{port} 0 3 16"
        out = u.run(line)
        # A log line (the GNSS watchdog's, on a unit without a receiver) may come at any time,
        # also before the command's echo.
        said = [l for l in lines_of(out) if not re.match(r"<\d>\d+: ARM: ", l) and l != line]
        check(said[:2] == ["start", "stop"], "udp prints start and stop", out)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and (not os.path.exists(sink) or os.path.getsize(sink) < 48):
            time.sleep(0.1)
        sent = [[address, peer, str(port), struct.pack("<I", n).hex() + "00" * 12] for n in (1, 2, 3)]
        seen = shark.wait_for(lambda rows: [r for r in rows if r[:3] == sent[0][:3]] == sent)
        check(seen, "tshark sees the three datagrams from the unit's address, in order", str(shark.rows))
    finally:
        receiver.terminate()
        receiver.wait(timeout=10)
        shark.stop()
    with open(sink, "rb") as f:
        data = f.read()
    words = [struct.unpack_from("<I", data, i)[0] for i in range(0, len(data), 16)]
    check(len(data) == 48 and words == [1, 2, 3] and data[4:16] == bytes(12),
          "socat gets three 16-byte datagrams 1, 2, 3", data.hex())


def main():
    tmp = tempfile.mkdtemp(prefix="sets-")
    state = os.path.join(tmp, "a")
    address = unit_address()
    params = write_bootparams(state, address)
    child = None
    try:
        child = ct.spawn_unit(state, ["--bootparams", params, "--ping-drop", "2"])
        ct.wait_booted(child)
        wait_listening(address, 23)
        wait_listening(address, 1123)
        console = ct.Session("U", child)
        console.address = address
        sessions = {"U": console, "T1": ct.telnet(address, 23), "T2": ct.telnet(address, 1123)}
        nxstats_first(console)
        run_rows(sessions)
        files(console, address)
        volume_sizes(console)
        fat_names(address)
        phy_and_gpio(console)
        udp_send(console, tmp, address)
        stats = nxstats_of(console.run("nxstats"))
        udp_receive(console, address)
        nxstats_after_udp_receive(console, stats)
        ping(console)
        can(sessions, console)
        for s in ("T1", "T2"):
            sessions[s].child.terminate(force=True)
    except (pexpect.TIMEOUT, pexpect.EOF) as e:
        ct.lost("unit", e, child)
    finally:
        if child:
            child.terminate(force=True)
    ct.report(tmp)


if __name__ == "__main__":
    main()
