// dot2tool: one unit's 1609.2 library as a command, so that two processes with keys of their own
// sign and verify each other's data.
//   dot2tool sign --psid P [--interval ms] [--lifetime ms] [--count n] [--every ms] [--at LAT,LON]
//                 [--own-root | --unknown-issuer] [--cert-psid P] [--clock S] [--cert-clock S]
//                 [--payload FILE] PREFIX
//     makes a key pair and a certificate issued by the build's default root (with --own-root a
//     self-signed one, which no other unit trusts; with --unknown-issuer one issued by a root of
//     its own that it does not attach) and signs n payloads (FILE's bytes, or a small one of its
//     own) into PREFIX.0, PREFIX.1, ... (--every ms apart, 100 by default; the lifetime 10 s by
//     default). The certificate permits --cert-psid (default the signed PSID). --clock S sets the
//     time of day S seconds from the host's (a unit's clock elsewhere); --cert-clock S makes the
//     certificate S seconds from that (an old, expired one).
//   dot2tool verify --psid P [--at LAT,LON] FILE...
//     waits for each file, decodes and verifies it in order and prints "FILE CODE".
// It starts the kernel, the crypto models, the ECC service and the library, sets the time of
// day from the host clock through the time base's writer and, with --at, publishes a fix there.
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/gps.h"
#include "app/gps_dot2.h"
#include "dot2_test_support.h"
#include "navigation/nav_service.h"
#include "security/dot2/dot2_api.h"
#include "sim_clock.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/timer/time_of_day.h"
#include "tarvel/timer/timestd.h"
#include "tx_api.h"

namespace {

struct Options {
    std::string command;
    uint32_t psid = 0;
    uint32_t interval_ms = 0;
    uint32_t lifetime_ms = 10000;
    uint32_t count = 1;
    uint32_t every_ms = 100;
    bool located = false;
    bool own_root = false;
    bool unknown_issuer = false;
    uint32_t cert_psid = 0;   // 0: the signed PSID
    double clock_s = 0;
    double cert_clock_s = 0;
    std::string payload;
    double lat = 0, lon = 0;
    std::vector<std::string> names;
} opt;

TX_THREAD tool_thread;
alignas(16) unsigned char tool_stack[256 * 1024];

void wait_ms(uint32_t ms) { tx_thread_sleep(ms * 2); }   // 500 µs ticks

// The time of day: the host's, `offset_s` away.
void set_time_from_host(double offset_s = opt.clock_s) {
    settimeofday_func = _settimeofday_r;
    set_timeofday_tsf_mode(0);
    struct timeval tv {};
    ::gettimeofday(&tv, nullptr);
    const int64_t us = int64_t(tv.tv_sec) * 1000000 + tv.tv_usec + int64_t(offset_s * 1e6);
    tv.tv_sec = time_t(us / 1000000);
    tv.tv_usec = suseconds_t(us % 1000000);
    fw::settimeofday(&tv, nullptr);
    nav_sys_time_status_set(MIB_navSysTimeStatus_set);
}

bool publish_fix(nav_service_t* nav) {
    nav_fix_t f;
    nav_fix_init(&f);
    f.position_latitude_deg = opt.lat;
    f.position_longitude_deg = opt.lon;
    f.position_altitude_m = 100.0;
    if (nav_fix_publish(nav, &f) != VLTR_OK) return false;
    const int32_t want = int32_t(opt.lat * 1e7);
    const uint64_t until = sim::clock::now_ns() + 30'000'000'000ull;
    dot2_location_t loc{};
    while (sim::clock::now_ns() < until) {
        get_gps_loc(&loc);
        if (loc.latitude != DOT2_LATITUDE_NA && std::abs(loc.latitude - want) <= 1) return true;
        wait_ms(10);
    }
    return false;
}

int sign() {
    uint32_t cmh = 0;
    std::vector<uint8_t> cert(DOT2_CERT_MAX);
    uint32_t len = cert.size();
    if (opt.unknown_issuer) {
        // A root of its own, held as a handle: the next certificate is issued by it.
        uint32_t root = 0;
        uint32_t root_len = cert.size();
        if (dot2_generate_cert(opt.cert_psid ? opt.cert_psid : opt.psid, &root, &root_len, cert.data()) != DOT2_OK)
            return 2;
    } else if (!opt.own_root) {
        dot2_test::install_default_root();
    }
    if (opt.cert_clock_s != 0) set_time_from_host(opt.clock_s + opt.cert_clock_s);
    if (dot2_generate_cert(opt.cert_psid ? opt.cert_psid : opt.psid, &cmh, &len, cert.data()) != DOT2_OK) return 2;
    if (opt.cert_clock_s != 0) set_time_from_host();
    dot2_set_attach_cert_interval_ms(opt.interval_ms);
    std::vector<uint8_t> given;
    if (!opt.payload.empty()) {
        std::ifstream in(opt.payload, std::ios::binary);
        given.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (uint32_t i = 0; i < opt.count; ++i) {
        if (i) wait_ms(opt.every_ms);
        std::vector<uint8_t> payload = given.empty() ? std::vector<uint8_t>{uint8_t(i), 'd', 'o', 't', '2'} : given;
        std::vector<uint8_t> out(2048);
        dot2_encode_req_t req{cmh, 1, uint32_t(payload.size()), payload.data(), opt.lifetime_ms,
                              uint32_t(out.size()), out.data()};
        const dot2_rc_t rc = dot2_encode_msg(opt.psid, &req);
        if (rc != DOT2_OK) {
            std::printf("sign %u: %u\n", i, rc);
            return 1;
        }
        const std::string name = opt.names[0] + "." + std::to_string(i);
        std::ofstream(name + ".tmp", std::ios::binary).write(reinterpret_cast<const char*>(out.data()), req.out_len);
        std::rename((name + ".tmp").c_str(), name.c_str());
    }
    return 0;
}

int verify() {
    for (const std::string& name : opt.names) {
        const uint64_t until = sim::clock::now_ns() + 60'000'000'000ull;
        while (::access(name.c_str(), R_OK) != 0 && sim::clock::now_ns() < until) wait_ms(10);
        std::ifstream in(name, std::ios::binary);
        const std::vector<uint8_t> msg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<uint8_t> payload(2048);
        dot2_decode_req_t req{1, uint32_t(msg.size()), msg.data(), uint32_t(payload.size()), payload.data(), 0, 0, 0};
        std::printf("%s %u\n", name.c_str(), dot2_decode_msg(opt.psid, &req));
        std::fflush(stdout);
    }
    return 0;
}

void run_tool(ULONG) {
    dot2_test::start_library("dot2tool_" + std::to_string(::getpid()));
    set_time_from_host();
    nav_service_t* nav = nullptr;
    int rc = 2;
    if (nav_local_service_create(&nav) == VLTR_OK) {
        gps_init();
        gps_dot2_position_install();
        if (!opt.located || publish_fix(nav)) rc = opt.command == "sign" ? sign() : verify();
        else std::printf("no fix\n");
    }
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(rc);
}

bool parse(int argc, char** argv) {
    if (argc < 2) return false;
    opt.command = argv[1];
    if (opt.command != "sign" && opt.command != "verify") return false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : "0"; };
        if (a == "--psid") opt.psid = uint32_t(std::strtoul(value(), nullptr, 0));
        else if (a == "--interval") opt.interval_ms = uint32_t(std::strtoul(value(), nullptr, 0));
        else if (a == "--lifetime") opt.lifetime_ms = uint32_t(std::strtoul(value(), nullptr, 0));
        else if (a == "--count") opt.count = uint32_t(std::strtoul(value(), nullptr, 0));
        else if (a == "--every") opt.every_ms = uint32_t(std::strtoul(value(), nullptr, 0));
        else if (a == "--own-root") opt.own_root = true;
        else if (a == "--unknown-issuer") opt.unknown_issuer = true;
        else if (a == "--cert-psid") opt.cert_psid = uint32_t(std::strtoul(value(), nullptr, 0));
        else if (a == "--clock") opt.clock_s = std::strtod(value(), nullptr);
        else if (a == "--cert-clock") opt.cert_clock_s = std::strtod(value(), nullptr);
        else if (a == "--payload") opt.payload = value();
        else if (a == "--at") opt.located = std::sscanf(value(), "%lf,%lf", &opt.lat, &opt.lon) == 2;
        else opt.names.push_back(a);
    }
    return !opt.names.empty();
}

}  // namespace

void tx_application_define(void*) {
    tx_thread_create(&tool_thread, "dot2tool", run_tool, 0, tool_stack, sizeof tool_stack, 32, 32, TX_NO_TIME_SLICE,
                     TX_AUTO_START);
}

int main(int argc, char** argv) {
    if (!parse(argc, argv)) {
        std::fprintf(stderr,
                     "usage: dot2tool sign --psid P [--interval ms] [--lifetime ms] [--count n] [--every ms] "
                     "[--at LAT,LON] [--own-root | --unknown-issuer] [--cert-psid P] [--clock S] [--cert-clock S] "
                     "[--payload FILE] PREFIX\n"
                     "       dot2tool verify --psid P [--at LAT,LON] FILE...\n");
        return 2;
    }
    tx_kernel_enter();
}
