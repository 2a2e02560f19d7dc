#!/usr/bin/env python3
"""The TIM, SRM and SSM demonstration commands between two units on one air port: "rx<X> 123"
typed on B's console, "tx<X> 123 ..." on A's; B prints the frame's length and the record, tshark
shows a WSMP frame on PSID 123 in A's capture for each, and asn1c's converter reads its payload
as a MessageFrame whose XER encodes back to the same bytes (the SSM's bytes whole)."""

import json
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from stationfw_unit import Unit  # noqa: E402

SSM = bytes.fromhex("001E23680AC0FFFFFE03FFFFFFFFFC0F98C4C8CCD3FFFACF2DFF91E3FD7FC05607FFFFFFFB80")
# form, frame length, first bytes, message id, lines of the print-out between header and close
MEMBERS = [("Tim", 110, bytes.fromhex("001F6B"), 31, 42),
           ("Srm", 109, bytes.fromhex("001D"), 29, 34),
           ("Ssm", 38, SSM, 30, 30)]
REGISTERED = "Receiving UDP command packet..."   # the application entry's last step


def converter_round_trip(converter, frame, tmp):
    """asn1c reads frame as a MessageFrame (constraints checked) and encodes its XER back."""
    per = os.path.join(tmp, "frame.per")
    xer = os.path.join(tmp, "frame.xer")
    with open(per, "wb") as f:
        f.write(frame)
    r = subprocess.run([converter, "-c", "-p", "MessageFrame", "-iper", "-oxer", per], capture_output=True)
    if r.returncode != 0:
        return None, r.stderr.decode(errors="replace")
    with open(xer, "wb") as f:
        f.write(r.stdout)
    back = subprocess.run([converter, "-p", "MessageFrame", "-ixer", "-oper", xer], capture_output=True)
    return back.stdout, r.stdout.decode(errors="replace")


def main():
    program, converter = sys.argv[1], sys.argv[2]
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)
        return ok

    with tempfile.TemporaryDirectory() as tmp:
        air = f"239.{random.randint(1, 250)}.{random.randint(1, 250)}.{random.randint(1, 250)}:{random.randint(20000, 60000)}"
        links = os.path.join(tmp, "links")
        open(links, "w").close()
        units = [Unit(program, os.path.join(tmp, name),
                      args=["--air", air, "--capture", os.path.join(tmp, f"{name}.pcap"), "--links", links])
                 for name in ("A", "B")]
        a, b = units
        try:
            for u in units:
                if not (u.wait_ready(timeout=120) and u.read_until(REGISTERED, 0, timeout=120)):
                    raise RuntimeError("a unit did not start:\n" + u.out)
            for form, length, head, message_id, printed in MEMBERS:
                mark_b = len(b.out)
                b.send(f"rx{form} 123\n")
                if not check(b.read_until("waiting 5s to recv wsm packets", mark_b, timeout=60), f"rx{form} waits"):
                    continue
                mark_a = len(a.out)
                a.send(f"tx{form} 123 12 18 FF:FF:FF:FF:FF:FF 0 1\n")
                check(a.read_until(f"cmd_tx{form} command executed successfully.", mark_a, timeout=60),
                      f"tx{form} ends")
                check(b.read_until("wme_wsm_service to del success", mark_b, timeout=60), f"rx{form} window closes")
                got = b.out[mark_b:]
                check(f"wsm data len = {length}" in got, f"rx{form} tells the length {length}")
                if form == "Tim":
                    check(f"size: {length} " in got, "rxTim dumps its input")
                header = f"=========={form.upper()} Message=========="
                if check(header in got, f"rx{form} prints the record"):
                    record = got[got.index(header) + len(header):].split("===============================")[0]
                    lines = [l for l in record.replace("\r", "").split("\n") if l]
                    check(len(lines) == printed, f"rx{form} record of {len(lines)} lines")
                    check(f"message_id = {message_id}" in lines, f"rx{form} message id")
        finally:
            for u in units:
                u.stop()

        listed = subprocess.run(["tshark", "-r", os.path.join(tmp, "A.pcap"), "-Y", "wsmp", "-T", "json", "-x"],
                                capture_output=True, text=True)
        frames = json.loads(listed.stdout or "[]")
        psids = subprocess.run(["tshark", "-r", os.path.join(tmp, "A.pcap"), "-Y", "wsmp", "-T", "fields",
                                "-e", "wsmp.psid"], capture_output=True, text=True).stdout.split()
        check(len(frames) == len(MEMBERS), f"tshark lists {len(frames)} WSMP frames")
        check(psids == ["0x0000007b"] * len(MEMBERS), f"tshark's PSIDs {psids}")
        for (form, length, head, _, _), f in zip(MEMBERS, frames):
            wsmp = bytes.fromhex(f["_source"]["layers"]["wsmp_raw"][0])
            payload = wsmp[-length:]
            check(wsmp[-length - 1] == length, f"{form}: the WSM's length field")
            check(payload.startswith(head), f"{form}: frame begins {payload[:len(head)].hex()}")
            if form == "Tim":
                check(b"12345678" in payload, "TIM holds the packet id's digits")
            back, xer = converter_round_trip(converter, payload, tmp)
            check(back == payload, f"{form}: asn1c's XER encodes back to the same bytes\n{xer}")

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
