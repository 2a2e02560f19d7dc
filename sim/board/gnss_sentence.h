// A sentence as the receiver models send it: "$", the body, "*", its checksum and CR LF.
#pragma once

#include <cstdio>
#include <string>

namespace sim::gnss {

inline std::string nmea_sentence(const std::string& body) {
    unsigned sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + body + tail;
}

}  // namespace sim::gnss
