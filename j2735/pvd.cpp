// The probe vehicle data message, assembled from the position, vehicle and status frames.
#include "j2735/pvd.h"

#include <ProbeVehicleData.h>
#include <Snapshot.h>
#include <VehicleIdent.h>
#include <VehicleSafetyExtensions.h>
#include <VehicleStatus.h>

#include "j2735/j2735_codec.h"
#include "j2735/j2735_ranges.h"

using j2735::line;

namespace {

// Converts probe vehicle records to and from the ASN.1 structures, leaving the message-level work
// to the shared codec. The public functions hand kPvdForm and one callback to that codec: fill for
// encoding, read for decoding, release for freeing. The first two go through the fields in order,
// stop at the first error code, and pass each snapshot to its own helper. Decoding allocates the
// snapshots array, which release later gives back.
const j2735::message_form kPvdForm{26, &asn_DEF_ProbeVehicleData, "PVD", "pvd", 0, true};

int memory_fail() { return j2735::memory_fail("PVD"); }

// Returns at the first failure and leaves the parts already attached on out, so the caller has to
// free the whole snapshot, as fill does.
int snapshot_encode(Snapshot_t* out, snapshots_item* in) {
    int rc = j2735r63_full_position_vector_encode(&out->thePosition, &in->the_position);
    if (rc) return rc;
    if (in->mask_safety_ext) {
        // Optional members are pointers, and a null one means absent. The structure is therefore
        // allocated only when the mask bit is set, and before the encoder that writes into it.
        if (!j2735::alloc_into(out->safetyExt)) return memory_fail();
        if ((rc = j2735r63_vehicle_safety_extensions_encode(out->safetyExt, &in->safety_ext))) return rc;
    }
    if (in->mask_data_set) {
        if (!j2735::alloc_into(out->dataSet)) return memory_fail();
        if ((rc = j2735r63_vehicle_status_encode(out->dataSet, &in->data_set))) return rc;
    }
    return 0;
}

// Mandatory parts are encoded unconditionally, optional ones only under their mask bit. On an
// error, whatever was already attached to out stays there.
int fill(ProbeVehicleData_t* out, pvd_standard_item* in) {
    using namespace j2735::ranges;
    int rc = 0;
    // The mask test comes first in the condition, so a value whose bit is clear is neither checked
    // nor written.
    if (in->mask_time_stamp &&
        (rc = j2735::put_checked(out->timeStamp, in->time_stamp, 0, kMinuteOfTheYearMax, "PVD", "time_stamp")))
        return rc;
    if (in->mask_seg_num && (rc = j2735::put_checked(out->segNum, in->seg_num, 0, 32767, "PVD", "seg_num"))) return rc;
    if (in->mask_probe_ID) {
        if (!j2735::alloc_into(out->probeID)) return memory_fail();
        if ((rc = j2735r63_vehicle_ident_encode(out->probeID, &in->probe_ID))) return rc;
    }
    if ((rc = j2735r63_full_position_vector_encode(&out->startVector, &in->start_vector))) return rc;
    if ((rc = j2735r63_vehicle_classification_encode(&out->vehicleType, &in->vehicle_type))) return rc;
    // The list is mandatory and takes 1 to 32 entries: a null array, a count of 0 or a count of 33
    // ends the encode with -ENCODE_ERROR.
    if (in->snapshots == nullptr || in->snapshots_num < 1 || in->snapshots_num > 32) {
        line("[PVD] Error: snapshots SEQUENCE OF input is error");
        return -ENCODE_ERROR;
    }
    for (unsigned i = 0; i < in->snapshots_num; ++i) {
        // This function owns the snapshot until ASN_SEQUENCE_ADD succeeds; from then on it belongs
        // to the list in out.
        auto snapshot = j2735::make<Snapshot_t>();
        if (snapshot == nullptr) return memory_fail();
        rc = snapshot_encode(snapshot, &in->snapshots[i]);
        if (rc == 0 && ASN_SEQUENCE_ADD(&out->snapshots.list, snapshot) != 0) {
            line("ASN_SEQUENCE_ADD: snapshots Fail");
            rc = -ASN_SEQUENCE_ADD_ERROR;
        }
        // Both a failed encode and a failed add arrive here with the snapshot still outside the
        // list, so it is freed here together with the extensions hanging from it. Earlier
        // snapshots stay in out.
        if (rc) {
            j2735::free_struct(&asn_DEF_Snapshot, snapshot);
            return rc;
        }
    }
    return 0;
}

// The mask bit is set before the nested decoder runs, so after an error it may mark a part that is
// only partly filled.
int snapshot_decode(snapshots_item* out, Snapshot_t* in) {
    int rc = j2735r63_full_position_vector_decode(&out->the_position, &in->thePosition);
    if (rc == 0 && in->safetyExt) {
        out->mask_safety_ext = 1;
        rc = j2735r63_vehicle_safety_extensions_decode(&out->safety_ext, in->safetyExt);
    }
    if (rc == 0 && in->dataSet) {
        out->mask_data_set = 1;
        rc = j2735r63_vehicle_status_decode(&out->data_set, in->dataSet);
    }
    return rc;
}

// Mask bits are only set here, not cleared, so the bit of an absent field keeps the value it had
// on entry.
int read(pvd_standard_item* out, ProbeVehicleData_t* in) {
    // The comma operator puts both assignments under the one if, so flag and value change
    // together.
    if (in->timeStamp) out->mask_time_stamp = 1, out->time_stamp = static_cast<uint32_t>(*in->timeStamp);
    if (in->segNum) out->mask_seg_num = 1, out->seg_num = static_cast<uint32_t>(*in->segNum);
    int rc = 0;
    if (in->probeID) {
        out->mask_probe_ID = 1;
        if ((rc = j2735r63_vehicle_ident_decode(&out->probe_ID, in->probeID))) return rc;
    }
    if ((rc = j2735r63_full_position_vector_decode(&out->start_vector, &in->startVector))) return rc;
    if ((rc = j2735r63_vehicle_classification_decode(&out->vehicle_type, &in->vehicleType))) return rc;
    int count = in->snapshots.list.count;
    // An empty list counts as success and leaves snapshots and snapshots_num untouched.
    if (count == 0) return 0;
    out->snapshots = static_cast<snapshots_item*>(tx_alloc(count, sizeof(snapshots_item)));
    if (out->snapshots == nullptr) return j2735::memory_fail(nullptr);
    // Stored before the loop, so that release walks the whole array even when decoding stops
    // part-way.
    out->snapshots_num = static_cast<uint8_t>(count);
    for (int i = 0; i < count && rc == 0; ++i) rc = snapshot_decode(&out->snapshots[i], in->snapshots.list.array[i]);
    return rc;
}

// What hangs from each snapshot goes first and the array last, since the nested pointers are
// reached through the array. A null snapshots pointer ends the loop before its first pass.
void release(pvd_standard_item* item) {
    j2735r63_full_position_vector_free_struct(&item->start_vector);
    for (unsigned i = 0; item->snapshots && i < item->snapshots_num; ++i) {
        snapshots_item& s = item->snapshots[i];
        j2735r63_full_position_vector_free_struct(&s.the_position);
        j2735r63_vehicle_safety_extensions_free_struct(&s.safety_ext);
        j2735r63_vehicle_status_free_struct(&s.data_set);
    }
    tx_freemem(item->snapshots);
}

}  // namespace

int j2735r63_pvd_encode(pvd_standard_item* encode_item, unsigned char* encode_buf, size_t input_buf_size,
                        size_t* output_buf_size, unsigned char print_level) {
    return j2735::encode_message(kPvdForm, encode_item, fill, encode_buf, input_buf_size, output_buf_size, print_level);
}

int j2735r63_pvd_decode(pvd_standard_item* return_decoded_item, unsigned char* decode_buf, size_t decode_buf_size,
                        unsigned char print_level) {
    return j2735::decode_message(kPvdForm, return_decoded_item, read, decode_buf, decode_buf_size, print_level);
}

// A decoded record owns its snapshots array, so it has to come through here once the caller has
// finished with it.
void j2735r63_pvd_free_struct(pvd_standard_item* item) { j2735::free_message(kPvdForm, item, release); }
