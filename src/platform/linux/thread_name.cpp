/*
 * Sets and reads the calling thread's name, shortening it first because Linux refuses names over
 * 15 bytes instead of cutting them.
 */
#include "platform/thread_name.h"

#include <pthread.h>

namespace platform {

void set_current_thread_name(std::string_view name) {
    std::string shortened = shorten_thread_name(name);
    pthread_setname_np(pthread_self(), shortened.c_str());
}

std::string current_thread_name() {
    char buffer[kMaxThreadNameBytes + 1] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return {};
    return buffer;
}

}  // namespace platform
