/*
 * Runs the openssl command line tool, reads its P-256 rates from the text it prints, and sets a
 * benchmark's own rows against them. Rounds are gathered first, openssl before the subject in
 * each, and the summaries then read that list without changing it. A rate of 0 stands for no
 * figure.
 */
#include "openssl_speed.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim_cpu.h"

// "256 bits ecdsa (nistp256)   0.0000s   0.0001s  41000.0  12000.0": the last two figures.
openssl_p256_rates openssl_speed_p256(int seconds) {
    openssl_p256_rates rates{0, 0};
    const std::string cmd = "openssl speed -seconds " + std::to_string(seconds) + " ecdsap256 2>/dev/null";
    // A kernel thread waits for openssl off the CPU: held through the run, the CPU would count no
    // tick for seconds, and the time the next firmware call read would be that far behind.
    const sim::cpu::OffCpu off_cpu;
    FILE* f = popen(cmd.c_str(), "r");
    // With openssl missing, popen can still succeed, as it starts a shell; no line then matches
    // and the rates stay 0.
    if (!f) return rates;
    char line[512];
    while (fgets(line, sizeof line, f)) {
        if (!strstr(line, "nistp256")) continue;
        double sign_s, verify_s, signs, verifies;
        const char* p = strstr(line, ")");
        // Scanning starts after the ")" so that the digits of "256 bits" and "nistp256" are not
        // taken for figures.
        if (p && sscanf(p + 1, "%lfs %lfs %lf %lf", &sign_s, &verify_s, &signs, &verifies) == 4) rates = {signs, verifies};
    }
    pclose(f);
    return rates;
}

std::vector<openssl_round> alternate_with_openssl(int rounds, int seconds,
                                                  const std::function<std::vector<double>()>& subject) {
    std::vector<openssl_round> out;
    for (int i = 0; i < rounds; ++i) {
        openssl_round r;
        r.openssl = openssl_speed_p256(seconds);
        r.subject = subject();
        out.push_back(r);
    }
    return out;
}

openssl_p256_rates best_openssl(const std::vector<openssl_round>& rounds) {
    openssl_p256_rates best{0, 0};
    for (const openssl_round& r : rounds) {
        // The two maxima are independent and may come from different rounds.
        best.sign_per_s = std::max(best.sign_per_s, r.openssl.sign_per_s);
        best.verify_per_s = std::max(best.verify_per_s, r.openssl.verify_per_s);
    }
    return best;
}

double best_row(const std::vector<openssl_round>& rounds, size_t row) {
    double best = 0;
    for (const openssl_round& r : rounds)
        if (row < r.subject.size()) best = std::max(best, r.subject[row]);
    return best;
}

double median_ratio(const std::vector<openssl_round>& rounds, size_t row, bool to_sign) {
    std::vector<double> ratios;
    for (const openssl_round& r : rounds) {
        const double ref = to_sign ? r.openssl.sign_per_s : r.openssl.verify_per_s;
        // Skipping a zero reference avoids a division by zero, so the median may cover fewer
        // rounds than were run.
        if (row < r.subject.size() && ref > 0) ratios.push_back(r.subject[row] / ref);
    }
    if (ratios.empty()) return 0;
    std::sort(ratios.begin(), ratios.end());
    const size_t n = ratios.size();
    // Sorted ratios 0.5, 0.7, 0.9, 1.1 give (0.7 + 0.9) / 2 = 0.8.
    return n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
}
