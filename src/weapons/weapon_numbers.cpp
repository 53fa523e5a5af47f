#include "weapons/weapon_numbers.h"

#include <charconv>
#include <system_error>

namespace qova::kelvane::recomp {
namespace {

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void skip_white_space(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && is_white(text[pos])) ++pos;
}

bool at_separator(std::string_view text, std::size_t pos) { return pos >= text.size() || is_white(text[pos]); }

bool read_classic_float(std::string_view text, std::size_t& pos, float& value) {
    std::size_t at = pos;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    // from_chars takes no '+' and would take "inf" and "nan": only a digit or a
    // point followed by a digit starts a number here.
    if (at >= text.size()) return false;
    if (!is_digit(text[at]) && !(text[at] == '.' && at + 1 < text.size() && is_digit(text[at + 1]))) return false;
    float parsed = 0.0f;
    const char* first = text.data() + at;
    const auto [end, ec] = std::from_chars(first, text.data() + text.size(), parsed, std::chars_format::general);
    // Out of range is not a number of these files (the limits are far smaller).
    if (ec != std::errc()) return false;
    value = negative ? -parsed : parsed;
    pos = static_cast<std::size_t>(end - text.data());
    return true;
}

}  // namespace qova::kelvane::recomp
