// The road side alert message (RSA).
#include <RoadSideAlert.h>

#include "j2735/j2735_codec.h"
#include "j2735/j2735_dump.h"
#include "j2735/rsa_eva.h"

using j2735::line;

namespace {
const j2735::message_form kRsaForm{27, &asn_DEF_RoadSideAlert, "RSA", "rsa", 1024, false};
}

int j2735r63_rsa_encode(rsa_standard_item* input_item, unsigned char* output_buf, size_t input_buf_size,
                        size_t* output_buf_size, unsigned char print_level) {
    if (input_item == nullptr) {
        line("[RSA] Error: rsa_r63_uper_encode() input is NULL");
        return -ENCODE_ERROR;
    }
    auto msg = j2735::make<RoadSideAlert_t>();
    if (msg == nullptr) {
        line("[RSA] Error: MEMORY_ALLOCATE_FAIL");
        return -MEMORY_ALLOCATE_FAIL;
    }
    int rc = j2735r63_road_side_alert_encode(msg, input_item);
    if (rc) {
        j2735::free_struct(&asn_DEF_RoadSideAlert, msg);
        return rc;
    }
    return j2735::frame_encode(kRsaForm, msg, output_buf, input_buf_size, output_buf_size, print_level);
}

int j2735r63_rsa_decode(rsa_standard_item* return_decoded_item, unsigned char* decode_buf, size_t decode_buf_size,
                        unsigned char print_level) {
    if (return_decoded_item == nullptr) {
        line("[RSA]: Error: output_item is NULL");
        return -DECODE_ERROR;
    }
    RoadSideAlert_t* msg = nullptr;
    int rc = j2735::frame_decode(kRsaForm, reinterpret_cast<void**>(&msg), decode_buf, decode_buf_size, return_decoded_item,
                                 sizeof(*return_decoded_item), &return_decoded_item->message_id, print_level);
    if (rc == 0) rc = j2735r63_road_side_alert_decode(return_decoded_item, msg);
    j2735::free_struct(&asn_DEF_RoadSideAlert, msg);
    return rc;
}

void j2735r63_rsa_free_struct(rsa_standard_item* item) {
    if (item == nullptr) {
        line("[RSA] Error: free_rsa_struct() input is NULL");
        return;
    }
    j2735r63_road_side_alert_free_struct(item);
    tx_freemem(item);
}

int dump_rsa(size_t size, unsigned char* dump_data) { return j2735::dump(size, dump_data); }
