/*
 * Builds and parses the WAVE short message header and dispatches received frames. The header is a
 * version octet with an option bit, optional extension elements, a zero TPID, the p-encoded PSID,
 * and a length of one or two octets, followed by the data. Encapsulation writes these in order
 * through psid_encode, and wsmp_parse walks the same order back through psid_decode. On reception
 * wsmp_rcv parses into an allocated record, then passes the contents to wsa_rcv or hands the
 * record on for the handle that wsentry_get_handle_by_psid finds.
 */
#include "wave/dot3_wsmp.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "tarvel/libc/fw_libc.h"
#include "wave/dot3_hal.h"
#include "wave/dot3_shed.h"
#include "wave/dot3_tables.h"
#include "wave/dot3_wsa.h"
#include "wave/dot3_wme.h"


namespace {

constexpr uint8_t kWsmpVersion = 3;
constexpr uint8_t kOptionBit = 0x08;
constexpr std::array<uint8_t, 8> data_rate_index = {6, 9, 12, 18, 24, 36, 48, 54};

enum : uint8_t { ELEMENT_TX_POWER = 4, ELEMENT_CHANNEL = 15, ELEMENT_DATA_RATE = 16 };

// The p-encoding: PSIDs below `below` take `octets` octets, written as PSID + `offset`.
struct psid_class {
    uint32_t below;
    uint32_t offset;
    uint8_t octets;
};
// The order matters twice: psid_encode takes the first class whose bound exceeds the PSID, and
// psid_decode uses the count of leading one bits as the index. The offsets create those prefixes,
// so PSID 0x80 becomes 0x80 + 0x7F80 = 0x8000, which starts with the bits 10.
constexpr std::array<psid_class, 4> psid_classes = {{
    {0x80, 0, 1},
    {0x4080, 0x7F80, 2},
    {0x204080, 0xBFBF80, 3},
    {0x10204080, 0xDFDFBF80, 4},
}};

}  // namespace

int _wsm_encap_hdr(uint8_t* buffer, uint16_t* length, const out_wsm* wsm) {
    // The data rate must be in the table even when the rate extension is not sent.
    if (std::find(data_rate_index.begin(), data_rate_index.end(), wsm->data_rate) == data_rate_index.end()) return -1;
    std::array<uint8_t, 16> header{};
    size_t n = 0;
    const bool options = wsm->extensions.channel || wsm->extensions.rate || wsm->extensions.power;
    header[n++] = kWsmpVersion | (options ? kOptionBit : 0);
    if (options) {
        // The count octet precedes the elements, so its place is reserved here and filled in once
        // they are written.
        const size_t count_at = n++;
        uint8_t count = 0;
        auto element = [&](uint8_t id, uint8_t value) {
            header[n++] = id;
            header[n++] = 1;
            header[n++] = value;
            ++count;
        };
        if (wsm->extensions.channel) element(ELEMENT_CHANNEL, wsm->channel_number);
        if (wsm->extensions.rate) element(ELEMENT_DATA_RATE, wsm->data_rate);
        // Adding 128 maps a signed level onto an unsigned octet: 20 is written as 148, and
        // wsmp_parse subtracts 128 again.
        if (wsm->extensions.power) element(ELEMENT_TX_POWER, static_cast<uint8_t>(wsm->txpwr_level + 128));
        header[count_at] = count;
    }
    header[n++] = 0;   // TPID
    const size_t psid_octets = psid_encode(wsm->psid, header.data() + n);
    if (psid_octets == 0) return -1;
    n += psid_octets;
    if (wsm->length <= 127) {
        header[n++] = static_cast<uint8_t>(wsm->length);
    } else if (wsm->length <= 16383) {
        // The top bit marks the two-octet form: length 300 is 0x012C, plus 0x8000 gives 0x812C,
        // sent as 81 2C.
        header[n++] = static_cast<uint8_t>((wsm->length + 0x8000) >> 8);
        header[n++] = static_cast<uint8_t>(wsm->length);
    } else {
        return -1;
    }
    // Tested before `buffer` is touched, so a refusal leaves the buffer and `*length` as they
    // were.
    if (n + wsm->length > *length || wsm->length > sizeof wsm->data) return -1;
    std::memcpy(buffer, header.data(), n);
    std::memcpy(buffer + n, wsm->data, wsm->length);
    *length = static_cast<uint16_t>(n + wsm->length);
    return 0;
}

size_t psid_encode(uint32_t psid, uint8_t* out) {
    auto cls = std::find_if(psid_classes.begin(), psid_classes.end(), [&](const psid_class& c) { return psid < c.below; });
    if (cls == psid_classes.end()) return 0;
    const uint32_t written = psid + cls->offset;
    // The most significant octet goes first, which puts the class prefix where psid_decode looks
    // for it.
    for (int i = cls->octets - 1; i >= 0; --i) *out++ = static_cast<uint8_t>(written >> (8 * i));
    return cls->octets;
}

size_t psid_decode(uint32_t* psid, const uint8_t* octets, size_t available) {
    if (available == 0) return 0;
    size_t used = 0;
    while (used < 4 && (octets[0] & (0x80 >> used))) ++used;
    if (used == 4) return 0;   // 1111 prefix
    const psid_class& cls = psid_classes[used];
    // The first octet alone fixes the size, so a truncated PSID is refused before the remaining
    // octets are read.
    if (available < cls.octets) return 0;
    uint32_t value = 0;
    for (size_t i = 0; i < cls.octets; ++i) value = value << 8 | octets[i];
    *psid = value - cls.offset;
    return cls.octets;
}

bool wsmp_parse(const wave_frame* frame, in_wsm* wsm) {
    const uint8_t* p = frame->data;
    // `left` counts the unread octets and moves together with `p`; each read below depends on a
    // check of it. A false return can leave `wsm` partly filled.
    size_t left = std::min<size_t>(frame->length, kWsmDataSize);
    if (left == 0) return false;
    // With the option bit masked out the whole octet must equal the version, so just 0x03 and 0x0B
    // pass.
    if ((p[0] & ~kOptionBit) != kWsmpVersion) return false;
    wsm->version = p[0] & 0x07;
    const bool options = p[0] & kOptionBit;
    ++p;
    --left;
    if (options) {
        if (left == 0 || p[0] == 0) return false;
        unsigned count = p[0];
        ++p;
        --left;
        // If the list is cut short, at most one octet remains, which cannot hold both TPID and
        // PSID, so the frame is refused further down.
        while (left >= 2 && count > 0) {
            const uint8_t id = p[0];
            const uint8_t len = p[1];
            if (len > left - 2) return false;
            const uint8_t* value = p + 2;
            // Empty elements and unknown ids are stepped over by their length without failing the
            // frame.
            if (len >= 1) {
                switch (id) {
                case ELEMENT_CHANNEL:
                    wsm->channel_number = value[0];
                    wsm->extensions.channel = 1;
                    break;
                case ELEMENT_DATA_RATE:
                    wsm->data_rate = value[0];
                    wsm->extensions.rate = 1;
                    break;
                case ELEMENT_TX_POWER:
                    wsm->txpwr_level = static_cast<int8_t>(value[0] - 128);
                    wsm->extensions.power = 1;
                    break;
                default:
                    break;
                }
            }
            p += 2 + len;
            left -= 2 + len;
            --count;
        }
    }
    if (left == 0 || p[0] != 0) return false;   // TPID
    ++p;
    --left;
    const size_t used = psid_decode(&wsm->psid, p, left);
    if (used == 0) return false;
    p += used;
    left -= used;
    if (left == 0) return false;
    size_t length = p[0];
    if (p[0] & 0x80) {
        if (left < 2) return false;
        length = ((size_t{p[0]} << 8) | p[1]) - 0x8000;
        p += 2;
        left -= 2;
    } else {
        ++p;
        --left;
    }
    // The length must match the rest of the frame exactly, so trailing octets are refused as well
    // as missing ones.
    if (length != left) return false;
    std::memcpy(wsm->data, p, length);
    wsm->length = static_cast<uint16_t>(length);
    return true;
}

void wsmp_rcv(wave_frame* frame) {
    // The receive thread never waits for memory: a frame it cannot hold now is dropped, counted.
    auto* rec = static_cast<wsm_rcv_rec*>(hal_malloc_nowait(sizeof(wsm_rcv_rec)));
    if (!rec) {
        dot3_shed_count(dot3_shed::rx_no_memory);
        fw::debug_printf("Dot3: No mem for received wsm\n");
        return;
    }
    // Zeroing comes before the frame's values are stored, so extension flags that the parser does
    // not set read as 0.
    std::memset(&rec->wsm, 0, sizeof rec->wsm);
    rec->wsm.rssi = frame->rx_power;
    rec->wsm.real_channel = frame->channel_number;
    std::memcpy(rec->wsm.src_mac, frame->peer_mac, sizeof rec->wsm.src_mac);
    // From here on each path either frees the record or hands it over.
    if (!wsmp_parse(frame, &rec->wsm)) {
        hal_free(rec);
        return;
    }
    if (rec->wsm.psid == kWsaPsid) {
        // The pointers passed here lead into the record, which is freed as soon as the call
        // returns.
        wsa_rcv(rec->wsm.data, rec->wsm.length, rec->wsm.rssi, rec->wsm.src_mac);
        hal_free(rec);
        return;
    }
    wme_handle_t handle = 0;
    if (!wsentry_get_handle_by_psid(rec->wsm.psid, &handle)) {
        hal_free(rec);
        return;
    }
    // The record goes along with the call and is not freed or touched here afterwards.
    wme_wsm_deliver(rec, handle);
}
