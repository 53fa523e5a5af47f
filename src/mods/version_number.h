#pragma once
// The three-part version number of mods and of the runtime: its text form
// ("1.2.3", "1.0.0-beta.2", "2.0.1+build7"), its parser and its order.
#include <cstdint>
#include <string>
#include <string_view>

namespace recomp::mods {

struct VersionNumber {
    int32_t major = -1;
    int32_t minor = -1;
    int32_t patch = -1;
    std::string label;  // empty, or starting with "+" or "-"
};

// Accepts <digits>.<digits>.<digits>[(+|-)<anything>], each number 0..65535
// (leading zeros allowed). Writes `out` only on success.
bool parse_version_string(std::string_view text, VersionNumber& out);

// "<major>.<minor>.<patch><label>"; a record never read gives "-1.-1.-1".
std::string format_version(const VersionNumber& version);

// Orders by major, minor, then patch; the label takes no part.
int compare_versions(const VersionNumber& a, const VersionNumber& b);
inline bool version_below(const VersionNumber& a, const VersionNumber& b) { return compare_versions(a, b) < 0; }

}  // namespace recomp::mods
