#include "ended_process.h"

#include <sys/wait.h>
#include <unistd.h>

namespace kvtest {

// A copy of this process that ends at once, waited for.
std::uint32_t ended_process_id() {
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    return static_cast<std::uint32_t>(ended);
}

}  // namespace kvtest
