// The RF transceiver model: its register space and the I2C wire protocol of the register access.
// I2C frames: a write is [reg, data...] ending with a stop; registers 0..31 take one data byte
// (a second byte is sent and ignored), registers 32..255 two (high byte first). A one-byte write
// sets the register a following read transfer returns: two bytes, the 8-bit value and 0 for
// registers 0..31, high byte first above, but for the mask register 0x27, low byte first. The
// model logs every transfer's bytes for tests. Tuning, ADC and DC-offset behaviour are not
// modelled: every register holds what is written.

#include "sim_mavrin.h"

#include <array>
#include <mutex>
#include <optional>
#include <utility>

#include "sim_i2c.h"

namespace sim::board {

namespace {

constexpr uint8_t kDefaultAddress = 0x48;
constexpr uint16_t kDefaultRevision = 0x00B0;
constexpr uint8_t kPageReg = 0x00, kAddressReg = 0x03, kRevisionReg = 0x20, kMaskReg = 0x27, kReadBackReg = 0x30;
constexpr uint8_t kFirstPaged = 64, kFirstWide = 32, kNoPage = 15;

class Mavrin final : public sim::i2c::Slave {
public:
    Mavrin() { reset_locked(); }

    bool i2c_start(bool read) override {
        std::lock_guard<std::mutex> g(mu_);
        log_.push_back({read, {}});
        write_bytes_.clear();
        read_index_ = 0;
        if (read) read_value_ = read_locked(MavrinPort::i2c, pointer_);
        return true;
    }

    bool i2c_write(uint8_t byte) override {
        uint8_t move_to = 0;
        {
            std::lock_guard<std::mutex> g(mu_);
            if (!log_.empty()) log_.back().bytes.push_back(byte);
            write_bytes_.push_back(byte);
            const uint8_t reg = write_bytes_[0];
            if (write_bytes_.size() == 1) {
                pointer_ = reg;
                return true;
            }
            if (write_bytes_.size() == 2 && nack_ && (reg == kPageReg) == (*nack_ == MavrinNack::page_select)) {
                nack_.reset();
                return false;
            }
            // A frame takes effect with its last meaningful byte: the second for registers
            // 0..31 (the page register among them), the third above.
            const bool narrow = reg < kFirstWide;
            if (write_bytes_.size() == (narrow ? 2u : 3u)) {
                const uint16_t value = narrow ? uint16_t(reg == kPageReg ? write_bytes_[1] << 8 : write_bytes_[1])
                                              : uint16_t(write_bytes_[1] << 8 | write_bytes_[2]);
                write_locked(MavrinPort::i2c, reg, value);
                if (reg == kAddressReg && uint8_t(value >> 1) != address_) move_to = uint8_t(value >> 1);
            }
        }
        if (move_to) move(move_to);
        return true;
    }

    uint8_t i2c_read() override {
        std::lock_guard<std::mutex> g(mu_);
        uint8_t b;
        if (pointer_ < kFirstWide) b = read_index_ == 0 ? uint8_t(read_value_) : 0;
        else if (pointer_ == kMaskReg) b = read_index_ == 0 ? uint8_t(read_value_) : uint8_t(read_value_ >> 8);
        else b = read_index_ == 0 ? uint8_t(read_value_ >> 8) : uint8_t(read_value_);
        ++read_index_;
        if (!log_.empty()) log_.back().bytes.push_back(b);
        return b;
    }

    void reset() {
        uint8_t old;
        {
            std::lock_guard<std::mutex> g(mu_);
            old = address_;
            reset_locked();
        }
        sim::i2c::attach(old, nullptr);
        sim::i2c::attach(kDefaultAddress, this);
    }

    void move(uint8_t to) {
        uint8_t from;
        {
            std::lock_guard<std::mutex> g(mu_);
            from = address_;
            address_ = to;
        }
        sim::i2c::attach(from, nullptr);
        sim::i2c::attach(to, this);
    }

    void set_revision(uint16_t v) {
        std::lock_guard<std::mutex> g(mu_);
        unpaged_[kRevisionReg] = v;
    }
    void inject_nack(MavrinNack kind) {
        std::lock_guard<std::mutex> g(mu_);
        nack_ = kind;
    }
    std::vector<MavrinTransfer> log_take() {
        std::lock_guard<std::mutex> g(mu_);
        return std::exchange(log_, {});
    }
    uint16_t reg(uint8_t page, uint8_t r) {
        std::lock_guard<std::mutex> g(mu_);
        return r < kFirstPaged ? unpaged_[r] : paged_[page][r - kFirstPaged];
    }
    void reg_set(uint8_t page, uint8_t r, uint16_t v) {
        std::lock_guard<std::mutex> g(mu_);
        (r < kFirstPaged ? unpaged_[r] : paged_[page][r - kFirstPaged]) = v;
    }
    uint8_t address() {
        std::lock_guard<std::mutex> g(mu_);
        return address_;
    }
    void port_write(MavrinPort port, uint8_t r, uint16_t value) {
        uint8_t move_to = 0;
        {
            std::lock_guard<std::mutex> g(mu_);
            write_locked(port, r, value);
            if (r == kAddressReg && uint8_t((value & 0xFF) >> 1) != address_) move_to = uint8_t((value & 0xFF) >> 1);
        }
        if (move_to) move(move_to);
    }
    uint16_t port_read(MavrinPort port, uint8_t r) {
        std::lock_guard<std::mutex> g(mu_);
        return read_locked(port, r);
    }

private:
    void reset_locked() {
        unpaged_.fill(0);
        for (auto& p : paged_) p.fill(0);
        pages_.fill(0);
        unpaged_[kRevisionReg] = kDefaultRevision;
        address_ = kDefaultAddress;
        unpaged_[kAddressReg] = kDefaultAddress << 1;
        log_.clear();
        nack_.reset();
        pointer_ = 0;
    }

    uint8_t& page_of(MavrinPort port) { return pages_[size_t(port)]; }

    void write_locked(MavrinPort port, uint8_t r, uint16_t value) {
        if (r == kPageReg) {
            page_of(port) = uint8_t(value >> 8);
            return;
        }
        if (r < kFirstWide) {
            unpaged_[r] = value & 0xFF;
        } else if (r < kFirstPaged) {
            unpaged_[r] = value;
        } else if (page_of(port) != kNoPage) {
            paged_[page_of(port)][r - kFirstPaged] = value;
        }
    }

    uint16_t read_locked(MavrinPort port, uint8_t r) {
        if (r == kPageReg) return uint16_t(page_of(port) << 8);
        if (r < kFirstPaged) return unpaged_[r];
        const uint8_t page = page_of(port);
        if (page == kNoPage) return 0;
        const uint16_t v = paged_[page][r - kFirstPaged];
        const bool readable = !(page < 16 && (unpaged_[kMaskReg] >> page & 1));
        if (readable) unpaged_[kReadBackReg] = v;
        return page == 0 || page >= 16 ? v : 0;   // pages 1..14 read back through 0x30 only
    }

    std::mutex mu_;
    std::array<uint16_t, kFirstPaged> unpaged_{};
    std::array<std::array<uint16_t, 256 - kFirstPaged>, 256> paged_{};
    std::array<uint8_t, 3> pages_{};
    uint8_t address_ = kDefaultAddress;
    std::vector<MavrinTransfer> log_;
    std::optional<MavrinNack> nack_;
    std::vector<uint8_t> write_bytes_;
    uint8_t pointer_ = 0;
    uint16_t read_value_ = 0;
    unsigned read_index_ = 0;
};

Mavrin& model() {
    static Mavrin m;
    return m;
}

}  // namespace

void mavrin_install() { sim::i2c::attach(model().address(), &model()); }
void mavrin_reset() { model().reset(); }
void mavrin_set_revision(uint16_t value) { model().set_revision(value); }
void mavrin_inject_nack(MavrinNack kind) { model().inject_nack(kind); }
std::vector<MavrinTransfer> mavrin_log_take() { return model().log_take(); }
uint16_t mavrin_register(uint8_t page, uint8_t reg) { return model().reg(page, reg); }
void mavrin_register_set(uint8_t page, uint8_t reg, uint16_t value) { model().reg_set(page, reg, value); }
uint8_t mavrin_address() { return model().address(); }
void mavrin_port_write(MavrinPort port, uint8_t reg, uint16_t value) { model().port_write(port, reg, value); }
uint16_t mavrin_port_read(MavrinPort port, uint8_t reg) { return model().port_read(port, reg); }

}  // namespace sim::board
