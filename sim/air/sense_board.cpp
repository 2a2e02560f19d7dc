// The carrier-sense board: a ring of the latest frames posted on an air group, in POSIX shared
// memory, guarded by a process-shared robust mutex (a unit that dies holding it leaves it
// usable). The last unit to leave removes the board.
#include "sense_board.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <new>

#include "sim_clock.h"

namespace sim::air {

namespace {

constexpr uint32_t kMagic = 0x42534E53;   // "SNSB"
// Frames the ring keeps: far more than can be on the air at once on one group.
constexpr size_t kPostings = 256;
// How long after its end a frame still matters to a busy check (the MAC counts its wait from
// the end of the last frame heard when that was less than a millisecond ago).
constexpr uint64_t kRecentNs = 10'000'000;

}  // namespace

struct SenseBoard::Shared {
    uint32_t magic;
    uint32_t users;
    pthread_mutex_t mu;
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

}  // namespace

std::string sense_board_name(const std::string& group, uint16_t port) {
    return "/stationfw-air-" + group + "-" + std::to_string(port);
}

bool SenseBoard::open(const std::string& name) {
    name_ = name;
    bool created = true;
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = shm_open(name.c_str(), O_RDWR, 0600);
    }
    if (fd < 0) return false;
    if (created && ftruncate(fd, sizeof(Shared)) != 0) {
        close(fd);
        shm_unlink(name.c_str());
        return false;
    }
    // A unit that opened the board just now may not have sized it yet.
    for (struct stat st{}; fstat(fd, &st) == 0 && size_t(st.st_size) < sizeof(Shared);) usleep(1000);
    void* p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return false;
    auto* s = static_cast<Shared*>(p);
    auto* magic = reinterpret_cast<volatile uint32_t*>(&s->magic);
    if (created) {
        pthread_mutexattr_t a;
        pthread_mutexattr_init(&a);
        pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&s->mu, &a);
        pthread_mutexattr_destroy(&a);
        __atomic_store_n(magic, kMagic, __ATOMIC_RELEASE);
    } else {
        while (__atomic_load_n(magic, __ATOMIC_ACQUIRE) != kMagic) usleep(1000);
    }
    shared_ = s;
    Held h(&shared_->mu);
    ++shared_->users;
    return true;
}

// The mapping stays until the process ends: threads of the air and the MACs may still sense the
// channel while the process exits.
SenseBoard::~SenseBoard() {
    if (!shared_) return;
    bool last;
    {
        Held h(&shared_->mu);
        last = --shared_->users == 0;
    }
    if (last) shm_unlink(name_.c_str());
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
