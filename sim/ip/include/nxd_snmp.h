// The IP stack's SNMP agent (SNMPv1 and v2c): one UDP socket on the IP instance's address, port
// 161, served by the agent's own thread; the caller supplies the access check and one
// dispatcher each for GET, GETNEXT and SET. GETBULK runs the GETNEXT dispatcher.
//
// Requests and answers are at most NX_SNMP_MAX_MESSAGE bytes. A request that does not decode,
// of another version (SNMPv3 included) or of a PDU type the agent does not serve is dropped and
// counted, never answered. A refused community is counted; v1 gets no answer, v2c gets
// authorizationError. The agent sends no traps.
//
// This header pulls in no host header beyond the C/C++ standard library: firmware includes it.
#pragma once

#include <atomic>
#include <cstdint>

#include "nx_api.h"

// Value types of the object data (their BER tags); the last three are v2c's exceptions.
#define NX_SNMP_ANS1_INTEGER 0x02u
#define NX_SNMP_ANS1_OCTET_STRING 0x04u
#define NX_SNMP_ANS1_NULL 0x05u
#define NX_SNMP_ANS1_OBJECT_ID 0x06u
#define NX_SNMP_ANS1_IP_ADDRESS 0x40u
#define NX_SNMP_ANS1_COUNTER 0x41u
#define NX_SNMP_ANS1_GAUGE 0x42u
#define NX_SNMP_ANS1_TIME_TICS 0x43u
#define NX_SNMP_ANS1_COUNTER64 0x46u
#define NX_SNMP_ANS1_NO_SUCH_OBJECT 0x80u
#define NX_SNMP_ANS1_NO_SUCH_INSTANCE 0x81u
#define NX_SNMP_ANS1_END_OF_MIB_VIEW 0x82u

// Statuses the callbacks return (0 is success). The agent maps them to each version's error.
#define NX_SNMP_ERROR_NOSUCHNAME 2u
#define NX_SNMP_ERROR_BADVALUE 3u
#define NX_SNMP_ERROR_GENERAL 5u
#define NX_SNMP_ERROR_NOACCESS 6u
#define NX_SNMP_ERROR_WRONGTYPE 7u        // an object's _set operation refused the value's type
#define NX_SNMP_ERROR_WRONGLENGTH 9u
#define NX_SNMP_ERROR_WRONGVALUE 10u
#define NX_SNMP_ERROR_NOSUCHROW 0x4Eu     // 78: a table row that does not exist

// nx_snmp_object_compare's results besides NX_SUCCESS (equal, or the reference a prefix).
#define NX_SNMP_NEXT_ENTRY 0x101u         // the requested OID lies before the reference
#define NX_SNMP_AFTER_ENTRY 0x102u        // the requested OID lies after it

#define NX_SNMP_AGENT_PORT 161u
#define NX_SNMP_MAX_MESSAGE 2048u
#define NX_SNMP_MAX_OCTET_STRING 1500u
#define NX_SNMP_MAX_OID_ARCS 128u
// Room for an OID as dotted text with its NUL (each arc at most ten digits and a dot).
#define NX_SNMP_MAX_OID_TEXT (NX_SNMP_MAX_OID_ARCS * 11u + 1u)
#define NX_SNMP_MAX_COMMUNITY 255u

#define NX_SNMP_ALREADY_STARTED 0x100u
#define NX_SNMP_NOT_STARTED 0x103u

struct NX_SNMP_OBJECT_DATA {
    UINT nx_snmp_object_data_type;
    LONG nx_snmp_object_data_msw;   // the high word of a Counter64, else 0
    LONG nx_snmp_object_data_lsw;   // the value of the numeric types
    UINT nx_snmp_object_octet_string_size;
    UCHAR nx_snmp_object_octet_string[NX_SNMP_MAX_OCTET_STRING];
};

struct NX_SNMP_AGENT;
typedef UINT (*nx_snmp_username_t)(NX_SNMP_AGENT* agent, UCHAR* username);
// `object_requested` is the OID as dotted text; GETNEXT writes the answer's OID into it (room
// for NX_SNMP_MAX_OID_TEXT bytes).
typedef UINT (*nx_snmp_object_t)(NX_SNMP_AGENT* agent, UCHAR* object_requested, NX_SNMP_OBJECT_DATA* data);

struct NX_SNMP_AGENT {
    ULONG nx_snmp_agent_id;
    CHAR* nx_snmp_agent_name;
    NX_IP* nx_snmp_agent_ip_ptr;
    NX_PACKET_POOL* nx_snmp_agent_packet_pool_ptr;
    nx_snmp_username_t nx_snmp_agent_username_process;
    nx_snmp_object_t nx_snmp_agent_get_process;
    nx_snmp_object_t nx_snmp_agent_getnext_process;
    nx_snmp_object_t nx_snmp_agent_set_process;
    TX_THREAD nx_snmp_agent_thread;
    std::atomic<int> nx_snmp_agent_started;
    std::atomic<int> nx_snmp_agent_socket;       // host socket, -1 when stopped
    std::atomic<int> nx_snmp_agent_wake;         // wakes the thread for a stop, -1 when none
    UINT nx_snmp_agent_version;                  // the request being served: 0 v1, 1 v2c
    VOID* nx_snmp_agent_work;                    // the agent's buffers, made by create
    // Counters, readable by anyone.
    std::atomic<ULONG> nx_snmp_agent_requests;           // requests admitted and dispatched
    std::atomic<ULONG> nx_snmp_agent_authentication_errors;
    std::atomic<ULONG> nx_snmp_agent_bad_version;
    std::atomic<ULONG> nx_snmp_agent_parse_errors;
    std::atomic<ULONG> nx_snmp_agent_answers;            // datagrams sent
};

// The agent's thread runs on `stack` (priority NX_SNMP_AGENT_PRIORITY) once started.
#define NX_SNMP_AGENT_PRIORITY 16u
UINT nx_snmp_agent_create(NX_SNMP_AGENT* agent, CHAR* name, NX_IP* ip, VOID* stack, ULONG stack_size,
                          NX_PACKET_POOL* pool, nx_snmp_username_t username, nx_snmp_object_t get,
                          nx_snmp_object_t getnext, nx_snmp_object_t set);
// Binds the UDP port and starts serving: NX_SUCCESS, NX_SNMP_ALREADY_STARTED, or
// NX_PORT_UNAVAILABLE when the port cannot be had.
UINT nx_snmp_agent_start(NX_SNMP_AGENT* agent);
UINT nx_snmp_agent_stop(NX_SNMP_AGENT* agent);

// Object operations. A _get stores the value pointed to into the object data; a _set takes the
// value out into the destination, or refuses a value of another type (NX_SNMP_ERROR_WRONGTYPE).
UINT nx_snmp_object_integer_get(VOID* source, NX_SNMP_OBJECT_DATA* data);      // LONG
UINT nx_snmp_object_integer_set(VOID* destination, NX_SNMP_OBJECT_DATA* data);
UINT nx_snmp_object_gauge_get(VOID* source, NX_SNMP_OBJECT_DATA* data);        // ULONG
UINT nx_snmp_object_gauge_set(VOID* destination, NX_SNMP_OBJECT_DATA* data);
UINT nx_snmp_object_counter_get(VOID* source, NX_SNMP_OBJECT_DATA* data);      // ULONG
UINT nx_snmp_object_counter64_get(VOID* source, NX_SNMP_OBJECT_DATA* data);    // ULONG64
UINT nx_snmp_object_counter64_set(VOID* destination, NX_SNMP_OBJECT_DATA* data);
UINT nx_snmp_object_ip_address_get(VOID* source, NX_SNMP_OBJECT_DATA* data);   // ULONG, first octet high
UINT nx_snmp_object_ip_address_set(VOID* destination, NX_SNMP_OBJECT_DATA* data);
UINT nx_snmp_object_octet_string_get(VOID* source, NX_SNMP_OBJECT_DATA* data, UINT length);
// Copies the octets (nx_snmp_object_octet_string_size of them) to the destination.
UINT nx_snmp_object_octet_string_set(VOID* destination, NX_SNMP_OBJECT_DATA* data);
UINT nx_snmp_object_string_get(VOID* source, NX_SNMP_OBJECT_DATA* data);       // NUL-terminated text
UINT nx_snmp_object_end_of_mib(VOID* not_used, NX_SNMP_OBJECT_DATA* data);
// Dotted OIDs arc by arc: NX_SUCCESS when equal or when `reference` is a textual prefix of
// `requested`; NX_SNMP_NEXT_ENTRY when `requested` comes first, else NX_SNMP_AFTER_ENTRY.
UINT nx_snmp_object_compare(const UCHAR* requested, const UCHAR* reference);
// Copies the NUL-terminated OID text; its length.
UINT nx_snmp_object_copy(const UCHAR* source, UCHAR* destination);
