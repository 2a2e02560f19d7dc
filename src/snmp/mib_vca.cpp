// The VCA variables: each accessor forwards to the hook an application installs.

#include "snmp/mib_system.h"
#include "tarvel/log/log.h"

// Gives each VCA variable a get and a set function that hands its arguments to a replaceable
// function pointer. The pointers start out null, and until an application installs a hook a get
// reports success without writing a value, while a set reports VLTR_ERR_NOT_SUPPORTED. The pointer
// is read again at each call, so a hook installed later takes effect from the next call on. Only
// the setter for TX enabling does more than forward: it first asks the radio's diversity source
// whether the request is allowed.
vltr_rc_t (*mib_get_vcaBsmRxEnabled_ptr)(mib_service_t*, int*) = nullptr;
vltr_rc_t (*mib_set_vcaBsmRxEnabled_ptr)(mib_service_t*, int) = nullptr;
vltr_rc_t (*mib_get_vcaLogMode_ptr)(mib_service_t*, mib_vcaLogMode_t*) = nullptr;
vltr_rc_t (*mib_set_vcaLogMode_ptr)(mib_service_t*, mib_vcaLogMode_t) = nullptr;
vltr_rc_t (*mib_get_vcaTxPeriod_ptr)(mib_service_t*, int, uint32_t*) = nullptr;
vltr_rc_t (*mib_set_vcaTxPeriod_ptr)(mib_service_t*, int, uint32_t) = nullptr;
vltr_rc_t (*mib_get_vcaFrameLen_ptr)(mib_service_t*, int, uint32_t*) = nullptr;
vltr_rc_t (*mib_set_vcaFrameLen_ptr)(mib_service_t*, int, uint32_t) = nullptr;
vltr_rc_t (*mib_get_vcaTxEnabled_ptr)(mib_service_t*, int, int*) = nullptr;
vltr_rc_t (*mib_set_vcaTxEnabled_ptr)(mib_service_t*, int, int) = nullptr;
vltr_rc_t (*mib_get_vcaConfigSaveStatus_ptr)(mib_service_t*, mib_ConfigSaveStatus_t*) = nullptr;
vltr_rc_t (*mib_set_vcaConfigSaveStatus_ptr)(mib_service_t*, mib_ConfigSaveStatus_t) = nullptr;

namespace {

// A getter without hook leaves the value as it was; a setter without one supports nothing.
template <typename Hook, typename... Args>
vltr_rc_t get_through(Hook hook, Args... args) {
    // The caller sees VLTR_OK both after a hook's success and without a hook, so it must
    // initialise the variable behind the pointer before calling.
    return hook ? hook(args...) : VLTR_OK;
}
// The hook arrives by value, so the null test and the call use the same pointer even if the global
// one is changed in between.
template <typename Hook, typename... Args>
vltr_rc_t set_through(Hook hook, Args... args) {
    return hook ? hook(args...) : VLTR_ERR_NOT_SUPPORTED;
}

}  // namespace

vltr_rc_t mib_get_vcaBsmRxEnabled(mib_service_t* s, int* v) { return get_through(mib_get_vcaBsmRxEnabled_ptr, s, v); }
vltr_rc_t mib_set_vcaBsmRxEnabled(mib_service_t* s, int v) { return set_through(mib_set_vcaBsmRxEnabled_ptr, s, v); }
vltr_rc_t mib_get_vcaLogMode(mib_service_t* s, mib_vcaLogMode_t* v) { return get_through(mib_get_vcaLogMode_ptr, s, v); }
vltr_rc_t mib_set_vcaLogMode(mib_service_t* s, mib_vcaLogMode_t v) { return set_through(mib_set_vcaLogMode_ptr, s, v); }
vltr_rc_t mib_get_vcaTxPeriod(mib_service_t* s, int i, uint32_t* v) { return get_through(mib_get_vcaTxPeriod_ptr, s, i, v); }
vltr_rc_t mib_set_vcaTxPeriod(mib_service_t* s, int i, uint32_t v) { return set_through(mib_set_vcaTxPeriod_ptr, s, i, v); }
vltr_rc_t mib_get_vcaFrameLen(mib_service_t* s, int i, uint32_t* v) { return get_through(mib_get_vcaFrameLen_ptr, s, i, v); }
vltr_rc_t mib_set_vcaFrameLen(mib_service_t* s, int i, uint32_t v) { return set_through(mib_set_vcaFrameLen_ptr, s, i, v); }
vltr_rc_t mib_get_vcaTxEnabled(mib_service_t* s, int i, int* v) { return get_through(mib_get_vcaTxEnabled_ptr, s, i, v); }
vltr_rc_t mib_get_vcaConfigSaveStatus(mib_service_t* s, mib_ConfigSaveStatus_t* v) {
    return get_through(mib_get_vcaConfigSaveStatus_ptr, s, v);
}
vltr_rc_t mib_set_vcaConfigSaveStatus(mib_service_t* s, mib_ConfigSaveStatus_t v) {
    return set_through(mib_set_vcaConfigSaveStatus_ptr, s, v);
}

vltr_rc_t mib_set_vcaTxEnabled(mib_service_t* s, int i, int v) {
    // Interface 1 and every disabling request skip the query, so they work with no diversity
    // source installed. With diversity on, i = 2 and v = 1 ends in VLTR_ERR_INVALID_STATE before
    // the hook is reached, while i = 2 and v = 0 goes through.
    if (i > 1 && v != 0) {
        // Without the radio's answer the rule cannot be checked: nothing is enabled.
        int diversity = 0;
        vltr_rc_t rc = mib_system_sources.tx_diversity_enabled ? mib_system_sources.tx_diversity_enabled(s, &diversity)
                                                               : VLTR_ERR_NOT_SUPPORTED;
        // The source's own code goes back to the caller, so a failed query can be told apart from
        // a refusal by the rule.
        if (rc != VLTR_OK) return rc;
        if (diversity) {
            VLTR_LOG(LOG_ERR,
                     "Cannot enable vca TX on interface other than 1 when wlanTxDiversityEnabled set to true");
            return VLTR_ERR_INVALID_STATE;
        }
    }
    return set_through(mib_set_vcaTxEnabled_ptr, s, i, v);
}
