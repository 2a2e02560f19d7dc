// Host thread names (sim_thread_name.h).

#include "sim_thread_name.h"

#include <pthread.h>

#include <cstring>

namespace sim {

void host_thread_name(const char* name) {
    char cut[16] = {};
    if (name) std::strncpy(cut, name, sizeof cut - 1);
    pthread_setname_np(pthread_self(), cut);
}

}  // namespace sim
