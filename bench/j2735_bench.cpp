// BSM encode and decode per second through the J2735 layer, beside asn1c alone encoding and
// decoding the same structures (message and frame).
#include <benchmark/benchmark.h>

#include <BasicSafetyMessage.h>
#include <MessageFrame.h>
#include <per_decoder.h>
#include <per_encoder.h>

#include <vector>

#include "j2735/bsm.h"
#include "tests/j2735/bsm_samples.h"

namespace {

// The sample with all three part II extensions.
struct full_sample : bsm_samples::sample {
    full_sample() {
        add(VEHICLE_SAFETY_EXT);
        add(SPECIAL_VEHICLE_EXT);
        add(SUPPLEMENTAL_VEHICLE_EXT);
    }
};

// The 2000-byte buffer is only working space: the encoder reports the frame's length in out and
// the vector is cut to it. A failed encode gives an empty vector.
std::vector<uint8_t> layer_frame(bsm_standard_item* item) {
    std::vector<uint8_t> buf(2000);
    size_t out = 0;
    if (j2735r63_bsm_encode(item, buf.data(), buf.size(), &out, 0) != 0) return {};
    buf.resize(out);
    return buf;
}

void BM_LayerEncode(benchmark::State& state) {
    full_sample s;
    // One buffer serves all iterations, so its allocation stays outside the timing; out keeps the
    // length from the last encode for frame_bytes.
    std::vector<uint8_t> buf(2000);
    size_t out = 0;
    for (auto _ : state) {
        if (j2735r63_bsm_encode(&s.bsm, buf.data(), buf.size(), &out, 0) != 0) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["frame_bytes"] = static_cast<double>(out);
}
BENCHMARK(BM_LayerEncode);

void BM_LayerDecode(benchmark::State& state) {
    full_sample s;
    std::vector<uint8_t> frame = layer_frame(&s.bsm);
    for (auto _ : state) {
        // The record is allocated and freed inside the loop, so the rate covers the heap work as
        // well as the decoding.
        auto item = static_cast<bsm_standard_item*>(tx_alloc(1, sizeof(bsm_standard_item)));
        if (j2735r63_bsm_decode(item, frame.data(), frame.size(), 0) != 0) state.SkipWithError("decode failed");
        j2735r63_bsm_free_struct(item);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LayerDecode);

// asn1c alone: the same frame's structures, decoded once and then encoded (message, then frame).
struct asn_structures {
    // Null makes asn1c allocate the structure itself during decoding.
    MessageFrame_t* frame = nullptr;
    BasicSafetyMessage_t* bsm = nullptr;
    explicit asn_structures(const std::vector<uint8_t>& bytes) {
        uper_decode_complete(nullptr, &asn_DEF_MessageFrame, reinterpret_cast<void**>(&frame), bytes.data(), bytes.size());
        // The frame carries the message as encoded octets, so it has to be decoded first; this
        // second pass turns those octets into a separate BSM structure.
        uper_decode_complete(nullptr, &asn_DEF_BasicSafetyMessage, reinterpret_cast<void**>(&bsm), frame->value.buf,
                             frame->value.size);
    }
    // The two structures share no storage, so each is freed on its own.
    ~asn_structures() {
        ASN_STRUCT_FREE(asn_DEF_BasicSafetyMessage, bsm);
        ASN_STRUCT_FREE(asn_DEF_MessageFrame, frame);
    }
};

void BM_Asn1cEncode(benchmark::State& state) {
    full_sample s;
    // Decoding happens once, before the timed loop. The temporary frame bytes can go after this
    // statement because asn1c's structures hold their own copies.
    asn_structures asn(layer_frame(&s.bsm));
    std::vector<uint8_t> value(1024), out(2000);
    for (auto _ : state) {
        // The message bytes land in value and are not copied into the frame, which still holds the
        // octets it was decoded with. The next call encodes those.
        asn_enc_rval_t er = uper_encode_to_buffer(&asn_DEF_BasicSafetyMessage, asn.bsm, value.data(), value.size());
        er = uper_encode_to_buffer(&asn_DEF_MessageFrame, asn.frame, out.data(), out.size());
        if (er.encoded < 0) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Asn1cEncode);

void BM_Asn1cDecode(benchmark::State& state) {
    full_sample s;
    std::vector<uint8_t> frame = layer_frame(&s.bsm);
    for (auto _ : state) {
        // Construction and destruction both fall within the iteration, so two decodes and two
        // frees are timed, as BM_LayerDecode also times its free.
        asn_structures asn(frame);
        if (asn.bsm == nullptr) state.SkipWithError("decode failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Asn1cDecode);

}  // namespace
