// The device's error texts.
#include <array>

#include "security/hsm/host/common/hsm_msg.h"

namespace {

// Maps a device error code to its log text by position, so the order of the entries is the
// mapping: entry 3 matches HSM_E_INVALID_SECURITY_TYPE and entry 35 HSM_E_SESSION_KEY_EXHAUSTED. A
// new text belongs at the index of its code, and the array size has to grow with it.
constexpr std::array<const char*, 39> kTexts = {
    "OK",
    "Command not recognized",
    "Invalid command length",
    "Invalid security type",
    "Invalid combination of valid parameter values",
    "Invalid elliptic curve",
    "Invalid NVM cell index",
    "Invalid private key type",
    "Invalid public key algorithm",
    "Invalid number of NVM cells",
    "Invalid key multiplier",
    "Invalid hash digest",
    "Failed to generate ECC key pair",
    "Failed to derive ECDH shared secret",
    "Failed to ECDSA sign",
    "Arithmetic addition failed",
    "Arithmetic subtraction failed",
    "Modular addition failed",
    "Modular multiplication failed",
    "Modular reduction failed",
    "Failed to get random data",
    "Generic NVM error",
    "NVM is not initialized",
    "Failed to write NVM management data",
    "Failed to erase NVM management data",
    "Failed to write key to NVM",
    "Failed to erase key from NVM",
    "Failed to write metadata to NVM",
    "Failed to erase metadata from NVM",
    "NVM cell does not contain a valid private key",
    "Master key authentication error",
    "Invalid ECIES key size",
    "Invalid ECIES key derivation parameter size",
    "Invalid private key",
    "Invalid session key usage limit",
    "Session key exhausted",
    "Session key authentication error",
    "Session key encryption error",
    "Master key encryption error",
};

}  // namespace

const char* hsm_rc_text(uint32_t code) {
    // Only the low byte selects the text, so 0x0103 reads as code 3.
    const uint8_t low = uint8_t(code);
    // The bound follows the table: 38 is the last code with a text, and 39 to 255 give "N/A".
    return low < kTexts.size() ? kTexts[low] : "N/A";
}
