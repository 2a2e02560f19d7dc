// The UARTs' host half: both models on the bus, UART 0 on the process's terminal or pipes.
#pragma once

#include "sim/chip/uart/uart_model.h"

namespace sim::uart {

constexpr uint32_t kUart0Base = 0x4101E000;
constexpr uint32_t kUart1Base = 0x4101F000;
constexpr uint32_t kUartBlockBytes = 0x1000;
constexpr unsigned kUart0Line = 23;
constexpr unsigned kUart1Line = 22;
// The UARTs' reference clock: a line's speed is 4 x clock / (64 x IBRD + FBRD).
constexpr uint32_t kUartClockHz = 40000000;

// Maps UART 0 and UART 1 (the first call counts). UART 0 reads in_fd on a host thread of its
// own (none when in_fd is negative) and writes out_fd through a bounded buffer that never
// makes the unit wait (ConsoleOut); what it holds goes out before an exit or a reset. A
// terminal is put in raw mode without signal keys, restored when the program ends or is
// stopped by a signal; on a terminal Ctrl-] then q ends the program. UART 1 waits for its peer
// (the GNSS receiver model), which feeds it with uart1().receive() and sets its sink with
// uart1_tx_set().
void uarts_start(int in_fd, int out_fd);
// Console output bytes dropped so far because the reader did not take them.
uint64_t console_dropped();
UartModel& uart1();
void uart1_tx_set(UartModel::TxSink sink);

}  // namespace sim::uart
