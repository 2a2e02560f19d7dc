// The command security layer: a command is sent as it is, with an AES-CMAC tag, or AES-CBC
// encrypted with padding, its IV and a tag; the response is unwrapped by its own security type.
#include <cstring>

#include "security/hsm/host/common/hsm_keydb.h"
#include "security/hsm/host/common/hsm_log.h"
#include "security/hsm/host/tarvel/hsm_link.h"
#include "tarvel/crypto/crypto_aes.h"
#include "tarvel/crypto/crypto_rng.h"
#include "tarvel/crypto/crypto_tag.h"
#include "tarvel/crypto/crypto_wipe.h"

namespace {

// Wraps a command in place, passes it to hsm_transport and unwraps the reply in the caller's
// response buffer. hsm_security_invoke checks the buffers, then byte 2 of each message picks the
// path through hsm_security_cmd or hsm_security_rsp. Encrypted commands grow at the tail in a
// fixed order, padding, IV, tag, and unwrapping strips a response from the end backwards. The
// length in bytes 0 and 1 is rewritten along the way, because the tag covers it and the transport
// takes its length from it. Key pairs are fetched per message and wiped on exit.
constexpr const char* kModule = "hsm_security";
constexpr size_t kTag = 16, kIv = 16, kBlock = 16;
// One less than HSM_MSG_HEADER_SIZE: the fourth header byte is the first byte to be encrypted.
constexpr size_t kClearHeader = 3;   // length and security type stay in the clear
constexpr uint32_t kVersion1 = hsm_firmware_version(1, 0, 0);
constexpr uint32_t kVersion2 = hsm_firmware_version(2, 0, 0);

// Little-endian, low byte first: 1920 (0x0780) is stored as 80 07. hsm_security_invoke and the
// transport's read side decode it the same way.
void length_set(uint8_t* msg, size_t length) {
    msg[0] = uint8_t(length);
    msg[1] = uint8_t(length >> 8);
}

vltr_rc_t key_pair_get(const char* func, bool master, slx97_host_sec_key_t* key) {
    vltr_rc_t rc = master ? hsm_keydb_master_get(key) : hsm_keydb_session_get(key);
    if (rc != VLTR_OK) {
        if (master) HSM_LOG(LOG_ERR, kModule, func, "Failed to get master key (rc=%d)", int(rc));
        else HSM_LOG(LOG_ERR, kModule, func, "Failed to get session key (rc=%d)", int(rc));
    }
    return rc;
}

// Works through a local buffer, so data changes only when the cipher succeeds. The buffer holds
// plaintext after a decryption and is therefore wiped on failure too. Callers keep size a multiple
// of 16 and within HSM_MSG_MAX_SIZE. The IV is copied first, as it may lie in the same message
// right behind data.
vltr_rc_t cbc(bool encrypt, const aes_key_t* key, const uint8_t* iv_bytes, uint8_t* data, size_t size) {
    aes_cbc_iv_t iv;
    std::memcpy(iv.value, iv_bytes, kIv);
    uint8_t out[HSM_MSG_MAX_SIZE];
    size_t out_size = sizeof out;
    vltr_rc_t rc = encrypt ? aes_cbc_encrypt(key, &iv, data, size, out, &out_size)
                           : aes_cbc_decrypt(key, &iv, data, size, out, &out_size);
    if (rc == VLTR_OK) std::memcpy(data, out, size);
    crypto_wipe(out, size);
    return rc;
}

vltr_rc_t hsm_security_cmd(uint8_t* cmd, size_t length) {
    const char* func = "hsm_security_cmd";
    const uint8_t type = cmd[2];
    slx97_host_sec_key_t key;
    // Declared before the switch so that each return below, early errors included, wipes the key
    // pair.
    crypto_wipe_on_exit<slx97_host_sec_key_t> wipe(key);
    switch (type) {
        case HSM_SECURITY_TYPE_NONE:
            hsm_stats_inc(SLx97_HOST_STATS_TRANS_CMD_NONE);
            return VLTR_OK;
        case HSM_SECURITY_TYPE_AUTH: {
            // The tag is appended in the caller's buffer, so the longest command that can be
            // authenticated is 1920 - 16 = 1904 bytes.
            if (length + kTag > HSM_MSG_MAX_SIZE) {
                HSM_LOG(LOG_ERR, kModule, func, "Unable to add authentication tag of size %lu to command with length %lu",
                        static_cast<unsigned long>(kTag), static_cast<unsigned long>(length));
                return VLTR_ERR_OUT_OF_BOUNDS;
            }
            // Firmware below 2.0.0 authenticates with the master pair, later firmware with the
            // session pair. A version of 0, not yet read, also selects the master pair.
            vltr_rc_t rc = key_pair_get(func, slx97_firmware_version < kVersion2, &key);
            if (rc != VLTR_OK) return rc;
            aes_cmac_tag_t tag;
            // The tag is computed while the header still holds the length without the tag. Calling
            // length_set first would change the authenticated bytes.
            if ((rc = aes_cmac_compute(&key.authentication_key, cmd, length, &tag)) != VLTR_OK) return rc;
            std::memcpy(cmd + length, tag.value, kTag);
            length_set(cmd, length + kTag);
            hsm_stats_inc(SLx97_HOST_STATS_TRANS_CMD_AUTH);
            return VLTR_OK;
        }
        case HSM_SECURITY_TYPE_ENCRYPT_AUTH:
        case HSM_SECURITY_TYPE_ENCRYPT_AUTH_MASTER: {
            // Padding is 1 to 16 bytes, never 0, so its last byte can always be read as a count. A
            // bare 4-byte header has 1 byte to encrypt and gets 15; a 19-byte command already
            // fills a block and gets 16 more.
            const size_t p = kBlock - (length - kClearHeader) % kBlock;
            if (length + p > HSM_MSG_MAX_SIZE) {
                HSM_LOG(LOG_ERR, kModule, func, "Unable to add padding of size %lu to command with length %lu",
                        static_cast<unsigned long>(p), static_cast<unsigned long>(length));
                return VLTR_ERR_OUT_OF_BOUNDS;
            }
            // Each padding byte holds the padding size, the same form rsp_encrypt_auth checks in
            // responses.
            std::memset(cmd + length, int(p), p);
            size_t total = length + p;
            length_set(cmd, total);
            uint8_t iv[kIv];
            // A fresh random IV for each command keeps equal commands from giving equal ciphertext
            // under the same key.
            vltr_rc_t rc = rng_data_get(iv, sizeof iv);
            if (rc != VLTR_OK) return rc;
            // Type 7 takes the master pair and type 3 the session pair. Both halves come from one
            // fetch, so encryption and tag belong to the same pair.
            if ((rc = key_pair_get(func, type == HSM_SECURITY_TYPE_ENCRYPT_AUTH_MASTER, &key)) != VLTR_OK) return rc;
            if ((rc = cbc(true, &key.encryption_key, iv, cmd + kClearHeader, total - kClearHeader)) != VLTR_OK)
                return rc;
            // From here on the buffer holds ciphertext, so after an error the command has to be
            // built again before another try. With padding, IV and tag the longest command that
            // fits is 1874 bytes: 1 byte of padding makes 1875, and the trailers bring it to 1907.
            // One byte more needs 16 of padding and ends at 1923.
            if (total + kIv > HSM_MSG_MAX_SIZE) {
                HSM_LOG(LOG_ERR, kModule, func,
                        "Unable to add initialization vector of size %lu to command with length %lu",
                        static_cast<unsigned long>(kIv), static_cast<unsigned long>(total));
                return VLTR_ERR_OUT_OF_BOUNDS;
            }
            std::memcpy(cmd + total, iv, kIv);
            total += kIv;
            length_set(cmd, total);
            if (total + kTag > HSM_MSG_MAX_SIZE) {
                HSM_LOG(LOG_ERR, kModule, func, "Unable to add authentication tag of size %lu to command with length %lu",
                        static_cast<unsigned long>(kTag), static_cast<unsigned long>(total));
                return VLTR_ERR_OUT_OF_BOUNDS;
            }
            aes_cmac_tag_t tag;
            // Encrypt first, then authenticate: the tag covers the clear header, the ciphertext
            // and the IV, with a length that counts the IV but not the tag.
            if ((rc = aes_cmac_compute(&key.authentication_key, cmd, total, &tag)) != VLTR_OK) return rc;
            std::memcpy(cmd + total, tag.value, kTag);
            length_set(cmd, total + kTag);
            hsm_stats_inc(type == HSM_SECURITY_TYPE_ENCRYPT_AUTH ? SLx97_HOST_STATS_TRANS_CMD_ENCRYPT_AUTH
                                                                 : SLx97_HOST_STATS_TRANS_CMD_ENCRYPT_AUTH_MASTER);
            return VLTR_OK;
        }
        default:
            HSM_LOG(LOG_ERR, kModule, func, "Unsupported security type %d for command", int(type));
            return VLTR_ERR_NOT_SUPPORTED;
    }
}

vltr_rc_t encrypted_size_check(const char* func, size_t r, size_t e) {
    if (e % kBlock) {
        HSM_LOG(LOG_ERR, kModule, func, "Invalid response length %u, encrypted response size %lu is not a multiple of %u",
                unsigned(r), static_cast<unsigned long>(e), unsigned(kBlock));
        return VLTR_ERR_PROTOCOL;
    }
    return VLTR_OK;
}

// Has to pass before a caller subtracts kClearHeader from the length, as the unsigned result would
// wrap for shorter messages. At least one encrypted byte remains afterwards.
vltr_rc_t header_check(const char* func, size_t r, size_t length) {
    if (length <= kClearHeader) {
        HSM_LOG(LOG_ERR, kModule, func, "Invalid response length %u, smaller or equal to unencrypted response header size %lu",
                unsigned(r), static_cast<unsigned long>(kClearHeader));
        return VLTR_ERR_PROTOCOL;
    }
    return VLTR_OK;
}

// Firmware 1.x: encrypted with the master key, no tag, a fixed padding of 13 bytes.
vltr_rc_t rsp_encrypt(uint8_t* rsp, size_t r) {
    const char* func = "hsm_security_rsp";
    const uint32_t version = slx97_firmware_version;
    if (version < kVersion1 || version >= kVersion2) {
        // Below 1.0.0 (or before the version is known) nothing says how to read it.
        HSM_LOG(LOG_ERR, kModule, func, "Invalid response security type %d for firmware version %u.%u.%u",
                int(HSM_SECURITY_TYPE_ENCRYPT), unsigned(version / 10000000), unsigned(version / 1000 % 10000),
                unsigned(version % 1000));
        return VLTR_ERR_PROTOCOL;
    }
    constexpr size_t kPadding = 13;
    // Keeps r - kIv from wrapping. Exactly 16 passes here and leaves a length of 0, which
    // header_check rejects.
    if (r < kIv) {
        HSM_LOG(LOG_ERR, kModule, func, "Invalid response length %u, smaller than AES-CBC initialization vector size %lu",
                unsigned(r), static_cast<unsigned long>(kIv));
        return VLTR_ERR_PROTOCOL;
    }
    length_set(rsp, r - kIv);
    vltr_rc_t rc = header_check(func, r, r - kIv);
    if (rc != VLTR_OK) return rc;
    const size_t e = r - kIv - kClearHeader;
    if ((rc = encrypted_size_check(func, r, e)) != VLTR_OK) return rc;
    if (e <= kPadding) {
        HSM_LOG(LOG_ERR, kModule, func, "Invalid response length %u, encrypted response size %lu < padding size %zu",
                unsigned(r), static_cast<unsigned long>(e), kPadding);
        return VLTR_ERR_PROTOCOL;
    }
    slx97_host_sec_key_t key;
    crypto_wipe_on_exit<slx97_host_sec_key_t> wipe(key);
    if ((rc = key_pair_get(func, true, &key)) != VLTR_OK) return rc;
    // The IV is the last 16 bytes of the response. With r = 35, bytes 3 to 18 are one encrypted
    // block and the IV starts at 19; without the 13 padding bytes a length of 6 is left.
    if ((rc = cbc(false, &key.encryption_key, rsp + r - kIv, rsp + kClearHeader, e)) != VLTR_OK) return rc;
    length_set(rsp, r - kIv - kPadding);
    hsm_stats_inc(SLx97_HOST_STATS_TRANS_RSP_ENCRYPT);
    return VLTR_OK;
}

vltr_rc_t rsp_encrypt_auth(uint8_t* rsp, size_t r) {
    const char* func = "hsm_security_rsp";
    if (r <= kTag) {
        HSM_LOG(LOG_ERR, kModule, func, "Invalid response length %u, smaller or equal than AES-CMAC authentication tag size %lu",
                unsigned(r), static_cast<unsigned long>(kTag));
        return VLTR_ERR_PROTOCOL;
    }
    // Restores the length the tag was computed over, mirroring the command side, where the tag is
    // added after the length is set. The comparison below would fail with the received length.
    length_set(rsp, r - kTag);
    slx97_host_sec_key_t key;
    crypto_wipe_on_exit<slx97_host_sec_key_t> wipe(key);
    vltr_rc_t rc = key_pair_get(func, false, &key);
    if (rc != VLTR_OK) return rc;
    aes_cmac_tag_t tag;
    if ((rc = aes_cmac_compute(&key.authentication_key, rsp, r - kTag, &tag)) != VLTR_OK) return rc;
    // The tag is compared before anything is decrypted, so altered ciphertext never reaches the
    // padding checks.
    if (!crypto_tag_equal(tag.value, rsp + r - kTag, kTag)) {
        HSM_LOG(LOG_ERR, kModule, func, "Response is not authenticated");
        return VLTR_ERR_UNSPECIFIED;
    }
    if (r - kTag <= kIv) {
        HSM_LOG(LOG_ERR, kModule, func, "Invalid response length %u, smaller than AES-CBC initialization vector size %lu",
                unsigned(r), static_cast<unsigned long>(kIv));
        return VLTR_ERR_PROTOCOL;
    }
    // What is left is clear header plus ciphertext, with the IV right behind it. For r = 51 the
    // tag starts at 35, the IV at 19, and e is 16.
    const size_t body = r - kTag - kIv;
    length_set(rsp, body);
    if ((rc = header_check(func, r, body)) != VLTR_OK) return rc;
    const size_t e = body - kClearHeader;
    if ((rc = encrypted_size_check(func, r, e)) != VLTR_OK) return rc;
    if ((rc = cbc(false, &key.encryption_key, rsp + body, rsp + kClearHeader, e)) != VLTR_OK) return rc;
    // The last decrypted byte gives the padding size. It is limited to 1 to 16 before it is used
    // as an offset.
    const size_t p = rsp[kClearHeader + e - 1];
    if (p < 1 || p > kBlock) {
        HSM_LOG(LOG_ERR, kModule, func, "Invalid padding size %u", unsigned(p));
        return VLTR_ERR_PROTOCOL;
    }
    // At least one decrypted byte has to remain, the fourth header byte. With e = 16 a padding of
    // 15 is accepted and leaves a bare 4-byte header, while 16 is refused.
    if (p >= e) {
        HSM_LOG(LOG_ERR, kModule, func, "Invalid response length %u, decrypted response size %lu < padding size %lu",
                unsigned(r), static_cast<unsigned long>(e), static_cast<unsigned long>(p));
        return VLTR_ERR_PROTOCOL;
    }
    length_set(rsp, body - p);
    for (size_t i = 0; i < p; ++i) {
        if (rsp[body - p + i] != p) {
            HSM_LOG(LOG_ERR, kModule, func, "Invalid padding for size %u", unsigned(p));
            return VLTR_ERR_PROTOCOL;
        }
    }
    hsm_stats_inc(SLx97_HOST_STATS_TRANS_RSP_ENCRYPT_AUTH);
    return VLTR_OK;
}

// The response's own type byte decides. Types 1 and 7 are handled for commands only and end in the
// default branch here.
vltr_rc_t hsm_security_rsp(uint8_t* rsp, size_t r) {
    const uint8_t type = rsp[2];
    switch (type) {
        case HSM_SECURITY_TYPE_NONE:
            hsm_stats_inc(SLx97_HOST_STATS_TRANS_RSP_NONE);
            return VLTR_OK;
        case HSM_SECURITY_TYPE_ENCRYPT: return rsp_encrypt(rsp, r);
        case HSM_SECURITY_TYPE_ENCRYPT_AUTH: return rsp_encrypt_auth(rsp, r);
        default:
            HSM_LOG(LOG_ERR, kModule, "hsm_security_rsp", "Unsupported security type %d for response", int(type));
            return VLTR_ERR_NOT_SUPPORTED;
    }
}

}  // namespace

vltr_rc_t hsm_security_invoke(void* cmd_buffer, size_t cmd_buffer_size, size_t cmd_length, void* rsp_buffer,
                              size_t rsp_buffer_size) {
    const char* func = "hsm_security_invoke";
    if (!cmd_buffer || !cmd_buffer_size || !cmd_length || !rsp_buffer || !rsp_buffer_size) {
        HSM_LOG(LOG_ERR, kModule, func, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    // Needs the full mailbox size whatever cmd_length is, because padding, IV and tag are appended
    // in this buffer.
    if (cmd_buffer_size < HSM_MSG_MAX_SIZE) {
        HSM_LOG(LOG_ERR, kModule, func, "Invalid command buffer size %zu, smaller that minimum %u", cmd_buffer_size,
                unsigned(HSM_MSG_MAX_SIZE));
        return VLTR_ERR_INVALID_ARG;
    }
    if (cmd_length > HSM_MSG_MAX_SIZE) {
        HSM_LOG(LOG_ERR, kModule, func, "Invalid command length %zu, larger than maximum %u", cmd_length,
                unsigned(HSM_MSG_MAX_SIZE));
        return VLTR_ERR_INVALID_ARG;
    }
    // The transport may deliver up to 1920 bytes and isn't told the buffer's size, so this check
    // is what bounds its writes.
    if (rsp_buffer_size < HSM_MSG_MAX_SIZE) {
        HSM_LOG(LOG_ERR, kModule, func, "Invalid response buffer size %zu, smaller that minimum %u", rsp_buffer_size,
                unsigned(HSM_MSG_MAX_SIZE));
        return VLTR_ERR_INVALID_ARG;
    }
    auto* cmd = static_cast<uint8_t*>(cmd_buffer);
    auto* rsp = static_cast<uint8_t*>(rsp_buffer);
    vltr_rc_t rc = hsm_security_cmd(cmd, cmd_length);
    if (rc != VLTR_OK) return rc;
    uint16_t r = 0;
    // The length sent is read back from the header, since wrapping may have extended the command.
    // A command of type NONE is left untouched, so its caller must have filled in bytes 0 and 1
    // itself.
    if ((rc = hsm_transport(cmd, uint16_t(cmd[0] | cmd[1] << 8), rsp, &r)) != VLTR_OK) return rc;
    return hsm_security_rsp(rsp, r);
}
