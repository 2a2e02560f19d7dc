// The pcap capture with radiotap headers.
#include "capture.h"

#include <cstdio>
#include <mutex>
#include <vector>

namespace sim::air {

namespace {

// Appends frames to a pcap file, each behind a radiotap header with its time, rate, channel and
// power. Until capture_open succeeds, out is null and capture_frame writes nothing. Both functions
// use the file under one mutex.
constexpr uint32_t kLinkTypeRadiotap = 127;
// Bit numbers in the radiotap presence word; the fields must follow in ascending bit order.
constexpr uint32_t kTsft = 1u << 0, kFlags = 1u << 1, kRate = 1u << 2, kChannel = 1u << 3,
                   kAntennaSignal = 1u << 5, kTxPower = 1u << 10;
constexpr uint8_t kFlagFcsAtEnd = 0x10;
constexpr uint16_t kChannelOfdm5Ghz = 0x0140, kChannelHalfRate = 0x4000;

std::mutex mu;
FILE* out = nullptr;

template <typename T>
void put(std::vector<uint8_t>& b, T v) {
    // Lowest byte first on any host: 0xA1B2C3D4 is stored as D4 C3 B2 A1.
    for (size_t i = 0; i < sizeof v; ++i) b.push_back(uint8_t(uint64_t(v) >> (8 * i)));
}

}  // namespace

bool capture_open(const std::string& path) {
    std::lock_guard<std::mutex> g(mu);
    // Appended to: a reset re-executes the program with the same options.
    out = std::fopen(path.c_str(), "abe");
    if (!out) return false;
    std::fseek(out, 0, SEEK_END);
    // A file with content already has its global header; a second one would be read as a packet
    // record.
    if (std::ftell(out) > 0) return true;
    std::vector<uint8_t> h;
    put<uint32_t>(h, 0xA1B2C3D4u);
    put<uint16_t>(h, 2);
    put<uint16_t>(h, 4);
    put<int32_t>(h, 0);
    put<uint32_t>(h, 0);
    put<uint32_t>(h, 65535);
    put<uint32_t>(h, kLinkTypeRadiotap);
    std::fwrite(h.data(), 1, h.size(), out);
    std::fflush(out);
    return true;
}

void capture_frame(const sim::mac::Frame& f, uint64_t tsf_us, bool received, int dbm) {
    std::vector<uint8_t> r;
    put<uint8_t>(r, 0);   // version
    put<uint8_t>(r, 0);   // pad
    // Header length: 8 fixed bytes, 8 time, 1 flags, 1 rate, 4 channel and 1 power make 23.
    put<uint16_t>(r, 23);
    put<uint32_t>(r, kTsft | kFlags | kRate | kChannel | (received ? kAntennaSignal : kTxPower));
    put<uint64_t>(r, tsf_us);
    put<uint8_t>(r, kFlagFcsAtEnd);
    put<uint8_t>(r, uint8_t(sim::mac::rate_500kbps(f.rate_code, f.width_mhz)));
    put<uint16_t>(r, f.freq_mhz);
    put<uint16_t>(r, uint16_t(kChannelOfdm5Ghz | (f.width_mhz == 10 ? kChannelHalfRate : 0)));
    put<int8_t>(r, int8_t(dbm));
    r.insert(r.end(), f.mpdu.begin(), f.mpdu.end());
    std::vector<uint8_t> rec;
    put<uint32_t>(rec, uint32_t(tsf_us / 1000000));
    put<uint32_t>(rec, uint32_t(tsf_us % 1000000));
    put<uint32_t>(rec, uint32_t(r.size()));
    put<uint32_t>(rec, uint32_t(r.size()));
    // Held across both writes, so records from different threads cannot interleave.
    std::lock_guard<std::mutex> g(mu);
    if (!out) return;
    std::fwrite(rec.data(), 1, rec.size(), out);
    std::fwrite(r.data(), 1, r.size(), out);
    std::fflush(out);
}

}  // namespace sim::air
