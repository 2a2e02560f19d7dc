// Benchmark drivers that run their body in one kernel thread ("bench runner", priority 32):
// kernel_runner.cpp defines the application entry, the driver defines bench_kernel_body and
// enters the kernel from main. The body ends the process itself (_exit) when done.
#pragma once

#include "tx_api.h"

void bench_kernel_body(ULONG);
