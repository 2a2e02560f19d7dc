// Sentences per second from memory through the sentence check, the dispatcher and fix assembly
// into the navigation service, with one subscriber, in a kernel thread. The subscriber has less
// urgency than the publisher, as the cache and the update thread have beside the NMEA thread.
// Usage: nmea_rate FILE (the sentences, CR LF each); prints "sentences N seconds S rate R
// published F received G": F fixes the assembly published during the timed part, G items the
// subscriber took (fewer: it runs when the publisher leaves it time, and takes the newest).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "navigation/nav_service.h"
#include "navigation/nmea_nav.h"
#include "nmea/nmea_io.h"
#include "kernel_runner.h"
#include "tx_api.h"

namespace {

const char* path;
nmea_t nmea;
nmea_nav_t nav;
nav_data_subscriber_t* subscriber;
unsigned long received, published;
TX_THREAD listener;
alignas(16) unsigned char listener_stack[32 * 1024];

void listen(ULONG) {
    for (;;) {
        nav_data_t d;
        if (nav_data_receive(subscriber, &d, &vltr_wait_forever) == VLTR_OK) ++received;
    }
}

// The fix assembly's handler: counts each fix, then publishes it.
vltr_rc_t count_and_publish(nav_service_t* service, const nav_data_t* d) {
    if (d->data_type == NAV_DATA_TYPE_FIX) ++published;
    return nav_data_publish(service, d);
}

}  // namespace

void bench_kernel_body(ULONG) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> sentences;
    for (std::string line; std::getline(in, line);) sentences.push_back(line + "\n");
    nav_service_t* service = nullptr;
    nav_local_service_create(&service);
    nav_data_subscriber_create(service, NAV_DATA_TYPE_FIX | NAV_DATA_TYPE_SAT, &subscriber);
    tx_thread_create(&listener, "bench listener", listen, 0, listener_stack, sizeof listener_stack, 40, 40,
                     TX_NO_TIME_SLICE, TX_AUTO_START);
    nmea_init(&nmea);
    nmea_nav_config_t config = {&nmea, 18, {0, 0, 0}, 5.0, GNSS_MODEL_STMICRO_TESEO_III, count_and_publish, service};
    nmea_nav_init(&nav, &config);
    nmea_nav_cycle_enders_init(&nav, "$XXGLL", "$PSTMCPU");
    unsigned long good = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (const std::string& s : sentences) {
        if (nmea_sentence_check(s.c_str(), s.size() + 1) != VLTR_OK) continue;
        ++good;
        nmea_sentence_process(&nmea, s.c_str());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const unsigned long fixes = published, taken = received;
    std::printf("sentences %lu seconds %.6f rate %.0f published %lu received %lu\n", good, seconds, good / seconds,
                fixes, taken);
    std::fflush(stdout);
    _exit(0);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: nmea_rate FILE\n");
        return 2;
    }
    path = argv[1];
    tx_kernel_enter();
}
