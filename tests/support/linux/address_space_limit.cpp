/*
 * Caps the address space with setrlimit, soft and hard limit alike, so an unprivileged process
 * cannot raise it again.
 */
#include "address_space_limit.h"

#include <sys/resource.h>

namespace kvtest {

bool address_space_limits_exist() { return true; }

bool limit_address_space(std::size_t bytes) {
    rlimit limit{bytes, bytes};
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace kvtest
