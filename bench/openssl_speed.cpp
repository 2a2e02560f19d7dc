#include "openssl_speed.h"

#include <cstdio>
#include <cstring>
#include <string>

// "256 bits ecdsa (nistp256)   0.0000s   0.0001s  41000.0  12000.0": the last two figures.
openssl_p256_rates openssl_speed_p256(int seconds) {
    openssl_p256_rates rates{0, 0};
    const std::string cmd = "openssl speed -seconds " + std::to_string(seconds) + " ecdsap256 2>/dev/null";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return rates;
    char line[512];
    while (fgets(line, sizeof line, f)) {
        if (!strstr(line, "nistp256")) continue;
        double sign_s, verify_s, signs, verifies;
        const char* p = strstr(line, ")");
        if (p && sscanf(p + 1, "%lfs %lfs %lf %lf", &sign_s, &verify_s, &signs, &verifies) == 4) rates = {signs, verifies};
    }
    pclose(f);
    return rates;
}
