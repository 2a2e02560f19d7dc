// Return-code texts, the errno mapping and wait conversion.

#include <array>
#include <cstdint>

#include "tarvel/platform/bug.h"
#include "tarvel/platform/vltr_rc.h"
#include "tx_api.h"

namespace {

// Turns numeric results into other forms: return codes into texts, C-library error numbers into
// return codes, and wait descriptions into ThreadX tick counts. Both tables are constant and
// indexed directly by the incoming number, so each lookup is a bounds check and one read. The
// texts must therefore stay in the order of the enum values, from 0 to 20.
constexpr std::array<const char*, 21> kRcText = {
    "Operation successful",
    "Unspecified error",
    "Invalid argument",
    "Operation not supported",
    "Object in invalid state",
    "Object not found",
    "Object already exists",
    "Not ready to perform operation",
    "Operation timed out",
    "Numerical argument out of domain",
    "Numerical result out of range",
    "Failed to allocate memory",
    "Address already in use",
    "Connection refused",
    "Connection lost",
    "Protocol error",
    "Protocol version mismatch",
    "Array access out of bounds",
    "Address not aligned as required",
    "Buffer is too small",
    "Input/output error",
};

// C-library errno values (newlib numbering) to return codes; unlisted values map to 1.
constexpr std::array<uint8_t, 117> make_errno_table() {
    std::array<uint8_t, 117> t{};
    // Without this fill an unlisted errno would read as 0, which is VLTR_OK, and a failure would
    // pass for success.
    for (auto& v : t) v = VLTR_ERR_UNSPECIFIED;
    t[0] = VLTR_OK;
    t[5] = VLTR_ERR_IO;             // EIO
    t[11] = VLTR_ERR_NOT_READY;     // EAGAIN
    t[12] = VLTR_ERR_NO_MEMORY;     // ENOMEM
    t[22] = VLTR_ERR_INVALID_ARG;   // EINVAL
    t[33] = VLTR_ERR_DOMAIN;        // EDOM
    t[34] = VLTR_ERR_RANGE;         // ERANGE
    t[104] = VLTR_ERR_CONN_LOST;    // ECONNRESET
    t[111] = VLTR_ERR_CONN_REFUSED; // ECONNREFUSED
    t[112] = VLTR_ERR_ADDR_IN_USE;  // EADDRINUSE
    t[116] = VLTR_ERR_TIMEOUT;      // ETIMEDOUT
    return t;
}

constexpr auto kErrnoTable = make_errno_table();

}  // namespace

const vltr_wait_t vltr_wait_forever = {VLTR_WAIT_FOREVER, 0};

const char* vltr_rc_to_str(vltr_rc_t rc) {
    return rc < kRcText.size() ? kRcText[rc] : "Unknown error code";
}

vltr_rc_t errno_to_vltr_rc(int errno_value) {
    // The negative test comes before the cast to size_t; 116 (ETIMEDOUT) is the last valid index.
    if (errno_value < 0 || errno_value >= int(kErrnoTable.size())) return VLTR_ERR_UNSPECIFIED;
    return kErrnoTable[size_t(errno_value)];
}

unsigned long vltr_wait_to_tx_wait(const vltr_wait_t* wait) {
    if (!wait) return TX_NO_WAIT;
    switch (wait->wait_type) {
    case VLTR_WAIT_INTERVAL:
        // Rounds up so that a wait is not cut short: with 500 us ticks, 1 us gives 1 tick and 501
        // us gives 2. The 64-bit sum keeps intervals near the 32-bit limit from wrapping.
        return (uint64_t(wait->wait_usec) + (TX_TICK_US - 1)) / TX_TICK_US;
    case VLTR_WAIT_FOREVER:
        return TX_WAIT_FOREVER;
    }
    BUG();
}
