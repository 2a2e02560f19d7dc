/*
 * Offers elliptic-curve verify, sign and multiply-add as requests that a caller sends on a socket
 * and collects later as responses. A request becomes a pool task, which goes to the curve cores
 * through ecc_work_submit or, when the cores cannot take it, straight to the socket's response
 * queue. The receiver takes the oldest completed task, does whatever computation is left in
 * software, copies the answer out and returns the task wiped to the pool. Sockets share one static
 * service and its two pools, so ecc_hw_service_init has to come before sockets are created. A
 * socket's lock guards its state, opening count and queue, and is not held while a point or
 * signature is computed.
 */
#include "tarvel/crypto/ecc_hw_service.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "tarvel/crypto/crypto_ecc.h"
#include "tarvel/crypto/crypto_ecdsa.h"
#include "tarvel/crypto/crypto_wipe.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/platform/vltr_os.h"
#include "tarvel/pool/bpool.h"
#include "tarvel/pool/objpool.h"
#include "tarvel/libc/fw_malloc.h"

namespace {

constexpr const char* MODULE = "ecc_hw_service";
// Shared by the sockets: a task stays taken from ecc_request_send until its response is received
// or its socket is deleted, so uncollected responses use up the pool for everyone.
constexpr size_t ECC_TASK_COUNT = 256;
constexpr size_t ECC_SOCKET_COUNT = 32;

enum ecc_socket_state_t : uint8_t {
    // Zero on purpose of the memset in socket_construct: a freshly constructed socket is closed
    // until ecc_socket_create opens it.
    ECC_SOCKET_STATE_CLOSED = 0,
    ECC_SOCKET_STATE_OPENED = 1,
};

struct ecc_task_t;

}  // namespace

struct ecc_socket {
    ecc_socket_state_t state;
    struct {
        // Completed tasks in order of completion, which may differ from the order of sending since
        // three cores work side by side; the response's context tells the caller which request it
        // answers. Head and tail are both null when the queue is empty.
        ecc_task_t* head;
        ecc_task_t* tail;
    } response_queue;
    // Signalled under lock when a response is queued or the socket is deleted, so a waiter has to
    // check which of the two happened.
    vltr_cond_t response_event;
    vltr_mutex_t lock;
    // Set once at construction; ecc_request_send reaches the task pool through it.
    ecc_service* service;
    // Counts the socket's openings: a task made for an earlier opening never reaches a later
    // owner of the same socket, and a receiver of a deleted socket never waits on its successor.
    uint32_t opening;
};

struct ecc_service {
    vltr_bpool_t task_pool;
    // The pools work inside these areas, so an area may be freed only after its pool is destroyed.
    long* task_pool_memory;
    vltr_objpool_t socket_pool;
    long* socket_pool_memory;
    // Set as the last step of a successful init and cleared by the teardown's memset, after which
    // init may run again.
    bool created;
};

namespace {

// One request from sending to receipt. It has two separate links: work.element belongs to the
// driver's queue, element to the socket's response queue.
struct ecc_task_t {
    ecc_socket* socket;
    uint32_t opening;   // the socket's opening the task belongs to
    bool in_software;   // computed at receipt: a software curve, or operands the cores refused
    // Copied from the request and handed back unchanged in the response.
    ecc_request_context_t context;
    // Embedded rather than pointed to, because the driver's callback gets only the ecc_work
    // pointer and task_of computes the task from it.
    ecc_work work;
    ecc_task_t* element;
};

// The pools' areas: 256 tasks and 32 sockets with their pool headers.
constexpr size_t ECC_TASK_POOL_SIZE = VLTR_BPOOL_AREA_SIZE(sizeof(ecc_task_t), ECC_TASK_COUNT);
// The slot macro counts in longs, so the product is scaled by sizeof(long) to give the byte count
// the allocation needs.
constexpr size_t ECC_SOCKET_POOL_SIZE = ECC_SOCKET_COUNT * VLTR_OBJPOOL_SLOT_LONGS(sizeof(ecc_socket)) * sizeof(long);

ecc_service ecc_service_instance;

// Relies on the cores' three curves being numbered first: 0 to 2 pass, 3 and above are computed in
// software.
bool hardware_curve(ecc_curve_t curve) { return curve <= ECC_CURVE_BRAINPOOL_P256t1; }

bool point_type_valid(ecc_point_type_t type) {
    return type == ECC_POINT_UNCOMPRESSED || type == ECC_POINT_COMPRESSED_LSB_Y_0 ||
           type == ECC_POINT_COMPRESSED_LSB_Y_1;
}

// A task back to the pool, wiped: a SIGN task holds the private key and the nonce.
void task_free(ecc_task_t* task) {
    crypto_wipe(task, sizeof *task);
    vltr_bpool_free(task);
}

// Steps back from the embedded work to its task; valid only for an ecc_work that lives inside an
// ecc_task_t, never for one a caller made on its own.
ecc_task_t* task_of(ecc_work* work) {
    return reinterpret_cast<ecc_task_t*>(reinterpret_cast<char*>(work) - offsetof(ecc_task_t, work));
}

// Prepares a pool slot as a closed socket with an empty queue. The memset also puts opening back
// to 0, so the count tells openings apart only as long as a slot is not constructed again between
// them.
int socket_construct(void* object, void* opaque) {
    auto* socket = static_cast<ecc_socket*>(object);
    std::memset(socket, 0, sizeof *socket);
    socket->service = static_cast<ecc_service*>(opaque);
    vltr_rc_t rc = vltr_mutex_create(&socket->lock, "ECC socket lock");
    if (rc != VLTR_OK) return int(rc);
    rc = vltr_cond_create(&socket->response_event, "ECC socket event");
    if (rc != VLTR_OK) {
        // A failed construction must leave nothing behind, so the mutex made just before is given
        // back.
        vltr_mutex_destroy(&socket->lock);
        return int(rc);
    }
    return VLTR_OK;
}

void socket_destruct(void* object, void*) {
    auto* socket = static_cast<ecc_socket*>(object);
    vltr_cond_destroy(&socket->response_event);
    vltr_mutex_destroy(&socket->lock);
    std::memset(socket, 0, sizeof *socket);
}

// Also unwinds a failed init, so it can meet a pool that was never created and is still all zero
// from init's memset. Pools go before their memory, since the sockets with their locks and events
// live in those areas.
void service_teardown(ecc_service* service) {
    vltr_objpool_destroy(&service->socket_pool);
    vltr_bpool_destroy(&service->task_pool);
    fw::free(service->socket_pool_memory);
    fw::free(service->task_pool_memory);
    std::memset(service, 0, sizeof *service);
}

// Runs on the driver thread for the cores' requests, in the sender for software ones.
void ecc_task_complete(ecc_work* work) {
    BUG_ON(!work);
    ecc_task_t* task = task_of(work);
    ecc_socket* socket = task->socket;
    vltr_mutex_lock(&socket->lock);
    // The socket may have been deleted, or deleted and reopened, while the task was at a core.
    // With a task made in opening 4 and the socket now in opening 5, the state reads opened again
    // and only the count shows that the answer has no receiver; the task is then freed here.
    if (socket->state != ECC_SOCKET_STATE_OPENED || socket->opening != task->opening) {
        vltr_mutex_unlock(&socket->lock);
        task_free(task);
        return;
    }
    task->element = nullptr;
    if (socket->response_queue.tail)
        socket->response_queue.tail->element = task;
    else
        socket->response_queue.head = task;
    socket->response_queue.tail = task;
    vltr_cond_broadcast(&socket->response_event);
    vltr_mutex_unlock(&socket->lock);
}

// Copies the operands so the caller's request need not outlive the send. The nonce of a signature
// is not part of the request: ecc_request_send generates it when the task is meant for a core.
void copy_params(const ecc_request_t& request, ecc_work& work) {
    switch (request.context.request_type) {
    case ECC_REQUEST_TYPE_VERIFY:
        work.params.verify.public_key = request.params.verify.public_key;
        work.params.verify.digest = request.params.verify.digest;
        work.params.verify.signature = request.params.verify.signature;
        break;
    case ECC_REQUEST_TYPE_SIGN:
        work.params.sign.private_key = request.params.sign.private_key;
        work.params.sign.digest = request.params.sign.digest;
        break;
    case ECC_REQUEST_TYPE_PMA:
        work.params.pma.point = request.params.pma.point;
        work.params.pma.multiplier = request.params.pma.multiplier;
        work.params.pma.addend = request.params.pma.addend;
        break;
    }
}

// The response of a completed task; software curves are computed here. The software call's
// code, 0 otherwise.
vltr_rc_t task_finish(ecc_task_t* task, ecc_response_t* response) {
    ecc_work& work = task->work;
    const ecc_curve_t curve = task->context.curve;
    const bool hw = !task->in_software;
    vltr_rc_t rc = VLTR_OK;
    response->context = task->context;
    // Two codes come out of this. The return value reports a failed software call, while
    // response->rc holds the outcome of the request: a core that rejects a signature gives VLTR_OK
    // here and ECC_E_VERIFY_FAILED in the response. Callers need to look at both, and at the
    // result only when response->rc is ECC_OK.
    switch (work.type) {
    case ECC_REQUEST_TYPE_VERIFY:
        if (!hw) {
            ecc_rc_t verdict = ECC_E_UNSPECIFIED;
            rc = ecdsa_digest_verify(curve, &work.params.verify.public_key, &work.params.verify.digest,
                                     &work.params.verify.signature, &verdict);
            if (rc != VLTR_OK) {
                VLTR_LOG_AT(LOG_ERR, MODULE, "ecc_response_receive", "Failed to ECDSA verify (rc=%d)", static_cast<int>(rc));
                // A call that failed reached no verdict, so whatever it may have stored is
                // overridden.
                verdict = ECC_E_UNSPECIFIED;
            }
            work.rc = verdict;
        }
        response->rc = work.rc;
        break;
    case ECC_REQUEST_TYPE_SIGN:
        if (!hw) {
            // Takes no nonce from the task, so one generated for a core that then refused the
            // operands goes unused and is wiped with the task.
            rc = ecdsa_digest_sign(curve, &work.params.sign.private_key, &work.params.sign.digest,
                                   &work.result.signature);
            if (rc != VLTR_OK)
                VLTR_LOG_AT(LOG_ERR, MODULE, "ecc_response_receive", "Failed to ECDSA sign (rc=%d)", static_cast<int>(rc));
            work.rc = rc == VLTR_OK ? ECC_OK : ECC_E_UNSPECIFIED;
        }
        response->rc = work.rc;
        response->result.signature = work.result.signature;
        break;
    case ECC_REQUEST_TYPE_PMA:
        if (!hw) {
            rc = ecc_point_multiply_add(curve, &work.params.pma.point, &work.params.pma.multiplier,
                                        &work.params.pma.addend, &work.result.point);
            if (rc != VLTR_OK)
                VLTR_LOG_AT(LOG_ERR, MODULE, "ecc_response_receive", "Failed to multiply-add ECC point (rc=%d)",
                              static_cast<int>(rc));
            work.rc = rc == VLTR_OK ? ECC_OK : ECC_E_UNSPECIFIED;
        } else if (work.rc == ECC_OK) {
            // The core computed only multiplier·point, so the addend is added here. The product is
            // copied first because result.point is also where the sum is written. If the core
            // failed, this step is skipped and its error code stands.
            const ecc_point_t product = work.result.point;
            rc = ecc_point_add(curve, &work.params.pma.addend, &product, &work.result.point);
            if (rc != VLTR_OK) {
                VLTR_LOG_AT(LOG_ERR, MODULE, "ecc_response_receive", "Failed to add ECC point (rc=%d)", static_cast<int>(rc));
                work.rc = ECC_E_UNSPECIFIED;
            }
        }
        response->rc = work.rc;
        response->result.point = work.result.point;
        break;
    default: BUG();
    }
    return rc;
}

}  // namespace

// Takes no configuration, so a non-null pointer is refused. The cores' driver is not started here:
// ecc_driver_init has to have run before a request on a hardware curve is sent.
vltr_rc_t ecc_hw_service_init(const void* config) {
    if (config) return VLTR_ERR_NOT_SUPPORTED;
    ecc_service* service = &ecc_service_instance;
    // A second init would clear the pools while sockets and tasks still point into them.
    if (service->created) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "ECC service is already created");
        return VLTR_ERR_INVALID_STATE;
    }
    // Starts from all zero, so that a teardown after an early failure sees null pointers for what
    // was not yet allocated.
    std::memset(service, 0, sizeof *service);
    service->task_pool_memory = static_cast<long*>(fw::malloc(ECC_TASK_POOL_SIZE));
    if (!service->task_pool_memory) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Failed to allocate %zu bytes for task pool", ECC_TASK_POOL_SIZE);
        service_teardown(service);
        return VLTR_ERR_NO_MEMORY;
    }
    vltr_rc_t rc = vltr_bpool_create(&service->task_pool, const_cast<char*>("ECC Service Task Pool"),
                                     service->task_pool_memory, sizeof(ecc_task_t), ECC_TASK_COUNT);
    if (rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Failed to create task pool (rc=%d)", static_cast<int>(rc));
        service_teardown(service);
        return rc;
    }
    service->socket_pool_memory = static_cast<long*>(fw::malloc(ECC_SOCKET_POOL_SIZE));
    if (!service->socket_pool_memory) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Failed to allocate %zu bytes for socket pool", ECC_SOCKET_POOL_SIZE);
        service_teardown(service);
        return VLTR_ERR_NO_MEMORY;
    }
    rc = vltr_objpool_create(&service->socket_pool, "ECC Service Socket Pool", service->socket_pool_memory,
                             sizeof(ecc_socket), ECC_SOCKET_COUNT, socket_construct, socket_destruct, service);
    if (rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Failed to create socket pool (rc=%d)", static_cast<int>(rc));
        service_teardown(service);
        return rc;
    }
    service->created = true;
    return VLTR_OK;
}

// Hands out the address of the single static instance without looking at created, so success here
// does not show that the service has been initialised.
vltr_rc_t ecc_hw_service_get(ecc_service_t** service_out) {
    if (!service_out) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "ECC service is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    *service_out = &ecc_service_instance;
    return VLTR_OK;
}

vltr_rc_t ecc_default_service_get(ecc_service_t** service_out) {
    if (!service_out) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "ECC service is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    return ecc_hw_service_get(service_out);
}

// Leaves the shared instance running for its other users; ecc_hw_service_delete is what takes it
// down.
vltr_rc_t ecc_service_delete(ecc_service_t*) { return VLTR_OK; }

// Frees the memory of all sockets and tasks at once. The caller must make sure beforehand that no
// thread uses a socket and that no request is still with the driver, whose work items lie inside
// the task pool.
void ecc_hw_service_delete(ecc_service_t* service) {
    if (service) service_teardown(service);
}

vltr_rc_t ecc_socket_create(ecc_service_t* service, ecc_socket_t** socket_out) {
    if (!service) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "ECC service is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!socket_out) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "ECC socket is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    // Keeps a caller from overwriting, and so losing, a socket it still holds.
    if (*socket_out) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "ECC socket reference must be initialized to NULL");
        return VLTR_ERR_INVALID_ARG;
    }
    void* object = nullptr;
    const vltr_rc_t rc = vltr_objpool_alloc(&service->socket_pool, &object);
    if (rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Socket pool exhausted (rc=%d)", static_cast<int>(rc));
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Failed to allocate socket");
        return rc;
    }
    auto* socket = static_cast<ecc_socket*>(object);
    vltr_mutex_lock(&socket->lock);
    // ecc_socket_delete empties the queue and late completions are dropped, so a response found
    // here would belong to an earlier owner.
    BUG_ON(socket->response_queue.head || socket->response_queue.tail);
    socket->state = ECC_SOCKET_STATE_OPENED;
    // Moves on under the lock, so tasks and receivers of the previous opening no longer match.
    ++socket->opening;
    vltr_mutex_unlock(&socket->lock);
    *socket_out = socket;
    return VLTR_OK;
}

// Closes the socket and discards the responses nobody collected. Tasks still at a core are not in
// this queue; ecc_task_complete frees them when they come back. Receivers blocked on the socket
// are woken and return VLTR_ERR_INVALID_STATE.
vltr_rc_t ecc_socket_delete(ecc_socket_t* socket) {
    if (!socket) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "ECC signing socket is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    vltr_mutex_lock(&socket->lock);
    if (socket->state != ECC_SOCKET_STATE_OPENED) {
        vltr_mutex_unlock(&socket->lock);
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Socket is closed");
        return VLTR_ERR_INVALID_STATE;
    }
    for (ecc_task_t* task = socket->response_queue.head; task;) {
        // Read before task_free, which wipes the link along with the rest of the task.
        ecc_task_t* next = task->element;
        task_free(task);
        task = next;
    }
    socket->response_queue.head = socket->response_queue.tail = nullptr;
    socket->state = ECC_SOCKET_STATE_CLOSED;
    vltr_objpool_free(socket);
    vltr_cond_broadcast(&socket->response_event);
    vltr_mutex_unlock(&socket->lock);
    return VLTR_OK;
}

// Success means only that a response will come: errors of the computation itself show up in
// ecc_response_receive. On any other return no task is left behind and no response follows.
vltr_rc_t ecc_request_send(ecc_socket_t* socket, const ecc_request_t* request, const vltr_wait_t* wait) {
    if (!socket || !request) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    const ecc_curve_t curve = request->context.curve;
    if (curve >= ECC_CURVE_COUNT) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Invalid ECC curve %d", static_cast<int>(curve));
        return VLTR_ERR_INVALID_ARG;
    }
    const ecc_request_type_t type = request->context.request_type;
    // The type later selects the operands to copy and indexes the driver's command table, and
    // task_finish stops the system on an unknown one, so it is settled here.
    if (type > ECC_REQUEST_TYPE_PMA) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Invalid request type %d", static_cast<int>(type));
        return VLTR_ERR_INVALID_ARG;
    }
    // Sending has no wait mode, so even a request to wait forever is refused.
    if (wait) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Unsupported wait type %d", static_cast<int>(wait->wait_type));
        return VLTR_ERR_NOT_SUPPORTED;
    }
    // The cores take a point only as uncompressed or compressed; anything else would stop the
    // driver, so it is refused here (the software curves report it when they compute).
    if (hardware_curve(curve) && type != ECC_REQUEST_TYPE_SIGN) {
        const ecc_point_t& point =
            type == ECC_REQUEST_TYPE_VERIFY ? request->params.verify.public_key : request->params.pma.point;
        if (!point_type_valid(point.point_type)) {
            VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Invalid point type %d", static_cast<int>(point.point_type));
            return VLTR_ERR_INVALID_ARG;
        }
    }
    if (type != ECC_REQUEST_TYPE_PMA) {
        const sha_digest_t& digest =
            type == ECC_REQUEST_TYPE_VERIFY ? request->params.verify.digest : request->params.sign.digest;
        // value_size comes from the caller and says how much of the fixed array counts; a larger
        // value would claim bytes beyond its end.
        if (digest.value_size > sizeof digest.value) {
            VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Invalid digest size %zu (> %zu)", digest.value_size, sizeof digest.value);
            return VLTR_ERR_INVALID_ARG;
        }
    }
    // Only a snapshot is taken. The lock has to be released before the task is handed over,
    // because ecc_task_complete takes it again, in this same thread on the software path. If the
    // socket is deleted in the meantime, the recorded opening no longer matches and the completion
    // drops the task.
    vltr_mutex_lock(&socket->lock);
    const bool opened = socket->state == ECC_SOCKET_STATE_OPENED;
    const uint32_t opening = socket->opening;
    vltr_mutex_unlock(&socket->lock);
    if (!opened) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "ECC socket is closed");
        return VLTR_ERR_INVALID_STATE;
    }
    void* block = nullptr;
    vltr_rc_t rc = vltr_bpool_alloc(&socket->service->task_pool, &block);
    if (rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Failed to allocate task (rc=%d)", static_cast<int>(rc));
        return rc;
    }
    auto* task = static_cast<ecc_task_t*>(block);
    task->socket = socket;
    task->opening = opening;
    task->context = request->context;
    task->element = nullptr;
    task->work.type = type;
    task->work.curve = curve;
    task->work.callback = ecc_task_complete;
    task->work.rc = ECC_OK;
    task->work.element = nullptr;
    copy_params(*request, task->work);
    // Only the cores need the nonce supplied with the work. It is generated straight into the
    // task, so task_free wipes it on every way out.
    if (type == ECC_REQUEST_TYPE_SIGN && hardware_curve(curve)) {
        rc = ecc_generate_private_key(curve, &task->work.params.sign.random);
        if (rc != VLTR_OK) {
            VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Failed to generate a valid ephemeral private key (rc=%d)", static_cast<int>(rc));
            task_free(task);
            return rc;
        }
    }
    // What the cores refuse (an operand out of range, a multiplier of 0 or n) is computed in
    // software at receipt, so both paths give the same answers and errors.
    // The flag is set before the submission: a queued task may complete at once.
    task->in_software = !hardware_curve(curve);
    // Once the submission succeeds the task must not be touched here: the driver may already have
    // completed it, and a receiver may have freed it.
    if (!task->in_software && ecc_work_submit(&task->work) == VLTR_OK) return VLTR_OK;
    task->in_software = true;
    // A refused submission queued nothing, so the task is still the sender's. Calling the callback
    // directly puts it on the response queue uncomputed; task_finish does the work in the
    // receiver.
    task->work.callback(&task->work);
    return VLTR_OK;
}

// Without a wait this polls and returns VLTR_ERR_NOT_READY on an empty queue; with
// VLTR_WAIT_FOREVER it blocks. Timed waits are refused. The receiving thread bears the cost of
// software curves and of the final point addition.
vltr_rc_t ecc_response_receive(ecc_socket_t* socket, ecc_response_t* response, const vltr_wait_t* wait) {
    if (!socket || !response) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (wait && wait->wait_type != VLTR_WAIT_FOREVER) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Unsupported wait type %d", static_cast<int>(wait->wait_type));
        return VLTR_ERR_NOT_SUPPORTED;
    }
    vltr_mutex_lock(&socket->lock);
    const uint32_t opening = socket->opening;
    // The state alone is not enough: a socket deleted and created again during the wait is open,
    // but belongs to someone else.
    auto still_open = [&] { return socket->state == ECC_SOCKET_STATE_OPENED && socket->opening == opening; };
    if (!still_open()) {
        vltr_mutex_unlock(&socket->lock);
        return VLTR_ERR_INVALID_STATE;
    }
    if (!socket->response_queue.head && !wait) {
        vltr_mutex_unlock(&socket->lock);
        return VLTR_ERR_NOT_READY;
    }
    // A loop, since the completion wakes every waiter and another receiver may have taken the one
    // response by the time this one holds the lock.
    while (!socket->response_queue.head) {
        vltr_cond_wait(&socket->response_event, &socket->lock);
        if (!still_open()) {
            vltr_mutex_unlock(&socket->lock);
            return VLTR_ERR_INVALID_STATE;
        }
    }
    ecc_task_t* task = socket->response_queue.head;
    socket->response_queue.head = task->element;
    // Without this the next completion would link its task behind one that has been freed.
    if (!socket->response_queue.head) socket->response_queue.tail = nullptr;
    // Released before the computation, so that the driver thread can deliver further answers to
    // this socket without waiting for it.
    vltr_mutex_unlock(&socket->lock);
    const vltr_rc_t rc = task_finish(task, response);
    task_free(task);
    return rc;
}
