/*
 * Keeps certificate handles and symmetric keys in two fixed tables guarded by dot2::Lock; a handle
 * is an index into its table. A user handle is claimed with cmh_new, then gets a key and after it
 * a certificate, while a CA certificate fills an upper slot in one call. Private keys stay in HSM
 * cells: an entry owns the cell whose number it holds and has to give it back before the number is
 * lost. Functions here call each other with the lock held, so the lock must be re-entrant.
 */
#include "security/dot2/dot2_cmh.h"

#include <array>
#include <cstring>

#include "security/dot2/dot2_crypto.h"
#include "security/dot2/dot2_lock.h"

namespace {

constexpr uint32_t kNoCell = UINT32_MAX;

// The parts fill independently: a claimed handle may have no key yet, a key without a certificate
// (cert_len 0), or, for a CA, a certificate and public key without a cell.
struct handle_entry {
    uint32_t used;
    uint8_t alg;
    // Cell 0 is a real cell. Without this initializer a blank entry would claim it, and clearing
    // the entry would release a cell it does not own.
    uint32_t cell = kNoCell;
    uint8_t public_key[33];
    uint32_t cert_len;
    uint8_t cert[DOT2_CERT_MAX];
    uint8_t cert_hash[32];
    dot2_cert_rec_t rec;
};

struct sym_entry {
    uint32_t used;
    uint8_t key_type;
    uint8_t key[16];
};

std::array<handle_entry, DOT2_HANDLES> msg_cert_cache;
std::array<sym_entry, DOT2_SYM_HANDLES> sym_key_cache;

// No flag tells whether a key is set: a reset entry has 33 zero bytes, and other content counts as
// a key.
bool has_key(const handle_entry& e) {
    static constexpr uint8_t kNone[33] = {};
    return std::memcmp(e.public_key, kNone, sizeof kNone) != 0;
}

// A handle's HSM cell goes back to the library's cell table when the key is replaced or the
// handle is cleared.
void set_cell(handle_entry& e, uint32_t cell) {
    // Setting the same cell again must not release it, or the table could hand out a cell still in
    // use.
    if (e.cell != kNoCell && e.cell != cell) release_pri_cell(e.cell);
    e.cell = cell;
}

void clear_entry(handle_entry& e) {
    set_cell(e, kNoCell);
    e = handle_entry{};
}

// Calls that handle a key or certificate of the unit's own take user handles only.
handle_entry* user_entry(uint32_t cmh) {
    // Only the range is checked here; callers test used themselves once they hold the lock.
    if (cmh >= DOT2_USER_HANDLES) return nullptr;
    return &msg_cert_cache[cmh];
}

// The certificate must fill the given bytes exactly: 200 bytes holding a certificate of 180 give
// DOT2_E_CERT_LENGTH. The size limit keeps the later copy into handle_entry::cert in bounds. A
// certificate whose signature has an uncompressed R is refused too, because cert_parse does not
// return DOT2_OK for it.
dot2_rc_t parse_for_store(uint32_t cert_len, const uint8_t* cert, dot2_cert_rec_t* rec) {
    if (!cert || cert_len > DOT2_CERT_MAX) return DOT2_E_FAIL;
    uint32_t parsed = 0;
    if (cert_parse(cert, cert_len, &parsed, rec) != DOT2_OK) return DOT2_E_MALFORMED;
    return parsed == cert_len ? DOT2_OK : DOT2_E_CERT_LENGTH;
}

// The verification key a certificate gives: its own, or for an implicit one the key
// reconstructed from its issuer's.
dot2_rc_t cert_key(uint32_t cert_len, const uint8_t* cert, dot2_cert_rec_t* rec, uint8_t* key33) {
    if (rec->type != DOT2_CERT_IMPLICIT) {
        std::memcpy(key33, rec->verify_key, 33);
        return DOT2_OK;
    }
    // The issuer must already be in a handle or in the public-certificate cache, so issuers are
    // stored before the implicit certificates they issued.
    return reconstruct_pub_key(cert, cert_len, rec, key33) == DOT2_OK ? DOT2_OK : DOT2_E_FAIL;
}

// Relies on a cert_len that parse_for_store accepted. The public key, cell and rec are left for
// the caller to set.
void store_cert_bytes(handle_entry& e, uint32_t cert_len, const uint8_t* cert, const dot2_cert_rec_t& rec) {
    e.cert_len = cert_len;
    e.alg = rec.verify_key_alg;
    std::memcpy(e.cert, cert, cert_len);
    std::memcpy(e.cert_hash, rec.cert_hash, 32);
}

// Runs f on a claimed entry with the lock held throughout. The handle is tested before f looks at
// its arguments, so a null output on a free handle gives DOT2_E_NO_CERT, not DOT2_E_FAIL.
template <typename F>
dot2_rc_t with_used(uint32_t cmh, F f) {
    if (cmh >= DOT2_HANDLES) return DOT2_E_INVALID_ARG;
    dot2::Lock lock;
    handle_entry& e = msg_cert_cache[cmh];
    if (!e.used) return DOT2_E_NO_CERT;
    return f(e);
}

}  // namespace

dot2_rc_t cmh_new(uint32_t* cmh_out) {
    if (!cmh_out) return DOT2_E_FAIL;
    dot2::Lock lock;
    for (uint32_t i = 0; i < DOT2_USER_HANDLES; ++i) {
        if (msg_cert_cache[i].used) continue;
        // A free slot owns no cell, since it was never claimed or went through clear_entry, so
        // overwriting it loses none.
        msg_cert_cache[i] = handle_entry{};
        msg_cert_cache[i].used = 1;
        *cmh_out = i;
        return DOT2_OK;
    }
    return DOT2_E_FAIL;
}

// Replaces an earlier key if there is one. The new cell is claimed before set_cell releases the
// old one, so a replacement needs one more free cell, and a failure leaves the old key in place.
dot2_rc_t cmh_gen_key_pair(uint32_t cmh, uint8_t alg, uint8_t ma_input, uint8_t* public_key_out33) {
    handle_entry* e = user_entry(cmh);
    if (!e) return DOT2_E_INVALID_ARG;
    if (alg > DOT2_ALG_MAX) return DOT2_E_INVALID_ARG;
    if (!public_key_out33) return DOT2_E_FAIL;
    dot2::Lock lock;
    if (!e->used) return DOT2_E_FAIL;
    uint32_t cell = 0;
    std::array<uint8_t, 33> key{};
    if (keygen(alg, ma_input, &cell, key.data()) != DOT2_OK) return DOT2_E_FAIL;
    e->alg = alg;
    set_cell(*e, cell);
    std::memcpy(e->public_key, key.data(), key.size());
    std::memcpy(public_key_out33, key.data(), key.size());
    return DOT2_OK;
}

dot2_rc_t cmh_store_key_pair(uint32_t cmh, uint8_t alg, const uint8_t* public_key33, const uint8_t* private_key32) {
    handle_entry* e = user_entry(cmh);
    if (!e || alg > DOT2_ALG_MAX) return DOT2_E_INVALID_ARG;
    dot2::Lock lock;
    uint8_t flag = 0;
    get_hsm_device_flag(&flag);
    if (!flag || !private_key32 || !e->used) return DOT2_E_FAIL;
    uint32_t cell = 0;
    if (import_pri_key(alg, private_key32, &cell) != DOT2_OK) return DOT2_E_FAIL;
    std::array<uint8_t, 33> key{};
    if (public_key33) {
        std::memcpy(key.data(), public_key33, key.size());
    } else if (cal_pub_key(key.data(), cell) != DOT2_OK) {
        // The handle does not own the new cell yet, so it has to be released here.
        release_pri_cell(cell);
        return DOT2_E_FAIL;
    }
    e->alg = alg;
    set_cell(*e, cell);
    std::memcpy(e->public_key, key.data(), key.size());
    return DOT2_OK;
}

// An explicit certificate brings its public key and leaves the handle's cell alone. An implicit
// one needs the key pair already in the handle as well as reconstruction_value, and leaves the
// handle with the reconstructed private key.
dot2_rc_t cmh_store_cert(uint32_t cmh, uint32_t cert_len, const uint8_t* cert, const uint8_t* reconstruction_value) {
    handle_entry* e = user_entry(cmh);
    if (!e) return DOT2_E_INVALID_ARG;
    if (!cert) return DOT2_E_FAIL;
    dot2::Lock lock;
    if (!e->used) return DOT2_E_FAIL;
    dot2_cert_rec_t rec{};
    dot2_rc_t rc = parse_for_store(cert_len, cert, &rec);
    if (rc != DOT2_OK) return rc;
    if (rec.type == DOT2_CERT_IMPLICIT) {
        // The new key: d = e·k + r from the handle's key k; its public half e·P + Q_CA.
        if (!reconstruction_value || e->cell == kNoCell) return DOT2_E_FAIL;
        // The copy keeps the old cell number, because the reconstruction still needs the private
        // key k.
        handle_entry staged = *e;
        store_cert_bytes(staged, cert_len, cert, rec);
        std::array<uint8_t, 33> key{};
        uint32_t cell = 0;
        // The public key comes first: it can fail while the handle is still unchanged, so nothing
        // has to be undone.
        if (cert_key(cert_len, cert, &rec, key.data()) != DOT2_OK) return DOT2_E_FAIL;
        // reconstruct_pri_key reads the handle's certificate: store it first, undo on failure.
        handle_entry before = *e;
        *e = staged;
        if (reconstruct_pri_key(cmh, &rec, reconstruction_value, &cell) != DOT2_OK) {
            *e = before;
            return DOT2_E_FAIL;
        }
        // The handle still names the cell of k at this point; set_cell releases it if the result
        // lies in another.
        set_cell(*e, cell);
        std::memcpy(e->public_key, key.data(), key.size());
    } else {
        store_cert_bytes(*e, cert_len, cert, rec);
        std::memcpy(e->public_key, rec.verify_key, 33);
    }
    // Copied last, because cert_key passes rec on writable to reconstruct_pub_key.
    e->rec = rec;
    return DOT2_OK;
}

// The private key is taken as the final one, even for an implicit certificate: no reconstruction
// value is applied to it.
dot2_rc_t cmh_store_cert_and_key(uint32_t cmh, uint32_t cert_len, const uint8_t* cert, const uint8_t* private_key) {
    handle_entry* e = user_entry(cmh);
    if (!e) return DOT2_E_INVALID_ARG;
    dot2::Lock lock;
    uint8_t flag = 0;
    get_hsm_device_flag(&flag);
    if (!flag || !cert || !private_key || !e->used) return DOT2_E_FAIL;
    dot2_cert_rec_t rec{};
    dot2_rc_t rc = parse_for_store(cert_len, cert, &rec);
    if (rc != DOT2_OK) return rc;
    std::array<uint8_t, 33> key{};
    if (cert_key(cert_len, cert, &rec, key.data()) != DOT2_OK) return DOT2_E_FAIL;
    uint32_t cell = 0;
    // The import is the last step that can fail, so no later error has to release the cell or
    // restore the handle.
    if (import_pri_key(rec.verify_key_alg, private_key, &cell) != DOT2_OK) return DOT2_E_FAIL;
    store_cert_bytes(*e, cert_len, cert, rec);
    set_cell(*e, cell);
    std::memcpy(e->public_key, key.data(), key.size());
    e->rec = rec;
    return DOT2_OK;
}

// Takes the first free of the four CA slots and reports no handle; the certificate is found by its
// hash. Storing the same certificate twice takes two slots.
dot2_rc_t cmh_store_ca_cert(uint32_t cert_len, const uint8_t* cert) {
    dot2::Lock lock;
    handle_entry* slot = nullptr;
    for (uint32_t i = DOT2_USER_HANDLES; i < DOT2_HANDLES && !slot; ++i)
        if (!msg_cert_cache[i].used) slot = &msg_cert_cache[i];
    if (!slot) return DOT2_E_FAIL;
    // The slot is filled only once everything checked out: a failed store leaves it free.
    dot2_cert_rec_t rec{};
    dot2_rc_t rc = parse_for_store(cert_len, cert, &rec);
    if (rc != DOT2_OK) return rc;
    std::array<uint8_t, 33> key{};
    if (cert_key(cert_len, cert, &rec, key.data()) != DOT2_OK) return DOT2_E_FAIL;
    handle_entry entry{};
    entry.used = 1;
    store_cert_bytes(entry, cert_len, cert, rec);
    std::memcpy(entry.public_key, key.data(), key.size());
    entry.rec = rec;
    *slot = entry;
    return DOT2_OK;
}

dot2_rc_t cmh_del(uint32_t cmh) {
    if (cmh >= DOT2_HANDLES) return DOT2_E_INVALID_ARG;
    dot2::Lock lock;
    if (msg_cert_cache[cmh].used) clear_entry(msg_cert_cache[cmh]);
    return DOT2_OK;
}

dot2_rc_t cmh_get_cert_hashid(uint32_t cmh, uint8_t* hash_out32) {
    return with_used(cmh, [&](handle_entry& e) -> dot2_rc_t {
        if (!hash_out32) return DOT2_E_FAIL;
        if (!has_key(e)) return DOT2_E_NO_KEY;
        if (e.cert_len == 0) return DOT2_E_NO_CERT;
        std::memcpy(hash_out32, e.cert_hash, 32);
        return DOT2_OK;
    });
}

// On entry *len is the room in out, on success the certificate's length. With too little room it
// stays unchanged.
dot2_rc_t cmh_get_cert_str(uint32_t cmh, uint32_t* len, uint8_t* out) {
    return with_used(cmh, [&](handle_entry& e) -> dot2_rc_t {
        if (!len || !out) return DOT2_E_FAIL;
        if (e.cert_len == 0) return DOT2_E_NO_CERT;
        if (e.cert_len > *len) return DOT2_E_NO_ROOM;
        std::memcpy(out, e.cert, e.cert_len);
        *len = e.cert_len;
        return DOT2_OK;
    });
}

// The handle keeps ownership of the cell, so the number is good only until the key is replaced or
// the handle is cleared.
dot2_rc_t cmh_get_ecdsa_pri_key(uint32_t cmh, uint32_t* cell_out) {
    if (cmh >= DOT2_USER_HANDLES) return DOT2_E_INVALID_ARG;
    return with_used(cmh, [&](handle_entry& e) -> dot2_rc_t {
        if (!cell_out) return DOT2_E_FAIL;
        if (!has_key(e) || e.cell == kNoCell) return DOT2_E_NO_KEY;
        *cell_out = e.cell;
        return DOT2_OK;
    });
}

dot2_rc_t cmh_get_ecdsa_pub_key(uint32_t cmh, uint8_t* key_out33) {
    return with_used(cmh, [&](handle_entry& e) -> dot2_rc_t {
        if (!key_out33) return DOT2_E_FAIL;
        if (!has_key(e)) return DOT2_E_NO_KEY;
        std::memcpy(key_out33, e.public_key, 33);
        return DOT2_OK;
    });
}

dot2_rc_t cmh_get_ecdsa_alg(uint32_t cmh, uint8_t* alg_out) {
    return with_used(cmh, [&](handle_entry& e) -> dot2_rc_t {
        if (!alg_out) return DOT2_E_FAIL;
        *alg_out = e.alg;
        return DOT2_OK;
    });
}

// The short hash is the last eight bytes, 24 to 31, of the SHA-256. The search runs upward from 0,
// so a user handle is found before a CA handle with the same certificate.
dot2_rc_t cmh_get_cmh(const uint8_t* hashid8, uint32_t* cmh_out) {
    if (!hashid8 || !cmh_out) return DOT2_E_FAIL;
    dot2::Lock lock;
    for (uint32_t i = 0; i < DOT2_HANDLES; ++i) {
        const handle_entry& e = msg_cert_cache[i];
        if (!e.used || e.cert_len == 0 || std::memcmp(e.cert_hash + 24, hashid8, 8) != 0) continue;
        *cmh_out = i;
        return DOT2_OK;
    }
    return DOT2_E_FAIL;
}

// One lock spans lookup and copy, so the handle cannot be reused in between. The caller's copy
// does not follow later cmh_set_sig_state calls.
dot2_rc_t cmh_get_cert_ptr(const uint8_t* hashid8, dot2_cert_rec_t* rec_out) {
    if (!rec_out) return DOT2_E_FAIL;
    dot2::Lock lock;
    uint32_t cmh = 0;
    if (cmh_get_cmh(hashid8, &cmh) != DOT2_OK) return DOT2_E_FAIL;
    *rec_out = msg_cert_cache[cmh].rec;
    return DOT2_OK;
}

void cmh_set_sig_state(const uint8_t* hashid8, uint8_t state) {
    dot2::Lock lock;
    uint32_t cmh = 0;
    if (cmh_get_cmh(hashid8, &cmh) == DOT2_OK) msg_cert_cache[cmh].rec.sig_state = state;
}

dot2_rc_t cmh_get_self_signed_cert_cmh(uint32_t* cmh_out) {
    if (!cmh_out) return DOT2_E_FAIL;
    dot2::Lock lock;
    for (uint32_t i = 0; i < DOT2_USER_HANDLES; ++i) {
        const handle_entry& e = msg_cert_cache[i];
        if (!e.used || e.cert_len == 0 || e.rec.issuer_kind != DOT2_ISSUER_SELF) continue;
        *cmh_out = i;
        return DOT2_OK;
    }
    return DOT2_E_FAIL;
}

// Empties the CA handles too and gives back the cells; the symmetric keys remain.
void cmh_clear_cert_cache() {
    dot2::Lock lock;
    for (handle_entry& e : msg_cert_cache) clear_entry(e);
}

dot2_rc_t scmh_new(uint8_t key_type, uint8_t random, const uint8_t* key16, uint32_t* scmh_out) {
    if (!scmh_out) return DOT2_E_INVALID_ARG;
    dot2::Lock lock;
    for (uint32_t i = 0; i < DOT2_SYM_HANDLES; ++i) {
        sym_entry& e = sym_key_cache[i];
        if (e.used) continue;
        // Built aside, so that a failed random draw or a missing key leaves the slot free.
        sym_entry made{};
        made.used = 1;
        made.key_type = key_type;
        if (random == 1) {
            if (randombytes(made.key, sizeof made.key) != DOT2_OK) return DOT2_E_FAIL;
        } else if (key16) {
            std::memcpy(made.key, key16, sizeof made.key);
        } else {
            return DOT2_E_INVALID_ARG;
        }
        e = made;
        *scmh_out = i;
        return key_type == 0 ? DOT2_OK : DOT2_E_INVALID_ARG;
    }
    return DOT2_E_FAIL;
}

dot2_rc_t scmh_hashid8(uint32_t scmh, uint8_t* out8) {
    if (scmh >= DOT2_SYM_HANDLES || !out8) return DOT2_E_INVALID_ARG;
    dot2::Lock lock;
    std::array<uint8_t, 32> hash{};
    if (HASH_sha256(sym_key_cache[scmh].key, sizeof sym_key_cache[scmh].key, hash.data()) != DOT2_OK)
        return DOT2_E_FAIL;
    std::memcpy(out8, hash.data() + 24, 8);
    return DOT2_OK;
}

dot2_rc_t scmh_del(uint32_t scmh) {
    if (scmh >= DOT2_SYM_HANDLES) return DOT2_E_INVALID_ARG;
    dot2::Lock lock;
    // The assignment overwrites the key bytes along with the used mark, and a free slot may be
    // deleted again.
    sym_key_cache[scmh] = sym_entry{};
    return DOT2_OK;
}
