#!/usr/bin/python3
"""The radio commands over the MAC, the WLAN MIB, the channel-busy monitor, RX out-of-band
measurement and the V2X radio service, typed at the consoles of two booted units on one air
group, each with a capture; tshark judges what went out. A sends with "wlan_send" on interface 2
(interface 1 runs channel switching from the WAVE stack's start, and the generator's frames name
no channel, which a switching interface refuses); B counts what it received. Refusals and usages
are rows of one table; the WLAN MIB file is read on the host.

Usage: radio_air_test.py STATIONFW"""

import os
import random
import re
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from air_checks import Failures, tshark  # noqa: E402
from stationfw_unit import Unit  # noqa: E402

BROADCAST = "ff:ff:ff:ff:ff:ff"
PATTERN = "01:02:" + ":".join(["a5"] * 100)   # the protocol identifier and the whole payload
USAGE_RXOOB = "Calculates RSSI and EVM from a set of received packets in"

# (unit, line typed, lines expected): each expected line stands whole in the answer.
ROWS = [
    ("A", "tx rate 2 10", ["invalid rate, not in [6,9,12,18,24,36,48,54,72,96,108]", "datarate units are 500Kbps"]),
    # 268's low byte is 12: the whole number is judged.
    ("A", "tx rate 2 268", ["invalid rate, not in [6,9,12,18,24,36,48,54,72,96,108]"]),
    # 108 passes the command's check; a 10 MHz channel's rate table ends at 54 (27 Mb/s).
    ("A", "tx rate 2 108", ["cli_tx_tfc_rate: mib_set_wlanDefaultTxDataRate failed"]),
    ("A", "tx rate 2 54", []),
    ("A", "tx rate 2", ["Tx rate 54"]),
    ("A", "tx rate", ["Not enough parameters"]),
    ("A", "tx rate 3 12", ["Invalid wlan interface index, valid indices {1,...,2}"]),
    ("A", "tx rate 2 12", []),
    ("A", "chan power", ["Invalid arguments"]),
    ("A", "chan power 2 15", ["TX power: 15"]),
    ("A", "chan freq 2", ["Chan freq: 5920"]),
    ("A", "wlan_mac 3", ["Invalid WLAN interface index"]),
    ("A", "wlan_mac", ["Invalid parameters number"]),
    ("A", "get_wlan_frame_cnt", ["Invalid parameters number"]),
    ("A", "get_wlan_frame_cnt 0", ["Invalid wlan interface index, valid indices {1,...,2}"]),
    # The command's limit is the longest payload the V2X service sends on its socket (2308 bytes
    # behind the EtherType, EPD being on): a longer one is refused by the command's own check alone.
    ("A", "wlan_send 2 aa 4096 1 0", ["Message length should not exceed 2308 bytes"]),
    ("A", "wlan_send 2 aa 2309 1 0", ["Message length should not exceed 2308 bytes"]),
    ("A", "wlan_send 2 a5 100 0 0", ["Invalid number of packets (count=0)"]),
    ("A", "wlan_send 3 a5 100 1 0", ["Invalid interface 3"]),
    ("A", "wlan_send 2 a5 100 1 -1", ["Invalid delay -1"]),
    ("A", "wlan_send 2 a5 100", ["Invalid patameters"]),
    # A pattern is one byte: a longer one is refused, never cut to its low byte.
    ("A", "wlan_send 2 1a5 100 1 0", ["Invalid pattern 1a5"]),
    ("A", "channel_busy_stats 3", ["if index out of range"]),
    ("A", "channel_busy_stats", ["Accumulated number of symbols above sensitivity threshold",
                                 "usage: channel_busy_stats <If(1/2)>"]),
    ("A", "rxoob 2", ["Bad argument[1](rxoob 2). usage: rxoob <ifindex> <num of samples> <timeout value>"]),
    # No sample at all would divide by zero: the count is refused with the usage.
    ("A", "rxoob 2 0 1", [USAGE_RXOOB, "num of samples: from  1 to 100"]),
    ("A", "rxoob 2 101 1", [USAGE_RXOOB]),
    ("A", "dcc_monitor 2 100", ["Wrong parameters number"]),
    ("A", "dcc_cbr_show", ["CH#0: CBR:0", "CH#1: CBR:0"]),
    ("A", "tx div mode", ["WLAN TX diversity: Disabled, CSD: 2"]),
    ("A", "tx div mode 257", ["Set TX diversity mode and CSD(optional)", "CSD: from 0 to 4"]),
    ("A", "tx div mode 1 5", ["CSD: from 0 to 4"]),
    ("A", "rx div mode", ["WLAN RX diversity: Disabled"]),
    ("A", "rx div mode 1", []),
    ("A", "rx div mode", ["WLAN RX diversity: Enabled"]),
    ("A", "rx div mode 0", []),
    ("A", "pant_lut_dbm8_set 5 1,2", ["invalid index 4"]),
    # A refused number is shown whole (never as an int it wrapped to), a word as typed.
    ("A", "pant_lut_dbm8_set 9999999999 1,2", ["invalid index 9999999998"]),
    ("A", "pant_lut_dbm8_set x 1,2", ["invalid index x"]),
    ("A", "wlan_send 9999999999 a5 100 1 0", ["Invalid interface 9999999999"]),
    ("A", "wlan_send 2 a5 100 1 4294967296", ["Invalid delay 4294967296"]),
    ("A", "wlan_send 2 a5 100 4294967297 0", ["Invalid number of packets (count=4294967297)"]),
    ("A", "set_low_TX_power_mode 4294967297 1", ["Invalid inteface number (4294967297)"]),
    ("A", "pant_lut_dbm8_set 1 1,2", ["error parsing LUT"]),
    ("A", "set_low_TX_power_mode 2", ["Invalid parameters number", "usage: set_low_TX_power_mode <If(1/2)> <enabled(0/1)>"]),
    ("A", "set_low_TX_power_mode 3 1", ["Invalid inteface number (3)"]),
    ("A", "set_low_TX_power_mode 2 0", ["Channel already configured with state disabled"]),
    ("A", "stats ?", ["Wlan statistics display, divided to three categories SW, MAC and PHY", "usage: stats"]),
    ("A", "mibconf save Wlan", ["Unsupported module"]),
    ("A", "config_all", ["Wrong number of parameters"]),
    ("A", "ant_conn 2", ["Antenna type GNSS is unsupported"]),   # this board senses no GNSS antenna
    ("A", "ant_conn 3", ["Invalid antenna id"]),
    ("A", "ant_conn 0 1", ["Invalid parameters number"]),
    ("A", "config_all 3", ["Invalid wlan interface index, valid indices {1,...,2}"]),
    ("A", "read_wfp ?", ["Read WFP", "usage: read_wfp <if 1/2>"]),
    ("A", "read_wfp", ["Wrong number of parameters"]),
    ("A", "read_wfp 3", ["Invalid wlan interface index, valid indices {1,...,2}"]),
    ("A", "dcoc_all ?", ["Read average DC at WFP", "usage: chan dcoc read all <if 1/2> <Gain>",
                         "notice: gain must be in hex-decimal"]),
    ("A", "dcoc_all 1", ["argc fail 1"]),
    ("A", "chan dcoc read all 1 1b 2", ["argc fail 3"]),
    ("A", "chan dcoc read all 0 1b", ["Invalid wlan interface index, valid indices {1,...,2}"]),
    ("A", "dcoc_all 1 1g", ["Invalid gain 1g"]),
    ("A", "rx_iq_imbalance_b0 ?", ["Perform RX IQ imbalance calibration", "usage: rx_iq_imbalance <If(1/2)>"]),
    ("A", "rx_iq_imbalance_b0", ["Invalid parameters number"]),
    ("A", "rx_iq_imbalance_b0 1 2", ["Invalid parameters number"]),
    ("A", "rx_iq_imbalance_b0 3", ["Invalid wlan interface index, valid indices {1,...,2}"]),
]

# DC-correction DAC pairs (real in the low byte, imaginary in the high) written to both presets of
# interface 1's transceiver channel (page 0x10): far enough from any optimum that the PHY's DC
# sums saturate, so each reading is exact: -32768 or 32767 over 32 samples.
DAC_WRITES = [("1070", "6464"), ("1078", "6464"),   # HIGH: +100/+100
              ("1074", "9c9c"), ("107c", "9c9c"),   # MID: -100/-100
              ("1076", "9c9c"), ("107e", "9c9c")]   # LOW: -100/-100
# -32768 x 6,000,000 / (5120 x 32) = -1,200,000 uV, halved outside calibration; 32767 gives 1,199,963.
DC_ROWS = [
    # The long-term average keeps its sign (the low 32 bits as the signed value they hold).
    ("read_wfp 1", ["LOW/0: entry(27) real(-600000[mV]) img(-600000[mV])"]),
    ("dcoc_wfp 1", ["WFP: real -600[mV] img -600[mV]"]),
    ("dcoc_all 1 1b", ["WFP: real -600[mV] img -600[mV]", "LNA_OFF_MIXER_OFF: real 1199[mV] img 1199[mV]",
                       "LNA_ON_MIXER_OFF: real -1200[mV] img -1200[mV]"]),
    ("chan dcoc read all 1 22", ["WFP: real -600[mV] img -600[mV]", "LNA_OFF_MIXER_OFF: real -1200[mV] img -1200[mV]",
                                 "LNA_ON_MIXER_OFF: real -1200[mV] img -1200[mV]"]),
    # Entry 0 of the table holds nothing; past the 35 entries the read is refused.
    ("dcoc_all 1 0", ["WFP: real -600[mV] img -600[mV]", "LNA_OFF_MIXER_OFF: real 0[mV] img 0[mV]",
                      "LNA_ON_MIXER_OFF: real -1200[mV] img -1200[mV]"]),
    ("dcoc_all 1 ff", ["WFP: real -600[mV] img -600[mV]", "cli_dcoc_read_all: dcoc_high_mid_table_to_user failed"]),
]


def lines_of(text):
    return [l.rstrip() for l in text.replace("\r", "").split("\n")]


LOG_LINE = re.compile(r"<\d>\d+: ")   # a syslog line on the console, which may come at any time


def answer(unit, line, timeout=30):
    """The lines the command printed (its echo, the prompt and log lines left out). A line ending
    in '?' prints its usage and a prompt before the line's end brings the next."""
    out = unit.command(line, timeout=timeout, prompts=2 if line.endswith("?") else 1)
    got = lines_of(out)
    return [l for l in got if l and l != line and not l.startswith("jiq>") and not LOG_LINE.match(l)]


def number_after(text, label):
    m = re.search(re.escape(label) + r"\s+(-?\d+)\s+(-?\d+)", text)
    return (int(m.group(1)), int(m.group(2))) if m else None


def rx_count(unit, ifx):
    got = answer(unit, f"get_wlan_frame_cnt {ifx}")
    m = [re.fullmatch(r"\[[A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d \d{4}\] Rx count is (\d+)", l) for l in got]
    m = [x for x in m if x]
    return int(m[0].group(1)) if m else None


def main():
    program = sys.argv[1]
    failures = Failures()
    check = failures.check

    with tempfile.TemporaryDirectory() as tmp:
        air = f"239.{random.randint(1, 250)}.{random.randint(1, 250)}.{random.randint(1, 250)}:{random.randint(20000, 60000)}"
        cap = {n: os.path.join(tmp, f"{n}.pcap") for n in "AB"}
        states = {n: os.path.join(tmp, n) for n in "AB"}
        a, b = units = [Unit(program, states[n], args=["--air", air, "--capture", cap[n]]) for n in "AB"]
        try:
            for u in units:
                if not u.wait_ready(timeout=120):
                    raise RuntimeError("a unit did not start:\n" + u.out)
            for name, line, expected in ROWS:
                got = answer({"A": a, "B": b}[name], line)
                check(all(e in got for e in expected) and (expected or not got), f"{name} '{line}': {expected}", got)

            # The DSRC antennas through the WLAN MIB's antenna row: its status word.
            got = answer(a, "ant_conn 1")
            check(len(got) == 1 and re.fullmatch(r"Antenna type DSRC_2 is (unsupported|connected|disconnected|shorted|"
                                                 r"in invalid state)", got[0]),
                  "ant_conn 1", got)

            # The generator: 20 broadcast frames of 0x0102 with the pattern at the set rate and power.
            mac = answer(a, "wlan_mac 2")
            check(len(mac) == 1 and re.fullmatch(r"MAC address: ([0-9a-f]{2}:){5}[0-9a-f]{2}", mac[0]), "wlan_mac 2", mac)
            a_addr = mac[0].split(": ", 1)[1] if mac else ""
            before = rx_count(b, 2)
            a.command("stats")
            got = answer(a, "wlan_send 2 a5 100 20 5", timeout=60)
            check(got == ["Will send 20 frames, 100 length each over channel B, with pattern A5. "
                          "Delay between packets is 5 ms", "Done"], "wlan_send 2 a5 100 20 5", got)
            time.sleep(1)
            sent = tshark(cap["A"], f"frame contains {PATTERN}", "wlan.da", "wlan.sa", "radiotap.datarate",
                          "radiotap.txpower", "radiotap.channel.freq")
            check(len(sent) == 20 and all(r == [BROADCAST, a_addr, "6", "15", "5920"] for r in sent),
                  "A's capture: 20 broadcasts from A's interface 2 at 6 Mb/s and 15 dBm on 5920 MHz", sent)
            heard = tshark(cap["B"], f"frame contains {PATTERN} && wlan.sa == {a_addr}", "frame.number")
            check(len(heard) == 20, "B's capture: the 20 frames received", heard)
            after = rx_count(b, 2)
            check(before is not None and after is not None and after - before >= 20,
                  f"B's receive counter grows by the 20 frames: {before} -> {after}")
            # The MAC's frame counts clear when read: each "stats" shows the frames since the last.
            stats_after = a.command("stats")
            tx = number_after(stats_after, "802.11 frame TX:")
            check(tx is not None and tx[1] >= 20 and "--- PHY ---" in stats_after and "PHY PIn (RSSI):" in stats_after,
                  "stats: interface 2's MAC TX count holds the 20 frames", stats_after)

            # The longest payload the command takes goes out whole: a 2,340-byte MPDU, the longest
            # every receiver accepts.
            got = answer(a, "wlan_send 2 aa 2308 1 0", timeout=60)
            check(got == ["Will send 1 frames, 2308 length each over channel B, with pattern AA. "
                          "Delay between packets is 0 ms", "Done"], "wlan_send 2 aa 2308 1 0", got)
            time.sleep(1)
            longest = tshark(cap["A"], "frame contains 01:02:aa:aa:aa:aa", "frame.len", "radiotap.length")
            check([int(r[0]) - int(r[1]) for r in longest] == [2340], "A's capture: one 2,340-byte MPDU", longest)
            heard = tshark(cap["B"], "frame contains 01:02:aa:aa:aa:aa", "frame.len", "radiotap.length")
            check(len(heard) == 1, "B's capture: the frame received", heard)

            # A new frequency and power reach the air.
            check(answer(a, "chan freq 2 5900") == ["Chan freq: 5900"], "chan freq 2 5900")
            check(answer(a, "chan power 2 18") == ["TX power: 18"], "chan power 2 18")
            answer(a, "wlan_send 2 a5 100 1 0")
            time.sleep(1)
            sent = tshark(cap["A"], f"frame contains {PATTERN}", "radiotap.txpower", "radiotap.channel.freq")
            check(sent[-1:] == [["18", "5900"]], "the frame after chan freq/power: 18 dBm on 5900 MHz", sent)
            answer(a, "chan freq 2 5920")

            # The low-power mode: 29 dBm, then the saved power back.
            got = answer(a, "set_low_TX_power_mode 2 1")
            check(got == ["TX low power mode is Enabled for interface 2"], "set_low_TX_power_mode 2 1", got)
            check(answer(a, "chan power 2") == ["TX power: 29"], "low power sets 29 dBm")
            check(answer(a, "set_low_TX_power_mode 2 1") == ["Channel already configured with state enabled"],
                  "low power twice")
            check(answer(a, "set_low_TX_power_mode 2 0") == ["TX low power mode is Disabled for interface 2"],
                  "set_low_TX_power_mode 2 0")
            check(answer(a, "chan power 2") == ["TX power: 18"], "the power is back after low power")

            # RX out-of-band measurement: nothing heard times out; while A sends, the six lines.
            got = answer(b, "rxoob 2 10 2", timeout=30)
            check(got == ["RXOOB timed out"], "rxoob with no traffic", got)
            mark = len(b.out)
            b.send("rxoob 2 10 20\n")
            time.sleep(1.5)
            answer(a, "wlan_send 2 a5 100 40 20", timeout=60)
            b.read_until("EVM max [dBm]:", mark, timeout=40)
            b.read_until("jiq> ", b.out.find("EVM max", mark) if "EVM max" in b.out[mark:] else mark, timeout=10)
            got = lines_of(b.out[mark:])
            labels = ["RSSI min [dBm]:  ", "RSSI avg [dBm]:  ", "RSSI max [dBm]:  ", "EVM min [dBm]:   ",
                      "EVM avg [dBm]:   ", "EVM max [dBm]:   "]
            shown = [next((l for l in got if l.startswith(t)), None) for t in labels]
            check(all(shown), "rxoob while A sends: the six lines", got)
            rssi = [float(l.split(":", 1)[1]) for l in shown[:3] if l]
            check(len(rssi) == 3 and rssi[0] <= rssi[1] <= rssi[2], f"rxoob RSSI min <= avg <= max: {rssi}", got)

            # Channel busy: the whole count, then the growth; the monitor's new settings.
            # B has heard A's frames: its whole count, then what 20 more frames add.
            first = answer(b, "channel_busy_stats 2")
            answer(a, "wlan_send 2 a5 1000 20 5", timeout=60)
            time.sleep(1)
            second = answer(b, "channel_busy_stats 2")
            counts = [int(x[0]) if len(x) == 1 and re.fullmatch(r"\d+", x[0]) else None for x in (first, second)]
            check(None not in counts and counts[0] > 0 and 0 < counts[1], "channel_busy_stats: the count, then its growth",
                  [first, second])
            got = answer(a, "dcc_monitor 2 200 -80")
            check(got == ["Interval:200 msec, threshold:-80 dBm for interface 2"], "dcc_monitor 2 200 -80", got)

            # The configuration summary of interface 2: power 18 dBm is 144 in 1/8 dBm; seven saved
            # frequencies of the 5.9 GHz transceiver; the baseband rows.
            got = answer(a, "config_all 2")
            want = ["CH: cf=5920 bw=10 pa=144", "TX Test Mode: off", "Rx diversity status: disable",
                    "Tx diversity status: disable", "Default data rate(Mbps): 6.000000", "== software package summary ==",
                    "Revision: Unknown debug version", "|                                TSSI#1                                 |",
                    "|INTRVL|SLOPE|INTRCPT|INIT_INTRVL|CTRL_LOW|CTRL_HIGH|FRONT_END|PWR_TOLER|",
                    "| BANDWIDTH |  TX BB  |  RX BB |"]
            freqs = [l for l in got if re.match(r"\|5\d{3}  \|", l)]
            check(all(w in got for w in want) and len(freqs) == 7
                  and sum(1 for l in got if re.match(r"\|(10|20) {9}\|", l)) == 2, "config_all 2", got)

            # Diversity and the WLAN MIB file.
            check(answer(a, "tx div mode 1 3") == [], "tx div mode 1 3")
            check(answer(a, "tx div mode") == ["WLAN TX diversity: Enabled, CSD: 3"], "tx div mode read back")
            answer(a, "tx div mode 0 2")
            got = answer(a, "mibconf save WLAN")
            check(got == ["Saving Done, to WLAN module"], "mibconf save WLAN", got)
            text = (a.volume_read("/wlan-mib.conf") or b"").decode()
            check(re.search(r"wlanDefaultTxDataRate\.2\s*=\s*12\b", text) is not None,
                  "the WLAN MIB file holds interface 2's rate", text)

            # RX IQ calibration of interface 1 from a cleared correction: the values it prints are
            # the ones the PHY then holds, and they are set.
            for reg in ("14c", "14d"):
                answer(a, f"hwregs w p 0 {reg} 0")
            got = answer(a, "rx_iq_imbalance_b0 1", timeout=120)
            m = re.fullmatch(r"Phy regs: 0x14C=0x([0-9A-F]+), 0x14D=0x([0-9A-F]+)", got[0]) if len(got) == 1 else None
            check(m is not None, "rx_iq_imbalance_b0 1: one line of the two registers", got)
            if m:
                held = [answer(a, f"hwregs r p 0 {reg}") for reg in ("14c", "14d")]
                values = [int(x, 16) for x in m.groups()]
                check(held == [[f"0x{v:x}"] for v in values] and all(values), "the PHY holds the printed values",
                      [got, held])

            # The DC readouts over DAC values set by hand, with the periodic correction off.
            check(answer(a, "chan dcoc wfp timer 1 0") == ["DCOC WFP timer at channel A is disabled"], "wfp timer off")
            for reg, value in DAC_WRITES:
                answer(a, f"hwregs w f 0 {reg} {value}")
            for line, expected in DC_ROWS:
                got = answer(a, line, timeout=120)
                check(got == expected, f"'{line}': {expected}", got)
        except Exception as e:  # noqa: BLE001 - a unit that stopped is a failure, with its output
            check(False, f"{type(e).__name__}: {e}")
        finally:
            for u in units:
                u.stop()
        return failures.report(units)


if __name__ == "__main__":
    sys.exit(main())
