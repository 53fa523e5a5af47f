#pragma once
// An INI document with the rules launcher.ini has always been read and written
// by: sections "[name]" and "key=value" lines, names matched case-insensitively
// with surrounding blanks ignored, the first matching section and key winning,
// and a value enclosed in a pair of single or double quotation marks read
// without them. The text is UTF-16LE (FF FE mark), UTF-16BE (FE FF), UTF-8 with
// its mark, or 8-bit text without a mark (taken as UTF-8). Changing a key
// rewrites only that line (or adds it); every other line, the encoding and the
// byte-order mark stay exactly as they were. The one exception: an odd last
// byte of a UTF-16 text (half a character) is dropped.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qova::kelvane {

enum class IniEncoding { Utf16Le, Utf16Be, Utf8Bom, Plain8 };

class IniDocument {
public:
    // An empty document that will be written as UTF-16LE with its mark.
    IniDocument() = default;
    static IniDocument parse(const std::vector<uint8_t>& bytes);

    IniEncoding encoding() const { return encoding_; }

    // The value of `key` in `section` (UTF-8), or nothing when either is absent.
    std::optional<std::string> get(const std::string& section, const std::string& key) const;

    // Sets `key` in `section` (both created when absent). A value with leading
    // or trailing blanks, or one enclosed in quotation marks, is written inside
    // double quotation marks so that it reads back exactly.
    void set(const std::string& section, const std::string& key, const std::string& value);

    std::vector<uint8_t> serialize() const;

private:
    struct Line {
        std::string text;      // decoded (UTF-8), without the line ending
        std::string raw;       // the original bytes with their line ending; empty once changed
        std::string ending;    // "\r\n", "\n", "\r" or "" (last line)
    };
    std::string encode(const std::string& utf8) const;
    std::size_t find_section(const std::string& section) const;  // npos when absent

    IniEncoding encoding_ = IniEncoding::Utf16Le;
    std::string mark_ = "\xFF\xFE";  // the byte-order mark bytes as read
    std::vector<Line> lines_;
};

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(const std::string& text);
// Length of a UTF-8 text in UTF-16 code units (a malformed byte counts as one).
std::size_t utf16_length(const std::string& utf8);

}  // namespace qova::kelvane
