// The SNMP agent's set-up thread, its start and stop, and the access check on the community.

#include "snmp/snmp_agent.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "tarvel/bootparam/bootparam.h"
#include "tarvel/crypto/crypto_sha.h"
#include "tarvel/crypto/crypto_tag.h"
#include "tarvel/log/log.h"
#include "tarvel/net/net_ip.h"
#include "tarvel/platform/bug.h"

namespace {

// Brings up the SNMP agent on a thread of its own and decides which requests it admits. The init
// call only creates the thread; the thread then finds the trusted IP instance, creates the agent
// and, if asked to, starts it. Start, stop and get depend on agent_created, so a start or stop
// called before the thread has got that far fails with VLTR_ERR_UNSPECIFIED. The access check
// reads the configured digest afresh for each request.
constexpr size_t kDigestSize = 32;

NX_SNMP_AGENT agent;
bool agent_created = false;
// The agent keeps using this memory after the set-up thread has ended, so it is static and not on
// that thread's stack.
alignas(16) unsigned char agent_memory[16384];
TX_THREAD setup_thread;
alignas(16) unsigned char setup_stack[4096];

void setup_entry(ULONG auto_start) {
    NX_IP* ip = nullptr;
    vltr_rc_t rc = net_ip_trusted_instance_get(&ip);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Could not get trusted IP instance, error %d", int(rc));
        return;
    }
    UINT status = nx_snmp_agent_create(&agent, const_cast<CHAR*>("SNMP Agent"), ip, agent_memory, sizeof agent_memory,
                                       ip->nx_ip_default_packet_pool, mib_username_processing, mib_get_processing,
                                       mib_getnext_processing, mib_set_processing);
    if (status != NX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "snmp_create failed, status=%u", status);
        return;
    }
    // Must come before the start, because snmp_agent_start refuses while the flag is false.
    agent_created = true;
    if (auto_start) snmp_agent_start();
}

// The configured community's digest; false when none (or not 64 hexadecimal digits) is set.
bool community_digest(uint8_t (&digest)[kDigestSize]) {
    // 66 bytes: 64 digits, the terminator and one spare, so a value of 65 characters can show up
    // as too long.
    char text[2 * kDigestSize + 2] = {};
    size_t size = sizeof text;
    if (bootparam_get("snmp_community_sha256", text, &size) != VLTR_OK || std::strlen(text) != 2 * kDigestSize)
        return false;
    for (size_t i = 0; i < kDigestSize; ++i) {
        unsigned byte = 0;
        char pair[3] = {text[2 * i], text[2 * i + 1], '\0'};
        // The digit tests are needed because %2x also takes a sign or a leading space: "+f" would
        // read as 15. A valid pair such as "a7" gives 167.
        if (std::sscanf(pair, "%2x", &byte) != 1 || !std::isxdigit(pair[0]) || !std::isxdigit(pair[1])) return false;
        digest[i] = uint8_t(byte);
    }
    return true;
}

}  // namespace

vltr_rc_t snmp_agent_init(const snmp_agent_config_t* config) {
    if (!config) {
        VLTR_LOG(LOG_ERR, "Missing Mandatory argument");
        return VLTR_ERR_INVALID_ARG;
    }
    // The settings are copied into the call and auto_start travels as the thread's input, so
    // config need not outlive this function. Passing the priority twice sets the preemption
    // threshold equal to it, which leaves normal preemption in place.
    UINT rc = tx_thread_create(&setup_thread, "SNMP: SNMP Agent", setup_entry, ULONG(config->auto_start), setup_stack,
                               sizeof setup_stack, config->sched_params.priority, config->sched_params.priority,
                               config->sched_params.time_slice, TX_AUTO_START);
    BUG_ON(vltr_error(rc));
    return VLTR_OK;
}

vltr_rc_t snmp_agent_start() {
    UINT status = agent_created ? nx_snmp_agent_start(&agent) : NX_PTR_ERROR;
    if (status != NX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "snmp_start failed, status=%u", status);
        return VLTR_ERR_UNSPECIFIED;
    }
    return VLTR_OK;
}

vltr_rc_t snmp_agent_stop() {
    UINT status = agent_created ? nx_snmp_agent_stop(&agent) : NX_PTR_ERROR;
    if (status != NX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "snmp_stop failed, status=%u", status);
        return VLTR_ERR_UNSPECIFIED;
    }
    return VLTR_OK;
}

NX_SNMP_AGENT* snmp_agent_get() { return agent_created ? &agent : nullptr; }

// Admits a request whose community hashes to the configured digest; with none configured,
// nothing is admitted. Neither the community nor the digest is logged.
UINT mib_username_processing(NX_SNMP_AGENT*, UCHAR* username) {
    uint8_t expected[kDigestSize];
    // 1 refuses the request and 0 admits it.
    if (!username || !community_digest(expected)) return 1;
    sha_digest_t got{};
    bool ok = sha_sw_sha256_compute(username, std::strlen(reinterpret_cast<char*>(username)), &got) == VLTR_OK &&
              got.value_size == kDigestSize && crypto_tag_equal(got.value, expected, kDigestSize) != 0;
    std::memset(&got, 0, sizeof got);
    std::memset(expected, 0, sizeof expected);
    return ok ? 0 : 1;
}
