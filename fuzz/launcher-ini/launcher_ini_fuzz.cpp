// Any bytes read as launcher.ini: a document that is not changed writes back
// byte for byte, and a setting stored the way the launcher stores one reads
// back, in the file's own encoding, with every other setting as it was.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "host/files/ini_file.h"

using namespace qova::kelvane;

namespace {

// The one section and the keys the launcher writes.
constexpr const char* kSection = "Loader";
constexpr const char* kKeys[] = {"ROM", "Data", "WeaponAssets", "VrStartup"};

// What the launcher refuses to store (see write_launcher_setting): a line break
// or a NUL in the value, and text that is not UTF-8 in a UTF-16 file.
bool storable(const IniDocument& document, const std::string& value) {
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return false;
    bool utf16 = document.encoding() == IniEncoding::Utf16Le || document.encoding() == IniEncoding::Utf16Be;
    return !utf16 || is_valid_utf8(value);
}

// Names are matched ignoring ASCII case.
bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::size_t key_index = input.ConsumeIntegralInRange<std::size_t>(0, 3);
    const std::string value = input.ConsumeRandomLengthString(64);
    // A section and key of the file's own, to see that they are left alone.
    const std::string other_section = input.ConsumeRandomLengthString(16);
    const std::string other_key = input.ConsumeRandomLengthString(16);
    const std::vector<uint8_t> bytes = input.ConsumeRemainingBytes<uint8_t>();

    IniDocument document = IniDocument::parse(bytes);
    // A UTF-16 file of an odd number of bytes ends in half a character, which
    // is dropped; everything else writes back byte for byte.
    const bool utf16 = document.encoding() == IniEncoding::Utf16Le || document.encoding() == IniEncoding::Utf16Be;
    std::vector<uint8_t> expected = bytes;
    if (utf16 && expected.size() % 2 != 0) expected.pop_back();
    if (document.serialize() != expected) std::abort();

    std::optional<std::string> before[4];
    for (int k = 0; k < 4; ++k) before[k] = document.get(kSection, kKeys[k]);
    const std::optional<std::string> other_before = document.get(other_section, other_key);

    if (!storable(document, value)) return 0;

    document.set(kSection, kKeys[key_index], value);
    const std::vector<uint8_t> written = document.serialize();
    const IniDocument reread = IniDocument::parse(written);
    if (reread.encoding() != document.encoding()) std::abort();
    if (reread.get(kSection, kKeys[key_index]) != value) std::abort();
    for (int k = 0; k < 4; ++k) {
        if (k != static_cast<int>(key_index) && reread.get(kSection, kKeys[k]) != before[k]) std::abort();
    }
    const bool same_setting = same_name(other_section, kSection) && same_name(other_key, kKeys[key_index]);
    if (reread.get(other_section, other_key) != (same_setting ? std::optional<std::string>(value) : other_before)) {
        std::abort();
    }
    return 0;
}
