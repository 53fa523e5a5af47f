#pragma once
// A locale whose decimal separator is a comma, for tests of locale-free
// number reading and writing: the system's own de_DE.UTF-8 when installed,
// else one compiled into the build folder (linux/). Where the C++ library
// selects no locale by name (windows/) there is none, and the tests skip.
#include <filesystem>
#include <string>

namespace kvtest {

constexpr const char* kLocale = "de_DE.UTF-8";

// Makes the comma locale available: the system's own when installed, else one
// compiled once into `cache` (a build folder) where the system can. Returns an
// empty string on success, else why it is not available.
std::string provide_comma_locale(const std::filesystem::path& cache);

}  // namespace kvtest
