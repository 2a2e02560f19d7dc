// The GNSS receiver's live sources: sentences that come from a pty or a TCP peer as they are
// written, in place of a recording (private to the receiver model).
#pragma once

#include <memory>
#include <string>

namespace sim::gnss {

class LiveSource {
public:
    // "pty" (its path on standard error), "pty:LINK" (a symbolic link LINK to it) or
    // "tcp:HOST:PORT" (a connection to a server, made again once a second while it is down).
    // Null with `error` set when the form is unknown or the pty cannot be made.
    static std::unique_ptr<LiveSource> open(const std::string& form, std::string* error);
    virtual ~LiveSource() = default;
    // The next whole line (ending LF) within timeout_ms; false when none came.
    virtual bool next_line(std::string* line, int timeout_ms) = 0;
    // What the driver sends to the receiver goes to the peer too.
    virtual void write(char c) = 0;
};

// True for a receiver source that names a live form rather than a file.
bool live_form(const std::string& form);

}  // namespace sim::gnss
