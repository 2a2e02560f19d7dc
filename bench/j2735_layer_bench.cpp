// BSM encode and decode through the J2735 layer per second: the 236-byte frame with its three
// part II extensions and a BSM of core data only. `--frames DIR` first writes the two frames
// (full.per, core.per) for j2735_asn1c_bench, which does asn1c's share of the same work alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "j2735/bsm.h"
#include "tests/j2735/bsm_samples.h"

namespace {

struct full_sample : bsm_samples::sample {
    full_sample() {
        add(VEHICLE_SAFETY_EXT);
        add(SPECIAL_VEHICLE_EXT);
        add(SUPPLEMENTAL_VEHICLE_EXT);
    }
};

std::vector<uint8_t> layer_frame(bsm_standard_item* item) {
    std::vector<uint8_t> buf(2000);
    size_t out = 0;
    if (j2735r63_bsm_encode(item, buf.data(), buf.size(), &out, 0) != 0) return {};
    buf.resize(out);
    return buf;
}

// One record to its frame and the frame back to a record from the tracked heap, freed.
template <typename Sample>
void BM_LayerEncodeDecode(benchmark::State& state) {
    Sample s;
    std::vector<uint8_t> buf(2000);
    size_t out = 0;
    for (auto _ : state) {
        if (j2735r63_bsm_encode(&s.bsm, buf.data(), buf.size(), &out, 0) != 0) state.SkipWithError("encode failed");
        auto item = static_cast<bsm_standard_item*>(tx_alloc(1, sizeof(bsm_standard_item)));
        if (j2735r63_bsm_decode(item, buf.data(), out, 0) != 0) state.SkipWithError("decode failed");
        j2735r63_bsm_free_struct(item);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["frame_bytes"] = static_cast<double>(out);
}
BENCHMARK(BM_LayerEncodeDecode<full_sample>)->Name("BSM_full/layer");
BENCHMARK(BM_LayerEncodeDecode<bsm_samples::sample>)->Name("BSM_core/layer");

}  // namespace

// `--frames DIR`: writes the frames the asn1c benchmark reads, and is taken out of the arguments.
void bench_setup(int* argc, char** argv) {
    if (*argc < 3 || std::strcmp(argv[1], "--frames") != 0) return;
    std::string dir = argv[2];
    for (int i = 3; i < *argc; ++i) argv[i - 2] = argv[i];
    *argc -= 2;
    full_sample full;
    bsm_samples::sample core;
    for (auto [name, item] : {std::pair{"full.per", &full.bsm}, std::pair{"core.per", &core.bsm}}) {
        std::vector<uint8_t> frame = layer_frame(item);
        std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(frame.data()), static_cast<long>(frame.size()));
    }
}
