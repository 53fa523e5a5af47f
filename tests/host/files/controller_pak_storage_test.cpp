/*
 * Exercises a 32,768-byte pak held both in memory and on disk, and checks after successful and
 * failed writes that the two agree. Most cases load a patterned pak into a storage object, act on
 * it, then compare the storage's image with bytes read from disk by separate helpers. A recorder
 * callback shows which failures are reported. Faults are planted by installing a FaultyFileSystem
 * through a ScopedFileSystem, which has to be in place before the call under test. The later cases
 * test the building blocks alone: temporary file, install, load and the process-level entry
 * functions.
 */
#include "host/files/controller_pak_storage.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fifo.h"
#include "file_fixture.h"
#include "host/files/controller_pak_recovery.h"
#include "planted_errors.h"
#include "platform/file_system.h"
#include "platform/process_identity.h"
#include "platform/system_errors.h"
#include "symbolic_links.h"

namespace qova::kelvane {
namespace {

using kvtest::FaultyFileSystem;
using kvtest::Op;

// The step of 7 is odd, so the values run through all 256 bytes before repeating, and a block
// copied from a nearby wrong offset shows up. Seed 1 gives 1, 8, 15 and so on; another seed gives
// a pak that differs at each position.
std::vector<uint8_t> patterned(uint8_t seed) {
    std::vector<uint8_t> bytes(kControllerPakSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed);
    return bytes;
}

// Holds the text of the latest failure only, while count adds up over all of them until a test
// resets it.
struct Recorded {
    std::string code;
    std::string detail;
    int count = 0;
};

// The folder is declared before the storage, so it is destroyed after it and the pak's folder
// outlives the object that writes there.
class PakStorageTest : public ::testing::Test {
protected:
    // The pak must exist at full size before load, which refuses anything else. The recorder is
    // set after loading, so it sees the failures of later calls.
    void SetUp() override {
        pak = folder / "controller.pak";
        kvtest::write_bytes(pak, patterned(1));
        std::string error;
        ASSERT_TRUE(storage.load(pak, error)) << error;
        storage.set_failure_recorder([this](std::string code, std::string detail) {
            recorded.code = code;
            recorded.detail = detail;
            ++recorded.count;
        });
    }
    // Returns a vector of its own, so a snapshot taken before a write can still be compared after
    // it.
    std::vector<uint8_t> image_bytes() const {
        auto image = storage.image();
        return std::vector<uint8_t>(image.begin(), image.end());
    }
    kvtest::TempFolder folder;
    std::filesystem::path pak;
    ControllerPakStorage storage;
    Recorded recorded;
};

// One access to try; accepted is the result expected from both read and write.
struct RangeCase {
    int32_t channel;
    uint64_t offset;
    uint64_t length;
    bool null_data;
    bool accepted;
};

// The edge is offset plus length: 32736 + 32 = 32768 just fits, 32737 + 32 does not. An empty
// range may start at 32768 but not beyond. The two UINT64_MAX rows would wrap to 31 if the sum
// were taken in 64 bits, and so pass a check written as offset + length <= size.
TEST_F(PakStorageTest, ReadAndWriteAcceptOnlyRangesInsideTheImageOnChannelZero) {
    const RangeCase cases[] = {
        {0, 32736, 32, false, true},  {0, 32737, 32, false, false}, {0, 32768, 0, false, true},
        {0, 32769, 0, false, false},  {0, 0, 32768, false, true},   {0, 0, 32769, false, false},
        {1, 0, 32, false, false},     {-1, 0, 32, false, false},    {0, 0, 32, true, false},
        {0, UINT64_MAX, 32, false, false}, {0, 32, UINT64_MAX, false, false},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << c.channel << " offset " << c.offset << " length " << c.length);
        // Larger than the longest finite length tried, 32769, so the buffer itself is not what
        // limits those cases.
        std::vector<uint8_t> buffer(40000, 0xAB);
        // The counters run on across the cases, so each case compares with the values at its own
        // start.
        uint64_t reads = storage.read_count(), writes = storage.write_count();
        EXPECT_EQ(storage.read(c.channel, c.offset, c.null_data ? nullptr : buffer.data(), c.length), c.accepted);
        EXPECT_EQ(storage.read_count(), reads + (c.accepted ? 1 : 0));
        // An accepted read of length 0 has no bytes to compare.
        if (c.accepted && c.length) {
            auto image = image_bytes();
            EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + c.length),
                      std::vector<uint8_t>(image.begin() + c.offset, image.begin() + c.offset + c.length));
        }
        // After an accepted read the buffer holds the image's own bytes, so this write puts the
        // same content back and later cases start from an unchanged image.
        EXPECT_EQ(storage.write(c.channel, c.offset, c.null_data ? nullptr : buffer.data(), c.length), c.accepted);
        EXPECT_EQ(storage.write_count(), writes + (c.accepted ? 1 : 0));
        EXPECT_EQ(kvtest::read_bytes(pak), image_bytes());
    }
    // A refused range is the caller's error and is not reported as a failure to save; the recorder
    // stays silent.
    EXPECT_EQ(recorded.count, 0);
}

// Length 0 changes no byte, so content cannot show whether the file was rewritten. The inode can:
// the replacement exists beside the old file before the rename, so the two have different numbers.
TEST_F(PakStorageTest, AnEmptyWriteAtTheEndStillRewritesTheFile) {
    platform::FileStatus before;
    ASSERT_EQ(platform::file_system().status(pak, true, before), 0);
    // A real address is passed because the case is about the length, not about a null pointer.
    uint8_t byte = 0;
    ASSERT_TRUE(storage.write(0, 32768, &byte, 0));
    platform::FileStatus after;
    ASSERT_EQ(platform::file_system().status(pak, true, after), 0);
    EXPECT_NE(before.inode, after.inode);  // a new file was moved in
    EXPECT_EQ(storage.write_count(), 1u);
}

// The folder listing shows that the temporary name is gone after the rename. Only bytes 64 to 95
// may differ from the loaded pattern, in the file and in the image alike.
TEST_F(PakStorageTest, ASuccessfulWriteLeavesOnlyThePakWithTheImagesBytes) {
    std::vector<uint8_t> block(32, 0x5A);
    ASSERT_TRUE(storage.write(0, 64, block.data(), block.size()));
    EXPECT_EQ(kvtest::folder_names(folder.path()), std::vector<std::string>{"controller.pak"});
    auto expected = patterned(1);
    std::copy(block.begin(), block.end(), expected.begin() + 64);
    EXPECT_EQ(kvtest::read_bytes(pak), expected);
    EXPECT_EQ(image_bytes(), expected);
}

// No pak is a state of its own: the controller answers while each access fails. Failed accesses do
// not count, so both counters stay at zero.
TEST(PakStorageNoPak, EveryAccessFailsButTheControllerIsPresent) {
    ControllerPakStorage storage;
    storage.use_no_pak();
    uint8_t buffer[32] = {};
    EXPECT_TRUE(storage.controller_present());
    EXPECT_FALSE(storage.pak_present());
    EXPECT_FALSE(storage.read(0, 0, buffer, 32));
    EXPECT_FALSE(storage.write(0, 0, buffer, 32));
    EXPECT_EQ(storage.read_count() + storage.write_count(), 0u);
}

// A write does not bring a deleted pak back. The image keeps its old bytes and reads go on being
// served from memory, so the recorded message is what tells that saves are being lost.
TEST_F(PakStorageTest, AWriteAfterThePakWasDeletedFailsKeepsTheImageAndIsRecorded) {
    auto before = image_bytes();
    ASSERT_TRUE(std::filesystem::remove(pak));
    std::vector<uint8_t> block(32, 0x11);
    EXPECT_FALSE(storage.write(0, 0, block.data(), block.size()));
    EXPECT_FALSE(std::filesystem::exists(pak));
    EXPECT_EQ(image_bytes(), before);
    std::vector<uint8_t> back(32);
    ASSERT_TRUE(storage.read(0, 0, back.data(), back.size()));
    EXPECT_EQ(back, std::vector<uint8_t>(before.begin(), before.begin() + 32));
    EXPECT_EQ(recorded.count, 1);
    EXPECT_EQ(recorded.code, "controller_pak_write_failed");
    // A missing file is reported in the same words as one of the wrong size.
    EXPECT_NE(recorded.detail.find("no longer exactly 32,768 bytes"), std::string::npos) << recorded.detail;
    EXPECT_NE(recorded.detail.find("saves made from now on are not being kept"), std::string::npos);
    EXPECT_NE(recorded.detail.find(pak.string()), std::string::npos);
    // Every later write fails too, and says so again.
    EXPECT_FALSE(storage.write(0, 0, block.data(), block.size()));
    // Repeated failures are not merged into one report.
    EXPECT_EQ(recorded.count, 2);
}

// The file is checked again at write time, not just at load. A pak that has become 100 bytes long
// is left as it is instead of being replaced by the full image.
TEST_F(PakStorageTest, APakThatChangedSizeIsNeverWritten) {
    kvtest::write_bytes(pak, std::vector<uint8_t>(100, 1));
    uint8_t block[32] = {};
    EXPECT_FALSE(storage.write(0, 0, block, 32));
    EXPECT_EQ(kvtest::read_bytes(pak).size(), 100u);
    EXPECT_EQ(recorded.count, 1);
}

// The message part is a std::string because most rows build it at run time from the platform's own
// error text.
struct FaultCase {
    const char* name;
    Op op;
    int error;
    std::string message_part;
};

// Each row breaks one step up to and including the rename, in the order a write takes them. Until
// the rename succeeds the old pak is still in place, so file and image must both keep their old
// bytes. Write, flush and close failures share one message and differ in the system error it
// quotes.
TEST_F(PakStorageTest, AFailedStepChangesNeitherFileNorImageAndLeavesNoTemporaryFile) {
    const FaultCase cases[] = {
        {"create", Op::CreateNew, platform::kErrorAccessDenied, "Could not create a temporary Controller Pak file"},
        {"write", Op::Write, platform::kErrorNoSpace,
         "Temporary Controller Pak could not be written completely (" +
             platform::describe_system_error(platform::kErrorNoSpace) + ")"},
        {"flush", Op::Sync, platform::kErrorIo,
         "Temporary Controller Pak could not be written completely (" +
             platform::describe_system_error(platform::kErrorIo)},
        {"close", Op::Close, platform::kErrorIo,
         "Temporary Controller Pak could not be written completely (" +
             platform::describe_system_error(platform::kErrorIo)},
        {"rename", Op::RenameReplace, kvtest::kPlantedCrossDevice,
         "Could not atomically install Controller Pak (" +
             platform::describe_system_error(kvtest::kPlantedCrossDevice)},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each row starts with no rules and no counted calls. The scope is
        // declared after it and so ends first, while the object still exists.
        FaultyFileSystem faulty;
        faulty.fail(c.op, c.error);
        platform::ScopedFileSystem scope(faulty);
        auto before = image_bytes();
        // Clears the previous row's report, so that a count of 1 belongs to this row.
        recorded = {};
        std::vector<uint8_t> block(32, 0xEE);
        EXPECT_FALSE(storage.write(0, 32, block.data(), block.size()));
        EXPECT_EQ(image_bytes(), before);
        EXPECT_EQ(kvtest::read_bytes(pak), before);
        EXPECT_EQ(kvtest::folder_names(folder.path()), std::vector<std::string>{"controller.pak"});
        EXPECT_EQ(recorded.count, 1);
        EXPECT_NE(recorded.detail.find(c.message_part), std::string::npos) << recorded.detail;
    }
    // With the faults gone, writes land again.
    std::vector<uint8_t> block(32, 0x77);
    // The failed rows must leave no state behind that blocks a later write.
    EXPECT_TRUE(storage.write(0, 32, block.data(), block.size()));
    EXPECT_EQ(kvtest::read_bytes(pak), image_bytes());
}

// Here the rename has already happened, so the pak on disk is the new one. The write returns false
// because the folder change was not flushed, yet the image takes the new bytes and the write is
// counted; keeping the old image would make it disagree with the file.
TEST_F(PakStorageTest, AFailedFolderFlushAfterTheRenameKeepsFileAndImageInAgreement) {
    FaultyFileSystem faulty;
    faulty.fail(Op::SyncFolder, platform::kErrorIo);
    platform::ScopedFileSystem scope(faulty);
    std::vector<uint8_t> block(32, 0x42);
    EXPECT_FALSE(storage.write(0, 0, block.data(), block.size()));
    EXPECT_EQ(kvtest::read_bytes(pak), image_bytes());
    EXPECT_EQ(image_bytes()[0], 0x42);
    EXPECT_EQ(storage.write_count(), 1u);
    EXPECT_EQ(recorded.count, 1);
}

// With the tick fixed, the names to be tried are known beforehand: attempts 0 to 31 for this
// process and tick 123456. All are taken, so the function gives up after 32 creates. The files
// planted here are written through standard streams and do not add to that count.
TEST(PakTemporaryFile, ThirtyTwoTakenNamesFailWithoutTouchingThePak) {
    kvtest::TempFolder folder;
    auto pak = folder / "controller.pak";
    kvtest::write_bytes(pak, patterned(3));
    FaultyFileSystem faulty;
    faulty.tick_fixed = true;
    faulty.fixed_tick = 123456;
    platform::ScopedFileSystem scope(faulty);
    for (int attempt = 0; attempt < 32; ++attempt) {
        kvtest::write_text(pak.string() + ".tmp." + std::to_string(platform::current_process_id()) + ".123456." + std::to_string(attempt),
                           "taken");
    }
    std::vector<uint8_t> image(kControllerPakSize, 9);
    std::filesystem::path temporary;
    std::string error;
    EXPECT_FALSE(write_temporary_controller_pak(pak, image.data(), temporary, error));
    EXPECT_EQ(error, "Could not reserve a unique temporary Controller Pak filename.");
    EXPECT_EQ(kvtest::read_bytes(pak), patterned(3));
    EXPECT_EQ(faulty.calls(Op::CreateNew), 32);
}

// Attempt 0 is taken, so the name ending in .77.1 is used. The pak itself does not exist here:
// writing the temporary file needs just its path.
TEST(PakTemporaryFile, TheNameCarriesPidTickAndAttempt) {
    kvtest::TempFolder folder;
    auto pak = folder / "controller.pak";
    FaultyFileSystem faulty;
    faulty.tick_fixed = true;
    faulty.fixed_tick = 77;
    platform::ScopedFileSystem scope(faulty);
    kvtest::write_text(pak.string() + ".tmp." + std::to_string(platform::current_process_id()) + ".77.0", "taken");
    std::vector<uint8_t> image(kControllerPakSize, 9);
    std::filesystem::path temporary;
    std::string error;
    ASSERT_TRUE(write_temporary_controller_pak(pak, image.data(), temporary, error)) << error;
    EXPECT_EQ(temporary.string(), pak.string() + ".tmp." + std::to_string(platform::current_process_id()) + ".77.1");
    EXPECT_EQ(kvtest::read_bytes(temporary), image);
}

// The false argument forbids replacing. The install then fails with the system's name-taken error,
// and removes the temporary file itself, so the caller has nothing to tidy up.
TEST(PakInstall, WithoutReplaceAnExistingTargetStaysAndTheTemporaryFileGoes) {
    kvtest::TempFolder folder;
    auto pak = folder / "controller.pak";
    kvtest::write_text(pak, "keep");
    std::vector<uint8_t> image(kControllerPakSize, 1);
    std::filesystem::path temporary;
    std::string error;
    ASSERT_TRUE(write_temporary_controller_pak(pak, image.data(), temporary, error));
    EXPECT_FALSE(install_controller_pak(temporary, pak, false, error));
    // The system's own number and text for a name that is taken.
    EXPECT_EQ(error, "Could not atomically install Controller Pak (system error " +
                         std::to_string(platform::kErrorExists) + ": " +
                         platform::system_error_text(platform::kErrorExists) + ").");
    EXPECT_EQ(kvtest::read_text(pak), "keep");
    EXPECT_FALSE(std::filesystem::exists(temporary));
}

// Sizes one byte off on either side, a folder, a fifo and a missing path are refused with one
// message. A plain blocking open of a fifo with no writer would hang, so the load must turn it
// down without waiting.
TEST(PakLoad, OnlyARegularFileOfExactly32KiBLoads) {
    kvtest::TempFolder folder;
    kvtest::write_bytes(folder / "short.pak", std::vector<uint8_t>(32767));
    kvtest::write_bytes(folder / "long.pak", std::vector<uint8_t>(32769));
    std::filesystem::create_directory(folder / "folder.pak");
    if (kvtest::fifos_exist()) {
        ASSERT_TRUE(kvtest::make_fifo(folder / "fifo.pak"));
    }
    for (const char* name : {"short.pak", "long.pak", "folder.pak", "fifo.pak", "missing.pak"}) {
        SCOPED_TRACE(name);
        if (std::string(name) == "fifo.pak" && !kvtest::fifos_exist()) continue;  // a case that cannot arise here
        // A new storage for each name shows that a failed load leaves the controller absent too,
        // unlike the state set by use_no_pak.
        ControllerPakStorage storage;
        std::string error;
        EXPECT_FALSE(storage.load(folder / name, error));
        EXPECT_EQ(error, "controller pak must be exactly 32,768 bytes");
        EXPECT_FALSE(storage.pak_present());
        EXPECT_FALSE(storage.controller_present());
    }
}

// The file has the right size, so the load gets past that check and the read error gets its own
// message.
TEST(PakLoad, AFailedReadIsReported) {
    kvtest::TempFolder folder;
    kvtest::write_bytes(folder / "c.pak", patterned(0));
    FaultyFileSystem faulty;
    faulty.fail(Op::Read, platform::kErrorIo);
    platform::ScopedFileSystem scope(faulty);
    ControllerPakStorage storage;
    std::string error;
    EXPECT_FALSE(storage.load(folder / "c.pak", error));
    EXPECT_EQ(error, "controller pak could not be read");
}

// Renaming over the link's own path would turn the link into a plain file and leave the real pak
// stale. Load therefore stores the resolved path, and the temporary file and the rename both
// happen in the real folder.
TEST(PakLoad, ALinkIsResolvedOnceAndWritesGoToTheLinkedFile) {
    KV_SKIP_WITHOUT_SYMBOLIC_LINKS();
    kvtest::TempFolder folder;
    std::filesystem::create_directory(folder / "real");
    auto real = folder / "real" / "controller.pak";
    kvtest::write_bytes(real, patterned(5));
    auto link = folder / "controller.pak";
    std::filesystem::create_symlink(real, link);
    ControllerPakStorage storage;
    std::string error;
    ASSERT_TRUE(storage.load(link, error)) << error;
    EXPECT_EQ(storage.pak_path(), std::filesystem::canonical(real));
    uint8_t block[32];
    std::fill(std::begin(block), std::end(block), 0x99);
    ASSERT_TRUE(storage.write(0, 0, block, 32));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(kvtest::read_bytes(real)[0], 0x99);
    EXPECT_EQ(kvtest::folder_names(folder / "real"), std::vector<std::string>{"controller.pak"});
}

// With the first argument true the path is not needed, so one that does not exist is no error. The
// free read and write functions then fail as they do on a storage without a pak.
TEST(PakLoad, TheEntryStepHonoursNoPakAndAnEmptyPath) {
    std::string error;
    ASSERT_TRUE(load_controller_pak_for_run(true, "/nonexistent/controller.pak", error));
    EXPECT_TRUE(controller_pak_storage().controller_present());
    EXPECT_FALSE(controller_pak_storage().pak_present());
    uint8_t block[32] = {};
    EXPECT_FALSE(read_controller_pak(0, 0, block, 32));
    EXPECT_FALSE(write_controller_pak(0, 0, block, 32));
}

}  // namespace
}  // namespace qova::kelvane

namespace qova::kelvane {
namespace {

// The blocks at 0 and 4096 do not overlap, but each write installs a whole pak. If two writes
// started from the same old image, the later rename would drop the other's block from the file.
// Both threads are joined before anything is compared, and 20 writes each give a count of 40.
TEST_F(PakStorageTest, ConcurrentWritersEachLandWholeAndTheFileMatchesTheImage) {
    auto writer = [this](uint8_t value, uint64_t offset) {
        std::vector<uint8_t> block(32, value);
        // A failed ASSERT here returns from this thread's lambda and does not stop the other
        // writer.
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(storage.write(0, offset, block.data(), block.size()));
    };
    std::thread a(writer, 0xA1, 0), b(writer, 0xB2, 4096);
    a.join();
    b.join();
    auto image = image_bytes();
    EXPECT_EQ(kvtest::read_bytes(pak), image);
    EXPECT_EQ(image[0], 0xA1);
    EXPECT_EQ(image[4096], 0xB2);
    EXPECT_EQ(storage.write_count(), 40u);
}

}  // namespace
}  // namespace qova::kelvane
