// The transport: a command written into the mailbox and confirmed by the device's checksum,
// executed, and its response read back under the same check. A command that the device saw
// wrong is written again after a full mailbox clear; a response read wrong is read again, never
// executed again.
#include <algorithm>
#include <cstring>

#include "security/hsm/host/common/hsm_log.h"
#include "security/hsm/host/tarvel/hsm_link.h"

namespace {

// Carries one command and its response across the block mailbox. hsm_transport writes the command,
// starts execution and reads the response, in that order, and stops at the first error. Both
// directions compare length and checksum with the device's own values and try up to kAttempts
// times on a mismatch, while a failed link call ends the exchange at once. hsm_transport_init has
// to run first, as it prepares the checksum code.
constexpr const char* kModule = "hsm_transport";
constexpr int kAttempts = 3;

// Overwrites the 64 blocks with zeros, so nothing of a rejected command is left behind when a
// shorter or equal one is written again.
vltr_rc_t clear_mailbox() {
    uint8_t zeros[HSM_MAC_BLOCK_SIZE] = {};
    for (unsigned block = 0; block < HSM_MAC_BLOCK_NUM; ++block) {
        vltr_rc_t rc = hsm_mac_write(zeros, sizeof zeros, uint8_t(block));
        if (rc != VLTR_OK) {
            HSM_LOG(LOG_ERR, kModule, "hsm_transport_cmd_write", "Failed to write buffer of size %u to offset %u (rc=%d)",
                    unsigned(sizeof zeros), block, int(rc));
            return rc;
        }
    }
    return VLTR_OK;
}

vltr_rc_t hsm_transport_cmd_write(uint8_t* cmd, uint16_t length) {
    const char* func = "hsm_transport_cmd_write";
    // Computed once, as the command bytes stay the same across attempts.
    const uint16_t crc = hsm_crc_compute(cmd, length);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Blocks are numbered from 0 and only the last may be short: 70 bytes go out as 30, 30 and
        // 10 into blocks 0, 1 and 2.
        for (size_t at = 0, block = 0; at < length; at += HSM_MAC_BLOCK_SIZE, ++block) {
            size_t piece = std::min<size_t>(HSM_MAC_BLOCK_SIZE, length - at);
            vltr_rc_t rc = hsm_mac_write(cmd + at, piece, uint8_t(block));
            if (rc != VLTR_OK) {
                HSM_LOG(LOG_ERR, kModule, func, "Failed to write buffer of size %lu to offset %u (rc=%d)",
                        static_cast<unsigned long>(piece), unsigned(block), int(rc));
                return rc;
            }
        }
        uint16_t device_crc = 0, device_length = 0;
        vltr_rc_t rc = hsm_mac_checksum(HSM_MAC_CHECKSUM_ID_CMD, &device_crc, &device_length);
        if (rc != VLTR_OK) {
            HSM_LOG(LOG_ERR, kModule, func, "Failed to get checksum for command (rc=%d)", int(rc));
            return rc;
        }
        // Both comparisons run even if the first fails, so each kind of error is logged and
        // counted.
        bool ok = true;
        if (device_length != length) {
            HSM_LOG(LOG_WARNING, kModule, func, "Invalid command checksum length %u (expected %lu)",
                    unsigned(device_length), static_cast<unsigned long>(length));
            hsm_stats_inc(SLx97_HOST_STATS_TRANS_CMD_CRC_LENGTH_ERROR);
            ok = false;
        }
        if (device_crc != crc) {
            HSM_LOG(LOG_WARNING, kModule, func, "Invalid command checksum %04x (expected %04x)", unsigned(device_crc),
                    unsigned(crc));
            hsm_stats_inc(SLx97_HOST_STATS_TRANS_CMD_CRC_VALUE_ERROR);
            ok = false;
        }
        if (ok) return VLTR_OK;
        // Runs after the last failed attempt too, so a rejected command does not stay in the
        // mailbox.
        if ((rc = clear_mailbox()) != VLTR_OK) return rc;
    }
    return VLTR_ERR_PROTOCOL;
}

vltr_rc_t hsm_transport_rsp_read(uint8_t* rsp, uint16_t* rsp_length) {
    const char* func = "hsm_transport_rsp_read";
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        *rsp_length = 0;
        uint16_t device_crc = 0, device_length = 0;
        vltr_rc_t rc = hsm_mac_checksum(HSM_MAC_CHECKSUM_ID_RSP, &device_crc, &device_length);
        if (rc != VLTR_OK) {
            HSM_LOG(LOG_ERR, kModule, func, "Failed to get checksum for response (rc=%d)", int(rc));
            return rc;
        }
        *rsp_length = device_length;
        // Has to come before any read: the length bounds the copy into rsp, which callers size to
        // 1920 bytes. The next attempt asks the device for its checksum again.
        if (device_length > HSM_MSG_MAX_SIZE) {
            HSM_LOG(LOG_WARNING, kModule, func, "Invalid response checksum length %u , larger than maximum %u",
                    unsigned(device_length), unsigned(HSM_MSG_MAX_SIZE));
            hsm_stats_inc(SLx97_HOST_STATS_TRANS_RSP_CRC_LENGTH_ERROR);
            continue;
        }
        // The first block is read whole, even for a shorter response, because the message's length
        // is in its first two bytes.
        if ((rc = hsm_mac_read(rsp, HSM_MAC_BLOCK_SIZE, 0)) != VLTR_OK) {
            HSM_LOG(LOG_ERR, kModule, func, "Failed to read block of size %u from offset %u (rc=%d)",
                    unsigned(HSM_MAC_BLOCK_SIZE), 0u, int(rc));
            return rc;
        }
        const uint16_t length = uint16_t(rsp[0] | rsp[1] << 8);
        *rsp_length = length;
        // The header must agree with the length already checked against the maximum, so the loop
        // below stays within the buffer.
        if (length != device_length) {
            HSM_LOG(LOG_WARNING, kModule, func, "Response length %u is different from checksum length %u",
                    unsigned(length), unsigned(device_length));
            hsm_stats_inc(SLx97_HOST_STATS_TRANS_RSP_CRC_LENGTH_ERROR);
            continue;
        }
        // Continues at block 1. A response of up to 30 bytes is already complete and skips the
        // loop; one of 65 needs 30 bytes from block 1 and 5 from block 2.
        for (size_t at = HSM_MAC_BLOCK_SIZE, block = 1; at < length; at += HSM_MAC_BLOCK_SIZE, ++block) {
            size_t piece = std::min<size_t>(HSM_MAC_BLOCK_SIZE, length - at);
            if ((rc = hsm_mac_read(rsp + at, piece, uint8_t(block))) != VLTR_OK) {
                HSM_LOG(LOG_ERR, kModule, func, "Failed to read buffer of size %lu from offset %u (rc=%d)",
                        static_cast<unsigned long>(piece), unsigned(block), int(rc));
                return rc;
            }
        }
        const uint16_t crc = hsm_crc_compute(rsp, length);
        if (crc != device_crc) {
            HSM_LOG(LOG_WARNING, kModule, func, "Invalid response checksum %04x (expected %04x)", unsigned(crc),
                    unsigned(device_crc));
            hsm_stats_inc(SLx97_HOST_STATS_TRANS_RSP_CRC_VALUE_ERROR);
            // Only the reading is repeated. The command has already run, and executing it again
            // could repeat its effect on the device.
            continue;
        }
        hsm_stats_inc(SLx97_HOST_STATS_TRANS_RSP_READ);
        return VLTR_OK;
    }
    return VLTR_ERR_PROTOCOL;
}

}  // namespace

vltr_rc_t hsm_transport_init() {
    hsm_crc_init();
    return VLTR_OK;
}

vltr_rc_t hsm_transport_close() { return VLTR_OK; }

vltr_rc_t hsm_transport(void* cmd_buffer, uint16_t cmd_length, void* rsp_buffer, uint16_t* rsp_length) {
    auto* cmd = static_cast<uint8_t*>(cmd_buffer);
    vltr_rc_t rc = hsm_transport_cmd_write(cmd, cmd_length);
    if (rc != VLTR_OK) return rc;
    // Counts commands the device has confirmed, not write attempts; retries show up in the
    // checksum error counters.
    hsm_stats_inc(SLx97_HOST_STATS_TRANS_CMD_WRITE);
    if ((rc = hsm_mac_execute()) != VLTR_OK) {
        HSM_LOG(LOG_ERR, kModule, "hsm_transport", "Failed to execute command (rc=%d)", int(rc));
        return rc;
    }
    hsm_stats_inc(SLx97_HOST_STATS_TRANS_CMD_EXE);
    // The response length is written through rsp_length even on some failures, so it is meaningful
    // only with VLTR_OK.
    return hsm_transport_rsp_read(static_cast<uint8_t*>(rsp_buffer), rsp_length);
}
