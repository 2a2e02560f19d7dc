// Wiping secrets: a clear the compiler cannot drop as a dead store, for key schedules, buffers and
// records that held a private key, a nonce or a derived secret.
#pragma once

#include <cstddef>

void crypto_wipe(void* ptr, size_t size);

// Wipes an object in place (the object's own bytes).
template <typename T>
void crypto_wipe_object(T& object) {
    crypto_wipe(&object, sizeof object);
}

// Wipes an object when the scope ends, on every path out of it.
template <typename T>
class crypto_wipe_on_exit {
public:
    explicit crypto_wipe_on_exit(T& object) : object_(object) {}
    ~crypto_wipe_on_exit() { crypto_wipe_object(object_); }
    crypto_wipe_on_exit(const crypto_wipe_on_exit&) = delete;
    crypto_wipe_on_exit& operator=(const crypto_wipe_on_exit&) = delete;

private:
    T& object_;
};
