/*
 * Checks the options file from text to disk: finding single values by key, turning a text into a
 * valid record, formatting a record, choosing the path, and reading and replacing the file.
 * Reading is a tolerant key search followed by range rules, so damaged text still gives a usable
 * record, while a separate strict JSON check only affects the reported state. Golden files and one
 * record with non-default values tie the reader and the writer together. Writing goes through a
 * temporary file and a rename, and the later tests make each of those steps fail and look at what
 * remains in the folder.
 */
#include "options/options_file.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fifo.h"
#include "launch_environment_values.h"
#include "options_test_support.h"
#include "symbolic_links.h"
#include "runtime/launch/launch_environment.h"

namespace {
using namespace qova::kelvane::recomp;
using options_test::FailingFileSystem;
using options_test::folder_names;
using options_test::read_text;
using options_test::TempFolder;
using options_test::write_text;

// The build supplies this folder. Its defaults.json and varied.json are compared byte for byte
// with the writer's output, so a change in key order, spacing or number format has to be matched
// there.
const std::filesystem::path kGolden = KV_OPTIONS_GOLDEN_DIR;

// A record in which every field differs from the default and every value is
// valid and written exactly (at most six significant digits).
PortOptions varied_options() {
    // When a field is added to PortOptions it needs a valid non-default value here as well as in
    // varied.json, or the round-trip tests below fail on a line that equals the default.
    PortOptions o;
    o.verticalFovDegrees = 72.25f;
    o.windowSizePreset = 3;
    o.fullscreen = true;
    o.widescreen = false;
    o.calibratedWeaponModels = false;
    o.masterVolume = 0.55f;
    o.gamma = 1.75f;
    o.saturation = 0.125f;
    o.inputProfile = 1;
    o.inputDevice = 2;
    o.inputCurve = 1;
    o.lookSpring = true;
    o.swapSticks = true;
    // The codes repeat every four actions, so several actions share one. That is allowed in a
    // file: reading does not swap or clear duplicates the way assigning a binding does.
    const InputCode pad[4] = {0x303, 0x307, 0x308, 0x320};
    const InputCode xr[4] = {0x400, 0x402, 0x40D, 0x40E};
    for (std::uint32_t i = 0; i < kBindingActionCount; ++i) {
        // Gives primaries 100 to 118 and alternates cycling through 0x201 to 0x205.
        o.keyBind[i] = {static_cast<std::uint16_t>(100 + i), static_cast<std::uint16_t>(0x201 + i % 5)};
        o.padBind[i] = {pad[i % 4], 0x321};
        o.xrBind[i] = {xr[i % 4], 0x410};
    }
    o.xrTurnSpeed = 0.1f;
    o.xrMoveThreshold = 0.15f;
    o.xrTriggerThreshold = 0.9f;
    o.xrMotionControls = false;
    o.controllerInvertX = true;
    o.controllerInvertY = true;
    o.mouseInvertX = true;
    o.mouseInvertY = true;
    o.controllerSensitivityX = 2.5f;
    o.controllerSensitivityY = 0.25f;
    o.mouseSensitivityX = 3.0f;
    o.mouseSensitivityY = 1.5f;
    // Small enough to be written with an exponent, so the golden file covers that number form too.
    o.aimDeadzone = 1e-05f;
    o.movementThreshold = 0.6f;
    return o;
}

// Saves an environment variable and puts it back afterwards; the launch
// environment is read again after every change.
class EnvGuard {
public:
    explicit EnvGuard(const char* name) : value_(name, kvtest::environment_value(name)) {}
    void set(const std::string& value) { value_.set(value); }
    // An absent value removes the variable, which is a different state from setting it to an empty
    // string. The path tests try both.
    void unset() { value_.set(std::nullopt); }

private:
    kvtest::ScopedLaunchValue value_;
};

// ---- the scanner ----

struct NumberCase {
    // A std::string and not a character pointer, because one case contains a NUL byte in the
    // middle.
    std::string text;
    // Empty when the scanner should report no number at all.
    std::optional<double> expected;
};

// A match needs the quoted key, optional blanks, a colon, optional blanks and a number, which is
// taken as far as it goes. If any part is missing the search moves on to the next occurrence of
// the key; a complete match whose number does not fit a double ends the search with nothing.
TEST(FindNumberValue, Table) {
    const std::vector<NumberCase> cases = {
        {R"({"k":1})", 1.0},
        {"\"k\" \t\n\v\f\r : \r\n 2.5", 2.5},
        {R"("k": +3)", 3.0},
        {R"("k": -4.5e1)", -45.0},
        {R"("k": .5)", 0.5},
        {R"("k": -.5)", -0.5},
        {R"("k": 5.)", 5.0},
        {R"("k": 1e5)", 1e5},
        {R"("k": 1E+2)", 100.0},
        {R"("k": 1.e5)", 1e5},
        {R"("k": +.5)", 0.5},
        {R"("k": 2e-3x)", 2e-3},
        {R"("k": 1e)", 1.0},          // an incomplete exponent is not part of the number
        {R"("k": 1e+)", 1.0},
        {R"("k": 0x10)", 0.0},        // the number ends before the x
        {R"("k": 007)", 7.0},
        {R"("k": 1.5.5)", 1.5},
        {R"("k": "1.5")", std::nullopt},
        {R"("k": x)", std::nullopt},
        {R"("k": .)", std::nullopt},
        {R"("k": -)", std::nullopt},
        {R"("k": + 1)", std::nullopt},
        {R"("k":)", std::nullopt},
        {R"("k")", std::nullopt},
        {R"("k" 1)", std::nullopt},
        {R"(k: 1)", std::nullopt},
        {R"("kk": 5, "xk": 6)", std::nullopt},
        {R"("kk": 5, "k": 6)", 6.0},
        {R"("k": "1", "k": 2)", 2.0},  // the first place where the whole pattern matches
        {R"("k": 1, "k": 2)", 1.0},
        {R"("k"k": 7)", 7.0},          // the closing quote of one occurrence opens the next
        {"\"k\"\xC2\xA0: 5", std::nullopt},  // a no-break space is not a blank
        {std::string("\"k\":\0 5", 7), std::nullopt},
        {R"("k": 1e400)", std::nullopt},
        {R"("k": -1e400)", std::nullopt},
        {R"("k": 1e-400)", std::nullopt},
        {R"("k": 1e400, "k": 2)", std::nullopt},  // the first match decides, even when it does not convert
        {R"("k": 1.7976931348623157e308)", 1.7976931348623157e308},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = find_number_value(c.text, "k");
        // Fatal, because the value is dereferenced next and the comparison makes sense only when
        // both sides agree on whether there is one.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.expected);
        }
    }
}

TEST(FindNumberValue, EmbeddedNulIsAnOrdinaryCharacter) {
    // The length is given because construction from a plain literal would stop at the leading NUL
    // and leave an empty text. The 8 characters are one NUL, the six of the key and number, and
    // one more NUL.
    const std::string text("\0\"k\": 4\0", 8);
    EXPECT_EQ(find_number_value(text, "k"), 4.0);
}

// Same search as for numbers, but the value must start with lower-case true or false. What follows
// the word is not looked at, so trueish counts as true, while a number or a quoted word sends the
// search on to the next occurrence.
TEST(FindBoolValue, Table) {
    const std::vector<std::pair<const char*, std::optional<bool>>> cases = {
        {R"({"k":true})", true},
        {"\"k\"\t:\n false", false},
        {R"("k": trueish)", true},
        {R"("k": True)", std::nullopt},
        {R"("k": 1)", std::nullopt},
        {R"("k": "true")", std::nullopt},
        {R"("k": tru)", std::nullopt},
        {R"("k": 0, "k": false)", false},
        {R"("k": true, "k": false)", true},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(find_bool_value(text, "k"), expected);
    }
}

// ---- reading a file text ----

TEST(ParsePortOptionsText, MinimalTextWithoutBlanks) {
    const PortOptions o = parse_port_options_text(R"({"fullscreen":true})");
    PortOptions expected;
    expected.fullscreen = true;
    EXPECT_TRUE(port_options_equal(o, expected));
    // Keys that are absent keep their defaults; one field and one slot of each binding table are
    // spot-checked against literal values, so a changed default shows up here.
    EXPECT_TRUE(o.widescreen);
    EXPECT_EQ(o.keyBind[0].primary, 26);
    EXPECT_EQ(o.padBind[8].primary, 0x321);
    EXPECT_EQ(o.xrBind[13].primary, 0x408);
}

TEST(ParsePortOptionsText, FieldRules) {
    struct Case {
        const char* text;
        std::function<bool(const PortOptions&)> check;
    };
    // The fields differ in how they treat bad values. The window preset drops its fraction, so 4.9
    // is 4, and falls back to 0 outside 0 to 4. The input choices need an exact whole number, so
    // 1.5 gives the default. Finite floats are moved to the nearest limit, so gamma 9 becomes 2. A
    // key code that is fractional, out of range or reserved leaves the default, so 27.5 keeps 26.
    // The field of view takes 0 as it is but raises 30 to 40.
    const std::vector<Case> cases = {
        {R"("windowSizePreset": 3.7)", [](const PortOptions& o) { return o.windowSizePreset == 3; }},
        {R"("windowSizePreset": 4.9)", [](const PortOptions& o) { return o.windowSizePreset == 4; }},
        {R"("windowSizePreset": 7)", [](const PortOptions& o) { return o.windowSizePreset == 0; }},
        {R"("windowSizePreset": 5)", [](const PortOptions& o) { return o.windowSizePreset == 0; }},
        {R"("windowSizePreset": -0.5)", [](const PortOptions& o) { return o.windowSizePreset == 0; }},
        {R"("windowSizePreset": 2, "windowSizePreset": 3)", [](const PortOptions& o) { return o.windowSizePreset == 2; }},
        {R"("inputDevice": 1.5)", [](const PortOptions& o) { return o.inputDevice == 0; }},
        {R"("inputDevice": 2)", [](const PortOptions& o) { return o.inputDevice == 2; }},
        {R"("inputDevice": 2.0e0)", [](const PortOptions& o) { return o.inputDevice == 2; }},
        {R"("inputDevice": 3)", [](const PortOptions& o) { return o.inputDevice == 0; }},
        {R"("inputProfile": 1)", [](const PortOptions& o) { return o.inputProfile == 1; }},
        {R"("inputProfile": 2)", [](const PortOptions& o) { return o.inputProfile == 0; }},
        {R"("inputCurve": 1)", [](const PortOptions& o) { return o.inputCurve == 1; }},
        {R"("inputCurve": -1)", [](const PortOptions& o) { return o.inputCurve == 0; }},
        {R"("gamma": 9)", [](const PortOptions& o) { return o.gamma == 2.0f; }},
        {R"("gamma": "1.5")", [](const PortOptions& o) { return o.gamma == 1.0f; }},
        {R"("gamma": 1e38)", [](const PortOptions& o) { return o.gamma == 2.0f; }},
        {R"("gamma": 3.4028235e38)", [](const PortOptions& o) { return o.gamma == 2.0f; }},
        // Beyond the float range the nearest float is infinite, which is not finite: default.
        {R"("gamma": 1e39)", [](const PortOptions& o) { return o.gamma == 1.0f; }},
        {R"("gamma": -1e39)", [](const PortOptions& o) { return o.gamma == 1.0f; }},
        {R"("gamma": 1e400)", [](const PortOptions& o) { return o.gamma == 1.0f; }},
        {R"("saturation": 1e-400)", [](const PortOptions& o) { return o.saturation == 1.0f; }},
        {R"("saturation": 1e-310)", [](const PortOptions& o) { return o.saturation == 0.0f; }},
        {R"("masterVolume": 0.123456789)", [](const PortOptions& o) { return o.masterVolume == 0.123456789f; }},
        {R"("verticalFovDegrees": -0)", [](const PortOptions& o) { return o.verticalFovDegrees == 0.0f && !std::signbit(o.verticalFovDegrees); }},
        {R"("verticalFovDegrees": 30)", [](const PortOptions& o) { return o.verticalFovDegrees == 40.0f; }},
        {R"("fullscreen": 1)", [](const PortOptions& o) { return !o.fullscreen; }},
        {R"("widescreen": false)", [](const PortOptions& o) { return !o.widescreen; }},
        {R"("keyBind0Primary": 70000)", [](const PortOptions& o) { return o.keyBind[0].primary == 26; }},
        {R"("keyBind0Primary": 41)", [](const PortOptions& o) { return o.keyBind[0].primary == 26; }},
        {R"("keyBind0Primary": 65535)", [](const PortOptions& o) { return o.keyBind[0].primary == 26; }},
        {R"("keyBind0Primary": 27.5)", [](const PortOptions& o) { return o.keyBind[0].primary == 26; }},
        {R"("keyBind0Primary": -1)", [](const PortOptions& o) { return o.keyBind[0].primary == 26; }},
        {R"("keyBind0Primary": 27)", [](const PortOptions& o) { return o.keyBind[0].primary == 27; }},
        {R"("keyBind10Alternate": 0)", [](const PortOptions& o) { return o.keyBind[10].alternate == 0; }},
        {R"("keyBind1Primary": 30)", [](const PortOptions& o) { return o.keyBind[1].primary == 30 && o.keyBind[10].primary == 21; }},
        {R"("padBind0Primary": 772)", [](const PortOptions& o) { return o.padBind[0].primary == 0; }},
        {R"("xrBind13Primary": 1032)", [](const PortOptions& o) { return o.xrBind[13].primary == 0x408; }},
        {R"("version": 5)", [](const PortOptions& o) { return o.version == 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(c.check(parse_port_options_text(c.text)));
    }
}

TEST(ParsePortOptionsText, RepeatedKeyFirstOccurrenceCounts) {
    const PortOptions o = parse_port_options_text(R"({"gamma": 1.5, "gamma": 0.75, "lookSpring": true, "lookSpring": false})");
    EXPECT_EQ(o.gamma, 1.5f);
    EXPECT_TRUE(o.lookSpring);
}

// ---- writing ----

TEST(FormatPortOptionsText, DefaultsMatchGoldenFile) {
    // An exact comparison, so it covers the order of keys, the blanks and the final newline as
    // well as the values.
    EXPECT_EQ(format_port_options_text(PortOptions{}), read_text(kGolden / "defaults.json"));
}

TEST(FormatPortOptionsText, VariedRecordMatchesGoldenFile) {
    EXPECT_EQ(format_port_options_text(varied_options()), read_text(kGolden / "varied.json"));
}

TEST(FormatPortOptionsText, ShapeOfTheText) {
    const std::string text = format_port_options_text(PortOptions{});
    EXPECT_EQ(text.find('\r'), std::string::npos);
    std::size_t lines = 0;
    // Adds the comparison result, 0 or 1, and so counts the newlines. The expected total is one
    // line per key plus one for each brace.
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, kPortOptionsKeyCount + 2);
    EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"verticalFovDegrees\": 0,\n"));
    EXPECT_TRUE(text.ends_with(",\n  \"xrBind18Alternate\": 0\n}\n"));
}

TEST(FormatPortOptionsText, FloatsInSixSignificantDigits) {
    PortOptions o;
    o.masterVolume = 0.123456789f;
    o.gamma = 1.0000001f;
    o.verticalFovDegrees = 100.0f;
    o.aimDeadzone = 1.5e-7f;
    const std::string text = format_port_options_text(o);
    // Six significant digits round 0.123456789 to 0.123457 and reduce 1.0000001 to a plain 1 with
    // no decimal point. A value with more digits therefore does not survive a write and a read
    // unchanged, which is why the varied record avoids such values.
    EXPECT_NE(text.find("\"masterVolume\": 0.123457,"), std::string::npos);
    EXPECT_NE(text.find("\"gamma\": 1,"), std::string::npos);
    EXPECT_NE(text.find("\"verticalFovDegrees\": 100,"), std::string::npos);
    EXPECT_NE(text.find("\"aimDeadzone\": 1.5e-07,"), std::string::npos);
    // Read back, a value can differ after the sixth digit.
    EXPECT_EQ(parse_port_options_text(text).masterVolume, 0.123457f);
}

TEST(PortOptionsRoundTrip, EveryKey) {
    const PortOptions varied = varied_options();
    // Checked first, because the reader sanitizes what it reads: an invalid value in the record
    // would make the round trip fail for a reason that has nothing to do with the key names.
    ASSERT_TRUE(port_options_equal(sanitize_port_options(varied), varied)) << "test record must be valid";
    EXPECT_TRUE(port_options_equal(parse_port_options_text(format_port_options_text(varied)), varied));
    EXPECT_TRUE(port_options_equal(parse_port_options_text(format_port_options_text(PortOptions{})), PortOptions{}));

    // Every key but version carries a non-default value in the varied record,
    // so each reader key name has been exercised above.
    const std::string d = format_port_options_text(PortOptions{});
    const std::string v = format_port_options_text(varied);
    std::size_t dp = 0, vp = 0, same = 0, keys = 0;
    // Walks both texts one line at a time in step. This works because the writer puts the same
    // keys in the same order whatever their values, and because both texts end in a newline, so
    // each search for a line end succeeds.
    while (dp < d.size() && vp < v.size()) {
        const std::size_t de = d.find('\n', dp), ve = v.find('\n', vp);
        const std::string dl = d.substr(dp, de - dp), vl = v.substr(vp, ve - vp);
        if (dl.find(':') != std::string::npos) {
            ++keys;
            EXPECT_EQ(dl.substr(0, dl.find(':')), vl.substr(0, vl.find(':')));
            if (dl == vl) {
                ++same;
                // A line that is the same in both texts may only be the version. Another key here
                // means that the varied record still has a default value for it.
                EXPECT_EQ(dl, "  \"version\": 1,");
            }
        }
        dp = de + 1;
        vp = ve + 1;
    }
    EXPECT_EQ(keys, kPortOptionsKeyCount);
    EXPECT_EQ(same, 1u);
}

TEST(PortOptionsRoundTrip, EachKeyAloneChangesOnlyItsField) {
    const PortOptions varied = varied_options();
    const std::string v = format_port_options_text(varied);
    // Starts after the opening brace's line.
    std::size_t p = v.find('\n') + 1;
    std::size_t tried = 0;
    while (p < v.size()) {
        const std::size_t e = v.find('\n', p);
        const std::string line = v.substr(p, e - p);
        p = e + 1;
        // Passes over the closing brace, which has no colon, and the version, which reads as 1
        // whatever the file says and so can never differ from the defaults.
        if (line.find(':') == std::string::npos || line.find("version") != std::string::npos) continue;
        ++tried;
        // Only this key in the file: the result differs from the defaults in
        // exactly the one field it names, and equals the varied record there.
        const PortOptions one = parse_port_options_text("{" + line + "}");
        // The line keeps its trailing comma, so the text is not strict JSON. The key search does
        // not need it to be.
        EXPECT_FALSE(port_options_equal(one, PortOptions{})) << line;
        const std::string one_text = format_port_options_text(one);
        const std::string def_text = format_port_options_text(PortOptions{});
        std::size_t diffs = 0;
        for (std::size_t a = 0, b = 0; a < one_text.size() && b < def_text.size();) {
            const std::size_t ae = one_text.find('\n', a), be = def_text.find('\n', b);
            // Compares the two current lines in place. Bindings read from a file are not swapped
            // with others, so a single key leads to a single differing line even when its code is
            // the default of another action.
            if (one_text.compare(a, ae - a, def_text, b, be - b) != 0) {
                ++diffs;
                std::string got = one_text.substr(a, ae - a);
                // The last key's line ends without a comma, so both sides are given one before
                // they are compared.
                if (!got.ends_with(",")) got += ",";
                std::string want = line;
                if (!want.ends_with(",")) want += ",";
                EXPECT_EQ(got, want);
            }
            a = ae + 1;
            b = be + 1;
        }
        EXPECT_EQ(diffs, 1u) << line;
    }
    // All keys but the version must have been tried, which guards against a loop that ends early
    // and passes.
    EXPECT_EQ(tried, kPortOptionsKeyCount - 1);
}

// ---- malformed and huge texts ----

TEST(ParsePortOptionsText, MalformedTextsGiveDefaultsOrSanitizedValues) {
    // Four rounds of all 256 byte values, so the text also has every byte after the highest one
    // and not just in rising order once.
    std::string all_bytes;
    for (int round = 0; round < 4; ++round) {
        for (int c = 0; c < 256; ++c) all_bytes += static_cast<char>(c);
    }
    // None of these contains a complete key with a usable value. The ones with keyBind and
    // keyBind0 show that a part of a key's name is not taken for the key.
    const std::vector<std::string> texts = {
        "", "{", "}", "{{{{", "\"", "\"\"\"\"", R"({"gamma": })", R"({"gamma")", R"({"gamma":)",
        R"({"gamma": -})", R"({"keyBind": 5})", R"({"keyBind0": 5})", "\xff\xfe{\0\"\0g\0", all_bytes,
        std::string(1000, '"'), std::string(1000, ':'),
    };
    for (const auto& t : texts) {
        const PortOptions o = parse_port_options_text(t);
        // PrintToString keeps quotes and unprintable bytes readable in the failure message.
        EXPECT_TRUE(port_options_equal(o, PortOptions{})) << testing::PrintToString(t);
    }
}

TEST(ParsePortOptionsText, EveryTruncationOfAFileIsSanitized) {
    const std::string text = read_text(kGolden / "varied.json");
    ASSERT_FALSE(text.empty());
    // Runs from the empty text to the whole file, both included. A cut inside a number leaves a
    // shorter number that still reads, such as 7 for 72.25, so the result may differ from the full
    // record but must already satisfy the range rules.
    for (std::size_t n = 0; n <= text.size(); ++n) {
        const PortOptions o = parse_port_options_text(std::string_view(text).substr(0, n));
        // Sanitizing again must change nothing. It is fatal so that one broken rule does not
        // report a failure for each remaining length.
        ASSERT_TRUE(port_options_equal(sanitize_port_options(o), o)) << n;
    }
    EXPECT_TRUE(port_options_equal(parse_port_options_text(text), varied_options()));
}

TEST(ParsePortOptionsText, LongRunsOfBlanksAndDigitsAreScannedWithoutRecursion) {
    const std::string blanks(100000, ' ');
    const std::string mixed_blanks = [] {
        std::string s;
        // Cycles through the six characters that count as blanks, so the run has no long stretch
        // of one kind.
        for (int i = 0; i < 100000; ++i) s += " \t\n\v\f\r"[i % 6];
        return s;
    }();
    // A matcher that called itself once for each blank would need a hundred thousand nested calls
    // here and could run out of stack.
    EXPECT_EQ(parse_port_options_text("{\"gamma\"" + blanks + ":" + blanks + "1.5}").gamma, 1.5f);
    EXPECT_EQ(parse_port_options_text("{\"gamma\"" + mixed_blanks + ":" + mixed_blanks + "1.25}").gamma, 1.25f);
    EXPECT_EQ(parse_port_options_text("{\"gamma\": " + std::string(100000, '0') + "1.5}").gamma, 1.5f);
    // The digit after the zeros is far below what a float can hold, so the value is exactly 1.
    EXPECT_EQ(parse_port_options_text("{\"gamma\": 1." + std::string(100000, '0') + "1}").gamma, 1.0f);
    // Leading zeros in the exponent do not count, so this is 0.5e1, or 5, which is then limited to
    // 2.
    EXPECT_EQ(parse_port_options_text("{\"gamma\": 0.5e" + std::string(100000, '0') + "1}").gamma, 2.0f);
    // A hundred thousand digits before the point is out of range: the key counts as absent.
    EXPECT_EQ(parse_port_options_text("{\"gamma\": " + std::string(100000, '9') + "}").gamma, 1.0f);
    EXPECT_TRUE(parse_port_options_text("{\"lookSpring\"" + blanks + ":" + blanks + "true}").lookSpring);
    // Blanks with no colon after them, then the real key.
    EXPECT_EQ(parse_port_options_text("\"gamma\"" + blanks + "x \"gamma\": 0.75").gamma, 0.75f);
    std::string repeated;
    // Each occurrence begins a match that fails for lack of a colon. The search has to get past
    // all 20000 of them to reach the real one.
    for (int i = 0; i < 20000; ++i) repeated += "\"gamma\" ";
    EXPECT_EQ(parse_port_options_text(repeated + "\"gamma\": 1.75").gamma, 1.75f);
}

TEST(ReadPortOptionsFile, SizeBound) {
    TempFolder dir;
    const std::string head = R"({"fullscreen": true,)";
    // Builds a text of exactly the given size: the opening part, blanks, and one closing brace,
    // which is the 1 subtracted. The size must be larger than the opening part, or the subtraction
    // wraps around.
    const auto make = [&](std::size_t size) { return head + std::string(size - head.size() - 1, ' ') + "}"; };

    write_text(dir / "at-bound.json", make(kMaxPortOptionsFileBytes));
    EXPECT_TRUE(read_port_options_file(dir / "at-bound.json").fullscreen);

    // One byte over the bound gives plain defaults although the key stands at the very start of
    // the file. An oversized file is not read in part.
    write_text(dir / "above-bound.json", make(kMaxPortOptionsFileBytes + 1));
    EXPECT_TRUE(port_options_equal(read_port_options_file(dir / "above-bound.json"), PortOptions{}));

    write_text(dir / "huge.json", make(8 * kMaxPortOptionsFileBytes));
    EXPECT_TRUE(port_options_equal(read_port_options_file(dir / "huge.json"), PortOptions{}));
}

// What is at the path, and what the reader makes of it. Nothing here may block
// (a FIFO is never opened) and only regular files are read.
TEST(ReadPortOptionsFile, OnlyARegularFileIsRead) {
    // Where folders hold no FIFOs they hold no device files either.
    KV_SKIP_WITHOUT_FIFOS();
    TempFolder dir;
    const std::string fullscreen = R"({"fullscreen": true})";
    write_text(dir / "good.json", fullscreen);
    std::filesystem::create_symlink(dir / "good.json", dir / "link-to-good.json");
    write_text(dir / "not-json.json", R"({"fullscreen": true,, oops)");
    write_text(dir / "array.json", R"([{"fullscreen": true}])");
    write_text(dir / "empty.json", "");
    write_text(dir / "oversize.json", std::string(kMaxPortOptionsFileBytes + 1, ' '));
    std::filesystem::create_directory(dir / "folder.json");
    ASSERT_TRUE(kvtest::make_fifo(dir / "fifo.json"));
    std::filesystem::create_symlink("/dev/zero", dir / "zero.json");
    // The two links point at each other, so following either one never reaches a file.
    std::filesystem::create_symlink(dir / "loop-b.json", dir / "loop-a.json");
    std::filesystem::create_symlink(dir / "loop-a.json", dir / "loop-b.json");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling.json");
    // Used as if it were a folder in one of the cases below. A path that runs through a regular
    // file counts as Missing, not as an error.
    write_text(dir / "plain-file", "x");

    using State = PortOptionsFileState;
    struct Case {
        const char* name;
        State state;
        bool fullscreen;
        // The text meant for a person. It is empty for both Read and Missing, so it cannot tell
        // those two apart; the state does.
        const char* problem;
    };
    // The state and the options are separate answers. A text that is not a JSON object is
    // Unreadable, yet the values found by the key search are still returned, as with not-json.json
    // and array.json. NotAFile and an oversized file give the defaults.
    const Case cases[] = {
        {"good.json", State::Read, true, ""},
        {"link-to-good.json", State::Read, true, ""},
        {"missing.json", State::Missing, false, ""},
        {"dangling.json", State::Missing, false, ""},
        {"plain-file/o.json", State::Missing, false, ""},
        {"not-json.json", State::Unreadable, true, "its text is not a JSON object"},  // the key search still works
        {"array.json", State::Unreadable, true, "its text is not a JSON object"},
        {"empty.json", State::Unreadable, false, "its text is not a JSON object"},
        {"oversize.json", State::Unreadable, false, "it is larger than 1 MiB"},
        {"folder.json", State::NotAFile, false, "it is a folder"},
        {"fifo.json", State::NotAFile, false, "it is not a regular file but a FIFO, a device or a socket"},
        {"zero.json", State::NotAFile, false, "it is not a regular file but a FIFO, a device or a socket"},
        {"loop-a.json", State::NotAFile, false, "it is a loop of links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PortOptionsFileReading r = read_port_options_file_checked(dir / c.name);
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.problem, c.problem);
        // Apart from fullscreen, each reading must equal the defaults, whatever was at the path.
        PortOptions expected;
        expected.fullscreen = c.fullscreen;
        EXPECT_TRUE(port_options_equal(r.options, expected));
    }
}

TEST(IsJsonObjectText, OnlyOneObjectWithBlanksAround) {
    EXPECT_TRUE(is_json_object_text(" \n{}\r\n\t"));
    EXPECT_TRUE(is_json_object_text(read_text(kGolden / "varied.json")));
    // The check is stricter than the key search: trailing commas, comments, nan, a byte order
    // mark, invalid UTF-8 and anything after the object are all refused.
    for (const char* text : {"", "   ", "[]", "1", "\"x\"", "{} {}", "{\"a\": 1,}", "{\"a\": 1} x", "{\"a\": nan}",
                             "{// c\n}", "\xef\xbb\xbf{}", "{\"a\": \"\xff\"}"}) {
        EXPECT_FALSE(is_json_object_text(text)) << text;
    }
}

TEST(ReadPortOptionsFile, ReadsTheGoldenFile) {
    EXPECT_TRUE(port_options_equal(read_port_options_file(kGolden / "varied.json"), varied_options()));
}

// ---- where the file lives ----

class PortOptionsPath : public ::testing::Test {
protected:
    // Each guard takes the current value when the fixture is built and puts it back when the
    // fixture is destroyed, so the tests can set variables freely without affecting one another.
    EnvGuard config_{"QOVA_PORT_OPTIONS_CONFIG"};
    EnvGuard local_{"LOCALAPPDATA"};
    EnvGuard tmpdir_{"TMPDIR"};
    EnvGuard tmp_{"TMP"};  // the first one the temporary folder is taken from where TMPDIR means nothing

    // Whether the environment holds `value` of `name` whole (some systems cut
    // long values short).
    static bool held_whole(const char* name, const std::string& value) {
        return kvtest::environment_value(name) == value;
    }
};

// A macro and not a function because GTEST_SKIP returns from the function it stands in, which must
// be the test itself. It calls held_whole, so it works only inside this fixture, and it evaluates
// value more than once.
#define KV_SKIP_UNLESS_HELD_WHOLE(name, value)                                                     \
    do {                                                                                           \
        if (!held_whole(name, value))                                                              \
            GTEST_SKIP() << "this system's environment cannot hold a value of " << (value).size() \
                         << " characters";                                                         \
    } while (0)

TEST_F(PortOptionsPath, ConfiguredPathIsUsedUnchanged) {
    config_.set("relative dir/../odd name.json");
    local_.set("/ignored");
    // Paths are compared as written, so this also shows that the .. part is not resolved and the
    // blanks are kept.
    EXPECT_EQ(port_options_path(), std::filesystem::path("relative dir/../odd name.json"));
    // The longest configured path that is accepted; the next test shows that one character more is
    // not.
    const std::string longest(32767, 'a');
    config_.set(longest);
    KV_SKIP_UNLESS_HELD_WHOLE("QOVA_PORT_OPTIONS_CONFIG", longest);
    EXPECT_EQ(port_options_path(), std::filesystem::path(longest));
}

TEST_F(PortOptionsPath, EmptyOrOverlongConfigFallsBackToLocalAppData) {
    local_.set("/home/player/appdata");
    // The fallback adds its own folders and file name, whereas a configured path is taken as the
    // whole file path.
    const std::filesystem::path expected = "/home/player/appdata/QOVA/Kelvane/port-options-v1.json";
    config_.set("");
    EXPECT_EQ(port_options_path(), expected);
    config_.unset();
    EXPECT_EQ(port_options_path(), expected);
    config_.set(std::string(32768, 'a'));
    // Placed last so that the unset and empty cases have been checked even on a system where this
    // one has to be skipped.
    KV_SKIP_UNLESS_HELD_WHOLE("QOVA_PORT_OPTIONS_CONFIG", std::string(32768, 'a'));
    EXPECT_EQ(port_options_path(), expected);
}

TEST_F(PortOptionsPath, WithoutEitherVariableTheTemporaryFolderIsUsed) {
    config_.unset();
    local_.unset();
    TempFolder dir;
    tmpdir_.set(dir.path().string());
    tmp_.set(dir.path().string());
    EXPECT_EQ(port_options_path(), dir.path() / "QOVA" / "Kelvane" / "port-options-v1.json");

    // LOCALAPPDATA longer than 259 characters or empty does not count.
    local_.set("/" + std::string(259, 'x'));
    // The slash and 259 letters make 260 characters, one too many, so the choice falls through to
    // the temporary folder.
    EXPECT_EQ(port_options_path(), dir.path() / "QOVA" / "Kelvane" / "port-options-v1.json");
    local_.set("");
    EXPECT_EQ(port_options_path(), dir.path() / "QOVA" / "Kelvane" / "port-options-v1.json");
    // The slash and 258 letters make 259 characters, the longest value that still counts.
    const std::string longest = "/" + std::string(258, 'x');
    local_.set(longest);
    EXPECT_EQ(port_options_path(), std::filesystem::path(longest) / "QOVA" / "Kelvane" / "port-options-v1.json");
}

// ---- writing files ----

TEST(WritePortOptionsFile, CreatesMissingFoldersAndWritesTheGoldenText) {
    TempFolder dir;
    // None of the three folders exists yet, so the writer has to create the whole chain.
    const auto path = dir / "a/b/c/port-options.json";
    EXPECT_EQ(write_port_options_file(varied_options(), path), PortOptionsWriteResult::Written);
    EXPECT_EQ(read_text(path), read_text(kGolden / "varied.json"));
    // Lists the folder to show that the temporary file is gone after a successful write.
    EXPECT_EQ(folder_names(dir / "a/b/c"), std::vector<std::string>{"port-options.json"});
}

TEST(WritePortOptionsFile, ReplacesAnOldFileAndLeavesNothingElse) {
    TempFolder dir;
    const auto path = dir / "port-options.json";
    write_text(path, "old");
    EXPECT_EQ(write_port_options_file(PortOptions{}, path), PortOptionsWriteResult::Written);
    EXPECT_EQ(read_text(path), read_text(kGolden / "defaults.json"));
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"port-options.json"});
}

// A link left where a temporary file might go is never written through: not at
// the old fixed name, nor at the first unique name (which is then skipped).
TEST(WritePortOptionsFile, LinksWhereTheTemporaryMightGoAreNotFollowed) {
    TempFolder dir;
    KV_SKIP_WITHOUT_SYMBOLIC_LINKS();
    const auto path = dir / "port-options.json";
    write_text(dir / "victim", "not the options");
    std::filesystem::create_symlink(dir / "victim", dir / "port-options.json.tmp");
    std::filesystem::create_symlink(dir / "victim", dir / "port-options.json.tmp.4242.777.0");
    // No error is set, so writes succeed. It is used because it makes the number parts of the
    // temporary name predictable, which lets the link above sit at exactly the first name the
    // writer will try.
    FailingFileSystem fixed_names;
    platform::ScopedFileSystem use(fixed_names);
    EXPECT_EQ(write_port_options_file(PortOptions{}, path), PortOptionsWriteResult::Written);
    EXPECT_EQ(read_text(path), read_text(kGolden / "defaults.json"));
    EXPECT_EQ(read_text(dir / "victim"), "not the options");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "port-options.json.tmp"));
    // The link is still there, so the writer went on to another name and did not delete or reuse
    // the one that was taken.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "port-options.json.tmp.4242.777.0"));
    EXPECT_FALSE(std::filesystem::is_symlink(path));
}

// Whatever is at the path is replaced by the rename, never written through.
TEST(WritePortOptionsFile, ReplacesAFifoOrALinkToADeviceInsteadOfWritingThroughIt) {
    KV_SKIP_WITHOUT_FIFOS();
    TempFolder dir;
    const auto fifo = dir / "fifo.json";
    ASSERT_TRUE(kvtest::make_fifo(fifo));
    EXPECT_EQ(write_port_options_file(PortOptions{}, fifo), PortOptionsWriteResult::Written);
    // symlink_status does not follow links, so this describes what is at the path itself. With a
    // following check, a link to a regular file would pass as well.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(fifo)));
    EXPECT_EQ(read_text(fifo), read_text(kGolden / "defaults.json"));

    const auto link = dir / "null.json";
    std::filesystem::create_symlink("/dev/null", link);
    EXPECT_EQ(write_port_options_file(PortOptions{}, link), PortOptionsWriteResult::Written);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(link)));
    // The rename replaced the link and left its target alone, so the device is still a device.
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

// Runs the body with the working folder set to `folder`.
class WorkingFolder {
public:
    // The old folder is stored before the change, and the destructor returns to it. The working
    // folder belongs to the whole process, so relative paths elsewhere are affected while an
    // object of this class lives.
    explicit WorkingFolder(const std::filesystem::path& folder) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

TEST(WritePortOptionsFile, BareFileNameIsReadButNeverWritten) {
    TempFolder dir;
    // Declared after the temporary folder and therefore destroyed first, so the process has left
    // that folder before it is removed.
    WorkingFolder cwd(dir.path());
    write_text("bare.json", R"({"gamma": 1.5})");
    EXPECT_EQ(read_port_options_file("bare.json").gamma, 1.5f);
    // A bare name has no parent folder part, and the writer refuses it before touching anything,
    // although the same name can be read from the working folder.
    EXPECT_EQ(write_port_options_file(PortOptions{}, "bare.json"), PortOptionsWriteResult::NoFolder);
    EXPECT_EQ(read_text("bare.json"), R"({"gamma": 1.5})");
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"bare.json"});
}

TEST(WritePortOptionsFile, FolderThatCannotBeCreated) {
    TempFolder dir;
    write_text(dir / "plain-file", "x");
    // The parent chain runs through a regular file, so no folder can be made there. The result is
    // NoFolder, and the file in the way keeps its content.
    EXPECT_EQ(write_port_options_file(PortOptions{}, dir / "plain-file/sub/o.json"), PortOptionsWriteResult::NoFolder);
    EXPECT_EQ(read_text(dir / "plain-file"), "x");
}

// Each failing step leaves the old file as it was and no temporary file.
TEST(WritePortOptionsFile, EveryFailedStepLeavesTheOldFileAndNoTemporary) {
    struct Case {
        const char* name;
        // A pointer to the member that holds the error for one step, so each case can choose its
        // failing step by data and the loop needs no branches.
        int FailingFileSystem::*step;
        int error;
        PortOptionsWriteResult result;
        const char* phrase;
    };
    // One case for each step in order: create, write, flush and rename. Write and flush share a
    // result, so only the error number in the message tells them apart. When every name is
    // reported as taken, the writer has to give up with TempOpenFailed instead of trying names
    // forever.
    const Case cases[] = {
        {"create", &FailingFileSystem::create_new_error, EACCES, PortOptionsWriteResult::TempOpenFailed,
         "no temporary file can be created beside it: system error 13"},
        {"every name taken", &FailingFileSystem::create_new_error, EEXIST, PortOptionsWriteResult::TempOpenFailed,
         "no temporary file can be created beside it: system error 17"},
        {"full disk", &FailingFileSystem::write_error, ENOSPC, PortOptionsWriteResult::TempWriteFailed,
         "the temporary file cannot be written: system error 28"},
        {"flush", &FailingFileSystem::sync_error, EIO, PortOptionsWriteResult::TempWriteFailed,
         "the temporary file cannot be written: system error 5"},
        {"rename", &FailingFileSystem::rename_error, EXDEV, PortOptionsWriteResult::ReplaceFailed,
         "the new file cannot be moved into place: system error 18"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const auto path = dir / "o.json";
        write_text(path, "old");
        FailingFileSystem failing;
        // Sets just the one step to fail; the others keep working, so the write gets exactly as
        // far as that step.
        failing.*c.step = c.error;
        platform::ScopedFileSystem use(failing);
        std::string error;
        EXPECT_EQ(write_port_options_file(PortOptions{}, path, error), c.result);
        // Looks for the phrase inside the message, which may hold more text around it.
        EXPECT_NE(error.find(c.phrase), std::string::npos) << error;
        EXPECT_EQ(read_text(path), "old");
        // The folder holds only the old file, so a temporary that was created before the failure
        // has been removed again.
        EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"o.json"});
    }
}

TEST(WritePortOptionsFile, AFolderInTheWayIsKeptAndNoTemporaryRemains) {
    TempFolder dir;
    const auto path = dir / "o.json";
    std::filesystem::create_directories(path / "inside");  // a folder cannot be replaced by a file
    // Here the failure comes from the real file system: the temporary is written in full and only
    // the rename is refused, after which the temporary must be removed.
    EXPECT_EQ(write_port_options_file(PortOptions{}, path), PortOptionsWriteResult::ReplaceFailed);
    EXPECT_TRUE(std::filesystem::is_directory(path / "inside"));
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"o.json"});
}

}  // namespace
