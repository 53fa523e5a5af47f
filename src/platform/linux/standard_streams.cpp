/*
 * Reads standard input to its end into one string, and writes bytes to standard error straight
 * through the descriptor, without stdio buffering.
 */
#include "platform/standard_streams.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

std::string read_standard_input() {
    std::string text;
    char chunk[4096];
    for (;;) {
        ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

void write_standard_error(const char* data, std::size_t length) {
    while (length > 0) {
        ssize_t n = write(STDERR_FILENO, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Gives up silently, as there is nowhere left to report a failure of standard error.
            return;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

}  // namespace platform
