// Failure lines of the crypto services: level 3, "(module) function: " and the message.
#pragma once

#include "tarvel/log/log.h"

// For helpers that report on behalf of the service function that called them.
#define CRYPTO_LOG_AT(module, func, fmt, ...) \
    fw::syslog(LOG_ERR, "(%s) %s: " fmt, module, func, ##__VA_ARGS__)

#define CRYPTO_LOG(module, fmt, ...) CRYPTO_LOG_AT(module, __func__, fmt, ##__VA_ARGS__)

#define CRYPTO_LOG_MANDATORY(module) CRYPTO_LOG(module, "Mandatory function argument is not specified")
