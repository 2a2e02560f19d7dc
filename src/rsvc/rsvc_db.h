// The remote-service database: the forwarding table of eight rows (destination port, radio
// interface, frame type, protocol id, row status), the default destination address, each row's
// V2X socket and statistics. Fields are read and written under the semaphore "rsvc_mib sem";
// the statistics are not.
#pragma once

#include <cstdint>

#include "tarvel/platform/vltr_rc.h"
#include "v2x/v2x_api.h"

constexpr unsigned MIBCONF_rsvcWlanFwdTable_SIZE = 8;

enum mib_rsvcWlanFwdFrameType_t : int32_t {
    MIB_rsvcWlanFwdFrameType_data = 0,
    MIB_rsvcWlanFwdFrameType_vsa = 1,
};

enum mib_RowStatus_t : int32_t {
    MIB_RowStatus_active = 1,
    MIB_RowStatus_notInService = 2,
    MIB_RowStatus_notReady = 3,
    MIB_RowStatus_createAndGo = 4,
    MIB_RowStatus_createAndWait = 5,
    MIB_RowStatus_destroy = 6,
};

struct rsvc_daemon_statistics_t {
    uint32_t packets_tx_count;
    uint32_t packets_rx_count;
    uint32_t packets_tx_fail_count;
    uint64_t total_bytes_rx;
    uint64_t total_bytes_tx;
};

struct rsvc_wlan_fwd_entry_t {
    uint16_t rsvcWlanFwdDestPortNumber;
    int32_t rsvcWlanFwdIfIndex;
    mib_rsvcWlanFwdFrameType_t rsvcWlanFwdFrameType;
    uint64_t rsvcWlanFwdProtocolId;
    mib_RowStatus_t rsvcWlanFwdRowStatus;
};

// Once only (a second call gives 0); the semaphore's creation failure is returned and leaves
// the database uninitialised.
vltr_rc_t rsvc_db_init();
int rsvc_db_is_initialized();

vltr_rc_t rsvc_db_get_rsvcDefaultDestIpAddressIPv4(uint32_t* value);
vltr_rc_t rsvc_db_set_rsvcDefaultDestIpAddressIPv4(uint32_t value);
vltr_rc_t rsvc_db_get_rsvcWlanFwdDestPortNumber(unsigned row, uint16_t* value);
vltr_rc_t rsvc_db_set_rsvcWlanFwdDestPortNumber(unsigned row, uint16_t value);
vltr_rc_t rsvc_db_get_rsvcWlanFwdIfIndex(unsigned row, int32_t* value);
vltr_rc_t rsvc_db_set_rsvcWlanFwdIfIndex(unsigned row, int32_t value);
vltr_rc_t rsvc_db_get_rsvcWlanFwdFrameType(unsigned row, mib_rsvcWlanFwdFrameType_t* value);
vltr_rc_t rsvc_db_set_rsvcWlanFwdFrameType(unsigned row, mib_rsvcWlanFwdFrameType_t value);
vltr_rc_t rsvc_db_get_rsvcWlanFwdProtocolId(unsigned row, uint64_t* value);
vltr_rc_t rsvc_db_set_rsvcWlanFwdProtocolId(unsigned row, uint64_t value);
vltr_rc_t rsvc_db_get_rsvcWlanFwdRowStatus(unsigned row, mib_RowStatus_t* value);
vltr_rc_t rsvc_db_set_rsvcWlanFwdRowStatus(unsigned row, mib_RowStatus_t value);

vltr_rc_t rsvc_db_local_v2x_socket_get(unsigned row, v2x_socket_t** socket);
// A socket into a row that holds one: 6. None, or into an empty row: 0.
vltr_rc_t rsvc_db_local_v2x_socket_set(unsigned row, v2x_socket_t* socket);

vltr_rc_t rsvc_db_v2x_statistics_get(unsigned row, rsvc_daemon_statistics_t* statistics);
vltr_rc_t rsvc_db_v2x_statistics_clear(unsigned row);
vltr_rc_t rsvc_db_v2x_statistics_rx_add(unsigned row, uint32_t packets, uint64_t bytes);
vltr_rc_t rsvc_db_v2x_statistics_tx_add(unsigned row, uint32_t packets, uint64_t bytes);
vltr_rc_t rsvc_db_v2x_statistics_tx_fail_add(unsigned row, uint32_t packets);
vltr_rc_t rsvc_db_socket_debug_print();

// Test seam: the semaphore's creation fails with this code (0: it does not).
extern vltr_rc_t rsvc_db_sem_create_fail;
