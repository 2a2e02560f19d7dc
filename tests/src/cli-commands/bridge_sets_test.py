"""The serial-bridge and Bluetooth command sets on a board fitted with the bridge
("board_serial_bridge=1"): the console on a pty, Telnet1 and Telnet2 through Debian's telnet
client, and the Bluetooth module's far end on a pty of the launcher (--bt-link), where the test
plays the connected peer and reads every byte the module receives."""

import os
import select
import sys
import tempfile
import time


HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import commands_test as ct  # noqa: E402  (the sessions and the unit's boot)
from commands_test import check, lines_of  # noqa: E402
from sets_test import run_rows  # noqa: E402
from stationfw_unit import unit_address, wait_listening, write_bootparams  # noqa: E402

ALL = ("U", "T1", "T2")

# (instances, line typed, lines expected)
ROWS = [
    (ALL, "spi2uart tx", ["Error! not enough arguments", "usage  : spi2uart_tx [hex byte#0] [byte#1]..[byte#N-1]",
                          "Example: spi2uart_tx 12 fb ca 44 66"]),
    (ALL, "spi2uart rx", ["spi2uart_rx [num_of_bytes]"]),
    (("U",), "spi2uart rx 129", ["size_to_rx = 129", "Error! Max size_to_rx is 128"]),
    (("U",), "spi2uart echo", ["spi2uart echo [0|1]"]),
    (("U",), "spi2uart echo 1 2", ["spi2uart echo [0|1]"]),
    (("U",), "spi2uart baudrate_set", ["Error! not enough arguments", "usage: spi2uart_baudrate_set [baudrate]"]),
    (("U",), "spi2uart loopback_set", ["SPI2UART internal loopback set", " usage:spi2uart_loopback_set <1/0>"]),
    (("U",), "spi2uart const_tx_test_set", ["SPI2UART constant Tx test set",
                                           " usage:spi2uart_const_tx_test_set <1/0>"]),
    (ALL, "bt name_set", ["Bad argument[0]. usage: bt name_set <dev_name>"]),
    (("U",), "bt name_set a b", ["Bad argument[2]. usage: bt name_set <dev_name>"]),
    (("U",), "bt notify", ["Bad argument[0]. usage: bt notify <d|e>"]),
]


class Peer:
    """The module's far end: bytes written here the module sends; what it receives comes out."""

    def __init__(self, link):
        self.fd = os.open(link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.got = b""

    def send(self, data):
        os.write(self.fd, data)

    def sees(self, data, timeout=30):
        """Whether `data` comes out within the time; what came up to it is consumed."""
        deadline = time.monotonic() + timeout
        while data not in self.got and time.monotonic() < deadline:
            if select.select([self.fd], [], [], 0.2)[0]:
                self.got += os.read(self.fd, 4096)
        found = data in self.got
        if found:
            self.got = self.got[self.got.index(data) + len(data):]
        return found


def serial_bridge(u, peer):
    # The snapshot first: its page switches leave nothing in the receive FIFO for the rx below.
    out = u.run("spi2uart registers_get")
    names = ["UART_LCR", "UART_LSR", "UART_MCR", "UART_MSR", "UART_IER", "UART_IIR", "UART_EFR", "UART_DLH",
             "UART_DLL"]
    got = lines_of(out)
    check(got[:2] == ["SPI2UART registers snapshot:", "==========================="]
          and all(any(l.startswith(n + " = 0x") for l in got) for n in names) and "TXLVL 64" in got
          and any(l.startswith("EFCR  = 0x") for l in got), "registers_get prints the snapshot", out)
    out = u.run("spi2uart registers_set 1")
    check(lines_of(out) == [""] or all(not l for l in lines_of(out)), "registers_set with one word prints nothing", out)
    out = u.run("spi2uart open")
    check("SPI2UART device opened successfully." in lines_of(out), "spi2uart open", out)
    out = u.run("spi2uart rx 0")
    check("Data received (len = 0) =" in lines_of(out), "rx 0 reads nothing", out)

    # Loopback: what goes out comes back in.
    out = u.run("spi2uart loopback_set 1")
    check("SPI2UART HW successfully set to loopback mode = 1" in lines_of(out), "loopback_set 1", out)
    out = u.run("spi2uart tx 12 fb")
    check(["12", "fb"] == [l for l in lines_of(out) if l in ("12", "fb")]
          and "uart_over_spi_tx successfully written to BT UART, len=2" in lines_of(out), "tx 12 fb", out)
    out = u.run("spi2uart rx 2")
    check("Data received (len = 2) =" in lines_of(out) and "12 " in out.split("\n") and "fb " in out.split("\n"),
          "rx 2 reads back 12 and fb", out)
    u.run("spi2uart loopback_set 0")
    out = u.run("spi2uart tx 12 zz")
    check("uart_over_spi_tx successfully written to BT UART, len=1" in lines_of(out), "tx 12 zz sends one byte", out)
    check(peer.sees(b"\x12"), "the module receives 0x12")

    # Echo: what the peer sends comes back to it; the commands that share the port refuse.
    out = u.run("spi2uart echo 1")
    check("UART over SPI echo set ON" in lines_of(out), "echo 1", out)
    peer.send(b"hello peer")
    check(peer.sees(b"hello peer"), "the echo thread sends the peer's bytes back")
    for line, refusal in (("spi2uart rx 4", "Can not receive while echo is on"),
                          ("spi2uart tx 1", "Can not transmit while echo is on"),
                          ("spi2uart registers_get", "Can not read the registers while echo is on"),
                          ("spi2uart registers_set 7 1", "Can not write the registers while echo is on"),
                          ("spi2uart const_tx_test_set 1", "Can not run the constant Tx test while echo is on")):
        out = u.run(line)
        check(refusal in lines_of(out), f"'{line}' refuses while echo is on", out)
    out = u.run("spi2uart echo 1")   # the running thread stays
    peer.send(b"again")
    check(peer.sees(b"again"), "a second echo 1 keeps the running echo")
    out = u.run("spi2uart echo 0")
    check("UART over SPI echo set OFF" in lines_of(out), "echo 0", out)
    peer.send(b"quiet")
    out = u.run("spi2uart rx 5")
    check([l for l in out.split("\n") if l in ("71 ", "75 ", "69 ", "65 ", "74 ")] == ["71 ", "75 ", "69 ", "65 ", "74 "],
          "after echo 0 the bytes stay for rx", out)
    out = u.run("spi2uart statistics counters")
    check("Bluetooth SPI2UART (Diff) statistics:" in lines_of(out)
          and any(l.startswith("received_bytes_counter") for l in lines_of(out)), "statistics counters", out)

    out = u.run("bt name_set unit7")
    check(peer.sees(b"AT+AB DefaultLocalName unit7\r\n"), "bt name_set reaches the module", out)


def main():
    tmp = tempfile.mkdtemp(prefix="bridge-")
    state = os.path.join(tmp, "a")
    address = unit_address()
    params = write_bootparams(state, address, extra=["board_serial_bridge=1", "bt_dev_name=boot7"])
    link = os.path.join(tmp, "bt-peer")
    child = ct.spawn_unit(state, ["--bootparams", params, "--bt-link", link])
    sessions = {}
    with ct.driven("unit", child, sessions):
        ct.wait_booted(child)
        peer = Peer(link)
        check(peer.sees(b"AT+AB DefaultLocalName boot7\r\n"), "the start-up names the module from bt_dev_name")
        wait_listening(address, 23)
        wait_listening(address, 1123)
        console = ct.Session("U", child)
        sessions.update({"U": console, "T1": ct.telnet(address, 23), "T2": ct.telnet(address, 1123)})
        run_rows(sessions, ROWS)
        serial_bridge(console, peer)
    ct.report(tmp)


if __name__ == "__main__":
    main()
