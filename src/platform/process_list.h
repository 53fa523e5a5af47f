#pragma once
// The processes running on the system, by program name.
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// The program name of every process that can be seen: the base name of its
// first argument (so that a name longer than the system's short process name
// is kept whole), or the system's short name when it has no arguments.
// Returns false when the process list itself cannot be read; processes that
// end while the list is read are left out.
bool list_process_names(std::vector<std::string>& names);

// As above over another process folder in the layout of the system's own (tests).
bool list_process_names_in(const std::filesystem::path& process_root, std::vector<std::string>& names);

}  // namespace platform
