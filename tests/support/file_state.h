#pragma once
// What is at a path, as one text, to tell that nothing was written there:
// the entry itself (a link is not followed), with its kind and permissions,
// size, identity on its volume and time of last change, as the system keeps
// them (linux/, windows/). "missing" when nothing is there.
#include <filesystem>
#include <string>

namespace kvtest {

std::string file_state(const std::filesystem::path& path);

}  // namespace kvtest
