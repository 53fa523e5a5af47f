/*
 * Redirects the standard streams of the running process and leaves each redirected one unbuffered,
 * so its text reaches the target at once.
 */
#include "standard_stream_files.h"

#include <unistd.h>

#include <cstdio>

namespace kvtest {
namespace {

// freopen keeps the stream's descriptor, which the unbuffered writes use too.
bool reopen(std::FILE* stream, const std::filesystem::path& file) {
    std::fflush(stream);
    if (!std::freopen(file.c_str(), "w", stream)) return false;
    std::setvbuf(stream, nullptr, _IONBF, 0);
    return true;
}

}  // namespace

bool send_standard_output_to(const std::filesystem::path& file) { return reopen(stdout, file); }
bool send_standard_error_to(const std::filesystem::path& file) { return reopen(stderr, file); }

bool send_standard_error_where_output_goes() {
    std::fflush(stderr);
    // Both descriptors now share one file offset, so neither stream overwrites the other's text.
    if (::dup2(STDOUT_FILENO, STDERR_FILENO) < 0) return false;
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    return true;
}

}  // namespace kvtest
