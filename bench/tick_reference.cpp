// Reference load for bench/idle_cpu: one host thread woken every 500 µs on the monotonic clock,
// the bare cost of a 2 kHz tick that does nothing. Runs until it is killed.

#include <time.h>

int main() {
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        next.tv_nsec += 500000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            next.tv_sec++;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}
