// The SRAM log record and its operations.

#include "tarvel/sram_log/sram_log.h"

#include <cstddef>
#include <cstring>

#include "tarvel/log/log.h"
#include "tx_api.h"

// Keeps console text and a panic flag at a fixed SRAM address, so that code running after a reset
// can read what was written before it; the asserts pin the layout both sides depend on. A magic
// number marks the record as usable, and until a clear writes it, appends and reads are refused.
// The start-up step prints the text if the panic flag is set, then clears the record.
static_assert(offsetof(sram_log_t, length) == 4 && offsetof(sram_log_t, panic) == 6 &&
              offsetof(sram_log_t, text) == 7);

namespace {

constexpr size_t kLineMax = 199;          // characters of one printed line
constexpr ULONG kSyslogDrainTicks = 200;  // 100 ms for the syslog thread to print the dump

sram_log_t* log_record() { return reinterpret_cast<sram_log_t*>(uintptr_t(SRAM_LOG_ADDR)); }

bool valid() { return log_record()->magic == SRAM_LOG_MAGIC; }

void (*append_hook)();

// Masks interrupts for its lifetime: on one CPU that keeps other threads and handlers out.
class IrqMask {
public:
    // Keeps the former state, so a mask taken while interrupts are already off does not turn them
    // on when it ends.
    IrqMask() : posture_(tx_interrupt_control(TX_INT_DISABLE)) {}
    ~IrqMask() { tx_interrupt_control(posture_); }
    IrqMask(const IrqMask&) = delete;
    IrqMask& operator=(const IrqMask&) = delete;

private:
    UINT posture_;
};

}  // namespace

// Also makes an invalid record valid. The old text bytes stay in place, but a length of 0 hides
// them.
vltr_rc_t sram_log_clear() {
    IrqMask mask;
    sram_log_t* r = log_record();
    r->magic = SRAM_LOG_MAGIC;
    r->length = 0;
    r->panic = 0;
    return VLTR_OK;
}

vltr_rc_t sram_log_length_get(size_t* length) {
    if (!length) return VLTR_ERR_INVALID_ARG;
    if (!valid()) return VLTR_ERR_INVALID_STATE;
    *length = log_record()->length;
    return VLTR_OK;
}

vltr_rc_t sram_log_read(char* buf, size_t* size) {
    if (!buf || !size) return VLTR_ERR_INVALID_ARG;
    IrqMask mask;
    if (!valid()) return VLTR_ERR_INVALID_STATE;
    // On entry the size is the buffer's capacity, on return the bytes copied. Longer text is cut,
    // and no zero byte is added.
    size_t n = *size < log_record()->length ? *size : log_record()->length;
    std::memcpy(buf, log_record()->text, n);
    *size = n;
    return VLTR_OK;
}

vltr_rc_t sram_log_append(const char* buf, size_t n) {
    if (!buf) return VLTR_ERR_INVALID_ARG;
    // The check and the copy form one step, so that two writers never take the same room.
    IrqMask mask;
    if (!valid()) return VLTR_ERR_INVALID_STATE;
    sram_log_t* r = log_record();
    size_t at = r->length;
    // Text may fill the record exactly: at 8190, 2 more bytes fit and 3 are refused.
    if (at + n > SRAM_LOG_TEXT_SIZE) return VLTR_ERR_NO_MEMORY;
    if (append_hook) append_hook();
    std::memcpy(r->text + at, buf, n);
    r->length = static_cast<uint16_t>(at + n);
    return VLTR_OK;
}

void sram_log_append_hook_set(void (*hook)()) { append_hook = hook; }

vltr_rc_t sram_log_panic_set(int panic) {
    if (!valid()) return VLTR_ERR_INVALID_STATE;
    log_record()->panic = panic ? 1 : 0;
    return VLTR_OK;
}

// An invalid record counts as no panic, so a first power-up prints nothing.
vltr_rc_t sram_log_panic_get(int* panic) {
    if (!panic) return VLTR_ERR_INVALID_ARG;
    *panic = valid() ? log_record()->panic : 0;
    return VLTR_OK;
}

vltr_rc_t sram_log_print_to_syslog(int level) {
    const sram_log_t* r = log_record();
    if (!valid() || r->length == 0) return VLTR_OK;
    fw::syslog(level, "**************SRAM LOG**************");
    // The length comes from retained memory, so it is capped to keep the loop inside the text
    // array.
    size_t length = r->length < SRAM_LOG_TEXT_SIZE ? r->length : SRAM_LOG_TEXT_SIZE;
    char line[kLineMax + 1];
    size_t pos = 0;
    while (pos < length) {
        size_t n = 0;
        while (pos < length && n < kLineMax && r->text[pos] != '\n' && r->text[pos] != '\0')
            line[n++] = r->text[pos++];
        // If the length limit ended the line, the next character is kept for the following one:
        // 250 characters print as 199 and 51.
        if (pos < length && n < kLineMax) pos++;   // the newline or zero byte ends the line
        line[n] = '\0';
        fw::syslog(level, "%s", line);
    }
    fw::syslog(level, "************************************");
    return VLTR_OK;
}

vltr_rc_t sram_log_dump_and_clear() {
    int panic = 0;
    vltr_rc_t rc = sram_log_panic_get(&panic);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "sram_log_panic_get failed: %d", rc);
        return rc;
    }
    if (panic) {
        rc = sram_log_print_to_syslog(LOG_ERR);
        if (rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "sram_log_print_to_syslog failed: %d", rc);
            return rc;
        }
        // Sleeping requires a thread, so this step cannot run in an interrupt handler.
        tx_thread_sleep(kSyslogDrainTicks);
    }
    sram_log_clear();
    return VLTR_OK;
}
