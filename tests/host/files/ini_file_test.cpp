/*
 * Checks the launcher.ini text model in memory, with no file touched. Bytes go through
 * IniDocument::parse and are looked up with get, or a document is changed with set and serialized
 * again. Reading tests compare single values, while writing tests mostly compare the whole output
 * byte for byte, because a rewrite has to keep foreign sections, line endings and the encoding.
 * The last test covers the two text helpers on their own.
 */
#include "host/files/ini_file.h"

#include <gtest/gtest.h>

#include "file_fixture.h"

namespace qova::kelvane {
using namespace std::string_literals;
namespace {

// Copies by the string's length, so the zero bytes of UTF-16 text are kept.
std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

using kvtest::utf16le;

// The text is a C string and ends at its first zero byte, so just 8-bit texts fit here; UTF-16
// input has its own test.
struct ReadCase {
    const char* text;
    const char* section;
    const char* key;
    const char* expected;  // null: absent
};

TEST(IniRead, FollowsTheProfileRules) {
    const ReadCase cases[] = {
        {"[Loader]\r\nROM=C:/a.z64\r\n", "Loader", "ROM", "C:/a.z64"},
        {"[loader]\nrom = spaced value  \n", "Loader", "ROM", "spaced value"},
        {"  [ Loader ]  \r\nROM=x\r\n", "Loader", "ROM", "x"},
        {"[Loader]\r\nROM=\"  quoted  \"\r\n", "Loader", "ROM", "  quoted  "},
        {"[Loader]\r\nROM='single'\r\n", "Loader", "ROM", "single"},
        {"[Loader]\r\nROM=\"unbalanced\r\n", "Loader", "ROM", "\"unbalanced"},
        {"[Loader]\r\nROM=\r\n", "Loader", "ROM", ""},
        {"[Other]\r\nROM=no\r\n[Loader]\r\nData=d\r\n", "Loader", "ROM", nullptr},
        {"[Loader]\r\nROM=first\r\nROM=second\r\n", "Loader", "ROM", "first"},
        {"[Loader]\r\nROM=a=b\r\n", "Loader", "ROM", "a=b"},
        {"ROM=outside\r\n[Loader]\r\n", "Loader", "ROM", nullptr},
        {"[Loader]\rROM=cr-only\r", "Loader", "ROM", "cr-only"},
        {"[Loader]\r\nROM=last-without-ending", "Loader", "ROM", "last-without-ending"},
        {"", "Loader", "ROM", nullptr},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.text);
        auto value = IniDocument::parse(bytes_of(c.text)).get(c.section, c.key);
        // A key with nothing after the equals sign gives an empty string, not an absent value, so
        // the two need separate checks.
        if (c.expected) {
            ASSERT_TRUE(value.has_value());
            EXPECT_EQ(*value, c.expected);
        } else {
            EXPECT_FALSE(value.has_value());
        }
    }
}

TEST(IniRead, DecodesEveryMarkedEncoding) {
    EXPECT_EQ(IniDocument::parse(bytes_of(utf16le("[Loader]\r\nROM=w\r\n"))).get("Loader", "ROM"), "w");
    // Big-endian puts the high byte first, which is zero for ASCII: '[' becomes 00 5B.
    std::string be = "\xFE\xFF";
    for (char c : std::string("[Loader]\r\nROM=b\r\n")) {
        be += '\0';
        be += c;
    }
    auto doc = IniDocument::parse(bytes_of(be));
    EXPECT_EQ(doc.encoding(), IniEncoding::Utf16Be);
    EXPECT_EQ(doc.get("Loader", "ROM"), "b");
    auto utf8 = IniDocument::parse(bytes_of("\xEF\xBB\xBF[Loader]\nROM=\xC3\xA9\n"));
    EXPECT_EQ(utf8.encoding(), IniEncoding::Utf8Bom);
    EXPECT_EQ(utf8.get("Loader", "ROM"), "\xC3\xA9");
    // A non-BMP character travels as a surrogate pair.
    std::string pair = "\xFF\xFE[\0L\0o\0a\0d\0e\0r\0]\0\n\0R\0O\0M\0=\0\x3D\xD8\x00\xDE"s;
    // The units D83D and DE00 combine to 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600, which is F0 9F
    // 98 80 in UTF-8.
    EXPECT_EQ(IniDocument::parse(bytes_of(pair)).get("Loader", "ROM"), "\xF0\x9F\x98\x80");
}

TEST(IniWrite, ANewDocumentIsUtf16WithOnlyTheWrittenKey) {
    IniDocument doc;
    doc.set("Loader", "ROM", "/games/k.z64");
    auto out = doc.serialize();
    EXPECT_EQ(std::string(out.begin(), out.end()), utf16le("[Loader]\r\nROM=/games/k.z64\r\n"));
}

TEST(IniWrite, KeepsOtherSectionsLinesAndTheEncoding) {
    const std::string original =
        "; comment\n[Other]\nkey=1\n\n[LOADER]\nData=d\nweird line\n\n[Tail]\nx=y";
    auto doc = IniDocument::parse(bytes_of(original));
    // The section matches [LOADER] whatever its case. The new line goes after the last line with
    // text, before the blank line that separates [Tail], and ends in CRLF although the others end
    // in LF.
    doc.set("Loader", "ROM", "/r.z64");
    auto out = doc.serialize();
    EXPECT_EQ(std::string(out.begin(), out.end()),
              "; comment\n[Other]\nkey=1\n\n[LOADER]\nData=d\nweird line\nROM=/r.z64\r\n\n[Tail]\nx=y");
    // Replacing a key takes the caller's spelling, so Data becomes data, but keeps the old line's
    // LF.
    doc.set("loader", "data", "e");
    out = doc.serialize();
    EXPECT_EQ(std::string(out.begin(), out.end()),
              "; comment\n[Other]\nkey=1\n\n[LOADER]\ndata=e\nweird line\nROM=/r.z64\r\n\n[Tail]\nx=y");
    EXPECT_EQ(IniDocument::parse(out).get("Tail", "x"), "y");
}

TEST(IniWrite, AppendsAMissingSectionAfterTheLastLine) {
    auto doc = IniDocument::parse(bytes_of("[Other]\r\nk=v"));
    doc.set("Loader", "VrStartup", "on");
    auto out = doc.serialize();
    // The unfinished last line is ended first, otherwise the new section would join it; a blank
    // line then separates the two.
    EXPECT_EQ(std::string(out.begin(), out.end()), "[Other]\r\nk=v\r\n\r\n[Loader]\r\nVrStartup=on\r\n");
}

TEST(IniWrite, LinesThatCannotBeDecodedAreKeptByteForByte) {
    // A lone surrogate in another line must survive a rewrite unchanged.
    std::string text = utf16le("[X]\r\nk=");
    text += "\x00\xD8"s;  // lone high surrogate
    text += std::string("\r\0\n\0", 4);
    auto doc = IniDocument::parse(bytes_of(text));
    doc.set("Loader", "ROM", "r");
    auto out = doc.serialize();
    std::string serialized(out.begin(), out.end());
    // Just the front is compared, since the new section follows it.
    EXPECT_EQ(serialized.substr(0, text.size()), text);
}

TEST(IniWrite, ValuesThatWouldChangeOnReadingAreQuoted) {
    // Without added quotes, reading would trim the outer spaces and strip a matching pair of
    // quotes.
    for (const std::string& value : std::vector<std::string>{" lead", "trail ", "\"both\"", "'single'", "plain", "", "\"only-front"}) {
        SCOPED_TRACE(value);
        IniDocument doc;
        doc.set("Loader", "ROM", value);
        EXPECT_EQ(IniDocument::parse(doc.serialize()).get("Loader", "ROM"), value);
    }
}

TEST(IniText, Utf8ValidityAndUtf16Length) {
    EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xFF"));
    EXPECT_FALSE(is_valid_utf8("\xC3"));
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // an encoded surrogate
    // The letters a, b and the accented one take one unit each and the four-byte character takes
    // two: 3 + 2 = 5.
    EXPECT_EQ(utf16_length("ab\xC3\xA9\xF0\x9F\x98\x80"), 5u);
}

}  // namespace
}  // namespace qova::kelvane
