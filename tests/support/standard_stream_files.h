#pragma once
// Standard output or standard error sent to a file, for a child process whose
// printing the test reads back: the C stream and the system's own standard
// stream (which the program's unbuffered writes use) both go there from now
// on, unbuffered.
#include <filesystem>

namespace kvtest {

// Make `file` anew and send the stream to it. False when it could not be
// opened (the stream is then closed).
bool send_standard_output_to(const std::filesystem::path& file);
bool send_standard_error_to(const std::filesystem::path& file);

// Send standard error where standard output goes now (a file it was sent to),
// so that both reach it in the order they are written. False when it could
// not be done.
bool send_standard_error_where_output_goes();

}  // namespace kvtest
