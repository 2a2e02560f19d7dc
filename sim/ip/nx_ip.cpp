// Packet pools and IP instances: the instance's thread drives its network driver through the
// attach, initialise and enable requests and then serves the driver's deferred processing.

#include <cstring>

#include "nx_api.h"
#include "nx_udp.h"
#include "packet_stack.h"
#include "sim_ip.h"

namespace {

constexpr ULONG kDeferredEvent = 0x1;
constexpr ULONG kReadyEvent = 0x2;   // driver initialised and enabled
constexpr ULONG kUdpEvent = sim::ip::kUdpReceiveEvent;

// Head of a circular list linked by nx_ip_created_next: the last instance points back to this one,
// so a walk must stop on meeting the head again, not on null.
NX_IP* g_created_ips = nullptr;

// Pool blocks: the packet header, then the payload area, rounded to whole words.
ULONG block_size(ULONG payload_size) {
    // Both parts are rounded up to multiples of 16, so a payload of 100 takes 112 bytes.
    // nx_packet_allocate computes the payload's start with the same header rounding; the two must
    // change together.
    ULONG header = (sizeof(NX_PACKET) + 15) & ~ULONG{15};
    return header + ((payload_size + 15) & ~ULONG{15});
}

// Runs the driver's entry in the calling thread. A caller that has command-specific fields to pass
// brings its own request; the common fields are overwritten here either way. The status starts as
// a failure, so a driver that leaves a command unanswered reports NX_NOT_SUCCESSFUL.
UINT driver_request(NX_IP* ip, NX_INTERFACE* iface, UINT command, NX_IP_DRIVER* req = nullptr) {
    NX_IP_DRIVER local{};
    NX_IP_DRIVER& r = req ? *req : local;
    r.nx_ip_driver_command = command;
    r.nx_ip_driver_status = NX_NOT_SUCCESSFUL;
    r.nx_ip_driver_ptr = ip;
    r.nx_ip_driver_interface = iface;
    iface->nx_interface_link_driver_entry(&r);
    return r.nx_ip_driver_status;
}

void ip_thread_entry(ULONG arg) {
    auto* ip = reinterpret_cast<NX_IP*>(arg);
    for (auto& iface : ip->nx_ip_interface) {
        if (!iface.nx_interface_valid || !iface.nx_interface_link_driver_entry) continue;
        driver_request(ip, &iface, NX_INTERFACE_ATTACH);
        // A driver that fails to initialise is not enabled, and the loop goes on with the next
        // interface.
        if (driver_request(ip, &iface, NX_LINK_INITIALIZE) != NX_SUCCESS) continue;
        driver_request(ip, &iface, NX_LINK_ENABLE);
    }
    // Raised after the pass whatever the drivers answered, so that a thread waiting in
    // nx_ip_interface_status_check is let go; the link state is reported there separately.
    tx_event_flags_set(&ip->nx_ip_events, kReadyEvent, TX_OR);
    for (;;) {
        ULONG got = 0;
        // Clears the flags it returns, so several requests made before the thread runs are served
        // by one pass. kReadyEvent is not in the mask and therefore stays set.
        tx_event_flags_get(&ip->nx_ip_events, kDeferredEvent | kUdpEvent, TX_OR_CLEAR, &got, TX_WAIT_FOREVER);
        if (got & kUdpEvent) sim::ip::udp_notify_serve(ip);
        if (!(got & kDeferredEvent)) continue;
        // The flag does not say which interface asked, so all drivers in use get the request.
        for (auto& iface : ip->nx_ip_interface) {
            if (!iface.nx_interface_valid || !iface.nx_interface_link_driver_entry) continue;
            driver_request(ip, &iface, NX_LINK_DEFERRED_PROCESSING);
        }
        ip->nx_ip_driver_deferred_count++;
    }
}

// The range test must come before the subscript. A null instance yields false too, which is why
// callers test ip first when they want to report NX_PTR_ERROR instead of NX_INVALID_INTERFACE.
bool valid_interface(NX_IP* ip, UINT index) {
    return ip && index < NX_MAX_PHYSICAL_INTERFACES && ip->nx_ip_interface[index].nx_interface_valid;
}

}  // namespace

// Forgets the created instances without stopping their threads or touching their storage.
VOID _nx_system_initialize(VOID) { g_created_ips = nullptr; }
VOID nx_system_initialize(VOID) { _nx_system_initialize(); }

UINT nx_packet_pool_create(NX_PACKET_POOL* pool, const CHAR* name, ULONG payload_size, VOID* memory,
                           ULONG memory_size) {
    if (!pool || !memory) return NX_PTR_ERROR;
    // The memory must hold at least one whole block, header included, not just one payload.
    if (payload_size == 0 || memory_size < block_size(payload_size)) return NX_SIZE_ERROR;
    std::memset(pool, 0, sizeof *pool);
    pool->nx_packet_pool_name = const_cast<CHAR*>(name);
    pool->nx_packet_pool_payload_size = payload_size;
    UINT rc = tx_block_pool_create(&pool->nx_packet_pool_blocks, const_cast<CHAR*>(name),
                                   block_size(payload_size), memory, memory_size);
    if (rc != TX_SUCCESS) return NX_POOL_ERROR;
    pool->nx_packet_pool_total = pool->nx_packet_pool_blocks.tx_block_pool_total;
    pool->nx_packet_pool_available = pool->nx_packet_pool_total;
    // Set last: a pool whose creation failed keeps the zero from the memset, and
    // nx_packet_allocate refuses it.
    pool->nx_packet_pool_id = 0x5041434Bu;
    return NX_SUCCESS;
}

// packet_type is the number of payload bytes kept free in front of the data for headers: 16 in a
// payload of 100 leaves 84 for data. It may equal the payload size, which leaves none.
UINT nx_packet_allocate(NX_PACKET_POOL* pool, NX_PACKET** packet_ptr, ULONG packet_type, ULONG wait_option) {
    if (!pool || !packet_ptr || pool->nx_packet_pool_id != 0x5041434Bu) return NX_PTR_ERROR;
    if (packet_type > pool->nx_packet_pool_payload_size) return NX_OPTION_ERROR;
    void* block = nullptr;
    // The first try never waits, even for a caller that may, so that an empty pool is counted
    // before the thread suspends. A call that then waits adds to both counts.
    if (tx_block_allocate(&pool->nx_packet_pool_blocks, &block, TX_NO_WAIT) != TX_SUCCESS) {
        pool->nx_packet_pool_empty_requests++;
        if (wait_option == NX_NO_WAIT) return NX_NO_PACKET;
        pool->nx_packet_pool_empty_suspensions++;
        if (UINT rc = tx_block_allocate(&pool->nx_packet_pool_blocks, &block, wait_option); rc != TX_SUCCESS) {
            return rc == TX_WAIT_ABORTED ? NX_WAIT_ABORTED : NX_NO_PACKET;   // a wait ended by tx_thread_wait_abort
        }
    }
    auto* p = static_cast<NX_PACKET*>(block);
    // Clears the header alone; the payload area still holds whatever its last user left there.
    std::memset(p, 0, sizeof *p);
    p->nx_packet_pool_owner = pool;
    p->nx_packet_data_start = static_cast<UCHAR*>(block) + ((sizeof(NX_PACKET) + 15) & ~size_t{15});
    p->nx_packet_data_end = p->nx_packet_data_start + pool->nx_packet_pool_payload_size;
    p->nx_packet_prepend_ptr = p->nx_packet_data_start + packet_type;
    p->nx_packet_append_ptr = p->nx_packet_prepend_ptr;
    pool->nx_packet_pool_available = pool->nx_packet_pool_blocks.tx_block_pool_available;
    *packet_ptr = p;
    return NX_SUCCESS;
}

// The packet keeps its owner when released: the block pool refuses a block that is not lent
// out, and the owner counts that as an invalid release.
UINT nx_packet_release(NX_PACKET* packet) {
    if (!packet || !packet->nx_packet_pool_owner) return NX_PTR_ERROR;
    while (packet) {
        // Read before the release: once the block is back in the pool, another thread can take it
        // and overwrite the link.
        NX_PACKET* next = packet->nx_packet_next;
        NX_PACKET_POOL* pool = packet->nx_packet_pool_owner;
        if (!pool) return NX_INVALID_PACKET;
        // A refused block ends the walk. The packets ahead of it in the chain have already gone
        // back to their pools.
        if (tx_block_release(packet) != TX_SUCCESS) {
            pool->nx_packet_pool_invalid_releases++;
            return NX_PTR_ERROR;
        }
        pool->nx_packet_pool_available = pool->nx_packet_pool_blocks.tx_block_pool_available;
        packet = next;
    }
    return NX_SUCCESS;
}

UINT nx_packet_pool_info_get(NX_PACKET_POOL* pool, ULONG* total, ULONG* free_packets, ULONG* empty_requests,
                             ULONG* empty_suspensions, ULONG* invalid_releases) {
    if (!pool || pool->nx_packet_pool_id != 0x5041434Bu) return NX_PTR_ERROR;
    // The free count is read from the block pool itself, not from the copy that allocate and
    // release keep in nx_packet_pool_available.
    const ULONG values[] = {pool->nx_packet_pool_total, pool->nx_packet_pool_blocks.tx_block_pool_available,
                            pool->nx_packet_pool_empty_requests, pool->nx_packet_pool_empty_suspensions,
                            pool->nx_packet_pool_invalid_releases};
    ULONG* outs[] = {total, free_packets, empty_requests, empty_suspensions, invalid_releases};
    for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i)
        if (outs[i]) *outs[i] = values[i];
    return NX_SUCCESS;
}

UINT nx_packet_transmit_release(NX_PACKET* packet) { return nx_packet_release(packet); }

UINT nx_packet_pool_delete(NX_PACKET_POOL* pool) {
    if (!pool || pool->nx_packet_pool_id != 0x5041434Bu) return NX_PTR_ERROR;
    if (tx_block_pool_delete(&pool->nx_packet_pool_blocks) != TX_SUCCESS) return NX_POOL_ERROR;
    // Clearing the mark makes later allocations and queries on this pool fail with NX_PTR_ERROR.
    // If the block pool refuses deletion, the mark stays.
    pool->nx_packet_pool_id = 0;
    return NX_SUCCESS;
}

// Fills the room left in the chain's last packet, then new packets from pool. With payloads of 100
// and 30 bytes of room, 250 bytes need three more packets and are copied as 30, 100, 100 and 20.
UINT nx_packet_data_append(NX_PACKET* packet, VOID* data, ULONG size, NX_PACKET_POOL* pool, ULONG wait_option) {
    if (!packet || !data || !pool) return NX_PTR_ERROR;
    NX_PACKET* last = packet;
    while (last->nx_packet_next) last = last->nx_packet_next;
    // Take every packet the data needs first, so that a failure appends nothing.
    ULONG room = ULONG(last->nx_packet_data_end - last->nx_packet_append_ptr);
    NX_PACKET* added = nullptr;
    NX_PACKET** tail = &added;
    // Counting a full payload for each new packet relies on NX_RECEIVE_PACKET leaving no headroom.
    // wait_option applies to each allocation separately, not to the call as a whole.
    for (ULONG have = room; have < size; have += pool->nx_packet_pool_payload_size) {
        NX_PACKET* p = nullptr;
        if (UINT rc = nx_packet_allocate(pool, &p, NX_RECEIVE_PACKET, wait_option); rc != NX_SUCCESS) {
            // The packets taken so far are already linked to each other, so one release returns
            // them all; the caller's chain has not been touched yet.
            if (added) nx_packet_release(added);
            return rc;
        }
        *tail = p;
        tail = &p->nx_packet_next;
    }
    // Null when the data fits in the last packet, which leaves the chain as it was.
    last->nx_packet_next = added;
    const auto* from = static_cast<const UCHAR*>(data);
    for (NX_PACKET* p = last; p && size; p = p->nx_packet_next) {
        ULONG n = ULONG(p->nx_packet_data_end - p->nx_packet_append_ptr);
        if (n > size) n = size;
        std::memcpy(p->nx_packet_append_ptr, from, n);
        p->nx_packet_append_ptr += n;
        from += n;
        size -= n;
        // The first packet's length stands for the whole chain; the added packets keep a length of
        // zero.
        packet->nx_packet_length += n;
    }
    return NX_SUCCESS;
}

// Copies the whole chain, measuring each packet by its prepend and append pointers and not by
// nx_packet_length. The buffer's size is not passed in, so the caller must provide room for all of
// the chain's data.
UINT nx_packet_data_retrieve(NX_PACKET* packet, VOID* buffer, ULONG* copied) {
    if (!packet || !buffer || !copied) return NX_PTR_ERROR;
    auto* to = static_cast<UCHAR*>(buffer);
    ULONG total = 0;
    for (NX_PACKET* p = packet; p; p = p->nx_packet_next) {
        ULONG n = ULONG(p->nx_packet_append_ptr - p->nx_packet_prepend_ptr);
        std::memcpy(to + total, p->nx_packet_prepend_ptr, n);
        total += n;
    }
    *copied = total;
    return NX_SUCCESS;
}

// Prepares the instance completely before starting its thread, then links it into the created
// ring. Arguments and address are checked before the memset, so a call refused for these leaves an
// existing instance as it was.
UINT nx_ip_create(NX_IP* ip, const CHAR* name, ULONG ip_address, ULONG network_mask, NX_PACKET_POOL* pool,
                  VOID (*driver)(NX_IP_DRIVER*), VOID* memory_ptr, ULONG memory_size, UINT priority) {
    if (!ip || !pool || !driver || !memory_ptr) return NX_PTR_ERROR;
    if (priority >= TX_MAX_PRIORITIES) return NX_OPTION_ERROR;
    // The instance is the unit's address on the host: it must be one the host can bind.
    if (!sim::ip::address_is_local(uint32_t(ip_address))) return NX_IP_ADDRESS_ERROR;
    // An instance created again (tests reuse one) keeps its place in the created ring.
    NX_IP* kept_next = nullptr;
    for (NX_IP* p = g_created_ips; p; p = p->nx_ip_created_next) {
        if (p == ip) {
            // Must be saved before the memset below wipes it. Without it the ring would be cut at
            // this instance, and walks over it would run into null.
            kept_next = ip->nx_ip_created_next;
            break;
        }
        if (p->nx_ip_created_next == g_created_ips) break;
    }
    std::memset(ip, 0, sizeof *ip);
    ip->nx_ip_created_next = kept_next;
    ip->nx_ip_name = const_cast<CHAR*>(name);
    ip->nx_ip_default_packet_pool = pool;
    NX_INTERFACE& i0 = ip->nx_ip_interface[0];
    i0.nx_interface_name = "PRI";
    i0.nx_interface_valid = 1;
    i0.nx_interface_ip_instance = ip;
    i0.nx_interface_ip_address = ip_address;
    i0.nx_interface_ip_network_mask = network_mask;
    i0.nx_interface_ip_mtu_size = NX_IP_DEFAULT_MTU;
    i0.nx_interface_link_driver_entry = driver;
    // The flags have to exist before the thread does: ip_thread_entry sets and waits on them, and
    // TX_AUTO_START lets it run before tx_thread_create returns.
    if (tx_event_flags_create(&ip->nx_ip_events, const_cast<CHAR*>(name)) != TX_SUCCESS) return NX_NOT_SUCCESSFUL;
    if (tx_mutex_create(&ip->nx_ip_protection, const_cast<CHAR*>(name), TX_INHERIT) != TX_SUCCESS)
        return NX_NOT_SUCCESSFUL;
    if (tx_thread_create(&ip->nx_ip_thread, name, ip_thread_entry, reinterpret_cast<ULONG>(ip), memory_ptr,
                         memory_size, priority, priority, TX_NO_TIME_SLICE, TX_AUTO_START) != TX_SUCCESS)
        return NX_NOT_SUCCESSFUL;
    // Marks an instance whose objects were all created; nx_ip_driver_direct_command refuses one
    // without it.
    ip->nx_ip_id = 0x49502020u;
    // The created list is a ring in the order of creation.
    if (!kept_next && !g_created_ips) {
        // A single instance points to itself, which keeps the stop condition of the ring walks
        // valid.
        ip->nx_ip_created_next = ip;
        g_created_ips = ip;
    } else if (!kept_next) {
        // Finds the instance that points back to the head and inserts the new one behind it. A
        // re-created instance skips both branches, as its neighbours still point to it.
        NX_IP* last = g_created_ips;
        while (last->nx_ip_created_next != g_created_ips) last = last->nx_ip_created_next;
        last->nx_ip_created_next = ip;
        ip->nx_ip_created_next = g_created_ips;
    }
    return NX_SUCCESS;
}

UINT nx_ip_gateway_address_set(NX_IP* ip, ULONG address) {
    if (!ip) return NX_PTR_ERROR;
    // The gateway must be on the network of one of the instance's interfaces.
    bool reachable = address == 0;
    for (const NX_INTERFACE& i : ip->nx_ip_interface)
        reachable = reachable || (i.nx_interface_valid && (address & i.nx_interface_ip_network_mask) ==
                                                              (i.nx_interface_ip_address & i.nx_interface_ip_network_mask));
    if (!reachable) return NX_IP_ADDRESS_ERROR;
    ip->nx_ip_gateway_address = address;
    return NX_SUCCESS;
}

UINT nx_ip_gateway_address_get(NX_IP* ip, ULONG* address) {
    if (!ip || !address) return NX_PTR_ERROR;
    // Zero means that no gateway is set; the caller's variable is then left alone.
    if (ip->nx_ip_gateway_address == 0) return NX_NOT_FOUND;
    *address = ip->nx_ip_gateway_address;
    return NX_SUCCESS;
}

UINT nx_ip_address_get(NX_IP* ip, ULONG* address, ULONG* mask) {
    if (!ip || !address || !mask) return NX_PTR_ERROR;
    *address = ip->nx_ip_interface[0].nx_interface_ip_address;
    *mask = ip->nx_ip_interface[0].nx_interface_ip_network_mask;
    return NX_SUCCESS;
}

namespace {
// Sets the given flag of the instance on the first call and answers NX_ALREADY_ENABLED afterwards.
// The ping and statistics calls test these flags and return NX_NOT_ENABLED without them.
UINT enable_once(NX_IP* ip, UINT NX_IP::*flag) {
    if (!ip) return NX_PTR_ERROR;
    if (ip->*flag) return NX_ALREADY_ENABLED;
    ip->*flag = 1;
    return NX_SUCCESS;
}
}  // namespace

UINT nx_arp_enable(NX_IP* ip, VOID* memory, ULONG size) {
    if (!ip || !memory) return NX_PTR_ERROR;
    if (size < 64) return NX_SIZE_ERROR;
    UINT rc = enable_once(ip, &NX_IP::nx_ip_arp_enabled);
    // A repeated enable leaves the first cache area in place. Just the pointer is stored, so the
    // memory must stay valid as long as the instance may use it.
    if (rc == NX_SUCCESS) {
        ip->nx_ip_arp_cache_memory = memory;
        ip->nx_ip_arp_cache_size = size;
    }
    return rc;
}
UINT nx_icmp_enable(NX_IP* ip) { return enable_once(ip, &NX_IP::nx_ip_icmp_enabled); }
UINT nx_udp_enable(NX_IP* ip) { return enable_once(ip, &NX_IP::nx_ip_udp_enabled); }
UINT nx_tcp_enable(NX_IP* ip) { return enable_once(ip, &NX_IP::nx_ip_tcp_enabled); }

UINT nx_ip_interface_mtu_set(NX_IP* ip, UINT index, ULONG mtu) {
    if (!ip) return NX_PTR_ERROR;
    if (!valid_interface(ip, index)) return NX_INVALID_INTERFACE;
    if (mtu < 576) return NX_INVALID_PARAMETERS;   // the smallest datagram every host takes
    ip->nx_ip_interface[index].nx_interface_ip_mtu_size = mtu;
    return NX_SUCCESS;
}

UINT nx_ip_interface_mtu_get(NX_IP* ip, UINT index, ULONG* mtu) {
    if (!ip || !mtu) return NX_PTR_ERROR;
    if (!valid_interface(ip, index)) return NX_INVALID_INTERFACE;
    *mtu = ip->nx_ip_interface[index].nx_interface_ip_mtu_size;
    return NX_SUCCESS;
}

UINT nx_ip_interface_physical_address_set(NX_IP* ip, UINT index, ULONG msw, ULONG lsw, UINT update_driver) {
    if (!ip) return NX_PTR_ERROR;
    if (!valid_interface(ip, index)) return NX_INVALID_INTERFACE;
    NX_INTERFACE& iface = ip->nx_ip_interface[index];
    // The driver is asked first, so that a refusal leaves the recorded address unchanged. Without
    // update_driver the record changes and the driver is not told.
    if (update_driver) {
        NX_IP_DRIVER req{};
        req.nx_ip_driver_physical_address_msw = msw;
        req.nx_ip_driver_physical_address_lsw = lsw;
        if (driver_request(ip, &iface, NX_LINK_SET_PHYSICAL_ADDRESS, &req) != NX_SUCCESS) return NX_NOT_SUCCESSFUL;
    }
    iface.nx_interface_physical_address_msw = msw;
    iface.nx_interface_physical_address_lsw = lsw;
    return NX_SUCCESS;
}

UINT nx_ip_interface_physical_address_get(NX_IP* ip, UINT index, ULONG* msw, ULONG* lsw) {
    if (!ip || !msw || !lsw) return NX_PTR_ERROR;
    if (!valid_interface(ip, index)) return NX_INVALID_INTERFACE;
    *msw = ip->nx_ip_interface[index].nx_interface_physical_address_msw;
    *lsw = ip->nx_ip_interface[index].nx_interface_physical_address_lsw;
    return NX_SUCCESS;
}

// Takes the first free slot after the primary's. It makes no driver request itself: attach,
// initialise and enable come from the single start-up pass of ip_thread_entry, so an interface
// must be in place before that pass reaches its slot.
UINT nx_ip_interface_attach(NX_IP* ip, const CHAR* name, ULONG address, ULONG mask, VOID (*driver)(NX_IP_DRIVER*)) {
    if (!ip || !driver) return NX_PTR_ERROR;
    for (UINT i = 1; i < NX_MAX_PHYSICAL_INTERFACES; i++) {
        NX_INTERFACE& iface = ip->nx_ip_interface[i];
        if (iface.nx_interface_valid) continue;
        // Wipes what an earlier use of the slot may have left, such as a physical address or link
        // state.
        iface = NX_INTERFACE{};
        iface.nx_interface_name = name;
        iface.nx_interface_valid = 1;
        iface.nx_interface_index = UCHAR(i);
        iface.nx_interface_ip_instance = ip;
        iface.nx_interface_ip_address = address;
        iface.nx_interface_ip_network_mask = mask;
        iface.nx_interface_ip_mtu_size = NX_IP_DEFAULT_MTU;
        iface.nx_interface_link_driver_entry = driver;
        sim::ip::stack::start();   // a secondary interface's packets go to the packet stack
        return NX_SUCCESS;
    }
    return NX_NO_MORE_ENTRIES;
}

UINT nx_ip_interface_address_set(NX_IP* ip, UINT index, ULONG address, ULONG mask) {
    if (!ip) return NX_PTR_ERROR;
    if (!valid_interface(ip, index)) return NX_INVALID_INTERFACE;
    // Applies to the primary alone, whose address the host sockets bind. Other interfaces may have
    // addresses unknown to the host, because their packets go through the packet stack.
    if (index == 0 && !sim::ip::address_is_local(uint32_t(address))) return NX_IP_ADDRESS_ERROR;
    ip->nx_ip_interface[index].nx_interface_ip_address = address;
    ip->nx_ip_interface[index].nx_interface_ip_network_mask = mask;
    return NX_SUCCESS;
}

UINT nx_ip_interface_status_check(NX_IP* ip, UINT index, ULONG needed, ULONG* actual, ULONG wait_option) {
    if (!ip || !actual) return NX_PTR_ERROR;
    if (!valid_interface(ip, index)) return NX_INVALID_INTERFACE;
    ULONG got = 0;
    // The wait is for the start-up pass only; the link state is sampled once afterwards, not
    // waited for. TX_OR leaves the flag set for other callers, and a time-out leaves got at 0.
    tx_event_flags_get(&ip->nx_ip_events, kReadyEvent, TX_OR, &got, wait_option);
    *actual = ((got & kReadyEvent) ? NX_IP_INITIALIZE_DONE : 0) |
              (ip->nx_ip_interface[index].nx_interface_link_up ? NX_IP_LINK_ENABLED : 0);
    *actual &= needed;
    // Succeeds when all the needed bits are present. With both asked for and the link down, actual
    // holds NX_IP_INITIALIZE_DONE and the call fails.
    return *actual == needed ? NX_SUCCESS : NX_NOT_SUCCESSFUL;
}

UINT nx_ip_interface_info_get(NX_IP* ip, UINT index, CHAR** name, ULONG* address, ULONG* mask, ULONG* mtu, ULONG* msw,
                              ULONG* lsw) {
    if (!ip) return NX_PTR_ERROR;
    if (!valid_interface(ip, index)) return NX_INVALID_INTERFACE;
    const NX_INTERFACE& i = ip->nx_ip_interface[index];
    if (name) *name = const_cast<CHAR*>(i.nx_interface_name);
    if (address) *address = i.nx_interface_ip_address;
    if (mask) *mask = i.nx_interface_ip_network_mask;
    if (mtu) *mtu = i.nx_interface_ip_mtu_size;
    if (msw) *msw = i.nx_interface_physical_address_msw;
    if (lsw) *lsw = i.nx_interface_physical_address_lsw;
    return NX_SUCCESS;
}

// Passes a command to the primary interface's driver in the caller's thread. The driver's status
// is returned as it stands, and return_value is handed over for a result.
UINT nx_ip_driver_direct_command(NX_IP* ip, UINT command, ULONG* return_value) {
    if (!ip || ip->nx_ip_id != 0x49502020u) return NX_PTR_ERROR;
    NX_INTERFACE& primary = ip->nx_ip_interface[0];
    if (!primary.nx_interface_valid || !primary.nx_interface_link_driver_entry) return NX_INVALID_INTERFACE;
    NX_IP_DRIVER request{};
    request.nx_ip_driver_return_ptr = return_value;
    return driver_request(ip, &primary, command, &request);
}

VOID _nx_ip_driver_deferred_processing(NX_IP* ip) {
    // Just raises the flag: the driver's work is done later by the instance's thread, which
    // answers with NX_LINK_DEFERRED_PROCESSING.
    if (ip) tx_event_flags_set(&ip->nx_ip_events, kDeferredEvent, TX_OR);
}

UINT sim::ip::interface_send(NX_IP* ip, NX_INTERFACE* iface, NX_PACKET* packet, ULONG msw, ULONG lsw) {
    NX_IP_DRIVER request{};
    request.nx_ip_driver_packet = packet;
    request.nx_ip_driver_physical_address_msw = msw;
    request.nx_ip_driver_physical_address_lsw = lsw;
    return driver_request(ip, iface, NX_LINK_PACKET_SEND, &request);
}

namespace {
// The end of the road for a packet nobody takes: counted as received, then released with its
// contents unread. It is released even when there is no instance to count it.
void deliver(NX_IP* ip, NX_PACKET* p) {
    if (ip) ip->nx_ip_packets_received++;
    if (p) nx_packet_release(p);
}
}  // namespace

// The primary interface's traffic rides on host sockets; the other interfaces' packets go to
// the packet stack.
VOID _nx_ip_packet_deferred_receive(NX_IP* ip, NX_PACKET* p) {
    // True means that the stack has taken the packet over, so p must not be used or released here
    // afterwards. On false it still belongs to this function, and deliver releases it.
    if (ip && p && sim::ip::stack::receive(ip, p)) {
        ip->nx_ip_packets_received++;
        return;
    }
    deliver(ip, p);
}
VOID _nx_ip_packet_receive(NX_IP* ip, NX_PACKET* p) {
    // A packet that names no interface is taken as the primary's; this must be settled before the
    // stack is offered the packet.
    if (ip && p && !p->nx_packet_ip_interface) p->nx_packet_ip_interface = &ip->nx_ip_interface[0];
    if (ip && p && sim::ip::stack::receive(ip, p, true)) {
        ip->nx_ip_packets_received++;
        return;
    }
    deliver(ip, p);
}
VOID _nx_arp_packet_deferred_receive(NX_IP* ip, NX_PACKET* p) { deliver(ip, p); }
VOID _nx_rarp_packet_deferred_receive(NX_IP* ip, NX_PACKET* p) { deliver(ip, p); }
// With the raw route on, the frame waits for nx_raw_packet_receive (a full queue drops it).
VOID _nx_ip_raw_packet_deferred_receive(NX_IP* ip, NX_PACKET* p) {
    if (!ip || !p || !ip->nx_ip_raw_route_enabled) return deliver(ip, p);
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    // Tested again with interrupts off, since nx_raw_packet_disable may have cleared the flag
    // after the first test. A frame queued after its drain would stay behind with no one to
    // release it.
    bool queued = ip->nx_ip_raw_route_enabled && ip->nx_ip_raw_count < NX_RAW_QUEUE_LIMIT;
    if (queued) {
        p->nx_packet_queue_next = nullptr;
        (ip->nx_ip_raw_tail ? ip->nx_ip_raw_tail->nx_packet_queue_next : ip->nx_ip_raw_head) = p;
        ip->nx_ip_raw_tail = p;
        ip->nx_ip_raw_count++;
    } else {
        ip->nx_ip_raw_dropped++;
    }
    tx_interrupt_control(posture);
    // A frame turned away still counts as received, in addition to the raw drop count.
    if (!queued) return deliver(ip, p);
    ip->nx_ip_packets_received++;
    // Put after the frame is linked in, so that a receiver woken by the count finds it. One count
    // is given per queued frame.
    tx_semaphore_put(&ip->nx_ip_raw_frames);
}

namespace {
// Unlinks the oldest raw frame, or returns null on an empty queue. It leaves the semaphore alone;
// matching the count is the caller's part.
NX_PACKET* raw_take(NX_IP* ip) {
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    NX_PACKET* p = ip->nx_ip_raw_head;
    if (p) {
        ip->nx_ip_raw_head = p->nx_packet_queue_next;
        // Without this the next frame would be linked behind a packet that has already been handed
        // out, and the head would stay null.
        if (!ip->nx_ip_raw_head) ip->nx_ip_raw_tail = nullptr;
        ip->nx_ip_raw_count--;
        p->nx_packet_queue_next = nullptr;
    }
    tx_interrupt_control(posture);
    return p;
}

UINT raw_route(NX_IP* ip, UINT command) {
    NX_INTERFACE& primary = ip->nx_ip_interface[0];
    if (!primary.nx_interface_valid || !primary.nx_interface_link_driver_entry) return NX_INVALID_INTERFACE;
    return driver_request(ip, &primary, command);
}
}  // namespace

UINT nx_raw_packet_enable(NX_IP* ip) {
    if (!ip) return NX_PTR_ERROR;
    // The semaphore is made once and survives a disable, so switching the route on again reuses it
    // and a receiver still waiting on it is not cut off.
    if (!ip->nx_ip_raw_frames_created) {
        if (tx_semaphore_create(&ip->nx_ip_raw_frames, const_cast<CHAR*>("raw frames"), 0) != TX_SUCCESS)
            return NX_NOT_SUCCESSFUL;
        ip->nx_ip_raw_frames_created = 1;
    }
    UINT rc = raw_route(ip, NX_LINK_RAW_ROUTE_ON);
    // Set only when the driver accepts; until then arriving raw frames are counted and released.
    if (rc == NX_SUCCESS) ip->nx_ip_raw_route_enabled = 1;
    return rc;
}

UINT nx_raw_packet_disable(NX_IP* ip) {
    if (!ip) return NX_PTR_ERROR;
    UINT rc = raw_route(ip, NX_LINK_RAW_ROUTE_OFF);
    // Cleared before the drain, so that no frame can join the queue behind it, and cleared even if
    // the driver reports an error.
    ip->nx_ip_raw_route_enabled = 0;
    while (NX_PACKET* p = raw_take(ip)) {
        // Takes back the frame's count without waiting, because a receiver may already have taken
        // it. That receiver then finds the queue empty and goes back to waiting.
        tx_semaphore_get(&ip->nx_ip_raw_frames, TX_NO_WAIT);
        nx_packet_release(p);
    }
    return rc;
}

UINT nx_raw_packet_receive(NX_IP* ip, UINT interface_index, NX_PACKET** packet_ptr, ULONG wait_option) {
    if (!ip || !packet_ptr) return NX_PTR_ERROR;
    if (interface_index != 0) return NX_INVALID_INTERFACE;
    // Tests that the route was ever enabled, not that it is on now: after a disable, a receive
    // waits and can time out with NX_NO_PACKET.
    if (!ip->nx_ip_raw_frames_created) return NX_NOT_ENABLED;
    for (;;) {
        // After a count with no frame behind it the full wait_option starts again, so the call can
        // last longer than one wait.
        UINT rc = tx_semaphore_get(&ip->nx_ip_raw_frames, wait_option);
        if (rc == TX_WAIT_ABORTED) return NX_WAIT_ABORTED;
        if (rc != TX_SUCCESS) return NX_NO_PACKET;
        if ((*packet_ptr = raw_take(ip))) return NX_SUCCESS;   // else a frame a disable released
    }
}

UINT nx_raw_packet_send(NX_IP* ip, UINT interface_index, NX_PACKET* packet) {
    if (!ip || !packet) return NX_PTR_ERROR;
    if (interface_index != 0) return NX_INVALID_INTERFACE;
    NX_IP_DRIVER request{};
    request.nx_ip_driver_packet = packet;
    // Hands the packet to the driver in the caller's thread and returns its status. The raw route
    // need not be on for sending.
    return driver_request(ip, &ip->nx_ip_interface[0], NX_LINK_RAW_PACKET_SEND, &request);
}
