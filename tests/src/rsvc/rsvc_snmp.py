"""net-snmp's tools against a unit's remote-service group, and the one Set they cannot send: a
Counter64 binding, in a v2c SetRequest encoded here."""

import socket
import subprocess

RSVC = ".1.3.6.1.4.1.99917.1.7"
DEST = RSVC + ".2.1"
FWD = RSVC + ".3.2.1"
BRIDGE = RSVC + ".3.3"


class Agent:
    def __init__(self, community, port):
        self.community, self.port = community, port

    def tool(self, name, address, *args):
        r = subprocess.run([name, "-v2c", "-c", self.community, "-On", "-t", "3", "-r", "0",
                            f"udp:{address}:{self.port}", *args], capture_output=True, text=True, timeout=60)
        return r.stdout + r.stderr

    def counter64_set(self, address, oid, value):
        """A v2c SetRequest of one Counter64 binding; the answer's error status."""
        binding = tlv(0x30, ber_oid(oid) + ber_int(0x46, value))
        pdu = tlv(0xA3, ber_int(0x02, 4711) + ber_int(0x02, 0) + ber_int(0x02, 0) + tlv(0x30, binding))
        message = tlv(0x30, ber_int(0x02, 1) + tlv(0x04, self.community.encode()) + pdu)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.settimeout(5)
            s.sendto(message, (address, self.port))
            answer = s.recv(2048)
        # The answer's PDU: request id, then the error status (a one-byte INTEGER).
        at = answer.index(b"\xa2")
        at += 2 if answer[at + 1] < 128 else 2 + (answer[at + 1] & 0x7F)
        at += 2 + answer[at + 1]   # request id
        return answer[at + 2]


def tlv(tag, body):
    n = len(body)
    length = bytes([n]) if n < 128 else bytes([0x81, n]) if n < 256 else bytes([0x82, n >> 8, n & 0xFF])
    return bytes([tag]) + length + body


def ber_int(tag, value):
    body = value.to_bytes(max(1, (value.bit_length() + 8) // 8), "big", signed=False)
    return tlv(tag, body)


def ber_oid(text):
    arcs = [int(a) for a in text.strip(".").split(".")]
    body = bytearray([40 * arcs[0] + arcs[1]])
    for arc in arcs[2:]:
        chunk = [arc & 0x7F]
        while arc > 0x7F:
            arc >>= 7
            chunk.insert(0, 0x80 | (arc & 0x7F))
        body += bytes(chunk)
    return tlv(0x06, bytes(body))
