// The library-wide lock: every entry point of the 1609.2 library holds it while it runs. It is
// the kernel's mutex, which its owner may take again, so entry points call each other freely.
#pragma once

namespace dot2 {

class Lock {
public:
    Lock();
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    bool nested_;   // taken inside another lock of the same thread: nothing to give back
};

}  // namespace dot2
