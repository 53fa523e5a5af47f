#include "comma_locale.h"

namespace kvtest {

// The C++ library of this build (libstdc++'s generic locale model) makes no
// std::locale by name other than "C", so a comma locale cannot be set up the
// way the tests set it (the C library's and the C++ library's together).
std::string provide_comma_locale(const std::filesystem::path&) {
    return "this system's C++ library selects no locale by name but \"C\"";
}

}  // namespace kvtest
