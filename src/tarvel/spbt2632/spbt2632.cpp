// The Bluetooth module's command sequences over the bridge's port.

#include "tarvel/spbt2632/spbt2632.h"

#include <fcntl.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "tarvel/bootparam/bootparam.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/uart_over_spi/uart_over_spi.h"
#include "tx_api.h"

namespace {

constexpr char kPort[] = "/dev/uart2";
constexpr char kEscape[] = "^#^$^%";
constexpr char kBypass[] = "AT+AB Bypass\r\n";
constexpr char kConnectionDown[] = "AT-AB ConnectionDown\r\n";
// Wait between writing a command and reading its answer, in ThreadX timer ticks.
constexpr ULONG kAnswerDelayTicks = 40;

// One step: the command and the answer expected, or none.
struct at_step {
    const char* command;
    const char* response;
};
using at_sequence = std::array<at_step, 3>;

// The escape step expects no answer, because notifications may still be off when it is sent.
const at_sequence kNotificationsOn = {{{kEscape, nullptr},
                                       {"AT+AB HostEvent E\r\n", "AT-AB HostEvent Enabled\r\n"},
                                       {kBypass, kConnectionDown}}};
const at_sequence kNotificationsOff = {{{kEscape, nullptr}, {"AT+AB HostEvent D\r\n", nullptr}, {kBypass, nullptr}}};

// The descriptor is open only while a sequence runs. It and the two buffers below are shared
// without a lock, so sequences must not overlap.
int g_fd = -1;
// Decides whether run_step reads answers. It starts at 1, so answers are checked until a sequence
// has switched notifications off.
int is_host_notification_enabled = 1;
char g_response[257];
char g_name_command[256];
int g_exists = 0;

// Reads until `expected` has as many bytes, then compares; 0 when it matches.
vltr_rc_t check_response(const char* expected) {
    // Reads may return fewer bytes than asked for, hence the loop. Exactly the expected length is
    // consumed, so extra bytes of a longer answer stay queued. The expected text must fit
    // g_response with its terminator, at most 256 characters.
    size_t want = std::strlen(expected), got = 0;
    while (got < want) {
        ssize_t n = fw::read(g_fd, g_response + got, want - got);
        // A read of 0 bytes counts as a failure too, otherwise the loop would never advance.
        if (n < 1) {
            VLTR_LOG(LOG_ERR, "Error! Failed to read from BT");
            return VLTR_ERR_UNSPECIFIED;
        }
        got += size_t(n);
    }
    g_response[got] = '\0';
    if (std::strcmp(g_response, expected) != 0) {
        VLTR_LOG(LOG_ERR, "Error! BT response[%s] is not equal to Expected_response[%s]", g_response, expected);
        return VLTR_ERR_UNSPECIFIED;
    }
    return VLTR_OK;
}

vltr_rc_t run_step(const at_step& step) {
    if (!step.command) {
        VLTR_LOG(LOG_ERR, "Mandatory argument is missing!");
        return VLTR_ERR_INVALID_ARG;
    }
    ssize_t len = fw::write(g_fd, step.command, std::strlen(step.command));
    if (len < 0) {
        VLTR_LOG(LOG_ERR, "Error! Failed to write to BT, len = %d\n", int(len));
        return VLTR_ERR_UNSPECIFIED;
    }
    // With notifications off, success means only that the command was written; no answer is waited
    // for.
    if (!step.response || !is_host_notification_enabled) return VLTR_OK;
    tx_thread_sleep(kAnswerDelayTicks);
    return check_response(step.response);
}

// Opens the port, drops stale input, runs the steps in order until one fails, and closes the port
// on each path after a successful open. A failed flush skips all steps and its code is returned.
vltr_rc_t spbt2632_at_cmd_sequence(const at_sequence& sequence) {
    g_fd = fw::open(kPort, O_RDWR);
    if (g_fd < 0) {
        VLTR_LOG(LOG_ERR, "Failed to open \"%s\", rc=%d\n", kPort, g_fd);
        return VLTR_ERR_UNSPECIFIED;
    }
    // Answers that earlier sequences did not read (they read none while notifications are off)
    // must not pass for this sequence's answers.
    vltr_rc_t rc = uart_flush();
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "Failed to flush[%d]", int(rc));
    for (size_t i = 0; rc == VLTR_OK && i < sequence.size(); ++i) {
        rc = run_step(sequence[i]);
        if (rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "BT command sequence failed[%d] in iteration %d", int(rc), int(i));
            break;
        }
    }
    fw::close(g_fd);
    g_fd = -1;
    return rc;
}

// The sequence stores only a pointer to the command text, so g_name_command must stay unchanged
// until the sequence ends. The longest permitted name gives 23 + 20 + 2 = 45 characters, well
// within the buffer.
vltr_rc_t name_sequence(const char* name) {
    std::snprintf(g_name_command, sizeof g_name_command, "AT+AB DefaultLocalName %s\r\n", name);
    const at_sequence sequence = {{{kEscape, "AT-AB -CommandMode-\r\n"},
                                   {g_name_command, "AT-AB LocalNameOk\r\n"},
                                   {kBypass, kConnectionDown}}};
    return spbt2632_at_cmd_sequence(sequence);
}

}  // namespace

vltr_rc_t spbt2632_host_notification_set(int enable) {
    // Switching notifications on, the module answers from the switch command on: those answers
    // are read and checked, so none is left behind for the next sequence.
    int was_enabled = is_host_notification_enabled;
    // Raised before the sequence so that run_step checks its answers, and restored if the sequence
    // fails. When switching off, the flag drops only after success.
    if (enable) is_host_notification_enabled = 1;
    vltr_rc_t rc = spbt2632_at_cmd_sequence(enable ? kNotificationsOn : kNotificationsOff);
    if (rc != VLTR_OK) {
        is_host_notification_enabled = was_enabled;
        VLTR_LOG(LOG_ERR, "Failed to complete bypass sequence, rc = %d", int(rc));
        return rc;
    }
    is_host_notification_enabled = enable;
    return VLTR_OK;
}

vltr_rc_t spbt2632_change_dev_name(const char* name) {
    if (!name) {
        VLTR_LOG(LOG_ERR, "Mandatory argument is missing!");
        return VLTR_ERR_INVALID_ARG;
    }
    // A name of exactly 20 characters is accepted. The check comes before the port is opened, so a
    // refused name sends nothing to the module.
    if (std::strlen(name) > SPBT2632_NAME_MAX) {
        VLTR_LOG(LOG_ERR, "Name must be under %d", SPBT2632_NAME_MAX);
        return VLTR_ERR_INVALID_ARG;
    }
    vltr_rc_t rc = name_sequence(name);
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "Failed to complete bypass sequence, rc = %d", int(rc));
    return rc;
}

// Sets notifications first, as that choice decides whether the answers to the rename are checked.
// A failure at any stage returns its code and skips the rest.
vltr_rc_t spbt2632_at_cmd_init(const spbt2632_config_t* config) {
    if (!config) return VLTR_ERR_INVALID_ARG;
    vltr_rc_t rc = spbt2632_host_notification_set(config->notification_enable);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to set BT host notifications");
        return rc;
    }
    // kNotificationsOff reads no answers, so anything the module sent in reply is dropped here.
    rc = uart_flush();
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to flush[%d]", int(rc));
        return rc;
    }
    if (config->dev_name) {
        rc = spbt2632_change_dev_name(config->dev_name);
        if (rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "Failed to change BT device name, rc = %d", int(rc));
            return rc;
        }
    }
    // Reached only when all stages succeeded. Nothing resets it, so spbt2632_exist keeps answering
    // 1 even if a later call fails.
    g_exists = 1;
    return VLTR_OK;
}

vltr_rc_t sys_init_spbt2632() {
    static char name[SPBT2632_NAME_MAX];
    // Carries the buffer's capacity into bootparam_get.
    size_t size = sizeof name;
    bool named = bootparam_get("bt_dev_name", name, &size) == VLTR_OK;
    // Without the boot parameter the name is null and the module keeps its own. Notifications go
    // off before the rename, so the rename's answers are not checked.
    const spbt2632_config_t config = {0, named ? name : nullptr};
    vltr_rc_t rc = spbt2632_at_cmd_init(&config);
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "spbt2632_cmd_init. rc = %d", int(rc));
    return rc;
}

int spbt2632_exist() { return g_exists; }
