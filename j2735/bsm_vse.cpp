// The BSM vehicle safety extensions (VehicleSafetyExtensions).
#include <PathHistory.h>
#include <PathPrediction.h>
#include <VehicleSafetyExtensions.h>

#include "j2735/bsm.h"
#include "j2735/j2735_codec.h"

using j2735::line;

namespace {

// Fixes the VSE tag so that a rejected field only supplies its name, bounds and value. The result
// is the encoder's own return code, so callers return it directly.
int refused(const char* field, long min, long max, long value) {
    return j2735::out_of_range("VSE", field, min, max, value);
}

int memory_fail() { return j2735::memory_fail("VSE"); }

}  // namespace

// Writes only the parts whose mask bit is set and stops at the first failure. Parts attached
// before the failure stay in out, so the caller still has to release that structure.
int j2735r63_vehicle_safety_extensions_encode(VehicleSafetyExtensions_t* out, vehicle_safety_extensions_item* in) {
    if (in->mask_events) {
        // Thirteen bits hold 0 to 2^13 - 1 = 8191; 8192 would need a fourteenth bit, so it is
        // refused before anything is allocated.
        if (in->events > 8191) return refused("events", 0, 8191, in->events);
        if (!j2735::alloc_into(out->events) || !j2735::put_bits(*out->events, in->events, 13)) return memory_fail();
    }
    if (in->mask_path_history) {
        // The history is held by pointer while the prediction is embedded in the item, so only the
        // history can have its mask set with nothing behind it.
        if (in->path_history == nullptr) {
            line("[VSE] Error: path_history_item is NULL");
            return -ENCODE_ERROR;
        }
        if (!j2735::alloc_into(out->pathHistory)) return memory_fail();
        int rc = j2735r63_path_history_encode(out->pathHistory, in->path_history);
        if (rc) return rc;
    }
    if (in->mask_path_prediction) {
        if (!j2735::alloc_into(out->pathPrediction)) return memory_fail();
        int rc = j2735r63_path_prediction_encode(out->pathPrediction, &in->path_prediction, "VSE", "path_prediction");
        if (rc) return rc;
    }
    if (in->mask_lights) {
        // Nine bits end at 2^9 - 1 = 511.
        if (in->lights > 511) return refused("lights", 0, 511, in->lights);
        if (!j2735::alloc_into(out->lights) || !j2735::put_bits(*out->lights, in->lights, 9)) return memory_fail();
    }
    return 0;
}

// The reset overwrites path_history without freeing it, so an item that still owns a history must
// go through the free function first.
int j2735r63_vehicle_safety_extensions_decode(vehicle_safety_extensions_item* out, VehicleSafetyExtensions_t* in) {
    *out = {};
    if (in->events) out->mask_events = 1, out->events = static_cast<uint16_t>(j2735::get_bits(*in->events, 13));
    if (in->pathHistory) {
        out->mask_path_history = 1;
        // The new record is attached to the item before it is decoded, so after a failed decode
        // the free function can still reach it.
        out->path_history = j2735::make<path_history_item>();
        if (out->path_history == nullptr) {
            line("Error: MEMORY_ALLOCATE_FAIL");
            return -MEMORY_ALLOCATE_FAIL;
        }
        int rc = j2735r63_path_history_decode(out->path_history, in->pathHistory);
        if (rc) return rc;
    }
    if (in->pathPrediction) {
        out->mask_path_prediction = 1;
        j2735r63_path_prediction_decode(&out->path_prediction, in->pathPrediction);
    }
    if (in->lights) out->mask_lights = 1, out->lights = static_cast<uint16_t>(j2735::get_bits(*in->lights, 9));
    return 0;
}

// The contents go before the block that holds them. Clearing the pointer makes a second call
// return at the first test.
void j2735r63_vehicle_safety_extensions_free_struct(vehicle_safety_extensions_item* item) {
    if (item == nullptr || item->path_history == nullptr) return;
    j2735r63_path_history_free_struct(item->path_history);
    tx_freemem(item->path_history);
    item->path_history = nullptr;
}
