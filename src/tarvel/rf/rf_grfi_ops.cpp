// The RF API's operations on a device's GRFI: transceiver and MxFE registers through its serial
// path, the TX event's delay, the signal-mapping code and the TX-signals word.
#include "tarvel/rf/rf_api.h"
#include "tarvel/rf/rf_ops.h"

namespace {

// Each operation looks up the device record and reaches the hardware through the GRFI it holds. A
// device without a record or a GRFI makes reads give 0, writes do nothing, or the call return an
// error code. The TX-signals pair needs only the record, because it works by RF channel.
constexpr uint32_t kTransceiverSpi = 0, kMxfeSpi = 1, kTxEvent = 2;

grfi_dev* grfi_of(int dev_id) {
    rf_ctrl* rf = rf_device_find(dev_id);
    return rf ? rf->grfi : nullptr;
}

}  // namespace

uint32_t read_RF_reg(int dev_id, uint32_t reg) {
    grfi_dev* g = grfi_of(dev_id);
    // A result of 0 can be the register's value or a missing device; the caller can't tell them
    // apart.
    return g ? grfi_spi_read_reg(g, kTransceiverSpi, reg) : 0;
}

void write_RF_reg(int dev_id, uint32_t reg, uint32_t value) {
    if (grfi_dev* g = grfi_of(dev_id)) grfi_spi_write_reg(g, kTransceiverSpi, reg, value);
}

int rf_read_mxfe_reg(int dev_id, uint32_t reg, uint8_t* value) {
    grfi_dev* g = grfi_of(dev_id);
    if (!g) return 5;
    // The device is checked before the pointer, so an unknown device gives 5 even with a null
    // output.
    if (!value) return 2;
    *value = uint8_t(grfi_spi_read_reg(g, kMxfeSpi, reg));
    return 0;
}

int rf_write_mxfe_reg(int dev_id, uint32_t reg, uint8_t value) {
    grfi_dev* g = grfi_of(dev_id);
    if (!g) return 5;
    grfi_spi_write_reg(g, kMxfeSpi, reg, value);
    return 0;
}

int rf_grfi_read_delay(int dev_id, uint8_t* delay) {
    grfi_dev* g = grfi_of(dev_id);
    // The null test comes first because g->id is read next. A missing device and a failed read
    // both give 1.
    return g && grfi_read_delay(g->id, kTxEvent, delay) == VLTR_OK ? 0 : 1;
}

int rf_grfi_write_delay(int dev_id, uint8_t delay) {
    grfi_dev* g = grfi_of(dev_id);
    return g && grfi_write_delay(g->id, kTxEvent, delay) == VLTR_OK ? 0 : 1;
}

int rf_set_grfi_sig_mapping_cfg(int dev_id, int32_t cfg) {
    grfi_dev* g = grfi_of(dev_id);
    if (!g) return 5;
    // This changes the field in the GRFI record and writes no register here.
    g->sig_mapping = sig_mapping_cfg(cfg);
    return 0;
}

int rf_get_grfi_sig_mapping_cfg(int dev_id, int32_t* cfg) {
    grfi_dev* g = grfi_of(dev_id);
    if (!g) return 5;
    if (!cfg) return 2;
    *cfg = int32_t(g->sig_mapping);
    return 0;
}

int rf_set_grfi_tx_signals(int dev_id, uint32_t value) {
    rf_ctrl* rf = rf_device_find(dev_id);
    if (!rf) return 5;
    // The word is chosen by channel, not by device id, so devices with the same ch reach the same
    // word.
    grfi_tx_signals_set(rf->ch, value);
    return 0;
}

int rf_get_grfi_tx_signals(int dev_id, uint32_t* value) {
    rf_ctrl* rf = rf_device_find(dev_id);
    if (!rf) return 5;
    if (!value) return 2;
    *value = grfi_tx_signals_get(rf->ch);
    return 0;
}
