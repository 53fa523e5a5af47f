/*
 * Turns version text into three bounded numbers and an optional label, and back, and orders
 * versions by the numbers. The parser fills a local record and hands it over at the end, so a
 * refused text leaves the caller's record untouched.
 */
#include "mods/version_number.h"

namespace recomp::mods {
namespace {

constexpr int32_t kLargestComponent = 65535;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of digits of any length without overflowing: a run whose value
// passes 65535 is refused rather than wrapped or thrown.
bool read_component(std::string_view digits, int32_t& out) {
    if (digits.empty()) return false;
    int32_t value = 0;
    for (char c : digits) {
        if (!is_digit(c)) return false;
        value = value * 10 + (c - '0');
        // Tested after each digit, so value peaks at 655359 (65535 * 10 + 9) and cannot overflow
        // int32_t.
        if (value > kLargestComponent) return false;
    }
    out = value;
    return true;
}

}  // namespace

bool parse_version_string(std::string_view text, VersionNumber& out) {
    const std::size_t first = text.find('.');
    if (first == std::string_view::npos || first + 1 >= text.size()) return false;
    const std::size_t second = text.find('.', first + 1);
    if (second == std::string_view::npos) return false;
    VersionNumber parsed;
    if (!read_component(text.substr(0, first), parsed.major)) return false;
    if (!read_component(text.substr(first + 1, second - first - 1), parsed.minor)) return false;
    const std::string_view rest = text.substr(second + 1);
    // The patch number ends at the first non-digit: "3-beta.2" gives 3 and the label "-beta.2",
    // while "3.4" is refused for its point and "-x" for having no digit.
    std::size_t digits = 0;
    while (digits < rest.size() && is_digit(rest[digits])) ++digits;
    if (!read_component(rest.substr(0, digits), parsed.patch)) return false;
    if (digits < rest.size()) {
        if (rest[digits] != '+' && rest[digits] != '-') return false;
        parsed.label = std::string(rest.substr(digits));
    }
    out = std::move(parsed);
    return true;
}

std::string format_version(const VersionNumber& version) {
    // Leading zeros are not kept: "01.2.3" parses and comes back as "1.2.3".
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch) +
           version.label;
}

int compare_versions(const VersionNumber& a, const VersionNumber& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    return 0;
}

}  // namespace recomp::mods
