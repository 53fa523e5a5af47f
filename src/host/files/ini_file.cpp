/*
 * Turns the bytes of an INI file into a list of lines, looks up and changes keys in that list, and
 * turns it back into bytes. parse picks the encoding from the leading mark and keeps two forms of
 * each line: the raw bytes, which serialize writes back, and a UTF-8 text, which the searches
 * read. Because of this a line that was never set goes out byte for byte, even where its text
 * could not be decoded. get and set share the same section and key matching, so what set changes
 * is what get finds. The UTF-8 and UTF-16 helpers replace malformed input with U+FFFD instead of
 * failing.
 */
#include "host/files/ini_file.h"

#include <cstddef>

namespace qova::kelvane {
namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string trim(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && is_blank(text[begin])) ++begin;
    while (end > begin && is_blank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Folds A to Z only and ignores the locale, so accented letters in names must match exactly.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// The caller passes a code point that is not a surrogate. U+20AC takes the three-byte branch and
// gives E2 82 AC.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one code point at `i`; returns false (and advances by one byte) on a
// malformed sequence.
bool next_code_point(const std::string& s, std::size_t& i, uint32_t& cp) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int extra = 0;
    // The smallest value this sequence length may carry. It rejects overlong forms: C0 80 decodes
    // to 0, which is below 0x80.
    uint32_t min = 0;
    if (c < 0x80) {
        cp = c;
        ++i;
        return true;
    } else if ((c & 0xE0) == 0xC0) {
        extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
        ++i;
        return false;
    }
    // `i + extra` is the index of the last byte needed, so a sequence cut off by the end of the
    // text is malformed and nothing is read past it.
    if (i + static_cast<std::size_t>(extra) >= s.size()) {
        ++i;
        return false;
    }
    uint32_t value = cp;
    for (int k = 1; k <= extra; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) {
            // Steps over the lead byte only, so a valid character right after a broken sequence is
            // still decoded.
            ++i;
            return false;
        }
        value = (value << 6) | (d & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++i;
        return false;
    }
    cp = value;
    i += static_cast<std::size_t>(extra) + 1;
    return true;
}

std::string decode_utf16(const std::string& raw, bool big_endian) {
    std::string out;
    std::size_t count = raw.size() / 2;
    auto unit = [&](std::size_t k) -> uint32_t {
        unsigned char a = static_cast<unsigned char>(raw[2 * k]), b = static_cast<unsigned char>(raw[2 * k + 1]);
        return big_endian ? (static_cast<uint32_t>(a) << 8 | b) : (static_cast<uint32_t>(b) << 8 | a);
    };
    for (std::size_t k = 0; k < count; ++k) {
        uint32_t u = unit(k);
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < count) {
            uint32_t low = unit(k + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra
                // step of `k` skips the low half, which is already used.
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++k;
                continue;
            }
        }
        // A surrogate without its partner has no UTF-8 form. The replacement shows only in the
        // decoded text; the raw bytes of the line keep the original unit.
        append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
    }
    return out;
}

std::string encode_utf16(const std::string& utf8, bool big_endian) {
    std::string out;
    auto put = [&](uint32_t u) {
        char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        if (big_endian) {
            out += hi;
            out += lo;
        } else {
            out += lo;
            out += hi;
        }
    };
    for (std::size_t i = 0; i < utf8.size();) {
        uint32_t cp = 0xFFFD;
        // A failed decode may leave the lead byte's bits in `cp`, so the replacement character has
        // to be set again here.
        if (!next_code_point(utf8, i, cp)) cp = 0xFFFD;
        if (cp >= 0x10000) {
            // U+1F600 becomes 0xF600, whose upper bits 0x3D and lower ten bits 0x200 give the pair
            // D83D DE00.
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

bool section_name_of(const std::string& text, std::string& name) {
    std::string line = trim(text);
    if (line.empty() || line[0] != '[') return false;
    std::size_t close = line.find(']');
    // Text after the bracket is ignored, and a header without its closing bracket takes the rest
    // of the line: "[Launcher" names the section "Launcher".
    name = trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return true;
}

bool key_of(const std::string& text, std::string& key, std::string& value) {
    // The first "=" splits the line, so "a=b=c" has the key "a" and the value "b=c". There is no
    // comment syntax: "; x=1" is a line with the key "; x".
    std::size_t eq = text.find('=');
    if (eq == std::string::npos) return false;
    key = trim(text.substr(0, eq));
    value = trim(text.substr(eq + 1));
    return true;
}

}  // namespace

bool is_valid_utf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        if (!next_code_point(text, i, cp)) return false;
    }
    return true;
}

std::size_t utf16_length(const std::string& utf8) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        uint32_t cp = 0;
        bool ok = next_code_point(utf8, i, cp);
        // Counts as encode_utf16 writes: two units for a code point from 0x10000 up, one for
        // anything else, including each malformed byte.
        units += (ok && cp >= 0x10000) ? 2 : 1;
    }
    return units;
}

IniDocument IniDocument::parse(const std::vector<uint8_t>& bytes) {
    IniDocument doc;
    std::string all(bytes.begin(), bytes.end());
    std::size_t start = 0;
    std::size_t width = 1;
    bool big_endian = false;
    if (all.size() >= 2 && static_cast<unsigned char>(all[0]) == 0xFF && static_cast<unsigned char>(all[1]) == 0xFE) {
        doc.encoding_ = IniEncoding::Utf16Le;
        start = 2, width = 2;
    } else if (all.size() >= 2 && static_cast<unsigned char>(all[0]) == 0xFE &&
               static_cast<unsigned char>(all[1]) == 0xFF) {
        doc.encoding_ = IniEncoding::Utf16Be;
        start = 2, width = 2, big_endian = true;
    } else if (all.size() >= 3 && static_cast<unsigned char>(all[0]) == 0xEF &&
               static_cast<unsigned char>(all[1]) == 0xBB && static_cast<unsigned char>(all[2]) == 0xBF) {
        doc.encoding_ = IniEncoding::Utf8Bom;
        start = 3;
    } else {
        doc.encoding_ = IniEncoding::Plain8;
    }
    doc.mark_ = all.substr(0, start);

    // Character k of the body: a byte, or a UTF-16 unit. An odd last byte of a
    // UTF-16 file is half a unit, which no reader can make a character of: it
    // is dropped, so that what is written after it stays aligned.
    std::size_t body = all.size() - start;
    std::size_t count = body / width;
    auto unit = [&](std::size_t k) -> uint32_t {
        if (width == 1) return static_cast<unsigned char>(all[start + k]);
        unsigned char a = static_cast<unsigned char>(all[start + 2 * k]),
                      b = static_cast<unsigned char>(all[start + 2 * k + 1]);
        return big_endian ? (static_cast<uint32_t>(a) << 8 | b) : (static_cast<uint32_t>(b) << 8 | a);
    };
    auto decode = [&](const std::string& raw) {
        return width == 1 ? raw : decode_utf16(raw, big_endian);
    };
    std::size_t line_start = 0;
    // Runs one step past the last character so that a final line without an ending is stored too.
    // With the 8-bit text "a\r\nb", k=1 stores "a" with "\r\n", and k=4, the end, stores "b" with
    // no ending.
    for (std::size_t k = 0; k <= count; ++k) {
        bool at_end = k == count;
        uint32_t u = at_end ? 0 : unit(k);
        if (!at_end && u != '\r' && u != '\n') continue;
        Line line;
        line.raw = all.substr(start + line_start * width, (k - line_start) * width);
        std::size_t next = k;
        if (!at_end) {
            // The pair must be taken as one ending; split in two it would add an empty line after
            // every line of such a file.
            if (u == '\r' && k + 1 < count && unit(k + 1) == '\n') {
                line.ending = "\r\n";
                next = k + 2;
            } else {
                line.ending = (u == '\r') ? "\r" : "\n";
                next = k + 1;
            }
        }
        line.text = decode(line.raw);
        // Nothing follows the last line ending, so no empty line is added for it.
        if (at_end && line.raw.empty()) break;
        doc.lines_.push_back(std::move(line));
        if (at_end) break;
        line_start = next;
        // The loop's own increment then lands on the first character of the next line.
        k = next - 1;
    }
    return doc;
}

std::string IniDocument::encode(const std::string& utf8) const {
    // New text must match the encoding of the lines around it, since serialize joins the raw bytes
    // without converting them. 8-bit files take the UTF-8 bytes as they are.
    switch (encoding_) {
    case IniEncoding::Utf16Le: return encode_utf16(utf8, false);
    case IniEncoding::Utf16Be: return encode_utf16(utf8, true);
    default: return utf8;
    }
}

std::size_t IniDocument::find_section(const std::string& section) const {
    std::string name;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (section_name_of(lines_[i].text, name) && same_name(name, section)) return i;
    }
    return npos;
}

std::optional<std::string> IniDocument::get(const std::string& section, const std::string& key) const {
    std::size_t header = find_section(section);
    if (header == npos) return std::nullopt;
    std::string name, k, v;
    for (std::size_t i = header + 1; i < lines_.size(); ++i) {
        // The search ends at the next header, so keys in a later section of the same name are not
        // seen.
        if (section_name_of(lines_[i].text, name)) break;
        if (!key_of(lines_[i].text, k, v) || !same_name(k, key)) continue;
        // Only a matching pair is removed: a lone quotation mark or "a' stays as it is. One pair
        // is taken off, which undoes exactly what set adds.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
            v = v.substr(1, v.size() - 2);
        }
        return v;
    }
    return std::nullopt;
}

void IniDocument::set(const std::string& section, const std::string& key, const std::string& value) {
    std::string stored = value;
    // The empty check comes first because front() and back() need at least one character. The
    // value "a" with its own marks is stored as ""a"", and get strips the outer pair.
    bool quote = !value.empty() && (is_blank(value.front()) || is_blank(value.back()) ||
                                    (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                                     value.back() == value.front()));
    if (quote) stored = "\"" + value + "\"";
    Line entry;
    entry.text = key + "=" + stored;
    entry.raw = encode(entry.text);
    entry.ending = "\r\n";

    // A last line without an ending would run together with whatever is added after it.
    auto terminate_last = [&](std::size_t index) {
        if (index < lines_.size() && lines_[index].ending.empty()) lines_[index].ending = "\r\n";
    };

    std::size_t header = find_section(section);
    if (header == npos) {
        bool has_text = false;
        for (const Line& line : lines_) has_text = has_text || !trim(line.text).empty();
        if (!lines_.empty()) terminate_last(lines_.size() - 1);
        // A blank line sets the new section off from existing text; a document that is empty or
        // all blanks gets none.
        if (has_text) lines_.push_back(Line{"", "", "\r\n"});
        Line head;
        head.text = "[" + section + "]";
        head.raw = encode(head.text);
        head.ending = "\r\n";
        lines_.push_back(std::move(head));
        lines_.push_back(std::move(entry));
        return;
    }
    std::string name, k, v;
    std::size_t last_content = header;
    for (std::size_t i = header + 1; i < lines_.size(); ++i) {
        if (section_name_of(lines_[i].text, name)) break;
        if (key_of(lines_[i].text, k, v) && same_name(k, key)) {
            // The replaced line keeps its own ending, so a file with "\n" endings stays that way
            // and a last line without one gains none. Later duplicates of the key are left alone,
            // as get stops at the first.
            std::string ending = lines_[i].ending;
            lines_[i] = entry;
            lines_[i].ending = ending;
            return;
        }
        if (!trim(lines_[i].text).empty()) last_content = i;
    }
    // A new key goes after the last line with text, above the blank lines that close the section.
    // For "[A]", "x=1", "", "[B]" that is index 2, just below "x=1".
    terminate_last(last_content);
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(last_content + 1), std::move(entry));
}

std::vector<uint8_t> IniDocument::serialize() const {
    std::string out = mark_;
    for (const Line& line : lines_) {
        out += line.raw;
        // `raw` stops before the line ending, which is held as plain text and encoded here: "\r\n"
        // becomes 0D 00 0A 00 in UTF-16LE.
        out += encode(line.ending);
    }
    return std::vector<uint8_t>(out.begin(), out.end());
}

}  // namespace qova::kelvane
