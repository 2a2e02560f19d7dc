// For in-process command tests: the shell's print replaced by a recorder (the programs link with
// --wrap=cli_print), and a handler run as the shell calls it. Include in one file per program.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "cli-commands/cli_commands.h"

namespace print_recorder {
inline std::vector<std::string> printed;
}

extern "C" void __wrap_cli_print(struct cli_def*, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    print_recorder::printed.emplace_back(text);
}

namespace print_recorder {

using Handler = int (*)(cli_instance_t*, const char*, char**, int);

// The handler's lines for the words.
inline std::vector<std::string> run(Handler handler, const char* path, std::vector<std::string> words) {
    printed.clear();
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    handler(nullptr, path, argv.data(), int(words.size()));
    return printed;
}

}  // namespace print_recorder
