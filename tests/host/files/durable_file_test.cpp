// The durable replace and copy under a failing step: which file holds what.
#include <gtest/gtest.h>

#include <string>

#include "file_fixture.h"
#include "platform/file_system.h"
#include "platform/system_errors.h"

namespace {

using kvtest::FaultyFileSystem;
using kvtest::Op;

TEST(DurableReplace, AFailedStepLeavesTheFilesAsStated) {
    struct Case {
        Op op;
        const char* target_after;
        bool source_left;
        const char* error_start;
    } cases[] = {
        {Op::Sync, "old", true, "flush "},
        {Op::RenameReplace, "old", true, "rename over "},
        // The rename landed: the target is the new file, but the change may
        // not survive a power loss, so the call still fails.
        {Op::SyncFolder, "new", false, "flush folder "},
    };
    for (const Case& c : cases) {
        kvtest::TempFolder folder;
        kvtest::write_text(folder / "save.tmp", "new");
        kvtest::write_text(folder / "save", "old");
        FaultyFileSystem faulty;
        faulty.fail(c.op, platform::kErrorIo);
        platform::ScopedFileSystem scope(faulty);
        std::string error;
        EXPECT_FALSE(platform::replace_file_durably(folder / "save.tmp", folder / "save", error));
        EXPECT_EQ(kvtest::read_text(folder / "save"), c.target_after) << error;
        EXPECT_EQ(std::filesystem::exists(folder / "save.tmp"), c.source_left) << error;
        EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
    }
}

TEST(DurableCopy, ReplacesTheTargetAndReportsAFailedStep) {
    kvtest::TempFolder folder;
    std::string big(200 * 1024, 'x');  // more than one buffer
    kvtest::write_text(folder / "from", big);
    kvtest::write_text(folder / "to", "old");
    std::string error;
    ASSERT_TRUE(platform::copy_file_durably(folder / "from", folder / "to", error)) << error;
    EXPECT_EQ(kvtest::read_text(folder / "to"), big);
    ASSERT_TRUE(platform::copy_file_durably(folder / "from", folder / "new", error)) << error;
    EXPECT_EQ(kvtest::read_text(folder / "new"), big);

    for (Op op : {Op::OpenRead, Op::Write, Op::Sync}) {
        FaultyFileSystem faulty;
        faulty.fail(op, platform::kErrorNoSpace);
        platform::ScopedFileSystem scope(faulty);
        EXPECT_FALSE(platform::copy_file_durably(folder / "from", folder / "to", error));
        EXPECT_NE(error.find(platform::system_error_text(platform::kErrorNoSpace)), std::string::npos) << error;
        EXPECT_EQ(kvtest::read_text(folder / "from"), big);  // the source never changes
    }
}

}  // namespace
