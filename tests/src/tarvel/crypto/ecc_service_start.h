// For tests inside the kernel: the RNG and elliptic-curve models, the RNG and ECC drivers and
// the ECC service, started once per process.
#pragma once

namespace ecc_test {
void ecc_service_start();
}
