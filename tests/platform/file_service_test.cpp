// The file service's primitives on real files, as every system's
// implementation must give them: the errors callers tell apart, durable
// replacement, listing and identity, and names outside ASCII throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/system_errors.h"
#include "scratch_folder.h"

namespace {
namespace fs = std::filesystem;

// Drives the platform's file functions on real files, with each test that needs files working in a
// scratch folder of its own. Calls hand back 0 or an error number and put their results in output
// arguments; the durable replace and copy give a bool and an error text instead. write_text and
// text_of prepare and read back contents through the platform's own whole-file functions. This
// name holds two characters outside ASCII and is used for replacing, listing and removing.
const fs::path kWideName(u8"S\u00e4ve \u2713.ini");

// `name` in the scratch folder (its operator takes narrow names only).
fs::path in(const Scratch& scratch, const fs::path& name) { return (scratch / "") / name; }

// A failed read is recorded but does not stop the caller, which goes on with whatever bytes were
// delivered.
std::string text_of(const fs::path& path) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(platform::read_whole_file(path, bytes), 0) << path;
    return std::string(bytes.begin(), bytes.end());
}

// ASSERT_EQ needs a function that returns void, and on failure it leaves only this helper; the
// calling test carries on.
void write_text(const fs::path& path, const std::string& text) {
    ASSERT_EQ(platform::write_whole_file(path, text.data(), text.size()), 0) << path;
}

TEST(FileService, OpeningsTellTheCasesCallersTellApart) {
    Scratch scratch("kv-file-service");
    write_text(scratch / "file", "four");
    platform::FileSystem& files = platform::file_system();
    ASSERT_EQ(files.make_folder(scratch / "folder"), 0);
    const struct {
        const char* what;
        fs::path path;
        // The error expected from each call, with 0 for success.
        int create_new;
        int open_for_read;
    } cases[] = {
        {"a file", scratch / "file", platform::kErrorExists, 0},
        {"a folder", scratch / "folder", platform::kErrorExists, platform::kErrorIsFolder},
        {"nothing", scratch / "missing", 0, platform::kErrorMissing},
        {"a missing folder's file", scratch / "none" / "file", platform::kErrorMissing, platform::kErrorMissing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::FileHandle file;
        uint64_t size = 0;
        // Reading is tried before creating, because create_new changes what is there: in the row
        // "nothing" the read finds no file, and the creation after it then makes one.
        EXPECT_EQ(files.open_regular_for_read(c.path, file, size), c.open_for_read);
        // The handle is valid exactly when the call returned 0, so a folder that is refused must
        // not leave one open.
        EXPECT_EQ(file.valid(), c.open_for_read == 0);
        if (file.valid()) {
            EXPECT_EQ(size, 4u);
            EXPECT_EQ(files.close(file), 0);
        }
        EXPECT_EQ(files.create_new(c.path, file), c.create_new);
        // In the row "a file" this same handle was opened and closed above, and create_new then
        // fails, so it must not still look valid from the first opening.
        EXPECT_EQ(file.valid(), c.create_new == 0);
        if (file.valid()) {
            EXPECT_EQ(files.close(file), 0);
        }
    }
}

TEST(FileService, ADurableReplacePutsTheNewFileInPlaceUnderAnyName) {
    Scratch scratch("kv-file-service");
    const fs::path target = in(scratch, kWideName);
    write_text(target, "old");
    fs::path temporary;
    platform::FileHandle file;
    // The new bytes go under a second name first, so the target keeps its old text until the
    // replace.
    ASSERT_EQ(platform::create_temporary_sibling(target, temporary, file), 0);
    const std::string fresh = "new contents";
    ASSERT_EQ(platform::file_system().write_all(file, fresh.data(), fresh.size()), 0);
    // Closed before the replace, so this handle is no longer open on the file when it takes the
    // target's name.
    ASSERT_EQ(platform::file_system().close(file), 0);
    std::string error;
    ASSERT_TRUE(platform::replace_file_durably(temporary, target, error)) << error;
    EXPECT_EQ(text_of(target), fresh);
    EXPECT_FALSE(fs::exists(temporary));

    // A copy replaces what is there and leaves its source as it was.
    const fs::path copy = scratch / "copy";
    // 26 characters against the 12 of the new text: a copy that wrote over the start without
    // cutting the rest would leave a tail and fail the comparison.
    write_text(copy, "a much longer earlier text");
    ASSERT_TRUE(platform::copy_file_durably(target, copy, error)) << error;
    EXPECT_EQ(text_of(copy), fresh);
    EXPECT_EQ(text_of(target), fresh);
}

TEST(FileService, ARenameThatMustNotReplaceLeavesBothFiles) {
    Scratch scratch("kv-file-service");
    write_text(scratch / "from", "from");
    write_text(scratch / "to", "to");
    platform::FileSystem& files = platform::file_system();
    // The refusal must come without side effects, so both files are read again before the next
    // rename uses "from".
    EXPECT_EQ(files.rename_no_replace(scratch / "from", scratch / "to"), platform::kErrorExists);
    EXPECT_EQ(text_of(scratch / "from"), "from");
    EXPECT_EQ(text_of(scratch / "to"), "to");
    EXPECT_EQ(files.rename_no_replace(scratch / "from", scratch / "free"), 0);
    EXPECT_EQ(text_of(scratch / "free"), "from");
    // Unlike the call above, this one may take an occupied name; the old contents of "to" are gone
    // afterwards.
    EXPECT_EQ(files.rename_replace(scratch / "free", scratch / "to"), 0);
    EXPECT_EQ(text_of(scratch / "to"), "from");
    EXPECT_FALSE(fs::exists(scratch / "free"));
}

TEST(FileService, AListingNamesEveryEntryWithItsKindInUtf8) {
    Scratch scratch("kv-file-service");
    platform::FileSystem& files = platform::file_system();
    write_text(in(scratch, kWideName), "x");
    ASSERT_EQ(files.make_folders(scratch / "sub" / "deeper"), 0);
    EXPECT_EQ(files.make_folders(scratch / "sub" / "deeper"), 0) << "an existing folder is success";
    std::vector<platform::FolderEntry> entries;
    ASSERT_EQ(files.list_folder(scratch / "", entries), 0);
    // The listing's order is not relied on. After sorting by bytes the wide name comes first, as
    // its capital S is less than the small s of "sub".
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    // Two entries only: "deeper" lies one level down and is not listed, nor are the folder's own
    // "." and "..".
    ASSERT_EQ(entries.size(), 2u);
    // u8string yields char8_t, so the bytes are copied into a plain string to compare with the
    // entry's UTF-8 name.
    const std::u8string wide = kWideName.u8string();
    EXPECT_EQ(entries[0].name, std::string(wide.begin(), wide.end()));
    EXPECT_EQ(entries[0].kind, platform::FileKind::Regular);
    EXPECT_EQ(entries[1].name, "sub");
    EXPECT_EQ(entries[1].kind, platform::FileKind::Directory);
    EXPECT_EQ(files.list_folder(scratch / "missing", entries), platform::kErrorMissing);

    EXPECT_EQ(files.remove_entry(scratch / "sub" / "deeper"), 0);
    EXPECT_EQ(files.remove_entry(scratch / "sub" / "deeper"), 0) << "a missing entry is success";
    EXPECT_EQ(files.remove_file(in(scratch, kWideName)), 0);
    // remove_file reports a missing file, where remove_entry above counts it as success; callers
    // that may remove twice need the latter.
    EXPECT_EQ(files.remove_file(in(scratch, kWideName)), platform::kErrorMissing);
}

TEST(FileService, AHardLinkIsTheSameFileAndACopyIsNot) {
    Scratch scratch("kv-file-service");
    write_text(scratch / "a", "same");
    write_text(scratch / "b", "same");
    platform::FileSystem& files = platform::file_system();
    ASSERT_EQ(files.make_hard_link(scratch / "a", scratch / "hard"), 0);
    // A link never replaces an existing file. The comparison of a and b further down also shows
    // that b stayed a file of its own.
    EXPECT_EQ(files.make_hard_link(scratch / "a", scratch / "b"), platform::kErrorExists);
    bool same = false;
    EXPECT_EQ(platform::same_file(scratch / "a", scratch / "hard", same), 0);
    EXPECT_TRUE(same);
    // The flag is still true from the hard link, so the call has to set it to false itself.
    EXPECT_EQ(platform::same_file(scratch / "a", scratch / "b", same), 0);
    EXPECT_FALSE(same);
    platform::FileStatus status;
    ASSERT_EQ(files.status(scratch / "hard", false, status), 0);
    EXPECT_EQ(status.kind, platform::FileKind::Regular);
    EXPECT_EQ(status.size, 4u);
    // A path whose folder does not exist either is no error here: the call succeeds and the kind
    // says Missing, replacing the Regular left from the call before.
    ASSERT_EQ(files.status(scratch / "none" / "x", true, status), 0);
    EXPECT_EQ(status.kind, platform::FileKind::Missing);
}

TEST(FileService, PathsAreMadeAbsoluteAndCanonical) {
    Scratch scratch("kv-file-service");
    platform::FileSystem& files = platform::file_system();
    ASSERT_EQ(files.make_folder(scratch / "dir"), 0);
    fs::path canonical, weakly, absolute;
    ASSERT_EQ(files.canonical_path(scratch / "dir" / ".." / "dir", canonical), 0);
    EXPECT_TRUE(canonical.is_absolute());
    EXPECT_EQ(canonical.filename(), "dir");
    bool same = false;
    // Compared by identity and not by text, since the scratch folder's own path may run through a
    // link and then be spelled differently.
    EXPECT_EQ(platform::same_file(canonical, scratch / "dir", same), 0);
    EXPECT_TRUE(same);
    // "not" does not exist, so only the part up to "dir" can be resolved on disk; "not/.." cancels
    // out in the text, which leaves dir/yet.
    ASSERT_EQ(files.weakly_canonical_path(scratch / "dir" / "not" / ".." / "yet", weakly), 0);
    EXPECT_EQ(weakly, canonical / "yet");
    // Comes after the last use of canonical, which is handed over as the output again.
    EXPECT_NE(files.canonical_path(scratch / "missing", canonical), 0);
    ASSERT_EQ(files.absolute_path("relative", absolute), 0);
    EXPECT_TRUE(absolute.is_absolute());
    EXPECT_EQ(absolute.filename(), "relative");
    fs::path temporary, executable;
    ASSERT_EQ(files.temporary_folder(temporary), 0);
    EXPECT_TRUE(fs::is_directory(temporary));
    ASSERT_EQ(files.executable_path(executable), 0);
    EXPECT_TRUE(fs::is_regular_file(executable));
    EXPECT_TRUE(files.process_running(files.process_id()));
}

TEST(FileService, AnErrorReadsAsItsNumberAndTheSystemsText) {
    for (int error : {platform::kErrorExists, platform::kErrorMissing, platform::kErrorNoSpace}) {
        const std::string prefix = "system error " + std::to_string(error) + ": ";
        const std::string text = platform::describe_system_error(error);
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
        // More than three characters must follow the prefix, so a number with an empty text after
        // it does not pass.
        EXPECT_GT(text.size(), prefix.size() + 3) << text;
        EXPECT_EQ(text.substr(prefix.size()), platform::system_error_text(error));
    }
}

}  // namespace
