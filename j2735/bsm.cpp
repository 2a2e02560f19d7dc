// The Basic Safety Message: core data plus part II extensions, each part II extension UPER
// encoded on its own and carried as the octets of its PartIIcontent.
#include "j2735/bsm.h"

#include <array>

#include <BasicSafetyMessage.h>
#include <PartIIcontent.h>
#include <SpecialVehicleExtensions.h>
#include <SupplementalVehicleExtensions.h>
#include <VehicleSafetyExtensions.h>

#include "j2735/bsm_extensions.h"
#include "j2735/j2735_codec.h"
#include "j2735/j2735_dump.h"

using j2735::line;

namespace {

// Converts whole Basic Safety Messages between bsm_standard_item and UPER octets by giving the
// shared message codec a form and the callbacks fill, read and release. On encoding, fill writes
// the core data first and then the part II list; on decoding, read takes them in the same order. A
// part II entry is routed by its id through kPartIIKinds, which names the ASN.1 type and the two
// converters. The extension therefore passes through its own temporary structure, and just its
// octets are kept in partII_Value.
constexpr long kBsmMessageId = 20;
constexpr size_t kBsmWorkSize = 1024;
constexpr size_t kPartIIWorkSize = 512;

const j2735::message_form kBsmForm{kBsmMessageId, &asn_DEF_BasicSafetyMessage, "BSM", "bsm", kBsmWorkSize, false, true};

int memory_fail() { return j2735::memory_fail("BSM"); }

// How one kind of part II extension is converted; indexed by its id.
struct partII_kind {
    // td and struct_size have to describe the same type: partII_encode allocates struct_size
    // bytes, then encodes and frees them through td.
    asn_TYPE_descriptor_t* td;
    size_t struct_size;
    // Printed when partII_id picks this kind but the matching record pointer is null.
    const char* null_line;
    // Both converters return 0 on success; another value stops the entry and is passed up as the
    // error code.
    int (*encode)(void* out, const partII_item& in);
    int (*decode)(partII_item& out, void* in);
};

int vse_encode(void* out, const partII_item& in) {
    return j2735r63_vehicle_safety_extensions_encode(static_cast<VehicleSafetyExtensions_t*>(out), in.vse);
}
int spve_encode(void* out, const partII_item& in) {
    return bsm_special_extensions_encode(static_cast<SpecialVehicleExtensions_t*>(out), in.spve);
}
int suve_encode(void* out, const partII_item& in) {
    return bsm_supplemental_extensions_encode(static_cast<SupplementalVehicleExtensions_t*>(out), in.suve);
}

// Decoding allocations print the untagged line.
int vse_decode(partII_item& out, void* in) {
    // The record is attached to the item before it is filled, so release can still reach it if the
    // converter fails halfway.
    if (!(out.vse = j2735::make<vehicle_safety_extensions_item>())) return j2735::memory_fail(nullptr);
    return j2735r63_vehicle_safety_extensions_decode(out.vse, static_cast<VehicleSafetyExtensions_t*>(in));
}
int spve_decode(partII_item& out, void* in) {
    if (!(out.spve = j2735::make<special_vehicle_extensions_item>())) return j2735::memory_fail(nullptr);
    return bsm_special_extensions_decode(out.spve, static_cast<SpecialVehicleExtensions_t*>(in));
}
int suve_decode(partII_item& out, void* in) {
    if (!(out.suve = j2735::make<supplemental_vehicle_extensions_item>())) return j2735::memory_fail(nullptr);
    return bsm_supplemental_extensions_decode(out.suve, static_cast<SupplementalVehicleExtensions_t*>(in));
}

// The position in the table is the partII_id, so the order must follow PARTII_ID: 0, 1, 2. A new
// kind needs its row here and a matching case in selected.
const std::array<partII_kind, 3> kPartIIKinds{{
    {&asn_DEF_VehicleSafetyExtensions, sizeof(VehicleSafetyExtensions_t), "[BSM] Error: vehicle_safety_extensions_item is NULL", vse_encode, vse_decode},
    {&asn_DEF_SpecialVehicleExtensions, sizeof(SpecialVehicleExtensions_t), "[BSM] Error: special_vehicle_extensions_item is NULL", spve_encode, spve_decode},
    {&asn_DEF_SupplementalVehicleExtensions, sizeof(SupplementalVehicleExtensions_t), "[BSM] Error: supplemental_vehicle_extensions_item is NULL", suve_encode,
     suve_decode},
}};
constexpr unsigned kPartIIKindCount = kPartIIKinds.size();

// Returns the record that partII_id points to, as an untyped pointer good for a null test. The
// default branch stands for id 2, because partII_encode has already refused larger ids.
const void* selected(const partII_item& item) {
    switch (item.partII_id) {
    case VEHICLE_SAFETY_EXT: return item.vse;
    case SPECIAL_VEHICLE_EXT: return item.spve;
    default: return item.suve;
    }
}

// Builds one PartIIcontent: the extension converted, encoded alone, its octets the value.
int partII_encode(PartIIcontent_t* out, const partII_item& in) {
    out->partII_Id = in.partII_id;
    // This test must come before the table lookup below, which would otherwise index past the last
    // row; id 3 is the first one refused.
    if (in.partII_id >= kPartIIKindCount) {
        line("[BSM] Error: partII_id is 0~2, but your input is %d\n", in.partII_id);
        return -ENCODE_ERROR;
    }
    const partII_kind& kind = kPartIIKinds[in.partII_id];
    if (selected(in) == nullptr) {
        line("%s", kind.null_line);
        return -ENCODE_ERROR;
    }
    // With the calloc hook the structure starts zeroed, so optional members that the converter
    // doesn't set stay null and count as absent.
    void* extension = tx_alloc(1, kind.struct_size);
    if (extension == nullptr) return memory_fail();
    int rc = kind.encode(extension, in);
    if (rc == 0) rc = j2735::uper_to_octets(kind.td, extension, out->partII_Value, kPartIIWorkSize, "[BSM]: ", "");
    // Runs after success and failure alike, since the extension is no longer needed once its
    // octets are in partII_Value.
    j2735::free_struct(kind.td, extension);
    return rc;
}

int partII_list_encode(BasicSafetyMessage_t* msg, const bsm_standard_item* in) {
    // A record with mask_partII set must bring 1 to 8 entries; a set mask with a count of 0 is an
    // error, not an empty list.
    if (in->partII == nullptr || in->partII_num < 1 || in->partII_num > 8) {
        line("[BSM] Error: partII SEQUENCE OF input is error");
        return -ENCODE_ERROR;
    }
    if (!j2735::alloc_into(msg->partII)) return memory_fail();
    for (unsigned i = 0; i < in->partII_num; ++i) {
        auto content = j2735::make<PartIIcontent_t>();
        if (content == nullptr) return memory_fail();
        int rc = partII_encode(content, in->partII[i]);
        // The content is added only after it was encoded. From a successful add on, it belongs to
        // msg.
        if (rc == 0 && ASN_SEQUENCE_ADD(&msg->partII->list, content) != 0) {
            line("ASN_SEQUENCE_ADD: partII Fail");
            rc = -ASN_SEQUENCE_ADD_ERROR;
        }
        // A content that failed is not in the list, so freeing msg would miss it; it is released
        // here. Entries added earlier stay with msg.
        if (rc) {
            j2735::free_struct(&asn_DEF_PartIIcontent, content);
            return rc;
        }
    }
    return 0;
}

// Decodes the part II list; entries of an unknown id are left out.
int partII_list_decode(bsm_standard_item* out, const BasicSafetyMessage_t* msg) {
    // A first pass counts the known ids so that the array gets its exact size. Ids 0, 7, 2 give
    // known = 2, and the second pass stores ids 0 and 2 in slots 0 and 1.
    int known = 0;
    for (int i = 0; i < msg->partII->list.count; ++i)
        if (msg->partII->list.array[i]->partII_Id >= 0 && msg->partII->list.array[i]->partII_Id < long(kPartIIKindCount)) ++known;
    // With no known entry, mask_partII stays clear and the message still decodes.
    if (known == 0) return 0;
    out->partII = static_cast<partII_item*>(tx_alloc(known, sizeof(partII_item)));
    if (out->partII == nullptr) return j2735::memory_fail(nullptr);
    out->mask_partII = 1;
    for (int i = 0; i < msg->partII->list.count; ++i) {
        const PartIIcontent_t* content = msg->partII->list.array[i];
        if (content->partII_Id < 0 || content->partII_Id >= long(kPartIIKindCount)) continue;
        const partII_kind& kind = kPartIIKinds[content->partII_Id];
        // partII_num doubles as the write index and so has to start at 0. It is raised before the
        // entry is decoded, which lets release cover an entry that fails midway.
        partII_item& item = out->partII[out->partII_num++];
        item.partII_id = static_cast<uint8_t>(content->partII_Id);
        j2735::transient_parts scope;   // the extension's structure lives until it is read
        void* extension = nullptr;
        int rc = j2735::uper_from_octets(kind.td, &extension, content->partII_Value, kPartIIWorkSize, "[BSM]: ", "");
        // Whatever code the UPER decoder gave is replaced by DECODE_ERROR. One damaged entry of a
        // known id ends the whole list, unlike an unknown id, which is skipped.
        if (rc) {
            line("[BSM]: This is not bsm packet");
            rc = -DECODE_ERROR;
        } else {
            // The record stays with the caller after this pass, unlike the extension structure, so
            // its converter runs under a scope of its own.
            j2735::lasting_parts record;
            rc = kind.decode(item, extension);
        }
        j2735::free_struct(kind.td, extension);
        if (rc) return rc;
    }
    return 0;
}

int fill(BasicSafetyMessage_t* msg, bsm_standard_item* in) {
    int rc = j2735r63_bsm_core_data_encode(&msg->coreData, &in->core_data);
    // The part II pointer and count are looked at only when the mask is set.
    if (rc == 0 && in->mask_partII) rc = partII_list_encode(msg, in);
    return rc;
}

int read(bsm_standard_item* out, BasicSafetyMessage_t* msg) {
    int rc = j2735r63_bsm_core_data_decode(&out->core_data, &msg->coreData);
    // An absent or empty list is accepted and leaves mask_partII clear.
    if (rc == 0 && msg->partII && msg->partII->list.count > 0) rc = partII_list_decode(out, msg);
    return rc;
}

void release(bsm_standard_item* item) {
    // Inner allocations go first, while the records that point to them are still alive, then the
    // three records, then the array. The extension free functions read through their argument and
    // so need the null tests; tx_freemem takes the null pointers as free does.
    for (unsigned i = 0; item->partII && i < item->partII_num; ++i) {
        partII_item& part = item->partII[i];
        if (part.vse) j2735r63_vehicle_safety_extensions_free_struct(part.vse);
        if (part.spve) bsm_special_extensions_free(part.spve);
        if (part.suve) bsm_supplemental_extensions_free(part.suve);
        tx_freemem(part.vse);
        tx_freemem(part.spve);
        tx_freemem(part.suve);
    }
    tx_freemem(item->partII);
}

}  // namespace

int j2735r63_bsm_encode(bsm_standard_item* encode_item, unsigned char* encode_buf, size_t input_buf_size,
                        size_t* output_buf_size, unsigned char print_level) {
    return j2735::encode_message(kBsmForm, encode_item, fill, encode_buf, input_buf_size, output_buf_size, print_level);
}

int j2735r63_bsm_decode(bsm_standard_item* return_decoded_item, unsigned char* decode_buf, size_t decode_buf_size,
                        unsigned char print_level) {
    return j2735::decode_message(kBsmForm, return_decoded_item, read, decode_buf, decode_buf_size, print_level);
}

void j2735r63_bsm_free_struct(bsm_standard_item* item) { j2735::free_message(kBsmForm, item, release); }

int dump_bsm(size_t size, unsigned char* dump_data) { return j2735::dump(size, dump_data); }
