// The remote-service MIB accessors: the checks in their fixed order (handle, database, output,
// row, value), then the database operation.

#include "rsvc/rsvc_mib.h"

#include "rsvc/v2x_rsvc_daemon.h"
#include "tarvel/log/log.h"

namespace {

// Guards the remote-service database against bad MIB requests and logs what it refuses. The plain
// table columns share column_get and column_set, which receive the matching database function as a
// pointer. The setters for frame type and row status write the same steps out, because they also
// test the value, and the row status setter goes on to create or remove the row's socket through
// the daemon.
constexpr const char* kFile = "rsvc_mib.c";

#define MIB_LOG(func, fmt, ...) VLTR_LOG_AT(LOG_ERR, kFile, func, fmt, ##__VA_ARGS__)

// What every accessor checks first. Before the database exists a getter reads nothing (0)
// and a setter is refused with 3.
enum class gate { go, done };

// On done the caller must return rc at once; on go rc is left as it was. A getter stopped for lack
// of a database returns VLTR_OK with its output unwritten, so a caller that reads the output
// anyway must have set it beforehand.
gate check(const char* func, mib_service_t* service, bool setter, vltr_rc_t& rc) {
    if (!service) {
        MIB_LOG(func, "Invalid MIB service");
        rc = VLTR_ERR_INVALID_ARG;
        return gate::done;
    }
    if (!rsvc_db_is_initialized()) {
        rc = setter ? VLTR_ERR_NOT_SUPPORTED : VLTR_OK;
        return gate::done;
    }
    return gate::go;
}

bool value_given(const char* func, const void* value) {
    if (value) return true;
    MIB_LOG(func, "Mandatory argument 'value' is not specified");
    return false;
}

bool row_valid(const char* func, int row) {
    // The cast turns a negative row into a very large number, so one comparison covers both ends:
    // 7 passes, while 8 and -1 (4294967295) are refused.
    if (unsigned(row) < MIBCONF_rsvcWlanFwdTable_SIZE) return true;
    MIB_LOG(func, "rsvcWlanFwdIndex larger than MIBCONF_rsvcWlanFwdTable_SIZE");
    return false;
}

// Passes the code through unchanged and adds a log line when it is a failure.
vltr_rc_t db_result(const char* func, vltr_rc_t rc) {
    if (rc != VLTR_OK) MIB_LOG(func, "rsvc_db error: %u", unsigned(rc));
    return rc;
}

// func is the name of the public accessor, so that the log names it and not this template. T ties
// the output pointer to the database getter, so a mismatched pair does not compile.
template <typename T>
vltr_rc_t column_get(const char* func, mib_service_t* service, int row, T* value,
                     vltr_rc_t (*get)(unsigned, T*)) {
    vltr_rc_t rc = VLTR_OK;
    if (check(func, service, false, rc) == gate::done) return rc;
    // The pointer is tested first, so a request with both a null pointer and a bad row logs the
    // pointer alone.
    if (!value_given(func, value) || !row_valid(func, row)) return VLTR_ERR_INVALID_ARG;
    return db_result(func, get(unsigned(row), value));
}

// Puts no limit on the value; a column that accepts just some values needs a setter of its own.
template <typename T>
vltr_rc_t column_set(const char* func, mib_service_t* service, int row, T value, vltr_rc_t (*set)(unsigned, T)) {
    vltr_rc_t rc = VLTR_OK;
    if (check(func, service, true, rc) == gate::done) return rc;
    if (!row_valid(func, row)) return VLTR_ERR_INVALID_ARG;
    return db_result(func, set(unsigned(row), value));
}

}  // namespace

vltr_rc_t mib_get_rsvcDefaultDestIpAddressIPv4(mib_service_t* service, uint32_t* value) {
    vltr_rc_t rc = VLTR_OK;
    if (check(__func__, service, false, rc) == gate::done) return rc;
    if (!value_given(__func__, value)) return VLTR_ERR_INVALID_ARG;
    return db_result(__func__, rsvc_db_get_rsvcDefaultDestIpAddressIPv4(value));
}

// The address is a single value outside the table, so there is no row to check.
vltr_rc_t mib_set_rsvcDefaultDestIpAddressIPv4(mib_service_t* service, uint32_t value) {
    vltr_rc_t rc = VLTR_OK;
    if (check(__func__, service, true, rc) == gate::done) return rc;
    return db_result(__func__, rsvc_db_set_rsvcDefaultDestIpAddressIPv4(value));
}

vltr_rc_t mib_get_rsvcWlanFwdDestPortNumber(mib_service_t* service, int row, uint16_t* value) {
    return column_get(__func__, service, row, value, rsvc_db_get_rsvcWlanFwdDestPortNumber);
}
vltr_rc_t mib_set_rsvcWlanFwdDestPortNumber(mib_service_t* service, int row, uint16_t value) {
    return column_set(__func__, service, row, value, rsvc_db_set_rsvcWlanFwdDestPortNumber);
}
vltr_rc_t mib_get_rsvcWlanFwdIfIndex(mib_service_t* service, int row, int32_t* value) {
    return column_get(__func__, service, row, value, rsvc_db_get_rsvcWlanFwdIfIndex);
}
vltr_rc_t mib_set_rsvcWlanFwdIfIndex(mib_service_t* service, int row, int32_t value) {
    return column_set(__func__, service, row, value, rsvc_db_set_rsvcWlanFwdIfIndex);
}
vltr_rc_t mib_get_rsvcWlanFwdFrameType(mib_service_t* service, int row, mib_rsvcWlanFwdFrameType_t* value) {
    return column_get(__func__, service, row, value, rsvc_db_get_rsvcWlanFwdFrameType);
}
vltr_rc_t mib_set_rsvcWlanFwdFrameType(mib_service_t* service, int row, mib_rsvcWlanFwdFrameType_t value) {
    vltr_rc_t rc = VLTR_OK;
    if (check(__func__, service, true, rc) == gate::done) return rc;
    if (!row_valid(__func__, row)) return VLTR_ERR_INVALID_ARG;
    // Data (0) is the one type accepted; vsa (1) is declared in the enum but refused here.
    if (value != MIB_rsvcWlanFwdFrameType_data) {
        MIB_LOG(__func__, "value not in valid range of mib_rsvcWlanFwdFrameType_t");
        return VLTR_ERR_INVALID_ARG;
    }
    return db_result(__func__, rsvc_db_set_rsvcWlanFwdFrameType(unsigned(row), value));
}
vltr_rc_t mib_get_rsvcWlanFwdProtocolId(mib_service_t* service, int row, uint64_t* value) {
    return column_get(__func__, service, row, value, rsvc_db_get_rsvcWlanFwdProtocolId);
}
vltr_rc_t mib_set_rsvcWlanFwdProtocolId(mib_service_t* service, int row, uint64_t value) {
    return column_set(__func__, service, row, value, rsvc_db_set_rsvcWlanFwdProtocolId);
}
vltr_rc_t mib_get_rsvcWlanFwdRowStatus(mib_service_t* service, int row, mib_RowStatus_t* value) {
    return column_get(__func__, service, row, value, rsvc_db_get_rsvcWlanFwdRowStatus);
}

vltr_rc_t mib_set_rsvcWlanFwdRowStatus(mib_service_t* service, int row, mib_RowStatus_t value) {
    const char* f = __func__;
    vltr_rc_t rc = VLTR_OK;
    if (check(f, service, true, rc) == gate::done) return rc;
    if (!row_valid(f, row)) return VLTR_ERR_INVALID_ARG;
    // As an unsigned number a negative status exceeds 6 and is refused, while 0 to 6 pass.
    if (unsigned(value) > MIB_RowStatus_destroy) {
        MIB_LOG(f, "value not in valid range of mib_RowStatus_t");
        return VLTR_ERR_INVALID_ARG;
    }
    mib_RowStatus_t previous{};
    // Read before the store overwrites it. If a row at notInService (2) is set to active and the
    // socket cannot be created, the 2 is written back.
    rsvc_db_get_rsvcWlanFwdRowStatus(unsigned(row), &previous);
    // Returns before a socket is touched, so there is no action to take back.
    if ((rc = db_result(f, rsvc_db_set_rsvcWlanFwdRowStatus(unsigned(row), value))) != VLTR_OK) return rc;
    switch (value) {
    case MIB_RowStatus_active:
        // The row already reads as active while the socket is being created. Whatever error the
        // daemon gives, the caller sees VLTR_ERR_INVALID_ARG.
        if (v2x_rsvcd_daemon_socket_create(unsigned(row)) != VLTR_OK) {
            MIB_LOG(f, "Error creating a local V2X socket");
            rc = VLTR_ERR_INVALID_ARG;
        }
        break;
    case MIB_RowStatus_destroy:
        // On success the status stays at destroy; this function does not reset the row's other
        // columns.
        if (v2x_rsvcd_daemon_socket_remove(unsigned(row)) != VLTR_OK) {
            MIB_LOG(f, "Error removing a local V2X socket");
            rc = VLTR_ERR_INVALID_ARG;
        }
        break;
    // Reached for statuses such as notInService: the message is logged, but rc is still VLTR_OK
    // and the stored status stays.
    default: MIB_LOG(f, "Undefined operation");
    }
    // A failed action leaves the row as it was.
    if (rc != VLTR_OK) rsvc_db_set_rsvcWlanFwdRowStatus(unsigned(row), previous);
    return rc;
}
