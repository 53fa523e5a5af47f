// The file service's "same file" question and its temporary file names.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/file_system.h"
#include "platform/process_identity.h"
#include "platform/system_errors.h"
#include "scratch_folder.h"
#include "symbolic_links.h"

namespace {

// Checks platform::same_file on real files and links, and then the names
// platform::temporary_sibling_name and create_temporary_sibling make, which
// temporary_sibling_owner must read back as this process's id. The first two tests each run a
// table through one loop, and a trace names the failing row. The files and links are made in the
// scratch folder before the identity table is walked, since its rows only pair up their paths.
TEST(SameFile, OneFileThroughAnyPathOrLinkAndNothingElse) {
    kvtest::ScratchFolder scratch("kv-identity");
    std::ofstream(scratch / "a") << "a";
    std::ofstream(scratch / "b") << "a";
    // Where no symbolic link can be made (symbolic_links.h), the cases
    // through one are passed over: they cannot arise there.
    const bool links = kvtest::symbolic_links_exist();
    if (links) {
        std::filesystem::create_symlink(scratch / "a", scratch / "soft");
        // A link to a link: the row with soft2 passes only if the whole chain is followed to a.
        std::filesystem::create_symlink(scratch / "soft", scratch / "soft2");
        // The link names itself, so following it never arrives at a file; its row expects the
        // link-loop error.
        std::filesystem::create_symlink(scratch / "loop", scratch / "loop");
    }
    // Made outside the branch above, so the hard link's own row also runs where symbolic links
    // cannot be made.
    std::filesystem::create_hard_link(scratch / "a", scratch / "hard");
    std::filesystem::create_directory(scratch / "dir");
    const struct {
        std::filesystem::path x, y;
        int error;
        bool same;
        bool through_a_link;
    } cases[] = {
        {scratch / "a", scratch / "a", 0, true, false},
        {scratch / "a", scratch / "dir" / ".." / "a", 0, true, false},
        {scratch / "a", scratch / "soft2", 0, true, true},
        {scratch / "hard", scratch / "soft", 0, true, true},
        {scratch / "a", scratch / "hard", 0, true, false},
        {scratch / "dir", scratch / "dir" / ".", 0, true, false},
        {scratch / "a", scratch / "b", 0, false, false},  // the same bytes are not the same file
        {scratch / "a", scratch / "missing", 0, false, false},
        {scratch / "missing", scratch / "missing", 0, false, false},
        {scratch / "a", scratch / "loop", platform::kErrorLinkLoop, false, true},
    };
    for (const auto& c : cases) {
        if (c.through_a_link && !links) continue;
        SCOPED_TRACE(c.x.string() + " / " + c.y.string());
        // Starts as the opposite of the expected answer, so same_file must write its result in
        // every row, failing ones too: for the loop row it starts true and must come back false.
        bool same = !c.same;
        EXPECT_EQ(platform::same_file(c.x, c.y, same), c.error);
        EXPECT_EQ(same, c.same);
    }
}

TEST(TemporaryNames, AreMadeAndRecognisedByOnePattern) {
    const std::filesystem::path target = "/saves/controller.pak";
    const std::filesystem::path made = platform::temporary_sibling_name(target, 7);
    const std::string name = made.filename().string();
    EXPECT_EQ(made.parent_path(), target.parent_path());
    // rfind with position 0 matches only at the start of the name. The part after the process id
    // is left open here; only the last one, the 7 passed in, is checked below.
    EXPECT_EQ(name.rfind("controller.pak.tmp." + std::to_string(platform::current_process_id()) + ".", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 2), ".7");
    EXPECT_EQ(platform::temporary_sibling_owner(name, "controller.pak"), static_cast<uint32_t>(platform::current_process_id()));
    // An empty target stands for any target, so the owner is found without knowing whose temporary
    // it is.
    EXPECT_EQ(platform::temporary_sibling_owner(name, ""), static_cast<uint32_t>(platform::current_process_id()));

    const struct {
        const char* name;
        const char* target;
        std::optional<uint32_t> owner;
    } cases[] = {
        {"launcher.ini.tmp.12.345.0", "launcher.ini", 12},
        {"launcher.ini.tmp.12.345.0", "", 12},
        {"launcher.ini.tmp.12.345.0", "controller.pak", std::nullopt},
        {"launcher.ini.tmp.12.345", "launcher.ini", std::nullopt},
        {"launcher.ini.tmp.12.345.0.1", "launcher.ini", std::nullopt},
        {"launcher.ini.tmp.12.345.", "launcher.ini", std::nullopt},
        {"launcher.ini.tmp.-1.345.0", "launcher.ini", std::nullopt},
        {"launcher.ini.tmp.12.3a.0", "", std::nullopt},
        {"launcher.ini.tmp.99999999999.1.0", "", std::nullopt},  // no process id is that large
        {"launcher.ini.tmp.12.345.0~", "", std::nullopt},
        {".tmp.12.345.0", "", std::nullopt},
        {"launcher.ini", "launcher.ini", std::nullopt},
        {"launcher.ini.backup.12.345.0", "", std::nullopt},
        {"a.tmp.b.tmp.1.2.3", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.target);
        EXPECT_EQ(platform::temporary_sibling_owner(c.name, c.target), c.owner);
    }
}

TEST(TemporaryNames, CreationTakesTheFirstFreeName) {
    kvtest::ScratchFolder scratch("kv-identity");
    const auto target = scratch / "launcher.ini";
    std::filesystem::path first;
    platform::FileHandle file;
    ASSERT_EQ(platform::create_temporary_sibling(target, first, file), 0);
    // The handle comes back open along with the name, and the caller has to close it.
    EXPECT_EQ(platform::file_system().close(file), 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(first));
    EXPECT_EQ(platform::temporary_sibling_owner(first.filename().string(), "launcher.ini"),
              static_cast<uint32_t>(platform::current_process_id()));
    // A folder that cannot hold it gives the creation's error.
    std::filesystem::path none;
    EXPECT_EQ(platform::create_temporary_sibling(scratch / "missing" / "launcher.ini", none, file),
              platform::kErrorMissing);
    // On failure the path is left empty, so a caller has no name of a file that was never made.
    EXPECT_TRUE(none.empty());
}

}  // namespace
