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
};

}  // namespace dot2
