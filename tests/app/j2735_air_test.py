#!/usr/bin/env python3
"""The J2735 demonstration commands between two booted units on one air port, through both
consoles; tshark reads A's capture and asn1c's converter (built from the module) the payloads.
  members   one table of the twelve members: "rx<Form> <psid>" on B, "tx<Form> ..." on A; B's
            "wsm data len", its print-out against A's sample print-out, the frames in the capture
            (PSID, channel 178, rate 12, 18 dBm, WSM length) and asn1c's reading of each payload
  bsm       txBsm's five sends 200 ms apart and B's five print-outs; the failure table; a quiet
            window; zero-filled WSMs from "dot3_wsm_send" ending "rxBsm 123" and "rxBsm ?"; no
            handle or WSM service left ("dot3_show_mib")
usage: j2735_air_test.py STATIONFW ASN1_CONVERTER SECTION"""

import json
import os
import random
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from stationfw_unit import PROMPT, Unit  # noqa: E402

BROADCAST = "FF:FF:FF:FF:FF:FF"
CLOSING = "==============================="
WINDOW_END = "wme_wsm_service to del success"
LOG_LINE = re.compile(r"<\d>\d+: ARM: [^\r\n]*\r?\n")

# form, PSID, frame length, message id, asn1c's type of the value, lines the print-out must hold
MEMBERS = [
    ("Bsm", 123, 95, 20, "BasicSafetyMessage", ["partII[0].vse->"]),
    ("Map", 124, 315, 18, "MapData", ["nodes[0].delta.node_xy1.x = 511",
                                      "signal_head_locations[0].node.node_xy2.x = 1023"]),
    ("Spat", 125, 127, 19, "SPAT", []),
    ("Rsa", 126, 54, 27, "RoadSideAlert", ["further_info_id = 41 42"]),
    ("Rtcm", 127, 1068, 28, "RTCMcorrections", []),
    ("Csr", 128, 14, 21, "CommonSafetyRequest", ["id[0] = 31\tid[1] = 32\tid[2] = 33\tid[3] = 34\t"]),
    ("Nmea", 129, 1036, 24, "NMEAcorrections", ["wdCount = 1023"]),
    ("Ica", 130, 104, 23, "IntersectionCollision", ["laneNumber.choice = APPROACHORLANE_LANE",
                                                    "laneNumber.lane = 255"]),
    ("Eva", 131, 71, 22, "EmergencyVehicleAlert", ["further_info_id = 41 42"]),
    ("Pdm", 132, 23, 25, "ProbeDataManagement", ["snapshot_choice = SNAPSHOT_DISTANCE", "directions = 1"]),
    ("Pvd", 133, 378, 26, "ProbeVehicleData", ["snapshots[0].data_set.vehicle_ident->owner_code = wefo123123"]),
    ("Psm", 134, 96, 32, "PersonalSafetyMessage", ["propulsion.motor = 5", "accelSet.lat = -2000"]),
]

failures = []


def check(ok, what, detail=""):
    if not ok:
        failures.append(what + ("\n" + detail[-3000:] if detail else ""))
    return ok


def verdict(what):
    """The script's exit code, with the failed checks or the line for all passed."""
    if failures:
        print(f"{len(failures)} FAILED:\n  " + "\n  ".join(failures))
        return 1
    print(f"{what}: all checks passed")
    return 0


def lines_of(text):
    return LOG_LINE.sub("", text).replace("\r", "").split("\n")


def unecho(text, line):
    """The text without the shell's echo of `line`. The echo reaches the console through the
    shell's output relay, so a command's first printed lines can overtake it and the echo can
    land inside one of them."""
    return text.replace(line + "\r\r\n", "", 1)


def run(unit, line, until=PROMPT, timeout=60):
    """Sends a console line; the output from then until `until` (after the echo) or the bound."""
    start = len(unit.out)
    unit.send(line + "\n")
    unit.read_until(until, start + len(line), timeout)
    unit.read_until(PROMPT, start + len(line), 10)
    return unecho(unit.out[start:], line)


ECHOES = {}


def start_receiver(unit, line, timeout=30):
    """Starts a receiver and waits for its window to open; the mark its output starts at."""
    mark = len(unit.out)
    unit.send(line + "\n")
    ECHOES[id(unit)] = line
    check(unit.read_until("waiting 5s to recv wsm packets", mark, timeout), f"{line}: the window opens",
          unit.out[mark:])
    return mark


def end_of_window(unit, mark, timeout=60):
    unit.read_until(WINDOW_END, mark, timeout)
    unit.read_until(PROMPT, unit.out.find(WINDOW_END, mark) if WINDOW_END in unit.out[mark:] else mark, 10)
    return unecho(unit.out[mark:], ECHOES.pop(id(unit), ""))


def sample_printout(tx_output, form):
    """A's sample print-out: the lines after "<TAG> Encode Data:" up to the encoder's line."""
    tag = form.upper()
    lines = lines_of(tx_output)
    try:
        first = lines.index(f"{tag} Encode Data:") + 1
    except ValueError:
        return []
    # The print-out ends at its closing line (PVD has none), before the codec's own lines.
    last = next((i for i in range(first, len(lines)) if lines[i].startswith(f"[{tag}] Encoded")), len(lines))
    if CLOSING in lines[first:last]:
        last = lines.index(CLOSING, first) + 1
    return lines[first:last]


def received_printouts(rx_output, form):
    """B's print-outs: for each "wsm data len" the lines after the decoder's own line, up to the
    next receive line or the window's end."""
    tag = form.upper()
    lines = lines_of(rx_output)
    out = []
    for i, line in enumerate(lines):
        if not line.startswith("wsm data len = "):
            continue
        j = i + 1
        while j < len(lines) and not (lines[j].startswith(f"{tag} PER decoding") or lines[j].startswith(f"[{tag}]")):
            j += 1
        j += 1
        end = next((k for k in range(j, len(lines)) if lines[k].startswith("wsm_recv") or lines[k] == WINDOW_END
                    or lines[k] == "decode error..."), len(lines))
        out.append(lines[j:end])
    return out


def without_id(lines):
    return [line for line in lines if not line.startswith("message_id = ")]


def fields_of(tree, name):
    """Every value of the field `name` in a tshark JSON layer, in order."""
    found = []
    for key, value in tree.items():
        if key == name:
            found.extend(value if isinstance(value, list) else [value])
        elif isinstance(value, dict):
            found.extend(fields_of(value, name))
    return found


def tshark_wsm(capture):
    """The WSMP frames of a capture as tshark's JSON gives them: (PSID, the extension elements'
    data, WSM length, payload), the payload being the WSM-length bytes ending the WSMP layer."""
    r = subprocess.run(["tshark", "-r", capture, "-Y", "wsmp", "-T", "json", "-x"], capture_output=True, text=True)
    frames = []
    for packet in json.loads(r.stdout or "[]"):
        layers = packet["_source"]["layers"]
        wsmp = layers.get("wsmp", {})
        header = wsmp.get("WSMP-T-Header", {})
        length = int(header.get("wsmp.wave_ie_len", "0"))
        raw = bytes.fromhex(layers.get("wsmp_raw", [""])[0])
        frames.append((header.get("wsmp.psid"), fields_of(wsmp.get("WSMP-N-Header", {}), "wsmp.wave_ie_data"),
                       length, raw[len(raw) - length:] if length else b""))
    return frames


def asn1c(converter, pdu, data, args):
    return subprocess.run([converter, "-p", pdu, *args, "/dev/stdin"], input=data, capture_output=True)


def reads_back(converter, pdu, frame):
    """asn1c reads the frame as a MessageFrame and its value as a `pdu` (constraints checked),
    and each XER encodes back to the same bytes; what went wrong, or None."""
    outer = asn1c(converter, "MessageFrame", frame, ["-c", "-iper", "-oxer"])
    if outer.returncode != 0:
        return "MessageFrame: " + outer.stderr.decode(errors="replace")
    if asn1c(converter, "MessageFrame", outer.stdout, ["-ixer", "-oper"]).stdout != frame:
        return "the MessageFrame's XER encodes to other bytes"
    m = re.search(r"<value>([0-9A-Fa-f\s]*)</value>", outer.stdout.decode())
    if not m:
        return "no value octets in " + outer.stdout.decode()[:400]
    value = bytes.fromhex("".join(m.group(1).split()))
    inner = asn1c(converter, pdu, value, ["-c", "-iper", "-oxer"])
    if inner.returncode != 0 or f"<{pdu}>" not in inner.stdout.decode():
        return f"{pdu}: " + (inner.stderr + inner.stdout).decode(errors="replace")[:400]
    again = asn1c(converter, pdu, inner.stdout, ["-ixer", "-oper"]).stdout
    if again != value:
        return f"the {pdu}'s XER encodes to {again.hex()} not {value.hex()}"
    return None


def message_id_of(converter, frame):
    xer = asn1c(converter, "MessageFrame", frame, ["-c", "-iper", "-oxer"]).stdout.decode()
    m = re.search(r"<messageId>(\d+)</messageId>", xer)
    return int(m.group(1)) if m else None


KEEP = []


def air_address():
    return f"239.{random.randint(1, 250)}.{random.randint(1, 250)}.{random.randint(1, 250)}:{random.randint(20000, 60000)}"


def application_ready(unit, timeout=120, last="Receiving UDP command packet..."):
    """Waits for the application's last start-up line (`last`), then for its rows: the entry runs
    beside the console's first session and registers its last rows ("oslink_debug",
    "cvt_rule") a second after the link has started. The usage of "cvt_rule" shows they are
    there (an "Invalid command" can come after the echo it follows)."""
    unit.read_until(last, timeout=timeout)
    deadline = time.monotonic() + timeout
    while "<rule_num> 0 ~ 7" not in run(unit, "cvt_rule", "<rule_num> 0 ~ 7", 5) and time.monotonic() < deadline:
        time.sleep(0.5)


def boot_pair(program, tmp, args=((), ())):
    """Units A and B on an air port of their own, each with its own further program arguments."""
    air = air_address()
    units = [Unit(program, os.path.join(tmp, name),
                  args=["--air", air, "--capture", os.path.join(tmp, f"{name}.pcap"), *more])
             for name, more in zip(("A", "B"), args)]
    for u in units:
        if not u.wait_ready(timeout=120):
            for v in units:
                v.stop()
            raise SystemExit("a unit did not start:\n" + u.out[-4000:])
    for u in units:
        application_ready(u)
    KEEP.extend(zip(units, (os.path.join(tmp, "A.console"), os.path.join(tmp, "B.console"))))
    return units


def captured(tmp, name, count, timeout=30):
    """A's WSMP frames once the capture holds at least `count` of them."""
    deadline = time.monotonic() + timeout
    while True:
        frames = tshark_wsm(os.path.join(tmp, f"{name}.pcap"))
        if len(frames) >= count or time.monotonic() > deadline:
            return frames
        time.sleep(0.5)


def members(program, converter, tmp):
    a, b = boot_pair(program, tmp)
    try:
        for form, psid, length, msg_id, pdu, named in MEMBERS:
            mark = start_receiver(b, f"rx{form} {psid}")
            sent = run(a, f"tx{form} {psid} 12 18 {BROADCAST} 0 1", "executed successfully", 60)
            rx = end_of_window(b, mark)
            check(f"wsm data len = {length}" in rx, f"rx{form}: wsm data len = {length}", rx)
            check(f"message_id = {msg_id}" in rx, f"rx{form}: message_id = {msg_id}", rx)
            for line in named:
                check(any(line in l for l in lines_of(rx)), f"rx{form} prints {line!r}", rx)
            sample = sample_printout(sent, form)
            got = received_printouts(rx, form)
            check(len(sample) > 3 and "message_id = 0" in sample, f"tx{form} prints its sample", sent)
            check(len(got) == 1 and without_id(got[0]) == without_id(sample),
                  f"rx{form}'s print-out is tx{form}'s sample", "\n".join(got[0] if got else []) + "\n---\n" +
                  "\n".join(sample))
        frames = captured(tmp, "A", len(MEMBERS))
        check(len(frames) == len(MEMBERS), f"A's capture holds {len(MEMBERS)} WSMP frames", str(len(frames)))
        for (form, psid, length, msg_id, pdu, _), (got_psid, ies, got_length, payload) in zip(MEMBERS, frames):
            check(ies == ["b2", "0c", "92"], f"{form}: channel 178, rate 12, 18 dBm", str(ies))
            check(got_psid == f"0x{psid:08x}", f"{form}: wsmp.psid {hex(psid)}", str(got_psid))
            check(got_length == length == len(payload), f"{form}: WSM length {length}", f"{got_length} {len(payload)}")
            problem = reads_back(converter, pdu, payload)
            check(problem is None, f"{form}: asn1c reads the payload back", problem or "")
            check(message_id_of(converter, payload) == msg_id, f"{form}: messageId {msg_id}")
    finally:
        a.stop()
        b.stop()


def wsm_table(unit):
    """dot3_show_mib's handle and the lines of its WSM table."""
    text = run(unit, "dot3_show_mib", "*** Available entry ***", 30)
    lines = lines_of(text)
    handle = re.search(r"wme_init success, handle = \d+", text)
    handle = handle.group(0) if handle else text[:300]
    try:
        at = lines.index("*** Wsm entry ***")
        end = lines.index("*** Available entry ***", at)
        return handle, [l for l in lines[at + 1:end] if l]
    except ValueError:
        return handle, None


def bsm(program, converter, tmp):
    a, b = boot_pair(program, tmp)
    try:
        # Five BSMs, 200 ms apart, each printed by B.
        mark = start_receiver(b, "rxBsm 123")
        sent = run(a, f"txBsm 123 12 18 {BROADCAST} 200 5", "cmd_txBsmPartIIStatus command executed successfully.", 60)
        rx = end_of_window(b, mark)
        tx_lines = lines_of(sent)
        order = ["BSM Encode Data:", "message_id = 0", "[BSM] Encoded success...",
                 *[f"wsm_send success count: {n}" for n in range(1, 6)],
                 "cmd_txBsmPartIIStatus command executed successfully."]
        at = [tx_lines.index(l) if l in tx_lines else -1 for l in order]
        check(-1 not in at and at == sorted(at), "txBsm's lines in order", sent)
        check(any(l.startswith("wme_init success, handle = ") for l in tx_lines), "txBsm opens a handle", sent)
        sample = sample_printout(sent, "Bsm")
        check(not any("curr_gps_status" in l for l in sample), "the sample has no current GNSS status line", sent)
        got = received_printouts(rx, "Bsm")
        check(len(got) == 5 and all(without_id(g) == without_id(sample) for g in got),
              "B prints the sample five times", rx)
        rx_lines = lines_of(rx)
        check(rx_lines.count("wsm_recv success") == 5 and rx_lines.count("wsm data len = 95") == 5
              and rx_lines.count("BSM PER decoding...") == 5 and rx_lines.count("message_id = 20") == 5,
              "five frames received and decoded", rx)
        check(any(l.startswith("partII[0].vse->") for l in rx_lines) and WINDOW_END in rx_lines, "vse lines, then the window's end", rx)
        frames = captured(tmp, "A", 5)
        check(len(frames) == 5, "A's capture holds five WSMP frames", str(len(frames)))
        for psid, ies, length, payload in frames:
            check(psid == "0x0000007b" and length == 95 == len(payload), "psid 0x7b, WSM length 95", f"{psid} {length}")
            check(ies == ["b2", "0c", "92"], "channel 178, rate 12, 18 dBm + 128", str(ies))
        if frames:
            problem = reads_back(converter, "BasicSafetyMessage", frames[0][3])
            check(problem is None, "asn1c reads the BSM back", problem or "")
            check(message_id_of(converter, frames[0][3]) == 20, "asn1c: messageId 20")
        captured_before = len(frames)

        # The failure table, on A: command line, lines it prints, lines it must not print.
        usage_tx = "txBsm <psid> <data_rate> <tx_power> <dest_mac> <interval> <num>"
        usage_rx = "rxBsm <psid>"
        init = "wme_init success, handle = "
        table = [
            ("txBsm 123 12 18", [usage_tx, "txBsm 123 6 18 FF:FF:FF:FF:FF:FF 1000 2"], [init]),
            (f"txBsm 123 12 18 {BROADCAST} 200 5 6", [usage_tx], [init]),
            ("rxBsm", [usage_rx, "rxBsm 123"], [init]),
            ("rxBsm 1 2", [usage_rx], [init]),
            ("txBsm 123 12 18 FF-FF-FF-FF-FF-FF 200 5", ["peerMacAddress invalid..."], [init]),
            (f"txBsm 123 12 18 {BROADCAST} 1001 1", [usage_tx], [init]),
            (f"txBsm 123 12 18 {BROADCAST} 0 10001", [usage_tx], [init]),
            (f"txBsm 123 12 18 {BROADCAST} -1 1", [usage_tx], [init]),
            (f"txBsm 123 7 18 {BROADCAST} 0 1", [init, "wsm_send = -1"], ["wsm_send success count: 1"]),
        ]
        for line, wanted, unwanted in table:
            got_lines = lines_of(run(a, line, wanted[-1], 30))
            got_lines = [l.replace(PROMPT, "") for l in got_lines]
            for w in wanted:
                check(any(w in l for l in got_lines), f"{line!r} prints {w!r}", "\n".join(got_lines))
            for u in unwanted:
                check(not any(l.startswith(u) for l in got_lines), f"{line!r} prints no {u!r}", "\n".join(got_lines))
        # A PSID another handle holds.
        handle = re.search(r"wme_init success, handle = (\d+)", run(a, "dot3_test_init", "handle = ", 30))
        handle = handle.group(1) if handle else "1"
        run(a, f"dot3_wsm_serv_create {handle} 123")
        held = lines_of(run(a, "rxBsm 123", "wme_wsm_service = ", 30))
        check("wme_wsm_service = -5" in held, "a PSID held by another handle: -5", "\n".join(held))
        time.sleep(1)
        check(len(captured(tmp, "A", 0, 0)) == captured_before, "the failures send nothing")

        # A quiet window.
        mark = start_receiver(b, "rxBsm 123")
        quiet = lines_of(end_of_window(b, mark))
        n = quiet.count("wsm_recv = -3")
        check(8 <= n <= 11 and WINDOW_END in quiet, f"a quiet window: {n} lines of wsm_recv = -3, then its end",
              "\n".join(quiet))

        # Zero-filled WSMs on the receiver's PSID end the window at once, for "123" and for "?"
        # (PSID 0: typed at the shell, not a usage request).
        for line, psid in (("rxBsm 123", 123), ("rxBsm ?", 0)):
            mark = start_receiver(b, line)
            started = time.monotonic()
            run(a, f"dot3_wsm_send {handle} {psid} 1 178 12 18 {BROADCAST} 20 100 3")
            out = end_of_window(b, mark)
            got_lines = lines_of(out)
            check("wsm data len = 20" in got_lines and "decode error..." in got_lines and WINDOW_END in got_lines,
                  f"{line}: zero-filled WSMs end the window", out)
            check(got_lines.count("wsm data len = 20") == 1 and time.monotonic() - started < 4.5,
                  f"{line}: at the first of them", out)
            check(usage_rx not in got_lines, f"{line}: no usage", out)
        # The link holds handle 1 on B: with every receiver's handle released, the table's own
        # is 2, and no WSM service is left.
        mib_after = wsm_table(b)
        check(mib_after == ("wme_init success, handle = 2", []), "no handle or WSM service left on B",
              str(mib_after))
    finally:
        a.stop()
        b.stop()


def main():
    program, converter, section = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as tmp:
        {"members": members, "bsm": bsm}[section](program, converter, tmp)
        keep = os.environ.get("J2735_AIR_KEEP")
        if keep:
            for unit, path in KEEP:
                with open(path, "w") as f:
                    f.write(unit.out)
            subprocess.run(["cp", "-r", tmp, keep])
    return verdict(f"j2735 air {section}")


if __name__ == "__main__":
    sys.exit(main())
