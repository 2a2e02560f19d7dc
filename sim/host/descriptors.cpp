// Descriptor helpers shared by sim/'s host halves.
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "sim_host.h"

namespace sim::host {

bool write_all(int fd, const void* buf, size_t size) {
    const auto* p = static_cast<const uint8_t*>(buf);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing counts as a failure, so the loop cannot spin. Bytes written
        // before it stay written.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace sim::host
