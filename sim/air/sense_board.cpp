// The carrier-sense board: a ring of the latest frames posted on an air group, in POSIX shared
// memory, guarded by a process-shared robust mutex (a unit that dies holding it leaves it
// usable), and the process ids of the units on it. Joining and leaving hold a file lock on the
// board: a unit that joins drops the ids of processes no longer alive and takes a board whose
// every user is gone over as new; the last unit to leave (at its program's end, also by SIGTERM
// or SIGINT) removes the board while it holds the lock, so a unit that opened it meanwhile finds
// its name gone and opens the board afresh.
#include "sense_board.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include "sim_host.h"

namespace sim::air {

namespace {

constexpr uint32_t kMagic = 0x32534E53;   // "SNS2": the board with its users' process ids
// Frames the ring keeps: far more than can be on the air at once on one group.
constexpr size_t kPostings = 256;
// Units a board holds: more than one machine runs on one group.
constexpr size_t kUsers = 256;
// How long after its end a frame still matters to a busy check (the MAC counts its wait from
// the end of the last frame heard when that was less than a millisecond ago).
constexpr uint64_t kRecentNs = 10'000'000;

bool alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

struct SenseBoard::Shared {
    uint32_t magic;
    pthread_mutex_t mu;
    std::array<pid_t, kUsers> users;   // 0: a free place; changed only under the file lock
    uint64_t next;
    std::array<Posting, kPostings> ring;
};

namespace {

// The mutex held for a scope; a holder that died leaves the board consistent (every change is
// one posting written under the lock), so the lock is made consistent and taken.
class Held {
public:
    explicit Held(pthread_mutex_t* mu) : mu_(mu) {
        if (pthread_mutex_lock(mu_) == EOWNERDEAD) pthread_mutex_consistent(mu_);
    }
    ~Held() { pthread_mutex_unlock(mu_); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    pthread_mutex_t* mu_;
};

// The board's file lock for a scope.
class Locked {
public:
    explicit Locked(int fd) : fd_(fd) {
        while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~Locked() { flock(fd_, LOCK_UN); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    int fd_;
};

// Whether `name` still names the shared memory open on `fd` (its last user removes it).
bool still_named(const std::string& name, int fd) {
    const int again = shm_open(name.c_str(), O_RDONLY, 0);
    if (again < 0) return false;
    struct stat a{}, b{};
    const bool same = fstat(fd, &a) == 0 && fstat(again, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    close(again);
    return same;
}

// Drops the places of processes no longer alive and of this one (an image before a reset, which
// re-executes the same process); whether any user is left.
bool users_alive(std::array<pid_t, kUsers>& users) {
    bool any = false;
    for (pid_t& p : users) {
        if (p && (p == getpid() || !alive(p))) p = 0;
        any = any || p;
    }
    return any;
}

std::mutex g_joined_mu;
std::vector<SenseBoard*> g_joined;   // the boards this process is on

void leave_all() {
    std::lock_guard<std::mutex> g(g_joined_mu);
    for (SenseBoard* b : g_joined) b->leave();
}

}  // namespace

std::string sense_board_name(const std::string& group, uint16_t port) {
    return "/stationfw-air-" + group + "-" + std::to_string(port);
}

bool SenseBoard::open(const std::string& name) {
    name_ = name;
    // A unit that finds the name gone once it holds the lock (the last user removed the board
    // meanwhile) opens it again; a few rounds at the most.
    for (int round = 0; round < 100; ++round) {
        const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0) return false;
        Shared* s = nullptr;
        bool placed = false;
        {
            Locked lock(fd);
            if (!still_named(name, fd)) {
                close(fd);
                continue;
            }
            struct stat st{};
            // Made just now (empty) or left by a program of another layout: sized afresh.
            const bool fresh = fstat(fd, &st) != 0 || size_t(st.st_size) != sizeof(Shared);
            if (fresh && (ftruncate(fd, 0) != 0 || ftruncate(fd, sizeof(Shared)) != 0)) {
                close(fd);
                return false;
            }
            void* p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p == MAP_FAILED) {
                close(fd);
                return false;
            }
            s = static_cast<Shared*>(p);
            if (fresh || s->magic != kMagic) {
                pthread_mutexattr_t a;
                pthread_mutexattr_init(&a);
                pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
                pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
                pthread_mutex_init(&s->mu, &a);
                pthread_mutexattr_destroy(&a);
                s->users.fill(0);
                s->magic = kMagic;
            }
            if (!users_alive(s->users)) {
                // Every user is gone (killed, or never there): the board is this unit's, as new.
                Held h(&s->mu);
                s->next = 0;
                s->ring.fill(Posting{});
            }
            const auto free = std::find(s->users.begin(), s->users.end(), 0);
            if (free != s->users.end()) {
                *free = getpid();
                placed = true;
            }
        }
        if (!placed) {
            std::fprintf(stderr, "stationfw: the carrier-sense board %s holds %zu units already\n", name.c_str(),
                         kUsers);
            munmap(s, sizeof(Shared));
            close(fd);
            return false;
        }
        fd_ = fd;
        shared_ = s;
        {
            std::lock_guard<std::mutex> g(g_joined_mu);
            g_joined.push_back(this);
        }
        sim::host::end_hook_add(leave_all);
        return true;
    }
    return false;
}

// This process's place is dropped with the dead ones'. The mapping stays until the process
// ends: threads of the air and the MACs may still sense the channel while the process exits.
void SenseBoard::leave() {
    if (!shared_ || left_.exchange(true)) return;
    Locked lock(fd_);
    if (!users_alive(shared_->users) && still_named(name_, fd_)) shm_unlink(name_.c_str());
}

SenseBoard::~SenseBoard() {
    leave();
    std::lock_guard<std::mutex> g(g_joined_mu);
    g_joined.erase(std::remove(g_joined.begin(), g_joined.end(), this), g_joined.end());
}

bool SenseBoard::claim(Posting* frame, uint32_t air_ns, uint64_t slot_ns, const Audible& audible) {
    Held h(&shared_->mu);
    const uint64_t first = frame->first_ns, end = first + air_ns;
    for (const Posting& p : shared_->ring) {
        if (p.end_ns <= first || p.first_ns >= end || !audible(p)) continue;
        // Begun a slot or more before: heard. Begun a slot or more after, by a radio that had not
        // seen this frame's posting yet: in the air it would have heard this frame and deferred;
        // since it is on its way already, this one defers instead. Within one slot: a collision.
        const uint64_t gap = p.first_ns > first ? p.first_ns - first : first - p.first_ns;
        if (gap >= slot_ns) return false;
    }
    frame->end_ns = end;
    shared_->ring[shared_->next++ % kPostings] = *frame;
    return true;
}

uint64_t SenseBoard::busy_until(uint64_t now_ns, const Audible& audible) {
    uint64_t until = 0;
    Held h(&shared_->mu);
    for (const Posting& p : shared_->ring)
        if (p.first_ns <= now_ns && p.end_ns > until && p.end_ns + kRecentNs > now_ns && audible(p)) until = p.end_ns;
    return until;
}

uint64_t SenseBoard::first_since(uint64_t since_ns, const Audible& audible) {
    uint64_t first = 0;
    Held h(&shared_->mu);
    for (const Posting& p : shared_->ring)
        if (p.first_ns >= since_ns && (!first || p.first_ns < first) && audible(p)) first = p.first_ns;
    return first;
}

SenseBoard::Overlap SenseBoard::overlapping(const Posting& frame, const Audible& audible) {
    Overlap o;
    Held h(&shared_->mu);
    for (const Posting& p : shared_->ring) {
        const bool itself = p.unit == frame.unit && p.radio == frame.radio && p.first_ns == frame.first_ns;
        if (itself || p.first_ns >= frame.end_ns || p.end_ns <= frame.first_ns || !audible(p)) continue;
        o.any = true;
        o.earlier = o.earlier || p.first_ns <= frame.first_ns;
    }
    return o;
}

}  // namespace sim::air
