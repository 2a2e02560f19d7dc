// The link file: per directed link between units, the path loss and a loss probability.
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "sim_air.h"

namespace sim::air {

namespace {

std::mutex mu;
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
        uint32_t from, to;
        Link l;
        if (!(s >> from)) continue;   // blank line
        if (!(s >> to >> l.loss_db)) {
            *error = path + ":" + std::to_string(n) + ": expected FROM TO LOSS_DB [PROBABILITY]";
            return false;
        }
        if (!(s >> l.loss_probability)) l.loss_probability = 0;
        if (l.loss_probability < 0 || l.loss_probability > 1) {
            *error = path + ":" + std::to_string(n) + ": probability outside 0..1";
            return false;
        }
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
