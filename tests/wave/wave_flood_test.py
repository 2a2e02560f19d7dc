#!/usr/bin/env python3
"""Two units of the product image keep their services while a third sender floods their air
with WSAs, sent onto the air group as another unit's radio would (the air's datagram: sending
unit and radio, frequency, width, rate, power, first-bit time, TSF, air time, MPDU with FCS):

  - 6,000 valid unsecured WSAs in 10 s, each with eight services and a source MAC of its own
    (the deadlock of an unbounded table waiting for pool memory under its lock);
  - 3,000 signed WSAs, each with a certificate of its own (random key and signature);
  - then all kinds at once for 40 s: those two, A's signed WSA with a flipped bit, and malformed
    frames.

During and after it A's signed WSAs leave every 500 ms (tshark on A's capture), WSMs cross both
ways, B verifies A's WSAs, the console and dot3_show_mib answer, the available-service table
holds its bound and the shed counters tell what was dropped."""

import os
import random
import re
import socket
import statistics
import struct
import sys
import tempfile
import threading
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from air_checks import Failures  # noqa: E402
from wave_air_test import (RECV, Bench, clean, done, pcap_records, run, test_handle, tshark,  # noqa: E402
                           wait_for, wsa_frames)

AIR_MAGIC = 0x31524941   # "AIR1"
CCH_MHZ = 5890           # channel 178
RATE_3MBPS = 0x0B        # the RATE code of 3 Mb/s at 10 MHz (24 data bits a symbol)
FLOOD_PREFIX = b"\x02\xf1"
FLOOD_UNIT = 0x7EEE0001  # the flooder's id on the air: no unit's address
ANSWER_BOUND = 20        # a loaded host answers slowly; a stuck unit never does


def fcs32(data):
    return struct.pack("<I", zlib.crc32(data) & 0xFFFFFFFF)


class AirSender:
    """Frames onto the air group as a radio of another unit: one datagram each, first bits after
    the previous frame's end so that they never collide with each other."""

    def __init__(self, group_port):
        group, port = group_port.rsplit(":", 1)
        self.to = (group, int(port))
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 0)
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
        self.free_at = 0
        self.sent = 0

    def send(self, mpdu_without_fcs):
        mpdu = mpdu_without_fcs + fcs32(mpdu_without_fcs)
        symbols = (16 + 8 * len(mpdu) + 6 + 23) // 24
        air_ns = (40 + 8 * symbols) * 1000
        first = max(time.monotonic_ns(), self.free_at + 20000)
        self.free_at = first + air_ns
        header = struct.pack("<IIBBBBHhQQIH", AIR_MAGIC, FLOOD_UNIT, 0, 10, RATE_3MBPS, 0, CCH_MHZ, 20 * 8, first,
                             first // 1000, air_ns, len(mpdu))
        self.sock.sendto(header + mpdu, self.to)
        self.sent += 1

    def close(self):
        self.sock.close()


def mpdus(capture, display):
    """The MPDUs (without radiotap and FCS) of the capture's frames that pass the filter."""
    listed = tshark(capture, display, "frame.number", "radiotap.length", "radiotap.flags.fcs")
    raw = pcap_records(capture)   # after tshark: the unit goes on writing
    out = []
    for number, rt_len, fcs in listed:
        frame = raw[int(number) - 1][int(rt_len):]
        out.append(frame[:-4] if fcs == "1" else frame)
    return out


def flood_mac(n):
    return FLOOD_PREFIX + struct.pack(">I", n)


def from_sender(mpdu, mac):
    return mpdu[:10] + mac + mpdu[16:]


def wsa_mpdu(data, source):
    """A WSA frame as a unit sends one: QoS data to the broadcast address with EtherType 0x88DC
    only (EPD), WSMP with channel 178, 3 Mb/s and 20 dBm, PSID 135, around 1609.2 `data`."""
    length = bytes([len(data)]) if len(data) < 128 else (0x8000 + len(data)).to_bytes(2, "big")
    wsmp = bytes.fromhex("0b030f01b2100106040194008007") + length + data
    return bytes.fromhex("88000000ffffffffffff") + source + bytes.fromhex("ffffffffffff10000600") + b"\x88\xdc" + wsmp


def random_certificate(mpdu, cert):
    """The signed WSA with its certificate's key and signature replaced by random bytes: another
    certificate for every frame, each of a valid form."""
    at = mpdu.find(cert)
    if at < 0:
        return None
    changed = bytearray(cert)
    key_at = len(cert) - 64 - 2 - 32
    changed[key_at:key_at + 32] = random.randbytes(32)
    changed[-64:] = random.randbytes(64)
    return mpdu[:at] + bytes(changed) + mpdu[at + len(cert):]


# The build's WSA certificate (app/wsa_cert.cpp), which the signed WSAs of both units carry.
WSA_CERT = bytes.fromhex(
    "800300810010830000000046000000008600280101000187808083c4af9a00166bd7838d1a82a5a9ad49f4bc39487b04419ca751b6e06"
    "80c2cdd0580804eca4e3a6a04024fd72b924fe6fd627e52ccac65914bc6c6373dc3aebf6ce8d044b2a56d018f9bf43ddd2a38b3b85274"
    "a8256b28419c802628eee9634176a94b")

SHED = re.compile(r"\*\*\* Shed \*\*\*\n((?:\w+ = \d+\n)+)")


def shed_of(text):
    found = SHED.findall(clean(text))
    return {k: int(v) for k, v in re.findall(r"(\w+) = (\d+)", found[-1])} if found else {}


def show_mib(unit):
    """dot3_show_mib's text and how long it took to its last line."""
    start = time.monotonic()
    text = run(unit, "dot3_show_mib", re.compile(r"cert_cache_evicted = \d+\n"), timeout=ANSWER_BOUND)
    return text, time.monotonic() - start


def available_count(text):
    text = clean(text)
    begin, end = text.find("*** Available entry ***"), text.find("*** Shed ***")
    return text[begin:end].count("index = ") if begin >= 0 and end > begin else -1


def flood(sender, frames, seconds):
    """Sends the frames evenly over `seconds`."""
    start = time.monotonic()
    for i, mpdu in enumerate(frames):
        due = start + seconds * i / len(frames)
        pause = due - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        sender.send(mpdu)


def wsm_rounds(a, b, ha, hb, count_ab, count_ba, interval_ms):
    """Starts WSMs from A to B (PSID 123, radio 2, 172) and from B to A (PSID 124, radio 1, 178);
    each console is busy with its command until its WSMs are out."""
    for u, h, psid, radio, channel, count in ((a, ha, 123, 2, 172, count_ab), (b, hb, 124, 1, 178, count_ba)):
        u.send(f"dot3_wsm_send {h} {psid} {radio} {channel} 12 18 FF:FF:FF:FF:FF:FF 60 {interval_ms} {count}\n")


def flooding(sender, frames, seconds):
    """The flood in a thread of its own, so that the consoles are asked while it goes on."""
    t = threading.Thread(target=flood, args=(sender, frames, seconds))
    t.start()
    return t


def received(unit, psid, mark):
    return [g for g in RECV.findall(clean(unit.out[mark:])) if g[1] == str(psid)]


def main():
    program = sys.argv[1]
    failures = Failures()
    check = failures.check
    with tempfile.TemporaryDirectory() as tmp:
        bench = Bench(program, tmp, extra=(("wsa_cert_load=1",), ("wsa_cert_load=1",)),
                      args=("--gnss", "default", "--gnss-loop"))
        sender = AirSender(bench.air)
        try:
            a, b = bench.start()
            ha, hb = test_handle(a, check), test_handle(b, check)
            a_mac = None

            # The unsecured template: A's WSA of eight providers, PSIDs 200 to 207 (p-encoded 80 48
            # to 80 4F); before the flood only A advertises.
            for psid in range(200, 208):
                run(a, f"dot3_provider_serv_create {ha} {psid} 10 2 172 0 5 0 10", done("wme_provider_serv_create"))
            eight = [bytes([0x80, 0x48 + k]) for k in range(8)]
            deadline = time.monotonic() + 60
            unsecured = None
            while unsecured is None and time.monotonic() < deadline:
                time.sleep(1)
                found = [m for m in mpdus(bench.capture("A"), "wsmp.psid == 0x87") if all(p in m for p in eight)]
                unsecured = found[-1] if found else None
            if not check(unsecured is not None, "A's eight-service WSA to copy"):
                return 1
            a_mac = unsecured[10:16]
            for index in range(8):
                run(a, f"dot3_provider_serv_delete {ha} {index}", done("wme_provider_serv_delete"))

            # The services the flood must not stop: A's signed provider, B's user, a WSM
            # service on each side.
            run(b, f"dot3_wsm_serv_create {hb} 123", done("wme_wsm_serv_create"))
            run(a, f"dot3_wsm_serv_create {ha} 124", done("wme_wsm_serv_create"))
            mark = len(b.out)
            check("success" in run(b, f"dot3_user_serv_create {hb} 123 0 5 2 0", done("wme_user_serv_create")),
                  "B's user")
            check("success" in run(a, f"dot3_provider_serv_create {ha} 123 10 2 172 0 5 1 10000",
                                   done("wme_provider_serv_create")), "A's signed provider")
            check(wait_for(b, "Service available ...", mark, timeout=60), "B verifies A's WSA")
            check(wait_for(b, "Channel 172 assigned", mark, timeout=60), "B tunes to 172")
            time.sleep(2)
            found = [m for m in mpdus(bench.capture("A"), "wsmp.psid == 0x87") if m[10:16] == a_mac and WSA_CERT in m]
            signed = found[-1] if found else None
            if not check(signed is not None, "A's signed WSA to copy"):
                return 1

            # The floods, WSMs both ways meanwhile, and the console asked in the middle.
            mark_a, mark_b = len(a.out), len(b.out)
            mark_flood = mark_b
            flood_start = time.monotonic()
            typed = len(pcap_records(bench.capture("A")))
            wsm_rounds(a, b, ha, hb, 300, 10, 200)   # A's for the whole flood, B's for its first 2 s
            unsecured_flood = flooding(sender, [from_sender(unsecured, flood_mac(n)) for n in range(6000)], 10)
            time.sleep(5)
            wait_for(b, "jiq> ", mark_b, timeout=ANSWER_BOUND)
            mib, took = show_mib(b)
            check(took < ANSWER_BOUND and "*** Shed ***" in mib, f"dot3_show_mib answers during the flood: {took:.1f} s")
            print(f"B during the flood: dot3_show_mib {took:.1f} s, {available_count(mib)} available services")
            check(200 < available_count(mib) <= 256, f"the table holds its bound: {available_count(mib)}")
            unsecured_flood.join()
            signed_flood = flooding(sender, [random_certificate(from_sender(signed, flood_mac(10000 + n)), WSA_CERT)
                                             for n in range(3000)], 10)
            time.sleep(5)
            start = time.monotonic()
            out = run(b, "help", "dot3_show_mib", timeout=ANSWER_BOUND)
            check("dot3_show_mib" in out, f"B's console answers during the signed flood ({time.monotonic() - start:.1f} s)")
            signed_flood.join()
            # Then every kind at once for 40 s more: WSAs from new addresses, certificates of
            # their own, A's signed WSA with a flipped bit (its chain verifies, its signature
            # does not: each costs B a verification), and malformed ones (a 1609.2 wrapping cut
            # short, a WSMP length that does not fit).
            def mixed(n):
                mac = flood_mac(20000 + n)
                kind = n % 5
                if kind == 0:
                    return from_sender(unsecured, mac)
                if kind == 1:
                    return random_certificate(from_sender(signed, mac), WSA_CERT)
                if kind == 2:
                    flipped = bytearray(from_sender(signed, mac))
                    flipped[60] ^= 0x01
                    return bytes(flipped)
                if kind == 3:
                    return wsa_mpdu(random.randbytes(random.randint(1, 120)), mac)
                return from_sender(unsecured, mac)[:random.randint(30, len(unsecured) - 1)]
            mixed_flood = flooding(sender, [mixed(n) for n in range(12000)], 40)
            time.sleep(20)
            start = time.monotonic()
            out = run(b, "help", "dot3_show_mib", timeout=ANSWER_BOUND)
            check("dot3_show_mib" in out, f"B's console answers during the mixed flood ({time.monotonic() - start:.1f} s)")
            mixed_flood.join()
            flood_end = time.monotonic()
            print(f"flood: {sender.sent} frames in {flood_end - flood_start:.1f} s")

            # Within moments of the end: the console answers, WSMs cross both ways.
            start = time.monotonic()
            out = run(b, "help", "dot3_show_mib", timeout=ANSWER_BOUND)
            check("dot3_show_mib" in out, f"B's console answers after the flood ({time.monotonic() - start:.1f} s)")
            wait_for(a, "jiq> ", mark_a, timeout=ANSWER_BOUND)
            wait_for(b, "jiq> ", mark_b, timeout=ANSWER_BOUND)
            mark_a, mark_b = len(a.out), len(b.out)
            start = time.monotonic()
            wsm_rounds(a, b, ha, hb, 5, 5, 50)
            to_b = wait_for(b, RECV, mark_b, timeout=ANSWER_BOUND, count=1)
            to_a = wait_for(a, RECV, mark_a, timeout=ANSWER_BOUND, count=1)
            check(received(b, 123, mark_b) and received(a, 124, mark_a),
                  f"WSMs cross both ways after the flood ({time.monotonic() - start:.1f} s): {to_b[:1]} {to_a[:1]}")

            mib, took = show_mib(b)
            shed = shed_of(mib)
            print(f"B after the flood: dot3_show_mib {took:.1f} s, shed {shed}, "
                  f"{available_count(mib)} available services")
            check(took < ANSWER_BOUND, f"dot3_show_mib answers after the flood: {took:.1f} s")
            # A WSA now and then is lost on the air (the units' own frames, the radio's queue).
            check(shed.get("avail_replaced", 0) >= 0.9 * 6000 * 8 - 256 and shed.get("rx_no_memory", 1) == 0,
                  f"the services that gave way are counted, no frame lacked memory: {shed}")
            check(shed.get("cert_cache_replaced", 0) > 0, f"the certificates that gave way are counted: {shed}")
            check(re.search(r"psid = 123\n", clean(mib)), "A's service is still available on B")

            # tshark: B heard the flood; A kept advertising, signed, every 500 ms throughout.
            time.sleep(1)
            flooded = tshark(bench.capture("B"), "wsmp.psid == 0x87 && wlan.ta[0:2] == 02:f1", "frame.number")
            check(len(flooded) >= 8000, f"B's capture holds the flood: {len(flooded)} frames")
            a_hex = ":".join(f"{o:02x}" for o in a_mac)
            own = tshark(bench.capture("A"), f"wsmp.psid == 0x87 && wlan.ta == {a_hex} && frame.number > {typed}",
                         "frame.time_relative")
            times = [float(t[0]) for t in own]
            gaps = [y - x for x, y in zip(times, times[1:])]
            span = times[-1] - times[0] if times else 0
            check(len(times) >= 0.5 * span / 0.5 and gaps and 0.4 <= statistics.median(gaps) <= 0.75
                  and max(gaps) < 3, f"A's WSAs every 500 ms during the flood: median "
                  f"{statistics.median(gaps) if gaps else None}, longest {max(gaps) if gaps else None}, {len(times)} in {span:.1f} s")
            # The flooder does not sense the channel: A's WSAs that overlap its frames are lost at B
            # (a service may lapse meanwhile); what B heard is told, and A's service is back.
            heard = tshark(bench.capture("B"), f"wsmp.psid == 0x87 && wlan.ta == {a_hex} && frame.number > 0",
                           "frame.number")
            print(f"B heard {len(heard)} of A's WSAs; A sent {len(times)} during the flood")
            got = received(b, 123, mark_flood)
            check(len(got) >= 150, f"A's WSMs reach B during the flood: {len(got)} of 300")
        finally:
            sender.close()
            bench.stop()
    return failures.report(bench.units)


if __name__ == "__main__":
    sys.exit(main())
