/*
 * Grafts a PC OPTIONS entry into one of two guest menus and, once it is chosen, shows the menu
 * model's six rows on that menu's own widgets. An insert call clones template nodes into a block
 * from the guest allocator and links them in; select and back pass choices to the model and
 * redraw; close puts the widgets back, unlinks the block and frees it. They share the record g,
 * where a nonzero block means inserted and a nonzero open means the option rows are showing.
 * Select does nothing useful before an insert, and a second insert does nothing until close has
 * run.
 */
#include "game/menu/pc_options_natives.h"

#include <cstring>

#include "game/menu/pc_options_model.h"
#include "options/binding_capture.h"
#include "runtime/layout/console_records.h"
#include "runtime/layout/game_addresses.h"
#include "runtime/lookup/guest_calls.h"

namespace qova::kelvane::recomp {
namespace {

using namespace game_addresses;
using namespace game_addresses::pc_menu;

constexpr uint32_t kRdramEnd = consoleos::kKseg0Base + kGuestRdramSize;
constexpr const char* kCallSource = "kelvane_native_pc_options";
constexpr int kCallLine = 97;

// The injected block: three nodes, then six 32-byte text slots.
constexpr uint32_t kEntryBlockSize = 384;
constexpr uint32_t kItemBytes = 68;
// The offsets must stay in step with the node sizes: 68 + 60 = 128, 128 + 56 = 184, and 184 + 6 *
// 32 = 376, which fits in the 384-byte block.
constexpr uint32_t kTextNodeOffset = 68;
constexpr uint32_t kTextNodeBytes = 60;
constexpr uint32_t kThirdNodeOffset = 128;
constexpr uint32_t kThirdNodeBytes = 56;
constexpr uint32_t kSlotOffset = 184;
constexpr uint32_t kSlotSize = 32;
constexpr uint32_t kNodeBytes = 60;  // every node field the natives touch lies below
constexpr uint32_t kEntryId = 912;
// The y given to widgets that must not be seen; the visible rows use 0 to 75.
constexpr uint16_t kHiddenOffset = 300;
constexpr uint32_t kChainLimit = 1024;  // a longer child chain is not a menu's
constexpr const char* kEntryText = "PC OPTIONS";

// One menu's widget table: ids lists the ten widgets taken over, and rows holds six indices into
// ids, top row first. With kVariantA, rows 0 to 5 are shown on widgets 887, 892, 896, 912, 893 and
// 895, and the other four stay hidden. The injected id 912 must be in both lists.
struct Variant {
    uint32_t ids[10];
    uint32_t rows[6];
};
constexpr Variant kVariantA = {{887, 892, 885, 888, 890, 896, 912, 893, 894, 895}, {0, 1, 5, 6, 7, 9}};
constexpr Variant kVariantB = {{87, 88, 89, 85, 81, 83, 912, 913, 914, 80}, {0, 1, 6, 7, 8, 9}};
constexpr uint16_t kMenuRowOffsets[6] = {0, 15, 31, 45, 60, 75};

// The values open_menu() overwrites on one widget, kept so that leave() can write them back. A
// text_node of 0 means the widget has no usable text node, and the three text fields then hold
// nothing.
struct SavedRow {
    uint32_t id = 0;
    uint32_t row = 0;
    uint32_t text_node = 0;
    uint32_t text = 0;
    uint32_t up = 0;
    uint32_t down = 0;
    uint16_t y = 0;
    uint16_t text_x = 0;
    uint16_t text_width = 0;
};

struct GuestMenuState {
    uint32_t open = 0;
    // 0 for the single-entry menu, 1 for the one with two extra rows. It must agree with tables,
    // and close puts it back to 0.
    uint32_t variant = 0;
    uint32_t block = 0;
    uint32_t entry_row = 0;
    uint32_t menu_object = 0;
    uint32_t entry_rows[3] = {};
    uint32_t container = 0;  // K, whose child chain holds the injected items
    // How many 384-byte entries block holds, 1 or 3; is_injected() relies on it.
    uint32_t block_entries = 0;
    const Variant* tables = &kVariantA;
    SavedRow saved[10];
    uint64_t last_hash = 0;
    uint32_t remembered_screen = 0;
    // A separate flag, because 0 is a possible value of remembered_screen and has its own
    // handling.
    uint32_t remembered = 0;
};
// The grafted menu's state, kept between the menu natives the generated code calls (C ABI).
GuestMenuState g;

// [address, address + bytes) lies inside RDRAM through KSEG0, 4-aligned when asked.
bool in_rdram(uint32_t address, uint32_t bytes, bool aligned = true) {
    // The range test comes first so that the subtraction below cannot wrap, and the sum is taken
    // in 64 bits so that a large size cannot wrap either. A range ending exactly at the end of
    // RDRAM passes.
    if (address < consoleos::kKseg0Base || address >= kRdramEnd) return false;
    if (aligned && (address & 3u) != 0) return false;
    return uint64_t(address - consoleos::kKseg0Base) + bytes <= kGuestRdramSize;
}
bool node_ok(uint32_t node, uint32_t bytes = kNodeBytes) { return node != 0 && in_rdram(node, bytes); }

uint32_t word(uint8_t* rdram, uint32_t a) { return load_u32(rdram, a); }
uint16_t half(uint8_t* rdram, uint32_t a) { return load_u16(rdram, a); }

// Copies the caller's context and puts it back, so that a game call leaves
// the caller's registers as they were.
class ContextKeeper {
public:
    explicit ContextKeeper(GuestContext* ctx) : ctx_(ctx) {
        // odd_fpr is kept as a byte offset from the start of the context, and the destructor
        // rebuilds the pointer from it after the copy back.
        const auto odd = reinterpret_cast<uint8_t*>(ctx->odd_fpr) - reinterpret_cast<uint8_t*>(ctx);
        std::memcpy(&saved_, ctx, sizeof(GuestContext));
        odd_offset_ = odd;
    }
    // Every register goes back, v0 included, so a game call's result must be read into a host
    // variable before the keeper's scope ends.
    ~ContextKeeper() {
        std::memcpy(ctx_, &saved_, sizeof(GuestContext));
        ctx_->odd_fpr = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(ctx_) + odd_offset_);
    }
    ContextKeeper(const ContextKeeper&) = delete;
    ContextKeeper& operator=(const ContextKeeper&) = delete;

private:
    GuestContext* ctx_;
    GuestContext saved_;
    std::ptrdiff_t odd_offset_ = 0;
};

// Overwrites a0 and a1 and whatever else the game function changes, and restores none of it;
// callers that must preserve registers hold a ContextKeeper around it.
uint32_t call_game(uint8_t* rdram, GuestContext* ctx, uint32_t function, uint32_t a0v, uint32_t a1v = 0) {
    set_gpr_u32(ctx, guest_reg::a0, a0v);
    set_gpr_u32(ctx, guest_reg::a1, a1v);
    resolve_indirect_call(rdram, ctx, function, kCallSource, kCallLine)(rdram, ctx);
    return gpr_u32(ctx, guest_reg::v0);
}

// A looked-up row that can be used: its id's lookup result, tested.
uint32_t find_row(uint8_t* rdram, GuestContext* ctx, uint32_t id) {
    const uint32_t row = pc_options_find_widget(rdram, ctx, g.menu_object, id);
    return node_ok(row) ? row : 0;
}

void shift_widget(uint8_t* rdram, GuestContext* ctx, uint32_t id, int delta) {
    const uint32_t row = find_row(rdram, ctx, id);
    if (row == 0) return;
    // The sum is cut to 16 bits, so a negative delta also works through wrap-around.
    store_u16(rdram, row + kNodeRowY, static_cast<uint16_t>(half(rdram, row + kNodeRowY) + delta));
}

void write_text(uint8_t* rdram, uint32_t address, const char* text) {
    if (!in_rdram(address, kSlotSize, false)) return;
    const std::size_t length = std::strlen(text);
    for (uint32_t i = 0; i < kSlotSize; ++i) {
        // All 32 bytes are written, so no tail of a longer earlier text remains and byte 31 is
        // zero whatever the length. "PC OPTIONS" gives 10 characters and 22 zeros.
        const char c = i < 31 && i < length ? text[i] : '\0';
        store_u8(rdram, address + i, static_cast<uint8_t>(c));
    }
}

void copy_guest_words(uint8_t* rdram, uint32_t destination, uint32_t source, uint32_t bytes) {
    // The size is rounded up to whole words: 68 bytes are 17 words.
    for (uint32_t i = 0; i < (bytes + 3) / 4; ++i) store_u32(rdram, destination + 4 * i, word(rdram, source + 4 * i));
}

// The text node of a row: two first-child links, each tested; 0 when either fails.
uint32_t text_node_of(uint8_t* rdram, uint32_t row) {
    const uint32_t item = word(rdram, row + kNodeFirstChild);
    if (!node_ok(item)) return 0;
    const uint32_t text = word(rdram, item + kNodeFirstChild);
    return node_ok(text) ? text : 0;
}

// Matches the first node of each entry only, at block, block + 384 and block + 768. The text and
// third nodes hang below those and are not direct children of K.
bool is_injected(uint32_t node) {
    if (g.block == 0) return false;
    for (uint32_t j = 0; j < g.block_entries; ++j)
        if (node == g.block + kEntryBlockSize * j) return true;
    return false;
}

// Appends `node` at the end of K's children; false when the chain cannot be walked.
bool append_child(uint8_t* rdram, uint32_t container, uint32_t node) {
    uint32_t last = word(rdram, container + kNodeFirstChild);
    if (last == 0) {
        store_u32(rdram, container + kNodeFirstChild, node);
        return true;
    }
    // The walk is bounded and each node is tested before its link is read, so a looping or broken
    // chain ends in false with nothing written.
    for (uint32_t steps = 0; steps < kChainLimit; ++steps) {
        if (!node_ok(last)) return false;
        const uint32_t next = word(rdram, last + kNodeNext);
        if (next == 0) {
            store_u32(rdram, last + kNodeNext, node);
            return true;
        }
        last = next;
    }
    return false;
}

// Takes every injected node that is still in K's child chain out of it, so
// that the game's close code, which walks those children after the native,
// never reaches the freed block.
void unlink_injected(uint8_t* rdram) {
    const uint32_t container = g.container;
    if (!node_ok(container)) return;
    uint32_t previous = 0;
    uint32_t node = word(rdram, container + kNodeFirstChild);
    for (uint32_t steps = 0; node != 0 && steps < kChainLimit; ++steps) {
        if (!node_ok(node)) return;
        // The link is read before any unlinking, since the walk must go on from the node's old
        // successor.
        const uint32_t next = word(rdram, node + kNodeNext);
        if (is_injected(node)) {
            // previous stays where it is after a removal, so several injected nodes in a row are
            // all bridged. With A, D1, D2, B the writes are A to D2 and then A to B.
            store_u32(rdram, (previous == 0 ? container + kNodeFirstChild : previous + kNodeNext), next);
        } else {
            previous = node;
        }
        node = next;
    }
}

// Steps 6 to 10 of an entry: the three nodes cloned into D, patched and
// appended to K. False when K's chain could not be walked.
struct Template {
    // x is the row's first child, y the first child of x, z the sibling after y, and k the row's
    // parent. The first three are cloned; k receives the clone.
    uint32_t x, y, z, k;
};
bool build_entry(uint8_t* rdram, const Template& t, uint32_t d, uint32_t id, uint16_t y, uint32_t up, uint32_t down,
                 int text_shift, const char* text) {
    copy_guest_words(rdram, d, t.x, kItemBytes);
    copy_guest_words(rdram, d + kTextNodeOffset, t.y, kTextNodeBytes);
    copy_guest_words(rdram, d + kThirdNodeOffset, t.z, kThirdNodeBytes);
    store_u32(rdram, d + kNodeParent, t.k);
    // The clone still carries the template's links, so each must be replaced. Next has to be 0
    // before append_child(), or the end of K's chain would run on into the template's siblings.
    store_u32(rdram, d + kNodeNext, 0);
    store_u32(rdram, d + kNodeFirstChild, d + kTextNodeOffset);
    store_u16(rdram, d + kNodeId, static_cast<uint16_t>(id));
    store_u16(rdram, d + kNodeRowY, y);
    store_u32(rdram, d + kNodeUp, up);
    store_u32(rdram, d + kNodeDown, down);
    store_u32(rdram, d + kNodeWord52, 0);
    store_u32(rdram, d + kNodeText, 0);
    const uint32_t tn = d + kTextNodeOffset;
    store_u32(rdram, tn + kNodeParent, d);
    // The text node and the third node become siblings under D, which mirrors the template's shape
    // inside one block that a single free releases.
    store_u32(rdram, tn + kNodeNext, d + kThirdNodeOffset);
    store_u32(rdram, tn + kNodeFirstChild, 0);
    store_u16(rdram, tn + kNodeId, kNoId);
    store_u16(rdram, tn + kNodeTextX, static_cast<uint16_t>(half(rdram, tn + kNodeTextX) + text_shift));
    store_u32(rdram, tn + kNodeWord52, 0);
    // The entry's text lives in slot 0, the same slot that draw_row() uses for row 0 while the
    // options are open.
    store_u32(rdram, tn + kNodeText, d + kSlotOffset);
    const uint32_t third = d + kThirdNodeOffset;
    store_u32(rdram, third + kNodeParent, d);
    store_u32(rdram, third + kNodeNext, 0);
    store_u32(rdram, third + kNodeFirstChild, 0);
    store_u16(rdram, third + kNodeId, kNoId);
    write_text(rdram, d + kSlotOffset, text);
    return append_child(rdram, t.k, d);
}

// X, Y, Z and K of a template row, each tested; false when any fails.
bool template_of(uint8_t* rdram, uint32_t row, Template& t) {
    t.x = word(rdram, row + kNodeFirstChild);
    if (!node_ok(t.x, kItemBytes)) return false;
    t.y = word(rdram, t.x + kNodeFirstChild);
    if (!node_ok(t.y, kTextNodeBytes)) return false;
    t.z = word(rdram, t.y + kNodeNext);
    if (!node_ok(t.z, kThirdNodeBytes)) return false;
    t.k = word(rdram, row + kNodeParent);
    return node_ok(t.k);
}

// Goes from a visible row to its widget through the table: in kVariantA row 2 is index 5, the
// widget with id 896.
uint32_t menu_row(uint32_t row) { return g.saved[g.tables->rows[row]].row; }

void draw_row(uint8_t* rdram, uint32_t row) {
    const uint32_t text_node = g.saved[g.tables->rows[row]].text_node;
    if (text_node == 0 || !node_ok(text_node) || g.block == 0) return;
    // Each row has its own slot, so the six texts can differ at the same time; row 5 starts at 184
    // + 160 = 344.
    const uint32_t slot = g.block + kSlotOffset + kSlotSize * row;
    const PcOptionsItem item = pc_options_row_item(row);
    if (item == pc_item::kNextPage) {
        char indicator[] = "PAGE 1/5 - NEXT";
        // Character 5 is the digit. The remainder keeps it between 1 and 5: binding_page 2 shows
        // PAGE 3/5.
        indicator[5] = static_cast<char>('1' + pc_options_menu().binding_page % kBindingListPages);
        write_text(rdram, slot, indicator);
    } else {
        write_text(rdram, slot, pc_options_item_label(item));
    }
    store_u32(rdram, text_node + kNodeText, slot);
}

void draw_rows(uint8_t* rdram) {
    for (uint32_t row = 0; row < kPcOptionsRows; ++row) draw_row(rdram, row);
}

void leave(uint8_t* rdram) {
    if (!g.open) return;
    cancel_binding_capture();
    for (const SavedRow& saved : g.saved) {
        // Rows are tested again here because guest memory may have changed since open_menu() saved
        // them.
        if (saved.row == 0 || !node_ok(saved.row)) continue;
        store_u16(rdram, saved.row + kNodeRowY, saved.y);
        store_u32(rdram, saved.row + kNodeUp, saved.up);
        store_u32(rdram, saved.row + kNodeDown, saved.down);
        if (saved.text_node != 0 && node_ok(saved.text_node)) {
            store_u16(rdram, saved.text_node + kNodeTextX, saved.text_x);
            store_u16(rdram, saved.text_node + kNodeTextWidth, saved.text_width);
            store_u32(rdram, saved.text_node + kNodeText, saved.text);
        }
    }
    // Slot 0 held row 0's text while the menu was open, so the entry's own text must be written
    // back along with the pointers.
    if (g.block != 0) write_text(rdram, g.block + kSlotOffset, kEntryText);
    g.open = 0;
    pc_options_reset_to_root();
}

uint32_t open_menu(uint8_t* rdram, GuestContext* ctx) {
    if (g.open || g.block == 0 || g.menu_object == 0) return 0;
    // The widgets are gathered in a local array first, so a missing widget or text node returns 0
    // with neither g nor the guest's nodes changed.
    SavedRow saved[10];
    for (uint32_t i = 0; i < 10; ++i) {
        SavedRow& s = saved[i];
        s.id = g.tables->ids[i];
        s.row = find_row(rdram, ctx, s.id);
        if (s.row == 0) return 0;
        s.text_node = text_node_of(rdram, s.row);
        if (s.text_node != 0) {
            s.text = word(rdram, s.text_node + kNodeText);
            s.text_x = half(rdram, s.text_node + kNodeTextX);
            s.text_width = half(rdram, s.text_node + kNodeTextWidth);
        }
        s.y = half(rdram, s.row + kNodeRowY);
        s.up = word(rdram, s.row + kNodeUp);
        s.down = word(rdram, s.row + kNodeDown);
    }
    for (uint32_t r = 0; r < kPcOptionsRows; ++r)
        if (saved[g.tables->rows[r]].text_node == 0) return 0;
    std::memcpy(g.saved, saved, sizeof(saved));
    g.open = 1;
    pc_options_reset_to_root();
    // All ten are hidden first; the loop below then brings back the six that are used, leaving
    // four out of sight.
    for (const SavedRow& s : g.saved) store_u16(rdram, s.row + kNodeRowY, kHiddenOffset);
    for (uint32_t r = 0; r < kPcOptionsRows; ++r) {
        const uint32_t row = menu_row(r);
        store_u16(rdram, row + kNodeRowY, kMenuRowOffsets[r]);
        // Up and down form a ring: row 0 goes up to row 5, and row 5 goes down to row 0.
        store_u32(rdram, row + kNodeUp, menu_row((r + 5) % 6));
        store_u32(rdram, row + kNodeDown, menu_row((r + 1) % 6));
        const uint32_t text_node = g.saved[g.tables->rows[r]].text_node;
        store_u16(rdram, text_node + kNodeTextX, 6);
        store_u16(rdram, text_node + kNodeTextWidth, 168);
    }
    draw_rows(rdram);
    return 1;
}

void restore_screen_step(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t s = word(rdram, kScreenStateWord);
    // Outside a level a remembered screen has no meaning and is dropped.
    if (load_u8(rdram, kInLevelByte) != 1) {
        g.remembered = 0;
        return;
    }
    // Recorded on every call where the screen is not the pause screen, so the value kept is the
    // last screen seen before pausing.
    if (in_rdram(s, kScreenWordOffset + 8) && word(rdram, s + kScreenWordOffset) != kPauseScreen) {
        g.remembered_screen = word(rdram, s + kScreenWordOffset);
        g.remembered = 1;
    }
    if (word(rdram, kPauseWord) != 0 || !g.remembered) return;
    if (word(rdram, kLevelScreenWord) == kPauseScreen && word(rdram, kScreenBusyWord) == 0) {
        ContextKeeper keep(ctx);
        uint32_t screen = g.remembered_screen;
        if (screen == 0) {
            const int32_t value = static_cast<int32_t>(call_game(rdram, ctx, kDefaultScreenValue, 0));
            // With no usable remembered screen, one near kFirstLevelScreen is picked from the
            // game's value: 6 gives kFirstLevelScreen + 2.
            screen = static_cast<uint32_t>(static_cast<int32_t>(kFirstLevelScreen) + value % 4);
        }
        call_game(rdram, ctx, kSwitchScreen, screen);
    }
    // Read again after the switch. If the pause screen is still there, the memory is kept so that
    // a later call tries again.
    if (word(rdram, kLevelScreenWord) == kPauseScreen) return;
    g.remembered = 0;
}

}  // namespace

// Returns the game's lookup result untested and leaves a0, a1 and v0 changed; find_row() adds the
// range test.
uint32_t pc_options_find_widget(uint8_t* rdram, GuestContext* ctx, uint32_t menu, uint32_t id) {
    set_gpr_u32(ctx, guest_reg::a0, menu);
    set_gpr_u32(ctx, guest_reg::a1, id);
    resolve_indirect_call(rdram, ctx, kFindWidget, kCallSource, kCallLine)(rdram, ctx);
    return gpr_u32(ctx, guest_reg::v0);
}

void pc_options_insert_entry(uint8_t* rdram, GuestContext* ctx, uint32_t menu) {
    if (g.block != 0 || menu == 0) return;
    g.tables = &kVariantA;
    g.variant = 0;
    g.menu_object = menu;
    // A menu that already has id 912 is left alone, so the entry is not added twice.
    if (pc_options_find_widget(rdram, ctx, menu, kEntryId) != 0) return;
    const uint32_t a = find_row(rdram, ctx, 887), n = find_row(rdram, ctx, 896), l = find_row(rdram, ctx, 893);
    if (a == 0 || n == 0 || l == 0) return;
    Template t;
    if (!template_of(rdram, a, t)) return;
    const uint32_t d = call_game(rdram, ctx, kAllocate, kEntryBlockSize);
    if (d == 0 || !in_rdram(d, kEntryBlockSize)) return;
    // Recorded before the entry is built, so that if a later step gives up, close still unlinks
    // and frees the block.
    g.block = d;
    g.block_entries = 1;
    g.container = t.k;
    g.entry_row = 0;
    if (!build_entry(rdram, t, d, kEntryId, 88, n, l, 8, kEntryText)) return;
    call_game(rdram, ctx, kRegisterItem, kEntryId);
    const uint32_t entry = find_row(rdram, ctx, kEntryId);
    if (entry == 0) return;
    g.entry_row = entry;
    // The neighbours are linked to the entry only once its row has been found. The order becomes
    // 896, 912, 893 in both directions.
    store_u32(rdram, n + kNodeDown, entry);
    store_u32(rdram, l + kNodeUp, entry);
    // The three widgets below move down by 15 to make room, and the container grows by the same
    // amount.
    for (uint32_t id : {893u, 894u, 895u}) shift_widget(rdram, ctx, id, 15);
    store_u16(rdram, t.k + kNodeHeight, static_cast<uint16_t>(half(rdram, t.k + kNodeHeight) + 15));
}

void pc_options_insert_entry_with_rows(uint8_t* rdram, GuestContext* ctx) {
    if (g.block != 0) return;
    ContextKeeper keep(ctx);
    const uint32_t p = word(rdram, kVariantBScreenWord);
    if (!in_rdram(p, kVariantBMenuOffset + 8)) return;  // P at most 0x807FFFC0
    const uint32_t menu = word(rdram, p + kVariantBMenuOffset);
    if (menu == 0) return;
    // Any of the three ids already present means the entries cannot be added under unique ids.
    for (uint32_t id : {912u, 913u, 914u})
        if (pc_options_find_widget(rdram, ctx, menu, id) != 0) return;
    // find_row() searches g.menu_object, so it is switched for the lookups and put back on each
    // way out before the block is recorded.
    const uint32_t saved_menu = g.menu_object;
    g.menu_object = menu;
    const uint32_t r = find_row(rdram, ctx, 87), u = find_row(rdram, ctx, 83), w = find_row(rdram, ctx, 80);
    Template t;
    if (r == 0 || u == 0 || w == 0 || half(rdram, r + kNodeKind) != kRowKind || !template_of(rdram, r, t) ||
        half(rdram, t.y + kNodeKind) != kTextKind) {
        g.menu_object = saved_menu;
        return;
    }
    const uint32_t block = call_game(rdram, ctx, kAllocate, 3 * kEntryBlockSize);
    if (block == 0 || !in_rdram(block, 3 * kEntryBlockSize)) {
        g.menu_object = saved_menu;
        return;
    }
    g.tables = &kVariantB;
    g.variant = 1;
    g.block = block;
    g.block_entries = 3;
    g.container = t.k;
    g.entry_row = 0;
    // Three entries are made because this menu needs two more widgets to reach six rows. Only 912
    // is visible, at y 103; 913 and 914 wait at the hidden y with empty text until open_menu()
    // places them.
    for (uint32_t j = 0; j < 3; ++j) {
        g.entry_rows[j] = 0;
        const uint32_t d = block + kEntryBlockSize * j;
        if (!build_entry(rdram, t, d, kEntryId + j, j == 0 ? 103 : kHiddenOffset, u, w, 0, j == 0 ? kEntryText : ""))
            return;
        call_game(rdram, ctx, kRegisterItem, kEntryId + j);
        g.entry_rows[j] = find_row(rdram, ctx, kEntryId + j);
    }
    g.entry_row = g.entry_rows[0];
    if (g.entry_rows[0] == 0 || g.entry_rows[1] == 0 || g.entry_rows[2] == 0) return;
    // Only 912 is linked into the up and down order, so the cursor does not reach the hidden rows
    // while the options are closed.
    store_u32(rdram, u + kNodeDown, g.entry_row);
    store_u32(rdram, w + kNodeUp, g.entry_row);
}

// Returns 1 when the choice was taken here and 0 when it was not. Id 912 has two meanings: it
// opens the options while they are closed, and once open it is simply row 3 in kVariantA or row 2
// in kVariantB.
uint32_t pc_options_select(uint8_t* rdram, GuestContext* ctx, uint32_t id) {
    if (!g.open) return id == kEntryId ? open_menu(rdram, ctx) : 0;
    uint32_t row = kPcOptionsRows;
    for (uint32_t r = 0; r < kPcOptionsRows; ++r)
        if (g.tables->ids[g.tables->rows[r]] == id) row = r;
    // While open, an id that is not one of the six rows is still taken, with no effect.
    if (row == kPcOptionsRows) return 1;
    if (pc_options_choose_item(pc_options_row_item(row))) {
        leave(rdram);
        return 1;
    }
    draw_rows(rdram);
    return 1;
}

uint32_t pc_options_select_with_rows(uint8_t* rdram, GuestContext* ctx, uint32_t id) {
    if (g.variant != 1) return 0;
    ContextKeeper keep(ctx);
    return pc_options_select(rdram, ctx, id);
}

uint32_t pc_options_back(uint8_t* rdram) {
    if (!g.open) return 0;
    if (pc_options_go_back()) {
        leave(rdram);
    } else {
        draw_rows(rdram);
    }
    return 1;
}

// The order matters: leave() writes into the block and the saved rows, and unlink_injected() needs
// g.block and g.container, so both run before those fields are cleared and the block is freed.
void pc_options_close(uint8_t* rdram, GuestContext* ctx) {
    if (g.variant == 0) {
        ContextKeeper keep(ctx);
        restore_screen_step(rdram, ctx);
    }
    leave(rdram);
    if (g.variant == 1) {
        for (uint32_t& row : g.entry_rows) {
            // The game's row nodes outlive the block, so their child links into it are cut.
            if (row != 0 && node_ok(row)) store_u32(rdram, row + kNodeFirstChild, 0);
            row = 0;
        }
        g.variant = 0;
    }
    if (g.entry_row != 0 && node_ok(g.entry_row)) store_u32(rdram, g.entry_row + kNodeFirstChild, 0);
    if (g.block != 0) {
        unlink_injected(rdram);
        const uint32_t block = g.block;
        // The record is cleared before the free call, which uses the local copy, so g no longer
        // points at the block while the game runs.
        g.block = 0;
        g.block_entries = 0;
        g.entry_row = 0;
        g.menu_object = 0;
        g.container = 0;
        call_game(rdram, ctx, kFree, block);
    }
}

void pc_options_close_with_rows(uint8_t* rdram, GuestContext* ctx) {
    if (g.variant != 1) return;
    ContextKeeper keep(ctx);
    pc_options_close(rdram, ctx);
}

void pc_options_restore_screen(uint8_t* rdram, GuestContext* ctx) {
    ContextKeeper keep(ctx);
    restore_screen_step(rdram, ctx);
}

// Returns text with "> " in front when node lies under the row selected in the paused game's list.
// Any failed test returns the original pointer, so the caller can use the result either way.
uint32_t pc_options_mark_cursor(uint8_t* rdram, GuestContext* ctx, uint32_t node, uint32_t text) {
    if (word(rdram, kPauseWord) == 0) return text;
    if (!in_rdram(node, kNodeBytes, false) || node > 0x807FFFC4u) return text;
    if (text < consoleos::kKseg0Base || text >= kRdramEnd) return text;
    const uint32_t c = word(rdram, kMenuListWord);
    if (!in_rdram(c, 16)) return text;
    const uint32_t i = word(rdram, c + kListIndexOffset);
    // The limit also keeps the size product in the next range test small. That test covers the
    // table from its start through entry i.
    if (i >= 32) return text;
    const uint32_t e = word(rdram, c + kListEntriesOffset);
    if (!in_rdram(e, kListEntrySize * (i + 1))) return text;
    const uint32_t entry = e + kListEntrySize * i;
    const uint32_t f = word(rdram, entry + kListEntryRowOffset);
    if (!in_rdram(f, 20)) return text;
    if (half(rdram, f + kNodeFlags) & kNoMarkFlag) return text;
    const uint16_t kind = half(rdram, f + kNodeKind);
    if (!(kind == kRowKind || (kind == kListedKind && word(rdram, entry + kListEntryAdmitOffset) == 1))) return text;
    uint32_t at = node;
    // Climbs the parent links until the selected row is met, at most 32 of them, so texts of other
    // rows and looping chains go unmarked.
    for (uint32_t links = 0; at != f; ++links) {
        if (links >= 32 || !in_rdram(at, 4)) return text;
        at = word(rdram, at + kNodeParent);
    }
    // The text's length, 1..124, never read past the end of RDRAM: a text
    // that runs into the end is left as it is.
    uint32_t k = 0;
    for (;;) {
        if (text + k >= kRdramEnd || k >= 125) return text;
        if (load_u8(rdram, text + k) == 0) break;
        ++k;
    }
    if (k == 0) return text;
    uint32_t marked;
    {
        ContextKeeper keep(ctx);
        // Two bytes for the mark, k for the text and one for the terminator: "BACK" needs 4 + 3 =
        // 7. The keeper is confined to this block because marked must outlive the restored v0.
        marked = call_game(rdram, ctx, kAllocateString, k + 3);
    }
    if (marked < consoleos::kKseg0Base || marked >= kRdramEnd || uint64_t(marked - consoleos::kKseg0Base) + k + 3 > kGuestRdramSize)
        return text;
    store_u8(rdram, marked, '>');
    store_u8(rdram, marked + 1, ' ');
    // The bound includes k, so the terminating zero is copied too.
    for (uint32_t n = 0; n <= k; ++n) store_u8(rdram, marked + 2 + n, load_u8(rdram, text + n));
    return marked;
}

// Redraws only when the model's hash has moved since the last redraw made here. Redraws from
// select and back do not update last_hash, so one repeat with the same texts can follow them.
void pc_options_refresh(uint8_t* rdram) {
    const uint64_t h = pc_options_redraw_hash();
    if (!g.open || h == g.last_hash) return;
    draw_rows(rdram);
    g.last_hash = h;
}

void pc_options_redraw_rows(uint8_t* rdram) {
    if (g.open) draw_rows(rdram);
}

PcOptionsGuestState pc_options_guest_state() {
    return {g.open != 0, g.variant, g.block, g.entry_row, g.menu_object};
}

// Drops the record without writing to guest memory: widgets are not restored, and the block is
// neither unlinked nor freed. If the same guest menu lives on, pc_options_close() is the call that
// undoes the graft.
void pc_options_forget_guest_state() {
    g = GuestMenuState{};
    pc_options_reset_to_root();
}

}  // namespace qova::kelvane::recomp
