// Plays a recording through the GNSS receiver model, UART 1, the NMEA input thread and fix
// assembly into the navigation service, and prints what a subscriber receives, one line each:
//   FIX <posix time> <lat> <lon> <alt> <speed> <track> <mode> <used> <in view GPS> <in view GLONASS> <TAI> <hdop>
//   SAT <posix time> <count> then <prn> <elevation> <azimuth> <signal> per satellite
// Usage: nav_play FILE [LINE_SPEED [RATE]]. With "--direct FILE [ENDER_10HZ ENDER_1HZ]" the
// recording's sentences go straight into the dispatcher, one after the other (a "$" starts a new
// one, as on the link), and every datum the fix assembly hands over is printed (no receiver
// model, no UART, none lost to a slow reader).
// The gpsd comparison tests read its output.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "navigation/nav_service.h"
#include "navigation/nmea_nav.h"
#include "nmea/nmea_io.h"
#include "tests/support/gnss_link.h"
#include "tx_api.h"

namespace {

std::string file;
uint32_t speed = 230400;
double rate = 20.0;

nmea_t nmea;
nmea_nav_t nav;
nmea_io_t io = NMEA_IO_INIT;
nav_data_subscriber_t* subscriber;
TX_THREAD runner, listener;
alignas(16) unsigned char runner_stack[64 * 1024], listener_stack[64 * 1024];

double posix_of(const nav_time_t& t) { return t.tai_seconds_since_2004 - t.leap_seconds_since_2004 + 1072915200; }

bool direct = false;
std::string ender_10hz = "$XXGLL", ender_1hz = "$PSTMCPU";

void print(const nav_data_t& d) {
    if (d.data_type == NAV_DATA_TYPE_FIX) {
        const nav_fix_t& f = d.fix;
        std::printf("FIX %.6f %.9f %.9f %.4f %.6f %.6f %d %u %u %u %.6f %.2f\n", posix_of(f.time),
                    f.position_latitude_deg, f.position_longitude_deg, f.position_altitude_m,
                    f.movement_horizontal_speed_mps, f.movement_horizontal_direction_deg, f.mode,
                    f.satellites_in_use_num, f.satellites_num[NAV_SATELLITES_GPS],
                    f.satellites_num[NAV_SATELLITES_GLONASS], f.time.tai_seconds_since_2004, f.hdop);
        return;
    }
    const nav_satellite_report_t& r = d.sat;
    std::printf("SAT %.6f %zu", posix_of(r.time), r.satellite_info_array_size);
    for (size_t i = 0; i < r.satellite_info_array_size; ++i) {
        const nav_satellite_info_t& s = r.satellite_info_array[i];
        std::printf(" %u %u %u %u", s.prn_num, s.elevation_deg, s.azimuth_deg, s.cnr_db);
    }
    std::printf("\n");
}

void listen(ULONG) {
    for (;;) {
        nav_data_t d;
        nav_data_init(&d);
        if (nav_data_receive(subscriber, &d, &vltr_wait_forever) == VLTR_OK) print(d);
    }
}

vltr_rc_t print_handler(nav_service_t*, const nav_data_t* d) {
    print(*d);
    return VLTR_OK;
}

// The recording's lines, checked as the NMEA input checks them, into the dispatcher.
void run_direct() {
    nmea_init(&nmea);
    nmea_nav_config_t config = {&nmea, 18, {0, 0, 0}, 5.0, GNSS_MODEL_STMICRO_TESEO_III, print_handler, nullptr};
    nmea_nav_init(&nav, &config);
    if (nmea_nav_cycle_enders_init(&nav, ender_10hz.c_str(), ender_1hz.c_str()) != VLTR_OK) std::exit(5);
    std::ifstream in(file, std::ios::binary);
    std::string text, line;
    unsigned bad = 0;
    while (std::getline(in, text)) {
        text += '\n';
        for (size_t at = 0; at < text.size();) {
            const size_t next = text.find('$', at + 1);
            line = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
            at = next == std::string::npos ? text.size() : next;
            if (nmea_sentence_check(line.c_str(), line.size() + 1) != VLTR_OK) {
                ++bad;
                continue;
            }
            const uint32_t refused = nmea.parse_error_cnt;
            nmea_sentence_process(&nmea, line.c_str());
            if (nmea.parse_error_cnt != refused) std::fprintf(stderr, "nav_play: refused %s", line.c_str());
        }
    }
    std::fflush(stdout);
    std::fprintf(stderr, "nav_play: %u bad lines, %u parse errors\n", bad, nmea.parse_error_cnt);
    _exit(0);
}

void run(ULONG) {
    if (direct) run_direct();
    gnss_link::attach_uart1(speed);
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    size_t lines = 0;
    for (char c : text.str()) lines += c == '\n';

    nav_service_t* service = nullptr;
    if (nav_local_service_create(&service) != VLTR_OK) std::exit(2);
    nav_data_subscriber_create(service, NAV_DATA_TYPE_FIX | NAV_DATA_TYPE_SAT, &subscriber);
    tx_thread_create(&listener, "nav listener", listen, 0, listener_stack, sizeof listener_stack, 4, 4,
                     TX_NO_TIME_SLICE, TX_AUTO_START);
    nmea_init(&nmea);
    nmea_nav_config_t config = {&nmea, 18, {0, 0, 0}, 5.0, GNSS_MODEL_STMICRO_TESEO_III, nav_data_publish, service};
    nmea_nav_init(&nav, &config);
    nmea_nav_cycle_enders_init(&nav, "$XXGLL", "$PSTMCPU");
    nmea_io_config_t io_config = {"/dev/uart1", speed, {5, 0}, nmea_sentence_process, &nmea};
    if (nmea_io_open(&io, &io_config) != VLTR_OK || nmea_io_input_poll_start(&io) != VLTR_OK) std::exit(3);
    if (!sim::gnss::receiver_start({file, speed, false, rate, sim::gnss::Pps::kOn, false})) std::exit(4);
    bool done = gnss_link::wait_for([&] {
        nmea_io_stats_t s;
        nmea_io_stats_get(&io, &s);
        return sim::gnss::receiver_finished() && s.rx_nmea_sentence_cnt + s.rx_nmea_sentence_error_cnt >= lines;
    }, 600);
    tx_thread_sleep(200);   // the listener prints the last items
    nmea_io_stats_t s;
    nmea_io_stats_get(&io, &s);
    std::fflush(stdout);
    std::fprintf(stderr, "nav_play: %u sentences, %u errors, %u bytes\n", s.rx_nmea_sentence_cnt,
                 s.rx_nmea_sentence_error_cnt, s.rx_bytes_cnt);
    _exit(done && s.rx_nmea_sentence_error_cnt == 0 ? 0 : 1);
}

}  // namespace

void tx_application_define(void*) {
    tx_thread_create(&runner, "nav play", run, 0, runner_stack, sizeof runner_stack, 32, 32, TX_NO_TIME_SLICE,
                     TX_AUTO_START);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: nav_play FILE [LINE_SPEED [RATE]]\n");
        return 2;
    }
    if (std::string(argv[1]) == "--direct") {
        if (argc != 3 && argc != 5) return 2;
        direct = true;
        file = argv[2];
        if (argc == 5) {
            ender_10hz = argv[3];
            ender_1hz = argv[4];
        }
        tx_kernel_enter();
    }
    file = argv[1];
    if (argc > 2) speed = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    if (argc > 3) rate = std::strtod(argv[3], nullptr);
    tx_kernel_enter();
}
