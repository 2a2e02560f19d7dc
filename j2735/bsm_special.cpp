// The BSM special vehicle extensions: vehicle alerts, event description, trailers.
#include <EmergencyDetails.h>
#include <EventDescription.h>
#include <SpecialVehicleExtensions.h>
#include <TrailerData.h>
#include <TrailerUnitDescription.h>

#include "j2735/alert_description.h"
#include "j2735/bsm_extensions.h"
#include "j2735/j2735_codec.h"

using j2735::line;

namespace {

// Converts the special vehicle extensions, whose three parts are all optional. Encoding allocates
// a part when its mask bit is set and attaches it to the output before filling it, so after an
// error the caller frees everything by freeing the output structure. Decoding goes the other way
// and sets the mask bit for each part it finds. Trailer units are the variable-length part: the
// decoder puts them in a heap array that bsm_special_extensions_free later releases.
int memory_fail() {
    line("[BSM] Error: MEMORY_ALLOCATE_FAIL");
    return -MEMORY_ALLOCATE_FAIL;
}

// Gathers the optional fields into an alert_description and leaves their checks and allocations to
// the shared encoder. kLines supplies the texts and the failure function that make its messages
// read as BSM ones.
int description_encode(EventDescription_t* out, const event_description_item* in) {
    static const j2735::alert_lines kLines{"[BSM] Error: description_num SEQUENCE OF input is error",
                                           "ASN_SEQUENCE_ADD: description Fail", "[BSM] ", memory_fail};
    // The mandatory type is written here because it is not among the parts handed to the shared
    // encoder.
    out->typeEvent = in->type_event;
    const j2735::alert_description parts{in->mask_description != 0, in->mask_priority != 0, in->mask_heading != 0,
                                         in->mask_extent != 0, in->description, in->description_num,
                                         in->priority, in->heading, in->extent};
    return j2735::encode_alert_description(out, parts, kLines);
}

void description_decode(event_description_item* out, const EventDescription_t* in) {
    *out = {};
    out->type_event = static_cast<uint16_t>(in->typeEvent);
    if (in->description) {
        out->mask_description = 1;
        // The record has room for 8 entries, so a list of 9 would be cut to 8 and not overrun the
        // array.
        int count = in->description->list.count < 8 ? in->description->list.count : 8;
        out->description_num = static_cast<uint8_t>(count);
        for (int i = 0; i < count; ++i) out->description[i] = static_cast<uint16_t>(*in->description->list.array[i]);
    }
    // Only the first octet is kept. An empty octet string is treated as absent, since buf[0] could
    // not be read.
    if (in->priority && in->priority->size > 0) out->mask_priority = 1, out->priority = in->priority->buf[0];
    if (in->heading) out->mask_heading = 1, out->heading = static_cast<uint16_t>(j2735::get_bits(*in->heading, 16));
    if (in->extent) out->mask_extent = 1, out->extent = static_cast<uint8_t>(*in->extent);
}

int trailers_encode(TrailerData_t* out, const trailer_data_item* in) {
    // 31 is still accepted and 32 is refused, before anything is written to out.
    if (in->ssp_rights > 31) {
        line("[BSM] Error: ssp_rights is 0~31, but your input is %d\n", in->ssp_rights);
        return -ELEMENT_OUT_OF_RANGE;
    }
    out->sspRights = in->ssp_rights;
    int rc = j2735r63_pivot_point_encode(&out->connection, &in->connection, "BSM");
    if (rc) return rc;
    // A trailer part needs at least one unit; a null array, a count of 0 or a count above 8 fails
    // the encode.
    if (in->units == nullptr || in->units_num < 1 || in->units_num > 8) {
        line("[BSM] Error: units SEQUENCE OF input is error");
        return -ENCODE_ERROR;
    }
    for (unsigned i = 0; i < in->units_num; ++i) {
        auto unit = j2735::make<TrailerUnitDescription_t>();
        if (unit == nullptr) return memory_fail();
        // The unit is not yet in the list, so it has to be freed here. The converter's own code is
        // replaced by ENCODE_ERROR.
        if (j2735r63_trailer_unit_description_encode(unit, &in->units[i]) != 0) {
            j2735::free_struct(&asn_DEF_TrailerUnitDescription, unit);
            line("Error: Units_encode error");
            return -ENCODE_ERROR;
        }
        // After a successful add, the list owns the unit and freeing out releases it too.
        if (ASN_SEQUENCE_ADD(&out->units.list, unit) != 0) {
            j2735::free_struct(&asn_DEF_TrailerUnitDescription, unit);
            line("ASN_SEQUENCE_ADD: units Fail");
            return -ASN_SEQUENCE_ADD_ERROR;
        }
    }
    return 0;
}

int trailers_decode(trailer_data_item* out, const TrailerData_t* in) {
    *out = {};
    out->ssp_rights = static_cast<uint8_t>(in->sspRights);
    j2735r63_pivot_point_decode(&out->connection, &in->connection);
    int count = in->units.list.count;
    // Set before the allocation and the loop, so the free function knows how many units to walk if
    // a later one fails.
    out->units_num = static_cast<uint8_t>(count);
    if (count == 0) return 0;
    // With the calloc hook the units start zeroed. If unit 1 of 3 fails to decode, unit 2 still
    // has a null crumb_data, which can be passed to tx_freemem.
    out->units = static_cast<trailer_unit_description_item*>(tx_alloc(count, sizeof(trailer_unit_description_item)));
    if (out->units == nullptr) {
        line("Error: MEMORY_ALLOCATE_FAIL");
        return -MEMORY_ALLOCATE_FAIL;
    }
    for (int i = 0; i < count; ++i) {
        int rc = j2735r63_trailer_unit_description_decode(&out->units[i], in->units.list.array[i]);
        if (rc) return rc;
    }
    return 0;
}

}  // namespace

int bsm_special_extensions_encode(SpecialVehicleExtensions_t* out, special_vehicle_extensions_item* in) {
    if (in->mask_vehicle_alerts) {
        // A non-null pointer in out is what marks the part as present in the encoded extension, so
        // nothing is allocated for a clear mask bit.
        if (!j2735::alloc_into(out->vehicleAlerts)) return memory_fail();
        int rc = j2735r63_emergency_details_encode(out->vehicleAlerts, &in->vehicle_alerts);
        if (rc) return rc;
    }
    if (in->mask_description) {
        if (!j2735::alloc_into(out->description)) return memory_fail();
        int rc = description_encode(out->description, &in->description);
        if (rc) return rc;
    }
    if (in->mask_trailers) {
        if (!j2735::alloc_into(out->trailers)) return memory_fail();
        int rc = trailers_encode(out->trailers, &in->trailers);
        if (rc) return rc;
    }
    return 0;
}

int bsm_special_extensions_decode(special_vehicle_extensions_item* out, SpecialVehicleExtensions_t* in) {
    *out = {};
    if (in->vehicleAlerts) {
        // The mask is set before the conversion, so it also shows a part whose decoding failed;
        // the return code has to be checked before the record is used.
        out->mask_vehicle_alerts = 1;
        int rc = j2735r63_emergency_details_decode(&out->vehicle_alerts, in->vehicleAlerts);
        if (rc) return rc;
    }
    if (in->description) out->mask_description = 1, description_decode(&out->description, in->description);
    if (in->trailers) {
        out->mask_trailers = 1;
        // The trailers come last, and their result is the result of the whole extension.
        return trailers_decode(&out->trailers, in->trailers);
    }
    return 0;
}

void bsm_special_extensions_free(special_vehicle_extensions_item* item) {
    trailer_data_item& trailers = item->trailers;
    // Covers records without trailers as well as those whose unit array could not be allocated,
    // where units_num may already be above 0.
    if (trailers.units == nullptr) return;
    // Each crumb_data is reached through its unit, so these go before the array.
    for (unsigned i = 0; i < trailers.units_num; ++i) tx_freemem(trailers.units[i].crumb_data);
    tx_freemem(trailers.units);
    // Makes a second call on the same record return early instead of freeing the array twice.
    trailers.units = nullptr;
}
