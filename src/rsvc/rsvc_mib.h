// The remote-service MIB accessors behind the SNMP group: the default destination address and
// the forwarding table's columns (rows 0 to 7). Until the database is initialised every getter
// succeeds without reading and every setter is refused with 3 (nothing is supported yet).
#pragma once

#include <cstdint>

#include "mibconf/mib_service.h"
#include "rsvc/rsvc_db.h"

vltr_rc_t mib_get_rsvcDefaultDestIpAddressIPv4(mib_service_t* service, uint32_t* value);
vltr_rc_t mib_set_rsvcDefaultDestIpAddressIPv4(mib_service_t* service, uint32_t value);
vltr_rc_t mib_get_rsvcWlanFwdDestPortNumber(mib_service_t* service, int row, uint16_t* value);
vltr_rc_t mib_set_rsvcWlanFwdDestPortNumber(mib_service_t* service, int row, uint16_t value);
vltr_rc_t mib_get_rsvcWlanFwdIfIndex(mib_service_t* service, int row, int32_t* value);
vltr_rc_t mib_set_rsvcWlanFwdIfIndex(mib_service_t* service, int row, int32_t value);
vltr_rc_t mib_get_rsvcWlanFwdFrameType(mib_service_t* service, int row, mib_rsvcWlanFwdFrameType_t* value);
vltr_rc_t mib_set_rsvcWlanFwdFrameType(mib_service_t* service, int row, mib_rsvcWlanFwdFrameType_t value);
vltr_rc_t mib_get_rsvcWlanFwdProtocolId(mib_service_t* service, int row, uint64_t* value);
vltr_rc_t mib_set_rsvcWlanFwdProtocolId(mib_service_t* service, int row, uint64_t value);
vltr_rc_t mib_get_rsvcWlanFwdRowStatus(mib_service_t* service, int row, mib_RowStatus_t* value);
// Stores the status and acts on it: active opens the row's socket, destroy closes it, others
// are only stored. A failed action leaves the row's previous status.
vltr_rc_t mib_set_rsvcWlanFwdRowStatus(mib_service_t* service, int row, mib_RowStatus_t value);
