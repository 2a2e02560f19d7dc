// The "eth dump" command: the MAC's register groups, the PHY's registers and the MMC counters.

#include <libcli.h>

#include <cstring>

#include "tarvel/net/ethernet.h"

namespace {

// Prints a chosen group of Ethernet registers on the command line, driven by tables that pair a
// label with an offset or PHY register number. The unit list ties each command word to its table,
// and the command handler finds the word and walks that table in order. MAC-side groups are read
// with eth_read, while the PHY group goes through ETH_ReadPHYRegister. Adding a register takes
// only a table entry; adding a group also needs a unit entry and a change to the usage text.
struct named_reg {
    const char* name;
    uint32_t offset;
};

// Offsets passed straight to eth_read. This is a selection rather than a continuous range: after
// 0x4C the list jumps to 0x100, so unlisted registers are not read.
constexpr named_reg kMac[] = {
    {"Config", 0x0},          {"Frame Filter", 0x4},     {"MAC HT High", 0x8},
    {"MAC HT Low", 0xC},      {"GMII Addr", 0x10},       {"GMII Data", 0x14},
    {"Flow Control", 0x18},   {"VLAN Tag", 0x1C},        {"GMAC Version", 0x20},
    {"GMAC Debug", 0x24},     {"MAC Addr0 High", 0x40},  {"MAC Addr0 Low", 0x44},
    {"MAC Addr1 High", 0x48}, {"MAC Addr1 Low", 0x4C},   {"MMC Ctrl Reg", 0x100},
    {"MMC Intr Msk(rx)", 0x10C}, {"MMC Intr Msk(tx)", 0x110}, {"MMC Intr Msk(rx ipc)", 0x200},
    {"AVMAC Ctrl Reg", 0x738},
};

// A continuous block of twelve 32-bit registers, 4 bytes apart from 0x700 to 0x72C.
constexpr named_reg kTs[] = {
    {"TS Ctrl Reg", 0x700},      {"Sub Sec Incr Reg", 0x704}, {"TS High Reg", 0x708},
    {"TS Low  Reg", 0x70C},      {"TS High Updt Reg", 0x710}, {"TS Low  Updt Reg", 0x714},
    {"TS Addend Reg", 0x718},    {"Tgt Time (H) Reg", 0x71C}, {"Tgt Time (L) Reg", 0x720},
    {"TS High Word Reg", 0x724}, {"TS Status Reg", 0x728},    {"TS PPS Ctrl Reg", 0x72C},
};

// The number in each CSR label fixes the offset as 0x1000 + 4 * n: CSR6 is at 0x1018 and CSR18 at
// 0x1048. CSR9 to CSR17 are left out, hence the jump after 0x1020.
constexpr named_reg kDma0[] = {
    {"[CH0] CSR0   Bus Mode", 0x1000},   {"[CH0] CSR1   TxPlDmnd", 0x1004}, {"[CH0] CSR2   RxPlDmnd", 0x1008},
    {"[CH0] CSR3    Rx Base", 0x100C},   {"[CH0] CSR4    Tx Base", 0x1010}, {"[CH0] CSR5     Status", 0x1014},
    {"[CH0] CSR6    Control", 0x1018},   {"[CH0] CSR7 Int Enable", 0x101C}, {"[CH0] CSR8 Missed Fr.", 0x1020},
    {"[CH0] CSR18 Tx Desc", 0x1048},     {"[CH0] CSR19 Rx Desc", 0x104C},   {"[CH0] CSR20 Tx Buffer", 0x1050},
    {"[CH0] CSR21 Rx Buffer", 0x1054},   {"CSR22 HWCFG", 0x1058},
};

// These are PHY register numbers, not byte offsets, so they step by one and must stay within 0 to
// 0x1F: mii_address keeps only five bits, and 0x20 would silently read register 0.
constexpr named_reg kMii[] = {
    {"Basic Control Reg", 0x0},  {"Basic Status  Reg", 0x1},  {"Phy Id (02)", 0x2},
    {"Phy Id (03)", 0x3},        {"Auto-nego   Adv", 0x4},    {"Auto-nego   Lpa", 0x5},
    {"Auto-nego   Exp", 0x6},    {"Auto-nego    Np", 0x7},    {"Link Partner Np Ability", 0x8},
    {"1000 Ctl    Reg", 0x9},    {"1000 Sts    Reg", 0xA},    {"AFE Ctl1    Reg", 0x11},
    {"RXER Counter", 0x15},      {"Operation Mode Strap Override", 0x16},
    {"Operation Mode Strap Status", 0x17}, {"Inturrupt Control/Status", 0x1B},
    {"LinkMD Control/Status", 0x1D}, {"PHY Control 1", 0x1E}, {"PHY Control 2", 0x1F},
};

// Transmit counters run from 0x114 to 0x174 and receive counters from 0x180 to 0x1DC. The IP, UDP,
// TCP and ICMP counters come in two parallel blocks, with each octet counter 0x40 above its frame
// counter: good UDP frames are at 0x230 and good UDP octets at 0x270.
constexpr named_reg kMmc[] = {
    {"No. Of Tx Octets (Good/Bad)", 0x114}, {"No. Of Tx Frames (Good/Bad)", 0x118},
    {"No. Of Tx Broadcast Frames (Good)", 0x11C}, {"No. Of Tx Multicast Frames (Good)", 0x120},
    {"No. Of Tx Frames 64 Octets (Good/Bad)", 0x124}, {"No. Of Tx Frames 65-127 Octets (Good/Bad)", 0x128},
    {"No. Of Tx Frames 128-255 Octets (Good/Bad)", 0x12C}, {"No. Of Tx Frames 256-511 Octets (Good/Bad)", 0x130},
    {"No. Of Tx Frames 512-1023 Octets (Good/Bad)", 0x134}, {"No. Of Tx Frames 1024-Max Octets (Good/Bad)", 0x138},
    {"No. Of Tx Unicast Frames (Good/Bad)", 0x13C}, {"No. Of Tx Multicast Frames (Good/Bad)", 0x140},
    {"No. Of Tx Broadcast Frames (Good/Bad)", 0x144}, {"No. Of Tx Frames Aborted For Underflow", 0x148},
    {"No. Of Tx Frames After A Single Collision", 0x14C}, {"No. Of Tx Frames After Multiple Collisions", 0x150},
    {"No. Of Tx Frames Deferred", 0x154}, {"No. Of Tx Frames Aborted For Late Collision", 0x158},
    {"No. Of Tx Frames Aborted For Excessive Collisions", 0x15C}, {"No. Of Tx Frames Aborted For Carrier Error", 0x160},
    {"No. Of Tx Octets (Good)", 0x164}, {"No. Of Tx Frames (Good)", 0x168},
    {"No. Of Tx Frames Aborted For Excessive Deferral", 0x16C}, {"No. Of Tx Pause Frames (Good)", 0x170},
    {"No. Of Tx VLAN Frames (Good)", 0x174},
    {"No. Of Rx Frames (Good/Bad)", 0x180}, {"No. Of Rx Octets (Good/Bad)", 0x184},
    {"No. Of Rx Octets (Good)", 0x188}, {"No. Of Rx Broadcast Frames (Good)", 0x18C},
    {"No. Of Rx Multicast Frames (Good)", 0x190}, {"No. Of Rx Frames With CRC Error", 0x194},
    {"No. Of Rx Frames With Alignment Error", 0x198}, {"No. Of Rx Runt Frames", 0x19C},
    {"No. Of Rx Jabber Frames", 0x1A0}, {"No. Of Rx Undersize Frames (Good)", 0x1A4},
    {"No. Of Rx Oversize Frames (Good)", 0x1A8}, {"No. Of Rx Frames 64 Octets (Good/Bad)", 0x1AC},
    {"No. Of Rx Frames 65-127 Octets (Good/Bad)", 0x1B0}, {"No. Of Rx Frames 128-255 Octets (Good/Bad)", 0x1B4},
    {"No. Of Rx Frames 256-511 Octets (Good/Bad)", 0x1B8}, {"No. Of Rx Frames 512-1023 Octets (Good/Bad)", 0x1BC},
    {"No. Of Rx Frames 1024-Max Octets (Good/Bad)", 0x1C0}, {"No. Of Rx Unicast Frames (Good)", 0x1C4},
    {"No. Of Rx Frames With Length Error", 0x1C8}, {"No. Of Rx Frames With Out Of Range Type", 0x1CC},
    {"No. Of Rx Pause Frames (Good)", 0x1D0}, {"No. Of Rx Frames Lost To FIFO Overflow", 0x1D4},
    {"No. Of Rx VLAN Frames (Good/Bad)", 0x1D8}, {"No. Of Rx Frames With Watchdog Error", 0x1DC},
    {"No. Of Rx IPv4 Frames (Good)", 0x210}, {"No. Of Rx IPv4 Frames With Header Error", 0x214},
    {"No. Of Rx IPv4 Frames Without Payload", 0x218}, {"No. Of Rx IPv4 Fragmented Frames", 0x21C},
    {"No. Of Rx IPv4 UDP Frames With Checksum Disabled", 0x220}, {"No. Of Rx IPv6 Frames (Good)", 0x224},
    {"No. Of Rx IPv6 Frames With Header Error", 0x228}, {"No. Of Rx IPv6 Frames Without Payload", 0x22C},
    {"No. Of Rx UDP Frames (Good)", 0x230}, {"No. Of Rx UDP Frames With Checksum Error", 0x234},
    {"No. Of Rx TCP Frames (Good)", 0x238}, {"No. Of Rx TCP Frames With Checksum Error", 0x23C},
    {"No. Of Rx ICMP Frames (Good)", 0x240}, {"No. Of Rx ICMP Frames With Checksum Error", 0x244},
    {"No. Of Rx IPv4 Octets (Good)", 0x250}, {"No. Of Rx IPv4 Octets With Header Error", 0x254},
    {"No. Of Rx IPv4 Octets Without Payload", 0x258}, {"No. Of Rx IPv4 Fragmented Octets", 0x25C},
    {"No. Of Rx IPv4 UDP Octets With Checksum Disabled", 0x260}, {"No. Of Rx IPv6 Octets (Good)", 0x264},
    {"No. Of Rx IPv6 Octets With Header Error", 0x268}, {"No. Of Rx IPv6 Octets Without Payload", 0x26C},
    {"No. Of Rx UDP Octets (Good)", 0x270}, {"No. Of Rx UDP Octets With Checksum Error", 0x274},
    {"No. Of Rx TCP Octets (Good)", 0x278}, {"No. Of Rx TCP Octets With Checksum Error", 0x27C},
    {"No. Of Rx ICMP Octets (Good)", 0x280}, {"No. Of Rx ICMP Octets With Checksum Error", 0x284},
};

// Holds a pointer to a table and its length, since arrays of different sizes cannot share one
// element type in kUnits.
struct unit {
    const char* name;
    const named_reg* regs;
    size_t count;
};

// Takes the array by reference so that N is deduced from it; kTs gives a count of 12, and the
// count follows when entries are added or removed.
template <size_t N>
constexpr unit unit_of(const char* name, const named_reg (&regs)[N]) {
    return {name, regs, N};
}

// The names are what the user types, and they are repeated by hand in usage, so both must change
// together.
constexpr unit kUnits[] = {
    unit_of("mac", kMac), unit_of("ts", kTs), unit_of("dma0", kDma0), unit_of("mii", kMii), unit_of("mmc", kMmc),
};

void usage(cli_def* cli) {
    cli_print(cli, "usage: eth dump <unit>");
    cli_print(cli, "  unit: mac | ts | dma0 | mii | mmc");
}

}  // namespace

// Returns 0 after a dump or when no unit is given, and -1 for a different command or an unknown
// unit, matching libcli's CLI_OK and CLI_ERROR.
int ethernet_info_cli(cli_def* cli, const char* command, char* argv[], int argc) {
    // Requires the full command text, so the same handler cannot run by accident under another
    // registered name.
    if (!command || std::strcmp(command, "eth dump") != 0) return -1;
    cli_print(cli, "Ethernet MAC at 0x%08lx, PHY at address %lu", (unsigned long)ETH_BASE,
              (unsigned long)ethernet_phy_address_get());
    // Must come before the loop, which reads argv[0] without a further check. Arguments after the
    // first are ignored.
    if (argc < 1) {
        usage(cli);
        return 0;
    }
    for (const unit& u : kUnits) {
        if (std::strcmp(argv[0], u.name) != 0) continue;
        // Comparing the table's address, not its name, picks the access method; this works because
        // kUnits points at the kMii array itself.
        bool mii = u.regs == kMii;
        for (size_t i = 0; i < u.count; ++i) {
            // PHY registers are 16 bits wide and print as four hex digits, the others as eight.
            // ETH_ReadPHYRegister returns 0 on a timeout, so 0x0000 here can also mean that the
            // PHY did not answer.
            if (mii)
                cli_print(cli, "%s (0x%04x) = 0x%04x", u.regs[i].name, unsigned(u.regs[i].offset),
                          unsigned(ETH_ReadPHYRegister(uint16_t(ethernet_phy_address_get()), uint16_t(u.regs[i].offset))));
            else
                cli_print(cli, "%s (0x%04lx) = 0x%08lx", u.regs[i].name, (unsigned long)u.regs[i].offset,
                          (unsigned long)eth_read(u.regs[i].offset));
        }
        // Runs only for the counter group and only after its last line is printed, so the reset
        // cannot disturb the values being shown.
        if (u.regs == kMmc) mibstat_reset_ethMib();
        return 0;
    }
    // Reached only when no unit name matched, since a match returns from inside the loop.
    usage(cli);
    return -1;
}
