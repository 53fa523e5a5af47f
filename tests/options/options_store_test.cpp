#include "options/options_store.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "options_test_support.h"

namespace {
using namespace qova::kelvane::recomp;
using options_test::read_text;
using options_test::TempFolder;
using options_test::write_text;

class OptionsStore : public ::testing::Test {
protected:
    TempFolder dir_;
    std::filesystem::path path_ = dir_ / "user-data/port-options.json";
};

TEST_F(OptionsStore, FirstAccessLoadsTheFileOnce) {
    std::filesystem::create_directories(path_.parent_path());
    write_text(path_, R"({"masterVolume": 0.25, "gamma": 9, "fullscreen": true})");
    PortOptionsStore store(path_);
    EXPECT_EQ(store.master_volume(), 1.0f);  // not loaded yet
    EXPECT_EQ(store.change_count(), 1u);
    EXPECT_EQ(store.master_volume(), 0.25f);
    const PortOptions o = store.snapshot();
    EXPECT_EQ(o.masterVolume, 0.25f);
    EXPECT_EQ(o.gamma, 2.0f);
    EXPECT_TRUE(o.fullscreen);

    // Edits made while running are not seen, and the next change overwrites them.
    write_text(path_, R"({"masterVolume": 0.75})");
    store.load();
    EXPECT_EQ(store.snapshot().masterVolume, 0.25f);
    EXPECT_EQ(store.change_count(), 1u);
    EXPECT_TRUE(store.set_fullscreen(false));
    EXPECT_EQ(read_text(path_), format_port_options_text(store.snapshot()));
}

TEST_F(OptionsStore, MissingFileGivesDefaultsAndWritesNothingUntilAChange) {
    PortOptionsStore store(path_);
    EXPECT_TRUE(port_options_equal(store.snapshot(), PortOptions{}));
    store.load();
    EXPECT_EQ(store.change_count(), 1u);
    EXPECT_FALSE(std::filesystem::exists(path_));
    EXPECT_FALSE(std::filesystem::exists(path_.parent_path()));
}

TEST_F(OptionsStore, GarbageFileGivesDefaultsAndTheNextChangeWritesAWholeFile) {
    std::filesystem::create_directories(path_.parent_path());
    std::string garbage;
    for (int i = 0; i < 5000; ++i) garbage += static_cast<char>((i * 7919) & 0xFF);
    write_text(path_, garbage);
    PortOptionsStore store(path_);
    EXPECT_TRUE(port_options_equal(store.snapshot(), PortOptions{}));
    EXPECT_EQ(read_text(path_), garbage);  // loading never writes
    EXPECT_TRUE(store.set_fullscreen(true));
    EXPECT_EQ(read_text(path_), format_port_options_text(store.snapshot()));
}

TEST_F(OptionsStore, ChangeToTheCurrentValueDoesNothing) {
    PortOptionsStore store(path_);
    EXPECT_FALSE(store.set_fullscreen(false));
    EXPECT_FALSE(store.set_master_volume(1.0f));
    EXPECT_FALSE(store.set_master_volume(7.0f));  // sanitizes to the current 1.0
    EXPECT_FALSE(store.apply_change([](PortOptions& o) { o.gamma = std::numeric_limits<float>::quiet_NaN(); }));
    EXPECT_FALSE(store.apply_change([](PortOptions& o) { o.version = 9; }));
    EXPECT_EQ(store.change_count(), 1u);
    EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(OptionsStore, EffectiveChangeIsStoredCountedMirroredAndWritten) {
    PortOptionsStore store(path_);
    EXPECT_TRUE(store.set_fullscreen(true));
    EXPECT_EQ(store.change_count(), 2u);
    EXPECT_TRUE(store.snapshot().fullscreen);
    const std::string text = read_text(path_);
    EXPECT_EQ(text, format_port_options_text(store.snapshot()));
    EXPECT_TRUE(text.ends_with("\"xrBind18Alternate\": 0\n}\n"));
    EXPECT_FALSE(std::filesystem::exists(path_.string() + ".tmp"));

    EXPECT_TRUE(store.set_master_volume(-3.0f));
    EXPECT_EQ(store.master_volume(), 0.0f);
    EXPECT_TRUE(store.set_master_volume(0.3f));
    EXPECT_EQ(store.master_volume(), 0.3f);
    EXPECT_EQ(store.change_count(), 4u);
    EXPECT_EQ(parse_port_options_text(read_text(path_)).masterVolume, 0.3f);

    // The change is sanitized before it is stored.
    EXPECT_TRUE(store.apply_change([](PortOptions& o) {
        o.gamma = 9.0f;
        o.keyBind[0].primary = 41;
        o.keyBind[1].primary = 30;
    }));
    const PortOptions o = store.snapshot();
    EXPECT_EQ(o.gamma, 2.0f);
    EXPECT_EQ(o.keyBind[0].primary, 26);
    EXPECT_EQ(o.keyBind[1].primary, 30);
    EXPECT_TRUE(port_options_equal(parse_port_options_text(read_text(path_)), o));
}

TEST_F(OptionsStore, FailedWriteKeepsTheChangeInMemory) {
    write_text(dir_ / "user-data", "a file where the folder should be");
    PortOptionsStore store(path_);
    EXPECT_TRUE(store.set_master_volume(0.5f));
    EXPECT_EQ(store.master_volume(), 0.5f);
    EXPECT_EQ(store.change_count(), 2u);
    EXPECT_EQ(store.snapshot().masterVolume, 0.5f);
    EXPECT_EQ(read_text(dir_ / "user-data"), "a file where the folder should be");
}

TEST_F(OptionsStore, LockedAccessForCallersThatHoldTheMutex) {
    PortOptionsStore store(path_);
    {
        std::lock_guard lock(store.mutex());
        store.ensure_loaded_locked();
        EXPECT_EQ(store.change_count_locked(), 1u);
        PortOptions copy = store.options_locked();
        copy.saturation = 0.5f;
        EXPECT_TRUE(store.store_if_changed_locked(sanitize_port_options(copy)));
        EXPECT_FALSE(store.store_if_changed_locked(sanitize_port_options(copy)));
        EXPECT_EQ(store.change_count_locked(), 2u);
        EXPECT_EQ(store.write_file_locked(), PortOptionsWriteResult::Written);
    }
    EXPECT_EQ(parse_port_options_text(read_text(path_)).saturation, 0.5f);
}

}  // namespace
