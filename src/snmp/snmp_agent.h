// The unit's SNMP agent: the set-up thread that creates and starts the IP stack's agent on the
// trusted IP instance, the access check, and the dispatchers that find a requested OID in the
// MIB's group tables and call the object's handler.
#pragma once

#include <cstdint>

#include "nxd_snmp.h"
#include "tarvel/platform/vltr_rc.h"

struct snmp_agent_config_t {
    vltr_thread_sched_t sched_params;   // of the set-up thread
    int auto_start;                     // non-zero: start the agent once created
};

vltr_rc_t snmp_agent_init(const snmp_agent_config_t* config);
vltr_rc_t snmp_agent_start();
vltr_rc_t snmp_agent_stop();
// The kit's agent, for its counters (null before the set-up thread created it).
NX_SNMP_AGENT* snmp_agent_get();

typedef UINT (*mib_object_handler_t)(ULONG key, NX_SNMP_OBJECT_DATA* data);

// One row of a group table: the OID as dotted text, 0 for a scalar or N for a column of rows
// 1 to N, and the handlers (null where the object cannot be read or written). A table lists its
// objects in rising OID order, then its end marker (the first OID after the group), then a row
// whose name is null.
struct MIB_ENTRY {
    const char* object_name;
    int32_t table_size;
    mib_object_handler_t object_get_callback;
    mib_object_handler_t object_set_callback;
};

// Registers the calling thread with the file system (0 or a negative errno): the agent thread
// calls it before its first save. The start-up installs it; without it saves run unregistered.
extern int (*snmp_agent_fs_enable)();

// The groups in OID order, ended by null.
extern const MIB_ENTRY* const mib_list[];

UINT mib_username_processing(NX_SNMP_AGENT* agent, UCHAR* username);
UINT mib_get_processing(NX_SNMP_AGENT* agent, UCHAR* object_requested, NX_SNMP_OBJECT_DATA* data);
UINT mib_getnext_processing(NX_SNMP_AGENT* agent, UCHAR* object_requested, NX_SNMP_OBJECT_DATA* data);
UINT mib_set_processing(NX_SNMP_AGENT* agent, UCHAR* object_requested, NX_SNMP_OBJECT_DATA* data);
UINT vlt_snmp_object_end_of_mib(ULONG key, NX_SNMP_OBJECT_DATA* data);

// The dispatchers over any group list (tests give their own).
UINT mib_dispatch_get(const MIB_ENTRY* const* list, UCHAR* oid, NX_SNMP_OBJECT_DATA* data);
UINT mib_dispatch_getnext(const MIB_ENTRY* const* list, UCHAR* oid, NX_SNMP_OBJECT_DATA* data);
UINT mib_dispatch_set(const MIB_ENTRY* const* list, UCHAR* oid, NX_SNMP_OBJECT_DATA* data);

// The handlers' status from an accessor's code: a get of a column maps "not found" to 78 (no
// such row, skipped by GETNEXT), of a scalar to 5; 2 and 3 give 3; others give 5.
UINT mib_get_status(vltr_rc_t rc, bool column);
UINT mib_set_status(vltr_rc_t rc);
