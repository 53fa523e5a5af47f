/*
 * Checks how a mod's option values travel between the JSON file in the config folder and the
 * Config object built from a manifest. Each storage test builds a Config through config_for, lets
 * parse_mod_config_storage fill it from "<id>.json" or that file's ".bak", and then inspects the
 * values or saves them again. The cases cover missing, foreign and damaged files, values of the
 * wrong type, ids that can't be file names and the exact text written. The last test covers the
 * JSON reader on its own.
 */
#include <gtest/gtest.h>

#include "mods/config_storage.h"
#include "mods/json_stream.h"
#include "mods/mod_manifest.h"
#include "mods_test_support.h"
#include "planted_temporaries.h"

namespace {

using namespace recomp::mods;
using recomp::ModOpenResult;
using mods_test::read_text;
using mods_test::write_text;

// One option of each type the tests need. "extra" is the sixth, so the option sets know it as
// index 5; it is disabled while "mode" is "Hard" and hidden while "on" is false. It has no default
// and is written as false.
const char* kSchema = R"({"game_id": "g", "id": "m", "display_name": "M", "version": "1.2.3-rc", "authors": [],
  "minimum_recomp_version": "1.0.0", "config_schema": {"options": [
    {"id": "mode", "name": "Mode", "type": "Enum", "options": ["Easy", "Hard"], "default": "Easy"},
    {"id": "speed", "name": "Speed", "type": "Number", "precision": 1, "default": 1.5},
    {"id": "count", "name": "Count", "type": "Number", "precision": 0, "default": 2},
    {"id": "title", "name": "Title", "type": "String", "default": "t"},
    {"id": "on", "name": "On", "type": "Bool", "default": true},
    {"id": "extra", "name": "Extra", "type": "Bool", "disabled_from": {"id": "mode", "matches": ["Hard"]},
     "hidden_from": {"id": "on", "matches": false}}
  ]}})";

::recomp::config::Config config_for(const std::string& id) {
    ::recomp::config::Config config;
    ModMetadata metadata;
    std::string detail;
    const std::string text = kSchema;
    EXPECT_EQ(read_mod_manifest(metadata, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, detail,
                                &config),
              ModOpenResult::Good)
        << detail;
    // Set after the manifest was read, replacing its id "m". This lets a test use ids such as
    // "../x" without passing them through the manifest.
    config.set_mod_id(id);
    config.set_mod_version(format_version(metadata.version));
    return config;
}

class ConfigStorage : public ::testing::Test {
protected:
    // Each test gets a folder of its own, so files and backups from one can't be read by another.
    std::filesystem::path folder = mods_test::fresh_folder("config");
};

TEST_F(ConfigStorage, NoFileKeepsTheDefaultsAndWritesNothing) {
    auto config = config_for("m");
    // A missing file is the normal state of a mod that was never configured: it counts as success
    // and sets loaded.
    EXPECT_TRUE(parse_mod_config_storage("m", config, folder));
    EXPECT_TRUE(config.loaded);
    EXPECT_EQ(config.get_value("speed"), ConfigFieldValue(1.5));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(ConfigStorage, ReadsEachValueByItsType) {
    write_text(folder / "m.json", R"({"mod_id": "m", "storage": {"mode": "Hard", "speed": 3, "count": "3",
        "title": "x", "on": false, "unknown": 1}} trailing text is not examined)");
    auto config = config_for("m");
    EXPECT_TRUE(parse_mod_config_storage("m", config, folder));
    // A choice is stored in the file by name and held in memory as its index, so "Hard" becomes 1.
    EXPECT_EQ(config.get_value("mode"), ConfigFieldValue(uint32_t{1}));
    EXPECT_EQ(config.get_value("speed"), ConfigFieldValue(3.0));  // an integer reads as a double
    EXPECT_EQ(config.get_value("count"), ConfigFieldValue(2.0));  // the text "3" reads as the default
    EXPECT_EQ(config.get_value("title"), ConfigFieldValue(std::string("x")));
    EXPECT_EQ(config.get_value("on"), ConfigFieldValue(false));
    // The dependencies follow the values just read: "mode" is now "Hard", which disables option 5,
    // and "on" is now false, which hides it.
    EXPECT_TRUE(config.disabled_options.contains(5));
    EXPECT_TRUE(config.hidden_options.contains(5));
}

TEST_F(ConfigStorage, WrongValuesReadAsDefaults) {
    // A name the option lacks, text for a number and a number for a Bool: each falls back to its
    // own default without affecting the others.
    write_text(folder / "m.json", R"({"mod_id": "m", "storage": {"mode": "Gone", "speed": "fast", "on": 1}})");
    auto config = config_for("m");
    parse_mod_config_storage("m", config, folder);
    EXPECT_EQ(config.get_value("mode"), ConfigFieldValue(uint32_t{0}));
    EXPECT_EQ(config.get_value("speed"), ConfigFieldValue(1.5));
    EXPECT_EQ(config.get_value("on"), ConfigFieldValue(true));
    // 1 is the index of "Hard", but the file has to give the name, so this also reads as the
    // default 0.
    write_text(folder / "m.json", R"({"mod_id": "m", "storage": {"mode": 1}})");
    auto again = config_for("m");
    parse_mod_config_storage("m", again, folder);
    EXPECT_EQ(again.get_value("mode"), ConfigFieldValue(uint32_t{0}));
}

TEST_F(ConfigStorage, AForeignFileIsIgnoredWithoutTheBackup) {
    // The file is valid JSON but belongs to another mod. Neither its 9 nor the backup's 7 may be
    // taken, since the backup only stands in for a file that can't be parsed.
    write_text(folder / "m.json", R"({"mod_id": "other", "storage": {"speed": 9}})");
    write_text(folder / "m.json.bak", R"({"mod_id": "m", "storage": {"speed": 7}})");
    auto config = config_for("m");
    EXPECT_FALSE(parse_mod_config_storage("m", config, folder));
    EXPECT_FALSE(config.loaded);
    EXPECT_EQ(config.get_value("speed"), ConfigFieldValue(1.5));
}

TEST_F(ConfigStorage, ADamagedFileFallsBackOnItsBackup) {
    // Three kinds of damage: broken syntax, a number beyond the range of a double, and an empty
    // file. Each must lead to the backup's 7, not to the default 1.5.
    for (const std::string damaged : {"{not json", R"({"mod_id": "m", "storage": {"speed": 1e400}})", ""}) {
        write_text(folder / "m.json", damaged);
        write_text(folder / "m.json.bak", R"({"mod_id": "m", "storage": {"speed": 7}})");
        auto config = config_for("m");
        EXPECT_TRUE(parse_mod_config_storage("m", config, folder)) << damaged;
        EXPECT_EQ(config.get_value("speed"), ConfigFieldValue(7.0)) << damaged;
    }
}

TEST_F(ConfigStorage, AnIdThatIsNoFileNameHasNoFile) {
    // "../x.json" beside the folder would otherwise be read.
    write_text(folder / "x.json", R"({"mod_id": "../x", "storage": {"speed": 9}})");
    // The configs live one level below x.json, so "../x" would reach it. That file's mod_id
    // matches the id, so only the check of the name keeps its 9 out.
    const auto inner = folder / "mod_config";
    std::filesystem::create_directories(inner);
    for (const std::string id : {"../x", "..", "a/b", "", "c:d"}) {
        auto config = config_for(id);
        // Reading reports success with the defaults, as for a missing file, while saving is
        // refused.
        EXPECT_TRUE(parse_mod_config_storage(id, config, inner)) << id;
        EXPECT_EQ(config.get_value("speed"), ConfigFieldValue(1.5)) << id;
        EXPECT_FALSE(save_mod_config_file(config, inner, config_storage_json(config, {1, 2, 3, {}}))) << id;
    }
    EXPECT_TRUE(std::filesystem::is_empty(inner));
}

TEST_F(ConfigStorage, WritesTheGoldenText) {
    // With precision 0, "count" is cut to 2 and not rounded to 3; "speed" has precision 1 and
    // keeps 2.7.
    write_text(folder / "m.json", R"({"mod_id": "m", "storage": {"mode": "Hard", "speed": 2.7, "count": 2.7}})");
    auto config = config_for("m");
    parse_mod_config_storage("m", config, folder);
    config.stored_values["title"] = std::string("a\"b");
    ASSERT_TRUE(save_mod_config_file(config, folder, config_storage_json(config, VersionNumber{0, 4, 1, "-dev"})));
    EXPECT_EQ(read_text(folder / "m.json"), R"({
    "mod_id": "m",
    "mod_version": "1.2.3-rc",
    "recomp_version": "0.4.1-dev",
    "storage": {
        "count": 2,
        "extra": false,
        "mode": "Hard",
        "on": true,
        "speed": 2.7,
        "title": "a\"b"
    }
})");
    // The file written at the start of the test was there before the save, so it is kept as the
    // backup.
    EXPECT_TRUE(std::filesystem::exists(folder / "m.json.bak"));
    EXPECT_EQ(kvtest::temporaries_left(folder), std::set<std::string>());
}

TEST_F(ConfigStorage, OmitsAChoiceNoOptionHasAndSaturatesWholeNumbers) {
    auto config = config_for("m");
    // The option has two choices, so index 7 has no name to write and the key is left out.
    config.stored_values["mode"] = uint32_t{7};
    config.stored_values["count"] = 1e20;
    const auto document = config_storage_json(config, {});
    EXPECT_FALSE(document["storage"].contains("mode"));
    // Read as 64 bits so that a value that had not been limited would show. 1e20 is far outside
    // the 32-bit range and must end at its limit instead of wrapping.
    EXPECT_EQ(document["storage"]["count"].get<int64_t>(), INT32_MAX);
    config.stored_values["count"] = -1e20;
    EXPECT_EQ(config_storage_json(config, {})["storage"]["count"].get<int64_t>(), INT32_MIN);
}

TEST(JsonStream, ReadsOneValueAndCatchesEveryError) {
    nlohmann::json out;
    // Reading stops after the first complete value, and what follows is ignored. Out-of-range
    // numbers, comments and empty text return false instead of throwing.
    EXPECT_TRUE(read_json_text("[1] [2]", out));
    EXPECT_EQ(out, nlohmann::json::array({1}));
    EXPECT_FALSE(read_json_text("1e400", out));
    EXPECT_FALSE(read_json_text("// c\n{}", out));
    EXPECT_FALSE(read_json_text("", out));
}

}  // namespace
