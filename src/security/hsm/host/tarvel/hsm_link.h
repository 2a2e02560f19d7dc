// The SPI link to the secure element: the physical layer (one 32-byte SPI frame, then the ready
// line), the mailbox's block operations, the CRC, the transport of one command and its response,
// and the link's counters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "security/hsm/host/slx97_host.h"

constexpr size_t HSM_PHY_CACHE_LINE = 32;
constexpr uint32_t HSM_PHY_WAKEUP_TIMEOUT_MS = 50;
constexpr uint32_t HSM_PHY_READY_TIMEOUT_MS = 15000;

vltr_rc_t hsm_phy_init(spi_device_id_t spi_device_id, hdmac_channel_id_t tx_dma_channel,
                       hdmac_channel_id_t rx_dma_channel, gpio_num_t gpio_num);
vltr_rc_t hsm_phy_tx(void* tx_buffer_ptr, size_t tx_buffer_size, size_t data_size);
vltr_rc_t hsm_phy_rx(void* rx_buffer_ptr, size_t rx_buffer_size, size_t data_size);

enum hsm_mac_checksum_id_t : uint8_t { HSM_MAC_CHECKSUM_ID_CMD = 0, HSM_MAC_CHECKSUM_ID_RSP = 31 };

// One mailbox frame, host to device.
struct alignas(HSM_PHY_CACHE_LINE) hsm_mac_buffer_t {
    uint8_t op;     // block << 2 | operation
    uint8_t mark;   // 0x00 read, 0x55 write, 0xAA execute, 0xFF checksum
    uint8_t data[HSM_MAC_BLOCK_SIZE];
};
static_assert(sizeof(hsm_mac_buffer_t) == 32);

vltr_rc_t hsm_mac_read(void* buf, size_t buf_size, uint8_t offset);
vltr_rc_t hsm_mac_write(void* buf, size_t buf_size, uint8_t offset);
vltr_rc_t hsm_mac_execute();
vltr_rc_t hsm_mac_checksum(hsm_mac_checksum_id_t id, uint16_t* crc, uint16_t* crc_length);

// CRC-16/KERMIT.
void hsm_crc_init();
uint16_t hsm_crc_compute(const uint8_t* buf, int buf_len);

vltr_rc_t hsm_transport_init();
vltr_rc_t hsm_transport_close();
vltr_rc_t hsm_transport(void* cmd_buffer, uint16_t cmd_length, void* rsp_buffer, uint16_t* rsp_length);

void hsm_stats_inc(unsigned index);
