// The PC OPTIONS natives on the real guest reservation, against the test
// cartridge's pause menus and game routines (its heap, string pool, row
// lookup and registration, screen switch), called through their callers at
// the game's addresses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "guest_memory_fixture.h"
#include "menu_test_support.h"
#include "runtime/layout/game_addresses.h"
#include "testcart/testcart_layout.h"
#include "testcart/testcart_menu.h"

namespace {
using namespace qova::kelvane::recomp;
using namespace game_addresses::pc_menu;
namespace tm = testcart::menu;

// Runs the natives against menus that the test cartridge builds in guest memory. Building a menu
// makes its caller graft PC OPTIONS rows into it from one heap block; selecting entry 912 opens
// the options on the game's own rows, BACK on Root puts those rows back, and closing the menu
// unlinks and frees the block. The cartridge counts allocations, frees and teardown steps in guest
// memory, and the tests read these counters beside byte copies of the node area. Native state
// outlives a menu, so SetUp has to clear it first.
class PcOptionsNatives : public GuestMemoryTest {
protected:
    // Some tests call this again inside their loops to get a fresh guest and a forgotten graft for
    // each case, so it must work more than once in one test.
    void SetUp() override {
        GuestMemoryTest::SetUp();
        menu_test::reset_menu_world();
        tm::register_menu_functions();
        std::memset(&ctx, 0, sizeof(ctx));
        // Has to come after the memset, which would wipe the floating-point mode again. The stack
        // pointer below is needed by guest routines that the natives call.
        set_fr1(&ctx);
        set_gpr_u32(&ctx, guest_reg::sp, 0x803F0000u);
        store_u8(rdram, game_addresses::kInLevelByte, 1);
    }

    uint32_t word(uint32_t a) { return load_u32(rdram, a); }
    uint16_t half(uint32_t a) { return load_u16(rdram, a); }
    // The cartridge keeps its counts in guest memory; the offset picks one of them.
    uint32_t counter(uint32_t offset) { return word(testcart::kMenuCounters + offset); }
    // Reads through load_u8 like guest code would, and stops at the limit so that a text without
    // its NUL can't run on.
    std::string text(uint32_t a, uint32_t limit = 200) {
        std::string s;
        for (uint32_t i = 0; i < limit; ++i) {
            const char c = static_cast<char>(load_u8(rdram, a + i));
            if (c == '\0') break;
            s += c;
        }
        return s;
    }
    uint32_t find(uint32_t menu, uint32_t id) { return pc_options_find_widget(rdram, &ctx, menu, id); }
    // A row's text node lies two levels down, as the first child of its first child. A row without
    // those links has no text to read or mark.
    uint32_t text_node(uint32_t row) { return word(word(row + kNodeFirstChild) + kNodeFirstChild); }
    std::string row_text(uint32_t row) { return text(word(text_node(row) + kNodeText)); }
    // Copies the raw storage for comparing before with after, not for reading values. Guest
    // address 0x80300000, for example, is offset 0x300000 in rdram.
    std::vector<uint8_t> bytes(uint32_t from, uint32_t size) {
        std::vector<uint8_t> out(size);
        std::memcpy(out.data(), rdram + (from - 0x80000000u), size);
        return out;
    }
    // Builds the variant A menu (with its entry) and closes it again: the
    // game's rows without a graft.
    void built_and_closed_a() {
        tm::build_menu_a(rdram, &ctx);
        tm::close_menu_a(rdram, &ctx);
        // Zero live blocks shows the graft is gone, while the allocation counter keeps the one
        // block that was taken.
        ASSERT_EQ(counter(tm::kLiveBlocks), 0u);
    }
    void built_and_closed_b() {
        tm::build_menu_b(rdram, &ctx);
        tm::close_menu_b(rdram, &ctx);
        ASSERT_EQ(counter(tm::kLiveBlocks), 0u);
    }

    GuestContext ctx;
};

TEST_F(PcOptionsNatives, VariantAInsertOpenRingAndBackRestoreTheRowsExactly) {
    tm::build_menu_a(rdram, &ctx);
    // The build itself calls the insert native, so the graft already exists here.
    const PcOptionsGuestState state = pc_options_guest_state();
    ASSERT_NE(state.block, 0u);
    EXPECT_EQ(counter(tm::kLiveBlocks), 1u);
    const uint32_t entry = find(testcart::kMenuObjectA, 912);
    ASSERT_EQ(entry, state.entry_row);
    // The game's registration makes the entry's row; what hangs below it comes from the allocated
    // block.
    EXPECT_EQ(word(entry + kNodeFirstChild), state.block);
    EXPECT_EQ(row_text(entry), "PC OPTIONS");
    // The entry goes between 896 and 893, and both neighbours must point to it, or the cursor
    // would skip it in one direction.
    EXPECT_EQ(word(tm::row_node('A', 896) + kNodeDown), entry);
    EXPECT_EQ(word(tm::row_node('A', 893) + kNodeUp), entry);
    // The rows below the entry move down by one line of 15 to make room: 88 becomes 103 and 118
    // becomes 133.
    EXPECT_EQ(half(tm::row_node('A', 893) + kNodeRowY), 88 + 15);
    EXPECT_EQ(half(tm::row_node('A', 895) + kNodeRowY), 118 + 15);

    // Building the menu again without closing it changes nothing.
    pc_options_insert_entry(rdram, &ctx, testcart::kMenuObjectA);
    EXPECT_EQ(pc_options_guest_state().block, state.block);
    EXPECT_EQ(counter(tm::kLiveBlocks), 1u);

    // Taken with the entry grafted but PC OPTIONS closed. BACK on Root must return to exactly this
    // state, not to the menu without the entry.
    const auto before = bytes(testcart::kMenuNodesA, 0x1000);
    const auto registered_before = bytes(testcart::kRegisteredRows, 0x100);
    ASSERT_EQ(pc_options_select(rdram, &ctx, 912), 1u);
    EXPECT_TRUE(pc_options_guest_state().open);
    // Ids in screen order. The game's own rows are borrowed for the six menu rows, so 887 is row 0
    // whatever the page shows, and the entry 912 serves as row 3.
    const uint32_t ids[6] = {887, 892, 896, 912, 893, 895};
    const uint16_t offsets[6] = {0, 15, 31, 45, 60, 75};
    const char* labels[6] = {"DISPLAY OPTIONS", "CONTROLS", "INPUT DEVICES", "MODELS: CALIBRATED", "VR", "BACK"};
    for (int r = 0; r < 6; ++r) {
        const uint32_t row = find(testcart::kMenuObjectA, ids[r]);
        EXPECT_EQ(half(row + kNodeRowY), offsets[r]) << ids[r];
        EXPECT_EQ(row_text(row), labels[r]);
        // Adding 5 modulo 6 is one step up, so row 0 goes up to row 5 and row 5 goes down to row
        // 0.
        EXPECT_EQ(word(row + kNodeDown), find(testcart::kMenuObjectA, ids[(r + 1) % 6]));  // a ring
        EXPECT_EQ(word(row + kNodeUp), find(testcart::kMenuObjectA, ids[(r + 5) % 6]));
        EXPECT_EQ(half(text_node(row) + kNodeTextX), 6);
        EXPECT_EQ(half(text_node(row) + kNodeTextWidth), 168);
    }
    // Game rows that the menu does not use are moved to 300, well away from the 0 to 75 its six
    // rows take.
    for (uint32_t id : {885u, 888u, 890u, 894u}) EXPECT_EQ(half(find(testcart::kMenuObjectA, id) + kNodeRowY), 300);

    // A page and back: the rows follow; BACK on Root restores the game's rows.
    ASSERT_EQ(pc_options_select(rdram, &ctx, 887), 1u);  // DISPLAY OPTIONS
    EXPECT_EQ(row_text(find(testcart::kMenuObjectA, 887)), "RESOLUTION: 960X720");
    EXPECT_EQ(pc_options_back(rdram), 1u);
    EXPECT_EQ(row_text(find(testcart::kMenuObjectA, 887)), "DISPLAY OPTIONS");
    EXPECT_EQ(pc_options_select(rdram, &ctx, 895), 1u);  // BACK on Root
    EXPECT_FALSE(pc_options_guest_state().open);
    // The whole node area is compared, so a link, position or text pointer that was not put back
    // fails here even if no label shows it.
    EXPECT_EQ(bytes(testcart::kMenuNodesA, 0x1000), before);
    EXPECT_EQ(bytes(testcart::kRegisteredRows, 0x100), registered_before);
    EXPECT_EQ(text(state.block + 184), "PC OPTIONS");
    EXPECT_EQ(pc_options_back(rdram), 0u);  // closed: the game's own back
    // A result of 0 leaves the selection to the game: with PC OPTIONS closed, 887 is again the
    // game's own row.
    EXPECT_EQ(pc_options_select(rdram, &ctx, 887), 0u);
}

// Closes the menu while PC OPTIONS is still open, so the close has to restore the borrowed rows as
// well as free the block.
TEST_F(PcOptionsNatives, CloseUnlinksTheGraftBeforeItIsFreed) {
    tm::build_menu_a(rdram, &ctx);
    ASSERT_EQ(pc_options_select(rdram, &ctx, 912), 1u);
    tm::close_menu_a(rdram, &ctx);  // the game's teardown walks K's children afterwards
    EXPECT_EQ(pc_options_guest_state().block, 0u);
    EXPECT_EQ(counter(tm::kLiveBlocks), 0u);
    EXPECT_EQ(counter(tm::kBadFrees), 0u);
    EXPECT_EQ(counter(tm::kFreedNodesReached), 0u);
    // One teardown shows that the walk over the children really ran; without it, zero freed nodes
    // reached would prove nothing.
    EXPECT_EQ(counter(tm::kTeardowns), 1u);
    uint32_t node = word(testcart::kMenuNodesA + kNodeFirstChild);
    // The limit of 64 ends the walk if broken links form a loop, so the test fails or finishes but
    // never hangs.
    for (int i = 0; node != 0 && i < 64; ++i, node = word(node + kNodeNext))
        EXPECT_TRUE(node < testcart::kHeapBase || node >= testcart::kHeapBase + 0x5000) << std::hex << node;
    // The restored menu can take the graft again.
    tm::build_menu_a(rdram, &ctx);
    // The second graft works only if the first close cleared the remembered block; a kept one
    // would make the insert do nothing.
    EXPECT_EQ(counter(tm::kLiveBlocks), 1u);
    tm::close_menu_a(rdram, &ctx);
    EXPECT_EQ(counter(tm::kLiveBlocks), 0u);
    EXPECT_EQ(counter(tm::kFreedNodesReached), 0u);
}

TEST_F(PcOptionsNatives, VariantBGraftsThreeEntriesAndFreesOneBlock) {
    GuestContext caller = ctx;
    set_gpr_u32(&ctx, guest_reg::a0, 0x11111111u);
    set_gpr_u32(&ctx, guest_reg::v0, 0x22222222u);
    caller = ctx;
    // This native gets no menu argument and finds the menu through guest pointers, so it must cope
    // with being called before there is one.
    pc_options_insert_entry_with_rows(rdram, &ctx);
    EXPECT_EQ(pc_options_guest_state().block, 0u);  // no menu B built yet: P is 0
    tm::build_menu_b(rdram, &ctx);
    const PcOptionsGuestState state = pc_options_guest_state();
    ASSERT_NE(state.block, 0u);
    EXPECT_EQ(state.variant, 1u);
    EXPECT_EQ(counter(tm::kLiveBlocks), 1u);
    uint32_t rows[3];
    for (uint32_t j = 0; j < 3; ++j) {
        rows[j] = find(testcart::kMenuObjectB, 912 + j);
        ASSERT_NE(rows[j], 0u);
        // The three rows share one allocation at offsets 0, 384 and 768, so a single free releases
        // them all.
        EXPECT_EQ(word(rows[j] + kNodeFirstChild), state.block + 384 * j);
    }
    // Only the first entry is shown while PC OPTIONS is closed; the second waits at 300 until it
    // is needed as a menu row.
    EXPECT_EQ(half(state.block + 384 + kNodeRowY), 300);
    EXPECT_EQ(word(tm::row_node('B', 83) + kNodeDown), rows[0]);
    EXPECT_EQ(word(tm::row_node('B', 80) + kNodeUp), rows[0]);

    // Marker values make a lost register visible. The copy is taken after they are set, so it
    // holds what the caller expects to find again.
    set_gpr_u32(&ctx, guest_reg::a0, 0x11111111u);
    set_gpr_u32(&ctx, guest_reg::v0, 0x22222222u);
    caller = ctx;
    // The native calls guest routines that change registers, and the calling code does not expect
    // that, so the full register set is compared afterwards.
    EXPECT_EQ(pc_options_select_with_rows(rdram, &ctx, 912), 1u);
    EXPECT_EQ(std::memcmp(ctx.gpr, caller.gpr, sizeof(ctx.gpr)), 0);  // the caller's registers kept
    EXPECT_EQ(row_text(rows[0]), "INPUT DEVICES");  // menu row 2 of variant B is 912
    // Rows 912, 913 and 914 serve as menu rows 2, 3 and 4 here, so the last of them is VR.
    EXPECT_EQ(row_text(rows[2]), "VR");
    pc_options_close_with_rows(rdram, &ctx);
    EXPECT_EQ(std::memcmp(ctx.gpr, caller.gpr, sizeof(ctx.gpr)), 0);
    // All three registered rows outlive the block, so each must drop its pointer before the block
    // is freed.
    for (uint32_t j = 0; j < 3; ++j) EXPECT_EQ(word(rows[j] + kNodeFirstChild), 0u);
    EXPECT_EQ(counter(tm::kLiveBlocks), 0u);
    EXPECT_EQ(counter(tm::kBadFrees), 0u);
    tm::close_menu_b(rdram, &ctx);  // the game's close, after the native already ran: nothing more to free
    EXPECT_EQ(counter(tm::kBadFrees), 0u);
    EXPECT_EQ(counter(tm::kFreedNodesReached), 0u);
}

TEST_F(PcOptionsNatives, AMenuWithoutRow893GetsNoEntry) {
    built_and_closed_a();
    // The entry is placed above row 893. Giving that row another id takes the place away while the
    // rest of the menu stays valid.
    store_u16(rdram, tm::row_node('A', 893) + kNodeId, 999);
    const auto before = bytes(testcart::kMenuNodesA, 0x1000);
    pc_options_insert_entry(rdram, &ctx, testcart::kMenuObjectA);
    EXPECT_EQ(pc_options_guest_state().block, 0u);
    // The one allocation is from the build above; the refused insert must not add a second.
    EXPECT_EQ(counter(tm::kAllocations), 1u);
    EXPECT_EQ(bytes(testcart::kMenuNodesA, 0x1000), before);
}

TEST_F(PcOptionsNatives, StalePointersChangeNothing) {
    struct Pointer {
        const char* name;
        char variant;
        // A function and not an address, because some of these words are found only by following
        // pointers in a menu that has been built.
        uint32_t (*where)(uint8_t*);  // the guest word that holds the pointer
    };
    const Pointer pointers[] = {
        {"K", 'A', [](uint8_t*) { return tm::row_node('A', 887) + kNodeParent; }},
        {"X", 'A', [](uint8_t*) { return tm::row_node('A', 887) + kNodeFirstChild; }},
        {"Y", 'A', [](uint8_t* r) { return load_u32(r, tm::row_node('A', 887) + kNodeFirstChild) + kNodeFirstChild; }},
        {"Z", 'A', [](uint8_t* r) {
             // Follows two first-child links from row 887 and returns the address of that node's
             // next link.
             return load_u32(r, load_u32(r, tm::row_node('A', 887) + kNodeFirstChild) + kNodeFirstChild) + kNodeNext;
         }},
        {"row", 'A', [](uint8_t*) { return tm::row_node('A', 892) + kNodeNext; }},  // the chain to 896 and on
        {"K", 'B', [](uint8_t*) { return tm::row_node('B', 87) + kNodeParent; }},
        {"X", 'B', [](uint8_t*) { return tm::row_node('B', 87) + kNodeFirstChild; }},
        {"Y", 'B', [](uint8_t* r) { return load_u32(r, tm::row_node('B', 87) + kNodeFirstChild) + kNodeFirstChild; }},
        {"P", 'B', [](uint8_t*) { return kVariantBScreenWord; }},
        {"menu", 'B', [](uint8_t*) { return testcart::kMenuScreenRecordB + kVariantBMenuOffset; }},
    };
    for (const Pointer& p : pointers) {
        // Three ways to be unusable: the first address past the 8 MB of RDRAM, one whose word
        // would run over its end, and one well inside but not aligned to four bytes.
        for (uint32_t stale : {0x80800000u, 0x807FFFFEu, 0x80100002u}) {
            SetUp();
            if (p.variant == 'A') built_and_closed_a(); else built_and_closed_b();
            store_u32(rdram, p.where(rdram), stale);
            // Copied after the bad pointer is stored, so that the pointer itself does not count as
            // a change.
            const auto before = bytes(testcart::kMenuBase, 0x10000);
            const uint32_t allocations = counter(tm::kAllocations);
            if (p.variant == 'A') {
                pc_options_insert_entry(rdram, &ctx, testcart::kMenuObjectA);
            } else {
                pc_options_insert_entry_with_rows(rdram, &ctx);
            }
            EXPECT_EQ(pc_options_guest_state().block, 0u) << p.variant << " " << p.name << " " << std::hex << stale;
            // All pointers have to be checked before the heap is used; otherwise a refused insert
            // would leave a block that nobody frees.
            EXPECT_EQ(counter(tm::kAllocations), allocations) << p.variant << " " << p.name;
            // Compared inside EXPECT_TRUE so that a failure does not print two 64 KB vectors.
            EXPECT_TRUE(bytes(testcart::kMenuBase, 0x10000) == before) << p.variant << " " << p.name << " " << std::hex << stale;
        }
    }
}

TEST_F(PcOptionsNatives, StaleRowsKeepTheMenuClosed) {
    tm::build_menu_a(rdram, &ctx);
    store_u32(rdram, tm::row_node('A', 894) + kNodeFirstChild, 0x807FFFFEu);  // its item: not a node
    const auto before = bytes(testcart::kMenuNodesA, 0x1000);
    // 894 is not a menu row: it opens, its record has no text node.
    ASSERT_EQ(pc_options_select(rdram, &ctx, 912), 1u);
    // Back on Root closes the menu, and the bytes must match again, including the bad pointer,
    // which is not repaired.
    pc_options_back(rdram);
    EXPECT_EQ(bytes(testcart::kMenuNodesA, 0x1000), before);
    // A menu row without a text node: the menu stays closed, nothing changes.
    store_u32(rdram, tm::row_node('A', 892) + kNodeFirstChild, 0x80800000u);
    const auto stale = bytes(testcart::kMenuNodesA, 0x1000);
    EXPECT_EQ(pc_options_select(rdram, &ctx, 912), 0u);
    EXPECT_FALSE(pc_options_guest_state().open);
    // Row 887 comes before 892 in the menu, so a native that wrote rows while still checking them
    // would leave 887 changed here.
    EXPECT_EQ(bytes(testcart::kMenuNodesA, 0x1000), stale);
}

TEST_F(PcOptionsNatives, RefreshFollowsACaptureWithoutAGameEvent) {
    tm::build_menu_a(rdram, &ctx);
    ASSERT_EQ(pc_options_select(rdram, &ctx, 912), 1u);
    // The ids stand for row positions: 892 is row 1, 893 is row 4 and 887 is row 0 of whatever
    // page is shown.
    pc_options_select(rdram, &ctx, 892);  // CONTROLS
    pc_options_select(rdram, &ctx, 893);  // KEYBOARD SETUP
    pc_options_select(rdram, &ctx, 887);  // FIRE
    pc_options_select(rdram, &ctx, 892);  // PRIMARY
    const uint32_t primary = find(testcart::kMenuObjectA, 892);
    EXPECT_EQ(row_text(primary), "RELEASE ALL INPUTS");
    pc_options_refresh(rdram);
    update_binding_capture(true, true);
    // The capture moved on in the host, but the guest's text stays as it was until the next
    // refresh draws it.
    EXPECT_EQ(row_text(primary), "RELEASE ALL INPUTS");
    pc_options_refresh(rdram);
    EXPECT_EQ(row_text(primary), "PRESS KEY / ESC CANCEL");
    const auto drawn = bytes(testcart::kMenuNodesA, 0x1000);
    pc_options_refresh(rdram);  // unchanged: nothing is redrawn
    EXPECT_EQ(bytes(testcart::kMenuNodesA, 0x1000), drawn);
    tm::close_menu_a(rdram, &ctx);
    EXPECT_NE(binding_capture_status().step, BindingCaptureStep::AwaitInput);  // closing cancels the capture
}

TEST_F(PcOptionsNatives, MarkCursorPrefixesTheFocusedRowOnly) {
    tm::build_menu_a(rdram, &ctx);
    const uint32_t focus = tm::row_node('A', 888);
    // The focused row is found through the list record: its index picks an entry, and that entry
    // names the row. With index 0 the first entry is used.
    store_u32(rdram, testcart::kMenuListRecord + kListIndexOffset, 0);
    store_u32(rdram, testcart::kMenuListRecord + kListEntriesOffset, testcart::kMenuListEntries);
    store_u32(rdram, testcart::kMenuListEntries + kListEntryRowOffset, focus);
    const uint32_t node = text_node(focus);
    const uint32_t original = word(node + kNodeText);  // "CONTROLS"
    // The mark goes into a new string from the game's pool, because the original text is shared
    // with the row and would gain another prefix on each draw.
    const uint32_t marked = pc_options_mark_cursor(rdram, &ctx, node, original);
    ASSERT_NE(marked, original);
    EXPECT_EQ(text(marked), "> CONTROLS");
    EXPECT_EQ(counter(tm::kPoolUsed), 12u);  // k + 3 = 11 bytes, the pool rounds to words
    EXPECT_EQ(text(original), "CONTROLS");    // the text as it stands
    // Another row, no pause, a text of 125 characters or an empty one: unchanged.
    EXPECT_EQ(pc_options_mark_cursor(rdram, &ctx, text_node(tm::row_node('A', 887)), original), original);
    // 125 characters are one case that is left unmarked. The text at 0x80300200 is the empty one.
    const uint32_t long_text = 0x80300000u;
    for (uint32_t i = 0; i < 125; ++i) store_u8(rdram, long_text + i, 'X');
    EXPECT_EQ(pc_options_mark_cursor(rdram, &ctx, node, long_text), long_text);
    EXPECT_EQ(pc_options_mark_cursor(rdram, &ctx, node, 0x80300200u), 0x80300200u);
    // A text at the very end of RDRAM without its NUL: left alone, never read past the end.
    for (uint32_t a = 0x807FFFF8u; a < 0x80800000u; ++a) store_u8(rdram, a, 'E');
    // Eight bytes up to the end of RDRAM are filled, so the search for a NUL has to stop at the
    // boundary; the next line repeats it from the very last byte.
    EXPECT_EQ(pc_options_mark_cursor(rdram, &ctx, node, 0x807FFFF8u), 0x807FFFF8u);
    EXPECT_EQ(pc_options_mark_cursor(rdram, &ctx, node, 0x807FFFFFu), 0x807FFFFFu);
    store_u32(rdram, game_addresses::kPauseWord, 0);
    EXPECT_EQ(pc_options_mark_cursor(rdram, &ctx, node, original), original);
    // Stale list pointers: unchanged.
    store_u32(rdram, game_addresses::kPauseWord, 1);
    // The pause word is set again just before. Left at 0, it would explain the unchanged text by
    // itself and the pointers would not be tested.
    for (uint32_t stale : {0x80800000u, 0x807FFFFEu, 0x80100002u}) {
        store_u32(rdram, game_addresses::kMenuListWord, stale);
        EXPECT_EQ(pc_options_mark_cursor(rdram, &ctx, node, original), original);
    }
}

// The grafted rows are marked as the game's own are: the mark reaches the
// focused row from its text node through the rows the registration made,
// before PC OPTIONS opens and on each of its rows the graft holds.
TEST_F(PcOptionsNatives, MarkCursorReachesTheGraftedRows) {
    struct Case {
        char variant;
        bool open;
        uint32_t id;
        const char* marked;
    };
    const Case cases[] = {
        {'A', false, 912, "> PC OPTIONS"},
        {'A', true, 912, "> MODELS: CALIBRATED"},
        {'A', true, 887, "> DISPLAY OPTIONS"},  // a game row borrowed by PC OPTIONS
        {'B', false, 912, "> PC OPTIONS"},
        {'B', true, 912, "> INPUT DEVICES"},
        {'B', true, 913, "> MODELS: CALIBRATED"},
        {'B', true, 914, "> VR"},
    };
    for (const Case& c : cases) {
        SetUp();
        const uint32_t menu = c.variant == 'A' ? testcart::kMenuObjectA : testcart::kMenuObjectB;
        if (c.variant == 'A') tm::build_menu_a(rdram, &ctx); else tm::build_menu_b(rdram, &ctx);
        if (c.open) {
            // Variant B is opened through the native that takes the menu from guest pointers, as
            // its game code has no menu argument to pass.
            ASSERT_EQ(c.variant == 'A' ? pc_options_select(rdram, &ctx, 912)
                                       : pc_options_select_with_rows(rdram, &ctx, 912), 1u);
        }
        // Looked up after opening, when the row already carries its menu text: 912 shows MODELS in
        // variant A but INPUT DEVICES in variant B.
        const uint32_t focus = find(menu, c.id);
        ASSERT_NE(focus, 0u) << c.variant << c.id;
        store_u32(rdram, testcart::kMenuListRecord + kListIndexOffset, 0);
        store_u32(rdram, testcart::kMenuListRecord + kListEntriesOffset, testcart::kMenuListEntries);
        store_u32(rdram, testcart::kMenuListEntries + kListEntryRowOffset, focus);
        const uint32_t node = text_node(focus);
        const uint32_t original = word(node + kNodeText);
        EXPECT_EQ(text(pc_options_mark_cursor(rdram, &ctx, node, original)), c.marked) << c.variant << c.id;
        // Every other row of the menu stays unmarked.
        const uint32_t others[] = {887, 892, 896, 893, 87, 88, 80, 912, 913, 914};
        for (uint32_t id : others) {
            const uint32_t row = find(menu, id);
            // The list holds ids of both variants, so those the current menu lacks are skipped, as
            // are the focused row and rows without a text node.
            if (row == 0 || row == focus || text_node(row) == 0) continue;
            const uint32_t other = word(text_node(row) + kNodeText);
            EXPECT_EQ(pc_options_mark_cursor(rdram, &ctx, text_node(row), other), other) << c.variant << c.id << " " << id;
        }
    }
}

TEST_F(PcOptionsNatives, RestoreScreenSwitchesBackOnceTheMenuIsGone) {
    // The state word points to a record, and the screen number is kept inside that record, here
    // 57.
    store_u32(rdram, kScreenStateWord, testcart::kScreenRecord);
    store_u32(rdram, testcart::kScreenRecord + kScreenWordOffset, 57);
    store_u32(rdram, kLevelScreenWord, kPauseScreen);  // the pause is asked for, the screen busy
    store_u32(rdram, kScreenBusyWord, 1);
    pc_options_restore_screen(rdram, &ctx);  // remembers 57
    EXPECT_EQ(counter(tm::kScreenSwitches), 0u);
    tm::build_menu_a(rdram, &ctx);           // the pause screen is 52, the pause word set
    pc_options_restore_screen(rdram, &ctx);
    // No switch may happen while the pause menu is up, or it would be taken away from the player.
    EXPECT_EQ(counter(tm::kScreenSwitches), 0u);
    tm::close_menu_a(rdram, &ctx);
    pc_options_restore_screen(rdram, &ctx);
    // The menu is gone but the game is still on the pause screen, so this call switches back to
    // the remembered 57.
    EXPECT_EQ(counter(tm::kScreenSwitches), 1u);
    EXPECT_EQ(word(testcart::kScreenRecord + kScreenWordOffset), 57u);
    pc_options_restore_screen(rdram, &ctx);
    // The remembered screen is used once; a second call finds nothing to restore and leaves the
    // game's screen alone.
    EXPECT_EQ(counter(tm::kScreenSwitches), 1u);
    // A stale S: nothing remembered from it, nothing read past RDRAM.
    store_u32(rdram, kScreenStateWord, 0x807FFFFCu);
    // The pointer is aligned and inside RDRAM by itself, so the check has to cover the field it
    // leads to and not just the pointer.
    pc_options_restore_screen(rdram, &ctx);
    EXPECT_EQ(counter(tm::kScreenSwitches), 1u);
}

}  // namespace
