#include "options/options_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "fifo.h"
#include "options/unreadable_options_file.h"
#include "options_test_support.h"

namespace {
using namespace qova::kelvane::recomp;
using options_test::FailingFileSystem;
using options_test::folder_names;
using options_test::read_text;
using options_test::TempFolder;
using options_test::write_text;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

class OptionsStore : public ::testing::Test {
protected:
    TempFolder dir_;
    std::filesystem::path path_ = dir_ / "user-data" / "port-options.json";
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

// A reader's own snapshot, kept from frame to frame: copied at the first
// refresh (which loads the file), left alone while nothing changed, and
// copied again after every counted change (the change path, a captured
// binding), each time equal to a fresh snapshot.
TEST_F(OptionsStore, RefreshCopiesOnlyAfterAChange) {
    std::filesystem::create_directories(path_.parent_path());
    write_text(path_, R"({"lookSpring": true, "masterVolume": 0.5})");
    PortOptionsStore store(path_);
    PortOptions mine;
    std::uint64_t seen = PortOptionsStore::kNotRefreshed;
    EXPECT_TRUE(store.refresh(mine, seen));  // loads
    EXPECT_EQ(seen, 1u);
    EXPECT_TRUE(port_options_equal(mine, store.snapshot()));
    EXPECT_TRUE(mine.lookSpring);

    mine.gamma = 1.5f;  // a mark: an unchanged store does not copy over it
    EXPECT_FALSE(store.refresh(mine, seen));
    EXPECT_EQ(mine.gamma, 1.5f);
    EXPECT_EQ(seen, 1u);

    EXPECT_FALSE(store.set_master_volume(0.5f));  // no change, nothing counted
    EXPECT_FALSE(store.refresh(mine, seen));

    EXPECT_TRUE(store.set_master_volume(0.25f));
    EXPECT_TRUE(store.refresh(mine, seen));
    EXPECT_EQ(seen, store.change_count());
    EXPECT_TRUE(port_options_equal(mine, store.snapshot()));
    EXPECT_EQ(mine.masterVolume, 0.25f);

    store.select_binding(0, 9);
    store.begin_capture(0);
    store.update_capture(true, true);
    EXPECT_FALSE(store.refresh(mine, seen));  // capture steps change no option
    EXPECT_TRUE(store.capture_input(0, 30));
    EXPECT_TRUE(store.refresh(mine, seen));
    EXPECT_EQ(mine.keyBind[9].primary, 30);
    EXPECT_TRUE(port_options_equal(mine, store.snapshot()));

    // A second reader starts from nothing and gets the same record.
    PortOptions other;
    std::uint64_t other_seen = PortOptionsStore::kNotRefreshed;
    EXPECT_TRUE(store.refresh(other, other_seen));
    EXPECT_EQ(other_seen, seen);
    EXPECT_TRUE(port_options_equal(other, mine));
}

// The look-spring option read without the mutex answers as a snapshot does:
// the first read loads the file, and every change is seen at once.
TEST_F(OptionsStore, LookSpringReadsTheFileFirstAndFollowsEveryChange) {
    std::filesystem::create_directories(path_.parent_path());
    write_text(path_, R"({"lookSpring": true})");
    PortOptionsStore store(path_);
    EXPECT_TRUE(store.look_spring());  // loads
    EXPECT_EQ(store.change_count(), 1u);
    EXPECT_TRUE(store.apply_change([](PortOptions& o) { o.lookSpring = false; }));
    EXPECT_FALSE(store.look_spring());
    EXPECT_EQ(store.look_spring(), store.snapshot().lookSpring);
    EXPECT_TRUE(store.apply_change([](PortOptions& o) { o.lookSpring = true; }));
    EXPECT_TRUE(store.look_spring());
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

// A caller that holds the mutex and writes the instance in place: the write
// is counted and mirrored when the mutex is released, so a reader that keeps
// its own snapshot, and the lock-free readers, see it like any other change.
// What the hold does, how many counted steps follow, and what the readers see.
TEST_F(OptionsStore, AWriteInPlaceIsCountedWhenTheMutexIsReleased) {
    struct Case {
        const char* name;
        void (*hold)(PortOptionsStore&);
        std::uint64_t steps;
        float volume;      // the mirror after the release
        bool look_spring;  // the mirror after the release
        bool swap_sticks;  // in the reader's refreshed copy
    };
    const Case cases[] = {
        {"an option with no mirror",
         [](PortOptionsStore& s) { s.options_locked().swapSticks = true; }, 1, 1.0f, false, true},
        {"the volume",
         [](PortOptionsStore& s) { s.options_locked().masterVolume = 0.25f; }, 1, 0.25f, false, false},
        {"the look spring",
         [](PortOptionsStore& s) { s.options_locked().lookSpring = true; }, 1, 1.0f, true, false},
        {"several writes in one hold",
         [](PortOptionsStore& s) {
             s.options_locked().swapSticks = true;
             s.options_locked().masterVolume = 0.5f;
             s.options_locked().lookSpring = true;
         },
         1, 0.5f, true, true},
        {"only read", [](PortOptionsStore& s) { (void)s.options_locked().gamma; }, 0, 1.0f, false, false},
        {"written and written back",
         [](PortOptionsStore& s) {
             s.options_locked().swapSticks = true;
             s.options_locked().swapSticks = false;
         },
         0, 1.0f, false, false},
        {"written, then a stored change in the same hold",
         [](PortOptionsStore& s) {
             s.options_locked().swapSticks = true;
             PortOptions copy = s.options_locked();
             copy.gamma = 1.5f;
             EXPECT_TRUE(s.store_if_changed_locked(sanitize_port_options(copy)));
         },
         1, 1.0f, false, true},
        {"a stored change, then written in the same hold",
         [](PortOptionsStore& s) {
             PortOptions copy = s.options_locked();
             copy.gamma = 1.5f;
             EXPECT_TRUE(s.store_if_changed_locked(sanitize_port_options(copy)));
             s.options_locked().swapSticks = true;
         },
         2, 1.0f, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path_.parent_path());
        PortOptionsStore store(path_);
        PortOptions mine;
        std::uint64_t seen = PortOptionsStore::kNotRefreshed;
        EXPECT_TRUE(store.refresh(mine, seen));  // loads
        EXPECT_FALSE(store.look_spring());
        {
            std::lock_guard lock(store.mutex());
            store.ensure_loaded_locked();
            c.hold(store);
            store.write_file_locked();
        }
        EXPECT_EQ(store.change_count(), 1 + c.steps);
        EXPECT_EQ(store.refresh(mine, seen), c.steps != 0);
        EXPECT_EQ(seen, store.change_count());
        EXPECT_TRUE(port_options_equal(mine, store.snapshot()));
        EXPECT_EQ(mine.swapSticks, c.swap_sticks);
        EXPECT_EQ(store.master_volume(), c.volume);
        EXPECT_EQ(store.look_spring(), c.look_spring);
        EXPECT_TRUE(port_options_equal(parse_port_options_text(read_text(path_)), store.snapshot()));
        EXPECT_FALSE(store.refresh(mine, seen));  // counted once
    }
}

// Written in place before the load: the load replaces the instance, and the
// mirrors still say nothing is loaded until it has happened.
TEST_F(OptionsStore, AWriteInPlaceBeforeTheLoadIsReplacedByTheLoad) {
    std::filesystem::create_directories(path_.parent_path());
    write_text(path_, R"({"lookSpring": true, "masterVolume": 0.75})");
    PortOptionsStore store(path_);
    {
        std::lock_guard lock(store.mutex());
        store.options_locked().masterVolume = 0.25f;
    }
    EXPECT_EQ(store.master_volume(), 1.0f);  // not loaded yet
    EXPECT_TRUE(store.look_spring());        // loads the file
    EXPECT_EQ(store.master_volume(), 0.75f);
    EXPECT_EQ(store.change_count(), 1u);
}

// ---- files that cannot be used, and failed writes ----

TEST(UnreadableOptionsName, SaysWhatAndWhenInUtc) {
    using namespace std::chrono;
    const sys_seconds when = sys_days{2026y / December / 15} + hours{10} + minutes{52} + seconds{6};
    EXPECT_EQ(unreadable_options_name("/p/port-options.json", when, 0),
              std::filesystem::path("/p/port-options.json.unreadable-20261215T105206Z"));
    EXPECT_EQ(unreadable_options_name("/p/port-options.json", when + milliseconds{999}, 2),
              std::filesystem::path("/p/port-options.json.unreadable-20261215T105206Z-3"));
}

// A file that is there but cannot be used is kept, byte for byte, beside the
// file that the first change writes; the player is told both times.
TEST_F(OptionsStore, AnUnusableFileIsKeptBesideTheFirstWrittenOne) {
    struct Case {
        const char* name;
        std::string text;
        const char* problem;
        bool fullscreen;  // what the key search found in it
    };
    const Case cases[] = {
        {"not JSON", R"({"fullscreen": true,, "gamma": )", "its text is not a JSON object", true},
        {"not an object", R"([{"fullscreen": true}])", "its text is not a JSON object", true},
        {"oversize", "{" + std::string(kMaxPortOptionsFileBytes, ' ') + "}", "it is larger than 1 MiB", false},
    };
    const std::regex kept_name(R"(port-options\.json\.unreadable-\d{8}T\d{6}Z)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path_.parent_path());
        std::filesystem::create_directories(path_.parent_path());
        write_text(path_, c.text);
        PortOptionsStore store(path_);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(store.snapshot().fullscreen, c.fullscreen);
        EXPECT_TRUE(store.set_master_volume(0.5f));
        EXPECT_TRUE(store.set_master_volume(0.25f));  // kept once, not again
        const std::vector<std::string> said = lines_of(::testing::internal::GetCapturedStderr());

        const std::vector<std::string> names = folder_names(path_.parent_path());
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[0], "port-options.json");
        EXPECT_TRUE(std::regex_match(names[1], kept_name)) << names[1];
        EXPECT_EQ(read_text(path_.parent_path() / names[1]), c.text);
        EXPECT_EQ(read_text(path_), format_port_options_text(store.snapshot()));

        ASSERT_EQ(said.size(), 2u);
        EXPECT_EQ(said[0], "Kelvane Recompiled: the options file " + path_.string() + " cannot be used as it is (" +
                               c.problem + "); " + (c.fullscreen ? "the settings found in it" : "the default options") +
                               " are used, and it is kept beside the new file as "
                               "port-options.json.unreadable-<UTC time> when an option changes.");
        EXPECT_EQ(said[1], "Kelvane Recompiled: the options file that could not be used was kept as " +
                               (path_.parent_path() / names[1]).string() + ".");
    }
}

TEST_F(OptionsStore, AGoodFileIsReplacedQuietly) {
    std::filesystem::create_directories(path_.parent_path());
    write_text(path_, R"({"gamma": 1.5})");
    PortOptionsStore store(path_);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(store.set_fullscreen(true));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(folder_names(path_.parent_path()), std::vector<std::string>{"port-options.json"});
}

// Where the volume gives no second name to a file, the unusable one is moved
// aside instead; where it can be neither linked nor moved, it is not replaced.
TEST_F(OptionsStore, AnUnusableFileThatCannotBeLinkedIsMovedOrElseLeftAlone) {
    std::filesystem::create_directories(path_.parent_path());
    write_text(path_, "damaged");
    FailingFileSystem failing;
    failing.link_error = EPERM;
    failing.no_replace_error = EACCES;
    platform::ScopedFileSystem use(failing);
    PortOptionsStore store(path_);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(store.set_fullscreen(true));
    const std::vector<std::string> said = lines_of(::testing::internal::GetCapturedStderr());
    ASSERT_EQ(said.size(), 2u);
    EXPECT_NE(said[1].find("could not be written (the unusable file there cannot be kept as "), std::string::npos)
        << said[1];
    EXPECT_EQ(read_text(path_), "damaged");
    EXPECT_EQ(folder_names(path_.parent_path()), std::vector<std::string>{"port-options.json"});

    failing.no_replace_error = 0;  // moving works again: the next change keeps it and writes
    EXPECT_TRUE(store.set_fullscreen(false));
    const std::vector<std::string> names = folder_names(path_.parent_path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(read_text(path_.parent_path() / names[1]), "damaged");
    EXPECT_EQ(read_text(path_), format_port_options_text(store.snapshot()));
}

// A failed write is told once, not at every change; after a write that works,
// the next failure is told again.
TEST_F(OptionsStore, AFailedWriteIsReportedOnceUntilAWriteWorks) {
    std::filesystem::create_directories(path_.parent_path());
    FailingFileSystem failing;
    failing.write_error = ENOSPC;
    platform::ScopedFileSystem use(failing);
    PortOptionsStore store(path_);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(store.set_master_volume(0.5f));
    EXPECT_TRUE(store.set_master_volume(0.4f));
    EXPECT_TRUE(store.set_master_volume(0.3f));
    std::vector<std::string> said = lines_of(::testing::internal::GetCapturedStderr());
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "Kelvane Recompiled: the options file " + path_.string() +
                           " could not be written (the temporary file cannot be written: " +
                           platform::describe_system_error(ENOSPC) + "); option changes are kept only until the program ends.");
    EXPECT_EQ(folder_names(path_.parent_path()), std::vector<std::string>{});
    EXPECT_EQ(store.snapshot().masterVolume, 0.3f);

    ::testing::internal::CaptureStderr();
    failing.write_error = 0;
    EXPECT_TRUE(store.set_master_volume(0.2f));
    failing.rename_error = EIO;
    EXPECT_TRUE(store.set_master_volume(0.1f));
    EXPECT_TRUE(store.set_master_volume(0.0f));
    said = lines_of(::testing::internal::GetCapturedStderr());
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("(the new file cannot be moved into place: system error 5"), std::string::npos) << said[0];
    EXPECT_EQ(parse_port_options_text(read_text(path_)).masterVolume, 0.2f);
}

// A FIFO is not opened (the load does not block); the first change replaces
// it by a regular file, with nothing to keep.
TEST_F(OptionsStore, AFifoReadsAsAbsentAndIsReplacedNotWrittenThrough) {
    KV_SKIP_WITHOUT_FIFOS();
    std::filesystem::create_directories(path_.parent_path());
    ASSERT_TRUE(kvtest::make_fifo(path_));
    PortOptionsStore store(path_);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(port_options_equal(store.snapshot(), PortOptions{}));
    EXPECT_TRUE(store.set_fullscreen(true));
    const std::vector<std::string> said = lines_of(::testing::internal::GetCapturedStderr());
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "Kelvane Recompiled: the options file " + path_.string() +
                           " is not read (it is not a regular file but a FIFO, a device or a socket); the default "
                           "options are used.");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path_)));
    EXPECT_TRUE(read_port_options_file(path_).fullscreen);
    EXPECT_EQ(folder_names(path_.parent_path()), std::vector<std::string>{"port-options.json"});
}

}  // namespace
