// The GRFI blocks and the transceiver's operations on them.
#include "tarvel/rf/grfi.h"

#include <array>
#include <cstdio>

#include "tarvel/base/io.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/rf/mavrin.h"
#include "tarvel/timer/timer.h"

namespace {

// Runs two register blocks that reach the transceiver and its switch pins through short sequences
// of command words. mavrin_setup lays out the words and notes in event_seq where each event's
// sequence starts; grfi_init then writes these numbers to the block, sets the delays and enables
// it. Chip registers are reached by placing a command or data in the block and running a single
// word through sw_request. The methods for TX power, gain and the TX pins rewrite words of that
// layout, so grfi_init has to come before them.
constexpr uint32_t kBlock0 = 0x4100C000, kBlockStride = 0x2000;
constexpr uint32_t kRxModeCmd = 0x0C0, kTxModeCmd = 0x0C8, kSwData = 0x0F0, kVgaTable = 0x500, kTxPowerTable = 0x700;
constexpr uint32_t kEventSeq0 = 0x1F00, kEventSeq1 = 0x1F04, kSwRequest = 0x1F10, kReadData = 0x1F14;
constexpr uint32_t kDelay0 = 0x1F18, kDelay1 = 0x1F1C, kEnable = 0x1F20, kWideCmd = 0x1F30, kStatus = 0x1FF8;
constexpr uint32_t kTxPowerWords = 84, kVgaEntries = 256, kTxBapDefault = 0x740;
constexpr uint8_t kMaskReg = 0x27, kReadBackReg = 0x30;
constexpr uint32_t kBadValue = 0xBADD;

// The fields of an SPI word. The defaults describe a write that ends its sequence, so a call names
// only what differs.
struct spi_word {
    bool chain = false, second = false;
    uint32_t count = 0;
    bool read = false, flag = false;
    uint32_t cmd_count = 0, width = 0, field2 = 0, addr_mode = 0, address = 0;
};

// A value too large for its field is cut and does not spill into the neighbour. A command count of
// 1 at address 0x0F0 gives 0x001000F0, and the read flag makes that 0x005000F0.
uint32_t grfi_seq_spi(const spi_word& w) {
    return uint32_t(w.chain) << 30 | uint32_t(w.second) << 29 | (w.count & 7) << 24 | uint32_t(w.flag) << 23 |
           uint32_t(w.read) << 22 | (w.cmd_count & 3) << 20 | (w.width & 3) << 18 | (w.field2 & 3) << 16 |
           (w.addr_mode & 3) << 14 | (w.address & 0xFFF);
}

// A signal word is GRFI_SEQ_END with the fields added, so GRFI_SEQ_END alone is a signal word with
// an empty mask and no chaining.
uint32_t grfi_seq_sig(bool chain, bool second, uint8_t mask, uint8_t value) {
    return GRFI_SEQ_END | uint32_t(chain) << 30 | uint32_t(second) << 29 | uint32_t(mask) << 8 | value;
}

// Pin values by signal mapping: rx, tx, path, rx alternate; code 5 differs on channel B.
struct mapping_row {
    uint8_t rx, tx, path, rx_alt;
};
// Indexed by the signal mapping. In each row the tx bits are also part of path, which the mask in
// mavrin_setup relies on.
constexpr std::array<mapping_row, 12> kMappings = {{
    {12, 6, 71, 8}, {6, 8, 73, 0}, {12, 2, 67, 0}, {12, 2, 71, 8}, {6, 8, 75, 4}, {12, 2, 71, 8},
    {6, 8, 73, 0}, {9, 2, 70, 0}, {6, 0, 77, 2}, {2, 0, 77, 2}, {2, 4, 79, 0}, {6, 8, 77, 2},
}};
constexpr mapping_row kVlt61847ChannelB = {14, 4, 69, 10};

grfi_dev make_dev(grfi_id_t id) {
    grfi_dev d{};
    d.id = id;
    d.base_addr = kBlock0 + id * kBlockStride;
    return d;
}
std::array<grfi_dev, TARVEL_GRFI_COUNT> grfi_devs = {make_dev(0), make_dev(1)};
std::array<grfi_signal_values, 2> grfi_signals{};
std::array<int, 2> tx_signals_word = {-1, -1};   // word index of each channel's TX-signals word

void reg_write(const grfi_dev* d, uint32_t offset, uint32_t v) { tarvel_reg_write(d->base_addr + offset, v); }
uint32_t reg_read(const grfi_dev* d, uint32_t offset) { return tarvel_reg_read(d->base_addr + offset); }
void word_write(const grfi_dev* d, uint32_t word, uint32_t v) { reg_write(d, 4 * word, v); }

// One byte per event, events 0 to 3 in the first register. A later change of event_seq does not
// reach the block until this runs again.
void write_event_table(const grfi_dev* d) {
    uint32_t lo = 0, hi = 0;
    for (unsigned e = 0; e < 4; ++e) lo |= uint32_t(d->event_seq[e]) << (8 * e);
    for (unsigned e = 4; e < 8; ++e) hi |= uint32_t(d->event_seq[e]) << (8 * (e - 4));
    reg_write(d, kEventSeq0, lo);
    reg_write(d, kEventSeq1, hi);
}

// Runs the software-request event with its first word set to `word`.
void sw_request(const grfi_dev* d, uint32_t word) {
    // The word goes in before the request, because the request runs what the sequence holds. Each
    // request reuses this one word.
    word_write(d, d->event_seq[GRFI_EVENT_SW_REQUEST], word);
    reg_write(d, kSwRequest, 1);
}

// Data is in bits 0 to 7, the write bit is 8 and the register number starts at bit 9; then all 16
// bits are reversed. Register 0 with data 0x10 makes 0x0110, stored as 0x0880.
uint16_t write8_command(uint8_t reg, uint8_t data) { return swap_16bits(uint16_t(data | 0x100 | reg << 9)); }

void mavrin_grfi_write_8bit_reg(const grfi_dev* d, uint8_t reg, uint8_t data) {
    reg_write(d, kSwData, write8_command(reg, data));
    sw_request(d, grfi_seq_spi({.cmd_count = 1, .address = kSwData}));
}

// Waits for the done bit for at most ten intervals. The callers read the data register in either
// case.
void poll_read(const grfi_dev* d, uint32_t us) {
    for (int i = 0; i < 10 && !(reg_read(d, kStatus) & 1); ++i) fw::usleep(us);
}

uint8_t mavrin_grfi_read_8bit_reg(const grfi_dev* d, uint8_t reg) {
    // The layout of write8_command without bit 8, which makes it a read. The answer arrives in
    // bits 8 to 15 of the read register, already in normal bit order.
    reg_write(d, kSwData, swap_16bits(uint16_t(reg << 9)));
    sw_request(d, grfi_seq_spi({.read = true, .cmd_count = 1, .address = kSwData}));
    poll_read(d, 5);
    return uint8_t(reg_read(d, kReadData) >> 8);
}

uint16_t mavrin_grfi_read_16bit_reg(const grfi_dev* d, uint8_t reg) {
    reg_write(d, kWideCmd, uint32_t(swap_8bits(uint8_t(reg << 1))) << 8 | 15);
    reg_write(d, kSwData, 0);
    sw_request(d, grfi_seq_spi({.read = true, .cmd_count = 1, .width = 1, .address = kSwData}));
    poll_read(d, 5);
    return uint16_t(reg_read(d, kReadData) >> 8);
}

void mavrin_grfi_write_16bit_reg(const grfi_dev* d, uint8_t reg, uint16_t value) {
    // A wide transfer keeps its command apart from the data: the register number moves up one bit,
    // and bit 0 is set for a write and clear for a read. A write to 0x76 makes 0xED, reversed
    // 0xB7, and so 0xB70F here.
    reg_write(d, kWideCmd, uint32_t(swap_8bits(uint8_t(reg << 1 | 1))) << 8 | 15);
    reg_write(d, kSwData, swap_16bits(value));
    sw_request(d, grfi_seq_spi({.cmd_count = 1, .width = 1, .address = kSwData}));
}

// The page goes to register 0 first, in a transfer of its own, so the caller has to keep other
// chip accesses out until this returns. Address 0x1076 is register 0x76 on page 0x10 and, being
// above 31, is written with 16 bits.
void _mavrin_write_reg(grfi_dev* d, uint32_t address, uint32_t value) {
    const uint8_t page = uint8_t(address >> 8), reg = uint8_t(address);
    mavrin_grfi_write_8bit_reg(d, 0, page);
    if (reg > 31) mavrin_grfi_write_16bit_reg(d, reg, uint16_t(value));
    else mavrin_grfi_write_8bit_reg(d, reg, uint8_t(value));
}

uint32_t _mavrin_read_reg(grfi_dev* d, uint32_t address) {
    const uint8_t page = uint8_t(address >> 8), reg = uint8_t(address);
    mavrin_grfi_write_8bit_reg(d, 0, page);
    if (reg <= 31) return mavrin_grfi_read_8bit_reg(d, reg);
    const uint16_t v = mavrin_grfi_read_16bit_reg(d, reg);
    // Page 0, and registers from 64 on pages from 16, deliver their value directly; 0x1076 returns
    // here.
    if (page == 0 || (page >= 16 && reg >= 64)) return v;
    if (page < MAVRIN_NO_PAGE && reg >= 64) {
        mavrin_grfi_write_8bit_reg(d, 0, 0);
        // For a lower page the value comes from register 0x30 on page 0, provided the page's bit
        // in register 0x27 is clear. A set bit ends in kBadValue, as does a register from 32 to 63
        // on a page other than 0.
        if (!(mavrin_grfi_read_16bit_reg(d, kMaskReg) >> page & 1)) return mavrin_grfi_read_16bit_reg(d, kReadBackReg);
    }
    return kBadValue;
}

uint8_t mode_register(wlan_rf_channel_t ch) { return ch == WLAN_RF_CHANNEL_B ? 0x1A : 0x12; }

// Only stores the two commands; the RX and TX sequences send them from there. Preset 0 gives data
// 0 and 1, preset 1 gives 4 and 5, and any other number counts as 0.
void mavrin_init_commands(grfi_dev* d, uint8_t preset) {
    const uint8_t base = preset == 1 ? 4 : 0;
    reg_write(d, kRxModeCmd, write8_command(mode_register(d->channel), base));
    reg_write(d, kTxModeCmd, write8_command(mode_register(d->channel), uint8_t(base + 1)));
}

// Stores finished write commands, two to a word with the even index in the low half, so codes must
// hold 168 bytes.
void mavrin_tssi_set_tx_power(grfi_dev* d, const uint8_t* codes) {
    const uint8_t reg = mavrin_tx_pwr_reg_get(d->channel);
    for (uint32_t k = 0; k < kTxPowerWords; ++k)
        reg_write(d, kTxPowerTable + 4 * k,
                  uint32_t(write8_command(reg, codes[2 * k + 1])) << 16 | write8_command(reg, codes[2 * k]));
}

uint32_t agc_release_word() { return grfi_seq_spi({.addr_mode = 1, .address = kVgaTable}); }

void mavrin_agc_force(grfi_dev* d, uint8_t gain) {
    // The AGC sequence is emptied first, since an AGC event after the transfer would replace the
    // forced gain. mavrin_agc_release puts the word back.
    word_write(d, d->event_seq[GRFI_EVENT_AGC], GRFI_SEQ_END);
    reg_write(d, kSwData, swap_16bits(gain));
    sw_request(d, grfi_seq_spi({.address = kSwData}));
}

void mavrin_agc_release(grfi_dev* d) { word_write(d, d->event_seq[GRFI_EVENT_AGC], agc_release_word()); }

// Maps a gain index to the chip's code: index 27 gives 29, or 59 with divided set. Index 15 has
// its own code in both cases and has to be tested before the general rule.
uint8_t _mavrin_vga_val(uint32_t i, bool divided) {
    if (divided) {
        if (i < 5) return uint8_t(i + 2);
        if (i == 15) return 41;
        return uint8_t(i < 32 ? i + 32 : i);
    }
    if (i == 15) return 11;
    return uint8_t(i < 64 ? i + 2 : i);
}

// Each signal is compared with those before it, so the result is true as soon as one pin has two
// uses.
bool pins_overlap(const wlan_rf_gpo_config_t& g) {
    return (g.switch_tx & g.switch_rx) || (g.lna_enable & (g.switch_tx | g.switch_rx)) ||
           (g.pa_enable & (g.switch_tx | g.switch_rx | g.lna_enable)) ||
           (g.compensator_control & (g.switch_tx | g.switch_rx | g.lna_enable | g.pa_enable));
}

void check_sig_mapping_config(const grfi_dev* d) {
    const wlan_rf_gpo_config_t& g = d->gpo_config;
    if (!pins_overlap(g)) return;
    // The pin values go into the fatal report too: the log line may not be out before the stop.
    char text[160];
    std::snprintf(text, sizeof text,
                  "User sig mapping channel [%d]: rx_switch [%d],tx_switch [%d],lna_enbale [%d],pa_enbale [%d],"
                  "compensator_control [%d]",
                  int(d->channel), g.switch_rx, g.switch_tx, g.lna_enable, g.pa_enable, g.compensator_control);
    fw::syslog(LOG_ERR, "(%s) %s: %s", vltr_basename(__FILE__), "check_sig_mapping_config", text);
    bug_handler(__FILE__, __LINE__, text);
}

// The configured pins count only when no mapping was found. LNA 4, RX switch 8, TX switch 2 and PA
// 1 without a compensator give rx 12, tx 2, path 67 and rx_alt 8. A mapping number past the table
// takes the first row.
mapping_row pins_of(const grfi_dev* d) {
    if (d->sig_mapping == GRFI_SIG_MAPPING_NOT_FOUND) {
        check_sig_mapping_config(d);
        const wlan_rf_gpo_config_t& g = d->gpo_config;
        return {uint8_t(g.lna_enable | g.switch_rx | g.compensator_control), g.switch_tx,
                uint8_t(g.switch_tx | g.pa_enable | 64), g.switch_rx};
    }
    if (d->sig_mapping == GRFI_SIG_MAPPING_EXT_LNA_VLT61847 && d->channel == WLAN_RF_CHANNEL_B) return kVlt61847ChannelB;
    return unsigned(d->sig_mapping) < kMappings.size() ? kMappings[d->sig_mapping] : kMappings[0];
}

// Lays out the sequences one after another from word 0. On B0 without a front-end module, RX takes
// words 1 to 4, TX 5 to 13 with its closing word, and the remaining events 14 to 17. On A0 the RX
// pins need one word instead of three, so what follows moves down by two.
void mavrin_setup(grfi_dev* d, uint8_t transceiver_count) {
    mavrin_revision_t rev = MAVRIN_REV_B0;
    // With more than one transceiver the revision is not asked for and B0 is assumed. Below, every
    // revision except A0 takes the B0 path.
    if (transceiver_count == 1) {
        unsigned rc = mavrin_revision_get(d->id, &rev);
        if (rc != 0) VLTR_LOG(LOG_ERR, "failed to retrieve Mavrin revision (%d)", int(rc));
    }
    const bool b0 = rev != MAVRIN_REV_A0;
    const mapping_row pins = pins_of(d);
    // The tx bits need no mention, since path contains them. Bit 6 is set in path in every case,
    // so the mask is never 0 after setup, and the switch methods can take 0 to mean that setup has
    // not run.
    const uint8_t mask = uint8_t(pins.rx | pins.path);
    grfi_signals[d->channel] = {pins.rx, pins.tx, mask};

    word_write(d, 0, agc_release_word());
    d->event_seq[GRFI_EVENT_AGC] = 0;
    word_write(d, 1, grfi_seq_spi({.chain = true, .cmd_count = 1, .address = kRxModeCmd}));
    d->event_seq[GRFI_EVENT_RX_MODE] = 1;
    uint32_t e;
    if (b0) {
        word_write(d, 2, grfi_seq_sig(true, false, mask, pins.rx));
        word_write(d, 3, grfi_seq_sig(true, false, mask, pins.rx_alt));
        word_write(d, 4, grfi_seq_sig(false, false, mask, pins.rx));
        e = 4;
    } else {
        word_write(d, 2, grfi_seq_sig(false, false, mask, pins.rx));
        e = 2;
    }
    word_write(d, e + 1,
               grfi_seq_spi({.chain = true, .second = true, .count = 3, .cmd_count = 1, .address = kTxModeCmd}));
    d->event_seq[GRFI_EVENT_TX] = uint8_t(e + 1);
    tx_signals_word[d->channel] = int(e + 2);
    uint32_t end;
    if (d->rf_fem_type == RF_FEM_TYPE_SKYWORKS) {
        word_write(d, e + 2, grfi_seq_sig(true, true, mask, uint8_t(pins.path | pins.tx)));
        end = e + 3;
    } else {
        BUG_ON(d->rf_fem_type != RF_FEM_TYPE_NONE);
        word_write(d, e + 2, grfi_seq_sig(true, true, mask, pins.tx));
        // These words have an empty mask, so they leave the pins alone and only stand between the
        // tx values and the path values.
        for (uint32_t w = e + 3; w <= e + 7; ++w) word_write(d, w, grfi_seq_sig(true, true, 0, 0));
        word_write(d, e + 8, grfi_seq_sig(true, true, mask, pins.path));
        end = e + 9;
    }
    // The slot past the last event holds the word that closes the TX sequence. grfi_tssi_enable
    // switches it between a power command and GRFI_SEQ_END.
    d->event_seq[GRFI_EVENT_COUNT] = uint8_t(end);
    d->tx_pwr_set_addr = uint8_t(4 * end);
    word_write(d, end, GRFI_SEQ_END);
    d->event_seq[GRFI_EVENT_TX_POWER] = uint8_t(end + 1);
    // The DCOC event shares the word of the TX power event, so triggering either runs the same
    // command.
    d->event_seq[GRFI_EVENT_DCOC] = uint8_t(end + 1);
    // Has to follow the event_seq entries set above, because it writes the words they point to.
    grfi_tx_power_enable_set(d, 0);
    d->event_seq[GRFI_EVENT_CH0_SELECT] = uint8_t(end + 2);
    d->event_seq[GRFI_EVENT_CH1_SELECT] = uint8_t(end + 3);
    word_write(d, end + 2, GRFI_SEQ_END);
    word_write(d, end + 3, GRFI_SEQ_END);
    d->event_seq[GRFI_EVENT_SW_REQUEST] = uint8_t(end + 4);

    for (uint32_t i = 0; i < kVgaEntries; i += 4) {
        uint32_t w = 0;
        // The table holds the codes bit-reversed, four to a word with the lowest index in the low
        // byte.
        for (uint32_t j = 0; j < 4; ++j) w |= uint32_t(swap_8bits(_mavrin_vga_val(i + j, !b0))) << (8 * j);
        reg_write(d, kVgaTable + i, w);
    }
    mavrin_init_commands(d, 0);
    reg_write(d, 0x1F80, 0x01041224);
    reg_write(d, 0x1F84, 0x00010821);
    reg_write(d, 0x1F90, 0x00006464);
}

grfi_dev* checked(grfi_id_t id) {
    BUG_ON(id >= TARVEL_GRFI_COUNT);
    return &grfi_devs[id];
}

vltr_rc_t delay_check(grfi_id_t id, uint32_t event) {
    if (id >= TARVEL_GRFI_COUNT) {
        VLTR_LOG(LOG_ERR, "Unknown GRFI ID %d", int(id));
        return VLTR_ERR_INVALID_ARG;
    }
    if (event >= GRFI_EVENT_COUNT) {
        VLTR_LOG(LOG_ERR, "Invalid GRFI event %lu", static_cast<unsigned long>(event));
        return VLTR_ERR_INVALID_ARG;
    }
    return VLTR_OK;
}

uint32_t delay_reg(uint32_t event) { return event < 4 ? kDelay0 : kDelay1; }

void trigger_event(grfi_dev* d, unsigned event) {
    BUG_ON(event > GRFI_EVENT_DCOC);
    const uint32_t saved = reg_read(d, kEventSeq1);
    // A software request runs the event in the top byte of this register. Pointing that byte at
    // another event's word runs that sequence instead; the old value has to return afterwards, or
    // the next chip access would start the wrong one.
    reg_write(d, kEventSeq1, (saved & 0x00FFFFFFu) | uint32_t(d->event_seq[event]) << 24);
    reg_write(d, kSwRequest, 1);
    reg_write(d, kEventSeq1, saved);
}

int& tx_signals_of(wlan_rf_channel_t channel) {
    BUG_ON(unsigned(channel) >= 2);
    // The starting value of -1 catches a channel that has not been set up and so has no word
    // number.
    BUG_ON(tx_signals_word[channel] < 0);
    return tx_signals_word[channel];
}

// A channel need not sit on the block of the same number, so the match goes by the channel field.
grfi_dev* dev_of_channel(wlan_rf_channel_t channel) {
    for (grfi_dev& d : grfi_devs)
        if (d.channel == channel && tx_signals_word[channel] >= 0) return &d;
    return &grfi_devs[channel];
}

}  // namespace

// The nullptr is adjust_channel_width, so grfi_adjust_channel_width does nothing here. The TX
// power and AGC entries are tested before a call too; the other four are called directly and must
// be present.
const grfi_ops_t grfi_ops = {mavrin_setup,       _mavrin_write_reg, _mavrin_read_reg,      mavrin_tssi_set_tx_power,
                             mavrin_agc_force,   mavrin_agc_release, nullptr,              mavrin_init_commands};

// Reverses the bit order, so 0x1D becomes 0xB8. A second pass gives the input back.
uint8_t swap_8bits(uint8_t v) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = uint8_t(r | ((v >> i) & 1) << (7 - i));
    return r;
}
// The bytes trade places as well as being reversed, which makes it a reversal across all 16 bits.
uint16_t swap_16bits(uint16_t v) { return uint16_t(swap_8bits(uint8_t(v)) << 8 | swap_8bits(uint8_t(v >> 8))); }
uint32_t swap_32bits(uint32_t v) { return uint32_t(swap_16bits(uint16_t(v))) << 16 | swap_16bits(uint16_t(v >> 16)); }

grfi_dev* grfi_device_get(grfi_id_t id) {
    if (id >= TARVEL_GRFI_COUNT) bug_handler(__FILE__, __LINE__, "grfi_id >= TARVEL_GRFI_COUNT");
    return &grfi_devs[id];
}

grfi_dev* grfi_init(grfi_id_t id, wlan_rf_channel_t channel, sig_mapping_cfg mapping,
                    const wlan_rf_gpo_config_t* gpo_config, uint8_t sig_delay, uint8_t transceiver_count,
                    rf_fem_type_t fem) {
    BUG_ON(id >= TARVEL_GRFI_COUNT || !gpo_config);
    grfi_dev* d = checked(id);
    d->channel = channel;
    d->sig_mapping = mapping;
    d->gpo_config = *gpo_config;
    d->rf_fem_type = fem;
    d->base_addr = kBlock0 + id * kBlockStride;
    reg_write(d, 0x1F88, 0x08421114);
    reg_write(d, 0x1F8C, 0x00010921);
    grfi_ops.setup(d, transceiver_count);
    // Can only run after setup, which fills event_seq. The enable write follows last, so the block
    // starts with its sequences, table and delays in place.
    write_event_table(d);
    grfi_write_delay(id, GRFI_EVENT_SW_REQUEST, 2);
    grfi_write_delay(id, GRFI_EVENT_TX, sig_delay);
    reg_write(d, kEnable, 1);
    fw::usleep(10);
    return d;
}

void grfi_spi_write_reg(grfi_dev* d, uint32_t spi_device, uint32_t reg, uint32_t data) {
    if (spi_device == 0) grfi_ops.write_reg(d, reg, data);
    // Only device 0 is on the port: nothing goes out for another.
}

// For a device other than 0 no request goes out: it waits for the done bit and returns the low
// byte of the read register.
uint32_t grfi_spi_read_reg(grfi_dev* d, uint32_t spi_device, uint32_t reg) {
    if (spi_device == 0) return grfi_ops.read_reg(d, reg);
    poll_read(d, 10);
    return reg_read(d, kReadData) & 0xFF;
}

vltr_rc_t grfi_write_delay(grfi_id_t id, uint32_t event, uint8_t delay) {
    vltr_rc_t rc = delay_check(id, event);
    if (rc != VLTR_OK) return rc;
    const grfi_dev* d = &grfi_devs[id];
    const uint32_t shift = 8 * (event % 4);
    const uint32_t v = reg_read(d, delay_reg(event));
    // Four events share a register, one byte each, and the other three are written back unchanged.
    // Event 6 is bits 16 to 23 of the second register.
    reg_write(d, delay_reg(event), (v & ~(0xFFu << shift)) | uint32_t(delay) << shift);
    return VLTR_OK;
}

vltr_rc_t grfi_read_delay(grfi_id_t id, uint32_t event, uint8_t* delay) {
    vltr_rc_t rc = delay_check(id, event);
    if (rc != VLTR_OK) return rc;
    *delay = uint8_t(reg_read(&grfi_devs[id], delay_reg(event)) >> (8 * (event % 4)));
    return VLTR_OK;
}

void grfi_set_init_command(grfi_id_t id, uint8_t preset) {
    if (id >= TARVEL_GRFI_COUNT) {
        VLTR_LOG(LOG_ERR, "Unknown GRFI ID %d", int(id));
        return;
    }
    grfi_ops.set_init_command(&grfi_devs[id], preset);
}

void grfi_tssi_enable(grfi_dev* d, int enable, uint32_t bap) {
    // The enabled word is an SPI word with a command count of 1, address mode 2 and the offset in
    // its low 12 bits. Offset 0x740 is word 16 of the TX power table, which holds codes 32 and 33.
    const uint32_t w = enable ? (bap & 0xFFF) | 0x108000u : GRFI_SEQ_END;
    word_write(d, d->event_seq[GRFI_EVENT_TX_POWER], w);
    word_write(d, d->event_seq[GRFI_EVENT_COUNT], w);
}

// Goes back to offset 0x740 on each call, so a value from grfi_set_bap has to be set again
// afterwards. The stored flag follows this method only, not a direct grfi_tssi_enable.
void grfi_tx_power_enable_set(grfi_dev* d, int enable) {
    grfi_tssi_enable(d, enable, kTxBapDefault);
    d->tx_power_enabled = enable;
}

void grfi_tx_power_enable_get(grfi_dev* d, int* enabled) { *enabled = d->tx_power_enabled; }

// Changes the word in the TX sequence but not that of the TX power event. TX power has to be
// enabled at the time, because in GRFI_SEQ_END the same low bits are pin mask and value.
void grfi_set_bap(grfi_dev* d, uint32_t bap) {
    const uint32_t w = reg_read(d, d->tx_pwr_set_addr);
    reg_write(d, d->tx_pwr_set_addr, (w & ~0xFFFu) | (bap & 0xFFF));
}

void grfi_get_bap(grfi_dev* d, uint32_t* bap) { *bap = reg_read(d, d->tx_pwr_set_addr) & 0xFFF; }

void grfi_tssi_set_tx_power(grfi_dev* d, const uint8_t* codes) {
    if (grfi_ops.tssi_set_tx_power) grfi_ops.tssi_set_tx_power(d, codes);
}

uint8_t grfi_tssi_get_tx_power(grfi_dev* d, uint32_t index) {
    const uint32_t w = reg_read(d, kTxPowerTable + 4 * (index / 2));
    // Undoes write8_command: reversing the half word brings the code back to the low byte. Index 5
    // is the upper half of word 2.
    return uint8_t(swap_16bits(uint16_t(index % 2 ? w >> 16 : w)));
}

void grfi_agc_force(grfi_dev* d, uint8_t gain) {
    if (grfi_ops.agc_force) grfi_ops.agc_force(d, gain);
}
void grfi_agc_release(grfi_dev* d) {
    if (grfi_ops.agc_release) grfi_ops.agc_release(d);
}
void grfi_adjust_channel_width(grfi_dev* d, uint32_t width) {
    if (grfi_ops.adjust_channel_width) grfi_ops.adjust_channel_width(d, width);
}

void grfi_set_tx_power_set(grfi_dev* d) { trigger_event(d, GRFI_EVENT_TX_POWER); }
void grfi_set_rx_mode(grfi_dev* d) { trigger_event(d, GRFI_EVENT_RX_MODE); }
void grfi_set_ch0_select(grfi_dev* d) { trigger_event(d, GRFI_EVENT_CH0_SELECT); }
void grfi_set_ch1_select(grfi_dev* d) { trigger_event(d, GRFI_EVENT_CH1_SELECT); }
void grfi_dcoc_event(grfi_dev* d) { trigger_event(d, GRFI_EVENT_DCOC); }

void grfi_sw_signal(grfi_dev* d, uint8_t mask, uint8_t value) { sw_request(d, grfi_seq_sig(false, false, mask, value)); }

// Drives the pins through a software request, outside the RX and TX sequences. The DC-offset
// calibration uses it and has to call grfi_set_switch_rx when it is done.
void grfi_set_switch_tx(grfi_dev* d) {
    const grfi_signal_values& s = grfi_signals[d->channel];
    BUG_ON(s.mask == 0);
    grfi_sw_signal(d, s.mask, s.tx);
}

void grfi_set_switch_rx(grfi_dev* d) {
    const grfi_signal_values& s = grfi_signals[d->channel];
    BUG_ON(s.mask == 0);
    grfi_sw_signal(d, s.mask, s.rx);
}

uint32_t grfi_tx_signals_get(wlan_rf_channel_t channel) {
    const int word = tx_signals_of(channel);
    return reg_read(dev_of_channel(channel), 4 * uint32_t(word));
}

// Replaces the whole sequence word, so value needs the chain bits as grfi_seq_sig sets them, or
// the TX sequence ends here. A word taken earlier from grfi_tx_signals_get can be put back as it
// is.
void grfi_tx_signals_set(wlan_rf_channel_t channel, uint32_t value) {
    const int word = tx_signals_of(channel);
    reg_write(dev_of_channel(channel), 4 * uint32_t(word), value);
}

grfi_signal_values grfi_signals_get(wlan_rf_channel_t channel) { return grfi_signals[channel & 1]; }

// Returns the byte as stored, bit-reversed, whereas mavrin_set_specific_vga_index takes the plain
// code. To restore an entry, pass the result through swap_8bits first.
uint8_t mavrin_vga_val(int dev_id, uint32_t index) {
    const grfi_dev* d = checked(grfi_id_t(dev_id));
    const uint32_t w = reg_read(d, kVgaTable + (index & ~3u));
    return uint8_t(w >> (8 * (index & 3)));
}

void mavrin_set_specific_vga_index(grfi_dev* d, uint32_t index, uint8_t value) {
    // Index 27 is the top byte of the word at 0x518. The table ends at index 255, and the index is
    // not checked here.
    const uint32_t offset = kVgaTable + (index & ~3u), shift = 8 * (index & 3);
    const uint32_t w = reg_read(d, offset);
    reg_write(d, offset, (w & ~(0xFFu << shift)) | uint32_t(swap_8bits(value)) << shift);
}
