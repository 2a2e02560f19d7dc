// The WAVE management entity's interface: handles, provider, user, channel and WSM services,
// short messages, management events and the table view. Every call returns 0 (ACCEPT) or a
// member of WME_ERR negated.
#pragma once

#include <cstddef>
#include <cstdint>

enum WME_ERR : int {
    ACCEPT = 0,
    INVALID_PARAMETER = 1,
    INVALID_HANDLE = 2,
    WME_SYS_ABORT = 3,
    UNSPEC = 4,
    WME_CONFLIT_PSID = 5,
    OUT_OF_MEM = 6,
    OUT_OF_ENTRY = 7,
    ENTRY_NOT_FOUND = 8,
    INDEX_FULL = 9,
    MIB_NOT_FOUND = 10,
    NO_DEVICE = 11,
    NO_CHANNEL = 12,
    TA_EXISTED = 13,
    WME_ERR_MAX = 14,
};

typedef uint16_t wme_handle_t;

constexpr size_t kWsmDataSize = 1480;
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// Which WSMP extension elements a message carries (or is to carry).
struct wsm_extensions {
    uint8_t channel : 1;
    uint8_t rate : 1;
    uint8_t power : 1;
    uint8_t load : 1;
    uint8_t reserved : 4;
};

struct out_wsm {
    uint8_t radio_number;   // 1: interface 1, anything else interface 2
    uint8_t channel_number;
    uint8_t data_rate;      // 500 kb/s units
    int8_t txpwr_level;     // dBm
    uint8_t user_priority;
    uint32_t psid;
    uint64_t expiry_time;
    uint8_t dest_mac[6];
    wsm_extensions extensions;
    uint8_t data[kWsmDataSize];
    uint16_t length;
};

struct in_wsm {
    uint8_t version;
    uint8_t radio_number;
    uint8_t channel_number;
    uint8_t data_rate;
    int8_t txpwr_level;
    uint8_t user_priority;
    uint32_t psid;
    uint8_t src_mac[6];
    wsm_extensions extensions;
    int8_t rssi;            // dBm
    uint8_t real_channel;   // the channel the frame arrived on
    uint8_t data[kWsmDataSize];
    uint16_t length;
};

struct channel_info {
    uint8_t action;
    uint8_t service_priority;   // 0..63
    uint8_t radio_number;       // 1..2
    uint8_t channel_number;
    uint8_t time_slot;          // 1 CCH interval, 2 SCH interval, 3 continuous
};
typedef channel_info wme_channel_info_t;

struct wsm_info {
    uint8_t action;
    uint32_t psid;
};
typedef wsm_info wme_wsm_info_t;

struct provider_info {
    uint8_t action;
    uint8_t dest_mac[6];
    uint8_t wsa_type;   // 1 secured, 2 unsecured
    uint32_t psid;
    uint8_t psc[31];
    uint8_t psc_len;
    uint8_t priority;
    uint8_t radio_number;
    uint8_t service_channel;
    uint8_t channel_access;   // 0 continuous, 1 SCH interval, 2 CCH interval
    uint8_t repeat_rate;      // WSAs per 5 s
    uint8_t ip_service;
    uint8_t ipv6_address[16];
    uint16_t service_port;
    uint8_t provider_mac[6];
    uint8_t rcpi_threshold;
    uint8_t count_threshold;
    uint8_t count_threshold_interval;   // 0 means 10
    uint32_t info_flags;
    uint16_t cmh;
    uint16_t sign_lifetime;   // ms
};
typedef provider_info wme_provider_info_t;

struct user_info {
    uint8_t action;
    uint8_t request_type;   // 0 match, 1 no SCH access
    uint32_t psid;
    uint8_t psc[31];
    uint8_t psc_len;
    uint8_t priority;
    uint8_t wsa_type;
    uint8_t radio_number;
    uint8_t channel_number;   // 0 any
    uint8_t provider_mac[6];
    uint8_t adv_id[32];
    uint8_t adv_id_len;
};
typedef user_info wme_user_info_t;

// One service of one received WSA.
struct avail_info {
    uint8_t wsa_type;
    uint8_t src_mac[6];
    int8_t rssi;
    uint8_t repeat_rate;
    int32_t latitude;
    int32_t longitude;
    int32_t elevation;
    uint8_t adv_id_len;
    uint8_t adv_id[32];
    uint32_t header_flags;
    uint32_t psid;
    uint8_t psc_len;
    uint8_t psc[31];
    uint8_t ipv6_address[16];
    uint16_t service_port;
    uint8_t provider_mac[6];
    uint8_t rcpi_threshold;
    uint8_t count_threshold;
    uint8_t count_threshold_interval;
    uint32_t service_flags;
    uint8_t channel_index;
    uint8_t op_class;
    uint8_t channel_number;
    uint8_t adaptable;
    uint8_t data_rate;
    uint8_t tx_power;
    uint8_t channel_access;
    uint32_t channel_flags;
    uint16_t router_lifetime;
    uint8_t ip_prefix[16];
    uint8_t prefix_len;
    uint8_t default_gateway[16];
    uint8_t primary_dns[16];
    uint8_t secondary_dns[16];
    uint8_t gateway_mac[6];
    uint8_t wsa_id;
    uint8_t content_count;
};

enum : uint8_t { WME_EVENT_SERVICE = 0, WME_EVENT_CHANNEL = 1 };
enum : uint8_t {
    WME_SERVICE_AVAILABLE = 0,
    WME_SERVICE_UNAVAILABLE = 1,
    WME_CHANNEL_ASSIGNED = 2,
    WME_CHANNEL_UNASSIGNED = 3,
};

struct wme_event {
    uint8_t type;     // 1 channel, 0 service
    uint8_t status;   // channel: 2 assigned, 3 unassigned; service: 0 available, 1 unavailable
    uint8_t channel_number;
    uint8_t channel_mode;   // 2 continuous, 0 CCH interval, 1 SCH interval
    avail_info avail;
};

// Entry records as the table view gives them.
struct ps_record {
    uint8_t dest_mac[6];
    uint8_t wsa_type;
    uint32_t psid;
    uint8_t psc[31];
    uint8_t psc_len;
    uint8_t priority;
    uint8_t channel_access;
    uint8_t op_class;
    uint8_t service_channel;
    uint8_t control_channel;
    uint8_t repeat_rate;
    uint8_t ip_service;
    uint8_t ipv6_address[16];
    uint16_t service_port;
    uint8_t provider_mac[6];
    uint8_t rcpi_threshold;
    uint8_t count_threshold;
    uint8_t count_threshold_interval;
    uint16_t sign_lifetime;
    uint8_t channel_assigned;
    uint8_t radio_number;
    uint16_t cmh;
    uint8_t channel_mode;
    uint8_t wsa_set_index;
    uint32_t info_flags;
};

struct us_record {
    uint8_t request_type;
    uint32_t psid;
    uint8_t psc[31];
    uint8_t psc_len;
    uint8_t priority;
    uint8_t wsa_type;
    uint8_t provider_mac[6];
    uint8_t adv_id[32];
    uint8_t adv_id_len;
    uint8_t op_class;
    uint8_t channel;
    uint8_t channel_assigned;
    uint8_t radio_number;
    uint8_t matched_channel;
    uint8_t matched_mode;
};

struct cs_record {
    uint8_t priority;
    uint8_t op_class;
    uint8_t channel;
    uint8_t time_slot;
    uint8_t channel_assigned;
    uint8_t radio_number;
    uint8_t channel_mode;
};

enum : uint8_t { WME_MIB_PROVIDER = 0, WME_MIB_USER = 1, WME_MIB_CHANNEL = 2, WME_MIB_WSM = 3, WME_MIB_AVAIL = 4 };

struct wme_mib_request {
    uint8_t table;
    uint8_t next;
    int16_t index;   // in and out
    union {
        ps_record provider;
        us_record user;
        cs_record channel;
        uint32_t psid;
        avail_info avail;
    } entry;
};

// One MAC adapter device entry.
struct edca_param {
    uint8_t aifsn;
    uint8_t ecw_min;
    uint8_t ecw_max;
};
enum EDCA_LEVEL : uint8_t { EDCA_BK = 0, EDCA_BE = 1, EDCA_VO = 2, EDCA_VI = 3 };
struct dev_info {
    uint8_t channel_number;   // 170 = none
    uint8_t data_rate;
    uint8_t tx_power;
    uint8_t adaptable;
    edca_param edca[4];
};

// What the WSAs carry besides the services: the advertiser's location, identifier and routing
// advertisement. The secondary DNS and the gateway MAC address stay out of the WSA.
struct wsa_cfg {
    int32_t latitude;    // 1/10 microdegree
    int32_t longitude;   // 1/10 microdegree
    int32_t elevation;
    uint8_t adv_id[32];
    uint8_t adv_id_len;
    uint16_t router_lifetime;
    uint8_t ip_prefix[16];
    uint8_t prefix_len;
    uint8_t default_gateway[16];
    uint8_t primary_dns[16];
    uint8_t secondary_dns[16];
    uint8_t gateway_mac[6];
    uint32_t option_flags;   // bit 0 repeat rate, 1 2D location, 2 3D location, 3 advertiser identifier
};
enum : uint32_t { WSA_OPT_REPEAT = 0x1, WSA_OPT_2D = 0x2, WSA_OPT_3D = 0x4, WSA_OPT_ADV_ID = 0x8 };

int wme_init(wme_handle_t* handle);
int wme_exit(wme_handle_t* handle);
int wme_provider_serv_create(wme_handle_t* handle, uint16_t* serv_index, const provider_info* info);
int wme_provider_serv_change(wme_handle_t* handle, uint16_t serv_index, const provider_info* info);
int wme_provider_serv_delete(wme_handle_t* handle, uint16_t serv_index);
int wme_user_serv_create(wme_handle_t* handle, uint16_t* serv_index, const user_info* info);
int wme_user_serv_delete(wme_handle_t* handle, uint16_t serv_index);
int wme_channel_serv_create(wme_handle_t* handle, uint16_t* serv_index, const channel_info* info);
int wme_channel_serv_delete(wme_handle_t* handle, uint16_t serv_index);
int wme_wsm_serv_create(wme_handle_t* handle, uint16_t* serv_index, const wsm_info* info);
int wme_wsm_serv_delete(wme_handle_t* handle, uint16_t serv_index);
int wme_wsm_send(wme_handle_t* handle, const out_wsm* wsm);
// The same path without the handle check, always on interface 1 (the WSA thread's).
int _wme_wsm_send(const out_wsm* wsm);
// `wait` in kernel ticks (kWaitForever = without limit); the newest pending message first.
int wme_wsm_recv(wme_handle_t* handle, in_wsm* wsm, uint32_t wait);
int wme_wsm_recv_notify(wme_handle_t* handle, void (*notify)(wme_handle_t* handle));
int wme_event_recv(wme_handle_t* handle, wme_event* event, uint32_t wait);
int wme_event_waiting(wme_handle_t* handle, wme_event* event);
int wme_event_waiting_terminate(wme_handle_t* handle);
int wme_mib_get(wme_mib_request* request);
int wme_dev_info_get(int entry, dev_info* info);
// 0; a new configuration reaches the WSAs at the next rebuild.
int wme_wsa_cfg_get(wsa_cfg* cfg);
int wme_wsa_cfg_set(const wsa_cfg* cfg);

// A handle's received messages wait in a queue of at most this many (default 64); a message
// for a full queue is dropped and counted.
void wme_wsm_queue_limit_set(uint32_t limit);
uint32_t wme_wsm_queue_limit_get();
// Messages dropped for the handle at a full queue; -2 for a handle not open.
int wme_wsm_dropped_get(wme_handle_t* handle, uint32_t* dropped);
// A handle's events wait in a queue of at most 64; an event for a full queue is dropped and
// counted.
constexpr uint32_t kWmeEventQueueLimit = 64;

// What the stack shed since its start instead of waiting: nothing from the air waits for memory
// or fills a table or queue beyond its bound.
struct dot3_shed_counts {
    uint32_t rx_no_memory;       // received frames dropped without pool memory for them
    uint32_t wsm_queue_full;     // WSMs dropped at a full handle queue (every handle)
    uint32_t event_dropped;      // events dropped at a full handle queue or without memory
    uint32_t avail_refused;      // services of received WSAs not taken: the table full of confirmed ones
    uint32_t avail_replaced;     // unconfirmed services that gave their place to a newer WSA's
    uint32_t send_no_memory;     // frames to send that found no pool memory in time
};
void dot3_shed_get(dot3_shed_counts* counts);
// The available-service table holds at most this many services (default 256, at least 1).
constexpr uint32_t kAvailDefaultLimit = 256;
void asentry_limit_set(uint32_t limit);
uint32_t asentry_limit_get();

// The stack's start (0 always; prints "Initializing DOT3 ... OK" or "... FAIL") and stop.
int dot3_init();
void dot3_exit();
// Test seam: while held the age-out thread skips its passes (tests run them one by one).
void dot3_ageout_hold(bool hold);
