#pragma once
// Whether a library is loaded in this process already, without loading it:
// for a test that reaches into a library another component (a loader) chose
// to load.
#include <filesystem>

namespace kvtest {

// The loaded library at `path` as platform::LibraryHandle (usable with
// platform::find_library_symbol), or null when it is not loaded. The
// reference taken, if any, is never given back.
void* loaded_library(const std::filesystem::path& path);

}  // namespace kvtest
