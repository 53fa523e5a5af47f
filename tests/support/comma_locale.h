#pragma once
// A locale whose decimal separator is a comma, for tests of locale-free
// number reading and writing. Where the system has one to give (linux/: its
// own de_DE.UTF-8 when installed, else one compiled with localedef into the
// build folder and found through LOCPATH) the tests switch the C and C++
// locales to it; elsewhere they skip with the reason given.
#include <filesystem>
#include <string>

namespace kvtest {

constexpr const char* kLocale = "de_DE.UTF-8";

// Makes the comma locale available under the name kLocale, for setlocale and
// std::locale alike. `cache` is a build folder it may be compiled into.
// Returns an empty string on success, else why it is not available.
std::string provide_comma_locale(const std::filesystem::path& cache);

}  // namespace kvtest
