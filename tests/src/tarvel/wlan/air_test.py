#!/usr/bin/env python3
"""Frames between test units on one air port, each unit a process with a capture, tshark the
judge: a broadcast and its fields, unicast and QoS-off headers, RSSI agreement, a silenced
transmitter, spacing of one radio's frames, a receiver that changes channel mid-frame, two hidden
senders colliding at a third unit, half duplex, a link's loss probability, duplicate filtering
across a unit's radios, the PHY's busy time, the busy threshold beside the receiver's
sensitivity (a table), a lone sender's burst handed up whole, every loss counted, and two
senders back to back whose frames overlap only when they start within one slot time.

Units: A (1), B (2), C (3). The link file hides A and C from each other and B from A, and loses
every frame from B at C; other links lose 80 dB."""

import os
import random
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from stationfw_unit import Piped  # noqa: E402

LINKS = "1 3 400\n3 1 400\n2 1 400\n2 3 80 1.0\n"
BROADCAST = "ff:ff:ff:ff:ff:ff"
RX = re.compile(r"rx if=(\d) src=(\S+) dst=(\S+) rate=(\d+) power=(-?\d+) time=(\d+) len=(\d+)")
SIFS_US, SLOT_US = 32, 13
# PHY statistics counters (phy_get_statistic_counter).
PHY_LP, PHY_SP, PHY_HEADER_ERR, PHY_RSSI_ABOVE, PHY_HEADER_PASS = 1, 2, 4, 8, 12


def air_us(length, ndbps):
    return 40 + 8 * -(-(16 + 8 * length + 6) // ndbps)


class RadioUnit(Piped):
    def __init__(self, program, unit, air, capture, links):
        super().__init__([program, "--unit", str(unit), "--air", air, "--capture", capture, "--links", links])
        self.capture = capture
        self.addr = None

    def ready(self):
        if not self.read_until("ready ", timeout=120) or not self.read_until("\n", self.out.index("ready "), 10):
            return False
        self.addr = self.out[self.out.index("ready "):].split()[1:3]
        return True

    def ask(self, line, reply, timeout=30):
        """Sends a command; its reply line (starting with `reply`), or None."""
        mark = len(self.out)
        self.send(line + "\n")
        pattern = re.compile(r"^" + re.escape(reply) + r".*$", re.M)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            m = pattern.search(self.out, mark)
            if m:
                return m.group(0)
            self.read_some(0.2)
        return None

    def rx(self, start):
        self.read_some(0)
        return [m.groups() for m in RX.finditer(self.out, start)]

    def wait_rx(self, start, n, timeout=20):
        deadline = time.monotonic() + timeout
        while len(self.rx(start)) < n and time.monotonic() < deadline:
            self.read_some(0.2)
        return self.rx(start)

    def counts(self, ifx):
        line = self.ask(f"counts {ifx}", "counts")
        return dict(kv.split("=") for kv in line.split()[1:]) if line else {}

    def rxstats(self, ifx):
        """The receive failure counters and the 16 PHY statistics counters ("phy": a list)."""
        line = self.ask(f"rxstats {ifx}", "rxstats")
        fields = dict(kv.split("=") for kv in line.split()[1:]) if line else {}
        return {"crc_fail": int(fields.get("crc_fail", -1)), "rx_fail": int(fields.get("rx_fail", -1)),
                "phy": [int(v) for v in fields.get("phy", "").split(",") if v]}

    def phy415(self, ifx):
        return int(self.ask(f"phy415 {ifx}", "phy415").split()[1])


def tshark(capture, *fields, extra=()):
    r = subprocess.run(["tshark", "-r", capture, "-o", "wlan.check_checksum:TRUE", *extra, "-T", "fields",
                        *[a for f in fields for a in ("-e", f)]], capture_output=True, text=True)
    return [line.split("\t") for line in r.stdout.splitlines() if line]


def tsf_offsets(listener, sender, own, length):
    """The offsets of `sender`'s TSF from `listener`'s: each capture stamps the unit's own frames
    with its own TSF, so a frame of `sender` with a body of `length` bytes (`own`: its sequence
    number to its own stamp) in the listener's capture gives one. A single offset when both
    clocks run together."""
    heard = tshark(listener.capture, "radiotap.mactime", "wlan.seq",
                   extra=("-Y", f"wlan.sa == {sender.addr[0]} && frame.len > {length}"))
    return {int(t) - own[int(q)] for t, q in heard if int(q) in own}


def settle(units, seconds=1.0):
    """Lets frames in flight reach their receivers (air times are milliseconds)."""
    time.sleep(seconds)
    for u in units:
        u.read_some(0)


def main():
    program = sys.argv[1]
    failures = []
    checks = [0]

    def check(ok, what):
        checks[0] += 1
        if not ok:
            failures.append(what)
        return ok

    with tempfile.TemporaryDirectory() as tmp:
        links = os.path.join(tmp, "links")
        with open(links, "w") as f:
            f.write(LINKS)
        air = f"239.{random.randint(1, 250)}.{random.randint(1, 250)}.{random.randint(1, 250)}:{random.randint(20000, 60000)}"
        a, b, c = (RadioUnit(program, n, air, os.path.join(tmp, f"{name}.pcap"), links) for n, name in
                   ((1, "A"), (2, "B"), (3, "C")))
        units = (a, b, c)
        try:
            for u in units:
                if not u.ready():
                    raise RuntimeError("a unit did not start:\n" + u.out)

            # 1. A broadcast from A's interface 1 reaches B's interface 1 only.
            marks = [len(u.out) for u in units]
            check(a.ask(f"send 1 {BROADCAST} 300", "sent") == "sent 0", "A's broadcast is refused")
            got = b.wait_rx(marks[1], 1)
            settle(units)
            ok = check(len(b.rx(marks[1])) == 1, f"B hears the broadcast once on interface 1 only: {b.rx(marks[1])}")
            if ok:
                ifx, src, dst, rate, power, rx_time, length = got[0]
                check((ifx, src, dst, rate, power, length) == ("1", a.addr[0], BROADCAST, "12", "-480", "300"),
                      f"B's reception: {got[0]}")
            check(not a.rx(marks[0]), "A's own radios hear nothing")
            check(not c.rx(marks[2]), "C is hidden from A")
            fields = tshark(a.capture, "wlan.fc.type_subtype", "wlan.da", "wlan.sa", "wlan.bssid", "wlan.qos.tid",
                            "wlan.qos.ack", "wlan.fcs.status", "radiotap.channel.freq", "wlan_radio.channel",
                            "radiotap.datarate", "wlan.seq")
            check(len(fields) == 1 and fields[0][:10] == ["0x0028", BROADCAST, a.addr[0], BROADCAST, "6", "0x0001", "1",
                                                          "5860", "172", "6"], f"A's capture: {fields}")
            b_fields = tshark(b.capture, "radiotap.dbm_antsignal", "radiotap.mactime")
            check(len(b_fields) == 1 and b_fields[0][0] == "-60", f"B's capture: {b_fields}")
            if ok and len(b_fields) == 1:
                check(b_fields[0][1] == rx_time, f"B's capture time {b_fields[0][1]} is the first-bit TSF {rx_time}")
            # RSSI: the descriptor (-480 dBm/8), the PHY's input power and the capture agree.
            check(b.ask("rssi 1", "rssi") == "rssi -60", "B's input power reads -60 dBm")

            # 2. Unicast carries QoS byte 0x16; with QoS off the header is 24 bytes with 0x08.
            mark = len(b.out)
            a.ask(f"send 1 {b.addr[0]} 100", "sent")
            b.wait_rx(mark, 1)
            a.ask("qos 1 0", "qos")
            a.ask(f"send 1 {b.addr[0]} 100", "sent")
            b.wait_rx(mark, 2)
            a.ask("qos 1 1", "qos")
            fields = tshark(a.capture, "wlan.fc.type_subtype", "wlan.qos", "frame.len", "wlan.seq")
            check(len(fields) == 3 and fields[1][:3] == ["0x0028", "0x0016", str(23 + 26 + 100 + 4)],
                  f"unicast QoS frame: {fields[1:2]}")
            check(len(fields) == 3 and fields[2][0] == "0x0020" and fields[2][2] == str(23 + 24 + 100 + 4),
                  f"QoS off: {fields[2:3]}")
            check([int(f[3]) for f in fields] == [0, 1, 2], f"rising sequence numbers: {fields}")

            # 3. A silenced transmitter completes its frame as sent and radiates nothing.
            before = len(tshark(a.capture, "frame.number"))
            mark = len(b.out)
            a.ask("completions", "completions")
            a.ask("silence 1 1", "silence")
            a.ask(f"send 1 {BROADCAST} 100", "sent")
            settle(units)
            check(a.ask("completions", "completions") == "completions 0", "the silenced frame completes as sent")
            a.ask("silence 1 0", "silence")
            check(not b.rx(mark), "B hears nothing of a silenced frame")
            check(len(tshark(a.capture, "frame.number")) == before, "a silenced frame is not captured")

            # 4. One radio's frames lie at least AIFS + air time apart.
            before = len(tshark(a.capture, "frame.number"))
            a.ask("burst 1 5 200", "burst")
            settle(units)
            times = [int(f[0]) for f in tshark(a.capture, "radiotap.mactime")[before:]]
            gap = SIFS_US + 2 * SLOT_US + air_us(26 + 200 + 4, 48)
            check(len(times) == 5 and all(t2 - t1 >= gap for t1, t2 in zip(times, times[1:])),
                  f"frames {gap} us or more apart: {times}")

            # 5. A receiver that flips its preset during a frame loses it (2000 bytes at 3 Mb/s).
            # Preset 1 of B's interface 1 goes to 5870, preset 0 (5860) becomes active again.
            b.ask("freq-at 0 1 5870 1", "freq")
            b.ask("freq-at 0 1 5860 0 1", "freq")
            mark = len(b.out)
            at = time.monotonic_ns() + 500_000_000
            b.send(f"freq-at {at + 2_000_000} 1 5870 1 1\n")
            a.send(f"send-at {at} 1 {BROADCAST} 2000 6\n")
            flip = b.ask("", "freq ", timeout=30)
            settle(units)
            sent = [int(f[0]) for f in tshark(a.capture, "radiotap.mactime")][-1]
            b.ask("freq-at 0 1 5860 0 1", "freq")
            if check(flip is not None and flip.startswith("freq 0"), f"B's channel change: {flip}"):
                begun, ended = (int(x) // 1000 for x in flip.split()[2:4])
                end = sent + air_us(26 + 2000 + 4, 24)
                overlapped = begun < end and ended > sent
                # B hears the frame only when its channel stays on the frame's for the whole
                # frame: a change that falls into it breaks it, and one done before it (A's frame
                # late on a busy host) leaves B on the other channel.
                heard = [r for r in b.rx(mark) if r[0] == "1"]
                check(bool(heard) == (begun >= end),
                      f"B {'heard' if heard else 'lost'} a frame at {sent}..{end} with its channel changed {begun}..{ended}")
                if not overlapped:
                    print("note: the channel change did not fall into the frame on this run")

            # 6. Two senders hidden from each other collide at B: both lost there.
            mark = len(b.out)
            before = b.counts(1)
            stats_before = b.rxstats(1)
            at = time.monotonic_ns() + 500_000_000
            a.send(f"send-at {at} 1 {BROADCAST} 2000 6\n")
            c.send(f"send-at {at} 1 {BROADCAST} 2000 6\n")
            a.ask("", "sent")
            c.ask("", "sent")
            settle(units, 1.5)
            ta = [int(f[0]) for f in tshark(a.capture, "radiotap.mactime")][-1]
            tc = [int(f[0]) for f in tshark(c.capture, "radiotap.mactime")][-1]
            after = b.counts(1)
            overlap = abs(ta - tc) < air_us(26 + 2000 + 4, 24)
            if overlap:
                check(int(after["collided"]) - int(before["collided"]) == 2 and not b.rx(mark),
                      f"both colliding frames are lost at B: {before} -> {after}")
                # Counted as a receiver counts them: the first frame's body fails its FCS, the
                # second's header is broken.
                stats = b.rxstats(1)
                check(stats["crc_fail"] - stats_before["crc_fail"] == 1 and
                      stats["phy"][PHY_HEADER_ERR] - stats_before["phy"][PHY_HEADER_ERR] == 1,
                      f"a collision counts one FCS failure and one header error at B: {stats_before} -> {stats}")
            else:
                # A busy host let one sender start late: B hears both frames apart.
                heard = [r for r in b.rx(mark) if r[1] in (a.addr[0], c.addr[0])]
                check(int(after["collided"]) == int(before["collided"]) and len(heard) == 2,
                      f"frames apart ({ta}, {tc}) are both heard at B: {before} -> {after}, {heard}")
                print("note: A's and C's frames did not overlap on this run")

            # 7. Half duplex: B does not hear A's frame while it sends during any of it; C loses
            # B's frame by the link's probability.
            mark = len(b.out)
            before_c = c.counts(1)
            stats_before_c = c.rxstats(1)
            at = time.monotonic_ns() + 500_000_000
            b.send(f"send-at {at} 1 {BROADCAST} 2000 6\n")
            a.send(f"send-at {at + 2_000_000} 1 {BROADCAST} 300\n")
            b.ask("", "sent")
            a.ask("", "sent")
            settle(units)
            tb = [int(f[0]) for f in tshark(b.capture, "radiotap.mactime", extra=("-Y", "wlan.sa == " + b.addr[0]))][-1]
            ta = [int(f[0]) for f in tshark(a.capture, "radiotap.mactime")][-1]
            inside = tb < ta + air_us(26 + 300 + 4, 48) and ta < tb + air_us(26 + 2000 + 4, 24)
            heard = [r for r in b.rx(mark) if r[1] == a.addr[0]]
            check(bool(heard) != inside, f"B {'heard' if heard else 'lost'} A's frame at {ta}, sending {tb}")
            after_c = c.counts(1)
            check(int(after_c["link_lost"]) == int(before_c["link_lost"]) + 1 and not c.rx(marks[2]),
                  f"C loses B's frame by the link's probability: {before_c} -> {after_c}")
            stats_c = c.rxstats(1)
            check(stats_c["crc_fail"] == stats_before_c["crc_fail"] + 1 and
                  stats_c["rx_fail"] == stats_before_c["rx_fail"] + 1,
                  f"C counts the lost frame as a receive failure: {stats_before_c} -> {stats_c}")

            # 8. With duplicate filtering, one frame heard on both of B's radios reaches B's user once.
            b.ask("freq-at 0 2 5860", "freq")
            b.ask("dup 1", "dup")
            mark = len(b.out)
            a.ask(f"send 1 {BROADCAST} 120", "sent")
            b.wait_rx(mark, 1)
            settle(units)
            check(len(b.rx(mark)) == 1, f"one copy with filtering: {b.rx(mark)}")
            b.ask("dup 0", "dup")
            mark = len(b.out)
            a.ask(f"send 1 {BROADCAST} 120", "sent")
            b.wait_rx(mark, 2)
            check(sorted(r[0] for r in b.rx(mark)) == ["1", "2"], f"both copies without: {b.rx(mark)}")

            # 9. A radio hearing frames half of a 100 ms period counts about 6,250 in PHY 415 (read by
            # the DCC monitor each period and by the unit's verb).
            b.ask("freq-at 0 2 5920", "freq")
            settle(units, 0.2)
            before = int(b.ask("phy415 1", "phy415").split()[1])
            a.ask("burst 1 9 2000 6", "burst")
            settle(units, 1.5)
            busy = int(b.ask("phy415 1", "phy415").split()[1]) - before
            expected = 9 * air_us(26 + 2000 + 4, 24) // 8
            check(abs(busy - expected) <= expected // 20, f"PHY 415 reads {busy}, expected about {expected}")

            # 10. The busy threshold decides what counts as busy, the receiver's sensitivity for
            # the frame's rate what is received (-82 dBm at 6 Mb/s, -85 dBm at 3 Mb/s on 10 MHz).
            # A radiates at POWER dBm/8 over the 80 dB link: B's input power is POWER / 8 - 80.
            # (what, threshold dBm, power dBm/8, rate in 500 kb/s, received, busy)
            cases = [("-80 dBm, threshold -70", -70, 0, 12, True, False),
                     ("-80 dBm, threshold -85", -85, 0, 12, True, True),
                     ("-84 dBm at 6 Mb/s, below its sensitivity", -85, -32, 12, False, True),
                     ("-84 dBm at 3 Mb/s", -85, -32, 6, True, True),
                     ("-90 dBm, below both", -85, -80, 6, False, False)]
            # The monitor's default threshold, set before the RF start wrote the receive backoff.
            check(all(b.ask(f"threshold {ifx}", "threshold") == "threshold -85" for ifx in (1, 2)),
                  "the default busy threshold reads -85 dBm on both interfaces")
            for what, threshold, power, rate, received, busy in cases:
                check(b.ask(f"dcc 1 100 {threshold}", "dcc") == f"dcc {threshold}", f"{what}: B's threshold")
                mark = len(b.out)
                stats_before, busy_before = b.rxstats(1), b.phy415(1)
                a.ask(f"send 1 {BROADCAST} 300 {rate} {power}", "sent")
                if received:
                    b.wait_rx(mark, 1)
                settle(units, 0.5)
                stats, busy_after = b.rxstats(1), b.phy415(1)
                delta = [n - o for n, o in zip(stats["phy"], stats_before["phy"])]
                heard = [r for r in b.rx(mark) if r[0] == "1"]
                signal = [f[0] for f in tshark(b.capture, "radiotap.dbm_antsignal")][-1:] if heard else []
                check(bool(heard) == received and (busy_after > busy_before) == busy,
                      f"{what}: heard {heard} {signal}, busy time {busy_before} -> {busy_after}")
                check(delta[PHY_RSSI_ABOVE] == int(busy) and delta[PHY_LP] == delta[PHY_SP] == int(received) and
                      delta[PHY_HEADER_PASS] == int(received) and stats["crc_fail"] == stats_before["crc_fail"],
                      f"{what}: PHY counters moved {delta}, FCS failures {stats_before['crc_fail']} -> {stats['crc_fail']}")
            b.ask("dcc 1 100 -85", "dcc")

            # 11. A lone sender's burst: every frame the air hands B's radio reaches B's user or is
            # counted, and the MAC takes receive elements one at a time (no missed-packet error).
            burst = 2000
            mark = len(b.out)
            before, stats_before = b.counts(1), b.rxstats(1)
            missed_before = b.ask("log rxqmissedpkts", "log")
            radiated_before = len(tshark(a.capture, "frame.number"))
            radiated = 0
            deadline = time.monotonic() + 120
            while radiated < burst and time.monotonic() < deadline:
                # A burst ends at the first frame its queue refuses: the next one goes on.
                a.ask(f"burst 1 {burst - radiated} 100", "burst", timeout=120)
                # B's handler held off a few frames' time now and then, as by a busy firmware: the
                # frames wait in the MAC for their receive elements.
                for _ in range(5):
                    b.ask("irqoff 3000", "irqoff")
                    time.sleep(0.01)
                settle(units, 0.3)
                radiated = len(tshark(a.capture, "frame.number")) - radiated_before
            b.wait_rx(mark, radiated, timeout=60)
            settle(units)
            after, stats = b.counts(1), b.rxstats(1)
            heard = len([r for r in b.rx(mark) if r[0] == "1"])
            delivered = int(after["delivered"]) - int(before["delivered"])
            # wlanRxFailCnt's count (FCS failures and the driver's receive failures): a loaded host
            # may keep the handler off longer than the MAC's FIFO lasts, and those frames count.
            lost = stats["rx_fail"] - stats_before["rx_fail"]
            check(radiated >= burst and delivered == heard and heard + lost == radiated,
                  f"each of the {radiated} frames A radiated reached B's user or a failure counter: air delivered "
                  f"{delivered}, user heard {heard}, counted lost {lost}")
            check(b.ask("log rxqmissedpkts", "log") == missed_before,
                  f"no missed receive element logged: {missed_before} -> {b.ask('log rxqmissedpkts', 'log')}")

            # 12. B and C hear each other and send back to back at once: carrier sense does not
            # wait for the frames' datagrams, so their frames overlap only when the first bits
            # lie within one slot time. Each capture stamps the unit's own frames with its TSF;
            # B's capture of C's frames gives the two TSFs' offset.
            each = 300
            before = {u: len(tshark(u.capture, "frame.number")) for u in (b, c)}
            deadline = time.monotonic() + 120
            sent = {b: 0, c: 0}
            while min(sent.values()) < each and time.monotonic() < deadline:
                for u in (b, c):
                    u.send(f"burst 1 {each} 300\n")
                for u in (b, c):
                    u.ask("", "burst", timeout=120)
                settle(units, 0.5)
                sent = {u: len(tshark(u.capture, "frame.number", extra=("-Y", f"wlan.sa == {u.addr[0]}")))
                        for u in (b, c)}
            settle(units)
            own = {u: [(int(t), int(q)) for t, q in tshark(u.capture, "radiotap.mactime", "wlan.seq",
                                                            extra=("-Y", f"wlan.sa == {u.addr[0]} && frame.len > 300"))]
                   for u in (b, c)}
            offsets = tsf_offsets(b, c, dict((q, t) for t, q in own[c]), 300)
            if check(len(offsets) == 1, f"one offset between C's and B's TSF: {sorted(offsets)[:5]}"):
                offset = offsets.pop()
                air = air_us(26 + 300 + 4, 48)
                starts = sorted([t for t, _ in own[b]] + [t + offset for t, _ in own[c]])
                overlaps = [(t1, t2) for i, t1 in enumerate(starts) for t2 in starts[i + 1:i + 4] if t2 < t1 + air]
                late = [(t1, t2) for t1, t2 in overlaps if t2 - t1 > SLOT_US]
                check(len(own[b]) >= each and len(own[c]) >= each and not late,
                      f"of {len(own[b])} + {len(own[c])} frames, {len(overlaps)} overlap, {len(late)} of them "
                      f"starting more than {SLOT_US} us apart: {late[:5]}")
                print(f"note: {len(overlaps)} of {len(starts)} frames overlapped within one slot time")
        except RuntimeError as e:
            failures.append(str(e))
        finally:
            for u in units:
                u.stop()
    for f in failures:
        print("FAIL:", f)
    print(f"{max(checks[0] - len(failures), 0)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
