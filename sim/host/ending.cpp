// The program's end: hooks that give back what other processes share with it (the air's
// carrier-sense board), run once whichever way it ends but a kill. SIGTERM and SIGINT are caught
// by a handler that only wakes a host thread of its own; that thread runs the hooks, puts the
// signal's earlier disposition back (the console's terminal restore, or the default) and raises
// the signal again, so the program ends as it would have, with the signal's status.

#include <semaphore.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "sim_host.h"
#include "sim_thread_name.h"

namespace sim::host {

namespace {

constexpr std::array<int, 2> kSignals = {SIGTERM, SIGINT};

struct Ending {
    std::mutex mu;
    std::vector<void (*)()> hooks;
    bool ran = false;
    sem_t caught_sem;
    std::atomic<int> caught{0};
    std::array<struct sigaction, kSignals.size()> before{};
};

Ending& ending() {
    static auto* e = new Ending();   // its thread and the exit handlers outlive static destruction
    return *e;
}

void run_hooks() {
    Ending& e = ending();
    std::vector<void (*)()> hooks;
    {
        std::lock_guard<std::mutex> g(e.mu);
        if (e.ran) return;
        e.ran = true;
        hooks = e.hooks;
    }
    for (auto hook : hooks) hook();
}

void on_signal(int sig) {
    int none = 0;
    ending().caught.compare_exchange_strong(none, sig);
    sem_post(&ending().caught_sem);   // async-signal-safe
}

[[noreturn]] void end_on_signal() {
    Ending& e = ending();
    while (sem_wait(&e.caught_sem) != 0 && errno == EINTR) {
    }
    const int sig = e.caught.load();
    run_hooks();
    for (size_t i = 0; i < kSignals.size(); ++i) {
        if (kSignals[i] != sig) continue;
        // A signal the program was started with ignored (a background job's SIGINT) ends it too.
        if (e.before[i].sa_handler == SIG_IGN) signal(sig, SIG_DFL);
        else sigaction(sig, &e.before[i], nullptr);
    }
    raise(sig);
    std::_Exit(128 + sig);   // an earlier handler that returned
}

void catch_signals() {
    Ending& e = ending();
    sem_init(&e.caught_sem, 0, 0);
    struct sigaction ours{};
    ours.sa_handler = on_signal;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kSignals.size(); ++i) {
        sigaction(kSignals[i], &ours, &e.before[i]);
    }
    std::thread([] {
        sim::host_thread_name("ending");
        end_on_signal();
    }).detach();
    std::atexit(run_hooks);
    std::at_quick_exit(run_hooks);
}

}  // namespace

void end_hook_add(void (*hook)()) {
    static std::once_flag once;
    std::call_once(once, catch_signals);
    std::lock_guard<std::mutex> g(ending().mu);
    ending().hooks.push_back(hook);
}

}  // namespace sim::host
