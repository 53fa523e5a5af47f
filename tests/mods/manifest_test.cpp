/*
 * Checks how a mod's manifest text becomes a ModMetadata record, and which ModOpenResult code and
 * detail string come back when it cannot. Version and dependency strings are tested on their own
 * first, then whole manifests, then the options nested under config_schema, which fill a separate
 * Config. The tables of parser input construct new outputs for each row, so no row sees what an
 * earlier one left. Most manifest texts come from with(), which supplies the required fields so
 * that a row can add just the key it is about.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/mod_manifest.h"
#include "mods_test_support.h"

namespace {

using recomp::mods::format_version;
using recomp::mods::ModDependency;
using recomp::mods::ModMetadata;
using recomp::mods::parse_dependency_text;
using recomp::mods::parse_version_string;
using recomp::mods::read_mod_manifest;
using recomp::mods::VersionNumber;
using recomp::ModOpenResult;
using R = ModOpenResult;

// Pins each name to its number, so inserting or reordering an enumerator fails here even though
// code that uses the names would still compile. The numbers run from 0 to 20 without a gap; a code
// added at the end would not be noticed.
TEST(ModOpenResult, HasTheTwentyOneCodes) {
    const std::vector<std::pair<R, int>> codes = {
        {R::Good, 0}, {R::DoesNotExist, 1}, {R::NotAFileOrFolder, 2}, {R::FileError, 3}, {R::InvalidZip, 4},
        {R::NoManifest, 5}, {R::FailedToParseManifest, 6}, {R::InvalidManifestSchema, 7},
        {R::IncorrectManifestFieldType, 8}, {R::MissingConfigSchemaField, 9}, {R::IncorrectConfigSchemaType, 10},
        {R::InvalidConfigSchemaDefault, 11}, {R::InvalidVersionString, 12}, {R::InvalidMinimumRecompVersionString, 13},
        {R::InvalidDependencyString, 14}, {R::MissingManifestField, 15}, {R::DuplicateMod, 16}, {R::WrongGame, 17},
        {R::InvalidDisabledOptionDependency, 18}, {R::InvalidHiddenOptionDependency, 19},
        {R::DuplicateEnumStrings, 20}};
    for (const auto& [code, value] : codes) EXPECT_EQ(static_cast<int>(code), value);
}

struct VersionCase {
    std::string text;
    bool accepted;
    std::string formatted;  // when accepted
};

// Accepted texts have exactly three numeric parts, and a label after - or + is kept when
// formatting. 65535 passes as a part and 70000 does not. 4294967297 is 2^32 + 1, which would wrap
// to a plausible 1 in 32 bits, so that row shows the size is checked before any narrowing.
// Surrounding characters are refused, not trimmed, as the trailing space shows.
TEST(VersionNumber, ParsesAndRejectsTheTextForms) {
    const std::vector<VersionCase> cases = {
        {"1.2.3", true, "1.2.3"},
        {"1.0.0-beta.2", true, "1.0.0-beta.2"},
        {"2.0.1+build7", true, "2.0.1+build7"},
        {"01.2.3", true, "1.2.3"},
        {"65535.65535.65535", true, "65535.65535.65535"},
        {"1.2", false, ""},
        {"1.2.3.4", false, ""},
        {"1.2.x", false, ""},
        {"v1.2.3", false, ""},
        {"1.2.-3", false, ""},
        {"1.2.3 ", false, ""},
        {"70000.0.0", false, ""},
        {"1..3", false, ""},
        {"1.", false, ""},
        {"", false, ""},
        {"+1.2.3", false, ""},
        // digit runs of any length are refused, not thrown or wrapped
        {"99999999999999999999999.0.0", false, ""},
        {"0.4294967297.0", false, ""},
        {"0.0.99999999999999999999-x", false, ""},
    };
    for (const auto& c : cases) {
        VersionNumber out;
        EXPECT_EQ(parse_version_string(c.text, out), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_EQ(format_version(out), c.formatted) << c.text;
        } else {
            // A new VersionNumber formats as -1.-1.-1, which no accepted row yields. Finding it
            // after a refusal shows that a failed parse stores nothing, even where the leading
            // parts were good, as in 1.2.x.
            EXPECT_EQ(format_version(out), "-1.-1.-1") << c.text;  // untouched
        }
    }
}

// The label carries no weight here, so 1.2.0-beta equals 1.2.0. This differs from semantic
// versioning, where the pre-release would sort lower.
TEST(VersionNumber, OrdersWithoutTheLabel) {
    VersionNumber a, b;
    ASSERT_TRUE(parse_version_string("1.2.0-beta", a));
    ASSERT_TRUE(parse_version_string("1.2.0", b));
    EXPECT_EQ(recomp::mods::compare_versions(a, b), 0);
    // Parts compare as numbers: 2 is below 10, so 1.2.0 is below 1.10.0. Compared as text, the
    // order would be the reverse. The parse overwrites the 1.2.0 that b held.
    ASSERT_TRUE(parse_version_string("1.10.0", b));
    EXPECT_TRUE(recomp::mods::version_below(a, b));
}

// A dependency is an id, optionally followed by a colon and a minimum version. Without the colon
// the minimum is 0.0.0, the lowest version the parser takes; with it, a full three-part version
// must follow, so both core: and core:1.2 fail. An id may not hold a hyphen or start with a digit,
// yet * and . pass as ids.
TEST(DependencyText, AcceptsIdsAndVersions) {
    const std::vector<std::tuple<std::string, bool, std::string, std::string>> cases = {
        {"core:1.2.0", true, "core", "1.2.0"},
        {"extras", true, "extras", "0.0.0"},
        {"*", true, "*", "0.0.0"},
        {".", true, ".", "0.0.0"},
        {"_a9", true, "_a9", "0.0.0"},
        {"core-mod:1.0.0", false, "", ""},
        {"core:", false, "", ""},
        {"core:1.2", false, "", ""},
        {"", false, "", ""},
        {"9lives", false, "", ""},
        {":1.0.0", false, "", ""},
    };
    for (const auto& [text, ok, id, version] : cases) {
        ModDependency out;
        EXPECT_EQ(parse_dependency_text(text, out), ok) << text;
        if (ok) {
            EXPECT_EQ(out.mod_id, id);
            EXPECT_EQ(format_version(out.minimum_version), version);
        }
    }
}

// One manifest with its expected outcome, used for the option schema as well. The detail is the
// key at fault for a missing or mistyped field, the refused text itself for a bad version or
// dependency string, and empty for a syntax error, a top level that is not an object, or success.
struct ManifestCase {
    std::string name;
    std::string text;
    R code;
    std::string detail;
};

// The span borrows the string's storage without copying, so the string must outlive each use of
// the result.
std::span<const uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The members of a valid manifest without the enclosing braces, so that with() can append more
// before closing the object.
const std::string kBase =
    R"("game_id": "g", "id": "m", "display_name": "M", "version": "1.0.0", "authors": [], "minimum_recomp_version": "1.0.0")";

// The extra text is pasted straight after the last member, so it must be empty or begin with a
// comma. Repeating a key of kBase would put it in the object twice, which is why rows that alter
// or drop a required field spell out the whole text.
std::string with(const std::string& extra) { return "{" + kBase + extra + "}"; }

// Several rows hold more than one fault and so fix the order of the checks. The description row
// lacks a version but reports description; the two-part version row lacks a minimum version but
// reports the version; the authors row lacks it too and reports authors. Reordering the reads
// would change which fault a modder is told about.
TEST(ModManifest, ReportsTheFirstFailureWithItsCodeAndDetail) {
    // Syntax is settled before fields are looked at: 1e400 is beyond the range of a double, so
    // that row is a parse failure and the wrong type of game_id is not reported.
    const std::vector<ManifestCase> cases = {
        {"array", "[1]", R::InvalidManifestSchema, ""},
        {"number", "5", R::InvalidManifestSchema, ""},
        {"empty", "", R::FailedToParseManifest, ""},
        {"trailing comma", R"({"id": "x",})", R::FailedToParseManifest, ""},
        {"comment", "{/* c */}", R::FailedToParseManifest, ""},
        {"text after the value", "{} x", R::FailedToParseManifest, ""},
        {"number out of range", R"({"game_id": 1e400})", R::FailedToParseManifest, ""},
        {"no game_id nor id", R"({"display_name": "x"})", R::MissingManifestField, "game_id"},
        {"game_id a number", R"({"game_id": 3})", R::IncorrectManifestFieldType, "game_id"},
        {"no minimum version",
         R"({"game_id": "g", "id": "m", "display_name": "M", "version": "1.0.0", "authors": []})",
         R::MissingManifestField, "minimum_recomp_version"},
        {"two-part version",
         R"({"game_id": "g", "id": "m", "display_name": "M", "version": "1.2", "authors": []})",
         R::InvalidVersionString, "1.2"},
        {"version a number", R"({"game_id": "g", "id": "m", "display_name": "M", "version": 1})",
         R::IncorrectManifestFieldType, "version"},
        {"authors a string",
         R"({"game_id": "g", "id": "m", "display_name": "M", "version": "1.0.0", "authors": "me"})",
         R::IncorrectManifestFieldType, "authors"},
        {"bad minimum version",
         R"({"game_id": "g", "id": "m", "display_name": "M", "version": "1.0.0", "authors": [], "minimum_recomp_version": "x"})",
         R::InvalidMinimumRecompVersionString, "x"},
        {"description a number", R"({"game_id": "g", "id": "m", "display_name": "M", "description": 1})",
         R::IncorrectManifestFieldType, "description"},
        {"custom_gamemode a string", with(R"(, "custom_gamemode": "yes")"), R::IncorrectManifestFieldType,
         "custom_gamemode"},
        {"enabled_by_default a number", with(R"(, "enabled_by_default": 1)"), R::IncorrectManifestFieldType,
         "enabled_by_default"},
        {"hyphen in a dependency", with(R"(, "dependencies": ["core-mod:1.0.0"])"), R::InvalidDependencyString,
         "core-mod:1.0.0"},
        {"optional dependency bad", with(R"(, "optional_dependencies": ["a:1"])"), R::InvalidDependencyString,
         "a:1"},
        {"dependencies not an array", with(R"(, "dependencies": "a")"), R::IncorrectManifestFieldType,
         "dependencies"},
        {"native_libraries an array", with(R"(, "native_libraries": [])"), R::IncorrectManifestFieldType,
         "native_libraries"},
        {"native library exports a string", with(R"(, "native_libraries": {"a": "f"})"),
         R::IncorrectManifestFieldType, "native_libraries"},
        {"config_schema an array", with(R"(, "config_schema": [])"), R::IncorrectManifestFieldType,
         "config_schema"},
        {"empty config_schema", with(R"(, "config_schema": {})"), R::MissingConfigSchemaField, "options"},
        {"options an object", with(R"(, "config_schema": {"options": {}})"), R::IncorrectManifestFieldType,
         "options"},
        {"good", with(""), R::Good, ""},
    };
    for (const auto& c : cases) {
        ModMetadata out;
        std::string detail;
        ::recomp::config::Config config;
        EXPECT_EQ(read_mod_manifest(out, bytes_of(c.text), detail, &config), c.code) << c.name;
        EXPECT_EQ(detail, c.detail) << c.name;
    }
}

TEST(ModManifest, FillsTheRecord) {
    // The name core stands in both dependency lists, beta is written before alpha, and the last
    // key is one the reader does not know, which must not make it fail.
    const std::string text = with(
        R"(, "dependencies": ["core:1.2.0", "extras", "*"], "optional_dependencies": ["core:2.0.0", "opt"],
            "native_libraries": {"beta": ["f"], "alpha": []}, "id_ignored_key": 1)");
    ModMetadata out;
    std::string detail;
    // A null config is accepted here, where the manifest has no config_schema.
    ASSERT_EQ(read_mod_manifest(out, bytes_of(text), detail, nullptr), R::Good);
    // The single game_id string becomes a list of one. The two flags checked next are absent from
    // the text, so their values are the defaults.
    EXPECT_EQ(out.game_ids, std::vector<std::string>{"g"});
    EXPECT_TRUE(out.enabled_by_default);
    EXPECT_FALSE(out.custom_gamemode);
    EXPECT_TRUE(out.authors.empty());
    // Three required entries come first and two optional ones follow, so indexes 3 and 4 are
    // optional. The second core is kept as an entry of its own, not merged into the first.
    ASSERT_EQ(out.dependencies.size(), 5u);
    EXPECT_EQ(out.dependencies[0].mod_id, "core");
    EXPECT_EQ(format_version(out.dependencies[0].minimum_version), "1.2.0");
    EXPECT_EQ(format_version(out.dependencies[1].minimum_version), "0.0.0");
    EXPECT_TRUE(out.dependencies[3].optional);
    EXPECT_EQ(out.dependency_index.at("core"), 0u);  // the required entry keeps the slot
    EXPECT_EQ(out.dependency_index.at("opt"), 4u);
    ASSERT_EQ(out.native_libraries.size(), 2u);
    // The text names beta first, yet alpha is at index 0, so libraries do not keep the order they
    // were written in. A library with an empty export list is still recorded.
    EXPECT_EQ(out.native_libraries[0].name, "alpha");
    EXPECT_TRUE(out.native_libraries[0].exports.empty());
    EXPECT_EQ(out.native_libraries[1].exports, std::vector<std::string>{"f"});
}

// The id reaches the record character for character, with no rule on its form applied. Code that
// builds a path from it cannot take it for a plain file name.
TEST(ModManifest, KeepsAnIdAsWritten) {
    ModMetadata out;
    std::string detail;
    const std::string text = R"({"game_id": "g", "id": "../../x", "display_name": "M", "version": "1.0.0",
        "authors": [], "minimum_recomp_version": "1.0.0"})";
    ASSERT_EQ(read_mod_manifest(out, bytes_of(text), detail, nullptr), R::Good);
    EXPECT_EQ(out.id, "../../x");
}

// The option schema's faults, each with its code and detail.
TEST(ConfigSchema, ValidatesEveryOption) {
    // The argument goes inside the brackets of the options array, so it may hold several objects
    // separated by commas, or nothing, which gives an empty array and is accepted.
    const auto schema = [](const std::string& options) { return with(R"(, "config_schema": {"options": [)" + options + "]}"); };
    // A valid Enum placed ahead of the option under test, so that a disabled_from rule has a known
    // id and known choices to refer to.
    const std::string e = R"({"id": "e", "name": "E", "type": "Enum", "options": ["A", "B"]})";
    // Type names are case-sensitive. A rule must name a known option, carry matches, and not
    // depend on a String option. With both rules bad, disabled_from is the one reported, so it is
    // checked before hidden_from.
    const std::vector<ManifestCase> cases = {
        {"lower-case type", schema(R"({"id": "a", "name": "A", "type": "enum"})"), R::IncorrectConfigSchemaType, "type"},
        {"no id", schema(R"({"name": "A", "type": "Bool"})"), R::MissingConfigSchemaField, "id"},
        {"id a number", schema(R"({"id": 1, "name": "A", "type": "Bool"})"), R::IncorrectConfigSchemaType, "id"},
        {"no name", schema(R"({"id": "a", "type": "Bool"})"), R::MissingConfigSchemaField, "name"},
        {"no type", schema(R"({"id": "a", "name": "A"})"), R::MissingConfigSchemaField, "type"},
        {"description a number", schema(R"({"id": "a", "name": "A", "description": 2, "type": "Bool"})"),
         R::IncorrectConfigSchemaType, "description"},
        {"enum twice", schema(R"({"id": "a", "name": "A", "type": "Enum", "options": ["x", "x"]})"),
         R::DuplicateEnumStrings, "options"},
        {"enum default unknown", schema(R"({"id": "a", "name": "A", "type": "Enum", "options": ["x"], "default": "y"})"),
         R::InvalidConfigSchemaDefault, "default"},
        {"enum options not strings", schema(R"({"id": "a", "name": "A", "type": "Enum", "options": [1]})"),
         R::IncorrectConfigSchemaType, "options"},
        {"min a string", schema(R"({"id": "a", "name": "A", "type": "Number", "min": "0"})"),
         R::IncorrectConfigSchemaType, "min"},
        {"percent a number", schema(R"({"id": "a", "name": "A", "type": "Number", "percent": 1})"),
         R::IncorrectConfigSchemaType, "percent"},
        {"string default a number", schema(R"({"id": "a", "name": "A", "type": "String", "default": 1})"),
         R::IncorrectConfigSchemaType, "default"},
        {"bool default a string", schema(R"({"id": "a", "name": "A", "type": "Bool", "default": "no"})"),
         R::IncorrectConfigSchemaType, "default"},
        {"disabled_from unknown id",
         schema(R"({"id": "a", "name": "A", "type": "Bool", "disabled_from": {"id": "zz", "matches": true}})"),
         R::InvalidDisabledOptionDependency, "disabled_from"},
        {"disabled_from without matches",
         schema(e + R"(, {"id": "a", "name": "A", "type": "Bool", "disabled_from": {"id": "e"}})"),
         R::InvalidDisabledOptionDependency, "disabled_from"},
        {"disabled_from of a String",
         schema(R"({"id": "s", "name": "S", "type": "String"}, {"id": "a", "name": "A", "type": "Bool", "disabled_from": {"id": "s", "matches": ["x"]}})"),
         R::InvalidDisabledOptionDependency, "disabled_from"},
        {"hidden_from unknown",
         schema(R"({"id": "a", "name": "A", "type": "Bool", "hidden_from": {"id": "zz", "matches": true}})"),
         R::InvalidHiddenOptionDependency, "hidden_from"},
        {"both bad",
         schema(R"({"id": "a", "name": "A", "type": "Bool", "hidden_from": 1, "disabled_from": 1})"),
         R::InvalidDisabledOptionDependency, "disabled_from"},
        {"first match no choice",
         schema(e + R"(, {"id": "a", "name": "A", "type": "Bool", "disabled_from": {"id": "e", "matches": ["Z", "A"]}})"),
         R::InvalidDisabledOptionDependency, "disabled_from"},
        {"empty options", schema(""), R::Good, ""},
    };
    for (const auto& c : cases) {
        ModMetadata out;
        std::string detail;
        ::recomp::config::Config config;
        EXPECT_EQ(read_mod_manifest(out, bytes_of(c.text), detail, &config), c.code) << c.name;
        EXPECT_EQ(detail, c.detail) << c.name;
    }
}

// A schema that loads despite oddities: an Enum without choices, fractional and huge precisions, a
// repeated id and a match that names no choice. Such a match is tolerated after a valid one,
// whereas as the first entry it fails the load, as the table above shows.
TEST(ConfigSchema, HoldsTheOptionsWithTheirDefaultsAndRules) {
    const std::string text = with(R"(, "config_schema": {"options": [
        {"id": "e", "name": "E", "type": "Enum", "options": ["A", "B", "C"], "default": "B"},
        {"id": "bare", "name": "Bare", "type": "Enum"},
        {"id": "n", "name": "N", "type": "Number", "precision": 2.9, "min": -1, "max": 5, "step": 0.5, "default": 3},
        {"id": "big", "name": "Big", "type": "Number", "precision": 1e30},
        {"id": "b", "name": "B", "type": "Bool"},
        {"id": "d", "name": "D", "type": "Bool", "disabled_from": {"id": "e", "matches": ["A", "Q", "B"]},
         "hidden_from": {"id": "e", "matches": ["C"]}},
        {"id": "b", "name": "B again", "type": "String", "default": "later"}
    ]})");
    ModMetadata out;
    std::string detail;
    ::recomp::config::Config config;
    ASSERT_EQ(read_mod_manifest(out, bytes_of(text), detail, &config), R::Good) << detail;
    // Both options with id b stay in the list, so seven objects give seven fields.
    ASSERT_EQ(config.schema.fields.size(), 7u);
    // An Enum's value is the position of its choice, so default B among A, B, C is 1. Without
    // choices or a default it is 0.
    EXPECT_EQ(config.get_value("e"), recomp::mods::ConfigFieldValue(uint32_t{1}));
    EXPECT_EQ(config.get_value("bare"), recomp::mods::ConfigFieldValue(uint32_t{0}));
    // Precision is stored as an integer: 2.9 is cut to 2, not rounded to 3, and 1e30 is held at
    // INT32_MAX, since converting an out-of-range double directly is undefined in C++.
    const auto& n = std::get<recomp::mods::ConfigNumberDetails>(config.schema.fields[2].details);
    EXPECT_EQ(n.precision, 2);
    EXPECT_EQ(std::get<recomp::mods::ConfigNumberDetails>(config.schema.fields[3].details).precision,
              INT32_MAX);
    // Lookup by id finds the later of two options with the same id: the String at index 6, not the
    // Bool at index 4.
    EXPECT_EQ(config.get_value("b"), recomp::mods::ConfigFieldValue(std::string("later")));
    // Fields are numbered from 0 in the order written. The rules use the same numbering, so key 5
    // below is option d.
    EXPECT_EQ(config.schema.field_index.at("b"), 6u);
    // "Q" names no choice: the list ends there, keeping "A".
    ASSERT_EQ(config.schema.disabled_rules.matches.at(5).size(), 1u);
    // An unknown id gives a default-constructed value instead of an error.
    EXPECT_EQ(config.get_value("nothing"), recomp::mods::ConfigFieldValue());
}

}  // namespace
