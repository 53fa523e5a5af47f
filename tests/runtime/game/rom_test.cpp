// Game registration, cartridge validation, the stored and in-memory copies,
// the cartridge buffer and copies into RDRAM.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstring>

#include "fifo.h"
#include "symbolic_links.h"
#include "game_test_support.h"
#include "guest_memory_fixture.h"
#include "runtime/game/game_entry.h"
#include "runtime/game/mod_registry_interface.h"
#include "runtime/game/rom.h"

using recomp::RomValidationResult;
using namespace kvtest;

namespace {

// 8,388,608 bytes, used for the byte-order cases; the other cases build images of 8 KiB or less,
// which hash and convert quickly.
constexpr std::size_t kCartSize = 8u << 20;
// Seventeen characters and three spaces make 20, the width of the name field in an N64 cartridge
// header, so the registered name and the one in the image can be compared byte for byte.
const char* const kName = "KELVANE TEST CART   ";

// Gives each test an id of its own. Registrations outlive a test, and a later one under a known id
// is ignored, so two tests sharing an id would have the second checked against the first one's
// digest.
std::string unique_id() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string id = std::string(info->test_suite_name()) + "_" + info->name();
    // Parameterized tests have slashes in both names, and the id becomes a file name in
    // stored_rom_path. "AllOrders/ByteOrderTest" therefore turns into "AllOrders_ByteOrderTest"; a
    // slash left in would point into a folder that does not exist.
    for (char& c : id)
        if (c == '/') c = '_';
    return id;
}

uint64_t digest(const std::vector<uint8_t>& bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

// The digest is taken from the bytes passed in, so callers must hand over the big-endian image,
// already padded to a multiple of four, whatever order the file under test is written in. An empty
// name is a case of its own: it matches any header.
recomp::GameEntry entry_for(const std::string& id, const std::vector<uint8_t>& good_z64, std::string name = kName) {
    recomp::GameEntry e;
    e.rom_hash = digest(good_z64);
    e.internal_name = std::move(name);
    e.display_name = "Kelvane Test";
    e.game_id = id;
    // The 32-bit address 0x80000400 sign-extended to 64 bits, the form in which the guest's
    // registers hold it.
    e.entrypoint_address = 0xFFFFFFFF80000400ull;
    return e;
}

// Copies the bytes out, so the result stays valid when a later load replaces the buffer behind the
// view.
std::vector<uint8_t> buffer_bytes() {
    auto view = recomp::current_rom_image();
    return std::vector<uint8_t>(view.data, view.data + view.size);
}

// Makes the scratch folder the runtime folder for one test. Stored copies therefore appear beside
// the files a test writes with file(), and both go away with the folder. The cartridge buffer and
// the registered games belong to the process and are not reset here.
class RomTest : public ::testing::Test {
protected:
    void SetUp() override {
        services.folder = scratch.path();
        services.install();
        id = unique_id();
    }
    // The installed services hold a pointer to the fixture's ServiceFake, so they must be taken
    // out before that member is destroyed.
    void TearDown() override { recomp::set_game_services({}); }

    std::filesystem::path file(const std::string& name) const { return scratch.path() / name; }

    ScratchFolder scratch;
    ServiceFake services;
    std::string id;
};

// With no input bytes the result depends on nothing but the variant and its seed, so one constant
// is enough to notice a different hash behind the same call. Registered digests would stop
// matching if it changed.
TEST(Xxh3, LibraryIsTheSixtyFourBitVariantWithSeedZero) {
    EXPECT_EQ(XXH3_64bits("", 0), 0x2D06800538D394C2ull);
}

class ByteOrderTest : public RomTest, public ::testing::WithParamInterface<ByteOrder> {};

// The registered digest is that of the z64 bytes, so the v64 and n64 files can pass only if they
// are converted before hashing. An image starting 80 37 12 40 starts 37 80 40 12 as v64 and 40 12
// 37 80 as n64.
TEST_P(ByteOrderTest, EveryByteOrderValidatesAndKeepsTheBigEndianImage) {
    const auto z64 = make_cartridge(kCartSize, kName, 7);
    ASSERT_TRUE(recomp::register_game(entry_for(id, z64)));
    const auto path = file("cart.bin");
    write_file(path, in_byte_order(z64, GetParam()));

    EXPECT_EQ(recomp::validate_rom_in_memory(path, id), RomValidationResult::Good);
    // Validation in memory only keeps the image aside; this call is what puts it into the
    // cartridge buffer that buffer_bytes() reads.
    ASSERT_TRUE(recomp::load_stored_rom(id));
    EXPECT_TRUE(buffer_bytes() == z64);

    // Stored instead of kept: the copy holds the same big-endian bytes.
    EXPECT_EQ(recomp::validate_rom(path, id, true), RomValidationResult::Good);
    EXPECT_TRUE(read_file(recomp::stored_rom_path(id)) == z64);
    EXPECT_EQ(recomp::stored_rom_path(id), scratch.path() / (id + ".z64"));
}

INSTANTIATE_TEST_SUITE_P(AllOrders, ByteOrderTest, ::testing::Values(ByteOrder::Z64, ByteOrder::V64, ByteOrder::N64),
                         [](const auto& info) {
                             // The text becomes the last part of the test's name and so of its id,
                             // which keeps the three orders from sharing one registration.
                             return std::string(info.param == ByteOrder::Z64   ? "z64"
                                                : info.param == ByteOrder::V64 ? "v64"
                                                                               : "n64");
                         });

// Walks the checks in the order they apply: the id, reading the file, its length, the signature,
// then digest and name. NotYetSupported has no case, since none of these inputs leads to it.
TEST_F(RomTest, EveryResultCodeAChecksProduces) {
    const auto good = make_cartridge(4096, kName, 1);
    ASSERT_TRUE(recomp::register_game(entry_for(id, good)));
    const std::string unnamed = id + "_unnamed";
    // The same image under a second id but without a name, so that the name comparison alone makes
    // the difference between the two ids.
    ASSERT_TRUE(recomp::register_game(entry_for(unnamed, good, "")));

    // One byte less than the 64-byte header, the longest input that still cannot hold one.
    auto short63 = std::vector<uint8_t>(good.begin(), good.begin() + 63);
    auto bad_signature = good;
    bad_signature[3] = 0x41;
    // Both images have a wrong digest, and the header name decides which error that gives: a
    // different name means IncorrectRom, the same name with other contents means IncorrectVersion.
    const auto other_game = make_cartridge(4096, "SOME OTHER GAME", 2);
    const auto other_revision = make_cartridge(4096, kName, 3);

    struct Case {
        const char* what;
        std::string game_id;
        std::optional<std::vector<uint8_t>> contents;  // none: no file
        bool store;
        RomValidationResult expected;
    };
    const Case cases[] = {
        {"unregistered id, before the file is read", "not_registered", std::nullopt, false,
         RomValidationResult::OtherError},
        {"missing file", id, std::nullopt, false, RomValidationResult::ErrorReading},
        {"empty file", id, std::vector<uint8_t>{}, false, RomValidationResult::ErrorReading},
        {"63 bytes", id, short63, false, RomValidationResult::NotARom},
        {"80 37 12 41", id, bad_signature, false, RomValidationResult::NotARom},
        {"another game", id, other_game, false, RomValidationResult::IncorrectRom},
        {"another revision", id, other_revision, false, RomValidationResult::IncorrectVersion},
        {"empty internal name matches any header", unnamed, other_game, false, RomValidationResult::IncorrectVersion},
        {"good, kept in memory", id, good, false, RomValidationResult::Good},
        {"good, stored", id, good, true, RomValidationResult::Good},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = file("case.rom");
        // The cases share one path. Without the removal a case that wants no file would find the
        // contents of the one before it; removing a missing file is not an error.
        std::filesystem::remove(path);
        if (c.contents) write_file(path, *c.contents);
        EXPECT_EQ(recomp::validate_rom(path, c.game_id, c.store), c.expected);
    }
}

TEST_F(RomTest, OnlyARegularFileThatCanBeACartridgeIsRead) {
    const auto good = make_cartridge(4096, kName, 1);
    ASSERT_TRUE(recomp::register_game(entry_for(id, good)));
    write_file(file("good.z64"), good);
    // Sparse: the size is there without the bytes.
    {
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before the next line changes its size. They are a good image, which leaves the
        // size as the reason for the refusal.
        std::ofstream(file("huge.z64"), std::ios::binary) << std::string(good.begin(), good.end());
        std::filesystem::resize_file(file("huge.z64"), recomp::kMaxCartridgeImageSize + 1);
    }
    // Where the system has no FIFOs, no reader can meet one.
    const bool fifos = kvtest::fifos_exist();
    if (fifos) {
        ASSERT_TRUE(kvtest::make_fifo(file("fifo.z64")));
    }
    std::filesystem::create_directory(file("folder.z64"));
    // Nor links, where the test cannot plant them.
    const bool links = kvtest::symbolic_links_exist();
    if (links) {
        // Reading this to its end would never finish, so the kind of file behind the link has to
        // be found out before any read.
        std::filesystem::create_symlink("/dev/zero", file("zero.z64"));
        // A link may be created before its target exists, which is what lets the two point at each
        // other. Resolving either one fails with an error instead of ending at a file.
        std::filesystem::create_symlink(file("loop-b.z64"), file("loop-a.z64"));
        std::filesystem::create_symlink(file("loop-a.z64"), file("loop-b.z64"));
        std::filesystem::create_symlink(file("good.z64"), file("link.z64"));
    }

    // The two flags are filled by position: a lone true marks a FIFO, false followed by true marks
    // a link, and leaving both out means the case runs on every system.
    const struct {
        const char* name;
        RomValidationResult expected;
        bool fifo = false, link = false;  // what the case needs planted
    } cases[] = {
        {"fifo.z64", RomValidationResult::ErrorReading, true},    // never opened: no writer would ever come
        {"folder.z64", RomValidationResult::ErrorReading},
        {"zero.z64", RomValidationResult::ErrorReading, false, true},    // a device behind a link
        {"loop-a.z64", RomValidationResult::ErrorReading, false, true},
        {"huge.z64", RomValidationResult::ErrorReading},    // larger than the cartridge window
        {"link.z64", RomValidationResult::Good, false, true},            // a link to a good image is followed
    };
    for (const auto& c : cases) {
        // A case whose entry was not planted must be skipped: link.z64 would fail as a missing
        // file, and the others would pass for that reason alone.
        if ((c.fifo && !fifos) || (c.link && !links)) continue;
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recomp::validate_rom(file(c.name), id, false), c.expected);
    }
}

// The image itself is good in both halves, so the result comes from the storing step: a failure
// there overrides the Good that the checks alone would give.
TEST_F(RomTest, AStoredCopyThatCannotBeCreatedGivesSix) {
    const auto good = make_cartridge(4096, kName, 1);
    ASSERT_TRUE(recomp::register_game(entry_for(id, good)));
    write_file(file("cart.z64"), good);
    std::filesystem::create_directory(recomp::stored_rom_path(id));  // a folder is in the way
    EXPECT_EQ(recomp::validate_rom(file("cart.z64"), id, true), RomValidationResult::OtherError);

    // Without a runtime folder there is nowhere to store it either.
    services.folder.clear();
    // The installed services read the folder at the time of the call, so clearing the field takes
    // effect without another install(). The source file is still found because file() goes by the
    // scratch folder.
    EXPECT_EQ(recomp::validate_rom(file("cart.z64"), id, true), RomValidationResult::OtherError);
}

// 1001 bytes grow to 1004 with three zeros, and both the digest and the buffer cover the padded
// length. Reordering needs whole groups of four: in n64 order byte 1000 trades places with byte
// 1003, which the unpadded image does not have.
TEST_F(RomTest, ALengthThatIsNotAMultipleOfFourIsPaddedBeforeTheDigest) {
    const auto odd = make_cartridge(1001, kName, 4);
    auto padded = odd;
    padded.resize(1004, 0);
    auto entry = entry_for(id, padded);
    ASSERT_TRUE(recomp::register_game(entry));
    write_file(file("odd.z64"), odd);
    EXPECT_EQ(recomp::validate_rom_in_memory(file("odd.z64"), id), RomValidationResult::Good);
    ASSERT_TRUE(recomp::load_stored_rom(id));
    EXPECT_TRUE(buffer_bytes() == padded);
}

TEST_F(RomTest, StoredCopyIsCheckedAndAWrongOneDeleted) {
    const auto good = make_cartridge(4096, kName, 5);
    const auto entry = entry_for(id, good);
    ASSERT_TRUE(recomp::register_game(entry));
    const auto stored = recomp::stored_rom_path(id);

    EXPECT_FALSE(recomp::check_stored_rom(entry));  // missing: no error

    write_file(file("cart.v64"), in_byte_order(good, ByteOrder::V64));
    ASSERT_EQ(recomp::validate_rom(file("cart.v64"), id, true), RomValidationResult::Good);
    // The source was in v64 order, yet the check passes against the big-endian digest, because the
    // copy was converted before it was stored.
    EXPECT_TRUE(recomp::check_stored_rom(entry));
    EXPECT_TRUE(std::filesystem::exists(stored));

    auto damaged = good;
    // One flipped bit behind the 64-byte header leaves signature and name intact, so only the
    // digest can reveal the damage.
    damaged[100] ^= 1;
    write_file(stored, damaged);
    EXPECT_FALSE(recomp::check_stored_rom(entry));
    EXPECT_FALSE(std::filesystem::exists(stored));
}

TEST_F(RomTest, ARefusedDeletionOfAWrongStoredCopyThrowsNamingRemove) {
    const auto good = make_cartridge(4096, kName, 5);
    const auto entry = entry_for(id, good);
    ASSERT_TRUE(recomp::register_game(entry));
    // A non-empty folder under the copy's name cannot be removed.
    std::filesystem::create_directories(recomp::stored_rom_path(id) / "inside");
    // The exception is caught by hand because its text matters as well as its type: it has to name
    // the operation that failed.
    try {
        recomp::check_stored_rom(entry);
        FAIL() << "expected a file-system error";
    } catch (const std::filesystem::filesystem_error& e) {
        EXPECT_NE(std::string(e.what()).find("remove"), std::string::npos) << e.what();
    }
}

TEST_F(RomTest, LoadPrefersTheInMemoryImageOnceThenTheStoredCopy) {
    const auto good = make_cartridge(4096, kName, 6);
    const auto entry = entry_for(id, good);
    ASSERT_TRUE(recomp::register_game(entry));
    write_file(file("cart.n64"), in_byte_order(good, ByteOrder::N64));

    ASSERT_EQ(recomp::validate_rom_in_memory(file("cart.n64"), id), RomValidationResult::Good);
    // A request for an unknown id must leave the kept image alone; the load on the next line still
    // needs it.
    EXPECT_FALSE(recomp::load_stored_rom("not_registered"));
    ASSERT_TRUE(recomp::load_stored_rom(id));
    EXPECT_TRUE(buffer_bytes() == good);

    // A second start finds neither; the buffer keeps the first image.
    EXPECT_FALSE(recomp::load_stored_rom(id));
    EXPECT_TRUE(buffer_bytes() == good);

    // With a stored copy the load serves it.
    recomp::replace_rom_image({});
    // Validation with storing on writes the file and keeps no image in memory for the next load,
    // so that load has to go to the disk.
    ASSERT_EQ(recomp::validate_rom(file("cart.n64"), id, true), RomValidationResult::Good);
    ASSERT_TRUE(recomp::load_stored_rom(id));
    EXPECT_TRUE(buffer_bytes() == good);

    // A damaged stored copy is deleted and not loaded.
    auto damaged = good;
    damaged[7] ^= 0x80;
    write_file(recomp::stored_rom_path(id), damaged);
    // Empties the buffer first, so that the size of 0 checked at the end proves the damaged bytes
    // never reached it; otherwise the image of the previous load would still be there.
    recomp::replace_rom_image({});
    EXPECT_FALSE(recomp::load_stored_rom(id));
    EXPECT_FALSE(std::filesystem::exists(recomp::stored_rom_path(id)));
    EXPECT_EQ(recomp::current_rom_image().size, 0u);
}

// Pins the numbers themselves, so that reordering the enumerators or inserting one in the middle
// fails here, even for a code that no other case expects.
TEST(RomValidationResult, CodesKeepTheirNumbers) {
    EXPECT_EQ(static_cast<int32_t>(RomValidationResult::Good), 0);
    EXPECT_EQ(static_cast<int32_t>(RomValidationResult::ErrorReading), 1);
    EXPECT_EQ(static_cast<int32_t>(RomValidationResult::NotARom), 2);
    EXPECT_EQ(static_cast<int32_t>(RomValidationResult::IncorrectRom), 3);
    EXPECT_EQ(static_cast<int32_t>(RomValidationResult::NotYetSupported), 4);
    EXPECT_EQ(static_cast<int32_t>(RomValidationResult::IncorrectVersion), 5);
    EXPECT_EQ(static_cast<int32_t>(RomValidationResult::OtherError), 6);
}

// There is one place for a kept image, marked with the game it was validated for. The refused load
// of the first game must not use up the second game's image, which the load after it still finds.
TEST_F(RomTest, ALaterValidationReplacesTheKeptImage) {
    const auto first = make_cartridge(4096, kName, 21);
    const auto second = make_cartridge(4096, kName, 22);
    const std::string other = id + "_other";
    ASSERT_TRUE(recomp::register_game(entry_for(id, first)));
    ASSERT_TRUE(recomp::register_game(entry_for(other, second)));
    write_file(file("first.z64"), first);
    write_file(file("second.z64"), second);
    ASSERT_EQ(recomp::validate_rom_in_memory(file("first.z64"), id), RomValidationResult::Good);
    ASSERT_EQ(recomp::validate_rom_in_memory(file("second.z64"), other), RomValidationResult::Good);
    EXPECT_FALSE(recomp::load_stored_rom(id));  // the kept image now belongs to the other game
    ASSERT_TRUE(recomp::load_stored_rom(other));
    EXPECT_TRUE(buffer_bytes() == second);
}

TEST(ConvertRomByteOrder, MovesEachByteToItsPositionXorMode) {
    std::vector<uint8_t> bytes = {0, 1, 2, 3, 4, 5, 6, 7};
    // Mode 1 swaps neighbours: the byte at 2 goes to 2 xor 1 = 3.
    recomp::convert_rom_byte_order(bytes, 1);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 0, 3, 2, 5, 4, 7, 6}));
    bytes = {0, 1, 2, 3, 4, 5, 6, 7};
    // Mode 3 reverses each group of four: the byte at 1 goes to 1 xor 3 = 2. As xor undoes itself,
    // the same mode also converts back.
    recomp::convert_rom_byte_order(bytes, 3);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{3, 2, 1, 0, 7, 6, 5, 4}));
}

class RegistrationTest : public RomTest {};

TEST_F(RegistrationTest, ASecondEntryWithTheSameIdLeavesTheFirstInForce) {
    auto first = entry_for(id, make_cartridge(64, kName, 1));
    auto second = first;
    second.display_name = "Second";
    second.rom_hash ^= 1;
    EXPECT_TRUE(recomp::register_game(first));
    // True here means that the id is known, not that this entry was taken; the caller cannot tell
    // from the result that it was ignored.
    EXPECT_TRUE(recomp::register_game(second));
    const recomp::GameEntry* found = recomp::find_game(id);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->display_name, "Kelvane Test");
    EXPECT_EQ(found->rom_hash, first.rom_hash);
}

TEST_F(RegistrationTest, AModGameIdIsMadeKnownToTheModRegistry) {
    auto with_mods = entry_for(id, make_cartridge(64, kName, 1));
    with_mods.mod_game_id = id + "_mods";
    auto without_mods = entry_for(id + "_plain", make_cartridge(64, kName, 1));
    ASSERT_TRUE(recomp::register_game(with_mods));
    ASSERT_TRUE(recomp::register_game(without_mods));
    ASSERT_TRUE(recomp::register_game(with_mods));  // again: recorded once

    // The list is shared with whatever else uses the registry, so the lock is held until the last
    // look at it. Other tests in this process may have added ids, hence the counting instead of a
    // comparison of the whole list.
    std::lock_guard lock(recomp::mod_mutex());
    const auto& ids = recomp::empty_mod_registry().game_ids();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), id + "_mods"), 1);
    // A game that sets no mod id must not leave an empty entry behind.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), ""), 0);
}

TEST_F(RegistrationTest, AnEmptyDisplayNameShowsTheMessageAndExitsWithStatusOne) {
    // In this style the child is the test program started anew and run up to the exit statement,
    // instead of a bare fork, which would be unreliable once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto entry = entry_for(id, make_cartridge(64, kName, 1));
    entry.display_name.clear();
    // In the child the message goes to standard error.
    EXPECT_EXIT(
        {
            recomp::set_game_services({});
            recomp::register_game(entry);
        },
        ::testing::ExitedWithCode(1), "Game display name was not set\\.");
    EXPECT_EQ(recomp::find_game(id), nullptr);
}

TEST(ModRegistry, DescribesEveryLoadResult) {
    using recomp::ModLoadResult;
    // The last two codes lie outside the named results, one above and one below, and must give a
    // text with the number in it.
    const std::pair<int32_t, const char*> cases[] = {
        {0, "Good"},
        {1, "Invalid game"},
        {2, "Mod requires a newer version of this project"},
        {3, "Missing dependency"},
        {4, "Wrong dependency version"},
        {5, "Failed to load mod code"},
        {6, "ROM patch mod conflict"},
        {7, "Invalid ROM patch"},
        {8, "Unknown mod loading error 8"},
        {-3, "Unknown mod loading error -3"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(recomp::describe_mod_load_result(static_cast<ModLoadResult>(code)), text);
}

TEST(ModRegistry, TheEmptyRegistryLoadsNothing) {
    recomp::EmptyModRegistry registry;
    // Starts at a value other than 0, so that the 0 expected afterwards shows the call wrote it.
    int32_t used = 77;
    EXPECT_TRUE(registry.load_active_mods(recomp::GameEntry{}, "", nullptr, 0x81000000, used).empty());
    EXPECT_EQ(used, 0);
    EXPECT_TRUE(registry.discover_mods("/nonexistent").empty());
    EXPECT_FALSE(registry.find_mod_summary("any").has_value());
    EXPECT_TRUE(registry.add_game_id("g"));
    // The result tells whether the id was new, so the repeat gives false. That needs a registry of
    // the test's own, with no ids from elsewhere.
    EXPECT_FALSE(registry.add_game_id("g"));
}

// ---- Copies from the cartridge buffer into RDRAM -------------------------------

class ReadRomTest : public GuestMemoryTest {
protected:
    // The cartridge buffer belongs to the process, so it is emptied for whichever test runs next.
    void TearDown() override { recomp::replace_rom_image({}); }
};

TEST_F(ReadRomTest, BytesLandInGuestOrderSoAWordLoadReadsThemBigEndian) {
    auto image = make_cartridge(0x2000, kName, 9);
    image[0x1000] = 0x12;
    image[0x1001] = 0x34;
    image[0x1002] = 0x56;
    image[0x1003] = 0x78;
    recomp::replace_rom_image(image);
    // Cartridge address 0x10001000 less the base 0x10000000 is offset 0x1000, where the four
    // marked bytes are; guest address 0x80000400 is RDRAM offset 0x400.
    EXPECT_EQ(recomp::read_rom_into_rdram(rdram, 0xFFFFFFFF80000400ull, 0x10001000, 4), 4u);
    EXPECT_EQ(load_u32(rdram, 0x80000400), 0x12345678u);
    EXPECT_EQ(guest_byte(0x400), 0x12);
    EXPECT_EQ(guest_byte(0x403), 0x78);
}

TEST_F(ReadRomTest, NeverReadsPastTheCartridgeBuffer) {
    struct Case {
        const char* what;
        std::size_t image_size;
        uint32_t cart_address;
        std::size_t count;
        std::size_t copied;
    };
    // The count is cut to what the image holds from the offset on: 0x1010 - 0x1000 leaves 0x10
    // bytes of the 0x100000 asked for. An offset equal to the size leaves none. An address below
    // the base copies nothing, although subtracting the base would wrap to a huge offset.
    const Case cases[] = {
        {"empty buffer", 0, 0x10001000, 0x100000, 0},
        {"short buffer: only what exists", 0x1010, 0x10001000, 0x100000, 0x10},
        {"start past the end", 0x1000, 0x10001000, 16, 0},
        {"below the cartridge base", 0x2000, 0x0FFFFFF0, 16, 0},
        {"inside", 0x2000, 0x10000000, 0x2000, 0x2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A known fill makes stray writes visible. It reaches past the largest copy and the 64
        // bytes checked behind it: 0x400 + 0x2000 + 0x40 = 0x2440.
        std::memset(rdram, 0xEE, 0x3000);
        auto image = make_cartridge(c.image_size, kName, 11);
        recomp::replace_rom_image(image);
        EXPECT_EQ(recomp::read_rom_into_rdram(rdram, 0xFFFFFFFF80000400ull, c.cart_address, c.count), c.copied);
        // Below the base the subtraction would wrap, so 0 stands in; that case copies nothing and
        // the comparison loop does not run.
        const std::size_t offset = c.cart_address >= 0x10000000 ? c.cart_address - 0x10000000 : 0;
        for (std::size_t i = 0; i < c.copied; ++i) ASSERT_EQ(guest_byte(0x400 + i), image[offset + i]) << i;
        // Nothing beyond the copied bytes changed.
        for (std::size_t i = c.copied; i < c.copied + 64; ++i) ASSERT_EQ(guest_byte(0x400 + i), 0xEE) << i;
    }
}

}  // namespace
