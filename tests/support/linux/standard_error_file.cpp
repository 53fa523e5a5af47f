#include "standard_error_file.h"

#include <cstdio>

namespace kvtest {

// The C stream reopened on the file keeps descriptor 2, which every other
// writer of standard error uses as well.
bool send_standard_error_to(const std::filesystem::path& path) {
    return std::freopen(path.c_str(), "w", stderr) != nullptr;
}

}  // namespace kvtest
