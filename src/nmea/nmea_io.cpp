// NMEA input and output (see nmea_io.h).
#include "nmea/nmea_io.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/timer/timer.h"
#include "tarvel/uart/uart.h"

namespace {

// Turns the byte stream of a UART device into checked NMEA sentences and sends checked sentences
// out through the same descriptor. Opening a record claims the single instance; starting the poll
// then creates a thread that assembles one line at a time, validates and counts it, and passes
// good ones to the configured handler. Writes pass the same validation in the caller's thread. The
// counters are shared state: speed sensing changes the UART rate and watches the thread's sentence
// counter to learn whether a rate works. Observers get the raw bytes of both directions, refused
// input included.
constexpr std::array<uart_speed_bps_t, 10> kSenseOrder = {230400, 9600, 115200, 921600, 460800,
                                                          57600,  38400, 19200, 14400, 4800};
// Waited after each rate change. Together with the dwell below, one sensed speed costs 1.1 s, so
// trying all ten takes about 11 s.
constexpr uint32_t kSettleUs = 100000;
constexpr uint32_t kSenseDwellUs = 1000000;
// Thirty characters and the NUL take 31 bytes, which fit the 32 of dev_name.
constexpr size_t kDevNameMax = 30;

// Set when an open succeeds and cleared when a close succeeds, so a failed close keeps the
// instance claimed.
bool opened;
bool polling;
vltr_thread_t poll_thread;
// Copied from the configuration at open, because the thread is created later, by
// nmea_io_input_poll_start.
vltr_thread_sched_t poll_sched;
alignas(16) unsigned char poll_stack[8 * 1024];

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
// Expects a character that is_hex accepted. OR with 0x20 folds upper case to lower: 'A' (0x41)
// becomes 'a' (0x61) and gives 10.
int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

vltr_rc_t dev_id(const char* name, uint8_t* id) {
    constexpr const char kPrefix[] = "/dev/uart";
    size_t n = sizeof kPrefix - 1;
    // The tests run left to right, so a short name is not read past its NUL. "/dev/uart1" gives 1;
    // "/dev/uart10" fails on the character after the digit.
    if (std::strncmp(name, kPrefix, n) == 0 && name[n] >= '0' && name[n] <= '2' && name[n + 1] == '\0') {
        *id = static_cast<uint8_t>(name[n] - '0');
        return VLTR_OK;
    }
    VLTR_LOG(LOG_ERR, "Unknown device: %s", name);
    return VLTR_ERR_INVALID_ARG;
}

vltr_rc_t dev_name_set(nmea_io_t* io, const char* name) {
    if (!name) {
        VLTR_LOG(LOG_ERR, "Device name is NULL");
        return VLTR_ERR_INVALID_ARG;
    }
    // An initialized or closed record has an empty name, so this matches only a device already
    // taken into use.
    if (std::strcmp(name, io->dev_name) == 0) {
        VLTR_LOG(LOG_WARNING, "Device '%s' is already opened", name);
        return VLTR_ERR_INVALID_STATE;
    }
    if (std::strlen(name) > kDevNameMax) {
        VLTR_LOG(LOG_ERR, "Device name '%s' is too long", name);
        return VLTR_ERR_INVALID_ARG;
    }
    // The name is stored before the device is opened, so nmea_io_open has to empty it again when a
    // later step fails.
    std::strcpy(io->dev_name, name);
    return VLTR_OK;
}

vltr_rc_t speed_apply(nmea_io_t* io, uart_speed_bps_t speed) {
    uint8_t id;
    // The ID is derived from the stored name on each call. A closed record's empty name ends here,
    // which is why the result is a state error and not an argument error.
    if (dev_id(io->dev_name, &id) != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Converting 'dev_name' to device ID failed");
        return VLTR_ERR_INVALID_STATE;
    }
    vltr_rc_t rc = uart_speed_set(id, speed);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Setting UART speed failed (rc=%d)", rc);
        return rc;
    }
    return VLTR_OK;
}

// A null wait does not mean "forever": io_args refuses it as unsupported.
bool wait_forever(const vltr_wait_t* wait) { return wait && wait->wait_type == VLTR_WAIT_FOREVER; }

vltr_rc_t io_args(nmea_io_t* io, const void* buffer, size_t size, const vltr_wait_t* wait) {
    if (!io || !buffer) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    // One character and the NUL are the least that make sense, and nmea_sentence_check treats a
    // smaller size as a bug.
    if (size < 2) {
        VLTR_LOG(LOG_ERR, "Invalid sentence size, too small");
        return VLTR_ERR_INVALID_ARG;
    }
    if (io->fd == -1) return VLTR_ERR_INVALID_STATE;
    if (!wait_forever(wait)) {
        VLTR_LOG(LOG_ERR, "Unsupported wait specification");
        return VLTR_ERR_NOT_SUPPORTED;
    }
    return VLTR_OK;
}

// The loop has no exit; the thread ends through vltr_thread_cancel. The handler runs in this
// thread, so no input is read while it works, and its return code is dropped: refusals are noticed
// through parse_error_cnt instead.
void poll_entry(void* arg) {
    auto* io = static_cast<nmea_io_t*>(arg);
    char sentence[NMEA_IO_READ_BUFFER_BYTES];
    for (;;) {
        if (nmea_io_read_sentence(io, sentence, sizeof sentence, &vltr_wait_forever) == VLTR_OK) {
            // A sentence the dispatcher refuses for its content counts as a receive error.
            const uint32_t refused = io->nmea ? io->nmea->parse_error_cnt : 0;
            io->handler(io->nmea, sentence);
            // The read has already counted this sentence in rx_nmea_sentence_cnt, so a refused one
            // appears in both counters.
            if (io->nmea && io->nmea->parse_error_cnt != refused) io->stats.rx_nmea_sentence_error_cnt++;
        } else
            fw::usleep(1000);
    }
}

vltr_rc_t poll_checks(nmea_io_t* io) {
    if (!io) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (io->fd == -1) {
        VLTR_LOG(LOG_ERR, "NMEA I/O is not open");
        return VLTR_ERR_INVALID_STATE;
    }
    // The polling thread calls the handler without testing it, so a null one must be stopped here.
    if (!io->handler) {
        VLTR_LOG(LOG_ERR, "NMEA sentence handler is not configured");
        return VLTR_ERR_INVALID_STATE;
    }
    return VLTR_OK;
}

}  // namespace

// The leading "$" is optional and stays out of the sum: "$AB*" gives 0x41 ^ 0x42 = 0x03. If end is
// given, it receives the stopping character's position, from which nmea_sentence_check goes on to
// the checksum and line end.
uint8_t nmea_checksum(const char* sentence, const char** end) {
    BUG_ON(!sentence);
    const char* p = sentence;
    if (*p == '$') {
        ++p;
        BUG_ON(*p == '$');
    }
    uint8_t sum = 0;
    // NUL, CR and LF are below the printable range.
    for (; *p >= 0x20 && *p < 0x7F && *p != '*'; ++p)
        sum ^= static_cast<uint8_t>(*p);
    if (end) *end = p;
    return sum;
}

vltr_rc_t nmea_sentence_check(const char* sentence, size_t size) {
    BUG_ON(!sentence || size < 2);
    if (sentence[0] != '$' || sentence[1] == '$') return VLTR_ERR_PROTOCOL;
    const bool proprietary = sentence[1] == 'P';
    // The limits include the NUL: 83 allows 82 characters. The shortest proprietary size, 8, is
    // for example "$PABC", CR, LF and NUL.
    if (proprietary ? (size < 8 || size > 243) : (size < 13 || size > 83)) return VLTR_ERR_OUT_OF_BOUNDS;
    const char* p = nullptr;
    uint8_t sum = nmea_checksum(sentence, &p);
    // A proprietary sentence may leave the checksum out, but one that is present must match. The
    // digits "4A" combine to (4 << 4) | 10 = 0x4A.
    if (*p == '*') {
        if (!is_hex(p[1]) || !is_hex(p[2])) return VLTR_ERR_PROTOCOL;
        if (((hex_value(p[1]) << 4) | hex_value(p[2])) != sum) return VLTR_ERR_PROTOCOL;
        p += 3;
    } else if (!proprietary) {
        return VLTR_ERR_PROTOCOL;
    }
    // CR, LF and NUL must follow directly, so trailing text or a bare LF is refused. Each test
    // guards the next from reading past the NUL.
    if (p[0] != '\r' || p[1] != '\n' || p[2] != '\0') return VLTR_ERR_PROTOCOL;
    return VLTR_OK;
}

// Needs a record set to NMEA_IO_INIT; a merely zeroed one has fd 0 and is taken for open. Polling
// is not started here.
vltr_rc_t nmea_io_open(nmea_io_t* io, const nmea_io_config_t* config) {
    if (!io || !config) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (io->fd != -1) {
        VLTR_LOG(LOG_ERR, "NMEA I/O is already open or has not been initialized");
        return VLTR_ERR_INVALID_STATE;
    }
    if (opened) {
        VLTR_LOG(LOG_ERR, "Only one instance of NMEA I/O supported");
        return VLTR_ERR_NOT_SUPPORTED;
    }
    vltr_rc_t rc = dev_name_set(io, config->dev_name);
    if (rc != VLTR_OK) return rc;
    int fd = fw::open(io->dev_name, O_RDWR);
    if (fd < 0) {
        VLTR_LOG(LOG_ERR, "Open '%s' failed (errno=%d)", io->dev_name, errno);
        io->dev_name[0] = '\0';
        return VLTR_ERR_IO;
    }
    io->fd = fd;
    // The speed can only be set once the name is stored. On failure the descriptor, fd and name
    // are all undone, so the record can be opened again.
    rc = speed_apply(io, config->speed_bps);
    if (rc != VLTR_OK) {
        if (fw::close(fd) != 0) VLTR_LOG(LOG_ERR, "Close failed (errno=%d)", errno);
        io->fd = -1;
        io->dev_name[0] = '\0';
        return rc;
    }
    io->handler = config->handler;
    io->nmea = config->nmea;
    // Observers start out empty on each open, so they must be registered afterwards.
    io->input_callback = nullptr;
    io->output_callback = nullptr;
    io->stats = {};
    poll_sched = config->sched_params;
    opened = true;
    return VLTR_OK;
}

// Closing a closed record succeeds. Polling stops first because its thread reads from the
// descriptor; if the close itself fails, the record keeps its descriptor and the call can be
// repeated.
vltr_rc_t nmea_io_close(nmea_io_t* io) {
    if (!io) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (io->fd == -1) return VLTR_OK;
    if (polling) {
        vltr_rc_t rc = nmea_io_input_poll_stop(io);
        if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "Stopping NMEA input poll failed (rc=%d)", rc);
    }
    if (fw::close(io->fd) != 0) {
        VLTR_LOG(LOG_ERR, "Close failed (errno=%d)", errno);
        return VLTR_ERR_UNSPECIFIED;
    }
    *io = NMEA_IO_INIT;
    opened = false;
    return VLTR_OK;
}

vltr_rc_t nmea_io_input_poll_start(nmea_io_t* io) {
    vltr_rc_t rc = poll_checks(io);
    // Starting while the thread already runs returns VLTR_OK and changes nothing; a second thread
    // would share the one static stack.
    if (rc != VLTR_OK || polling) return rc;
    vltr_thread_attr_t attr = {"NMEA I/O: Input polling", poll_stack, sizeof poll_stack,
                               static_cast<vltr_thread_prio_t>(poll_sched.priority), 0, 0};
    rc = vltr_thread_create(&poll_thread, &attr, poll_entry, io);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Input polling thread creation failed (rc=%d)", rc);
        return rc;
    }
    polling = true;
    return VLTR_OK;
}

vltr_rc_t nmea_io_input_poll_stop(nmea_io_t* io) {
    vltr_rc_t rc = poll_checks(io);
    // Stopping when nothing runs also returns VLTR_OK.
    if (rc != VLTR_OK || !polling) return rc;
    vltr_thread_cancel(&poll_thread);
    polling = false;
    return VLTR_OK;
}

int nmea_io_input_poll_enabled(nmea_io_t*) { return polling ? 1 : 0; }

vltr_rc_t nmea_io_read_sentence(nmea_io_t* io, char* buffer, size_t size, const vltr_wait_t* wait) {
    vltr_rc_t rc = io_args(io, buffer, size, wait);
    if (rc != VLTR_OK) return rc;
    size_t n = 0;
    vltr_rc_t ended = VLTR_OK;
    for (;;) {
        // The last byte is kept for the NUL. An overlong line ends here unchecked, and its
        // remainder is left for the next call.
        if (n == size - 1) {
            ended = VLTR_ERR_BUFFER_TOO_SMALL;
            break;
        }
        ssize_t r = fw::read(io->fd, buffer + n, 1);
        // No data yet: pause 1 ms and try again, so the wait has no time limit.
        if (r == 0) {
            fw::usleep(1000);
            continue;
        }
        if (r < 0) {
            VLTR_LOG(LOG_ERR, "Read failed, returned %zd (errno=%d)", r, errno);
            ended = VLTR_ERR_UNSPECIFIED;
            break;
        }
        // With "$GPR" in the buffer when the next "$" arrives, n is 4: four bytes go to the
        // observer and the byte count, one error is counted, and reading goes on with n = 1.
        if (buffer[n] == '$' && n > 0) {
            // Every sentence starts with "$": what came before it was cut short (or was noise),
            // and the sentence that follows is read whole.
            if (io->input_callback) io->input_callback(buffer, n, NMEA_IO_DIRECTION_INPUT);
            io->stats.rx_bytes_cnt += static_cast<uint32_t>(n);
            io->stats.rx_nmea_sentence_error_cnt++;
            buffer[0] = '$';
            n = 1;
            continue;
        }
        if (buffer[n++] == '\n') break;
    }
    buffer[n] = '\0';
    // The observer gets the bytes before validation, also after a failed or overlong read, but not
    // when nothing was read.
    if (io->input_callback && n) io->input_callback(buffer, n, NMEA_IO_DIRECTION_INPUT);
    io->stats.rx_bytes_cnt += static_cast<uint32_t>(n);
    if (ended != VLTR_OK) return ended;
    // A line that ended with LF has n of at least 1, so the size passed meets the checker's
    // minimum of 2.
    rc = nmea_sentence_check(buffer, n + 1);
    if (rc == VLTR_OK)
        io->stats.rx_nmea_sentence_cnt++;
    else
        io->stats.rx_nmea_sentence_error_cnt++;
    return rc;
}

vltr_rc_t nmea_io_write_sentence(nmea_io_t* io, const char* sentence, size_t size, const vltr_wait_t* wait) {
    vltr_rc_t rc = io_args(io, sentence, size, wait);
    if (rc != VLTR_OK) return rc;
    // A refused sentence never reaches the device. This error counter covers such refusals, not
    // failed writes.
    rc = nmea_sentence_check(sentence, size);
    if (rc != VLTR_OK) {
        io->stats.tx_nmea_sentence_error_cnt++;
        return rc;
    }
    const ssize_t want = static_cast<ssize_t>(size - 1);
    ssize_t written = fw::write(io->fd, sentence, size - 1);
    if (written < 0) {
        VLTR_LOG(LOG_ERR, "Write failed, returned %zd (errno=%d)", written, errno);
        return VLTR_ERR_UNSPECIFIED;
    }
    if (written == 0) return VLTR_ERR_NOT_READY;
    rc = VLTR_OK;
    // A partial write returns an error and is not counted as a sentence, yet the bytes that went
    // out are still mirrored and counted below.
    if (written < want) {
        VLTR_LOG(LOG_ERR, "Partial write, %zd/%zd written", written, want);
        rc = VLTR_ERR_IO;
    } else {
        io->stats.tx_nmea_sentence_cnt++;
    }
    fw::fsync(io->fd);
    if (io->output_callback) io->output_callback(sentence, static_cast<size_t>(written), NMEA_IO_DIRECTION_OUTPUT);
    io->stats.tx_bytes_cnt += static_cast<uint32_t>(written);
    return rc;
}

vltr_rc_t nmea_io_stats_get(nmea_io_t* io, nmea_io_stats_t* stats) {
    if (!io || !stats) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    *stats = io->stats;
    return VLTR_OK;
}

vltr_rc_t nmea_io_stats_reset(nmea_io_t* io) {
    if (!io) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    io->stats = {};
    return VLTR_OK;
}

namespace {
// The member pointer selects the input or output slot. A null callback turns the observer off, as
// the callers test the slot before use.
vltr_rc_t observer_set(nmea_io_t* io, nmea_io_data_callback_t nmea_io_t::*slot, nmea_io_data_callback_t callback) {
    if (!io) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    io->*slot = callback;
    return VLTR_OK;
}
}  // namespace

vltr_rc_t nmea_io_input_callback_set(nmea_io_t* io, nmea_io_data_callback_t callback) {
    return observer_set(io, &nmea_io_t::input_callback, callback);
}

vltr_rc_t nmea_io_output_callback_set(nmea_io_t* io, nmea_io_data_callback_t callback) {
    return observer_set(io, &nmea_io_t::output_callback, callback);
}

vltr_rc_t nmea_io_speed_set(nmea_io_t* io, uart_speed_bps_t speed) {
    if (!io) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    vltr_rc_t rc = speed_apply(io, speed);
    if (rc != VLTR_OK) return rc;
    fw::usleep(kSettleUs);
    return VLTR_OK;
}

// Must not run in the polling thread, for instance from the handler: it sleeps while that thread
// reads and counts. If no speed works, the UART stays at the last one tried, 4800.
vltr_rc_t nmea_io_nmea_speed_sense(nmea_io_t* io, uart_speed_bps_t* speed) {
    if (!io) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (io->fd == -1) {
        VLTR_LOG(LOG_ERR, "NMEA I/O is not open");
        return VLTR_ERR_INVALID_STATE;
    }
    if (!polling) {
        VLTR_LOG(LOG_ERR, "NMEA speed sense requires active input polling");
        return VLTR_ERR_INVALID_STATE;
    }
    const uint32_t bytes_before = io->stats.rx_bytes_cnt;
    for (uart_speed_bps_t s : kSenseOrder) {
        const uint32_t sentences = io->stats.rx_nmea_sentence_cnt;
        vltr_rc_t rc = nmea_io_speed_set(io, s);
        if (rc != VLTR_OK) return rc;
        fw::usleep(kSenseDwellUs);
        // One sentence with valid framing and checksum is the proof of a speed. Testing for
        // inequality also holds when the counter wraps.
        if (io->stats.rx_nmea_sentence_cnt != sentences) {
            VLTR_LOG(LOG_INFO, "Sensed NMEA speed: %lu bits/s", static_cast<unsigned long>(s));
            if (speed) *speed = s;
            return VLTR_OK;
        }
    }
    // Bytes without a valid sentence mean the line is alive but no speed fitted; no bytes at all
    // mean a silent device.
    if (io->stats.rx_bytes_cnt != bytes_before) {
        VLTR_LOG(LOG_ERR, "Failed to sense NMEA speed");
        return VLTR_ERR_UNSPECIFIED;
    }
    VLTR_LOG(LOG_ERR, "NMEA I/O device seems dead, nothing was read");
    return VLTR_ERR_IO;
}

// Handler, observers and counters carry over to the new device. A null speed leaves the UART rate
// alone.
vltr_rc_t nmea_io_dev_change(nmea_io_t* io, const char* dev_name, const uart_speed_bps_t* speed) {
    BUG_ON(!io || io->fd == -1);
    // Checked before polling stops, so a refused name leaves the current link running.
    vltr_rc_t rc = dev_name_set(io, dev_name);
    if (rc != VLTR_OK) return rc;
    nmea_io_input_poll_stop(io);
    if (fw::close(io->fd) != 0) {
        VLTR_LOG(LOG_ERR, "Close failed (errno=%d)", errno);
        return VLTR_ERR_UNSPECIFIED;
    }
    io->fd = fw::open(io->dev_name, O_RDWR);
    if (io->fd < 0) {
        VLTR_LOG(LOG_ERR, "Open '%s' failed (errno=%d)", io->dev_name, errno);
        // The other functions compare fd with exactly -1 to detect a closed record.
        io->fd = -1;
        return VLTR_ERR_IO;
    }
    if (speed) {
        rc = nmea_io_speed_set(io, *speed);
        if (rc != VLTR_OK) return rc;
    }
    // Polling is started even if it was off before the change.
    rc = nmea_io_input_poll_start(io);
    if (rc == VLTR_OK) VLTR_LOG(LOG_INFO, "Device changed to '%s'", io->dev_name);
    return rc;
}
