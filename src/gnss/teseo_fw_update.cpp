// The Teseo firmware update (see teseo_fw_update.h).
#include "gnss/teseo_fw_update.h"

#include <sys/time.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "crc/crc.h"
#include "gnss/gnss.h"
#include "gnss/teseo_sou.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/timer/timer.h"

namespace {

// Replaces the receiver's firmware by switching it into its flasher and feeding that the image in
// acknowledged chunks. gnss_teseo_fw_update checks the parameters, creates the reply queue, stops
// the SOU feeder and calls transfer; after a completed transfer normal_operation_resume restores
// NMEA traffic. Answers come from two sources into the same queue: NMEA sentences through
// update_callback while input polling runs, then raw bytes through the reader thread once polling
// has stopped. The protocol steps write to the port and take their replies from that queue within
// time limits. teseo_fw_update_init has to run first, because it supplies the link and the hook.
enum reply_id : int {
    REPLY_ID_NA = 0,
    REPLY_ID_STM_FWUPGRADEOK = 1,
    REPLY_ID_STM_FWUPGRADEERROR = 2,
    REPLY_ID_TESEO2_FLASHER_SYNC = 3,
    REPLY_ID_FLASHER_READY = 4,
    REPLY_ID_ACK = 5,
    REPLY_ID_NACK = 6,
    REPLY_ID_UNKNOWN = 7,
    REPLY_ID_QUEUE_IS_FULL = 8,
};

// The ring keeps one place empty to tell full from empty, so it holds at most 255 replies.
constexpr size_t kQueueSize = 256;
constexpr size_t kChunkBytes = 16384;
// With a 5 ms wait per try, about 3 seconds of sync words.
constexpr unsigned kSyncTries = 600;
// With a 50 ms wait per poll, about 3 seconds.
constexpr unsigned kOptionsTries = 60;
constexpr uint8_t kSyncWord[] = {0xF4, 0x01, 0xD5, 0xBC};   // 0xBCD501F4, little-endian
constexpr uint8_t kSyncAck = 0xA3;
constexpr uint8_t kOptionsPoll = 0x4A;
// The sync and the options record are exchanged at this speed; the download speed applies after
// that.
constexpr uart_speed_bps_t kFlasherSpeed = 115200;
constexpr uint32_t kNvmAddressOffset = 0x100000;
// 576 KiB, used when the caller gives an NVM size of 0.
constexpr uint32_t kNvmSizeDefault = 0x90000;
constexpr char kEnterUpdate[] = "$PSTMFWUPGRADE\r\n";

// The download speed codes of the options record.
struct SpeedCode {
    uart_speed_bps_t bps;
    uint8_t code;
};
// The codes do not follow the order of the speeds: 921600 is 4 but 4800 is 5. The same table
// decides which speeds the update accepts at all.
constexpr std::array<SpeedCode, 10> kSpeeds = {{{57600, 0}, {115200, 1}, {230400, 2}, {460800, 3}, {921600, 4},
                                                {4800, 5}, {9600, 6}, {14400, 7}, {19200, 8}, {38400, 9}}};

bool speed_supported(uart_speed_bps_t bps) {
    // Zero is not in the table, so a caller that gives it a meaning of its own has to test for it
    // first.
    for (const SpeedCode& s : kSpeeds)
        if (s.bps == bps) return true;
    return false;
}

uint8_t image_options_baud_rate(uart_speed_bps_t bps) {
    for (const SpeedCode& s : kSpeeds)
        if (s.bps == bps) return s.code;
    VLTR_LOG(LOG_ERR, "Attempt to convert invalid speed %lu", static_cast<unsigned long>(bps));
    // Not reached from an update, because gnss_teseo_fw_update refuses a download speed outside
    // the table before the transfer begins.
    BUG_ON(true);
    return 0;
}

// The mutex guards the ring and both indices; the condition variable is signalled on additions.
// Both exist only for the length of one update.
struct reply_queue {
    int replies[kQueueSize];
    int first, last;   // taken at first, added at last; equal: empty
    vltr_mutex_t mutex;
    vltr_cond_t cond;
};

// The link and the hook are set once by teseo_fw_update_init and stay; the queue is created and
// destroyed with each update.
struct fw_update {
    reply_queue replies;
    nmea_io_t* nmea_io;
    gnss_hw_reset_t hw_reset;
};
fw_update update;
bool initialized;

vltr_thread_t reader;
// There is a single stack, so only one reader can run at a time.
alignas(16) unsigned char reader_stack[8 * 1024];

vltr_rc_t queue_create(reply_queue* q) {
    q->first = q->last = 0;
    vltr_rc_t rc = vltr_mutex_create(&q->mutex, "Teseo: FW update");
    if (rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, "teseo_fw_update.cpp", "reply_queue_create", "Mutex creation failed (rc=%d)", rc);
        return rc;
    }
    rc = vltr_cond_create(&q->cond, "Teseo: FW update");
    if (rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, "teseo_fw_update.cpp", "reply_queue_create", "Condition variable creation failed (rc=%d)", rc);
        // Leaves the queue with both objects or neither.
        vltr_mutex_destroy(&q->mutex);
    }
    return rc;
}

void queue_destroy(reply_queue* q) {
    // The `created` checks let this run on a queue that was only partly set up.
    if (q->cond.created) vltr_cond_destroy(&q->cond);
    if (q->mutex.created) vltr_mutex_destroy(&q->mutex);
}

// A full ring keeps the replies it holds: its last place says QUEUE_IS_FULL and later replies
// are dropped until the taker makes room. A receiver that talks right after its CRC verdict (a
// restart into its new firmware) cannot push the verdict out before the update has read it.
void queue_add(reply_queue* q, int reply) {
    // The sentence handlers stay registered between updates, when the queue has no mutex; a reply
    // that arrives then is dropped here.
    if (!q->mutex.created) return;
    vltr_mutex_lock(&q->mutex);
    const int next = int((q->last + 1) % kQueueSize);
    if (next != q->first) {
        // With `first` at 0, a reply at place 253 is stored as it is, the one at 254 becomes
        // QUEUE_IS_FULL, and the next finds `next` equal to `first` and is dropped.
        const bool last_place = (next + 1) % kQueueSize == size_t(q->first);
        if (last_place) VLTR_LOG_AT(LOG_ERR, "teseo_fw_update.cpp", "reply_queue_add", "Reply queue is full!");
        q->replies[q->last] = last_place ? REPLY_ID_QUEUE_IS_FULL : reply;
        q->last = next;
    }
    vltr_cond_broadcast(&q->cond);
    vltr_mutex_unlock(&q->mutex);
}

void queue_clear(reply_queue* q) {
    vltr_mutex_lock(&q->mutex);
    // Replies from an earlier phase go, so they cannot be taken for answers to the next command.
    q->first = q->last = 0;
    vltr_mutex_unlock(&q->mutex);
}

// The next reply, waiting up to `wait_ms` for one; NA when none came.
int queue_take(reply_queue* q, uint32_t wait_ms) {
    // Rounded up to whole ticks so the wait is not cut short: at 500 microseconds a tick, 5 ms
    // gives (5000 + 499) / 500 = 10 ticks.
    const ULONG deadline = tx_time_get() + (wait_ms * 1000u + TX_TICK_US - 1) / TX_TICK_US;
    vltr_mutex_lock(&q->mutex);
    // A wakeup does not prove there is a reply, so the ring is tested again. The deadline stays
    // fixed, which keeps repeated wakeups from stretching the total wait.
    while (q->first == q->last) {
        const ULONG now = tx_time_get();
        // The signed difference stays right when the tick counter wraps between the two readings.
        if (long(deadline - now) <= 0) break;
        const struct timeval tv = vltr_cond_wait_ticks(deadline - now);
        vltr_cond_rel_timedwait(&q->cond, &q->mutex, &tv);
    }
    int reply = REPLY_ID_NA;
    // Tested again after the loop, so a reply that came in just at the deadline is still taken.
    if (q->first != q->last) {
        reply = q->replies[q->first];
        q->first = int((q->first + 1) % kQueueSize);
    }
    vltr_mutex_unlock(&q->mutex);
    return reply;
}

// The receiver's bytes into replies: 73 40 98 83 is the flasher's sync answer.
void reader_entry(void*) {
    uint8_t state = 0;
    for (;;) {
        uint8_t byte = 0;
        // One byte at a time, because most replies are a single byte and have to be queued as soon
        // as they arrive.
        ssize_t r = fw::read(update.nmea_io->fd, &byte, 1);
        // Nothing to read yet; the pause keeps the thread from spinning on the port.
        if (r == 0) {
            fw::usleep(1000);
            continue;
        }
        if (r < 0) {
            VLTR_LOG_AT(LOG_ERR, "teseo_fw_update.cpp", "data_read_thread", "Read returned %zd (errno=%d)", r, errno);
            // The thread ends and queues nothing more, so the protocol step in progress runs into
            // its time limit.
            return;
        }
        // `state` holds the last byte matched of the sync answer, so 73, 40, 98 and 83 in turn
        // queue one SYNC. A byte of that sequence out of its place resets the match and queues
        // nothing, not even UNKNOWN.
        switch (byte) {
        case 0x73: state = 0x73; break;
        case 0x40: state = state == 0x73 ? 0x40 : 0; break;
        case 0x98: state = state == 0x40 ? 0x98 : 0; break;
        case 0x83:
            if (state == 0x98) queue_add(&update.replies, REPLY_ID_TESEO2_FLASHER_SYNC);
            state = 0;
            break;
        case 0x4A: queue_add(&update.replies, REPLY_ID_FLASHER_READY); break;
        case 0xCC: queue_add(&update.replies, REPLY_ID_ACK); break;
        case 0xDD: queue_add(&update.replies, REPLY_ID_NACK); break;
        default: queue_add(&update.replies, REPLY_ID_UNKNOWN); break;
        }
    }
}

// Input polling must be stopped before this, or two threads would compete for the bytes of the
// same port.
vltr_rc_t reader_start(const vltr_thread_sched_t& sched) {
    vltr_thread_attr_t attr = {"Teseo: FW update", reader_stack, sizeof reader_stack,
                               vltr_thread_prio_t(sched.priority), uint32_t(sched.time_slice), 0};
    vltr_rc_t rc = vltr_thread_create(&reader, &attr, reader_entry, nullptr);
    if (rc != VLTR_OK) VLTR_LOG_AT(LOG_ERR, "teseo_fw_update.cpp", "gnss_teseo_fw_update", "Data read thread creation failed (rc=%d)", rc);
    return rc;
}

// The reader waits in the device's read, so it is ended where it stands.
void reader_end() { vltr_thread_cancel(&reader); }

// Called for the receiver's answer to the upgrade sentence, which still arrives as NMEA; `context`
// is the queue registered in teseo_fw_update_init.
vltr_rc_t update_callback(const char*, const nmea_address_t* address, const void*, void* context) {
    if (!initialized) {
        VLTR_LOG(LOG_ERR, "Teseo fimware update has not been initialized");
        return VLTR_ERR_INVALID_STATE;
    }
    auto* q = static_cast<reply_queue*>(context);
    if (address->formatter == NMEA_FORMATTER_STM_FWUPGRADEOK) {
        queue_add(q, REPLY_ID_STM_FWUPGRADEOK);
    } else if (address->formatter == NMEA_FORMATTER_STM_FWUPGRADEERROR) {
        queue_add(q, REPLY_ID_STM_FWUPGRADEERROR);
    } else {
        VLTR_LOG(LOG_ERR, "Recived address-formatter %d", address->formatter);
        BUG_ON(true);
    }
    return VLTR_OK;
}

vltr_rc_t bytes_write(const void* data, size_t size) {
    // Goes straight to the descriptor, since flasher data is binary and not NMEA; a short write is
    // an error and is not continued.
    ssize_t written = fw::write(update.nmea_io->fd, data, size);
    if (written != ssize_t(size)) {
        VLTR_LOG_AT(LOG_ERR, "teseo_fw_update.cpp", "data_write", "Write returned %zd (errno=%d)", written, errno);
        return VLTR_ERR_IO;
    }
    return VLTR_OK;
}

// Waits for one reply that must be `want`; `what` is logged when it comes.
vltr_rc_t expect(int want, uint32_t wait_ms, const char* what) {
    int reply = queue_take(&update.replies, wait_ms);
    // A timeout arrives as REPLY_ID_NA and so also ends as a protocol error; the log shows it as
    // reply 0.
    if (reply != want) {
        VLTR_LOG_AT(LOG_ERR, "teseo_fw_update.cpp", "gnss_teseo_fw_update", "Unexpected reply %d", reply);
        return VLTR_ERR_PROTOCOL;
    }
    if (what) VLTR_LOG_AT(LOG_INFO, "teseo_fw_update.cpp", "gnss_teseo_fw_update", "%s", what);
    return VLTR_OK;
}

// "Failed to change <what> (rc=%d)".
vltr_rc_t speed_set(uart_speed_bps_t bps, const char* what) {
    // Sets the link's own side only; the receiver learns its speed from the protocol.
    vltr_rc_t rc = nmea_io_speed_set(update.nmea_io, bps);
    if (rc != VLTR_OK) VLTR_LOG_AT(LOG_ERR, "teseo_fw_update.cpp", "gnss_teseo_fw_update", "Failed to change %s (rc=%d)", what, rc);
    return rc;
}

// With a speed of 0 the sensed speed is written back through `bps`; otherwise the link is set to
// the given one.
vltr_rc_t nmea_speed_handle(uart_speed_bps_t* bps) {
    vltr_rc_t rc = VLTR_OK;
    if (*bps == 0) {
        rc = nmea_io_nmea_speed_sense(update.nmea_io, bps);
        if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "Failed to sense NMEA speed (rc=%d)", rc);
    } else {
        rc = nmea_io_speed_set(update.nmea_io, *bps);
        if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "Failed to change UART speed (rc=%d)", rc);
    }
    if (rc == VLTR_OK) VLTR_LOG(LOG_INFO, "Set NMEA I/O device speed to %lu bits/s", static_cast<unsigned long>(*bps));
    return rc;
}

// The reader takes the UART from the NMEA polling thread.
vltr_rc_t input_poll_stop() {
    vltr_rc_t rc = nmea_io_input_poll_stop(update.nmea_io);
    if (rc != VLTR_OK) VLTR_LOG_AT(LOG_ERR, "teseo_fw_update.cpp", "gnss_teseo_fw_update", "Stopping Teseo input poll failed (rc=%d)", rc);
    return rc;
}

vltr_rc_t update_mode_enter() {
    vltr_rc_t rc = nmea_io_write_sentence(update.nmea_io, kEnterUpdate, sizeof kEnterUpdate, &vltr_wait_forever);
    if (rc != VLTR_OK) return rc;
    // The answer is a sentence, so input polling still has to be running here. It is stopped only
    // after the OK has come, and a refusal or a timeout leaves it on.
    rc = expect(REPLY_ID_STM_FWUPGRADEOK, 5000, nullptr);
    if (rc != VLTR_OK) return rc;
    rc = input_poll_stop();
    if (rc != VLTR_OK) return rc;
    VLTR_LOG(LOG_INFO, "Entered firmware update mode");
    return VLTR_OK;
}

// Repeats the sync word until the flasher answers, then confirms with one byte and waits for the
// ACK. Bytes unknown to the reader end a normal sync at once but are skipped in recovery mode.
vltr_rc_t device_sync(bool recovery) {
    queue_clear(&update.replies);
    for (unsigned i = 0; i < kSyncTries; ++i) {
        vltr_rc_t rc = bytes_write(kSyncWord, sizeof kSyncWord);
        if (rc != VLTR_OK) return rc;
        int reply = queue_take(&update.replies, 5);
        while (recovery && reply == REPLY_ID_UNKNOWN) reply = queue_take(&update.replies, 5);
        // Silence is expected while the flasher is not listening yet. If the tries run out, the
        // confirmation is still sent, and a missing ACK then fails the step.
        if (reply == REPLY_ID_NA) continue;
        if (reply == REPLY_ID_TESEO2_FLASHER_SYNC) {
            VLTR_LOG(LOG_INFO, "Received flasher sync");
            break;
        }
        VLTR_LOG(LOG_ERR, "Unexpected reply %d", reply);
        return VLTR_ERR_PROTOCOL;
    }
    vltr_rc_t rc = bytes_write(&kSyncAck, 1);
    if (rc != VLTR_OK) return rc;
    return expect(REPLY_ID_ACK, 3000, "Received ACK");
}

vltr_rc_t options_write(const gnss_teseo_fw_update_params_t* p) {
    dx_image_options_t options = {};
    options.erase_nvm = p->erase_nvm_area ? 1 : 0;
    // Tells the flasher which speed to change to; the link follows below.
    options.baud_rate = image_options_baud_rate(p->download_speed_bps);
    options.firmware_size = uint32_t(p->fw_image_size);
    // The CRC also covers the image's size, so it has to be computed with the same size that is
    // sent.
    options.firmware_crc = teseo_fw_image_crc(p->fw_image, p->fw_image_size);
    options.nvm_address_offset = kNvmAddressOffset;
    options.nvm_size = p->nvm_area_size_kb ? uint32_t(p->nvm_area_size_kb) : kNvmSizeDefault;
    VLTR_LOG(LOG_INFO, "Firmware image size: %lu, CRC: 0x%lx", static_cast<unsigned long>(options.firmware_size),
             static_cast<unsigned long>(options.firmware_crc));
    // The struct goes out byte for byte, so its layout is the wire format.
    vltr_rc_t rc = bytes_write(&options, sizeof options);
    if (rc != VLTR_OK) return rc;
    // Only after the record has been written, since the flasher still receives it at 115200.
    rc = speed_set(p->download_speed_bps, "firmware download speed");
    if (rc != VLTR_OK) return rc;
    int reply = REPLY_ID_NA;
    // Polls at the new speed until something answers; the first reply of any kind ends the loop
    // and has to be an ACK.
    for (unsigned i = 0; i < kOptionsTries && reply == REPLY_ID_NA; ++i) {
        rc = bytes_write(&kOptionsPoll, 1);
        if (rc != VLTR_OK) return rc;
        reply = queue_take(&update.replies, 50);
    }
    if (reply != REPLY_ID_ACK) {
        VLTR_LOG(LOG_ERR, "Unexpected reply %d", reply);
        return VLTR_ERR_PROTOCOL;
    }
    VLTR_LOG(LOG_INFO, "Received firmware options ACK");
    // A second ACK is required: the first accepts the options, this one says the flasher is ready.
    return expect(REPLY_ID_ACK, 1000, "Received ready to receive firmware ACK");
}

vltr_rc_t flash_erase(const gnss_teseo_fw_update_params_t* p) {
    vltr_rc_t rc = expect(REPLY_ID_ACK, 30000, "Received program area erase ACK");
    // The flasher was asked to erase the NVM only if this flag was set in the options. Waiting
    // without it would time out, and not waiting with it would leave an ACK for the next step to
    // misread.
    if (rc == VLTR_OK && p->erase_nvm_area) rc = expect(REPLY_ID_ACK, 30000, "Received NVM area erase ACK");
    return rc;
}

vltr_rc_t image_write(const gnss_teseo_fw_update_params_t* p) {
    const auto* image = static_cast<const uint8_t*>(p->fw_image);
    size_t chunk = 1;
    // A 40000-byte image goes out as 16384, 16384 and 7232 bytes, from offsets 0, 16384 and 32768.
    for (size_t offset = 0; offset < p->fw_image_size; offset += kChunkBytes, ++chunk) {
        const size_t size = p->fw_image_size - offset < kChunkBytes ? p->fw_image_size - offset : kChunkBytes;
        VLTR_LOG(LOG_INFO, "Writing chunk %zd from offset %zd of size %zd", chunk, offset, size);
        vltr_rc_t rc = bytes_write(image + offset, size);
        if (rc != VLTR_OK) return rc;
        // The next chunk waits for this ACK, so the flasher has at most one chunk outstanding.
        rc = expect(REPLY_ID_ACK, 2000, "Received chunk write ACK");
        if (rc != VLTR_OK) return rc;
        fw::usleep(100000);
    }
    // After the last chunk comes one more reply, the verdict on the whole image: ACK for a
    // matching CRC, NACK for a mismatch.
    int reply = queue_take(&update.replies, 5000);
    if (reply == REPLY_ID_NACK) {
        VLTR_LOG(LOG_ERR, "Firmware update failed - CRC error");
        return VLTR_ERR_PROTOCOL;
    }
    if (reply != REPLY_ID_ACK) {
        VLTR_LOG(LOG_ERR, "Unexpected reply %d", reply);
        return VLTR_ERR_PROTOCOL;
    }
    VLTR_LOG(LOG_INFO, "Received CRC ACK");
    return VLTR_OK;
}

// After the transfer: the receiver back on its NMEA speed, polling and watching again.
vltr_rc_t normal_operation_resume(const gnss_teseo_fw_update_params_t* p) {
    vltr_rc_t rc = nmea_io_input_poll_start(update.nmea_io);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Start Teseo input poll failed (rc=%d)", rc);
        return rc;
    }
    // Polling is on again but the receiver may still be starting, so the watchdog gets 10 seconds
    // of grace before silence leads to a reset.
    rc = gnss_wd_kick(10000);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to kick GNSS WD (rc=%d)", rc);
        return rc;
    }
    // Reads the caller's own parameters: a speed sensed before the transfer went into a copy, so 0
    // still means sense here, after 10 seconds for the new firmware to start talking.
    if (p->nmea_speed_bps == 0) {
        fw::usleep(10000000);
        uart_speed_bps_t sensed = 0;
        rc = nmea_io_nmea_speed_sense(update.nmea_io, &sensed);
        if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "Failed to sense new NMEA speed (rc=%d)", rc);
    } else {
        rc = nmea_io_speed_set(update.nmea_io, p->nmea_speed_bps);
        if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "Failed to change speed (rc=%d)", rc);
    }
    if (rc != VLTR_OK) return rc;
    rc = teseo_sou_start();
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to start Teseo SOU (rc=%d)", rc);
        return rc;
    }
    VLTR_LOG(LOG_INFO, "Teseo firmware update completed successfully!");
    return VLTR_OK;
}

// Steps 2 to 8: the mode, the reader, and the flasher protocol; the reader is stopped on a
// failure once it runs.
vltr_rc_t transfer(gnss_teseo_fw_update_params_t p) {
    vltr_rc_t rc = VLTR_OK;
    if (!p.recovery_mode) {
        rc = nmea_speed_handle(&p.nmea_speed_bps);
        if (rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "Failed to handle NMEA speed (rc=%d)", rc);
            return rc;
        }
        rc = update_mode_enter();
        if (rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "Entering firmware update mode failed (rc=%d)", rc);
            return rc;
        }
        VLTR_LOG(LOG_INFO, "Running in normal mode");
        // Changed only after the upgrade sentence was answered at the NMEA speed.
        rc = speed_set(kFlasherSpeed, "speed to 115200");
        if (rc != VLTR_OK) return rc;
    } else {
        // Recovery sends no NMEA request, so it does not depend on working firmware. The port is
        // set to the flasher's speed before the reset, ready for the sync that follows.
        rc = input_poll_stop();
        if (rc != VLTR_OK) return rc;
        rc = speed_set(kFlasherSpeed, "speed to 115200");
        if (rc != VLTR_OK) return rc;
        if (update.hw_reset) {
            rc = update.hw_reset();
            if (rc != VLTR_OK) {
                VLTR_LOG(LOG_ERR, "HW reset failed (rc=%d)", rc);
                return rc;
            }
        } else {
            VLTR_LOG(LOG_WARNING, "Attempting recovery without HW reset");
        }
    }
    // Both branches have stopped input polling by now, so the reader has the port to itself.
    rc = reader_start(p.sched_params);
    if (rc != VLTR_OK) return rc;
    struct Step {
        vltr_rc_t (*run)(const gnss_teseo_fw_update_params_t*);
        const char* failure;
    };
    // The steps run in the protocol's order, each relying on the replies the one before it has
    // consumed. The lambda only adapts device_sync to the common signature.
    static constexpr Step kSteps[] = {
        {[](const gnss_teseo_fw_update_params_t* q) { return device_sync(q->recovery_mode != 0); },
         "Sync with device"},
        {options_write, "Writing firmware image options"},
        {flash_erase, "Erasing flash areas"},
        {image_write, "Writing firmware image"},
    };
    // Whatever the outcome, the receiver may run other firmware from here on.
    for (const Step& s : kSteps) {
        rc = s.run(&p);
        if (rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "%s failed (rc=%d)", s.failure, rc);
            // The reader has to be gone before returning, because the caller then destroys the
            // queue it writes to.
            reader_end();
            gnss_receiver_changed();
            return rc;
        }
    }
    reader_end();
    gnss_receiver_changed();
    return VLTR_OK;
}

}  // namespace

uint32_t teseo_fw_image_crc(const void* image, size_t size) {
    const uint32_t size32 = uint32_t(size);
    // The size goes in ahead of the image as four little-endian bytes: 0x00012345 becomes 45 23 01
    // 00. Both calls continue the same running value, which starts at all ones and is inverted at
    // the end.
    const uint8_t le[4] = {uint8_t(size32), uint8_t(size32 >> 8), uint8_t(size32 >> 16), uint8_t(size32 >> 24)};
    uint32_t crc = 0xFFFFFFFFu;
    crc_compute(&crc_lut_regular_0xedb88320, le, sizeof le, &crc);
    crc_compute(&crc_lut_regular_0xedb88320, image, size, &crc);
    return ~crc;
}

vltr_rc_t teseo_fw_update_init(gnss_nmea_t* g, gnss_hw_reset_t hw_reset) {
    if (!g) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    // Only the address is kept, so `g` has to live as long as updates can be started.
    update.nmea_io = &g->nmea_io;
    update.hw_reset = hw_reset;
    auto& stm = g->nmea.proprietary[NMEA_MANUFACTURER_STM];
    stm[NMEA_FORMATTER_STM_FWUPGRADEOK] = {update_callback, &update.replies};
    stm[NMEA_FORMATTER_STM_FWUPGRADEERROR] = {update_callback, &update.replies};
    initialized = true;
    return VLTR_OK;
}

vltr_rc_t gnss_teseo_fw_update(const gnss_teseo_fw_update_params_t* p) {
    if (!initialized) {
        VLTR_LOG(LOG_ERR, "Teseo fimware update has not been initialized");
        return VLTR_ERR_INVALID_STATE;
    }
    if (!p || !p->fw_image || p->fw_image_size == 0) {
        VLTR_LOG(LOG_ERR, "Invalid firmware image specifier");
        return VLTR_ERR_INVALID_ARG;
    }
    // Zero is allowed here and means the speed is sensed; the download speed below has no such
    // default.
    if (p->nmea_speed_bps != 0 && !speed_supported(p->nmea_speed_bps)) {
        VLTR_LOG(LOG_ERR, "Unsupported NMEA speed: %lu", static_cast<unsigned long>(p->nmea_speed_bps));
        return VLTR_ERR_NOT_SUPPORTED;
    }
    if (!speed_supported(p->download_speed_bps)) {
        VLTR_LOG(LOG_ERR, "Unsupported download speed: %lu", static_cast<unsigned long>(p->download_speed_bps));
        return VLTR_ERR_NOT_SUPPORTED;
    }
    // Created before the transfer, because the answer to the upgrade sentence already goes through
    // it.
    vltr_rc_t rc = queue_create(&update.replies);
    if (rc != VLTR_OK) return rc;
    // The feeder stays off during the transfer and is started again by normal_operation_resume.
    teseo_sou_stop();
    rc = transfer(*p);
    // On every return from transfer the reader has either been ended or was never started, so
    // nothing there still uses the queue.
    queue_destroy(&update.replies);
    if (rc != VLTR_OK) return rc;
    return normal_operation_resume(p);
}
