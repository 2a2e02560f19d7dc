// Reads one IPv6 text a line and prints what the address routines make of it: the address as
// addr_to_string_v6 gives it and check_ipaddr_version of "<text>/64", or "invalid".
#include <array>
#include <iostream>
#include <string>

#include "netif_command.h"

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        NXD_ADDRESS address{};
        std::string with_length = line + "/64";
        int version = check_ipaddr_version(with_length.c_str());
        if (string_to_addr_v6(line.c_str(), &address) != 0) {
            std::cout << "invalid " << version << "\n";
            continue;
        }
        std::array<char, kNetifAddressText> text{};
        std::cout << addr_to_string_v6(address, text.data(), text.size()) << " " << version << "\n";
    }
    return 0;
}
