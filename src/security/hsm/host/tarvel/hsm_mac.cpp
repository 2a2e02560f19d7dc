// The mailbox's block operations: each is one 32-byte frame to the device; a read or checksum
// request is answered by the next transfer.
#include <cstring>

#include "security/hsm/host/common/hsm_log.h"
#include "security/hsm/host/tarvel/hsm_link.h"

namespace {

constexpr const char* kModule = "hsm_mac";

// These values fill the low two bits of the frame's first byte, under the block number, so a fifth
// operation would not fit.
enum op : uint8_t { kRead = 0, kWrite = 1, kExecute = 2, kChecksum = 3 };
enum mark : uint8_t { kReadMark = 0x00, kWriteMark = 0x55, kExecuteMark = 0xAA, kChecksumMark = 0xFF };

// Starts from a zeroed frame, so bytes past `size` go out as 0x00 and not as old stack contents. A
// write to block 2 gives op 2 << 2 | 1 = 0x09; a checksum request for ID 31 gives 31 << 2 | 3 =
// 0x7F. `size` must already be within the block size, which the write path checks first.
vltr_rc_t send(uint8_t block, op operation, mark m, const void* data = nullptr, size_t size = 0) {
    hsm_mac_buffer_t frame{};
    frame.op = uint8_t(block << 2 | operation);
    frame.mark = m;
    // Requests without a payload pass a null `data`, which memcpy must not be given even for zero
    // bytes.
    if (size) std::memcpy(frame.data, data, size);
    return hsm_phy_tx(&frame, sizeof frame, sizeof frame);
}

// The answer to the request just sent: the first 30 bytes of the next transfer.
vltr_rc_t answer(hsm_mac_buffer_t* frame) {
    *frame = hsm_mac_buffer_t{};
    return hsm_phy_rx(frame, sizeof *frame, HSM_MAC_BLOCK_SIZE);
}

vltr_rc_t check_block_args(const char* func, const void* buf, size_t buf_size, uint8_t offset) {
    if (!buf || !buf_size) {
        HSM_LOG(LOG_ERR, kModule, func, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (buf_size > HSM_MAC_BLOCK_SIZE) {
        HSM_LOG(LOG_ERR, kModule, func, "Invalid buffer size %lu, larger than maximum %u",
                static_cast<unsigned long>(buf_size), unsigned(HSM_MAC_BLOCK_SIZE));
        return VLTR_ERR_INVALID_ARG;
    }
    // The offset counts whole blocks, not bytes: it becomes the block number in the frame.
    if (offset > HSM_MAC_BLOCK_NUM - 1) {
        HSM_LOG(LOG_ERR, kModule, func, "Invalid offset %u, larger than maximum %u", unsigned(offset),
                unsigned(HSM_MAC_BLOCK_NUM - 1));
        return VLTR_ERR_INVALID_ARG;
    }
    return VLTR_OK;
}

}  // namespace

vltr_rc_t hsm_mac_write(void* buf, size_t buf_size, uint8_t offset) {
    vltr_rc_t rc = check_block_args("hsm_mac_write", buf, buf_size, offset);
    if (rc != VLTR_OK) return rc;
    return send(offset, kWrite, kWriteMark, buf, buf_size);
}

vltr_rc_t hsm_mac_read(void* buf, size_t buf_size, uint8_t offset) {
    vltr_rc_t rc = check_block_args("hsm_mac_read", buf, buf_size, offset);
    if (rc != VLTR_OK) return rc;
    if ((rc = send(offset, kRead, kReadMark)) != VLTR_OK) return rc;
    hsm_mac_buffer_t frame;
    if ((rc = answer(&frame)) != VLTR_OK) return rc;
    // The answer carries no op or mark byte: its data starts at byte 0, so the copy is from the
    // frame itself and not from `frame.data`.
    std::memcpy(buf, &frame, buf_size);
    return VLTR_OK;
}

vltr_rc_t hsm_mac_execute() { return send(0, kExecute, kExecuteMark); }

vltr_rc_t hsm_mac_checksum(hsm_mac_checksum_id_t id, uint16_t* crc, uint16_t* crc_length) {
    if (!crc || !crc_length) {
        HSM_LOG(LOG_ERR, kModule, "hsm_mac_checksum", "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (id != HSM_MAC_CHECKSUM_ID_CMD && id != HSM_MAC_CHECKSUM_ID_RSP) {
        HSM_LOG(LOG_ERR, kModule, "hsm_mac_checksum", "Invalid checksum ID %d", int(id));
        return VLTR_ERR_INVALID_ARG;
    }
    vltr_rc_t rc = send(id, kChecksum, kChecksumMark);
    if (rc != VLTR_OK) return rc;
    hsm_mac_buffer_t frame;
    if ((rc = answer(&frame)) != VLTR_OK) return rc;
    // Both values arrive low byte first: bytes 34 12 20 00 give a CRC of 0x1234 and a length of
    // 32. A failed transfer returns earlier and leaves both outputs untouched.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&frame);
    *crc = uint16_t(b[0] | b[1] << 8);
    *crc_length = uint16_t(b[2] | b[3] << 8);
    return VLTR_OK;
}
