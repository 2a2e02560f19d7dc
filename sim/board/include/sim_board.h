// Models of the devices outside the chip (sim/ only), with the settings tests change.
#pragma once

#include <cstdint>

namespace sim::board {

// The Ethernet PHY on the GMAC's management bus: a KSZ-type PHY (identifier 0x0022/0x1561) at
// address 1 with its cable plugged in, linking at 100 Mb/s full duplex. A read at an address
// where no PHY sits gives 0xFFFF, as an unpulled management bus does.
class MdioDevice {
public:
    virtual ~MdioDevice() = default;
    virtual uint16_t mdio_read(unsigned phy_address, unsigned reg) = 0;
    virtual void mdio_write(unsigned phy_address, unsigned reg, uint16_t value) = 0;
};
MdioDevice& eth_phy();

// Test settings; each takes effect at the next access.
void eth_phy_reset_model();                 // the power-on state above
void eth_phy_set_link(bool up);             // the cable
void eth_phy_set_address(unsigned address);
void eth_phy_set_id(uint16_t id1, uint16_t id2);
// The operation mode the PHY reports after auto-negotiation (KSZ code: 1 10 half, 2 100 half,
// 5 10 full, 6 100 full; 0 still negotiating).
void eth_phy_set_mode(uint16_t mode);
uint16_t eth_phy_register(unsigned reg);    // as the PHY holds it now

}  // namespace sim::board
