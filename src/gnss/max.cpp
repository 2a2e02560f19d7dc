// The u-blox MAX driver (see max.h).
#include "gnss/max.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "gnss/gnss_driver.h"
#include "nmea/nmea_udp_forward.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/timer/timer.h"
#include "tarvel/timer/timestd.h"

namespace {

// Brings a u-blox receiver from its power-on settings to the port speed, rate and messages the
// system uses, then replays leap-second events until it holds the wanted UTC offset. max_init runs
// the sequence: it opens the link, adjusts the epoch ender, configures the device, sends the
// offset and starts input polling last. The configuration steps share one open link, and each
// failure ends the start with its code. Text sentences go through the NMEA writer, UBX frames
// straight to the descriptor.
constexpr char kPortConfig[] = "$PUBX,41,1,0003,0002,115200,0*1D\r\n";
constexpr char kVtgOff[] = "$PUBX,40,VTG,0,0,0,0,0,0*5E\r\n";
constexpr uart_speed_bps_t kPortSpeed = 115200;
constexpr uint32_t kSettleUs = 100000;
// Measurement period 100 ms, navigation rate 1, time reference GPS.
constexpr std::array<uint8_t, 14> kCfgRate = {0xB5, 0x62, 0x06, 0x08, 0x06, 0x00, 0x64,
                                              0x00, 0x01, 0x00, 0x01, 0x00, 0x7A, 0x12};
// PUBX,04 (class F1, id 04) at rate 10 on port 1.
constexpr std::array<uint8_t, 16> kCfgMsg = {0xB5, 0x62, 0x06, 0x01, 0x08, 0x00, 0xF1, 0x04,
                                             0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x0E, 0x79};

constexpr int32_t kLeapSecondsSince2004Now = 5;   // GPS - UTC 18 since the start of 2017
// The offset the event series starts from; each event adds one second to it.
constexpr nmea_int_t kUtcLsStart = 16;

// AID-HUI: header, class 0B, id 02, 72-byte payload, checksum.
constexpr size_t kHuiBytes = 80;
// Payload fields start after two sync bytes, class, id and a two-byte length, so kUtcLs is frame
// byte 6 + 26 = 32.
constexpr size_t kHuiPayload = 6;
constexpr size_t kUtcLs = kHuiPayload + 26, kUtcWnf = kHuiPayload + 28, kUtcDn = kHuiPayload + 30,
                 kUtcLsf = kHuiPayload + 32, kFlags = kHuiPayload + 68;

// Two running 8-bit sums over everything between the sync bytes and the checksum itself. For
// kCfgRate, the bytes from 0x06 to the last 0x00 give 0x7A and 0x12, the two that end that frame.
void ubx_checksum(uint8_t* frame, size_t size) {
    uint8_t a = 0, b = 0;
    for (size_t i = 2; i < size - 2; ++i) {
        a = uint8_t(a + frame[i]);
        b = uint8_t(b + a);
    }
    frame[size - 2] = a;
    frame[size - 1] = b;
}

vltr_rc_t binary_write(nmea_io_t* io, const uint8_t* data, size_t size) {
    const ssize_t written = fw::write(io->fd, data, size);
    // A short write counts as a failure; the rest of the frame is not sent later.
    if (written != ssize_t(size)) {
        VLTR_LOG_AT(LOG_ERR, "max.cpp", "max_rom_device_config", "write returned %zd (errno=%d)", written, errno);
        return VLTR_ERR_UNSPECIFIED;
    }
    return VLTR_OK;
}

// `size` counts the terminating zero, as the callers' sizeof does.
vltr_rc_t sentence_write(nmea_io_t* io, const char* sentence, size_t size) {
    return nmea_io_write_sentence(io, sentence, size, &vltr_wait_forever);
}

// The count the receivers are told: the navigation service's own once a file or a receiver
// gave one, else the current count (the time base's start value is a year-2012 count).
int32_t leap_seconds_to_tell(int32_t mib_leap_seconds) {
    return leap_seconds_since_2004_given() ? mib_leap_seconds : kLeapSecondsSince2004Now;
}

// A u-blox receiver sends RMC first and GLL last in each epoch. With a Teseo sentence as the
// whole-second ender (the start-up's "$PSTMCPU", which stands for RMC) its epochs end on GLL.
void ublox_cycle_ender(nmea_nav_t* nav) {
    const nmea_address_t& e = nav->cycle_ender_1hz;
    // Only a Teseo ender is replaced; an ender of another kind stays as configured.
    if (e.type == NMEA_TYPE_PROPRIETARY && e.sentence_id == NMEA_MANUFACTURER_STM)
        nmea_address_parse("$XXGLL", &nav->cycle_ender_1hz);
}

}  // namespace

// The first sentence goes out at the speed the link was opened with, and what follows goes out at
// 115200. Moving the speed change earlier would send the port command at a speed the receiver does
// not listen at yet.
vltr_rc_t max_rom_device_config(nmea_io_t* io) {
    BUG_ON(!io || io->fd == -1);
    vltr_rc_t rc = sentence_write(io, kPortConfig, sizeof kPortConfig);
    if (rc != VLTR_OK) return rc;
    // Gives the receiver time to take the sentence and switch before the host's port follows.
    fw::usleep(kSettleUs);
    rc = nmea_io_speed_set(io, kPortSpeed);
    if (rc != VLTR_OK) return rc;
    rc = sentence_write(io, kVtgOff, sizeof kVtgOff);
    if (rc != VLTR_OK) return rc;
    rc = binary_write(io, kCfgRate.data(), kCfgRate.size());
    if (rc != VLTR_OK) return rc;
    // Rate 10 means every tenth navigation epoch, and 10 epochs of 100 ms make one sentence a
    // second.
    return binary_write(io, kCfgMsg.data(), kCfgMsg.size());
}

vltr_rc_t max_update_utc_offset_sec(nmea_io_t* io, uint8_t events) {
    // Checked before the link, so a call with nothing to send succeeds even with a null or closed
    // one.
    if (events == 0) return VLTR_OK;
    if (!io) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (io->fd == -1) {
        VLTR_LOG(LOG_ERR, "NMEA I/O is not open");
        return VLTR_ERR_INVALID_STATE;
    }
    std::array<uint8_t, kHuiBytes> m{};
    m[0] = 0xB5;
    m[1] = 0x62;
    m[2] = 0x0B;
    m[3] = 0x02;
    m[4] = uint8_t(kHuiBytes - 8);
    std::memset(&m[kHuiPayload], 0xFF, 4);   // health
    m[kUtcLs] = uint8_t(kUtcLsStart);
    m[kUtcLsf] = uint8_t(kUtcLsStart);
    m[kUtcWnf] = 0x3A;
    m[kUtcWnf + 1] = 0x03;
    m[kUtcDn] = 3;
    m[kFlags] = 2;
    // Each event names the old count and the next one. Two events send 16 to 17 with week byte
    // 0x3B, then 17 to 18 with 0x3C; the checksum is redone because the payload changed.
    for (unsigned i = 0; i < events; ++i) {
        m[kUtcLs] = m[kUtcLsf];
        m[kUtcLsf] = uint8_t(m[kUtcLsf] + 1);
        m[kUtcWnf] = uint8_t(m[kUtcWnf] + 1);
        ubx_checksum(m.data(), m.size());
        const ssize_t written = fw::write(io->fd, m.data(), m.size());
        if (written != ssize_t(m.size())) {
            VLTR_LOG(LOG_ERR, "write returned %zd (errno=%d)", written, errno);
            return VLTR_ERR_UNSPECIFIED;
        }
    }
    return VLTR_OK;
}

vltr_rc_t max_rom_utc_offset_config(nmea_nav_t*, nmea_io_t* io, nmea_int_t utc_offset_sec, gnss_model_t model) {
    BUG_ON(model != GNSS_MODEL_UBLOX_MAX_7 && model != GNSS_MODEL_UBLOX_MAX_M8);
    // An offset of 18 gives 2 events, and 16 gives none.
    vltr_rc_t rc = max_update_utc_offset_sec(io, uint8_t(utc_offset_sec - kUtcLsStart));
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "Failed to update MAX UTC offset (rc=%d)", rc);
    return rc;
}

vltr_rc_t max_init(const gnss_config_t* config, gnss_nmea_t* g) {
    BUG_ON(!config || !g);
    vltr_rc_t rc = gnss_driver_link_open(config, g, leap_seconds_to_tell);
    if (rc != VLTR_OK) return rc;
    // Has to follow the link open, which sets up the navigation state changed here.
    ublox_cycle_ender(&g->nmea_nav);
    nmea_udp_forward_init(&g->nmea_io, nullptr);   // off unless "nmea_over_udp" is set
    rc = max_rom_device_config(&g->nmea_io);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to configure MAX device");
        return rc;
    }
    rc = max_rom_utc_offset_config(&g->nmea_nav, &g->nmea_io, g->nmea_nav.timestamp.utc_offset_sec, config->model);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to configure MAX device UTC offset (rc=%d)", rc);
        return rc;
    }
    // Started last, after the port speed has changed and the configuration has been written.
    return nmea_io_input_poll_start(&g->nmea_io);
}

vltr_rc_t max_fw_version_get(char*, size_t*, const vltr_wait_t*, gnss_nmea_t*) { return VLTR_ERR_NOT_SUPPORTED; }

vltr_rc_t max_reset(const gnss_reset_params_t*, const vltr_wait_t*, gnss_nmea_t*) { return VLTR_ERR_NOT_SUPPORTED; }
