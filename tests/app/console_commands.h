// Running console commands as the shell does and reading what they printed, line by line.
#pragma once

#include <string>
#include <vector>

#include "libcli/cli.h"
#include "tests/support/console_capture.h"

namespace console_commands {

using handler_t = int (*)(cli_instance_t*, const char*, char**, int);

// Runs a command with its words (the command word not among them).
inline int run(handler_t handler, std::vector<std::string> words, cli_instance_t* cli = nullptr) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return handler(cli, "cmd", argv.data(), static_cast<int>(words.size()));
}

// The console output since the last clear, as lines.
inline std::vector<std::string> lines() {
    std::vector<std::string> out;
    const std::string& text = test_console::output();
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

}  // namespace console_commands
