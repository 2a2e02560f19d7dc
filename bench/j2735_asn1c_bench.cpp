// asn1c alone doing the J2735 layer's work on the same frames, with the host's malloc: the
// frame, the BSM and each part II value decoded, each part II value encoded again into its
// 512-byte buffer, the BSM and the frame encoded, everything freed; for MAP and SPAT the frame
// and the message decoded, each regional extension of region 3 that the layer reads decoded and
// encoded again into the layer's working buffer for it, the message and the frame encoded.
// Usage: j2735_asn1c_bench FULL.per CORE.per MAP.per SPAT.per [benchmark options]
#include <benchmark/benchmark.h>

#include <BasicSafetyMessage.h>
#include <ConnectionManeuverAssist-addGrpC.h>
#include <IntersectionGeometry.h>
#include <IntersectionGeometryList.h>
#include <IntersectionState-addGrpC.h>
#include <IntersectionState.h>
#include <ManeuverAssistList.h>
#include <MapData-addGrpC.h>
#include <MovementState.h>
#include <Position3D-addGrpC.h>
#include <RegionalExtension.h>
#include <RestrictionClassAssignment.h>
#include <RestrictionClassList.h>
#include <RestrictionUserType-addGrpC.h>
#include <RestrictionUserType.h>
#include <RoadSegment.h>
#include <RoadSegmentList.h>
#include <MapData.h>
#include <MessageFrame.h>
#include <PartIIcontent.h>
#include <SPAT.h>
#include <SpecialVehicleExtensions.h>
#include <SupplementalVehicleExtensions.h>
#include <VehicleSafetyExtensions.h>
#include <per_decoder.h>
#include <per_encoder.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<uint8_t> g_frames[4];

asn_TYPE_descriptor_t* const kPartII[] = {&asn_DEF_VehicleSafetyExtensions, &asn_DEF_SpecialVehicleExtensions,
                                          &asn_DEF_SupplementalVehicleExtensions};

bool decode(asn_TYPE_descriptor_t* td, void** sptr, const void* bytes, size_t size) {
    return uper_decode_complete(nullptr, td, sptr, bytes, size).code == RC_OK;
}

// Decodes and re-encodes one frame; false when any step fails.
bool round_trip(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    MessageFrame_t* frame = nullptr;
    BasicSafetyMessage_t* bsm = nullptr;
    bool ok = decode(&asn_DEF_MessageFrame, reinterpret_cast<void**>(&frame), in.data(), in.size()) &&
              decode(&asn_DEF_BasicSafetyMessage, reinterpret_cast<void**>(&bsm), frame->value.buf, frame->value.size);
    for (int i = 0; ok && bsm->partII && i < bsm->partII->list.count; ++i) {
        PartIIcontent_t* part = bsm->partII->list.array[i];
        asn_TYPE_descriptor_t* td = kPartII[part->partII_Id];
        void* value = nullptr;
        uint8_t work[512] = {};
        ok = decode(td, &value, part->partII_Value.buf, part->partII_Value.size);
        asn_enc_rval_t er = uper_encode_to_buffer(td, value, work, sizeof(work));
        ok = ok && er.encoded >= 0 && OCTET_STRING_fromBuf(&part->partII_Value, reinterpret_cast<char*>(work), (er.encoded + 7) / 8) == 0;
        ASN_STRUCT_FREE(*td, value);
    }
    uint8_t value[1024] = {};
    asn_enc_rval_t er{};
    if (ok) er = uper_encode_to_buffer(&asn_DEF_BasicSafetyMessage, bsm, value, sizeof(value));
    ok = ok && er.encoded >= 0 && OCTET_STRING_fromBuf(&frame->value, reinterpret_cast<char*>(value), (er.encoded + 7) / 8) == 0;
    if (ok) er = uper_encode_to_buffer(&asn_DEF_MessageFrame, frame, out.data(), out.size());
    ok = ok && er.encoded >= 0;
    ASN_STRUCT_FREE(asn_DEF_BasicSafetyMessage, bsm);
    ASN_STRUCT_FREE(asn_DEF_MessageFrame, frame);
    return ok;
}

// A regional extension's value of region 3 decoded as td and encoded again, as the layer reads it
// into its record and writes it from there.
bool regional_round_trip(RegionalExtension_t* ext, asn_TYPE_descriptor_t* td, size_t work_size) {
    if (ext->regionId != 3 || ext->regExtValue.size <= 0) return true;
    void* value = nullptr;
    uint8_t work[256] = {};
    bool ok = work_size <= sizeof(work) && decode(td, &value, ext->regExtValue.buf, ext->regExtValue.size);
    asn_enc_rval_t er{};
    if (ok) er = uper_encode_to_buffer(td, value, work, work_size);
    ok = ok && er.encoded >= 0 && OCTET_STRING_fromBuf(&ext->regExtValue, reinterpret_cast<char*>(work), (er.encoded + 7) / 8) == 0;
    ASN_STRUCT_FREE(*td, value);
    return ok;
}

// Each extension of an optional regional list (any of the generated list types).
template <typename Regional>
bool regionals(Regional* list, asn_TYPE_descriptor_t* td, size_t work_size = 256) {
    for (int i = 0; list && i < list->list.count; ++i)
        if (!regional_round_trip(list->list.array[i], td, work_size)) return false;
    return true;
}

bool assists(ManeuverAssistList_t* list) {
    for (int i = 0; list && i < list->list.count; ++i)
        if (!regionals(list->list.array[i]->regional, &asn_DEF_ConnectionManeuverAssist_addGrpC)) return false;
    return true;
}

// The extensions the layer reads of a SPAT: each intersection's and each maneuver assist's.
bool spat_extensions(void* msg) {
    auto* spat = static_cast<SPAT_t*>(msg);
    for (int i = 0; i < spat->intersections.list.count; ++i) {
        IntersectionState_t* s = spat->intersections.list.array[i];
        if (!regionals(s->regional, &asn_DEF_IntersectionState_addGrpC) || !assists(s->maneuverAssistList)) return false;
        for (int m = 0; m < s->states.list.count; ++m)
            if (!assists(s->states.list.array[m]->maneuverAssistList)) return false;
    }
    return true;
}

// Of a MAP: the message's, the reference points' and the restriction user types'.
bool map_extensions(void* msg) {
    auto* map = static_cast<MapData_t*>(msg);
    if (!regionals(map->regional, &asn_DEF_MapData_addGrpC)) return false;
    for (int i = 0; map->intersections && i < map->intersections->list.count; ++i)
        if (!regionals(map->intersections->list.array[i]->refPoint.regional, &asn_DEF_Position3D_addGrpC)) return false;
    for (int i = 0; map->roadSegments && i < map->roadSegments->list.count; ++i)
        if (!regionals(map->roadSegments->list.array[i]->refPoint.regional, &asn_DEF_Position3D_addGrpC)) return false;
    for (int i = 0; map->restrictionList && i < map->restrictionList->list.count; ++i) {
        RestrictionUserTypeList_t& users = map->restrictionList->list.array[i]->users;
        for (int u = 0; u < users.list.count; ++u)
            if (users.list.array[u]->present == RestrictionUserType_PR_regional &&
                !regionals(&users.list.array[u]->choice.regional, &asn_DEF_RestrictionUserType_addGrpC, 32))
                return false;
    }
    return true;
}

// A frame and its message of type td decoded, the message encoded into the working buffer
// the layer uses for it, then the frame.
bool message_round_trip(asn_TYPE_descriptor_t* td, size_t work_size, bool (*extensions)(void*),
                        const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    MessageFrame_t* frame = nullptr;
    void* msg = nullptr;
    bool ok = decode(&asn_DEF_MessageFrame, reinterpret_cast<void**>(&frame), in.data(), in.size()) &&
              decode(td, &msg, frame->value.buf, frame->value.size) && extensions(msg);
    std::vector<uint8_t> value(work_size);
    asn_enc_rval_t er{};
    if (ok) er = uper_encode_to_buffer(td, msg, value.data(), value.size());
    ok = ok && er.encoded >= 0 && OCTET_STRING_fromBuf(&frame->value, reinterpret_cast<char*>(value.data()), (er.encoded + 7) / 8) == 0;
    if (ok) er = uper_encode_to_buffer(&asn_DEF_MessageFrame, frame, out.data(), out.size());
    ok = ok && er.encoded >= 0;
    ASN_STRUCT_FREE(*td, msg);
    ASN_STRUCT_FREE(asn_DEF_MessageFrame, frame);
    return ok;
}

void BM_Asn1cMessage(benchmark::State& state, int which, asn_TYPE_descriptor_t* td, size_t work_size,
                     bool (*extensions)(void*)) {
    std::vector<uint8_t> out(2000);
    for (auto _ : state) {
        if (!message_round_trip(td, work_size, extensions, g_frames[which], out)) state.SkipWithError("asn1c round trip failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["frame_bytes"] = static_cast<double>(g_frames[which].size());
}

void BM_Asn1c(benchmark::State& state, int which) {
    std::vector<uint8_t> out(2000);
    for (auto _ : state) {
        if (!round_trip(g_frames[which], out)) state.SkipWithError("asn1c round trip failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["frame_bytes"] = static_cast<double>(g_frames[which].size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s FULL.per CORE.per MAP.per SPAT.per [benchmark options]\n", argv[0]);
        return 2;
    }
    for (int i = 0; i < 4; ++i) {
        std::ifstream f(argv[1 + i], std::ios::binary);
        g_frames[i].assign(std::istreambuf_iterator<char>(f), {});
    }
    benchmark::RegisterBenchmark("BSM_full/asn1c", BM_Asn1c, 0);
    benchmark::RegisterBenchmark("BSM_core/asn1c", BM_Asn1c, 1);
    benchmark::RegisterBenchmark("MAP_tx/asn1c", BM_Asn1cMessage, 2, &asn_DEF_MapData, 512, map_extensions);
    benchmark::RegisterBenchmark("SPAT_tx/asn1c", BM_Asn1cMessage, 3, &asn_DEF_SPAT, 1024, spat_extensions);
    argv[4] = argv[0];
    int rest = argc - 4;
    benchmark::Initialize(&rest, argv + 4);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
