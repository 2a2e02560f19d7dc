// The syslog core: line format, pools, queue, sink table and the syslog thread.
#include "tarvel/syslog/syslog_core.h"

#include <sys/time.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "tarvel/libc/fw_libc.h"
#include "tarvel/libc/posix_file.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tx_api.h"

namespace {

// Carries log lines from callers to the sinks through fixed blocks. A caller takes a block from
// one of two pools without waiting, writes the line into it and posts its address to the queue;
// the syslog thread passes it to each sink that is both in the mask and has a routine, then
// releases the block. The level, mask, sink table and last stamp are shared module state.
// syslog_init must succeed before lines are kept, and a line that finds no block or queue space is
// dropped.
constexpr std::array<const char*, 3> kCpuNames = {"ARM", "ARC1", "ARC2"};
constexpr unsigned kCpuIdArm = 0;   // this core
constexpr size_t kSinkNameBytes = 64;
constexpr ULONG kSyslogStackBytes = 8192;

struct syslog_sink_entry {
    char name[kSinkNameBytes];
    syslog_sink_func_t send;
};

// The module's state (syslog_ops_t), plus the kernel objects it owns.
struct syslog_ops_t {
    uint32_t syslog_is_flush_required;
    volatile uint32_t syslog_is_initialized;   // the syslog thread has started
    volatile uint32_t syslog_level;
    volatile uint32_t syslog_output_sink;
    syslog_level_update_func_t syslog_level_update;
    TX_MUTEX mutex;
    vltr_atomic_t syslog_msg_count;
    unsigned cpu_id;
};

syslog_ops_t ops;
volatile bool core_up;   // pools and queue exist: lines are kept from here on
std::array<syslog_sink_entry, SYSLOG_TO_LAST> sinks;
TX_BLOCK_POOL info_pool;
TX_BLOCK_POOL err_pool;
TX_QUEUE log_queue;
TX_THREAD syslog_thread;
alignas(16) unsigned char syslog_stack[kSyslogStackBytes];
syslog_clock_func_t clock_func;
struct timeval last_stamp;   // the latest stamp a line carries

// The time for a line: the clock's, or the last line's when the clock has gone back (a leap
// second taken up, a time set back), so that the lines' times never go back.
struct timeval line_stamp() {
    // When the clock falls behind, last_stamp is left alone, so lines repeat it until the clock
    // catches up: after 100.5, a reading of 99.9 gives 100.5 again. The stamp is read and written
    // without a lock; the caller's NoPreemption keeps other threads out.
    struct timeval tv {};   // no clock installed: time 0
    if (clock_func) clock_func(&tv);
    if (timercmp(&tv, &last_stamp, <)) return last_stamp;
    last_stamp = tv;
    return tv;
}

// No other thread runs between a line's number and stamp and its queueing, so that lines leave
// in the order of their numbers and stamps (interrupt handlers' lines carry neither).
class NoPreemption {
public:
    // Outside a thread there is no current thread to change, and both constructor and destructor
    // do nothing. Threshold 0 keeps threads of every priority from preempting this one, but
    // interrupts still run. The former threshold is saved for the destructor, so nested use
    // restores correctly.
    NoPreemption() : self_(tx_thread_identify()) {
        if (self_) tx_thread_preemption_change(self_, 0, &threshold_);
    }
    ~NoPreemption() {
        UINT ignored = 0;
        if (self_) tx_thread_preemption_change(self_, threshold_, &ignored);
    }
    // A copy would restore the threshold a second time, possibly after someone else had changed
    // it.
    NoPreemption(const NoPreemption&) = delete;
    NoPreemption& operator=(const NoPreemption&) = delete;

private:
    TX_THREAD* self_;
    UINT threshold_ = 0;
};

// Takes over the block: on success the syslog thread releases it, on failure it is released here
// and the line is lost. The send never waits, because interrupt handlers come through here too.
// The message is the block's address, not the text.
void queue_block(void* block) {
    ULONG message = reinterpret_cast<ULONG>(block);
    UINT rc = tx_queue_send(&log_queue, &message, TX_NO_WAIT);
    if (rc != TX_SUCCESS) {
        fw::printf("Failed queue send, error:%d\n", rc);
        tx_block_release(block);
    }
}

void syslog_thread_entry(ULONG) {
    fs_thread_enable();
    ops.syslog_is_initialized = 1;
    for (;;) {
        ULONG message = 0;
        UINT rc = tx_queue_receive(&log_queue, &message, TX_WAIT_FOREVER);
        BUG_ON(rc != TX_SUCCESS);
        auto* line = reinterpret_cast<char*>(message);
        for (unsigned sink = 0; sink < SYSLOG_TO_LAST; ++sink) {
            // The routine is copied first, so that the test and the call use the same pointer even
            // if syslog_sink_func_set changes the entry in between. Bit n of the mask selects
            // entry n: mask 2 selects entry 1, the console.
            syslog_sink_func_t send = sinks[sink].send;
            if ((ops.syslog_output_sink & (1u << sink)) && send) send(line);
        }
        // The block goes back to its pool only after the last sink has returned, so a sink may use
        // the line during its call but must copy what it wants to keep.
        rc = tx_block_release(line);
        if (rc != TX_SUCCESS) {
            fw::printf("block release failed, error %d\n", rc);
            BUG_ON(rc != TX_SUCCESS);
        }
    }
}

syslog_console_write_func_t console_write;

void console_sink(const char* line) {
    if (console_write)
        console_write(line);
    else
        fw::printf("%s", line);
}

}  // namespace

// A smaller number is more severe: with the level at 4, errors (3) and warnings (4) pass and a
// notice (5) is dropped before it costs a block.
void fw::syslog(int level, const char* format, ...) {
    if (!format) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return;
    }
    if (!core_up || level < 0 || static_cast<uint32_t>(level) > ops.syslog_level) return;
    TX_BLOCK_POOL* pool;
    // Separate pools keep a flood of notice, info and debug lines from using up the blocks that
    // errors and warnings need.
    if (level >= LOG_NOTICE && level <= LOG_DEBUG)
        pool = &info_pool;
    else if (level == LOG_ERR || level == LOG_WARNING)
        pool = &err_pool;
    else
        return;
    void* mem = nullptr;
    if (tx_block_allocate(pool, &mem, TX_NO_WAIT) != TX_SUCCESS) return;
    auto* block = static_cast<char*>(mem);
    if (tx_thread_system_state_get() != 0 || tx_thread_in_timer_context()) {
        // Interrupts and the timer thread log the bare format text.
        size_t len = strnlen(format, SYSLOG_BLOCK_BYTES - 1);
        // The arguments are not expanded here, so a "%d" appears as written. A text of 255 or more
        // characters is copied as 255, and syslog_line_end then puts the newline at index 254 and
        // the terminator at 255.
        memcpy(block, format, len);
        syslog_line_end(block, len);
        queue_block(block);
        return;
    }
    // Held until the function returns, so it covers numbering, stamping and queueing together. The
    // block was taken earlier, so a line dropped for want of a block uses no number, while one the
    // full queue refuses leaves a gap.
    NoPreemption held;
    int number = vltr_atomic_add(&ops.syslog_msg_count, 1);
    va_list args;
    va_start(args, format);
    syslog_line_format(block, level, number, kCpuNames[ops.cpu_id], line_stamp(), format, args);
    va_end(args);
    queue_block(block);
}

// Builds the pools, the queue and the thread in that order, as each later step relies on the
// earlier ones. When a step fails, the pools and queue already made are deleted and core_up stays
// false. The buffers in config are used in place and must outlive the logger.
vltr_rc_t syslog_init(syslog_config_t* config) {
    if (!config) {
        VLTR_LOG(LOG_ERR, "Mandatory argument is missing");
        return VLTR_ERR_INVALID_ARG;
    }
    ops.cpu_id = kCpuIdArm;
    ops.syslog_msg_count.counter = 0;
    UINT rc = tx_mutex_create(&ops.mutex, const_cast<char*>("Syslog mutex"), TX_NO_INHERIT);
    BUG_ON(rc != TX_SUCCESS);
    rc = tx_block_pool_create(&info_pool, "Info Log Block Pool", SYSLOG_BLOCK_BYTES,
                              config->info_block_pool_buffer, config->info_block_pool_buffer_size);
    if (rc != TX_SUCCESS) {
        fw::printf("Failed to create info & debug block pool,error %d\n", rc);
        return VLTR_ERR_UNSPECIFIED;
    }
    rc = tx_block_pool_create(&err_pool, "Error Log Block Pool", SYSLOG_BLOCK_BYTES,
                              config->err_block_pool_buffer, config->err_block_pool_buffer_size);
    if (rc != TX_SUCCESS) {
        fw::printf("Failed to create error & warning block pool,error %d\n", rc);
        tx_block_pool_delete(&info_pool);
        return VLTR_ERR_UNSPECIFIED;
    }
    rc = tx_queue_create(&log_queue, "Log Queue", TX_1_ULONG, config->queue_block_pool_buffer,
                         config->queue_block_pool_buffer_size);
    if (rc != TX_SUCCESS) {
        fw::printf("Failed to create log queue,error %d\n", rc);
        tx_block_pool_delete(&err_pool);
        tx_block_pool_delete(&info_pool);
        return VLTR_ERR_UNSPECIFIED;
    }
    ops.syslog_level = config->level;
    ops.syslog_output_sink = config->sink_mask;
    // Rounds up to whole ticks, so that a short slice does not become 0, which in ThreadX means no
    // time slicing. A configured 0 stays 0, and 1 becomes one tick.
    ULONG slice = (config->sched_params.time_slice + TX_TICK_US - 1) / TX_TICK_US;
    rc = tx_thread_create(&syslog_thread, "Syslog: Main", syslog_thread_entry, 0, syslog_stack,
                          sizeof syslog_stack, config->sched_params.priority,
                          config->sched_params.priority, slice, TX_AUTO_START);
    if (rc != TX_SUCCESS) {
        VLTR_LOG(LOG_INFO, "Could not create syslog thread, error %d", rc);
        tx_queue_delete(&log_queue);
        tx_block_pool_delete(&err_pool);
        tx_block_pool_delete(&info_pool);
        return rc;
    }
    // Set last, so that no caller reaches a pool or queue that does not exist yet. The thread may
    // already be running by now; it simply waits on the empty queue.
    core_up = true;
    return VLTR_OK;
}

vltr_rc_t syslog_console_init(syslog_config_t*) {
    syslog_sink_func_set(SYSLOG_TO_CONSOLE, console_sink, "CONSOLE");
    return VLTR_OK;
}

// Queues a finished text without a level check, number, stamp or added newline. Up to 255 bytes
// are copied, so len must not exceed what text holds. It draws on the info pool and is dropped
// when that is empty.
void syslog_trace_formatted(const char* text, size_t len) {
    if (!core_up || !text) return;
    void* mem = nullptr;
    if (tx_block_allocate(&info_pool, &mem, TX_NO_WAIT) != TX_SUCCESS) return;
    auto* block = static_cast<char*>(mem);
    len = std::min(len, SYSLOG_BLOCK_BYTES - 1);
    memcpy(block, text, len);
    block[len] = '\0';
    queue_block(block);
}

// Accepts LOG_ERR to LOG_DEBUG, 3 to 7; other values leave the level unchanged. The hook runs
// after the new level is stored, so it sees the same value through the getter.
vltr_rc_t syslog_trace_level_set(uint32_t level) {
    if (level < LOG_ERR || level > LOG_DEBUG) {
        VLTR_LOG(LOG_ERR, "Level not supported [%lu], level not changed",
                 static_cast<unsigned long>(level));
        return VLTR_ERR_INVALID_ARG;
    }
    ops.syslog_level = level;
    if (ops.cpu_id == kCpuIdArm && ops.syslog_level_update) ops.syslog_level_update(level);
    return VLTR_OK;
}

vltr_rc_t syslog_level_set(uint32_t level) { return syslog_trace_level_set(level); }

void syslog_trace_sink_set(uint32_t mask) {
    ops.syslog_output_sink = ops.cpu_id == kCpuIdArm ? mask : uint32_t{SYSLOG_TO_IMQ_MASK};
}

vltr_rc_t syslog_sink_set(uint32_t mask) {
    syslog_trace_sink_set(mask);
    return VLTR_OK;
}

uint32_t syslog_trace_level_get() { return ops.syslog_level; }

vltr_rc_t syslog_level_get(uint8_t* level) {
    *level = static_cast<uint8_t>(ops.syslog_level);
    return VLTR_OK;
}

vltr_rc_t syslog_sink_get(uint32_t* mask) {
    *mask = ops.syslog_output_sink;
    return VLTR_OK;
}

void syslog_level_update_func_set(syslog_level_update_func_t hook) { ops.syslog_level_update = hook; }

// The name is cut to 63 characters, and a null name is stored as empty. A null routine turns the
// sink off even if its mask bit is set, because the thread checks both.
void syslog_sink_func_set(syslog_sink_t sink, syslog_sink_func_t routine, const char* name) {
    if (sink < 0 || sink >= SYSLOG_TO_LAST) return;
    syslog_sink_entry& entry = sinks[sink];
    snprintf(entry.name, sizeof entry.name, "%s", name ? name : "");
    entry.send = routine;
}

void syslog_info_get(syslog_info_param_t* info) {
    info->level_value = ops.syslog_level;
    info->sink_value = ops.syslog_output_sink;
    info->sink_name[0] = '\0';
    // Each active sink overwrites the name, so the highest-numbered one remains: with mask 18 and
    // both routines set, that is entry 4, not entry 1. With none active the name stays empty.
    for (unsigned sink = 0; sink < SYSLOG_TO_LAST; ++sink)
        if ((ops.syslog_output_sink & (1u << sink)) && sinks[sink].send)
            snprintf(info->sink_name, sizeof info->sink_name, "%s", sinks[sink].name);
}

void syslog_print_info() {
    static constexpr std::array<const char*, 5> kLevelNames = {"ERROR", "WARNING", "NOTICE",
                                                               "INFO", "DEBUG"};
    uint32_t level = ops.syslog_level;
    const char* name = (level >= LOG_ERR && level <= LOG_DEBUG) ? kLevelNames[level - LOG_ERR]
                                                                : "UNKNOWN";
    fw::printf("LOG LEVEL: %s\n", name);
    fw::printf("LOG SINKS:\n");
    for (unsigned sink = 0; sink < SYSLOG_TO_LAST; ++sink)
        if ((ops.syslog_output_sink & (1u << sink)) && sinks[sink].send)
            fw::printf("  %s\n", sinks[sink].name);
}

// Before start-up there is no queue to ask, so it counts as empty. An empty queue does not mean
// the last line is out: the thread may have received it and still be passing it to the sinks.
int syslog_is_queue_empty() {
    if (!core_up) return 1;
    CHAR* name = nullptr;
    ULONG enqueued = 0, available = 0, suspended = 0;
    TX_THREAD* first = nullptr;
    TX_QUEUE* next = nullptr;
    tx_queue_info_get(&log_queue, &name, &enqueued, &available, &first, &suspended, &next);
    return enqueued == 0;
}

void set_flush_required() { ops.syslog_is_flush_required = 1; }

void syslog_clock_func_set(syslog_clock_func_t clock) { clock_func = clock; }

void syslog_console_writer_set(syslog_console_write_func_t write) { console_write = write; }
