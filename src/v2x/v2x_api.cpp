// The V2X radio service's front-end functions: the checks every implementation needs, then the
// table's slot with its context.
#include "v2x/v2x_api.h"

#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "v2x/v2x_hw_service.h"

namespace {

// Handed to the log together with a function name, so that the shared helpers below can report on
// behalf of the function that called them.
constexpr const char* FILE_NAME = vltr_basename(__FILE__);

// True means missing, the reverse of the check functions below, which return true when the value
// is acceptable. func is the public function's name, so the log shows which call was wrong.
bool object_missing(const void* object, const char* func) {
    if (object) return false;
    VLTR_LOG_AT(LOG_ERR, FILE_NAME, func, "Mandatory function argument is not specified");
    return true;
}

bool interface_check(v2x_if_index_t if_index) {
    if (if_index == WLAN_IF_1 || if_index == WLAN_IF_2) return true;
    VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "Invalid interface index %d", int(if_index));
    return false;
}

// A range test that relies on the order of the enumeration: a new slot value must lie between
// V2X_TIME_SLOT_0 and V2X_TIME_SLOT_EITHER to be accepted.
bool slot_check(v2x_time_slot_t slot) {
    if (slot >= V2X_TIME_SLOT_0 && slot <= V2X_TIME_SLOT_EITHER) return true;
    VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "Invalid slot %d", int(slot));
    return false;
}

bool channel_id_check(const v2x_channel_id_t* channel_id) {
    // Callers pass the address of a member of a request already tested for null, so a null here is
    // a programming error and not a bad argument.
    BUG_ON_TEXT(FILE_NAME, !channel_id, "!channel_id");
    // Also dependent on enumeration order: every operation class from the first to the last named
    // here passes.
    if (channel_id->op_class < V2X_OP_CLASS_US_ITS_5GHZ_SPACING_10MHZ ||
        channel_id->op_class > V2X_OP_CLASS_EUROPE_ITS_5GHZ_SPACING_20MHZ) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "Invalid operation class %d", int(channel_id->op_class));
        return false;
    }
    // Only 0 is refused. Whether the channel exists in the operation class is left to the
    // implementation.
    if (channel_id->channel_num == 0) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "Invalid channel number %d", int(channel_id->channel_num));
        return false;
    }
    return true;
}

bool argument_missing(const void* argument, const char* name, const char* func) {
    if (argument) return false;
    VLTR_LOG_AT(LOG_ERR, FILE_NAME, func, "'%s' is null", name);
    return true;
}

}  // namespace

vltr_rc_t v2x_default_service_get(v2x_service_t** service) { return v2x_hw_service_get(service); }

vltr_rc_t v2x_service_delete(v2x_service_t* service) {
    // A missing object is the caller's mistake and returns an error, while an empty slot in the
    // table is a defect of the implementation and stops at BUG_ON. The object is tested first
    // because the slot is read through it; the functions below keep the same order.
    if (object_missing(service, __func__)) return VLTR_ERR_INVALID_ARG;
    BUG_ON_TEXT(FILE_NAME, !service->service_delete, "!service->service_delete");
    return service->service_delete(service->context);
}

vltr_rc_t v2x_dot4_channel_start(v2x_service_t* service, const v2x_dot4_channel_start_request_t* request,
                                 const vltr_wait_t* wait) {
    if (object_missing(service, __func__)) return VLTR_ERR_INVALID_ARG;
    BUG_ON_TEXT(FILE_NAME, !service->dot4_channel_start_req, "!service->dot4_channel_start_req");
    // The tests run left to right and stop at the first failure, so the request is known to be
    // non-null before its fields are read, and one problem is logged per call.
    if (argument_missing(request, "request", __func__) || !interface_check(request->if_index) ||
        !slot_check(request->time_slot) || !channel_id_check(&request->channel_id))
        return VLTR_ERR_INVALID_ARG;
    // wait goes through unchecked, so what a null means is for the implementation to decide.
    return service->dot4_channel_start_req(service->context, request, wait);
}

vltr_rc_t v2x_dot4_channel_end(v2x_service_t* service, const v2x_dot4_channel_end_request_t* request,
                               const vltr_wait_t* wait) {
    if (object_missing(service, __func__)) return VLTR_ERR_INVALID_ARG;
    BUG_ON_TEXT(FILE_NAME, !service->dot4_channel_end_req, "!service->dot4_channel_end_req");
    // Ending a channel names only the interface and the channel, so no time slot is checked here.
    if (argument_missing(request, "request", __func__) || !interface_check(request->if_index) ||
        !channel_id_check(&request->channel_id))
        return VLTR_ERR_INVALID_ARG;
    return service->dot4_channel_end_req(service->context, request, wait);
}

vltr_rc_t v2x_dot4_channel_end_receive(v2x_service_t* service, v2x_dot4_channel_end_indication_t* indication,
                                       const vltr_wait_t* wait) {
    if (object_missing(service, __func__)) return VLTR_ERR_INVALID_ARG;
    BUG_ON_TEXT(FILE_NAME, !service->dot4_channel_end_ind, "!service->dot4_channel_end_ind");
    // The indication is input as well as output: the caller must set if_index before the call to
    // say which interface it is waiting on.
    if (argument_missing(indication, "indication", __func__) || !interface_check(indication->if_index))
        return VLTR_ERR_INVALID_ARG;
    return service->dot4_channel_end_ind(service->context, indication, wait);
}

vltr_rc_t v2x_socket_create(v2x_service_t* service, v2x_socket_t** socket_ptr, const v2x_socket_config_t* config) {
    if (object_missing(service, __func__)) return VLTR_ERR_INVALID_ARG;
    BUG_ON_TEXT(FILE_NAME, !service->socket_create, "!service->socket_create");
    // socket_ptr and config are not tested here; the implementation behind the slot has to deal
    // with nulls.
    return service->socket_create(service->context, socket_ptr, config);
}

// A socket carries its own function slots and context, so the calls on it need no service
// argument.
vltr_rc_t v2x_socket_delete(v2x_socket_t* socket) {
    if (object_missing(socket, __func__)) return VLTR_ERR_INVALID_ARG;
    BUG_ON_TEXT(FILE_NAME, !socket->socket_delete, "!socket->socket_delete");
    return socket->socket_delete(socket->context);
}

vltr_rc_t v2x_send(v2x_socket_t* socket, const void* data_ptr, size_t data_size, const v2x_send_params_t* params,
                   const vltr_wait_t* wait) {
    if (object_missing(socket, __func__)) return VLTR_ERR_INVALID_ARG;
    BUG_ON_TEXT(FILE_NAME, !socket->send, "!socket->send");
    // Only the socket itself is checked. Data, size and parameters reach the implementation as
    // given, which keeps the decision on empty or missing ones in a single place.
    return socket->send(socket->context, data_ptr, data_size, params, wait);
}

vltr_rc_t v2x_receive(v2x_socket_t* socket, void* data_ptr, size_t* data_size_ptr, v2x_receive_params_t* params,
                      const vltr_wait_t* wait) {
    if (object_missing(socket, __func__)) return VLTR_ERR_INVALID_ARG;
    BUG_ON_TEXT(FILE_NAME, !socket->receive, "!socket->receive");
    // As in v2x_send, the buffer, size and parameter pointers are passed on untested, and the
    // implementation's return code comes back unchanged.
    return socket->receive(socket->context, data_ptr, data_size_ptr, params, wait);
}
