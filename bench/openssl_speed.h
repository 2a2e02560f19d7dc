// openssl's own P-256 figures, from "openssl speed ecdsap256" run now.
#pragma once

struct openssl_p256_rates {
    double sign_per_s;
    double verify_per_s;
};

openssl_p256_rates openssl_speed_p256(int seconds);
