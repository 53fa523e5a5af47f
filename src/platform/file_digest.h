#pragma once
// SHA-256 of a file, as 64 upper-case hexadecimal digits.
#include <optional>
#include <string>

namespace platform {

// Nothing when the file cannot be opened or read.
std::optional<std::string> file_sha256_hex(const std::string& path);

// The running executable's path, or nothing when the system cannot say.
std::optional<std::string> executable_path();

}  // namespace platform
