#!/usr/bin/env python3
"""The UDP-to-WSM link's rules on two booted units on one air port:
  - A's command port from a python3 client (struct records) as one table of requests and
    replies, the server's own checks among them (short datagrams, ranges, a port in use);
  - LIST resetting the debug counters; SAVE and the rule file read with xxd; a restart that
    loads exactly the valid slots at their own numbers; a file of two records; two rules sharing
    a channel service ("dot3_show_mib");
  - the console client on B ("cvt_rule add/list/save", the reserved port), and a unit whose
    command port is held, where the client gets no reply.
usage: oslink_rules_air_test.py STATIONFW"""

import os
import random
import re
import socket
import struct
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True   # the source folder stays clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from stationfw_unit import Unit, volume_write, write_bootparams  # noqa: E402
from j2735_air_test import application_ready, boot_pair, check, lines_of, run, verdict  # noqa: E402
from oslink_air_test import socat_send  # noqa: E402

RECORD = struct.Struct("<BBBBBB2xIII16sBBBxH2x")   # the 44-byte rule record
CLIENT = os.path.join(HERE, "oslink_client.py")


def client(unit, source, *requests):
    """The python3 client's reply line for each request (see oslink_client.py)."""
    r = subprocess.run([sys.executable, CLIENT, "--from", source, unit.address, "3333", *requests],
                       capture_output=True, text=True, timeout=120)
    return r.stdout.splitlines()


def rule(op, slot, radio, channel, psid, local, host, ip, power=18, rate=12):
    return f"{op},{slot},{radio},{channel},{power},{psid},{local},{host},{ip},{rate}"


def record(slot, psid, local, host, ip, radio=1, channel=178):
    """A stored rule as the link saves it (state 8, valid)."""
    return RECORD.pack(1, slot, 0, radio, channel, 18, psid, local, host, ip.encode(), 8, 1, 12, 0)


def channels(unit):
    """The channel numbers of the stack's channel table, as "dot3_show_mib" prints them."""
    lines = lines_of(run(unit, "dot3_show_mib", "*** Available entry ***", 30))
    try:
        table = lines[lines.index("*** Channel entry ***"):lines.index("*** Wsm entry ***")]
    except ValueError:
        return None
    return [l.split("=")[1].strip() for l in table if l.startswith("channel  = ")]


def loaded(unit):
    """The rule numbers the start-up reports as loaded, and those it skipped."""
    text = lines_of(unit.out)
    return ([int(m.group(1)) for m in (re.fullmatch(r"add (\d) rule ok", l) for l in text) if m],
            [int(m.group(1)) for m in (re.fullmatch(r"rule (\d) in oslink.conf not installed", l) for l in text) if m])


def boot(program, state, air, last="Receiving UDP command packet...", address=None):
    """One unit on the air, its state kept across restarts; `address` fixes its address."""
    args = ["--air", air, "--capture", state + ".pcap"]
    if address:
        unit = Unit(program, state, bootparams=False,
                    args=["--bootparams", write_bootparams(state, address), *args])
        unit.address = address
    else:
        unit = Unit(program, state, args=args)
    if not unit.read_until("Initializing WAVE IPv6 ... OK", timeout=120):
        unit.stop()
        raise SystemExit("the unit did not start:\n" + unit.out[-4000:])
    application_ready(unit, last=last)
    return unit


def command_port(program, tmp, a, b):
    net = a.address.rsplit(".", 1)[0]
    hosts = random.sample([f"{net}.{n}" for n in range(2, 250) if f"{net}.{n}" not in (a.address, b.address)], 5)
    h0, h1, h2, h5, source = hosts
    # A port of A's address already held on the host: the rule's bind is refused.
    busy = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    busy.bind((a.address, 0))
    held = busy.getsockname()[1]
    cases = [
        (rule(1, 0, 1, 178, 123, 1120, 1130, h0), "5"),
        (rule(1, 8, 1, 178, 50, 1200, 1201, h0), "6"),       # rule 8
        (rule(1, 0, 1, 178, 51, 1202, 1203, h0), "6"),       # a used slot
        (rule(1, 1, 1, 178, 123, 1120, 1204, h0), "10"),     # the PSID, and the local port too
        (rule(1, 1, 1, 178, 123, 1205, 1206, h0), "10"),
        (rule(1, 1, 1, 178, 52, 1120, 1207, h0), "11"),
        (rule(1, 1, 1, 178, 53, 1208, 1130, h0), "12"),
        (rule(1, 1, 1, 172, 54, 1209, 1210, h0), "13"),      # radio 1 has 178
        (rule(1, 1, 2, 178, 55, 1211, 1212, h0), "14"),      # radio 1's channel on radio 2
        ("2,6", "6"),                                        # DEL of an empty slot
        # Outside the client's ranges: 7, nothing changes.
        (rule(1, 1, 1, 175, 56, 1213, 1214, h1), "7"),
        (rule(1, 1, 1, 178, 56, 1213, 1214, h1, power=30), "7"),
        (rule(1, 1, 1, 178, 200, 1213, 1214, h1), "7"),
        (rule(1, 1, 1, 178, 56, 1213, 1214, h1, rate=7), "7"),
        (rule(1, 1, 1, 178, 56, 3333, 1214, h1), "7"),
        (rule(1, 1, 3, 178, 56, 1213, 1214, h1), "7"),
        (rule(1, 1, 1, 178, 56, 1213, 1214, net + ".256"), "7"),
        (rule(1, 1, 1, 178, 56, 1213, 1214, net), "7"),
        (rule(1, 1, 1, 178, 56, 1213, 1214, h1 + ".5"), "7"),
        ("short", "none"),                                   # under 44 bytes: no reply
        (rule(1, 1, 1, 178, 56, held, 1214, h1), "15"),      # the port is held: at once
        (rule(1, 1, 1, 178, 56, 1213, 1214, h1), "5"),       # shares radio 1's channel
        (rule(1, 2, 2, 172, 57, 1215, 1216, h2, 20, 6), "5"),
        ("3", f"8=0:123:1120:{h0} 8=1:56:1213:{h1} 8=2:57:1215:{h2} 9"),
    ]
    replies = client(a, source, *(c[0] for c in cases))
    check(len(replies) == len(cases), "a reply line for each request", "\n".join(replies))
    for (request, want), got in zip(cases, replies):
        check(got == want, f"{request}: {want}", got)
    busy.close()

    # LIST resets both counters: a datagram counted, then listed.
    run(a, "oslink_debug 2")
    mark = len(a.out)
    socat_send(h0, a.address, 1120, b"counted")
    check(a.read_until("udp rx 1", mark, 20), "the datagram is counted", a.out[mark:])
    check(client(a, source, "3")[0].endswith(" 9"), "listed")
    out = lines_of(run(a, "oslink_debug 3", "udp_rx_count", 30))
    check("wme_rx_count 0, udp_rx_count 0" in out, "LIST reset both counters", "\n".join(out))
    run(a, "oslink_debug 0")

    # Slots 0, 2 and 5 saved; slot 5 shares radio 1's channel with slot 0.
    replies = client(a, source, "2,1", rule(1, 5, 1, 178, 58, 1217, 1218, h5), "4")
    check(replies == ["5", "5", "5"], "DEL 1, ADD 5, SAVE", str(replies))
    saved = a.volume_read("/oslink.conf")
    check(saved is not None and len(saved) == 352, "the rule file holds 352 bytes",
          str(len(saved)) if saved is not None else "none")
    dump = [saved[i:i + 44].hex() for i in range(0, len(saved or b""), 44)]
    check(len(dump) == 8, "eight records", "\n".join(dump))
    for slot, hexed in enumerate(dump):
        valid = slot in (0, 2, 5)
        check(hexed[74:76] == ("01" if valid else "00"), f"slot {slot}: valid byte", hexed)
        if valid:
            check(hexed[0:4] == f"01{slot:02x}" and hexed[72:74] == "08", f"slot {slot}: ADD, its number, state 8",
                  hexed)
    check(dump and dump[0][16:24] == "7b000000" and bytes.fromhex(dump[0][40:72]).rstrip(b"\0") == h0.encode(),
          "slot 0 first: PSID 123, its host", dump[0] if dump else "")
    return source, (h0, h2, h5)


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        a, b = boot_pair(program, tmp)
        air = None
        try:
            air = a.proc.args[a.proc.args.index("--air") + 1]
            source, (h0, h2, h5) = command_port(program, tmp, a, b)

            # The console client on B, towards its own command port.
            line = "cvt_rule add 0 1 178 18 123 1120 1120 127.0.0.20 12"
            out = lines_of(run(b, line, "CMD add success", 30))
            check("CMD reply opcode 5" in out and "CMD add success" in out, line, "\n".join(out))
            out = lines_of(run(b, "cvt_rule list", "rule list end", 30))
            header = "rule chan radio   TxPower psid DsrcPort PcPort pc_ip           rate  "
            row = "0    178  1       18      123  1120     1120   127.0.0.20      12   "
            check(header in out and row in out and "rule list end" in out
                  and out.index(header) < out.index(row) < out.index("rule list end"),
                  "cvt_rule list: the header, the row ending in a newline, the end", "\n".join(out))
            out = lines_of(run(b, "cvt_rule save", "CMD save success", 30))
            check("CMD save success" in out, "cvt_rule save", "\n".join(out))
            out = lines_of(run(b, "cvt_rule add 1 1 178 18 124 3333 1121 127.0.0.21 12"))
            check(" Error : 3333 reserved for command server udp port " in out
                  and not any(l.startswith("opcode 1, (ADD)") for l in out),
                  "port 3333 is refused before anything is sent", "\n".join(out))
        finally:
            a.stop()
            b.stop()

        # A restarts on its file: exactly the saved slots, at their own numbers.
        a = boot(program, os.path.join(tmp, "A"), air)
        try:
            check(loaded(a) == ([0, 2, 5], []), "the restart loads rules 0, 2 and 5", "\n".join(lines_of(a.out)))
            check(client(a, source, "3") == [f"8=0:123:1120:{h0} 8=2:57:1215:{h2} 8=5:58:1217:{h5} 9"],
                  "LIST after the restart")
            # Rules 0 and 5 share radio 1's channel 178: the first delete keeps the service, the
            # second removes it; rule 2's channel 172 on radio 2 stays.
            before = channels(a)
            check(before is not None and before.count("178") == 1 and "172" in before, "dot3_show_mib: 178 and 172",
                  str(before))
            check(client(a, source, "2,0") == ["5"], "DEL 0")
            check(channels(a) == before, "one rule left on 178: the service stays", str(channels(a)))
            check(client(a, source, "2,5") == ["5"], "DEL 5")
            after = channels(a)
            check(after is not None and "178" not in after and "172" in after, "the second delete removes 178",
                  str(after))
        finally:
            a.stop()

        # A file of two records loads two rules.
        volume_write(os.path.join(tmp, "A"), "/oslink.conf", record(3, 70, 1230, 1231, h0) + record(6, 71, 1232, 1233, h2))
        a = boot(program, os.path.join(tmp, "A"), air)
        try:
            check(loaded(a) == ([3, 6], []), "a file of two records loads rules 3 and 6", "\n".join(lines_of(a.out)))
            check(client(a, source, "3") == [f"8=3:70:1230:{h0} 8=6:71:1232:{h2} 9"], "LIST of the two")
        finally:
            a.stop()

        # Stored records that clash with a rule loaded before them are told and skipped, as ADD
        # would refuse them; the rules loaded before them stay whole.
        volume_write(os.path.join(tmp, "A"), "/oslink.conf",
                     record(3, 70, 1230, 1231, h0) + record(3, 72, 1234, 1235, h2)     # rule 3 again
                     + record(4, 70, 1236, 1237, h2)                                  # PSID 70 again
                     + record(5, 73, 1238, 1239, h2, channel=172)                     # radio 1 is on 178
                     + record(7, 74, 1240, 1241, h2, radio=2)                         # 178 on radio 2
                     + record(6, 71, 1232, 1233, h2))
        a = boot(program, os.path.join(tmp, "A"), air)
        try:
            check(loaded(a) == ([3, 6], [3, 4, 5, 7]), "clashing records are skipped", "\n".join(lines_of(a.out)))
            check(client(a, source, "3") == [f"8=3:70:1230:{h0} 8=6:71:1232:{h2} 9"], "LIST: rules 3 and 6 whole")
            check(channels(a) == ["178"], "one channel service, radio 1's 178", str(channels(a)))
        finally:
            a.stop()

        # B's command port is held on the host when B starts: the link does not start, and the
        # console client waits for a reply that does not come.
        address = b.address
        held = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        held.bind((address, 3333))
        try:
            b = boot(program, os.path.join(tmp, "B"), air, last="bind failed", address=address)
            try:
                check("bind failed: " in b.out and "Receiving UDP command packet..." not in b.out,
                      "the command port is held: the link does not start", b.out[-3000:])
                out = lines_of(run(b, "cvt_rule save", "recevie fail", 30))
                check("CMD reply UDP packet recevie fail" in out, "no reply: cvt_rule says so", "\n".join(out))
                out = lines_of(run(b, "cvt_rule list", "recevie fail", 30))
                check("CMD rule list reply UDP packet recevie fail" in out, "no reply to the list", "\n".join(out))
            finally:
                b.stop()
        finally:
            held.close()
    return verdict("UDP-to-WSM link rules on booted units")


if __name__ == "__main__":
    sys.exit(main())
