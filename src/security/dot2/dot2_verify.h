// Signed-data verification: freshness, expiry, the generation location, the signer's chain
// (validity, permissions, signatures) and the data signature; the replay cache; region geometry.
#pragma once

#include <cstdint>

#include "security/dot2/dot2_cert.h"
#include "security/dot2/dot2_decode.h"
#include "security/dot2/dot2_rc.h"

dot2_rc_t verify_dot2_sign_msg(sec_data_ctx_t* ctx);

void add_replay_cache(const uint8_t* data, uint32_t len);
// The same with the SHA-256 already taken.
void add_replay_hash(const uint8_t* hash32);
dot2_rc_t check_replay(const uint8_t* hash32);

// A certificate by HashedId8, learned (the public cache) or held under a handle; and the
// verification key it gives (an implicit one's reconstructed from its issuer).
dot2_rc_t dot2_find_cert(const uint8_t* hashid8, dot2_cert_rec_t* rec_out);
dot2_rc_t dot2_cert_verify_key(const uint8_t* hashid8, const dot2_cert_rec_t& rec, uint8_t* key_out33);

dot2_rc_t check_loc_in_cert(const dot2_location_t& location, const uint8_t* signer_id);
dot2_rc_t check_loc_in_dis(const dot2_location_t& location, double max_distance_m);
dot2_rc_t check_cert_chain_time(const uint8_t* signer_id, uint32_t spare, uint64_t generation_time,
                                uint64_t expiry_time);
dot2_rc_t check_cert_chain_permission(const uint8_t* signer_id, uint32_t psid);
// The chain must end in a root on the trust list (else 28); then each signature is checked once.
dot2_rc_t check_cert_chain_sig(const uint8_t* signer_id);
// Checks nothing and gives 0; nothing calls it.
dot2_rc_t check_cert_chain_loc();
dot2_rc_t check_cert_sig(const dot2_cert_rec_t& cert);
dot2_rc_t check_msg_sig(const uint8_t* signer_id, const uint8_t* tbs, uint32_t tbs_len, const dot2_signature_t& sig);

// Coordinates in 1/10 micro-degree; 0 valid or inside, 1 invalid or outside.
struct dot2_point_t {
    int32_t latitude;
    int32_t longitude;
};
int check_coordinate(int32_t lat, int32_t lon);
int cal_distance(int32_t lat1, int32_t lon1, int32_t lat2, int32_t lon2, double* distance_out);
int inside_circle(const dot2_point_t* point, const dot2_point_t* centre, double radius_m);
// Rectangles: north-west latitude, longitude, south-east latitude, longitude.
int inside_rec(const dot2_point_t* point, uint32_t count, const int32_t (*rects)[4]);
int inside_pol(const dot2_point_t* point, uint32_t count, const dot2_point_t* vertices);
