// The road side alert message (RSA).
#include <RoadSideAlert.h>

#include "j2735/j2735_codec.h"
#include "j2735/j2735_dump.h"
#include "j2735/rsa_eva.h"

namespace {
// Presents the road side alert frame as a message of its own. The frame's converters already have
// the shape the shared codec calls back, so they are passed directly, with kRsaForm describing the
// message.
const j2735::message_form kRsaForm{27, &asn_DEF_RoadSideAlert, "RSA", "rsa", 1024, false, true};
}

int j2735r63_rsa_encode(rsa_standard_item* input_item, unsigned char* output_buf, size_t input_buf_size,
                        size_t* output_buf_size, unsigned char print_level) {
    return j2735::encode_message(kRsaForm, input_item, j2735r63_road_side_alert_encode, output_buf, input_buf_size,
                                 output_buf_size, print_level);
}

int j2735r63_rsa_decode(rsa_standard_item* return_decoded_item, unsigned char* decode_buf, size_t decode_buf_size,
                        unsigned char print_level) {
    return j2735::decode_message(kRsaForm, return_decoded_item, j2735r63_road_side_alert_decode, decode_buf,
                                 decode_buf_size, print_level);
}

// Decoding may allocate a description array and a position, so a decoded record should be released
// here after use.
void j2735r63_rsa_free_struct(rsa_standard_item* item) {
    j2735::free_message(kRsaForm, item, j2735r63_road_side_alert_free_struct);
}

int dump_rsa(size_t size, unsigned char* dump_data) { return j2735::dump(size, dump_data); }
