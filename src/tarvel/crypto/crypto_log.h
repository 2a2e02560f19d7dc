// Failure lines of the crypto services: level 3, "(module) function: " and the message.
#pragma once

#include "tarvel/log/log.h"

#define CRYPTO_LOG(module, fmt, ...) \
    fw::syslog(LOG_ERR, "(%s) %s: " fmt, module, __func__, ##__VA_ARGS__)

#define CRYPTO_LOG_MANDATORY(module) CRYPTO_LOG(module, "Mandatory function argument is not specified")
