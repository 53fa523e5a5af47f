#include "comma_locale.h"

namespace kvtest {

// The C++ library of this build (libstdc++'s generic locale model) makes no
// std::locale but the classic one, whatever the C runtime could select.
std::string provide_comma_locale(const std::filesystem::path&) {
    return "the C++ library of the Windows build has no named locales";
}

}  // namespace kvtest
