/*
 * Points descriptor 2 at an emptied or new file.
 */
#include "standard_error_file.h"

#include <fcntl.h>
#include <unistd.h>

namespace kvtest {

bool send_standard_error_to(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // dup2 does not carry O_CLOEXEC over, so descriptor 2 stays open across an exec.
    const bool sent = ::dup2(fd, 2) == 2;
    ::close(fd);
    return sent;
}

}  // namespace kvtest
