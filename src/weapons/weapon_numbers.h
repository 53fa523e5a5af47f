#pragma once
// Decimal numbers in the weapon files, read the same under every locale: an
// optional sign, digits, an optional point and fraction, an optional exponent.
#include <cstddef>
#include <string_view>

namespace qova::kelvane::recomp {

// Reads one number at `pos` of `text` (no white space skipped). On success
// `pos` moves past the number and `value` holds it; otherwise both are left
// as they were. "inf", "nan" and hexadecimal forms are not numbers here.
bool read_classic_float(std::string_view text, std::size_t& pos, float& value);

// Moves `pos` past white space (space, tab, CR, LF, vertical tab, form feed).
void skip_white_space(std::string_view text, std::size_t& pos);

// Whether the character at `pos` is white space or the end of the text.
bool at_separator(std::string_view text, std::size_t pos);

}  // namespace qova::kelvane::recomp
