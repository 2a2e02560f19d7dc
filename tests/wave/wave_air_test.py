#!/usr/bin/env python3
"""The WAVE stack between two units of the product image on one air port, driven through their
consoles and judged by tshark on the captures. One part per run (argument after the program):

  wsm     boot order, WSMs from one unit's console to the other's WSM service, the channel plan
          on the console, and radio 2 tuned by a channel service;
  wsa     service advertisements: their frames and period, a waiting user tuned by them, a
          changed service and a withdrawn one;
  signed  signed advertisements between units holding the build's certificate;
  late    a signed provider created before its unit's time is set: its WSAs wait for the time;
  ipv6    IPv6 over WAVE: echo requests from the test boot parameter, and the answers."""

import calendar
import os
import itertools
import re
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from air_checks import air_group  # noqa: E402
from nmea_peer import dated_recording  # noqa: E402
from stationfw_unit import Unit, telnet_login, wait_listening  # noqa: E402

EDITION = "This is US, version 914, Protocol: P1609-2016 and J2735R63, Date: 20170224"
STACK_UP = "Initializing DOT3 ... "
LOG_LINE = re.compile(r"<\d>\d+: ARM: [^\r\n]*\r?\n")
START_BOUND = 120    # a loaded machine starts both radios slowly
EVENT_BOUND = 30


def clean(text):
    """The console's text without log lines (they may cut into another line) and carriage returns."""
    return LOG_LINE.sub("", text).replace("\r", "")


def wait_for(unit, pattern, start=0, timeout=EVENT_BOUND, count=1):
    """Waits until `pattern` (text or compiled) stands `count` times in the console's cleaned
    output from `start`; the matches."""
    rx = pattern if isinstance(pattern, re.Pattern) else re.compile(re.escape(pattern))
    deadline = time.monotonic() + timeout
    while True:
        found = rx.findall(clean(unit.out[start:]))
        if len(found) >= count or time.monotonic() > deadline:
            return found
        if unit.read_some(0.2) is None:
            return found


def run(unit, line, until, timeout=EVENT_BOUND):
    """Types a console line and waits for `until` after it; the cleaned text from the line on."""
    mark = len(unit.out)
    unit.send(line + "\n")
    wait_for(unit, until, mark, timeout)
    return clean(unit.out[mark:])


def done(call):
    """The result of a WME call as the console commands print it."""
    return re.compile(re.escape(call) + r" (?:success|= -?\d+)")


def tshark(capture, display, *fields, options=()):
    r = subprocess.run(["tshark", "-r", capture, *options, "-Y", display, "-T", "fields",
                        *[a for f in fields for a in ("-e", f)]], capture_output=True, text=True)
    return [line.split("\t") for line in r.stdout.splitlines() if line]


class Bench:
    """Two units A and B on one air port of their own, each with a capture."""

    def __init__(self, program, tmp, extra=(("",), ("",)), args=(), b_first=None, own_args=((), ())):
        """`b_first`: B boots alone until that console text, then A (for what A sends at its start);
        `own_args`: each unit's own launcher arguments beside `args`."""
        self.tmp = tmp
        self.air = air = air_group()
        links = os.path.join(tmp, "links")
        open(links, "w").close()
        own = dict(zip("AB", own_args))

        def boot(name, params):
            return Unit(program, os.path.join(tmp, name), extra_params=[p for p in params if p],
                        args=["--air", air, "--capture", self.capture(name), "--links", links, *args, *own[name]])
        self.units = []
        if b_first:
            b = boot("B", extra[1])
            self.units = [b]
            if not wait_for(b, b_first, timeout=START_BOUND):
                self.stop()
                raise RuntimeError("B did not start:\n" + b.out)
            self.units = [boot("A", extra[0]), b]
        else:
            self.units = [boot(name, params) for name, params in zip("AB", extra)]

    def capture(self, name):
        return os.path.join(self.tmp, f"{name}.pcap")

    def start(self):
        for u in self.units:
            if not u.wait_ready(timeout=START_BOUND) or not wait_for(u, STACK_UP, timeout=START_BOUND):
                raise RuntimeError("a unit did not start:\n" + u.out)
        return self.units

    def stop(self):
        for u in self.units:
            u.stop()
        keep = os.environ.get("WAVE_TEST_KEEP")   # a folder to copy captures and consoles to
        if keep:
            subprocess.run(["cp", "-r", self.tmp, keep])
            for u, name in zip(self.units, "AB"):
                with open(os.path.join(keep, f"{name}.console"), "w") as f:
                    f.write(u.out)


def in_order(text, lines):
    at = 0
    for line in lines:
        at = text.find(line, at)
        if at < 0:
            return False
        at += len(line)
    return True


HANDLE = re.compile(r"wme_init success, handle = (\d+)(?=\r?\n)")   # the whole number


def test_handle(unit, check):
    """Opens the console's test handle; its number. The UDP-to-WSM link holds the first handle
    from the start-up on, so the test handle is the next free one, 2."""
    got = HANDLE.findall(run(unit, "dot3_test_init", HANDLE))
    check(got == ["2"], f"the test handle is the lowest free one, 2: {got}")
    return got[0] if got else "2"


RECV = re.compile(r"recv pkt count = (\d+), psid = (\d+), channel = (\d+), tx_power = (-?\d+), "
                  r"data_rate = (\d+), data len = (\d+)(?=\r?\n)")


def part_wsm(program, tmp, check):
    bench = Bench(program, tmp)
    try:
        a, b = bench.start()
        for u in (a, b):
            check(in_order(clean(u.out), [EDITION, "Initializing DOT4 ... OK", "dev_id = 0, channel = 178",
                                          "Initializing DOT3 ... OK"]), "boot order of the stack's lines")
        # The 1609.3 commands are the console's alone.
        listing = run(b, "help", re.compile(r"cvt_rule[^\n]*\n[\s\S]*?jiq> "))   # the table's last row
        check(re.search(r"dot3_wsm_send\s+Send WSM packets", listing) and
              re.search(r"dot3_show_mib\s+Show dot3 MIB Information", listing), f"the console lists them: {listing}")
        check(wait_listening(b.address, 23), "telnet listens")
        ok, out = telnet_login(b.address, 23, ["help"])
        check(ok and "help" in out and "dot3_" not in out, f"telnet has no 1609.3 command: {out[-400:]}")
        usage = run(b, "dot3_wsm_serv_create 1", "jiq> ")
        check("dot3_wsm_serv_create <handle> <psid>" in usage, f"a wrong count prints the usage: {usage}")
        hb = test_handle(b, check)
        check("success" in run(b, f"dot3_wsm_serv_create {hb} 123", done("wme_wsm_serv_create")), "B's WSM service")
        ha = test_handle(a, check)
        mark = len(b.out)
        run(a, f"dot3_wsm_send {ha} 123 1 178 12 18 FF:FF:FF:FF:FF:FF 100 50 10", "jiq> ", timeout=60)
        got = wait_for(b, RECV, mark, count=10)
        check(got == [(str(k), "123", "178", "18", "12", "100") for k in range(1, 11)],
              f"B prints ten receptions in order: {got}")
        time.sleep(1)
        # The WSM's length is the last length the dissector names (after the elements' own).
        frames = tshark(bench.capture("A"), "wsmp && wsmp.psid == 0x7b", "wsmp.version_v3", "wsmp.wave_ie_data",
                        "wsmp.wave_ie_len")
        check(len(frames) == 10 and
              all(f[0] == "3" and f[1] == "b2,0c,92" and f[2].split(",")[-1] == "100" for f in frames),
              f"tshark: ten WSMP v3 frames, elements b2,0c,92, 100 octets: {frames}")

        # The plan on the console: a provider on 172 moves radio 1 there and back.
        mark = len(a.out)
        out = run(a, f"dot3_provider_serv_create {ha} 123 1 1 172 0 5 0 10", "channel 172 BOTH add")
        check(in_order(out, ["index = 0, channel 178 BOTH delete", "index = 0, channel 172 BOTH add"]),
              f"the provider's plan: {out}")
        check(wait_for(a, "Channel 172 assigned", mark), "the listener tells channel 172")
        out = run(a, f"dot3_provider_serv_delete {ha} 0", "channel 178 BOTH add")
        check("index = 0, channel 178 BOTH add" in out, f"back to 178 after the delete: {out}")

        # Radio 2 holds 172 on A by a channel service; B hears it only with the same service.
        check("success" in run(a, f"dot3_channel_serv_create {ha} 2 172 3 5", done("wme_channel_serv_create")),
              "A's channel service")
        wait_for(a, "channel 172", mark)
        mark = len(b.out)
        run(a, f"dot3_wsm_send {ha} 123 2 172 12 18 FF:FF:FF:FF:FF:FF 100 20 5", "jiq> ", timeout=60)
        time.sleep(2)
        check(not RECV.findall(clean(b.out[mark:])), "B, without a service on 172, hears nothing there")
        check("success" in run(b, f"dot3_channel_serv_create {hb} 2 172 3 5", done("wme_channel_serv_create")),
              "B's channel service")
        wait_for(b, "Channel 172 assigned", mark)
        mark = len(b.out)
        run(a, f"dot3_wsm_send {ha} 123 2 172 12 18 FF:FF:FF:FF:FF:FF 100 20 5", "jiq> ", timeout=60)
        got = wait_for(b, RECV, mark, count=5)
        check(len(got) == 5 and all(g[2] == "172" for g in got), f"B hears A on radio 2, 172: {got}")
    finally:
        bench.stop()


WSA = "wsmp.psid == 0x87"
AVAILABLE = "Service available ..."
UNAVAILABLE = "Service unavailable ..."


def pcap_records(capture):
    """The frames of a classic pcap file, in order."""
    with open(capture, "rb") as f:
        data = f.read()
    frames, at = [], 24
    while at + 16 <= len(data):
        length = struct.unpack_from("<I", data, at + 8)[0]
        frames.append(data[at + 16:at + 16 + length])
        at += 16 + length
    return frames


def wsa_frames(capture, display=WSA):
    """The WSAs in a capture: (time, elements, payload in hex, frame number from 1). The dissector
    shows no payload, so it is cut from the frame: the WSM's length (the last length it names)
    before the FCS."""
    listed = tshark(capture, display, "frame.number", "frame.time_relative", "wsmp.wave_ie_data",
                    "radiotap.flags.fcs", "wsmp.wave_ie_len")
    raw = pcap_records(capture)   # after tshark: the unit goes on writing
    out = []
    for number, t, ie, fcs, lengths in listed:
        frame = raw[int(number) - 1]
        end = len(frame) - (4 if fcs == "1" else 0)
        out.append((float(t), ie, frame[end - int(lengths.split(",")[-1]):end].hex(), int(number)))
    return out


def wait_wsas(capture, ready, timeout=START_BOUND):
    """Reads the capture's WSAs until `ready(frames)` holds or the bound has passed; the frames."""
    deadline = time.monotonic() + timeout
    while True:
        frames = wsa_frames(capture)
        if ready(frames) or time.monotonic() > deadline:
            return frames
        time.sleep(0.5)


def content_count(payload):
    """The content count of a WSA in unsecured data: the low half of the body's second octet."""
    return int(payload[8:10], 16) & 0x0F if len(payload) >= 10 else -1


def part_wsa(program, tmp, check):
    bench = Bench(program, tmp)
    try:
        a, b = bench.start()
        ha, hb = test_handle(a, check), test_handle(b, check)
        run(b, f"dot3_wsm_serv_create {hb} 123", done("wme_wsm_serv_create"))
        check("success" in run(b, f"dot3_user_serv_create {hb} 123 0 5 2 0", done("wme_user_serv_create")), "B's user")
        check("= -1" in run(a, f"dot3_provider_serv_create {ha} 123 0 2 172 0 5 0 10", done("wme_provider_serv_create")),
              "repeat rate 0 is refused")
        mark = len(b.out)
        check("success" in run(a, f"dot3_provider_serv_create {ha} 123 10 2 172 0 5 0 10", done("wme_provider_serv_create")),
              "A's provider")
        check(wait_for(b, AVAILABLE, mark), "B: the service is available")
        check(wait_for(b, "index = 1, channel 172 BOTH add", mark), "B plans 172 on radio 2")
        check(wait_for(b, "Channel 172 assigned", mark), "B: channel 172 assigned")
        mib = run(b, "dot3_show_mib", re.compile(r"router_life_time = \d+(?=\r?\n)"))   # the whole number
        entry = mib[mib.find("*** Available entry ***"):]
        for field in ("psid = 123", "repeat_rate = 10", "count_threshold = 1", "count_threshold_interval = 50",
                      "channel_number = 172", "router_life_time = 2000"):
            check(field in entry, f"B's available entry has {field}: {entry}")

        # WSMs on radio 2, 172 reach B's WSM service now that B is tuned there.
        mark = len(b.out)
        run(a, f"dot3_wsm_send {ha} 123 2 172 12 18 FF:FF:FF:FF:FF:FF 100 20 5", "jiq> ", timeout=60)
        got = wait_for(b, RECV, mark, count=5)
        check(len(got) == 5 and all(g[2] == "172" for g in got), f"B hears A's WSMs on 172: {got}")

        capture = bench.capture("A")
        before = wait_wsas(capture, lambda frames: len(frames) >= 9)   # some more periods of the first content
        check(len(before) >= 9, f"A advertises: {len(before)} WSAs")
        check(all(f[1] == "b2,06,94" for f in before), f"WSA elements b2,06,94: {set(f[1] for f in before)}")
        # A busy host wakes the WSA thread late now and then (the next period counts from that
        # send) and holds single frames on their way to the capture: the median gap is the
        # period, and no gap is so short that it would be a second WSA in one period.
        gaps = [later[0] - earlier[0] for earlier, later in zip(before, before[1:])]
        check(gaps and 0.45 <= statistics.median(gaps) <= 0.75 and min(gaps) > 0.1, f"WSAs 500 ms apart: {gaps}")
        payload = before[-1][2] if before else ""
        check(payload.startswith("0380") and "3f000211010a060a" in payload[:24],
              f"unsecured data holding the WSA body 3F 00 02 11 01 0A 06 0A: {payload}")
        check("b2140c" in payload and "ac140c" in payload, f"channel infos of 178 and 172: {payload}")

        # A changed service: the content count moves by one, the new WSA leaves at once, B follows.
        mark = len(b.out)
        typed = len(pcap_records(capture))   # the frames on the air before the change is typed
        check("success" in run(a, f"dot3_provider_serv_change {ha} 0 123 10 2 174 0 5 0 10", done("wme_provider_serv_change")),
              "A changes the provider")
        check(wait_for(b, "index = 1, channel 174 BOTH add", mark), "B moves radio 2 to 174")
        # Both events of the replacement are queued before the listener reads, and events come out
        # newest first: the order on the console is the queue's.
        check(wait_for(b, UNAVAILABLE, mark) and wait_for(b, AVAILABLE, mark), "B: unavailable and available")
        # WSAs of the old content may leave until the change is made: the counts on the air are
        # the old one, then the next one for good, and the turn comes after the change was typed.
        old = content_count(payload)
        new = (old + 1) % 16
        after = wait_wsas(capture, lambda frames: [content_count(f[2]) for f in frames].count(new) >= 3)
        counts = [content_count(f[2]) for f in after]
        turn = counts.index(new) if new in counts else len(counts)
        runs = [(c, len(list(g))) for c, g in itertools.groupby(counts)]
        check(runs == [(old, turn), (new, len(counts) - turn)] and len(counts) - turn >= 3
              and after[turn][3] > typed,
              f"content count {old} -> {new} once, after the change (typed after frame {typed}): {runs}, "
              f"the turn at frame {after[turn][3] if turn < len(after) else None}")

        # Withdrawn: A's WSAs stop and B lets the service go after three missed windows (7.5 s,
        # some fifteen periods). A WSA that the radio took before the exit may reach the air after
        # its prompt.
        mark = len(b.out)
        run(a, "dot3_test_exit", "jiq> ")
        closed = len(pcap_records(capture))
        check(wait_for(b, UNAVAILABLE, mark, timeout=60), "B: unavailable after A's exit")
        later = [f for f in wsa_frames(capture) if f[3] > closed]
        check(len(later) <= 2, f"A's WSAs stop: {len(later)} after the exit")
    finally:
        bench.stop()


def user_dlt_view(path, payloads, *fields):
    """The payloads written into a pcap of DLT 147 and read through the 1609.2 dissector."""
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 147))
        for i, data in enumerate(payloads):
            f.write(struct.pack("<IIII", i, 0, len(data), len(data)) + data)
    uat = 'uat:user_dlts:"User 0 (DLT=147)","ieee1609dot2.data","0","","0",""'
    return tshark(path, "ieee1609dot2.psid", *fields, options=("-o", uat))


def part_signed(program, tmp, check):
    # Signed WSAs carry the signer's position: both units have a fix from the board's receiver.
    bench = Bench(program, tmp, extra=(("wsa_cert_load=1",), ("wsa_cert_load=1",)),
                  args=("--gnss", "default", "--gnss-loop"))
    try:
        a, b = bench.start()
        # The build's pair has its private key in the source: the unit warns (level 4) that it uses it.
        # The log thread may print the line after the start-up's last one: it is waited for.
        told = re.compile(r"<4>\d+: ARM: [^\r\n]* W wsa cert: the unit uses the published default WSA credential "
                          r"\(handle 0\); give it its own with \"wsa_cert_file\"")
        for u in (a, b):
            check(u.read_until(told, 0, 60), "the published credential is told")
        ha, hb = test_handle(a, check), test_handle(b, check)
        check("success" in run(b, f"dot3_user_serv_create {hb} 124 0 5 2 0", done("wme_user_serv_create")), "B's user")
        mark = len(b.out)
        check("success" in run(a, f"dot3_provider_serv_create {ha} 124 10 2 172 0 5 1 10000", done("wme_provider_serv_create")),
              "A's signed provider")
        check(wait_for(b, AVAILABLE, mark, timeout=60), "B verifies A's WSA: the service is available")
        check(not wait_for(b, "dec =", mark, timeout=0), "no verification failure on B")
        time.sleep(12)   # past one signature's lifetime
        frames = wsa_frames(bench.capture("A"))
        check(len(frames) >= 20, f"A advertises: {len(frames)} WSAs")
        view = user_dlt_view(os.path.join(tmp, "payloads.pcap"), [bytes.fromhex(f[2]) for f in frames],
                             "ieee1609dot2.signedData_element", "ieee1609dot2.psid", "ieee1609dot2.sSig")
        view = [(v[1].split(",")[-1], v[2]) for v in view if v[0] and v[2]]   # the header's PSID comes last
        check(len(view) == len(frames) and all(v[0] == "135" for v in view),
              f"each WSA is signedData for PSID 135: {view[:3]}")
        runs = []
        for v in view:
            if runs and runs[-1][0] == v[1]:
                runs[-1][1] += 1
            else:
                runs.append([v[1], 1])
        check(len(runs) >= 2 and all(n <= 21 for _, n in runs) and max(n for _, n in runs[1:-1] or runs) >= 15,
              f"one signature for about 20 transmissions (10 s): {[n for _, n in runs]}")

        # "test_us_sec" clears the handles and takes handle 0 for its own certificate: it says
        # which running service loses its credential first, and A's WSA thread logs the change
        # at its next signature.
        mark = len(a.out)
        out = run(a, "test_us_sec 135 1 1 16 1", "Dot2 demo thread was removed.", timeout=120)
        lost = out.find("test_us_sec: provider service 0 (psid 124) loses its signing credential (cmh 0)")
        check(0 <= lost < out.find("dot2_generate_cert"), f"the provider's lost credential is told first: {out[:600]}")
        a.read_until("W Dot3: WSA 0: the signing credential of handle 0 changed", mark, timeout=60)
        check(re.search(r"<4>\d+: ARM: [^\r\n]* W Dot3: WSA 0: the signing credential of handle 0 changed",
                        a.out[mark:]), "A logs, as a warning, that its signing credential changed")
    finally:
        bench.stop()


LATE_S = 55          # A's receiver is silent this long after its first fix
WAITS = re.compile(r"<4>\d+: ARM: [^\r\n]* W Dot3: WSA 0: signing waits for the system time to be set")


def part_late(program, tmp, check):
    # A's receiver plays today's recording with one fix and then nothing for LATE_S seconds, so
    # A's time is set only after that; B has the board's live receiver. A's signed provider,
    # created as soon as A runs, says once that it waits for the time and sends nothing until
    # then; its first WSA follows the time at once and B takes it.
    nmea = os.path.join(tmp, "late.nmea")
    start = calendar.timegm(time.gmtime())
    dated_recording(nmea, start, 300, late_s=LATE_S)
    resumed = start + 1 + LATE_S   # the recording's time of its second fix
    bench = Bench(program, tmp, extra=(("wsa_cert_load=1",), ("wsa_cert_load=1",)),
                  own_args=(("--gnss", nmea), ("--gnss", "default", "--gnss-loop")))
    try:
        a, b = bench.start()
        ha, hb = test_handle(a, check), test_handle(b, check)
        check("success" in run(b, f"dot3_user_serv_create {hb} 124 0 5 2 0", done("wme_user_serv_create")), "B's user")
        mark_a, mark_b = len(a.out), len(b.out)
        check("success" in run(a, f"dot3_provider_serv_create {ha} 124 10 2 172 0 5 1 10000", done("wme_provider_serv_create")),
              "A's signed provider")
        check(a.read_until(WAITS, mark_a, timeout=30), "A says that its signature waits for the time")
        check(wait_for(b, AVAILABLE, mark_b, timeout=LATE_S + 90), "B verifies A's WSA: the service is available")
        time.sleep(3)
        check(len(WAITS.findall(a.out[mark_a:])) == 1, "A says so once")
        check(not wait_for(b, "dec =", mark_b, timeout=0), f"B refused none of A's WSAs: {clean(b.out[mark_b:])[-300:]}")
        frames = wsa_frames(bench.capture("A"))
        view = user_dlt_view(os.path.join(tmp, "payloads.pcap"), [bytes.fromhex(f[2]) for f in frames],
                             "ieee1609dot2.generationTime")
        # 1609.2 time: microseconds since 2004 with the leap seconds since (4 or 5 here).
        generated = [int(v[0]) / 1e6 + 1072915200 - 5 for v in view if v and v[0]]
        check(len(generated) == len(frames) >= 3, f"A's WSAs are signed with a generation time: {len(generated)} "
                                                  f"of {len(frames)}")
        if generated:
            print(f"A's first WSA signed {generated[0] - resumed:.1f} s after its receiver's fixes came again")
        check(generated and resumed - 1 <= generated[0] <= resumed + 8,
              f"A's first WSA is signed as its time is set (its recording's fixes again at {resumed}): "
              f"{generated[:3]}")
        check(generated == sorted(generated), "A's WSAs in the order of their generation times")
    finally:
        bench.stop()


# Radio 2's MAC follows "ethaddr" with its fourth octet raised by 2 (seed_calibrated_mib): the
# link-local addresses come from those, not from the Ethernet port's.
A_LINK_LOCAL, B_LINK_LOCAL = "fe80::ff:fe02:a01", "fe80::ff:fe02:b01"


def part_ipv6(program, tmp, check):
    # Each unit's radio has a MAC of its own: the link-local address is made from it.
    # A's requests go to B's own link-local address (from B's radio MAC), which B answers.
    bench = Bench(program, tmp, extra=(("wave_ipv6_test=2,172,5,02:00:00:02:0b:01", "ethaddr=02:00:00:00:0a:01"),
                                       ("wave_ipv6_test=2,172,0", "ethaddr=02:00:00:00:0b:01")),
                  b_first="Initializing untrusted TCP/IP stack ... OK")
    try:
        a, b = bench.start()
        for u in (a, b):
            check(wait_for(u, "Initializing untrusted TCP/IP stack ... OK"), "the untrusted instance starts")
        check(wait_for(a, re.compile(r"wave ipv6 rx (\d+)"), timeout=60), "A counts the replies")
        check(wait_for(b, re.compile(r"wave ipv6 rx (\d+)"), timeout=60), "B counts received packets")
        time.sleep(2)
        a.read_until("never", timeout=1)   # A's console, for a look
        requests = tshark(bench.capture("A"), "icmpv6.type == 128 && llc.type == 0x86dd",
                          "ipv6.src", "icmpv6.checksum.status", "ipv6.dst")
        check(len(requests) == 5 and all(r == [A_LINK_LOCAL, "1", B_LINK_LOCAL] for r in requests),
              f"A's five echo requests to B's link-local address with good checksums: {requests}")
        replies = tshark(bench.capture("A"), "icmpv6.type == 129", "ipv6.src", "icmpv6.checksum.status", "ipv6.dst")
        check(replies and all(r == [B_LINK_LOCAL, "1", A_LINK_LOCAL] for r in replies),
              f"B's echo replies in A's capture: {replies}")
        channels = tshark(bench.capture("A"), "ipv6", "radiotap.channel.freq")
        check(channels and all(c[0] == "5860" for c in channels), f"IPv6 on channel 172 (5860 MHz): {channels}")
    finally:
        bench.stop()


PARTS = {"wsm": part_wsm, "wsa": part_wsa, "signed": part_signed, "late": part_late, "ipv6": part_ipv6}


def main():
    program, part = sys.argv[1], sys.argv[2]
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)
        return ok

    with tempfile.TemporaryDirectory() as tmp:
        PARTS[part](program, tmp, check)
    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        return 1
    print(f"WAVE between two units ({part}): all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
