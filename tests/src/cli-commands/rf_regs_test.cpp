// The register commands' RF device on the real RF driver and transceiver model: before the RF
// start no transceiver answers and the access is refused; after it, reads and writes reach the
// model's registers through read_rf and write_rf.
#include <gtest/gtest.h>

#include <cstdint>

#include "cli-commands/reg_devices.h"
#include "cli-commands/safe_regs.h"
#include "sim_mavrin.h"
#include "tests/src/tarvel/rf/rf_start_fixture.h"

namespace {

using rf_test::RfStartedTest;
using rf_test::RfTest;

struct RfBeforeStart : RfTest {};

TEST_F(RfBeforeStart, NoTransceiverIsRefused) {
    uint32_t value = 0xDEAD;
    EXPECT_EQ(safe_read_rf(0, 0x20, &value), -1);
    EXPECT_EQ(value, 0xDEADu);
    EXPECT_EQ(safe_write_rf(1, 0x0105, 1), -1);
    EXPECT_TRUE(rf_test::frames().empty());   // nothing reached the transceiver
}

struct RfRegs : RfStartedTest {};

TEST_F(RfRegs, DeviceFReadsAndWritesTheTransceiver) {
    const reg_device_t* f = reg_device_find('f');
    ASSERT_NE(f, nullptr);
    sim::board::mavrin_set_revision(0x00B1);
    uint32_t value = 0;
    ASSERT_EQ(f->read(0, 0x20, &value), 0);   // "hwregs r f 0 20": the revision register
    EXPECT_EQ(value, 0x00B1u);

    ASSERT_EQ(f->write(0, 0x0755, 0x1234), 0);   // page 7, register 0x55
    EXPECT_EQ(sim::board::mavrin_register(7, 0x55), 0x1234);
    ASSERT_EQ(f->read(0, 0x0755, &value), 0);
    EXPECT_EQ(value, 0x1234u);

    value = 0xDEAD;
    EXPECT_EQ(f->read(0, 0x2100, &value), -1);   // page 33
    EXPECT_EQ(value, 0xDEADu);
}

}  // namespace
