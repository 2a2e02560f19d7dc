// The PHY's reset line for the network start-up.
#pragma once

// Pulses the PHY's reset line (GPIO pin gpio_id).
void tarvel_ether_phy_rst(unsigned gpio_id);
