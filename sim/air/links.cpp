// The link file: per directed link between units, the path loss and a loss probability.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "sim_air.h"

namespace sim::air {

namespace {

// Holds a table of directed links, keyed by sender and receiver unit, that is filled from a text
// file and looked up pair by pair. links_load() parses into a map of its own and moves it into the
// shared table under the mutex only once the whole file has parsed. A failed load therefore leaves
// the previous table in force, and link(), which takes the same mutex, sees either the old table
// or the new one.
std::mutex mu;

// A unit named by its id or by its IPv4 address.
bool unit_of(const std::string& text, uint32_t* unit) {
    unsigned a, b, c, d;
    char end;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &end) == 4 && a < 256 && b < 256 && c < 256 && d < 256) {
        *unit = a << 24 | b << 16 | c << 8 | d;
        return true;
    }
    char* stop = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &stop, 10);
    if (text.empty() || *stop) return false;
    *unit = uint32_t(v);
    return true;
}
std::map<std::pair<uint32_t, uint32_t>, Link> table;

}  // namespace

bool links_load(const std::string& path, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::map<std::pair<uint32_t, uint32_t>, Link> loaded;
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream s(line);
        std::string from_text, to_text;
        uint32_t from = 0, to = 0;
        Link l;
        if (!(s >> from_text)) continue;   // blank line
        if (!(s >> to_text >> l.loss_db) || !unit_of(from_text, &from) || !unit_of(to_text, &to)) {
            *error = path + ":" + std::to_string(n) + ": expected FROM TO LOSS_DB [PROBABILITY]";
            return false;
        }
        if (!(s >> l.loss_probability)) l.loss_probability = 0;
        if (l.loss_probability < 0 || l.loss_probability > 1) {
            *error = path + ":" + std::to_string(n) + ": probability outside 0..1";
            return false;
        }
        // A later line for the same pair replaces the earlier one; "1 2" leaves "2 1" untouched.
        loaded[{from, to}] = l;
    }
    std::lock_guard<std::mutex> g(mu);
    table = std::move(loaded);
    return true;
}

Link link(uint32_t from, uint32_t to) {
    std::lock_guard<std::mutex> g(mu);
    const auto it = table.find({from, to});
    return it == table.end() ? Link{} : it->second;
}

}  // namespace sim::air
