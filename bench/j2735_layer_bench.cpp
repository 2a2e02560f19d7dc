// BSM, MAP and SPAT encode and decode through the J2735 layer per second: the 236-byte BSM with
// its three part II extensions, a BSM of core data only, and the MAP and SPAT transmit samples.
// `--frames DIR` first writes the frames (full.per, core.per, map.per, spat.per) for
// j2735_asn1c_bench, which does asn1c's share of the same work alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "j2735/bsm.h"
#include "tests/j2735/bsm_samples.h"
#include "tests/j2735/map_spat_samples.h"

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

using map_spat_samples::kMap;
using map_spat_samples::kSpat;
using map_spat_samples::message_api;

template <typename Record>
std::vector<uint8_t> message_frame(const message_api<Record>& a, Record* item) {
    std::vector<uint8_t> buf(2000);
    size_t out = 0;
    if (a.encode(item, buf.data(), buf.size(), &out, 0) != 0) return {};
    buf.resize(out);
    return buf;
}

template <typename Sample, typename Record>
void BM_LayerMessage(benchmark::State& state, const message_api<Record>* a) {
    Sample s;
    std::vector<uint8_t> buf(2000);
    size_t out = 0;
    for (auto _ : state) {
        if (a->encode(&s.item, buf.data(), buf.size(), &out, 0) != 0) state.SkipWithError("encode failed");
        auto item = static_cast<Record*>(tx_alloc(1, sizeof(Record)));
        if (a->decode(item, buf.data(), out, 0) != 0) state.SkipWithError("decode failed");
        a->free(item);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["frame_bytes"] = static_cast<double>(out);
}
void BM_LayerMap(benchmark::State& state) { BM_LayerMessage<map_spat_samples::map_sample>(state, &kMap); }
void BM_LayerSpat(benchmark::State& state) { BM_LayerMessage<map_spat_samples::spat_sample>(state, &kSpat); }
BENCHMARK(BM_LayerMap)->Name("MAP_tx/layer");
BENCHMARK(BM_LayerSpat)->Name("SPAT_tx/layer");

}  // namespace

// `--frames DIR`: writes the frames the asn1c benchmark reads, and is taken out of the arguments.
void bench_setup(int* argc, char** argv) {
    if (*argc < 3 || std::strcmp(argv[1], "--frames") != 0) return;
    std::string dir = argv[2];
    for (int i = 3; i < *argc; ++i) argv[i - 2] = argv[i];
    *argc -= 2;
    full_sample full;
    bsm_samples::sample core;
    map_spat_samples::map_sample map;
    map_spat_samples::spat_sample spat;
    std::pair<const char*, std::vector<uint8_t>> frames[] = {{"full.per", layer_frame(&full.bsm)},
                                                             {"core.per", layer_frame(&core.bsm)},
                                                             {"map.per", message_frame(kMap, &map.item)},
                                                             {"spat.per", message_frame(kSpat, &spat.item)}};
    for (const auto& [name, frame] : frames)
        std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(frame.data()), static_cast<long>(frame.size()));
}
