#!/usr/bin/env python3
"""The 1609.2 test command "test_us_sec" on two booted units on one air port: its usage and
dump, an unsigned round, two signed rounds for PSID 32 whose encoded data tshark's
ieee1609dot2 dissector reads as signedData (from the console's dump, and once more after the
data crossed the air as a WSM through A's link rule to a listener behind B's rule), and the
wait for a system time past the 1609.2 epoch on a unit started at the epoch.
usage: test_us_sec_air_test.py STATIONFW"""

import calendar
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True   # the source folder stays clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from stationfw_unit import Unit  # noqa: E402
from j2735_air_test import application_ready, boot_pair, captured, check, lines_of, run, verdict  # noqa: E402
from oslink_air_test import listener, received, socat_send, test_hosts  # noqa: E402

DONE = "Dot2 demo thread was removed."
WAIT = "Wait system time be after 1609.2 start time..."
USAGE = ["usage: test_us_sec <psid> <sign_flag> <verify_flag> <msg_len> <repeat>",
         "<psid>: \tpsid to be encoded if <sign_flag> is set",
         "<sign_flag>:\t0: not sign; 1: sign",
         "<verify_flag>:\t0: only decode, not verify; 1: decode and verify",
         "<msg_len>:\tlength of testing message, 1~256",
         "<repeat>:\t# of testing rounds"]
DUMP_LINE = re.compile(r"[0-9a-f]{2,8}( [0-9a-f]{2,8}){0,3}")


def dump_after(lines, title, start=0):
    """The octets of the dump after the line `title` (from line `start`), and its lines up to
    and with "length = N"; (None, []) when there is none."""
    try:
        at = next(i for i in range(start, len(lines)) if title in lines[i])
    except StopIteration:
        return None, []
    body = []
    first = lines[at][lines[at].index(title) + len(title):]
    for line in ([first] if first else []) + lines[at + 1:]:
        body.append(line)
        if line.startswith("length = "):
            break
    data = bytes.fromhex("".join(l.replace(" ", "") for l in body[:-1]))
    if not body or body[-1] != f"length = {len(data)}":
        return None, body
    return data, body


def rounds(lines):
    """Each round's (message, encoded, decoded) octets, in order."""
    out = []
    for i, line in enumerate(lines):
        m = re.fullmatch(r"Test msg \(round (\d+)\):", line)
        if m:
            msg, _ = dump_after(lines, line, i)
            enc, _ = dump_after(lines, "Encoded 1609.2 data:", i)
            dec, _ = dump_after(lines, "Decoded 1609.2 data:", i)
            out.append((msg, enc, dec))
    return out


def dissected(tmp, payloads):
    """tshark's ieee1609dot2 reading of each payload, from a pcap of DLT 147: (content kind,
    the PSIDs in it, malformed)."""
    path = os.path.join(tmp, f"dot2-{random.randint(0, 1 << 30)}.pcap")
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 147))
        for i, data in enumerate(payloads):
            f.write(struct.pack("<IIII", i, 0, len(data), len(data)) + data)
    uat = 'uat:user_dlts:"User 0 (DLT=147)","ieee1609dot2.data","0","","0",""'
    r = subprocess.run(["tshark", "-r", path, "-o", uat, "-V"], capture_output=True, text=True, timeout=120)
    frames = r.stdout.split("\nFrame ")
    views = []
    for text in frames[:len(payloads)] if len(frames) >= len(payloads) else frames:
        views.append(("signedData" in text, re.findall(r"psid: [^\n]*\((\d+)\)", text), "Malformed" in text))
    return views


EPOCH_WAIT = 1072915238      # 2004-01-01 00:00:38 UTC: the test waits until the time is past it
SIGNER_START = 1456790400    # 2016-03-01: a generated certificate's validity start


def clock(unit):
    """The unit's system time ("gettimeofday"), in POSIX seconds; 0 when unreadable."""
    text = lines_of(run(unit, "gettimeofday", "jiq> ", 20))
    for line in text:
        try:
            return calendar.timegm(time.strptime(line.strip(), "%b %d %H:%M:%S %Y"))
        except ValueError:
            continue
    return 0


def run_test(unit, line, timeout=120):
    return lines_of(run(unit, line, DONE, timeout))


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        # A unit whose clock starts at the 1609.2 epoch and is never set (off the air: a unit with
        # a clock origin of its own does not share the air's time base): before 00:00:38 the
        # signed run waits, says so once, and goes on when that time has passed. A start slowed
        # past it by the machine's load judges the other side: no wait.
        c = Unit(program, os.path.join(tmp, "C"), args=["--clock-origin", "0"])
        try:
            check(c.wait_ready(timeout=120), "C starts", c.out[-3000:])
            application_ready(c)
            early = clock(c) < EPOCH_WAIT
            out = run_test(c, "test_us_sec 32 1 0 20 1", 180)
            waits = out.count(WAIT)
            if early:
                check(waits == 1 and "Generated cert (cmh 0):" in out
                      and out.index(WAIT) < out.index("Generated cert (cmh 0):"),
                      "before 00:00:38: the wait line once, then the certificate", "\n".join(out))
            else:
                check(waits == 0, "past 00:00:38: no wait", "\n".join(out))
            got = rounds(out)
            check(len(got) == 1 and got[0][0] is not None and got[0][2] == got[0][0] and DONE in out,
                  "the round after the wait decodes to its message", "\n".join(out))
            check(clock(c) > EPOCH_WAIT, "C's clock is past 00:00:38")
        finally:
            c.stop()

        # A takes its time from the board's GNSS receiver: a signed round verifies against a
        # certificate valid from 2016.
        a, b = boot_pair(program, tmp, args=(["--gnss", "default", "--gnss-loop"], []))
        try:
            # A's time is set from its fix before its signed rounds.
            deadline = time.monotonic() + 120
            while clock(a) < SIGNER_START and time.monotonic() < deadline:
                time.sleep(1)
            check(clock(a) >= SIGNER_START, "A's time is set from its GNSS fix")

            # Usage, and a dump of 20 octets: an unsigned message of 17 after its 3-octet header.
            out = lines_of(run(a, "test_us_sec 1 2 3", DONE, 30))
            check(all(l in out for l in USAGE), "fewer than five arguments: the six usage lines", "\n".join(out))
            out = run_test(a, "test_us_sec 123 0 0 17 1")
            _, body = dump_after(out, "Encoded 1609.2 data:")
            check(len(body) == 3 and DUMP_LINE.fullmatch(body[0]) and len(body[0].split()) == 4
                  and len(body[1]) == 8 and body[2] == "length = 20",
                  "20 octets: four groups of four, a break after the sixteenth, one more group, length = 20",
                  "\n".join(body))

            # One unsigned round.
            out = run_test(a, "test_us_sec 123 0 0 16 1")
            got = rounds(out)
            check(len(got) == 1, "one round", "\n".join(out))
            if got:
                msg, enc, dec = got[0]
                check(msg is not None and len(msg) == 16, "a 16-octet message", "\n".join(out))
                check(enc is not None and enc[:3] == b"\x03\x80\x10" and enc[3:] == msg,
                      "the encoded data: 03 80 10 and the message", "\n".join(out))
                check(dec == msg, "the decoded payload is the message", "\n".join(out))
            check(DONE in out and "Generated cert (cmh 0):" not in out, "the unsigned run ends", "\n".join(out))

            # Two signed rounds for PSID 32: a length over 256 gives 100-octet messages.
            out = run_test(a, "test_us_sec 32 1 1 300 2", 300)
            check(any(re.fullmatch(r"dot2_generate_cert: \d+\.\d{3} ms", l) for l in out)
                  and "Generated cert (cmh 0):" in out, "the certificate is generated and shown", "\n".join(out))
            check(not any(l.startswith("dot2_decode_msg(): ") or l.startswith("dot2_encode_msg(): ") for l in out),
                  "both rounds encode and decode with verification", "\n".join(out))
            got = rounds(out)
            check(len(got) == 2 and all(m is not None and len(m) == 100 and d == m for m, _, d in got),
                  "two rounds of 100 octets, each decoded and verified to its message", "\n".join(out))
            check(DONE in out, "the signed run ends", "\n".join(out))
            encoded = [e for _, e, _ in got if e]
            views = dissected(tmp, encoded)
            check(len(views) == 2 and all(s and "32" in p and not bad for s, p, bad in views),
                  "tshark's ieee1609dot2: signedData for PSID 32", str(views))

            # The signed data crosses the air: A's rule sends it as a WSM, B's rule hands it to a
            # listener of the test.
            host_a, host_b = test_hosts(a, b)
            sink = listener(host_b)
            port_a, port_b = random.randint(20000, 40000), random.randint(40001, 60000)
            check("CMD add success" in run(a, f"cvt_rule add 0 1 178 18 32 {port_a} 5000 {host_a} 12", "CMD add", 30),
                  "A's rule for PSID 32")
            check("CMD add success" in run(b, f"cvt_rule add 0 1 178 18 32 {port_b} {sink.getsockname()[1]} {host_b} 12",
                                           "CMD add", 30), "B's rule for PSID 32")
            if encoded:
                socat_send(host_a, a.address, port_a, encoded[0])
                data, _ = received(sink)
                check(data == encoded[0], "B's listener gets the signed data", repr(data)[:200])
                frames = captured(tmp, "A", 1)
                check(len(frames) == 1 and frames[0][0] == "0x00000020" and frames[0][3] == encoded[0],
                      "A's capture: one WSM for PSID 32 carrying it", str([f[:3] for f in frames]))
                if frames:
                    views = dissected(tmp, [frames[0][3]])
                    check(len(views) == 1 and views[0][0] and "32" in views[0][1] and not views[0][2],
                          "tshark reads the WSM's payload as signedData for PSID 32", str(views))
        finally:
            a.stop()
            b.stop()
    return verdict("test_us_sec on booted units")


if __name__ == "__main__":
    sys.exit(main())
