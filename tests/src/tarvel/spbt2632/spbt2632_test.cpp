// The Bluetooth module's commands against the module model on the serial-over-SPI bridge:
// start-up with notifications off, answers checked once they are on, names, a wrong answer,
// and an answer that arrives in pieces.

#include <string>

#include "bridge_fixture.h"
#include "tarvel/spbt2632/spbt2632.h"

namespace {

sim::board::BluetoothModule* module;

struct Spbt2632 : ::testing::Test {
    static void SetUpTestSuite() { module = sim::board::bluetooth_module_install(bridge_start()); }
};

}  // namespace

// The cases build on each other, as the module keeps its state.
TEST_F(Spbt2632, StartUpSwitchesNotificationsOffAndSetsTheName) {
    EXPECT_EQ(spbt2632_exist(), 0);
    const spbt2632_config_t config = {0, "stationfw"};
    ASSERT_EQ(spbt2632_at_cmd_init(&config), VLTR_OK);
    EXPECT_EQ(spbt2632_exist(), 1);
    EXPECT_EQ(module->local_name(), "stationfw");
    EXPECT_FALSE(module->host_events());
    EXPECT_FALSE(module->command_mode());
    EXPECT_EQ(uart_over_spi_num_rx_bytes_in_fifo_get(), 0u);
}

TEST_F(Spbt2632, WithNotificationsOnTheAnswersAreChecked) {
    ASSERT_EQ(spbt2632_host_notification_set(1), VLTR_OK);
    EXPECT_TRUE(module->host_events());
    ASSERT_EQ(spbt2632_change_dev_name("unit-7"), VLTR_OK);
    EXPECT_EQ(module->local_name(), "unit-7");
    EXPECT_FALSE(module->command_mode());

    const std::string twenty(20, 'n');
    EXPECT_EQ(spbt2632_change_dev_name(twenty.c_str()), VLTR_OK);
    EXPECT_EQ(module->local_name(), twenty);
    EXPECT_EQ(spbt2632_change_dev_name((twenty + "n").c_str()), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(spbt2632_change_dev_name(nullptr), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(module->local_name(), twenty);
}

TEST_F(Spbt2632, AnAnswerInPiecesIsAssembled) {
    module->answer_pieces_set(3);
    EXPECT_EQ(spbt2632_change_dev_name("pieces"), VLTR_OK);
    module->answer_pieces_set(1);
    EXPECT_EQ(module->local_name(), "pieces");
}

TEST_F(Spbt2632, AWrongAnswerFailsTheSequenceAtItsStep) {
    module->name_answer_set("AT-AB NameRefused\r\n");   // as long as "AT-AB LocalNameOk\r\n"
    EXPECT_EQ(spbt2632_change_dev_name("refused"), VLTR_ERR_UNSPECIFIED);
    // Step 0 went through (the module entered command mode and took the name), step 1's check
    // failed, so step 2's bypass command was never sent.
    EXPECT_EQ(module->local_name(), "refused");
    EXPECT_TRUE(module->command_mode());
}
