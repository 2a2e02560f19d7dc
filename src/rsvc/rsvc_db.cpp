// The remote-service database: one record under one semaphore.

#include "rsvc/rsvc_db.h"

#include "tarvel/log/log.h"
#include "tarvel/platform/vltr_os.h"

namespace {

// Keeps the forwarding table, the default destination address and each row's socket and counters
// in one static record. The field and socket accessors go through locked, which holds the
// semaphore around one small function, while the statistics calls work on the record directly.
// rsvc_db_init has to succeed first, because it creates the semaphore that locked waits on. Row
// numbers are used as array indexes as they come, so callers must pass 0 to 7.
struct rsvc_mib_database_t {
    v2x_socket_t* local_v2x_socket[MIBCONF_rsvcWlanFwdTable_SIZE];
    rsvc_daemon_statistics_t statistics[MIBCONF_rsvcWlanFwdTable_SIZE];
    rsvc_wlan_fwd_entry_t rsvc_wlan_fwd_entry[MIBCONF_rsvcWlanFwdTable_SIZE];
    uint32_t default_dest_ip_address_ipv4;
    vltr_sem_t semaphore;
    // Set as the last step of rsvc_db_init, so it is nonzero only when the semaphore exists.
    int rsvc_mib_database_is_initialized;
};

rsvc_mib_database_t rsvc_mib_db;

// Runs f on the database under the semaphore; always 0.
template <typename F>
vltr_rc_t locked(F&& f) {
    // The semaphore is created with a count of 1, so f must not call locked again: the inner wait
    // would block for good.
    vltr_sem_wait(&rsvc_mib_db.semaphore);
    f(rsvc_mib_db);
    vltr_sem_post(&rsvc_mib_db.semaphore);
    return VLTR_OK;
}

rsvc_wlan_fwd_entry_t& entry(rsvc_mib_database_t& db, unsigned row) { return db.rsvc_wlan_fwd_entry[row]; }

}  // namespace

vltr_rc_t rsvc_db_sem_create_fail = VLTR_OK;

vltr_rc_t rsvc_db_init() {
    // Without this return a second call would wipe the stored rows and the semaphore in use.
    if (rsvc_mib_db.rsvc_mib_database_is_initialized) return VLTR_OK;
    // Has to come before the semaphore is created, since the semaphore is part of the record being
    // zeroed.
    rsvc_mib_db = rsvc_mib_database_t{};
    // A preset failure code skips the creation; the flag then stays 0, so a later call tries
    // again.
    vltr_rc_t rc = rsvc_db_sem_create_fail != VLTR_OK ? rsvc_db_sem_create_fail
                                                      : vltr_sem_create(&rsvc_mib_db.semaphore, "rsvc_mib sem", 1);
    if (rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, "rsvc_db.c", __func__, "vltr_sem_create: Failed, rc = %d", int(rc));
        return rc;
    }
    rsvc_mib_db.rsvc_mib_database_is_initialized = 1;
    return VLTR_OK;
}

int rsvc_db_is_initialized() { return rsvc_mib_db.rsvc_mib_database_is_initialized ? 1 : 0; }

vltr_rc_t rsvc_db_get_rsvcDefaultDestIpAddressIPv4(uint32_t* value) {
    return locked([&](rsvc_mib_database_t& db) { *value = db.default_dest_ip_address_ipv4; });
}
vltr_rc_t rsvc_db_set_rsvcDefaultDestIpAddressIPv4(uint32_t value) {
    return locked([&](rsvc_mib_database_t& db) { db.default_dest_ip_address_ipv4 = value; });
}

// The table fields' getters and setters.
#define RSVC_DB_FIELD(type, field)                                                                      \
    vltr_rc_t rsvc_db_get_##field(unsigned row, type* value) {                                        \
        return locked([&](rsvc_mib_database_t& db) { *value = entry(db, row).field; });               \
    }                                                                                                  \
    vltr_rc_t rsvc_db_set_##field(unsigned row, type value) {                                         \
        return locked([&](rsvc_mib_database_t& db) { entry(db, row).field = value; });                \
    }

// Each line makes a getter and a setter for one column. Every call takes the semaphore for itself,
// so a get followed by a set is not one atomic step.
RSVC_DB_FIELD(uint16_t, rsvcWlanFwdDestPortNumber)
RSVC_DB_FIELD(int32_t, rsvcWlanFwdIfIndex)
RSVC_DB_FIELD(mib_rsvcWlanFwdFrameType_t, rsvcWlanFwdFrameType)
RSVC_DB_FIELD(uint64_t, rsvcWlanFwdProtocolId)
RSVC_DB_FIELD(mib_RowStatus_t, rsvcWlanFwdRowStatus)

#undef RSVC_DB_FIELD

vltr_rc_t rsvc_db_local_v2x_socket_get(unsigned row, v2x_socket_t** socket) {
    return locked([&](rsvc_mib_database_t& db) { *socket = db.local_v2x_socket[row]; });
}

vltr_rc_t rsvc_db_local_v2x_socket_set(unsigned row, v2x_socket_t* socket) {
    if (socket && rsvc_mib_db.local_v2x_socket[row]) {
        VLTR_LOG_AT(LOG_ERR, "rsvc_db.c", __func__, "Error, Remote-V2X socket already exists");
        return VLTR_ERR_ALREADY_EXISTS;
    }
    // Storing null empties the row, after which a new socket is accepted. Just the pointer changes
    // here; the old socket is not closed.
    return locked([&](rsvc_mib_database_t& db) { db.local_v2x_socket[row] = socket; });
}

vltr_rc_t rsvc_db_v2x_statistics_get(unsigned row, rsvc_daemon_statistics_t* statistics) {
    *statistics = rsvc_mib_db.statistics[row];
    return VLTR_OK;
}
vltr_rc_t rsvc_db_v2x_statistics_clear(unsigned row) {
    rsvc_mib_db.statistics[row] = {};
    return VLTR_OK;
}
vltr_rc_t rsvc_db_v2x_statistics_rx_add(unsigned row, uint32_t packets, uint64_t bytes) {
    // The packet counters are 32 bits wide and wrap to 0 after 4294967295; the byte totals have 64
    // bits.
    rsvc_mib_db.statistics[row].packets_rx_count += packets;
    rsvc_mib_db.statistics[row].total_bytes_rx += bytes;
    return VLTR_OK;
}
vltr_rc_t rsvc_db_v2x_statistics_tx_add(unsigned row, uint32_t packets, uint64_t bytes) {
    rsvc_mib_db.statistics[row].packets_tx_count += packets;
    rsvc_mib_db.statistics[row].total_bytes_tx += bytes;
    return VLTR_OK;
}
vltr_rc_t rsvc_db_v2x_statistics_tx_fail_add(unsigned row, uint32_t packets) {
    // Failed packets have their own counter and leave the sent packets and bytes alone.
    rsvc_mib_db.statistics[row].packets_tx_fail_count += packets;
    return VLTR_OK;
}
vltr_rc_t rsvc_db_socket_debug_print() { return VLTR_OK; }
