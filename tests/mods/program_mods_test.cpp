// The mods folder through the whole program on the test cartridge: a zip
// package, a folder package, a package with a broken manifest and one that
// repeats an id. The game runs, and about a second after it starts mods.json
// holds the scan's order (by entry name) and the enabled set; standard error
// names each package left out and why. A mod that needs a newer program
// stops the game's start with the loader's message.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

#include "fifo.h"
#include "mods_test_support.h"
#include "planted_temporaries.h"
#include "platform/file_system.h"
#include "program/zip_package.h"
#include "program_child.h"
#include "xvfb_rerun.h"

namespace {
namespace fs = std::filesystem;

// Counts matches that do not overlap, since the search resumes behind each one: "aa" is found once
// in "aaa". The part must not be empty, or the position would never move on.
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Polls every 50 ms on the steady clock, which changes to the system time do not move. The
// condition is tested once more after the deadline, so a change during the last sleep still
// counts, and it runs at least once even for zero seconds.
bool eventually(double seconds, const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

TEST(ProgramMods, TheGameRunsAndTheModListIsWritten) {
    if (kvtest::rerun_under_xvfb()) return;
    const fs::path root = kvtest::fresh_case_folder("kv-mods-program");
    const fs::path runtime = root / "profile" / "user-data" / "runtime";
    const fs::path mods = runtime / "mods";
    fs::create_directories(root / "xdg");
    // The prefixes a_ to h_ fix the scan order, while the entries are created in another order. A
    // list in order of creation would put loose first and fail the comparison below.
    mods_test::write_text(mods / "d_loose" / "mod.json", mods_test::manifest("loose"));
    mods_test::make_zip(mods / "b_zipped.nrm", {{"mod.json", mods_test::manifest("zipped")}});
    mods_test::write_text(mods / "c_bad" / "mod.json", "{\"id\": ");
    // Repeats the id of d_loose and sorts after it, so this is the package that gets left out.
    mods_test::make_zip(mods / "e_again.nrm", {{"mod.json", mods_test::manifest("loose")}});
    // A mod that is off by default is still accepted: it appears in mod_order but not in
    // enabled_mods.
    mods_test::write_text(mods / "a_off" / "mod.json",
                          mods_test::manifest("off", R"(, "enabled_by_default": false)"));
    mods_test::write_text(mods / "f_other_game" / "mod.json", mods_test::manifest("other", "", "qova_kelvane"));
    // "Colour" is no option type the loader accepts, and the error's detail names the field at
    // fault, "type".
    mods_test::write_text(mods / "g_schema" / "mod.json",
                          mods_test::manifest("schema", R"(, "config_schema": {"options": [
                              {"id": "tint", "name": "Tint", "type": "Colour", "default": 0}]})"));
    // The line break in the file name tests how the log prints it. Written raw, it would split the
    // message over two lines.
    mods_test::write_text(mods / "h_not\na_zip.nrm", "PK but no archive");

    const fs::path log = root / "run.log";
    // Standard error gets its own file because the messages are searched and counted there alone.
    // The joined output only serves failure messages.
    const fs::path errors = root / "errors.log";
    kvtest::ProgramChild child;
    child.profile = root / "profile";
    child.runtime_folder = root / "xdg";
    child.args = {"--rom", KV_TESTCART_IMAGE_PATH, "--controller-no-pak"};
    child.alarm_seconds = 90;
    child.display = true;
    child.stdout_file = log;
    child.stderr_file = errors;
    child.error_box = [](const std::string&, const std::string& message) {
        std::fprintf(stderr, "error box: %s\n", message.c_str());
        return true;
    };
    // The time limits nest: the wait below gives up after 40 seconds, the program's own limit is
    // 45 and the child's alarm is 90. A list that never appears is thus reported by the test
    // before the other limits matter.
    child.setup_choice = [](qova::kelvane::LaunchOptions& o) { o.max_seconds = 45; };
    bool written = false;
    child.during = [&](const kvtest::ProgramProcess& program) {
        // The flag is captured by reference and read once run_program_child has returned. The
        // content of the list is compared only after the program has ended.
        written = eventually(40, [&] { return fs::exists(runtime / "mods.json"); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The program has to handle this signal and shut down in order, because the test expects
        // exit status 0 and not death by a signal.
        kill(static_cast<pid_t>(program.id), SIGTERM);
    };
    const int status = kvtest::run_program_child(child).status;
    const std::string error_output = mods_test::read_text(errors);
    const std::string output = mods_test::read_text(log) + error_output;
    EXPECT_EQ(status, 0) << output;
    // Stops here without a list, as the comparisons below would only repeat that failure.
    ASSERT_TRUE(written) << output;
    // One line per package left out, in scan order; a control character of
    // a file name shows as '?'.
    const std::string left_out[] = {
        "Mod package left out: " + (mods / "c_bad").string() + ": code 6 (FailedToParseManifest)\n",
        "Mod package left out: " + (mods / "e_again.nrm").string() + ": code 16 (DuplicateMod): loose\n",
        "Mod package left out: " + (mods / "f_other_game").string() + ": code 17 (WrongGame): qova_kelvane\n",
        "Mod package left out: " + (mods / "g_schema").string() + ": code 10 (IncorrectConfigSchemaType): type\n",
        "Mod package left out: " + (mods / "h_not?a_zip.nrm").string() + ": code 4 (InvalidZip)\n",
    };
    // Each search starts behind the line found before, so the lines must also come in this order.
    // A missing line leaves the position where it was, and the later ones are still checked.
    std::size_t at = 0;
    for (const std::string& line : left_out) {
        const std::size_t found = error_output.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "in:\n" << error_output;
        if (found != std::string::npos) at = found + line.size();
    }
    // The searches above cannot notice an extra message, for example one about a_off. The total
    // must be the five expected.
    EXPECT_EQ(count_of(error_output, "Mod package left out: "), std::size(left_out)) << error_output;
    // The two lists are ordered differently: mod_order follows the entry names (a_off, b_zipped,
    // d_loose), while enabled_mods has loose before zipped.
    EXPECT_EQ(mods_test::read_text(runtime / "mods.json"), R"({
    "enabled_mods": [
        "loose",
        "zipped"
    ],
    "latest_game_mode": "",
    "mod_order": [
        "off",
        "zipped",
        "loose"
    ]
})") << output;
    // The test did not make this folder, so the program must have.
    EXPECT_TRUE(fs::is_directory(runtime / "mod_config"));
    fs::remove_all(root);
}

// The mod list written at the game start, with the program's own start-up,
// onto a runtime folder holding a torn mods.json beside a good backup, a link,
// a hard link and a FIFO at every temporary name the writer has used or may
// pick (its clock and id frozen, so the names are known), and temporary files
// that killed runs left in the folders of the backup-safe files.
TEST(ProgramMods, TheModListIsSavedPastPlantedEntriesAndLeftoversAreSwept) {
    if (kvtest::rerun_under_xvfb()) return;
    // The torn text also serves as the marker for the wait below, which ends as soon as the file
    // reads differently.
    constexpr const char* kTorn = R"({"enabled_mods": )";
    // Written on one line, unlike the indented form the program saves. A backup rewritten with the
    // same meaning would therefore still fail the comparison.
    constexpr const char* kGoodBackup = R"({"enabled_mods": ["loose"], "latest_game_mode": "", "mod_order": ["loose"]})";
    for (int rotation = 0; rotation < 3; ++rotation) {
        SCOPED_TRACE("rotation " + std::to_string(rotation));
        const fs::path root = kvtest::fresh_case_folder("kv-mods-program");
        const fs::path runtime = root / "profile" / "user-data" / "runtime";
        const fs::path list = runtime / "mods.json";
        fs::create_directories(root / "xdg");
        mods_test::write_text(runtime / "mods" / "loose" / "mod.json", mods_test::manifest("loose"));
        mods_test::write_text(list, kTorn);
        mods_test::write_text(runtime / "mods.json.bak", kGoodBackup);
        // The target for the planted links. If a write went through one of them, this text would
        // change.
        mods_test::write_text(root / "victim", "not ours");
        std::vector<kvtest::Plant> plants;
        {
            // The clock is frozen here only while the names are worked out. At the end of the
            // block the scoped file system goes first and the clock it refers to after it, so the
            // rest of the test runs on the real one.
            kvtest::FrozenClock clock;
            platform::ScopedFileSystem scoped(clock);
            plants = kvtest::plant_at_temporary_names(list, root / "victim", rotation);
        }
        // Left by runs killed while they wrote (a process id no process has).
        const std::vector<fs::path> leftovers = {
            runtime / "mods.json.bak.tmp.4000000000.1.0",
            runtime / "saves" / "kelvane_testcart.bin.tmp.4000000000.1.0",
            runtime / "saves" / "a_mod" / "slot.bin.tmp.4000000000.1.0",
            runtime / "mod_config" / "loose.json.tmp.4000000000.1.0",
        };
        // Linux process ids stay below 4194304, so 4000000000 cannot belong to a running process
        // and the sweep may treat these files as abandoned. Writing them also creates the saves
        // and mod_config folders.
        for (const fs::path& leftover : leftovers) mods_test::write_text(leftover, "partial");

        const fs::path log = root / "run.log";
        kvtest::ProgramChild child;
        child.profile = root / "profile";
        child.runtime_folder = root / "xdg";
        child.args = {"--rom", KV_TESTCART_IMAGE_PATH, "--controller-no-pak"};
        child.alarm_seconds = 90;
        child.display = true;
        child.stdout_file = log;
        child.stderr_file = log;
        child.setup_choice = [](qova::kelvane::LaunchOptions& o) { o.max_seconds = 45; };
        child.before_run = [] {
            // The clock is static and the scoped object is never deleted, because both must
            // outlive this function. A local object would put the real file system back on return,
            // and the program would then pick names where nothing was planted.
            static kvtest::FrozenClock clock;
            new platform::ScopedFileSystem(clock);  // for the whole run
        };
        bool written = false;
        child.during = [&](const kvtest::ProgramProcess& program) {
            // The file exists from the beginning, so the wait looks for changed content and not
            // for existence.
            written = eventually(40, [&] { return mods_test::read_text(list) != kTorn; });
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            kill(static_cast<pid_t>(program.id), SIGTERM);
        };
        const int status = kvtest::run_program_child(child).status;
        const std::string output = mods_test::read_text(log);
        EXPECT_EQ(status, 0) << output;
        ASSERT_TRUE(written) << output;
        EXPECT_EQ(mods_test::read_text(list), R"({
    "enabled_mods": [
        "loose"
    ],
    "latest_game_mode": "",
    "mod_order": [
        "loose"
    ]
})") << output;
        EXPECT_EQ(mods_test::read_text(runtime / "mods.json.bak"), kGoodBackup) << "the torn file replaced the backup";
        // The sweep at the start takes the hard links planted at unique names
        // away (regular files named as this process's temporaries); nothing
        // else planted is touched.
        std::vector<kvtest::Plant> kept;
        for (const kvtest::Plant& plant : plants) {
            // A name that carries an owner's process id is one of the unique names. Other planted
            // names have no such owner and are left alone by the sweep.
            const bool unique_name = platform::temporary_sibling_owner(plant.path.filename().string(), "").has_value();
            if (plant.kind == kvtest::PlantKind::HardLink && unique_name) {
                // Uses symlink_status so that the entry itself is looked at, not what a link might
                // lead to.
                EXPECT_FALSE(fs::exists(fs::symlink_status(plant.path))) << plant.path;
            } else {
                // The remaining plants are needed twice: they must be unchanged, and they are
                // excepted when the folders are searched for temporaries.
                kept.push_back(plant);
            }
        }
        kvtest::expect_plants_untouched(kept, root / "victim", "not ours");
        for (const fs::path& leftover : leftovers) EXPECT_FALSE(fs::exists(leftover)) << leftover;
        for (const fs::path& folder : {runtime, runtime / "saves", runtime / "saves" / "a_mod", runtime / "mod_config"})
            EXPECT_EQ(kvtest::temporaries_left(folder, kept), std::set<std::string>()) << folder;
        // Each rotation builds the same kind of tree again, so nothing may remain from the one
        // before.
        fs::remove_all(root);
    }
}

// A mods.json that is a FIFO or a link to a device cannot be saved: the game
// runs, the entry stays as it is, and standard error says so once.
TEST(ProgramMods, AModListThatCannotBeSavedIsNamedOnce) {
    if (kvtest::rerun_under_xvfb()) return;
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "a link to /dev/zero");
        const fs::path root = kvtest::fresh_case_folder("kv-mods-program");
        const fs::path runtime = root / "profile" / "user-data" / "runtime";
        const fs::path list = runtime / "mods.json";
        fs::create_directories(runtime);
        fs::create_directories(root / "xdg");
        if (fifo) {
            ASSERT_TRUE(kvtest::make_fifo(list));
        } else {
            // A read from /dev/zero never reaches an end, so a program that took the link for a
            // normal file could read on without stopping.
            fs::create_symlink("/dev/zero", list);
        }
        const fs::path log = root / "run.log";
        kvtest::ProgramChild child;
        child.profile = root / "profile";
        child.runtime_folder = root / "xdg";
        child.args = {"--rom", KV_TESTCART_IMAGE_PATH, "--controller-no-pak"};
        child.alarm_seconds = 90;
        child.display = true;
        child.stdout_file = log;
        child.stderr_file = log;
        child.setup_choice = [](qova::kelvane::LaunchOptions& o) { o.max_seconds = 45; };
        const std::string line = "the mod list file " + list.string() + " could not be written";
        bool said = false;
        child.during = [&](const kvtest::ProgramProcess& program) {
            // Success shows in the log and not in the list, which is never replaced here. The test
            // must not read the list itself either, since a FIFO could block it.
            said = eventually(40, [&] { return mods_test::read_text(log).find(line) != std::string::npos; });
            kill(static_cast<pid_t>(program.id), SIGTERM);
        };
        const int status = kvtest::run_program_child(child).status;
        const std::string output = mods_test::read_text(log);
        EXPECT_EQ(status, 0) << output;
        // Has to come before the next check: without a first match, npos + 1 wraps to 0 and that
        // search would prove nothing.
        ASSERT_TRUE(said) << output;
        // Searches again from one character behind the first match, so finding nothing means the
        // message came exactly once.
        EXPECT_EQ(output.find(line, output.find(line) + 1), std::string::npos) << output;
        EXPECT_NE(output.find("not a regular file"), std::string::npos) << output;
        // The type is read without following the link. With fs::status the second case would
        // report the device, not the symlink.
        EXPECT_EQ(fs::symlink_status(list).type(), fifo ? fs::file_type::fifo : fs::file_type::symlink);
        EXPECT_EQ(kvtest::temporaries_left(runtime), std::set<std::string>());
        fs::remove_all(root);
    }
}

TEST(ProgramMods, AModNeedingANewerProgramStopsTheStartWithSix) {
    if (kvtest::rerun_under_xvfb()) return;
    const fs::path root = kvtest::fresh_case_folder("kv-mods-program");
    const fs::path mods = root / "profile" / "user-data" / "runtime" / "mods";
    fs::create_directories(root / "xdg");
    // The manifest is spelled out here because it needs its own minimum version, 9.0.0, and a
    // display name that can be recognised in the message.
    ASSERT_TRUE(mods_test::write_zip_package(
        mods / "newer.nrm", {{"mod.json", mods_test::bytes_of(R"({"game_id": "kelvane_testcart", "id": "newer",
        "display_name": "Newer Mod", "version": "1.0.0", "authors": ["someone"],
        "minimum_recomp_version": "9.0.0"})")}}));

    constexpr std::size_t kBoxes = 4096;
    // The error box callback runs on the program's side, in another process. A shared mapping made
    // before the start lets its text reach this test, whereas an ordinary string would change only
    // in the child's copy.
    char* boxes = static_cast<char*>(mmap(nullptr, kBoxes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(boxes, MAP_FAILED);
    // An empty C string, so the first append starts at the beginning.
    boxes[0] = 0;
    const fs::path log = root / "run.log";
    kvtest::ProgramChild child;
    child.profile = root / "profile";
    child.runtime_folder = root / "xdg";
    child.args = {"--rom", KV_TESTCART_IMAGE_PATH, "--controller-no-pak"};
    child.alarm_seconds = 90;
    child.display = true;
    child.stdout_file = log;
    child.stderr_file = log;
    // Captures the pointer by value. The mapping keeps its address in the child, so both sides see
    // the same bytes.
    child.error_box = [boxes](const std::string&, const std::string& message) {
        kvtest::append_line(boxes, kBoxes, message);
        return true;
    };
    child.setup_choice = [](qova::kelvane::LaunchOptions& o) { o.max_seconds = 45; };
    // Nothing sends a signal in this test: the program has to end by itself with status 6.
    const int status = kvtest::run_program_child(child).status;
    const std::string output = mods_test::read_text(log);
    EXPECT_EQ(status, 6) << output;
    // Compares the whole buffer, so a second box or any further text would fail too. The mod is
    // named by its display name, followed by the version it asks for.
    EXPECT_EQ(std::string(boxes),
              "Error loading mods:\n\nNewer Mod: Mod requires a newer version of this project (9.0.0)\n\n")
        << output;
    // Comes after the last read of the boxes, as the pointer is invalid from here on.
    munmap(boxes, kBoxes);
    fs::remove_all(root);
}

}  // namespace
