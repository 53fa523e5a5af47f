#pragma once
// Conversions between the program's UTF-8 text and the UTF-16 text of the
// system's wide calls. Only this folder's implementations use them.
#include <string>
#include <string_view>

namespace platform::windows {

// Invalid UTF-8 becomes U+FFFD, as the system converts it.
std::wstring widen(std::string_view utf8);

// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

}  // namespace platform::windows
