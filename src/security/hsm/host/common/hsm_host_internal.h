// The host record that every host operation works on, and the message layer's entry points
// that the start-up uses.
#pragma once

#include "security/hsm/host/slx97_host.h"
#include "tarvel/platform/vltr_os.h"

struct slx97_host_t {
    slx97_host_io_config_t io_config;
    slx97_host_sec_config_t sec_config;
    vltr_once_t init_once;
    int init_completed;
    vltr_mutex_t lock;   // "SLx97 host lock": all device traffic
    aes_key_t host_nvm_authentication_key;
    aes_key_t host_nvm_encryption_key;
};

extern slx97_host_t slx97_host;
extern hsm_service_t slx97_host_service;

// The host lock held for the scope.
class slx97_host_guard {
public:
    explicit slx97_host_guard(slx97_host_t* host) : host_(host) { vltr_mutex_lock(&host_->lock); }
    ~slx97_host_guard() { vltr_mutex_unlock(&host_->lock); }
    slx97_host_guard(const slx97_host_guard&) = delete;
    slx97_host_guard& operator=(const slx97_host_guard&) = delete;

private:
    slx97_host_t* host_;
};

// The host has been started: its run-once control finished and its start-up completed.
bool slx97_host_valid(slx97_host_t* host);

// CHIP_INFO_GET without taking the host lock (the caller holds it).
vltr_rc_t slx97_chip_info_get_unlocked(slx97_chip_info_t* info);
