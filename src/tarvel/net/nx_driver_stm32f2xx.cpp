// The Ethernet port's network driver: the IP stack's requests on the MAC.
//
// On the host the unit's IP traffic rides on host sockets (sim/ip), so the frames this driver
// is handed are framed and checked as on the chip and then released; no frame reaches the MAC.

#include <cstring>

#include "tarvel/net/ethernet.h"
#include "tarvel/log/log.h"

NX_DRIVER_INFORMATION nx_driver_information;
UINT nx_raw_packet_ip_route_enabled = 0;
nx_driver_counters_t nx_driver_counters;

namespace {

constexpr ULONG kMaxFrame = 1514;   // with the 14-byte header, without the CRC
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

uint16_t ether_type(UINT command, const NX_PACKET* p) {
    for (const auto& e : kEtherTypes)
        if (e.command == command) return e.type;
    return p->nx_packet_ip_version == 6 ? 0x86DD : 0x0800;
}

void put16(UCHAR* p, uint32_t v) {
    p[0] = UCHAR(v >> 8);
    p[1] = UCHAR(v);
}
void put32(UCHAR* p, uint32_t v) {
    put16(p, v >> 16);
    put16(p + 2, v);
}

// The frame's way to the MAC. The chip queues it on the transmit ring; here it ends.
UINT hardware_packet_send(NX_PACKET* p) {
    nx_driver_counters.frames_queued++;
    nx_packet_transmit_release(p);
    return NX_SUCCESS;
}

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
        if (p->nx_packet_prepend_ptr - p->nx_packet_data_start < NX_ETHERNET_SIZE) {
            refuse(req, p);
            return;
        }
        p->nx_packet_prepend_ptr -= NX_ETHERNET_SIZE;
        p->nx_packet_length += NX_ETHERNET_SIZE;
        UCHAR* h = p->nx_packet_prepend_ptr;
        put16(h, req->nx_ip_driver_physical_address_msw);
        put32(h + 2, req->nx_ip_driver_physical_address_lsw);
        const NX_INTERFACE* iface = req->nx_ip_driver_interface;
        put16(h + 6, iface ? iface->nx_interface_physical_address_msw : 0);
        put32(h + 8, iface ? iface->nx_interface_physical_address_lsw : 0);
        put16(h + 12, ether_type(req->nx_ip_driver_command, p));
    }
    if (p->nx_packet_length > kMaxFrame) {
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
    d.nx_driver_information_state = NX_DRIVER_STATE_INITIALIZE_FAILED;
    d.nx_driver_information_deferred_events = 0;

    ETH_BSP_Config();
    ETH_MACAddressConfig(ETH_MAC_Address0, hw_address);

    d.nx_driver_information_ip_ptr = ip;
    NX_INTERFACE* iface = req->nx_ip_driver_interface;
    if (iface) {
        iface->nx_interface_ip_mtu_size = NX_IP_DEFAULT_MTU;
        iface->nx_interface_physical_address_msw = (ULONG(hw_address[0]) << 8) | hw_address[1];
        iface->nx_interface_physical_address_lsw = (ULONG(hw_address[2]) << 24) | (ULONG(hw_address[3]) << 16) |
                                                   (ULONG(hw_address[4]) << 8) | hw_address[5];
        iface->nx_interface_address_mapping_needed = 1;
    }
    d.nx_driver_information_state = NX_DRIVER_STATE_INITIALIZED;
    req->nx_ip_driver_status = NX_SUCCESS;
}

void driver_enable(NX_IP_DRIVER* req) {
    NX_DRIVER_INFORMATION& d = nx_driver_information;
    if (d.nx_driver_information_state < NX_DRIVER_STATE_INITIALIZED) {
        req->nx_ip_driver_status = NX_DRIVER_ERROR;
        return;
    }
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
    ETH_MACTransmissionCmd(false);
    ETH_FlushTransmitFIFO();
    ETH_MACReceptionCmd(false);
    ETH_DMATransmissionCmd(false);
    ETH_DMAReceptionCmd(false);
    if (req->nx_ip_driver_interface) req->nx_ip_driver_interface->nx_interface_link_up = 0;
    d.nx_driver_information_state = NX_DRIVER_STATE_INITIALIZED;
    req->nx_ip_driver_status = NX_SUCCESS;
}

void deferred_processing() {
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    nx_driver_information.nx_driver_information_deferred_events = 0;
    tx_interrupt_control(posture);
}

}  // namespace

void nx_driver_stm32f2xx(NX_IP_DRIVER* req) {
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
        nx_driver_information.nx_driver_information_interface = req->nx_ip_driver_interface;
        break;
    case NX_LINK_SET_PHYSICAL_ADDRESS: {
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
