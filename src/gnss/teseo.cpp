// The Teseo driver (see teseo.h).
#include "gnss/teseo.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "gnss/gnss_driver.h"
#include "gnss/teseo_fw_update.h"
#include "nmea/nmea_udp_forward.h"
#include "tarvel/log/log.h"

namespace {

// Connects a Teseo receiver to the GNSS layer: it registers handlers for the receiver's
// proprietary replies and sends it version, restart and reset commands. teseo_init opens the link,
// registers the handlers and only then starts input polling. A version request and its reply meet
// in `fw_version`, whose mutex and condition variable let the caller sleep until parameter_reply
// has stored the text. Calibration sentences only update a flag and the log. teseo_commands_init
// has to run before a version is asked for, because it creates that mutex.
constexpr size_t kVersionChars = 76;
constexpr int kVersionBlock = 2500;
constexpr char kVersionRequest[] = "$PSTMGETPAR,2500\r\n";
constexpr char kSoftwareReset[] = "$PSTMSRR\r\n";

// May be null, in which case teseo_reset refuses a hardware reset.
gnss_hw_reset_t hw_reset_hook;

// The version the receiver answered, kept while the receiver's epoch (gnss.h) stays.
struct teseo_fw_version {
    char buf[kVersionChars];
    // The receiver epoch at the time the text was stored; a different current epoch makes the text
    // stale.
    uint32_t epoch;
    vltr_mutex_t mutex;
    vltr_cond_t cond;
    // Set while a caller sleeps for the reply, so replies nobody waits for signal nothing.
    bool waiting;
};
teseo_fw_version fw_version;

struct {
    // The last calibration state seen, kept so that becoming calibrated is logged once and not
    // with each sentence.
    int calibrated;
    int enabled = 1;
} drcal;

vltr_rc_t write(gnss_nmea_t* g, const char* sentence) {
    // The length passed includes the terminating zero.
    return nmea_io_write_sentence(&g->nmea_io, sentence, std::strlen(sentence) + 1, &vltr_wait_forever);
}

// Stores the version under the mutex and wakes the waiter. An error reply or another block also
// wakes it but leaves the buffer empty, so the waiter checks the buffer and goes on waiting.
vltr_rc_t parameter_reply(const char* sentence, const nmea_address_t* address, const void* record, void*) {
    vltr_mutex_lock(&fw_version.mutex);
    if (address->formatter == NMEA_FORMATTER_STM_GETPARERROR) {
        VLTR_LOG(LOG_ERR, "Received error reply from Teseo: %s", sentence);
    } else if (address->formatter == NMEA_FORMATTER_STM_SETPAR) {
        const auto* setpar = static_cast<const nmea_data_stm_setpar_t*>(record);
        if (setpar->config_block_id == kVersionBlock) {
            // Copies a fixed 76 bytes whatever the text's length, so the record's text field must
            // be at least that long; the last byte is then overwritten to end the string.
            std::memcpy(fw_version.buf, setpar->value1.text, kVersionChars);
            fw_version.buf[kVersionChars - 1] = '\0';
            fw_version.epoch = gnss_receiver_epoch();
        } else {
            VLTR_LOG(LOG_ERR, "Unexpected config block and ID: %d", setpar->config_block_id);
        }
    } else {
        VLTR_LOG(LOG_ERR, "Recived address-formatter %d", address->formatter);
        BUG_ON(true);
    }
    if (fw_version.waiting) vltr_cond_broadcast(&fw_version.cond);
    vltr_mutex_unlock(&fw_version.mutex);
    return VLTR_OK;
}

vltr_rc_t drcal_reply(const char* sentence, const nmea_address_t* address, const void* record, void*) {
    BUG_ON(address->formatter != NMEA_FORMATTER_STM_DRCAL);
    // With reporting off the sentence is ignored entirely, so `calibrated` keeps its older value.
    if (!drcal.enabled) return VLTR_OK;
    const auto* d = static_cast<const nmea_data_stm_drcal_t*>(record);
    if (d->dr_is_calib == 0) {
        VLTR_LOG(LOG_INFO, "DR is NOT fully calibrated: %s", sentence);
        drcal.calibrated = 0;
    } else if (!drcal.calibrated) {
        VLTR_LOG(LOG_INFO, "DR is fully calibrated");
        drcal.calibrated = 1;
    }
    return VLTR_OK;
}

}  // namespace

vltr_rc_t teseo_commands_init(nmea_t* nmea, gnss_hw_reset_t hw_reset) {
    if (!nmea) return VLTR_ERR_INVALID_ARG;
    hw_reset_hook = hw_reset;
    // A repeated call keeps the existing mutex and condition variable and only renews the hook and
    // the handlers.
    if (!fw_version.mutex.created) {
        vltr_rc_t rc = vltr_mutex_create(&fw_version.mutex, "Teseo: FW version");
        if (rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "Mutex creation failed (rc=%d)", rc);
            return rc;
        }
        rc = vltr_cond_create(&fw_version.cond, "Teseo: FW version");
        if (rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "Condition variable creation failed (rc=%d)", rc);
            // The two are needed together, so the mutex does not outlive a failed condition
            // variable.
            vltr_mutex_destroy(&fw_version.mutex);
            return rc;
        }
    }
    auto& stm = nmea->proprietary[NMEA_MANUFACTURER_STM];
    // Registered after the mutex exists, because parameter_reply locks it on its first sentence.
    stm[NMEA_FORMATTER_STM_GETPARERROR] = {parameter_reply, nullptr};
    stm[NMEA_FORMATTER_STM_SETPAR] = {parameter_reply, nullptr};
    stm[NMEA_FORMATTER_STM_DRCAL] = {drcal_reply, nullptr};
    return VLTR_OK;
}

void teseo_drcal_report_set(int enabled) { drcal.enabled = enabled; }

vltr_rc_t teseo_init(const gnss_config_t* config, gnss_nmea_t* g) {
    BUG_ON(!config || !g);
    // The null takes the MIB's leap seconds unchanged.
    vltr_rc_t rc = gnss_driver_link_open(config, g, nullptr);
    if (rc != VLTR_OK) return rc;
    rc = teseo_fw_update_init(g, config->hw_reset);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Teseo FW update init failed (rc=%d)", rc);
        return rc;
    }
    rc = teseo_commands_init(&g->nmea, config->hw_reset);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Teseo commands init failed (rc=%d)", rc);
        return rc;
    }
    nmea_udp_forward_init(&g->nmea_io, nullptr);   // off unless "nmea_over_udp" is set
    // Polling starts last, so the handlers are in place when the first replies are dispatched.
    rc = nmea_io_input_poll_start(&g->nmea_io);
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "NMEA input polling start failed (rc=%d)", rc);
    return rc;
}

// Answers from the stored text when it belongs to the current receiver epoch; otherwise it empties
// the buffer, sends the request and sleeps until the reply fills it or the wait ends. A null
// `wait` means only the stored text will do.
vltr_rc_t teseo_fw_version_get(char* buf, size_t* size, const vltr_wait_t* wait, gnss_nmea_t* g) {
    BUG_ON(!buf || !size || !g);
    vltr_mutex_lock(&fw_version.mutex);
    bool cached = fw_version.buf[0] != '\0' && fw_version.epoch == gnss_receiver_epoch();
    // The wait below takes an empty buffer as "no reply yet", so stale text has to go before the
    // request is sent.
    if (!cached) fw_version.buf[0] = '\0';
    vltr_mutex_unlock(&fw_version.mutex);
    if (!cached) {
        if (!wait) {
            VLTR_LOG(LOG_ERR, "Cannot retrieve version with specified wait option");
            return VLTR_ERR_UNSPECIFIED;
        }
        // Sent with the mutex free, since the reply handler needs it. A reply that arrives before
        // the wait begins is not lost: the buffer is tested before sleeping.
        vltr_rc_t rc = write(g, kVersionRequest);
        if (rc != VLTR_OK) return rc;
        // The wait's microseconds are a relative limit whatever its type.
        struct timeval tv = {time_t(wait->wait_usec / 1000000), suseconds_t(wait->wait_usec % 1000000)};
        vltr_mutex_lock(&fw_version.mutex);
        fw_version.waiting = true;
        rc = VLTR_OK;
        while (fw_version.buf[0] == '\0' && rc == VLTR_OK) rc = vltr_cond_rel_timedwait(&fw_version.cond, &fw_version.mutex, &tv);
        fw_version.waiting = false;
        vltr_mutex_unlock(&fw_version.mutex);
        if (rc != VLTR_OK) return rc;
    }
    vltr_mutex_lock(&fw_version.mutex);
    const size_t length = strnlen(fw_version.buf, kVersionChars - 1);
    vltr_rc_t rc = VLTR_OK;
    // Room for the terminator is required: a 40-character version needs `*size` of at least 41.
    // When it is too small, neither `buf` nor `*size` is changed.
    if (*size < length + 1) {
        VLTR_LOG(LOG_ERR, "Buffer is too small, version string length: %zu", length + 1);
        rc = VLTR_ERR_BUFFER_TOO_SMALL;
    } else {
        std::memcpy(buf, fw_version.buf, length);
        buf[length] = '\0';
        *size = length + 1;
    }
    vltr_mutex_unlock(&fw_version.mutex);
    return rc;
}

vltr_rc_t teseo_reset(const gnss_reset_params_t* params, const vltr_wait_t*, gnss_nmea_t* g) {
    BUG_ON(!params || !g);
    // A hardware reset goes through the board's hook and takes no account of start type or flags.
    if (params->reset_type == GNSS_RESET_TYPE_HW) {
        if (!hw_reset_hook) {
            VLTR_LOG(LOG_ERR, "Teseo HW reset not currently supported");
            return VLTR_ERR_NOT_SUPPORTED;
        }
        return hw_reset_hook();
    }
    char command[24];
    switch (params->start_type) {
    case GNSS_START_TYPE_HOT: std::strcpy(command, "$PSTMHOT\r\n"); break;
    case GNSS_START_TYPE_WARM: std::strcpy(command, "$PSTMWARM\r\n"); break;
    // Only the low four flag bits are sent, so the longest command is "$PSTMCOLD,15" with its line
    // end, 15 bytes with the terminator. Start types other than hot and warm land here too.
    default: std::snprintf(command, sizeof command, "$PSTMCOLD,%d\r\n", int(params->cold_start_flags & 15)); break;
    }
    // Checked before anything is written, so a refused combination leaves the receiver untouched.
    if (params->cold_start_flags != 0 && params->start_type != GNSS_START_TYPE_COLD) {
        VLTR_LOG(LOG_ERR, "Flags supported only when choosing start type cold");
        return VLTR_ERR_NOT_SUPPORTED;
    }
    vltr_rc_t rc = write(g, command);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to set GNSS start (rc=%d)", rc);
        return rc;
    }
    // A software reset is the start command followed by the restart command; the second is sent
    // only if the first was written.
    if (params->reset_type == GNSS_RESET_TYPE_SW) {
        rc = write(g, kSoftwareReset);
        if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "Failed to reset GNSS device (rc=%d)", rc);
    }
    return rc;
}
