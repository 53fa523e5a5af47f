/*
 * Parses the VR start word and turns UTF-8 into UTF-16 or into valid UTF-8. Both text functions
 * step through their input with decode_one, which moves the index by at least one byte on each
 * call, so their loops end on malformed input too.
 */
#include "host/launcher/launch_options.h"

#include <cctype>

namespace qova::kelvane {

std::optional<VrStartupPreference> parse_vr_startup_preference(const std::string& word) {
    std::string lower;
    lower.reserve(word.size());
    // The unsigned char matters: std::tolower is undefined for the negative values a plain char
    // can hold.
    for (unsigned char c : word) lower.push_back(static_cast<char>(std::tolower(c)));
    if (lower == "auto") return VrStartupPreference::Auto;
    if (lower == "on") return VrStartupPreference::On;
    if (lower == "off") return VrStartupPreference::Off;
    return std::nullopt;
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i`, advancing it; a malformed or truncated
// sequence, an overlong form, a surrogate or a value above U+10FFFF yields the
// replacement character for its first byte only.
char32_t decode_one(const std::string& s, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    int length = 0;
    char32_t cp = 0;
    // The smallest value that needs this length; C0 80 decodes to 0, below 0x80, and is refused as
    // overlong.
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    // Checked before the continuation bytes are read. A text ending in E2 82 gives two
    // replacements, one for each byte.
    if (i + length > s.size()) {
        ++i;
        return kReplacement;
    }
    for (int k = 1; k < length; ++k) {
        unsigned char c = byte(i + k);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes 0xE9.
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += length;
    return cp;
}

}  // namespace

std::u16string utf8_to_wide(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = decode_one(text, i);
        if (cp >= 0x10000) {
            // Builds a surrogate pair: U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and
            // lower ten bits 0x200 give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string sanitize_utf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t start = i;
        char32_t cp = decode_one(text, i);
        if (cp == kReplacement && i - start == 1) {  // a malformed byte (a real U+FFFD takes three)
            out += "\xEF\xBF\xBD";
        } else {
            // Copies the original bytes, so valid text comes out unchanged.
            out.append(text, start, i - start);
        }
    }
    return out;
}

}  // namespace qova::kelvane
