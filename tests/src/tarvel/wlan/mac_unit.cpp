// A test unit: both MAC devices started by the tests' user on the models, on the air, driven by
// commands on standard input (one per line) and reporting on standard output:
//   send IF DEST LEN [RATE] [POWER]   a frame of LEN bytes (RATE 500 kb/s, POWER dBm/8)
//   send-at NS IF DEST LEN RATE       the same at NS on the host's monotonic clock
//   burst IF N LEN [RATE]             N frames back to back
//   qos IF 0|1, dup 0|1, silence IF 0|1
//   freq-at NS IF MHZ [PRESET] [FAST] the channel set to MHZ at NS (a preset's frequency with FAST
//                                     flips to that preset): "freq RC BEGUN ENDED"
//   counts IF, phy415 IF, rssi IF, completions, log TEXT, quit
//   dcc IF MS DBM                     the DCC monitor's period and busy threshold: "dcc THRESHOLD"
//   threshold IF                      the busy threshold as it reads: "threshold DBM"
//   irqoff US                         interrupts held off US microseconds (a busy firmware)
//   rxstats IF                        "rxstats crc_fail=.. rx_fail=.. phy=C0,..,C15": the receive
//                                     failure counters and the PHY statistics counters
// Each received frame prints "rx if=.. src=.. dst=.. rate=.. power=.. time=.. len=..".
// Options: --unit N --air GROUP:PORT [--capture FILE] [--links FILE] [--freq0 MHZ] [--freq1 MHZ].

#include <getopt.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "sim_air.h"
#include "sim_cpu.h"
#include "sim_mac.h"
#include "tarvel/phy/phy.h"
#include "tarvel/rf/grfi.h"
#include "tarvel/rf/rf_api.h"
#include "tarvel/wlan/wlan_dcc.h"
#include "tarvel/wlan/wlan_mac.h"
#include "tests/src/tarvel/wlan/mac_test_user.h"
#include "tests/support/console_capture.h"
#include "tx_api.h"

namespace {

sim::air::Options air;
mac_test::StartOptions start_options;
TX_THREAD main_thread;
alignas(16) unsigned char main_stack[64 * 1024];
std::mutex out_mu;

void say(const std::string& line) {
    std::lock_guard<std::mutex> g(out_mu);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::array<uint8_t, 6> parse_mac(const std::string& s) {
    std::array<uint8_t, 6> a{};
    unsigned v[6] = {};
    std::sscanf(s.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    for (int i = 0; i < 6; ++i) a[size_t(i)] = uint8_t(v[i]);
    return a;
}

uint64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

void wait_until(uint64_t ns) {
    sim::cpu::OffCpu off;
    const timespec t{time_t(ns / 1000000000), long(ns % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0) {
    }
}

void received(const mac_test::Received& r) {
    say("rx if=" + std::to_string(r.if_index) + " src=" + mac_test::hex(r.src.data(), 6) + " dst=" +
        mac_test::hex(r.dest.data(), 6) + " rate=" + std::to_string(r.datarate) + " power=" + std::to_string(r.power_dbm8) +
        " time=" + std::to_string(r.rx_time_us) + " len=" + std::to_string(r.body.size()));
}

void command(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "send" || verb == "send-at") {
        uint64_t at = 0;
        if (verb == "send-at") in >> at;
        int ifx = 1, rate = 0, power = -32768;
        size_t len = 0;
        std::string dest;
        in >> ifx >> dest >> len >> rate >> power;
        if (at) wait_until(at);
        std::vector<uint8_t> body(len);
        for (size_t i = 0; i < len; ++i) body[i] = uint8_t(i);
        say("sent " + std::to_string(mac_test::send(ifx, parse_mac(dest), body, v2x_datarate_t(rate), int16_t(power))));
    } else if (verb == "burst") {
        int ifx = 1, n = 0, rate = 0;
        size_t len = 0;
        in >> ifx >> n >> len >> rate;
        vltr_rc_t rc = 0;
        for (int i = 0; i < n && rc == 0; ++i)
            rc = mac_test::send(ifx, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, std::vector<uint8_t>(len, uint8_t(i)),
                                v2x_datarate_t(rate));
        say("burst " + std::to_string(rc));
    } else if (verb == "qos") {
        int ifx = 1, v = 1;
        in >> ifx >> v;
        say("qos " + std::to_string(wlan_set_mac_qos_data_enabled(ifx - 1, v)));
    } else if (verb == "dup") {
        int v = 1;
        in >> v;
        say("dup " + std::to_string(wlan_set_rx_duplicate_frame_filtering(v)));
    } else if (verb == "silence") {
        static std::array<uint32_t, 2> kept{};
        int ifx = 1, v = 1;
        in >> ifx >> v;
        const auto ch = wlan_rf_channel_t(ifx - 1);
        if (v) {
            kept[size_t(ifx - 1)] = grfi_tx_signals_get(ch);
            grfi_tx_signals_set(ch, 0x80000000u);
        } else {
            grfi_tx_signals_set(ch, kept[size_t(ifx - 1)]);
        }
        say("silence " + std::to_string(v));
    } else if (verb == "freq-at") {
        uint64_t at = 0;
        int ifx = 1, fast = 0;
        uint32_t mhz = 0, preset = 0;
        in >> at >> ifx >> mhz >> preset >> fast;
        if (at) wait_until(at);
        const uint64_t begun = now_ns();
        const int rc = rf_set_channel_frequency(ifx - 1, preset, mhz, fast);
        say("freq " + std::to_string(rc) + " " + std::to_string(begun) + " " + std::to_string(now_ns()));
    } else if (verb == "counts") {
        int ifx = 1;
        in >> ifx;
        const sim::air::Counts c = sim::air::counts(unsigned(ifx - 1));
        say("counts delivered=" + std::to_string(c.delivered) + " collided=" + std::to_string(c.collided) +
            " link_lost=" + std::to_string(c.link_lost) + " list_lost=" + std::to_string(sim::mac::rx_lost(unsigned(ifx - 1))));
    } else if (verb == "phy415") {
        int ifx = 1;
        in >> ifx;
        // The DCC monitor reads (and so clears) PHY 415 every period: the busy time heard so far
        // is its sum plus what this verb has read itself.
        static uint64_t read_here[2] = {};
        uint32_t v = 0;
        phy_read_reg(ifx - 1, 415, &v);
        read_here[ifx - 1] += v;
        int monitored = 0;
        dcc_cb_stats_get(ifx, &monitored);
        say("phy415 " + std::to_string(read_here[ifx - 1] + uint64_t(monitored)));
    } else if (verb == "dcc") {
        int ifx = 1, dbm = -85;
        unsigned ms = 100;
        int threshold = 0;
        in >> ifx >> ms >> dbm;
        dcc_monitor(ifx, ms, dbm);
        dcc_monitor_get_threshold(ifx, &threshold);
        say("dcc " + std::to_string(threshold));
    } else if (verb == "threshold") {
        int ifx = 1, threshold = 0;
        in >> ifx;
        dcc_monitor_get_threshold(ifx, &threshold);
        say("threshold " + std::to_string(threshold));
    } else if (verb == "irqoff") {
        uint64_t us = 0;
        in >> us;
        const UINT old = tx_interrupt_control(TX_INT_DISABLE);
        for (const uint64_t end = now_ns() + us * 1000; now_ns() < end;) {
        }
        tx_interrupt_control(old);
        say("irqoff " + std::to_string(us));
    } else if (verb == "rxstats") {
        int ifx = 1;
        in >> ifx;
        uint32_t crc = 0, fail = 0;
        wlan_get_rx_crc_fail_counter(ifx - 1, &crc);
        wlan_get_rx_fail_counter(ifx - 1, &fail);
        std::string phy;
        for (uint32_t n = 0; n < 16; ++n) {
            uint32_t v = 0;
            phy_get_statistic_counter(ifx - 1, n, &v);
            phy += (n ? "," : "") + std::to_string(v);
        }
        say("rxstats crc_fail=" + std::to_string(crc) + " rx_fail=" + std::to_string(fail) + " phy=" + phy);
    } else if (verb == "rssi") {
        int ifx = 1;
        in >> ifx;
        say("rssi " + std::to_string(int(wlan_get_rssi_input_power(ifx)))); 
    } else if (verb == "completions") {
        std::string s = "completions";
        for (int c : mac_test::completions_take()) s += " " + std::to_string(c);
        say(s);
    } else if (verb == "log") {
        std::string text;
        std::getline(in >> std::ws, text);
        size_t n = 0;
        for (const std::string& l : test_console::syslog_lines()) n += l.find(text) != std::string::npos;
        say("log " + std::to_string(n));
    } else if (verb == "quit") {
        say("bye");
        std::fflush(stdout);
        _exit(0);
    } else if (!verb.empty()) {
        say("unknown " + verb);
    }
}

void run(ULONG) {
    mac_test::platform_up();
    for (unsigned dev : {0u, 1u})
        start_options.address[dev] = {0x02, 0x00, 0x00, 0x00, uint8_t(air.unit), uint8_t(dev + 1)};
    const auto rc = mac_test::start(start_options);
    if (rc[0] || rc[1] || !sim::air::start(air)) {
        say("start failed");
        _exit(1);
    }
    mac_test::on_receive(received);
    say("ready " + mac_test::hex(start_options.address[0].data(), 6) + " " + mac_test::hex(start_options.address[1].data(), 6));
    for (;;) {
        std::string line;
        bool ok;
        {
            sim::cpu::OffCpu off;
            ok = bool(std::getline(std::cin, line));
        }
        if (!ok) _exit(0);
        command(line);
    }
}

}  // namespace

void tx_application_define(void*) {
    tx_thread_create(&main_thread, "mac unit", run, 0, main_stack, sizeof main_stack, 30, 30, TX_NO_TIME_SLICE,
                     TX_AUTO_START);
}

int main(int argc, char** argv) {
    static const option opts[] = {{"unit", required_argument, nullptr, 'u'},  {"air", required_argument, nullptr, 'a'},
                                  {"capture", required_argument, nullptr, 'c'}, {"links", required_argument, nullptr, 'l'},
                                  {"freq0", required_argument, nullptr, '0'}, {"freq1", required_argument, nullptr, '1'},
                                  {nullptr, 0, nullptr, 0}};
    for (int c; (c = getopt_long(argc, argv, "", opts, nullptr)) != -1;) {
        switch (c) {
            case 'u': air.unit = uint32_t(std::strtoul(optarg, nullptr, 10)); break;
            case 'a':
                if (!sim::air::parse_group(optarg, &air)) {
                    std::fprintf(stderr, "bad --air %s\n", optarg);
                    return 2;
                }
                break;
            case 'c': air.capture = optarg; break;
            case 'l': air.links = optarg; break;
            case '0': start_options.frequency[0] = uint16_t(std::atoi(optarg)); break;
            case '1': start_options.frequency[1] = uint16_t(std::atoi(optarg)); break;
            default: return 2;
        }
    }
    tx_kernel_enter();
}
