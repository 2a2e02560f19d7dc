// The Ethernet port's network driver: the IP stack's requests on the MAC, the descriptor rings
// (no copy on either path: the DMA reads and writes the IP stack's packets), the interrupt
// handler and the deferred processing in the IP instance's thread.
//
// On the host the unit's IP traffic itself rides on host sockets (sim/ip); frames reach this
// driver when the stack or a test hands them over, and the MAC model has no wire.

#include <cstring>

#include "chip_bus.h"
#include "tarvel/base/cpu.h"
#include "tarvel/log/log.h"
#include "tarvel/net/ethernet.h"

// Carries out the IP stack's link requests against one shared record, nx_driver_information, which
// holds the descriptor rings, their packets and the link state. A send request gets its Ethernet
// header in packet_send and goes onto the transmit ring in hardware_packet_send. The interrupt
// handler only notes events; the stack then calls back with NX_LINK_DEFERRED_PROCESSING, where
// transmit_done releases sent packets and receive_frames passes completed frames to the stack. The
// driver must be initialised before it is enabled, and it refuses packets until then.
NX_DRIVER_INFORMATION nx_driver_information;
// While nonzero, deliver passes each received frame to the raw receive path with its Ethernet
// header still on.
UINT nx_raw_packet_ip_route_enabled = 0;
nx_driver_counters_t nx_driver_counters;

namespace {

constexpr ULONG kMaxFrame = 1514;   // with the 14-byte header, without the CRC
constexpr ULONG kMaxTaggedFrame = kMaxFrame + 4;   // with an IEEE 802.1Q tag
constexpr uint16_t kVlanTpid = 0x8100;
constexpr unsigned kIrqLine = 19;
// A descriptor with the top bit set belongs to the DMA, and the CPU must not change it until the
// DMA clears the bit.
constexpr uint32_t kOwn = 1u << 31, kTxIrq = 1u << 30, kTxLast = 1u << 29, kTxFirst = 1u << 28;
constexpr uint32_t kTxChained = 1u << 20, kTxInitStatus = 0x40100000u;
// The two bits live in different descriptor words: kRxChained goes into ControlBufferSize, kRxLast
// is read from Status.
constexpr uint32_t kRxChained = 0x4000u, kRxLast = 1u << 8;
// Bits 0, 6 and 16: the transmit and receive bits tested below, and the normal interrupt summary.
constexpr uint32_t kDmaIrqs = 0x10041u;
constexpr uint32_t kStTransmit = 1u << 0, kStTxUnavailable = 1u << 2, kStReceive = 1u << 6;
constexpr uint32_t kStRxUnavailable = 1u << 7, kStMmc = 1u << 27;
// Software flags kept in the deferred events word, separate from the DMA status bits above.
constexpr ULONG kEventReceive = 1u << 0, kEventTransmit = 1u << 2;
constexpr size_t kRxAlign = 2;   // the IP header after the 14-byte Ethernet header on a word
// Stands until NX_LINK_SET_PHYSICAL_ADDRESS replaces it. driver_initialize programs the MAC from
// here, so a new address has to be set before that.
uint8_t hw_address[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x78};

struct ether_type_of {
    UINT command;
    uint16_t type;
};
constexpr ether_type_of kEtherTypes[] = {
    {NX_LINK_ARP_SEND, 0x0806},
    {NX_LINK_ARP_RESPONSE_SEND, 0x0806},
    {NX_LINK_RARP_SEND, 0x8035},
};

// Commands missing from the table carry IP, and the packet's version field then picks IPv6 or
// IPv4.
uint16_t ether_type(UINT command, const NX_PACKET* p) {
    for (const auto& e : kEtherTypes)
        if (e.command == command) return e.type;
    return p->nx_packet_ip_version == 6 ? 0x86DD : 0x0800;
}

// Network byte order, high byte first: 0x0806 is stored as 08 06.
void put16(UCHAR* p, uint32_t v) {
    p[0] = UCHAR(v >> 8);
    p[1] = UCHAR(v);
}
void put32(UCHAR* p, uint32_t v) {
    put16(p, v >> 16);
    put16(p + 2, v);
}

NX_DRIVER_INFORMATION& drv() { return nx_driver_information; }

// Cache maintenance over whole lines around a range the DMA shares.
void commit(const void* p, size_t n) {
    // CACHE_LINE_SIZE must be a power of two for these masks. With 32-byte lines, 0x20 bytes at
    // 0x1005 become 0x1000 up to 0x1040, two whole lines.
    auto a = uintptr_t(p) & ~uintptr_t(CACHE_LINE_SIZE - 1);
    auto e = (uintptr_t(p) + n + CACHE_LINE_SIZE - 1) & ~uintptr_t(CACHE_LINE_SIZE - 1);
    tarvel_shm_commit(reinterpret_cast<const void*>(a), e - a);
}
// Goes before the CPU reads what the DMA wrote, whereas commit follows CPU writes that the DMA
// will read.
void update(const void* p, size_t n) {
    auto a = uintptr_t(p) & ~uintptr_t(CACHE_LINE_SIZE - 1);
    auto e = (uintptr_t(p) + n + CACHE_LINE_SIZE - 1) & ~uintptr_t(CACHE_LINE_SIZE - 1);
    tarvel_shm_update(reinterpret_cast<const void*>(a), e - a);
}

// Queues a packet chain on the transmit ring, interrupts disabled throughout.
UINT hardware_packet_send(NX_PACKET* packet) {
    NX_DRIVER_INFORMATION& d = drv();
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    UINT first = d.nx_driver_information_transmit_current_index;
    ETH_DMADESCTypeDef* ring = d.nx_driver_information_dma_tx_descriptors;
    // Both tests are needed: the DMA may have finished with a slot whose packet still waits for
    // transmit_done.
    if ((ring[first].Status & kOwn) || d.nx_driver_information_transmit_packets[first]) {
        tx_interrupt_control(posture);
        return NX_DRIVER_ERROR;
    }
    UINT index = first, last = first, count = 0;
    for (NX_PACKET* p = packet; p; p = p->nx_packet_next) {
        ETH_DMADESCTypeDef& desc = ring[index];
        // The count test stops a chain longer than the ring from wrapping onto its own
        // descriptors. On this return no descriptor filled here has been given to the DMA, and the
        // ring index has not moved.
        if ((desc.Status & kOwn) || d.nx_driver_information_transmit_packets[index] || count == NX_DRIVER_TX_DESCRIPTORS) {
            tx_interrupt_control(posture);
            return NX_DRIVER_ERROR;
        }
        auto size = uint32_t(p->nx_packet_append_ptr - p->nx_packet_prepend_ptr);
        desc.Buffer1Addr = bus_addr(p->nx_packet_prepend_ptr);
        desc.ControlBufferSize = size & 0x1FFF;
        commit(p->nx_packet_prepend_ptr, size);
        uint32_t status = kTxChained;
        if (p == packet) status |= kTxFirst;
        // Only the last segment raises the completion interrupt. It can take the ownership bit at
        // once in a longer chain, because the DMA is held at the first descriptor, which does not
        // have it yet.
        if (!p->nx_packet_next) status |= kOwn | kTxIrq | kTxLast;
        desc.Status = status;
        last = index;
        index = (index + 1) % NX_DRIVER_TX_DESCRIPTORS;
        count++;
    }
    // Recorded at the last descriptor, so the chain is released only after its final segment has
    // gone out.
    d.nx_driver_information_transmit_packets[last] = packet;
    d.nx_driver_information_transmit_current_index = index;
    d.nx_driver_information_number_of_transmit_buffers_in_use += count;
    // The earlier descriptors go to the DMA from the last back to the first: the first last.
    for (UINT n = count; n-- > 1;) {
        // For three descriptors the loop visits first + 1, then first; the last already has its
        // bit. The DMA therefore never meets a half-prepared chain. A single packet skips the
        // loop.
        UINT i = (first + n - 1) % NX_DRIVER_TX_DESCRIPTORS;
        ring[i].Status = ring[i].Status | kOwn;
    }
    commit(ring, sizeof d.nx_driver_information_dma_tx_descriptors);
    nx_driver_counters.frames_queued++;
    // The DMA suspends itself when it finds no descriptor to send. Writing the status bit back
    // clears it, and a write to the poll demand register makes the DMA look at the ring again.
    if (eth_read(ETH_DMASR) & kStTxUnavailable) {
        eth_write(ETH_DMASR, kStTxUnavailable);
        eth_write(ETH_DMATPDR, 0);
        nx_driver_counters.transmit_resumes++;
    }
    tx_interrupt_control(posture);
    return NX_SUCCESS;
}

// Gives a receive descriptor its packet and hands it to the DMA.
void rx_arm(UINT i, NX_PACKET* p) {
    NX_DRIVER_INFORMATION& d = drv();
    // Offset 2 plus the 14-byte header puts the IP header at offset 16.
    p->nx_packet_prepend_ptr = p->nx_packet_data_start + kRxAlign;
    p->nx_packet_append_ptr = p->nx_packet_prepend_ptr;
    ETH_DMADESCTypeDef& desc = d.nx_driver_information_dma_rx_descriptors[i];
    d.nx_driver_information_receive_packets[i] = p;
    desc.Buffer1Addr = bus_addr(p->nx_packet_prepend_ptr);
    desc.ControlBufferSize = uint32_t(d.nx_driver_information_rx_buffer_size) | kRxChained;
    // Written after the address and size, so the DMA cannot take the descriptor with old ones. The
    // assignment also wipes the status of the previous frame.
    desc.Status = kOwn;
    commit(&desc, sizeof desc);
}

// The longest frame Ethernet carries with the type (or tag) at bytes 12-13 of `frame`.
ULONG frame_limit(const UCHAR* frame) {
    // Bytes 81 00 allow 1518, anything else 1514. The caller must have at least 14 bytes at frame.
    return uint16_t((frame[12] << 8) | frame[13]) == kVlanTpid ? kMaxTaggedFrame : kMaxFrame;
}

// Hands the packet over to the stack; the driver must not touch it afterwards.
void deliver(NX_PACKET* p) {
    NX_IP* ip = drv().nx_driver_information_ip_ptr;
    if (nx_raw_packet_ip_route_enabled) {
        _nx_ip_raw_packet_deferred_receive(ip, p);
        return;
    }
    uint16_t type = uint16_t((p->nx_packet_prepend_ptr[12] << 8) | p->nx_packet_prepend_ptr[13]);
    // The IP, ARP and RARP paths expect the packet to begin after the Ethernet header. Unknown
    // types go to the raw path with the header kept.
    auto strip = [p] {
        p->nx_packet_prepend_ptr += NX_ETHERNET_SIZE;
        p->nx_packet_length -= NX_ETHERNET_SIZE;
    };
    switch (type) {
    case 0x0800:
    case 0x86DD: strip(); _nx_ip_packet_deferred_receive(ip, p); break;
    case 0x0806: strip(); _nx_arp_packet_deferred_receive(ip, p); break;
    case 0x8035: strip(); _nx_rarp_packet_deferred_receive(ip, p); break;
    default: _nx_ip_raw_packet_deferred_receive(ip, p);
    }
}

// Walks the ring from the oldest unreleased descriptor, for at most as many as were in use on
// entry.
void transmit_done() {
    NX_DRIVER_INFORMATION& d = drv();
    nx_driver_counters.transmit_release_checks++;
    UINT i = d.nx_driver_information_transmit_release_index;
    ETH_DMADESCTypeDef* ring = d.nx_driver_information_dma_tx_descriptors;
    for (UINT n = d.nx_driver_information_number_of_transmit_buffers_in_use; n; --n) {
        update(&ring[i], sizeof ring[i]);
        // The DMA works through the ring in order, so nothing after a descriptor it still owns can
        // be finished.
        if (ring[i].Status & kOwn) break;
        NX_PACKET* p = d.nx_driver_information_transmit_packets[i];
        // Earlier segments of a chain have no packet recorded; they only lower the in-use count.
        if (p) {
            // The header comes off before the release, because the stack may keep a TCP packet for
            // retransmission and would otherwise see moved bounds.
            p->nx_packet_prepend_ptr += NX_ETHERNET_SIZE;   // the IP stack's packet again
            p->nx_packet_length -= NX_ETHERNET_SIZE;
            nx_packet_transmit_release(p);
            d.nx_driver_information_transmit_packets[i] = nullptr;
            nx_driver_counters.transmit_releases++;
        }
        d.nx_driver_information_number_of_transmit_buffers_in_use--;
        i = (i + 1) % NX_DRIVER_TX_DESCRIPTORS;
    }
    d.nx_driver_information_transmit_release_index = i;
}

void receive_frames() {
    NX_DRIVER_INFORMATION& d = drv();
    ETH_DMADESCTypeDef* ring = d.nx_driver_information_dma_rx_descriptors;
    for (;;) {
        UINT first = d.nx_driver_information_receive_current_index, i = first;
        // The descriptors of one completed frame, up to its last segment.
        UINT count = 0;
        bool complete = false;
        // The bound ends the search after one full turn of the ring if no last segment turns up.
        while (count < NX_DRIVER_RX_DESCRIPTORS) {
            update(&ring[i], sizeof ring[i]);
            if (ring[i].Status & kOwn) break;
            count++;
            if (ring[i].Status & kRxLast) {
                complete = true;
                break;
            }
            i = (i + 1) % NX_DRIVER_RX_DESCRIPTORS;
        }
        // A frame still arriving stays in the ring. The current index has not moved, so the next
        // pass starts again at its first descriptor.
        if (!complete) break;
        UINT last = i;
        // The length field includes the 4-byte CRC: a status of 0x00400100 holds 64, which leaves
        // 60.
        ULONG length = ((ring[last].Status >> 16) & 0x3FFF) - 4;
        // A replacement for every descriptor, or the frame is dropped.
        NX_PACKET* fresh[NX_DRIVER_RX_DESCRIPTORS] = {};
        bool have_all = true;
        // Replacements are obtained before any descriptor is touched, so the ring keeps a packet
        // in every slot even when the pool runs dry.
        for (UINT n = 0; n < count && have_all; ++n)
            have_all = nx_packet_allocate(d.nx_driver_information_packet_pool_ptr, &fresh[n], NX_RECEIVE_PACKET,
                                          NX_NO_WAIT) == NX_SUCCESS;
        NX_PACKET* head = nullptr;
        NX_PACKET* tail = nullptr;
        ULONG left = length;
        for (UINT n = 0; n < count; ++n) {
            UINT k = (first + n) % NX_DRIVER_RX_DESCRIPTORS;
            NX_PACKET* p = d.nx_driver_information_receive_packets[k];
            if (!have_all) {
                // Returns the replacements obtained before the allocation failed; later entries
                // are still null.
                if (fresh[n] && nx_packet_release(fresh[n]) != NX_SUCCESS) VLTR_LOG(LOG_ERR, "release packet failure");
                rx_arm(k, p);   // the old packet keeps receiving
                continue;
            }
            // A frame may span several buffers: 1514 bytes with 1000-byte buffers are taken as
            // 1000 and 514.
            ULONG take = left < d.nx_driver_information_rx_buffer_size ? left : d.nx_driver_information_rx_buffer_size;
            update(p->nx_packet_prepend_ptr, take);
            p->nx_packet_append_ptr = p->nx_packet_prepend_ptr + take;
            p->nx_packet_next = nullptr;
            left -= take;
            if (tail) tail->nx_packet_next = p;
            else head = p;
            tail = p;
            // p now belongs to the frame's chain, so the descriptor can go straight back to the
            // DMA with the new packet.
            rx_arm(k, fresh[n]);
        }
        // Moves on for a dropped frame too, since its descriptors have been armed again.
        d.nx_driver_information_receive_current_index = (last + 1) % NX_DRIVER_RX_DESCRIPTORS;
        if (!have_all) {
            nx_driver_counters.receive_drops++;
            continue;
        }
        // The ring is already refilled here, so refusing the frame only means releasing its chain.
        // An untagged frame of 1516 bytes is refused, a tagged one passes.
        if (length > frame_limit(head->nx_packet_prepend_ptr)) {
            nx_driver_counters.receive_length_errors++;   // a giant: no frame Ethernet carries
            nx_packet_release(head);
            continue;
        }
        // The head packet carries the length of the whole chain, not just of its own segment.
        head->nx_packet_length = length;
        head->nx_packet_ip_interface = d.nx_driver_information_interface;
        deliver(head);
    }
    // Reception suspends when the DMA runs out of descriptors. The poll demand comes after the
    // loop, once completed frames have given theirs back.
    if (eth_read(ETH_DMASR) & kStRxUnavailable) {
        eth_write(ETH_DMASR, kStRxUnavailable);
        eth_write(ETH_DMARPDR, 0);
    }
}

// The driver owns a packet it was asked to send, so a refusal must release it as well as report
// the error.
void refuse(NX_IP_DRIVER* req, NX_PACKET* p) {
    req->nx_ip_driver_status = NX_DRIVER_ERROR;
    nx_driver_counters.frames_refused++;
    if (p) nx_packet_transmit_release(p);
}

void packet_send(NX_IP_DRIVER* req, bool raw) {
    NX_PACKET* p = req->nx_ip_driver_packet;
    if (nx_driver_information.nx_driver_information_state != NX_DRIVER_STATE_LINK_ENABLED || !p) {
        refuse(req, p);
        return;
    }
    if (!raw) {
        // The header is written into free space in front of the data, so the packet must have 14
        // bytes of headroom there.
        if (p->nx_packet_prepend_ptr - p->nx_packet_data_start < NX_ETHERNET_SIZE) {
            refuse(req, p);
            return;
        }
        p->nx_packet_prepend_ptr -= NX_ETHERNET_SIZE;
        p->nx_packet_length += NX_ETHERNET_SIZE;
        // Layout: destination address in bytes 0 to 5, source in 6 to 11, type in 12 and 13.
        UCHAR* h = p->nx_packet_prepend_ptr;
        put16(h, req->nx_ip_driver_physical_address_msw);
        put32(h + 2, req->nx_ip_driver_physical_address_lsw);
        const NX_INTERFACE* iface = req->nx_ip_driver_interface;
        put16(h + 6, iface ? iface->nx_interface_physical_address_msw : 0);
        put32(h + 8, iface ? iface->nx_interface_physical_address_lsw : 0);
        put16(h + 12, ether_type(req->nx_ip_driver_command, p));
    }
    // The lower bound is tested first because frame_limit reads bytes 12 and 13. A 1500-byte IP
    // packet makes exactly 1514 and passes; 1501 bytes are refused.
    if (p->nx_packet_length < NX_ETHERNET_SIZE || p->nx_packet_length > frame_limit(p->nx_packet_prepend_ptr)) {
        // Takes back the header added above, so the packet is released with the bounds the stack
        // gave it.
        if (!raw) {
            p->nx_packet_prepend_ptr += NX_ETHERNET_SIZE;
            p->nx_packet_length -= NX_ETHERNET_SIZE;
        }
        refuse(req, p);
        return;
    }
    req->nx_ip_driver_status = hardware_packet_send(p);
}

void driver_initialize(NX_IP_DRIVER* req) {
    NX_DRIVER_INFORMATION& d = nx_driver_information;
    NX_IP* ip = req->nx_ip_driver_ptr;
    if (!ip || !ip->nx_ip_default_packet_pool) {
        req->nx_ip_driver_status = NX_DRIVER_ERROR;
        return;
    }
    d.nx_driver_information_packet_pool_ptr = ip->nx_ip_default_packet_pool;
    // Replaced only at the end of the setup, so an early return does not leave the driver marked
    // as initialised.
    d.nx_driver_information_state = NX_DRIVER_STATE_INITIALIZE_FAILED;
    d.nx_driver_information_deferred_events = 0;

    ETH_BSP_Config();
    ETH_MACAddressConfig(ETH_MAC_Address0, hw_address);

    for (NX_PACKET*& p : d.nx_driver_information_receive_packets)
        if (p) nx_packet_release(p), p = nullptr;   // a second initialisation
    d.nx_driver_information_receive_current_index = 0;
    d.nx_driver_information_transmit_current_index = 0;
    d.nx_driver_information_transmit_release_index = 0;
    d.nx_driver_information_number_of_transmit_buffers_in_use = 0;
    ETH_DMADESCTypeDef* tx = d.nx_driver_information_dma_tx_descriptors;
    for (UINT i = 0; i < NX_DRIVER_TX_DESCRIPTORS; ++i) {
        tx[i] = ETH_DMADESCTypeDef{};
        tx[i].Status = kTxInitStatus;
        // The modulo links the last descriptor back to the first and closes the ring.
        tx[i].Buffer2NextDescAddr = bus_addr(&tx[(i + 1) % NX_DRIVER_TX_DESCRIPTORS]);
        d.nx_driver_information_transmit_packets[i] = nullptr;
    }
    commit(tx, sizeof d.nx_driver_information_dma_tx_descriptors);
    // The DMA gets the ring's address only after the descriptors are filled and committed.
    eth_write(ETH_DMATDLAR, bus_addr(tx));
    ETH_DMADESCTypeDef* rx = d.nx_driver_information_dma_rx_descriptors;
    for (UINT i = 0; i < NX_DRIVER_RX_DESCRIPTORS; ++i) {
        NX_PACKET* p = nullptr;
        // Packets armed before a failure stay recorded in the ring, and the next initialisation
        // releases them.
        if (nx_packet_allocate(ip->nx_ip_default_packet_pool, &p, NX_RECEIVE_PACKET, NX_NO_WAIT) != NX_SUCCESS) {
            req->nx_ip_driver_status = NX_DRIVER_ERROR;
            return;
        }
        rx[i] = ETH_DMADESCTypeDef{};
        rx[i].Buffer2NextDescAddr = bus_addr(&rx[(i + 1) % NX_DRIVER_RX_DESCRIPTORS]);
        // Must be set before rx_arm, which copies it into the descriptor. The alignment bytes are
        // left out so the DMA cannot write past the packet's end.
        d.nx_driver_information_rx_buffer_size = ULONG(p->nx_packet_data_end - p->nx_packet_data_start - kRxAlign);
        rx_arm(i, p);
    }
    eth_write(ETH_DMARDLAR, bus_addr(rx));

    d.nx_driver_information_ip_ptr = ip;
    NX_INTERFACE* iface = req->nx_ip_driver_interface;
    if (iface) {
        iface->nx_interface_ip_mtu_size = NX_IP_DEFAULT_MTU;
        iface->nx_interface_physical_address_msw = (ULONG(hw_address[0]) << 8) | hw_address[1];
        iface->nx_interface_physical_address_lsw = (ULONG(hw_address[2]) << 24) | (ULONG(hw_address[3]) << 16) |
                                                   (ULONG(hw_address[4]) << 8) | hw_address[5];
        // Tells the stack to resolve IP addresses to MAC addresses, by ARP for IPv4, before it
        // sends.
        iface->nx_interface_address_mapping_needed = 1;
    }
    d.nx_driver_information_state = NX_DRIVER_STATE_INITIALIZED;
    // Keeps a second initialisation from binding the handler again. A failed binding is logged and
    // tried again next time, while the request itself still succeeds.
    static bool isr_bound = false;
    if (!isr_bound) {
        if (tarvel_bind_isr(kIrqLine, nx_driver_stm32f2xx_ethernet_isr, nullptr) != 0)
            fw::syslog(LOG_ERR, "(%s) %s: failed to bind ethernet ISR", vltr_basename(__FILE__), "_nx_driver_initialize");
        else
            isr_bound = true;
    }
    req->nx_ip_driver_status = NX_SUCCESS;
}

void driver_enable(NX_IP_DRIVER* req) {
    NX_DRIVER_INFORMATION& d = nx_driver_information;
    if (d.nx_driver_information_state < NX_DRIVER_STATE_INITIALIZED) {
        req->nx_ip_driver_status = NX_DRIVER_ERROR;
        return;
    }
    // A repeated enable gets its own code and does not start the hardware again.
    if (d.nx_driver_information_state == NX_DRIVER_STATE_LINK_ENABLED) {
        req->nx_ip_driver_status = NX_ALREADY_ENABLED;
        return;
    }
    ETH_Start();
    d.nx_driver_information_state = NX_DRIVER_STATE_LINK_ENABLED;
    if (req->nx_ip_driver_interface) req->nx_ip_driver_interface->nx_interface_link_up = 1;
    req->nx_ip_driver_status = NX_SUCCESS;
}

void driver_disable(NX_IP_DRIVER* req) {
    NX_DRIVER_INFORMATION& d = nx_driver_information;
    if (d.nx_driver_information_state != NX_DRIVER_STATE_LINK_ENABLED) {
        req->nx_ip_driver_status = NX_DRIVER_ERROR;
        return;
    }
    // Both MAC directions are turned off before their DMA channels, so the MAC is no longer moving
    // frames when the DMA stops.
    ETH_MACTransmissionCmd(false);
    ETH_FlushTransmitFIFO();
    ETH_MACReceptionCmd(false);
    ETH_DMATransmissionCmd(false);
    ETH_DMAReceptionCmd(false);
    if (req->nx_ip_driver_interface) req->nx_ip_driver_interface->nx_interface_link_up = 0;
    // Back to initialised, not further, so a later enable needs no new setup.
    d.nx_driver_information_state = NX_DRIVER_STATE_INITIALIZED;
    req->nx_ip_driver_status = NX_SUCCESS;
}

void deferred_processing() {
    // The interrupt handler adds to the same word. Without the lock, an event arriving between the
    // read and the clear would be lost.
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    ULONG events = nx_driver_information.nx_driver_information_deferred_events;
    nx_driver_information.nx_driver_information_deferred_events = 0;
    tx_interrupt_control(posture);
    // Sent packets are released first, so they can be back in the pool when receive_frames asks
    // for replacements.
    if (events & kEventTransmit) transmit_done();
    if (events & kEventReceive) receive_frames();
}

}  // namespace

irqreturn_t nx_driver_stm32f2xx_ethernet_isr(unsigned int, void*) {
    NX_DRIVER_INFORMATION& d = drv();
    uint32_t status = eth_read(ETH_DMASR);
    // Writing ones clears just these bits. The two unavailable bits stay set for
    // hardware_packet_send and receive_frames to find.
    eth_write(ETH_DMASR, kDmaIrqs);
    ULONG before = d.nx_driver_information_deferred_events;
    if (status & kStTransmit) {
        nx_driver_counters.transmit_interrupts++;
        d.nx_driver_information_deferred_events = d.nx_driver_information_deferred_events | kEventTransmit;
    }
    if (status & kStReceive) {
        nx_driver_counters.receive_interrupts++;
        d.nx_driver_information_deferred_events = d.nx_driver_information_deferred_events | kEventReceive;
    }
    if (status & kStMmc) (void)eth_read(ETH_MACSR);
    // One request covers all events noted until deferred_processing clears the word, so another is
    // made only when none was pending. Before initialisation there is no IP instance to notify.
    if (!before && d.nx_driver_information_deferred_events && d.nx_driver_information_ip_ptr)
        _nx_ip_driver_deferred_processing(d.nx_driver_information_ip_ptr);
    return IRQ_HANDLED;
}

void nx_driver_stm32f2xx(NX_IP_DRIVER* req) {
    // The default result: the multicast and status requests below do no work and report success
    // through it.
    req->nx_ip_driver_status = NX_SUCCESS;
    switch (req->nx_ip_driver_command) {
    case NX_LINK_PACKET_SEND:
    case NX_LINK_PACKET_BROADCAST:
    case NX_LINK_ARP_SEND:
    case NX_LINK_ARP_RESPONSE_SEND:
    case NX_LINK_RARP_SEND:
        packet_send(req, false);
        break;
    case NX_LINK_RAW_PACKET_SEND:
        // A raw packet already carries its Ethernet header, so none is added.
        packet_send(req, true);
        break;
    case NX_LINK_INITIALIZE:
        driver_initialize(req);
        break;
    case NX_LINK_ENABLE:
        driver_enable(req);
        break;
    case NX_LINK_DISABLE:
        driver_disable(req);
        break;
    case NX_LINK_MULTICAST_JOIN:
    case NX_LINK_MULTICAST_LEAVE:
    case NX_LINK_GET_STATUS:
        break;
    case NX_LINK_DEFERRED_PROCESSING:
        deferred_processing();
        break;
    case NX_INTERFACE_ATTACH:
        // receive_frames marks each delivered packet with this interface.
        nx_driver_information.nx_driver_information_interface = req->nx_ip_driver_interface;
        break;
    case NX_LINK_SET_PHYSICAL_ADDRESS: {
        // An msw of 0x0011 and an lsw of 0x22334478 give 00 11 22 33 44 78. Only the stored copy
        // changes here; the MAC takes it at the next driver_initialize.
        ULONG msw = req->nx_ip_driver_physical_address_msw, lsw = req->nx_ip_driver_physical_address_lsw;
        hw_address[0] = uint8_t(msw >> 8);
        hw_address[1] = uint8_t(msw);
        hw_address[2] = uint8_t(lsw >> 24);
        hw_address[3] = uint8_t(lsw >> 16);
        hw_address[4] = uint8_t(lsw >> 8);
        hw_address[5] = uint8_t(lsw);
        break;
    }
    case NX_LINK_RAW_ROUTE_ON:
        nx_raw_packet_ip_route_enabled = 1;
        break;
    case NX_LINK_RAW_ROUTE_OFF:
        nx_raw_packet_ip_route_enabled = 0;
        break;
    default:
        req->nx_ip_driver_status = NX_DRIVER_ERROR;
    }
}
