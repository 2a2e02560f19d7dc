/*
 * Turns typed words into calls on the wme_ interface and prints the outcome. cmd_dot3_test_init
 * opens the shared handle and starts two threads that print what arrives on it; cmd_dot3_test_exit
 * ends both before it closes that handle. The service and send commands do not use the shared
 * variable: their first word is the handle number, so the number printed by the init has to be
 * typed back. They pass through usage_needed first and then build a request from their words. The
 * table and configuration displays open a handle of their own and close it before they return.
 */
#include "app/cmd_dot3_v3.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "security/dot2/dot2_cache_shed.h"
#include "tx_api.h"
#include "wave/dot3_api.h"
#include "wave/dot3_print.h"

namespace {

using usage_t = std::initializer_list<const char*>;

#define PSID_LINE "    <psid> psid of sending WSMV2 packets, 1 - 127"
#define REPEAT_LINE "    <repeat_rate> repeat rate of WSA packets, 0 - 255"
#define RADIO_LINE "    <radio_number> radio number of the service, 1 - 2"
#define PRIORITY15_LINE "    <priority> priority of user service, 0 - 15"
#define SECURE_LINE "    <is_secure> enalbe the security wsa or not, 0:no sec wsa/1:sec wsa,"
#define LIFETIME_LINE "    <sign_lifetime> the life time of signature, 10 - 30000 ms"
// Starts with a space because it is joined as a string literal to a label such as
// <channel_number>; this and the lines above must stay literals for that joining to work.
#define CHANNEL_TEXT " channel number of sending WSMV2 packets, 172 174 176 180 182 184"

const usage_t provider_create_usage = {
    "dot3_provider_serv_create <handle> <psid> <repeat_rate> <radio_number> <service_channel> <channel_access> "
    "<priority> <is_secure> <sign_lifetime>",
    "  -- usage --",
    "    <handle> handler id",
    PSID_LINE,
    REPEAT_LINE,
    RADIO_LINE,
    "    <service_channel>" CHANNEL_TEXT,
    "    <channel_access> channel access of provider service, 0:both/1:sch/2:cch",
    PRIORITY15_LINE,
    SECURE_LINE,
    LIFETIME_LINE,
    "  -- example --",
    "    dot3_provider_serv_create 1 123 1 2 172 0 5 0 10",
};

const usage_t provider_change_usage = {
    "dot3_provider_serv_change <handle> <serv_index> <psid> <repeat_rate> <radio_number> <service_channel> "
    "<channel_access> <priority> <is_secure> <sign_lifetime>",
    "  -- usage --",
    "    <handle> handler id",
    "    <serv_index> index of the provider service",
    PSID_LINE,
    REPEAT_LINE,
    RADIO_LINE,
    "    <channel_number>" CHANNEL_TEXT,
    "    <mode> channel access of provider service, 0:both/1:sch/2:cch",
    PRIORITY15_LINE,
    SECURE_LINE,
    LIFETIME_LINE,
    "  -- example --",
    "    dot3_provider_serv_change 1 123 1 2 172 0 5 0 10",
};

// The delete commands' usage: "<what> <handle> <serv_index>" with the service's name and example.
#define DELETE_USAGE(command, service, example)                                                              \
    {command " <handle> <serv_index>", "  -- usage --", "    <handle> handler id",                               \
     "    <serv_index> index of the " service " service", "  -- example --", "    " command " " example}

// The macro joins the command's name into the heading and into the example, so the last line here
// reads "dot3_provider_serv_delete 1 0" after its indent.
const usage_t provider_delete_usage = DELETE_USAGE("dot3_provider_serv_delete", "provider", "1 0");
const usage_t user_delete_usage = DELETE_USAGE("dot3_user_serv_delete", "user", "1 0");
const usage_t channel_delete_usage = DELETE_USAGE("dot3_channel_serv_delete", "channel", "1 1");
const usage_t wsm_delete_usage = DELETE_USAGE("dot3_wsm_serv_delete", "wsm", "1 1");

const usage_t user_create_usage = {
    "dot3_user_serv_create <handle> <psid> <request_type> <priority> <radio_number> <channel_number>",
    "  -- usage --",
    "    <handle> handler id",
    PSID_LINE,
    "    <request_type> access of user service, 0:MATCH/1:NO SCH ACCESS",
    PRIORITY15_LINE,
    RADIO_LINE,
    "    <channel_number>" CHANNEL_TEXT,
    "  -- example --",
    "    dot3_user_serv_create 1 123 0 5 2 172",
};

const usage_t channel_create_usage = {
    "dot3_channel_serv_create <handle> <radio_number> <channel_number> <slot> <priority>",
    "  -- usage --",
    "    <handle> handler id",
    "    <radio_number> radio number of the service, 1-2",
    "    <channel_number>" CHANNEL_TEXT,
    "    <slot> channel mode of user service, 1:cch/2:sch/3:both",
    "    <priority> priority of user service, 0 - 63",
    "  -- example --",
    "    dot3_channel_serv_create 1 1 172 3 5",
};

const usage_t wsm_create_usage = {
    "dot3_wsm_serv_create <handle> <psid>",
    "  -- usage --",
    "    <handle> handler id",
    "    <psid> psid of sending WSM packets, 1 - 127",
    "  -- example --",
    "    dot3_wsm_serv_create 1 123",
};

const usage_t wsm_send_usage = {
    "dot3_wsm_send <handle> <psid> <radio_number> <channel_number> <data_rate> <tx_power> <dest_mac> <size> "
    "<interval> <num>",
    "  -- usage --",
    "    <handle> handler id",
    PSID_LINE,
    "    <radio_number> radio number of the service, 1-2",
    "    <channel_number>" CHANNEL_TEXT,
    "    <data_rate> data rate of sending WSMV2 packets, 6 9 12 18 24 36 48 54",
    "    <tx_power> tx power level of sending WSMV2 packets, 12- 25, unit:dBm",
    "    <dest_mac> peer mac address of sending WSMV2 packets, format: XX:XX:XX:XX:XX:XX",
    "    <size> the size of sending packets, 0 - 1399, unit:byte",
    "    <interval> the interval of sending packets, 0 - 1000, unit:ms",
    "    <num> the number of sending packets, 1 - 10000",
    "  -- example --",
    "    dot3_wsm_send 1 123 1 172 6 18 FF:FF:FF:FF:FF:FF 1000 100 10",
};

// True (after printing the usage) when the count is wrong or the first word asks for the usage.
bool usage_needed(char* argv[], int argc, int expected, const usage_t& usage) {
    // argv[0] is read only when there is a word. For a delete command, which expects two words, a
    // lone "?" prints the usage through its count and "? 1" through its question mark.
    if (argc == expected && !(argc > 0 && argv[0][0] == '?')) return false;
    for (const char* line : usage) dot3_puts(line);
    return true;
}

// atoi stops at the first character that is not a digit and gives 0 for a word without a number:
// "12ab" reads as 12 and "abc" as 0, with no error for the handler to see.
int num(char* argv[], int i) { return std::atoi(argv[i]); }
wme_handle_t handle_arg(char* argv[], int i) { return static_cast<wme_handle_t>(num(argv, i)); }
// The cast keeps the low eight bits, so 300 arrives as 44 and 256 as 0.
uint8_t u8_arg(char* argv[], int i) { return static_cast<uint8_t>(num(argv, i)); }

// The test environment: one handle and its two listeners.
wme_handle_t handle = 0;
// Set once wme_init has succeeded and cleared when the listeners are gone; cmd_dot3_test_exit does
// nothing without it.
bool test_initialised = false;

constexpr size_t kListenerStack = 16384;   // the host's printf needs more than the chip's 4 KiB
// One static slot per thread. ThreadX keeps using the control block and the stack for as long as
// the thread exists, so neither may move or be reused before tx_thread_delete.
struct listener {
    const char* name;
    VOID (*entry)(ULONG);
    TX_THREAD thread;
    // True only after a successful tx_thread_create. It keeps the init from creating a second
    // thread on a live control block, and the exit from touching a block that holds no thread.
    bool created;
    alignas(8) std::array<uint8_t, kListenerStack> stack;
};

// Thread body that blocks in the receive call and ends when the call returns nonzero.
// cmd_dot3_test_exit relies on this: it aborts the wait and expects the function to return.
VOID event_listener(ULONG) {
    wme_event event;
    while (wme_event_recv(&handle, &event, kWaitForever) == 0) {
        // Whatever is not a channel event is reported as a service event by its status alone, so a
        // further event type would need a branch of its own here.
        if (event.type == WME_EVENT_CHANNEL)
            dot3_printf("Channel %d %s ...\n", event.channel_number,
                        event.status == WME_CHANNEL_ASSIGNED ? "assigned" : "unassigned");
        else
            dot3_puts(event.status == WME_SERVICE_AVAILABLE ? "Service available ..." : "Service unavailable ...");
        // Sleeping a tick after each event lets threads of lower priority run during a burst of
        // events.
        tx_thread_sleep(1);
    }
}

VOID wsm_listener(ULONG) {
    // Static storage keeps the message off the thread's stack. This works because only one entry
    // of listeners runs this function.
    static in_wsm wsm;
    // The count belongs to one run of the thread: it starts at 1 again after a test exit and a new
    // init.
    for (int count = 1; wme_wsm_recv(&handle, &wsm, kWaitForever) == 0; ++count)
        dot3_printf("recv pkt count = %d, psid = %d, channel = %d, tx_power = %d, data_rate = %d, data len = %d\n",
                    count, static_cast<int>(wsm.psid), wsm.channel_number, wsm.txpwr_level, wsm.data_rate,
                    wsm.length);
}

std::array<listener, 2> listeners = {{{"dot3_event", event_listener, {}, false, {}},
                                      {"dot3_wsm", wsm_listener, {}, false, {}}}};

// Completed means that the entry function has returned, terminated that the thread was stopped
// from outside. tx_thread_delete accepts a thread only in one of these two states.
bool listener_ended(listener& l) {
    CHAR* name;
    // The starting value decides what a failed query means: the thread counts as ended, so the
    // loop in cmd_dot3_test_exit cannot wait on it forever.
    UINT state = TX_COMPLETED;
    ULONG run_count, time_slice;
    UINT priority, threshold;
    TX_THREAD* next;
    TX_THREAD* suspended_next;
    tx_thread_info_get(&l.thread, &name, &state, &run_count, &priority, &threshold, &time_slice, &next,
                       &suspended_next);
    return state == TX_COMPLETED || state == TX_TERMINATED;
}

// The fixed values of both provider commands around the command's own.
provider_info provider_request(char* argv[], int first) {
    // first is the position of the psid word: 1 for the create command, 2 for the change command,
    // where the service index precedes it. Eight words are read from there, ending at argv[8] or
    // argv[9], which is the last word within the counts of 9 and 10 that the callers have checked.
    provider_info info{};
    // Six octets of 0xFF are the broadcast address.
    std::memset(info.dest_mac, 0xFF, sizeof info.dest_mac);
    const char context[] = "ZEMO_WSA";
    std::memcpy(info.psc, context, sizeof context);
    // sizeof includes the terminating zero, so the eight characters give a length of 9 and the
    // zero is copied as well.
    info.psc_len = sizeof context;
    info.psid = static_cast<uint32_t>(num(argv, first));
    info.repeat_rate = u8_arg(argv, first + 1);
    info.radio_number = u8_arg(argv, first + 2);
    info.service_channel = u8_arg(argv, first + 3);
    info.channel_access = u8_arg(argv, first + 4);
    info.priority = u8_arg(argv, first + 5);
    // The word acts as a yes or no: nonzero gives type 1, zero gives type 2. The test follows the
    // cast to eight bits, so 256 counts as zero.
    info.wsa_type = u8_arg(argv, first + 6) ? 1 : 2;
    info.sign_lifetime = static_cast<uint16_t>(num(argv, first + 7));
    info.ip_service = 1;
    info.count_threshold = 1;
    info.count_threshold_interval = 50;
    info.info_flags = 0x600;
    info.cmh = 0;
    return info;
}

// A create command's outcome: the new index or the code.
void created(const char* call, int rc, uint16_t index) {
    // The index is printed on success only. The commands that report through here return 0 to the
    // shell either way, so a failure shows only in the printed code.
    if (rc == 0)
        dot3_printf("%s success, serv_index = %d\n", call, index);
    else
        dot3_printf("%s = %d\n", call, rc);
}

// A delete command: 0 after success, 1 after a failed call.
int deleted(const char* call, int rc) {
    if (rc == 0) {
        dot3_printf("%s success\n", call);
        return 0;
    }
    dot3_printf("%s = %d\n", call, rc);
    return 1;
}

}  // namespace

int cmd_dot3_test_init(cli_instance_t*, const char*, char*[], int) {
    // The shared handle has to be filled before a listener starts, since both threads receive on
    // it as soon as they run.
    int rc = wme_init(&handle);
    if (rc != 0) {
        dot3_printf("wme_init = %d\n", rc);
        return 0;
    }
    dot3_printf("wme_init success, handle = %d\n", handle);
    test_initialised = true;
    for (listener& l : listeners) {
        // A slot whose thread still exists is left alone, while one whose creation failed earlier
        // is tried again.
        if (l.created) continue;
        // Priority and preemption threshold are both 30, so the threshold shields the threads from
        // nothing extra. They start at once, and both entry functions ignore the input 0x1234.
        l.created = tx_thread_create(&l.thread, l.name, l.entry, 0x1234, l.stack.data(), l.stack.size(), 30, 30,
                                     TX_NO_TIME_SLICE, TX_AUTO_START) == TX_SUCCESS;
    }
    return 0;
}

int cmd_dot3_test_exit(cli_instance_t*, const char*, char*[], int) {
    // Also stops a second exit in a row, because the flag is cleared below before the handle is
    // closed.
    if (!test_initialised) {
        dot3_puts("dot3 test environment is not initialised, run dot3_test_init first");
        return 1;
    }
    // Abort the listeners' waits until both have ended (a listener busy printing waits again).
    for (bool all_ended = false; !all_ended; ) {
        all_ended = true;
        for (listener& l : listeners) {
            // Empty slots and ended threads need no abort. The loop finishes with the first pass
            // that finds nothing left to abort.
            if (!l.created || listener_ended(l)) continue;
            all_ended = false;
            tx_thread_wait_abort(&l.thread);
        }
        // Gives the aborted listeners time to return before their state is asked again; without
        // the sleep this thread would spin.
        if (!all_ended) tx_thread_sleep(1);
    }
    for (listener& l : listeners) {
        // Allowed only now that the loop above has seen the thread end. Clearing created
        // afterwards frees the slot for the next init, which reuses the same control block and
        // stack.
        if (l.created) tx_thread_delete(&l.thread);
        l.created = false;
    }
    test_initialised = false;
    // Closed last, when no listener can still be receiving on the handle.
    if (int rc = wme_exit(&handle); rc != 0) dot3_printf("wme_exit = %d\n", rc);
    return 0;
}

int cmd_dot3_provider_serv_create(cli_instance_t*, const char*, char* argv[], int argc) {
    if (usage_needed(argv, argc, 9, provider_create_usage)) return 1;
    wme_handle_t h = handle_arg(argv, 0);
    const provider_info info = provider_request(argv, 1);
    uint16_t index = 0;
    created("wme_provider_serv_create", wme_provider_serv_create(&h, &index, &info), index);
    return 0;
}

int cmd_dot3_provider_serv_change(cli_instance_t*, const char*, char* argv[], int argc) {
    if (usage_needed(argv, argc, 10, provider_change_usage)) return 1;
    wme_handle_t h = handle_arg(argv, 0);
    // Names the service to change. The call takes the index by value, so the report repeats the
    // number that was typed.
    const auto index = static_cast<uint16_t>(num(argv, 1));
    const provider_info info = provider_request(argv, 2);
    created("wme_provider_serv_change", wme_provider_serv_change(&h, index, &info), index);
    return 0;
}

int cmd_dot3_provider_serv_delete(cli_instance_t*, const char*, char* argv[], int argc) {
    if (usage_needed(argv, argc, 2, provider_delete_usage)) return 1;
    wme_handle_t h = handle_arg(argv, 0);
    // The delete commands pass on the 0 or 1 from deleted, unlike the create commands, which
    // return 0 even when the call fails.
    return deleted("wme_provider_serv_delete", wme_provider_serv_delete(&h, static_cast<uint16_t>(num(argv, 1))));
}

int cmd_dot3_user_serv_create(cli_instance_t*, const char*, char* argv[], int argc) {
    if (usage_needed(argv, argc, 6, user_create_usage)) return 1;
    wme_handle_t h = handle_arg(argv, 0);
    // The braces zero the structure, so a field that is not assigned below goes to the stack as
    // zero.
    user_info info{};
    info.psid = static_cast<uint32_t>(num(argv, 1));
    info.request_type = u8_arg(argv, 2);
    info.priority = u8_arg(argv, 3);
    info.radio_number = u8_arg(argv, 4);
    info.channel_number = u8_arg(argv, 5);
    // The command has no word for a provider address, so the broadcast address is filled in.
    std::memset(info.provider_mac, 0xFF, sizeof info.provider_mac);
    uint16_t index = 0;
    created("wme_user_serv_create", wme_user_serv_create(&h, &index, &info), index);
    return 0;
}

int cmd_dot3_user_serv_delete(cli_instance_t*, const char*, char* argv[], int argc) {
    if (usage_needed(argv, argc, 2, user_delete_usage)) return 1;
    wme_handle_t h = handle_arg(argv, 0);
    return deleted("wme_user_serv_delete", wme_user_serv_delete(&h, static_cast<uint16_t>(num(argv, 1))));
}

int cmd_dot3_channel_serv_create(cli_instance_t*, const char*, char* argv[], int argc) {
    if (usage_needed(argv, argc, 5, channel_create_usage)) return 1;
    wme_handle_t h = handle_arg(argv, 0);
    // Filled by position, in another order than the words are typed: the usage example "1 1 172 3
    // 5" becomes {0, 5, 1, 172, 3}. A change to the field order of channel_info would silently mix
    // these up.
    const channel_info info{0, u8_arg(argv, 4), u8_arg(argv, 1), u8_arg(argv, 2), u8_arg(argv, 3)};
    uint16_t index = 0;
    created("wme_channel_serv_create", wme_channel_serv_create(&h, &index, &info), index);
    return 0;
}

int cmd_dot3_channel_serv_delete(cli_instance_t*, const char*, char* argv[], int argc) {
    if (usage_needed(argv, argc, 2, channel_delete_usage)) return 1;
    wme_handle_t h = handle_arg(argv, 0);
    return deleted("wme_channel_serv_delete", wme_channel_serv_delete(&h, static_cast<uint16_t>(num(argv, 1))));
}

int cmd_dot3_wsm_serv_create(cli_instance_t*, const char*, char* argv[], int argc) {
    if (usage_needed(argv, argc, 2, wsm_create_usage)) return 1;
    wme_handle_t h = handle_arg(argv, 0);
    // Also filled by position: "1 123" becomes {0, 123}.
    const wsm_info info{0, static_cast<uint32_t>(num(argv, 1))};
    uint16_t index = 0;
    created("wme_wsm_serv_create", wme_wsm_serv_create(&h, &index, &info), index);
    return 0;
}

int cmd_dot3_wsm_serv_delete(cli_instance_t*, const char*, char* argv[], int argc) {
    if (usage_needed(argv, argc, 2, wsm_delete_usage)) return 1;
    wme_handle_t h = handle_arg(argv, 0);
    return deleted("wme_wsm_serv_delete", wme_wsm_serv_delete(&h, static_cast<uint16_t>(num(argv, 1))));
}

int cmd_dot3_wsm_send(cli_instance_t*, const char*, char* argv[], int argc) {
    if (usage_needed(argv, argc, 10, wsm_send_usage)) return 1;
    // One static message serves all runs of the command, which keeps it off the shell's stack but
    // means that it still holds the previous run's values until it is reset below.
    static out_wsm wsm;
    // %x stores an unsigned int, so the octets are read at that width and narrowed when they are
    // copied. The two-digit limit keeps a plain hexadecimal pair at 0xFF or below.
    std::array<unsigned, 6> mac{};
    // sscanf returns the number of fields it converted: "FF:FF:FF" gives 3 and is refused.
    // Characters after the sixth field are ignored.
    if (std::sscanf(argv[6], "%2x:%2x:%2x:%2x:%2x:%2x\n", &mac[0], &mac[1], &mac[2], &mac[3], &mac[4], &mac[5]) < 6) {
        dot3_puts("peerMacAddress invalid...");
        return 0;
    }
    const int interval = num(argv, 8);
    const int count = num(argv, 9);
    // Has to come before the sleep below, where a negative interval cast to ULONG would become an
    // enormous wait.
    if (interval < 0 || interval > 1000) {
        dot3_puts("    <interval> the interval of sending packets, 0 - 1000, unit:ms");
        return 1;
    }
    if (count < 1 || count > 10000) {
        dot3_puts("    <num> the number of sending packets, 1 - 10000");
        return 1;
    }
    wme_handle_t h = handle_arg(argv, 0);
    // Clears what the last command left, so that fields not set below do not carry over.
    wsm = out_wsm{};
    wsm.psid = static_cast<uint32_t>(num(argv, 1));
    wsm.radio_number = u8_arg(argv, 2);
    wsm.channel_number = u8_arg(argv, 3);
    wsm.data_rate = u8_arg(argv, 4);
    wsm.txpwr_level = static_cast<int8_t>(num(argv, 5));
    std::transform(mac.begin(), mac.end(), wsm.dest_mac, [](unsigned v) { return static_cast<uint8_t>(v); });
    wsm.extensions.channel = wsm.extensions.rate = wsm.extensions.power = 1;
    // A size the stack cannot carry stays one: the first send refuses it.
    const int size = num(argv, 7);
    // Clamping comes before the cast to sixteen bits, which would otherwise turn 70000 into 4464.
    // A negative size becomes 0.
    wsm.length = static_cast<uint16_t>(std::clamp(size, 0, static_cast<int>(kWsmDataSize) + 1));
    for (int i = 0; i < count; ++i) {
        // The first nonzero code ends the burst; the packets before it have already been handed
        // over, and the command still returns 0.
        if (int rc = wme_wsm_send(&h, &wsm); rc != 0) {
            dot3_printf("wsm_send = %d\n", rc);
            break;
        }
        // An interval of 100 ms gives 200 ticks. With 0 the packets follow each other without a
        // sleep.
        if (interval) tx_thread_sleep(static_cast<ULONG>(interval) * 2);   // 500 us ticks
    }
    return 0;
}

int cmd_dot3_show_mib(cli_instance_t*, const char*, char*[], int) {
    wme_handle_t h = 0;
    // A failed wme_init returns before anything is opened, so wme_exit is left out on this path.
    if (int rc = wme_init(&h); rc != 0) {
        dot3_printf("wme_init = %d\n", rc);
        return 0;
    }
    dot3_printf("wme_init success, handle = %d\n", h);
    wme_mib_request request{};
    // Goes through one table. The request is reset so that no position from the table before
    // remains, with the index at -1, ahead of entry 0. The same request is then passed to
    // wme_mib_get again and again until it returns nonzero, so an empty table prints only its
    // heading.
    auto walk = [&](uint8_t table, const char* heading, auto print) {
        dot3_puts(heading);
        request = wme_mib_request{};
        request.table = table;
        request.next = 1;
        request.index = -1;
        while (wme_mib_get(&request) == 0) print(request);
    };
    // The printer must read the member of r.entry that belongs to the table number given with it;
    // nothing checks that the two match.
    walk(WME_MIB_PROVIDER, "*** Provider entry ***", [](const wme_mib_request& r) {
        const ps_record& p = r.entry.provider;
        dot3_printf("index = %d\npriority  = %d\npsid  = %d\nservice channel  = %d\nchannel access  = %d\n"
                    "channel interval  = %d\n",
                    r.index, p.priority, static_cast<int>(p.psid), p.service_channel, p.channel_access,
                    p.channel_mode);
    });
    walk(WME_MIB_USER, "*** User entry ***", [](const wme_mib_request& r) {
        const us_record& u = r.entry.user;
        // One octet longer than the record's field and filled with zeros, so the text ends
        // properly even when the field is full.
        char psc[sizeof u.psc + 1] = {};
        std::memcpy(psc, u.psc, sizeof u.psc);
        dot3_printf("index = %d\npsid  = %d\npsc   = %s\npriority   = %d\nwsa_type  = %d\nchannel  = %d\n"
                    "interval  = %d\n\n",
                    r.index, static_cast<int>(u.psid), psc, u.priority, u.wsa_type, u.channel, u.matched_mode);
    });
    walk(WME_MIB_CHANNEL, "*** Channel entry ***", [](const wme_mib_request& r) {
        const cs_record& c = r.entry.channel;
        dot3_printf("index = %d\npriority  = %d\nchannel  = %d\nslot  = %d\n\n", r.index, c.priority, c.channel,
                    c.time_slot);
    });
    walk(WME_MIB_WSM, "*** Wsm entry ***", [](const wme_mib_request& r) {
        dot3_printf("index = %d\npsid = %d\n\n", r.index, static_cast<int>(r.entry.psid));
    });
    walk(WME_MIB_AVAIL, "*** Available entry ***", [](const wme_mib_request& r) {
        const avail_info& a = r.entry.avail;
        dot3_printf("index = %d\nrepeat_rate = %d\nlatitude = %d\nlongitude = %d\npsid = %d\ncount_threshold = %d\n"
                    "count_threshold_interval = %d\nchannel_number = %d\nchannel_interval = %d\n"
                    "router_life_time = %d\n\n",
                    r.index, a.repeat_rate, static_cast<int>(a.latitude), static_cast<int>(a.longitude),
                    static_cast<int>(a.psid), a.count_threshold, a.count_threshold_interval, a.channel_number,
                    a.channel_access, a.router_lifetime);
    });
    // What the stack and the certificate cache shed rather than wait or grow without bound.
    dot3_shed_counts shed{};
    dot3_shed_get(&shed);
    const dot2_cache_shed certs = cm_cache_shed_get();
    dot3_puts("*** Shed ***");
    // The casts make the arguments fit %u whatever integer type the counters have.
    dot3_printf("rx_no_memory = %u\nwsm_queue_full = %u\nevent_dropped = %u\navail_refused = %u\n"
                "avail_replaced = %u\nsend_no_memory = %u\ncert_cache_replaced = %u\ncert_cache_evicted = %u\n\n",
                unsigned(shed.rx_no_memory), unsigned(shed.wsm_queue_full), unsigned(shed.event_dropped),
                unsigned(shed.avail_refused), unsigned(shed.avail_replaced), unsigned(shed.send_no_memory),
                unsigned(certs.replaced), unsigned(certs.evicted));
    wme_exit(&h);
    return 0;
}

int cmd_dot3_wsa_cfg_show(cli_instance_t*, const char*, char*[], int) {
    wme_handle_t h = 0;
    if (int rc = wme_init(&h); rc != 0) {
        dot3_printf("wme_init = %d\n", rc);
        return 0;
    }
    wsa_cfg cfg{};
    // A failed read prints its code and carries on to wme_exit, so the handle is closed on both
    // paths.
    if (int rc = wme_wsa_cfg_get(&cfg); rc != 0) {
        dot3_printf("wme_wsa_cfg_get = %d\n", rc);
    } else {
        // The extra zero octet ends the text when adv_id fills its whole field, as with psc in the
        // user table.
        std::array<char, sizeof cfg.adv_id + 1> id{};
        std::memcpy(id.data(), cfg.adv_id, sizeof cfg.adv_id);
        dot3_printf("current wsa config\n  advertiser id = %s\n", id.data());
    }
    wme_exit(&h);
    return 0;
}
