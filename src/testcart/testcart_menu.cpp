// The test cartridge's pause menus and the game routines around them. Each
// routine is named by what it does and its guest address; they use guest
// memory only through the translator and call the PC OPTIONS natives by
// name and other game routines through the lookup, as generated code does.
#include "testcart/testcart_menu.h"

#include <algorithm>
#include <iterator>

#include "game/menu/pc_options_natives.h"
#include "render/label_font.h"
#include "runtime/layout/console_records.h"
#include "runtime/layout/game_addresses.h"
#include "runtime/lookup/code_sections.h"
#include "runtime/lookup/guest_calls.h"
#include "testcart/testcart_game.h"
#include "testcart/testcart_layout.h"

namespace testcart::menu {
namespace {

using namespace guest_reg;
using namespace game_addresses;
using namespace game_addresses::pc_menu;
namespace natives = qova::kelvane::recomp;

constexpr uint32_t kRowStride = 0x120;  // row, item, text node and third node of one row
constexpr uint32_t kItemAt = 0x40, kTextAt = 0x90, kThirdAt = 0xD0;
constexpr uint32_t kRowsAt = 0x40;      // the container K sits at the start of the area
constexpr uint32_t kMaxRegistered = 4;  // per menu object: at +8.. after the count at +4
constexpr uint32_t kPoison = 0xDEADDEADu;
constexpr uint32_t kChainLimit = 64;
constexpr uint32_t kLevelScreen = 57;  // the screen of play, kept across the pause
constexpr int32_t kFrameHeight = 240;

struct MenuShape {
    uint32_t ids[12];
    uint16_t y[12];
    const char* texts[12];
    uint32_t count;
    uint32_t nodes, object, texts_at;
};
// In view order; the entry goes between 896 and 893 (A), 83 and 80 (B).
constexpr MenuShape kShapeA = {
    {885, 887, 888, 890, 892, 896, 893, 894, 895},
    {0, 15, 30, 45, 60, 73, 88, 103, 118},
    {"RESUME", "OPTIONS", "CONTROLS", "MUSIC", "SUBTITLES", "LOAD", "CHEATS", "MAP", "QUIT"},
    9, kMenuNodesA, kMenuObjectA, kMenuTexts};
constexpr MenuShape kShapeB = {
    {87, 88, 89, 85, 81, 83, 80},
    {0, 15, 30, 45, 60, 73, 118},
    {"CONTINUE", "AUDIO", "VIDEO", "HELP", "EXIT", "SAVE", "LOAD"},
    7, kMenuNodesB, kMenuObjectB, kMenuTexts + 12 * 32};

uint32_t counter(uint8_t* rdram, uint32_t offset) { return load_u32(rdram, kMenuCounters + offset); }
void set_counter(uint8_t* rdram, uint32_t offset, uint32_t value) { store_u32(rdram, kMenuCounters + offset, value); }
void bump(uint8_t* rdram, uint32_t offset) { set_counter(rdram, offset, counter(rdram, offset) + 1); }

bool in_rdram(uint32_t a, uint32_t bytes) {
    return a >= consoleos::kKseg0Base && (a & 3u) == 0 &&
           uint64_t(a - consoleos::kKseg0Base) + bytes <= kGuestRdramSize;
}
// A freed heap slot: what the game's own walks must never reach.
bool in_freed_slot(uint8_t* rdram, uint32_t a) {
    if (a < kHeapBase || a >= kHeapBase + kHeapSlots * kHeapSlotSize) return false;
    return load_u32(rdram, kHeapSlotStates + 4 * ((a - kHeapBase) / kHeapSlotSize)) == 0;
}
// A node the game's code may read: inside RDRAM, not freed (a freed one is counted).
bool readable_node(uint8_t* rdram, uint32_t node) {
    if (!in_rdram(node, 60)) return false;
    if (in_freed_slot(rdram, node)) {
        bump(rdram, kFreedNodesReached);
        return false;
    }
    return true;
}

uint32_t call(uint8_t* rdram, GuestContext* ctx, uint32_t function, uint32_t a0v = 0, uint32_t a1v = 0) {
    set_gpr_u32(ctx, a0, a0v);
    set_gpr_u32(ctx, a1, a1v);
    resolve_indirect_call(rdram, ctx, function, __FILE__, __LINE__)(rdram, ctx);
    return gpr_u32(ctx, v0);
}

void write_text32(uint8_t* rdram, uint32_t at, const char* text) {
    bool ended = false;
    for (uint32_t i = 0; i < 32; ++i) {
        const char c = ended || i == 31 ? '\0' : text[i];
        if (c == '\0') ended = true;
        store_u8(rdram, at + i, static_cast<uint8_t>(c));
    }
}

// ---- The game's heap and string pool ------------------------------------------------

// 0x00252FEC: allocate a0 bytes from the heap; v0 = the block or 0.
void heap_alloc_00252FEC(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t size = guest_arg(ctx, 0);
    set_v0(ctx, 0);
    if (size == 0 || size > kHeapSlotSize) return;
    for (uint32_t slot = 0; slot < kHeapSlots; ++slot) {
        if (load_u32(rdram, kHeapSlotStates + 4 * slot) != 0) continue;
        store_u32(rdram, kHeapSlotStates + 4 * slot, 1);
        bump(rdram, kLiveBlocks);
        bump(rdram, kAllocations);
        set_v0(ctx, kHeapBase + slot * kHeapSlotSize);
        return;
    }
}

// 0x00254778: free the block at a0; anything else is a bad free. A freed
// block is poisoned, so a stale read of it shows.
void heap_free_00254778(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t block = guest_arg(ctx, 0);
    const uint32_t offset = block - kHeapBase;
    if (block < kHeapBase || offset >= kHeapSlots * kHeapSlotSize || offset % kHeapSlotSize != 0 ||
        load_u32(rdram, kHeapSlotStates + 4 * (offset / kHeapSlotSize)) == 0) {
        bump(rdram, kBadFrees);
        return;
    }
    store_u32(rdram, kHeapSlotStates + 4 * (offset / kHeapSlotSize), 0);
    for (uint32_t i = 0; i < kHeapSlotSize; i += 4) store_u32(rdram, block + i, kPoison);
    set_counter(rdram, kLiveBlocks, counter(rdram, kLiveBlocks) - 1);
}

// 0x002A1524: a0 bytes of this frame's string pool; v0 = 0 when it is full.
void string_alloc_002A1524(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t size = (guest_arg(ctx, 0) + 3u) & ~3u;
    const uint32_t used = counter(rdram, kPoolUsed);
    if (size == 0 || size > kStringPoolSize - used) {
        bump(rdram, kPoolOverflows);
        set_v0(ctx, 0);
        return;
    }
    set_counter(rdram, kPoolUsed, used + size);
    set_counter(rdram, kPoolHighWater, std::max(counter(rdram, kPoolHighWater), used + size));
    set_v0(ctx, kStringPool + used);
}

// ---- Screens --------------------------------------------------------------------------

// 0x0025E274: switch the current screen to a0.
void switch_screen_0025E274(uint8_t* rdram, GuestContext* ctx) {
    store_u32(rdram, kScreenRecord + kScreenWordOffset, guest_arg(ctx, 0));
    store_u32(rdram, kLevelScreenWord, guest_arg(ctx, 0));
    bump(rdram, kScreenSwitches);
}
// 0x002744C4: a running number (the screen to pick when none was kept).
void default_screen_value_002744C4(uint8_t* rdram, GuestContext* ctx) {
    set_v0(ctx, counter(rdram, kDefaultScreenCalls));
    bump(rdram, kDefaultScreenCalls);
}
// 0x00258E78: the screen refresh (nothing to do in this game).
void screen_refresh_00258E78(uint8_t*, GuestContext*) {}
// 0x0025E324: the screen update: refresh, then the native keeps the pause
// screen's selection.
void screen_update_0025E324(uint8_t* rdram, GuestContext* ctx) {
    call(rdram, ctx, kScreenRefreshFunction);
    natives::pc_options_restore_screen(rdram, ctx);
}

// ---- Menu nodes -------------------------------------------------------------------------

// 0x0040ECB0: the row with id a1 in menu a0 (K's rows of kind 2913, then the
// registered ones); v0 = 0 when there is none.
void find_widget_0040ECB0(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t menu = guest_arg(ctx, 0), id = guest_arg(ctx, 1);
    set_v0(ctx, 0);
    if (!in_rdram(menu, 8 + 4 * kMaxRegistered)) return;
    uint32_t node = 0;
    const uint32_t k = load_u32(rdram, menu);
    if (readable_node(rdram, k)) node = load_u32(rdram, k + kNodeFirstChild);
    for (uint32_t steps = 0; node != 0 && steps < kChainLimit && readable_node(rdram, node); ++steps) {
        if (load_u16(rdram, node + kNodeKind) == kRowKind && load_u16(rdram, node + kNodeId) == id) {
            set_v0(ctx, node);
            return;
        }
        node = load_u32(rdram, node + kNodeNext);
    }
    const uint32_t registered = std::min(load_u32(rdram, menu + 4), kMaxRegistered);
    for (uint32_t i = 0; i < registered; ++i) {
        const uint32_t row = load_u32(rdram, menu + 8 + 4 * i);
        if (readable_node(rdram, row) && load_u16(rdram, row + kNodeId) == id) {
            set_v0(ctx, row);
            return;
        }
    }
}

// 0x0041B190: registers the item with id a0 (appended to K's children) with
// the current menu: a new row whose first child is the item, and which
// becomes the item's parent, as every row is its item's. The drawing and the
// focus mark reach a row from its text through those parent links.
void register_item_0041B190(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t id = guest_arg(ctx, 0);
    const uint32_t menu = counter(rdram, kCurrentMenu);
    if (!in_rdram(menu, 8 + 4 * kMaxRegistered)) return;
    const uint32_t count = load_u32(rdram, menu + 4);
    if (count >= kMaxRegistered) return;
    const uint32_t k = load_u32(rdram, menu);
    if (!readable_node(rdram, k)) return;
    uint32_t item = load_u32(rdram, k + kNodeFirstChild);
    for (uint32_t steps = 0; item != 0 && steps < kChainLimit && readable_node(rdram, item); ++steps) {
        if (load_u16(rdram, item + kNodeKind) != kRowKind && load_u16(rdram, item + kNodeId) == id) break;
        item = load_u32(rdram, item + kNodeNext);
    }
    if (item == 0 || !readable_node(rdram, item)) return;
    const uint32_t row = kRegisteredRows + 64 * ((menu == kMenuObjectA ? 0 : kMaxRegistered) + count);
    for (uint32_t i = 0; i < 64; i += 4) store_u32(rdram, row + i, 0);
    store_u32(rdram, row + kNodeParent, k);
    store_u32(rdram, row + kNodeFirstChild, item);
    store_u32(rdram, item + kNodeParent, row);
    store_u16(rdram, row + kNodeId, static_cast<uint16_t>(id));
    store_u16(rdram, row + kNodeKind, kRowKind);
    store_u16(rdram, row + kNodeRowY, load_u16(rdram, item + kNodeRowY));
    store_u32(rdram, row + kNodeUp, load_u32(rdram, item + kNodeUp));
    store_u32(rdram, row + kNodeDown, load_u32(rdram, item + kNodeDown));
    store_u32(rdram, menu + 8 + 4 * count, row);
    store_u32(rdram, menu + 4, count + 1);
}

void build_nodes(uint8_t* rdram, const MenuShape& shape) {
    const uint32_t k = shape.nodes;
    for (uint32_t i = 0; i < kRowsAt + shape.count * kRowStride; i += 4) store_u32(rdram, k + i, 0);
    store_u16(rdram, k + kNodeId, kNoId);
    store_u16(rdram, k + kNodeKind, 1);
    store_u16(rdram, k + kNodeHeight, static_cast<uint16_t>(shape.y[shape.count - 1] + 15));
    store_u32(rdram, k + kNodeFirstChild, k + kRowsAt);
    for (uint32_t i = 0; i < shape.count; ++i) {
        const uint32_t row = k + kRowsAt + i * kRowStride, item = row + kItemAt, text = row + kTextAt,
                       third = row + kThirdAt;
        store_u32(rdram, row + kNodeParent, k);
        store_u32(rdram, row + kNodeNext, i + 1 < shape.count ? row + kRowStride : 0);
        store_u32(rdram, row + kNodeFirstChild, item);
        store_u16(rdram, row + kNodeId, static_cast<uint16_t>(shape.ids[i]));
        store_u16(rdram, row + kNodeKind, kRowKind);
        store_u16(rdram, row + kNodeRowY, shape.y[i]);
        store_u32(rdram, row + kNodeUp, i > 0 ? row - kRowStride : 0);
        store_u32(rdram, row + kNodeDown, i + 1 < shape.count ? row + kRowStride : 0);
        store_u32(rdram, item + kNodeParent, row);
        store_u32(rdram, item + kNodeFirstChild, text);
        store_u16(rdram, item + kNodeId, kNoId);
        store_u16(rdram, item + kNodeKind, 3);
        store_u32(rdram, text + kNodeParent, item);
        store_u32(rdram, text + kNodeNext, third);
        store_u16(rdram, text + kNodeId, kNoId);
        store_u16(rdram, text + kNodeKind, kTextKind);
        store_u16(rdram, text + kNodeTextX, 10);
        store_u16(rdram, text + kNodeTextWidth, 140);
        store_u32(rdram, text + kNodeText, shape.texts_at + 32 * i);
        write_text32(rdram, shape.texts_at + 32 * i, shape.texts[i]);
        store_u32(rdram, third + kNodeParent, item);
        store_u16(rdram, third + kNodeId, kNoId);
        store_u16(rdram, third + kNodeKind, 5);
    }
    store_u32(rdram, shape.object, k);
    store_u32(rdram, shape.object + 4, 0);
}

void show_menu(uint8_t* rdram, const MenuShape& shape, uint32_t which) {
    set_counter(rdram, kCurrentMenu, shape.object);
    set_counter(rdram, kOpenMenu, which);
    set_counter(rdram, kFocus, shape.nodes + kRowsAt);
    set_counter(rdram, kArmed, 0);
    store_u32(rdram, kPauseWord, 1);
    store_u32(rdram, kMenuListWord, kMenuListRecord);
    store_u32(rdram, kScreenRecord + kScreenWordOffset, kPauseScreen);
    store_u32(rdram, kLevelScreenWord, kPauseScreen);
    store_u32(rdram, kScreenBusyWord, 1);
}

// The pause is asked for: the pause screen is requested (0x80107E0C) while
// the screen is still the level's, so the screen update keeps the level's
// screen to come back to; the screen stays busy while the menu is up.
void request_pause(uint8_t* rdram, GuestContext* ctx) {
    store_u32(rdram, kLevelScreenWord, kPauseScreen);
    store_u32(rdram, kScreenBusyWord, 1);
    call(rdram, ctx, kRestoreScreenCaller);
}

// The close routines' own teardown: walks K's children (which must hold
// only live nodes now), forgets the registered rows and leaves the pause.
void tear_down(uint8_t* rdram, const MenuShape& shape) {
    const uint32_t k = shape.nodes;
    uint32_t node = load_u32(rdram, k + kNodeFirstChild);
    for (uint32_t steps = 0; node != 0 && steps < kChainLimit && readable_node(rdram, node); ++steps)
        node = load_u32(rdram, node + kNodeNext);
    store_u32(rdram, shape.object + 4, 0);
    set_counter(rdram, kOpenMenu, 0);
    set_counter(rdram, kCurrentMenu, 0);
    store_u32(rdram, kPauseWord, 0);
    store_u32(rdram, kMenuListWord, 0);
    store_u32(rdram, kScreenBusyWord, 0);
    bump(rdram, kTeardowns);
}

// 0x00299948: v0 = the id of the focused row.
void selected_row_00299948(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t focus = counter(rdram, kFocus);
    set_v0(ctx, readable_node(rdram, focus) ? load_u16(rdram, focus + kNodeId) : 0xFFFFu);
}
// 0x0029967C: the game's back sound (nothing here).
void back_sound_0029967C(uint8_t*, GuestContext*) {}

// 0x00411DF8: v0 = the text of the node in a0.
void row_text_00411DF8(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t node = guest_arg(ctx, 0);
    set_v0(ctx, readable_node(rdram, node) ? load_u32(rdram, node + kNodeText) : 0);
}

// A row's text as the game draws it: the bar's colour behind, the font's
// glyphs in the ink colour, into the row's own 256 x 8 texture (sh through
// the translator, so the texels are in the console's byte order).
void draw_text_texture(uint8_t* rdram, uint32_t texture, const char* text, uint32_t length, uint16_t bar,
                       uint16_t ink) {
    namespace font = qova::kelvane::recomp;
    for (uint32_t y = 0; y < kMenuTextureHeight; ++y) {
        for (uint32_t x = 0; x < kMenuTextureWidth; ++x) {
            const int32_t column = static_cast<int32_t>(x) - kMenuTextInset;
            bool lit = false;
            if (column >= 0) {
                const uint32_t cell = static_cast<uint32_t>(column / kMenuGlyphPitch);
                const uint32_t dx = static_cast<uint32_t>(column % kMenuGlyphPitch);
                if (cell < length && dx < font::kLabelGlyphColumns)
                    lit = (font::label_glyph_row(static_cast<unsigned char>(text[cell]), y) & (0x10u >> dx)) != 0;
            }
            store_u16(rdram, texture + 2 * (y * kMenuTextureWidth + x), lit ? ink : bar);
        }
    }
}

// 0x0040D350: draws one row's text node (s1) at the row's vertical offset
// (s2): the text, marked by the native when the row has the focus; logged,
// and drawn into the next row texture with its bar's place and colours.
void draw_row_text_0040D350(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t node = gpr_u32(ctx, s0 + 1);
    const int32_t row_y = static_cast<int32_t>(gpr_u32(ctx, s0 + 2));
    const uint32_t text = call(rdram, ctx, kRowTextFunction, node);
    const uint32_t drawn = natives::pc_options_mark_cursor(rdram, ctx, node, text);
    set_gpr_u32(ctx, s0 + 4, drawn);
    uint32_t length = 0;
    char copy[kMenuTextMax + 1] = {};
    while (length < kMenuTextMax && drawn >= consoleos::kKseg0Base &&
           drawn + length < consoleos::kKseg0Base + kGuestRdramSize) {
        const char c = static_cast<char>(load_u8(rdram, drawn + length));
        if (c == '\0') break;
        copy[length++] = c;
    }
    const uint32_t n = counter(rdram, kDrawCount);
    if (n < kDrawLogEntries) {
        write_text32(rdram, kDrawLog + 32 * n, copy);
        set_counter(rdram, kDrawCount, n + 1);
    }
    const bool marked = drawn != text;
    if (marked) bump(rdram, kMarkedDraws);
    const int32_t top = kMenuTop + row_y;
    const uint32_t bar = counter(rdram, kBarCount);
    if (bar >= kMaxMenuRows || row_y < 0 || top + kMenuBarHeight > kFrameHeight) return;
    const uint16_t bar_colour = marked ? kMenuBarMarked : kMenuBarPlain;
    const uint16_t ink = marked ? kMenuInkMarked : kMenuInkPlain;
    const uint32_t texture = kMenuRowTextures + bar * kMenuTextureBytes;
    draw_text_texture(rdram, texture, copy, length, bar_colour, ink);
    const uint32_t record = kRowBars + 16 * bar;
    store_u32(rdram, record + kBarLength, length);
    store_u32(rdram, record + kBarTop, static_cast<uint32_t>(top));
    store_u32(rdram, record + kBarColours, uint32_t(bar_colour) << 16 | ink);
    store_u32(rdram, record + kBarTexture, texture);
    set_counter(rdram, kBarCount, bar + 1);
}

// 0x00422728: builds the variant A pause menu, then the native grafts the
// PC OPTIONS entry into it (s1 = the menu object).
void build_menu_a_00422728(uint8_t* rdram, GuestContext* ctx) {
    build_nodes(rdram, kShapeA);
    show_menu(rdram, kShapeA, 1);
    set_gpr_u32(ctx, s0 + 1, kMenuObjectA);
    natives::pc_options_insert_entry(rdram, ctx, gpr_u32(ctx, s0 + 1));
}

// 0x00422510: builds the variant B menu, its screen record (menu object at
// +56) named by 0x8014B9B4, then the native grafts three entries.
void build_menu_b_00422510(uint8_t* rdram, GuestContext* ctx) {
    build_nodes(rdram, kShapeB);
    show_menu(rdram, kShapeB, 2);
    store_u32(rdram, kMenuScreenRecordB + kVariantBMenuOffset, kMenuObjectB);
    store_u32(rdram, kVariantBScreenWord, kMenuScreenRecordB);
    natives::pc_options_insert_entry_with_rows(rdram, ctx);
}

// 0x004239C0 / 0x004233DC: close the menu: the native first, then the game's teardown.
void close_menu_a_004239C0(uint8_t* rdram, GuestContext* ctx) {
    natives::pc_options_close(rdram, ctx);
    tear_down(rdram, kShapeA);
}
void close_menu_b_004233DC(uint8_t* rdram, GuestContext* ctx) {
    natives::pc_options_close_with_rows(rdram, ctx);
    tear_down(rdram, kShapeB);
}

// 0x00423A00 / 0x00423488: a row was chosen. The native may take it; the
// game's own handling: RESUME / CONTINUE closes the menu.
void select_a_00423A00(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t id = call(rdram, ctx, kSelectedRowFunction);
    if (natives::pc_options_select(rdram, ctx, id) != 0) return;
    if (id == 885) call(rdram, ctx, kCloseCallerA);
}
void select_b_00423488(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t id = call(rdram, ctx, kSelectedRowFunction);
    if (natives::pc_options_select_with_rows(rdram, ctx, id) != 0) return;
    if (id == 87) call(rdram, ctx, kCloseCallerB);
}

// 0x00423548: the back input. The native takes it while PC OPTIONS is open;
// otherwise the game closes the menu that is up.
void back_00423548(uint8_t* rdram, GuestContext* ctx) {
    set_v0(ctx, 0);
    if (natives::pc_options_back(rdram) != 0) return;
    call(rdram, ctx, counter(rdram, kOpenMenu) == 2 ? kCloseCallerB : kCloseCallerA);
}
// 0x00423B68: the other back path: the back sound, then the native; returns 0.
void back_after_sound_00423B68(uint8_t* rdram, GuestContext* ctx) {
    call(rdram, ctx, kBackFunction);
    natives::pc_options_back(rdram);
    set_v0(ctx, 0);
}

const MenuShape& open_shape(uint8_t* rdram) { return counter(rdram, kOpenMenu) == 2 ? kShapeB : kShapeA; }

// The rows on view (vertical offset below 300), top to bottom, drawn through
// 0x0040D350 with the text node in s1 and the row's vertical offset in s2.
void draw_menu(uint8_t* rdram, GuestContext* ctx) {
    const MenuShape& shape = open_shape(rdram);
    uint32_t rows[std::size(kShapeA.ids) + kMaxRegistered];
    uint32_t n = 0;
    for (uint32_t i = 0; i < shape.count; ++i) rows[n++] = shape.nodes + kRowsAt + i * kRowStride;
    const uint32_t registered = std::min(load_u32(rdram, shape.object + 4), kMaxRegistered);
    for (uint32_t i = 0; i < registered; ++i) rows[n++] = load_u32(rdram, shape.object + 8 + 4 * i);
    std::stable_sort(rows, rows + n, [&](uint32_t a, uint32_t b) {
        return load_u16(rdram, a + kNodeRowY) < load_u16(rdram, b + kNodeRowY);
    });
    set_counter(rdram, kDrawCount, 0);
    set_counter(rdram, kBarCount, 0);
    set_counter(rdram, kMarkedDraws, 0);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t row = rows[i];
        if (!readable_node(rdram, row) || load_u16(rdram, row + kNodeRowY) >= 300) continue;
        const uint32_t item = load_u32(rdram, row + kNodeFirstChild);
        if (item == 0 || !readable_node(rdram, item)) continue;
        const uint32_t text = load_u32(rdram, item + kNodeFirstChild);
        if (!readable_node(rdram, text)) continue;
        set_gpr_u32(ctx, s0 + 1, text);
        set_gpr_u32(ctx, s0 + 2, load_u16(rdram, row + kNodeRowY));
        resolve_indirect_call(rdram, ctx, kMarkCursorCaller, __FILE__, __LINE__)(rdram, ctx);
    }
}

struct Routine {
    uint32_t address;
    GuestFunction* function;
};
const Routine kRoutines[] = {
    {kFindWidget, find_widget_0040ECB0},
    {kAllocate, heap_alloc_00252FEC},
    {kRegisterItem, register_item_0041B190},
    {kFree, heap_free_00254778},
    {kSwitchScreen, switch_screen_0025E274},
    {kDefaultScreenValue, default_screen_value_002744C4},
    {kAllocateString, string_alloc_002A1524},
    {kInsertCallerA, build_menu_a_00422728},
    {kInsertCallerB, build_menu_b_00422510},
    {kSelectCallerA, select_a_00423A00},
    {kSelectCallerB, select_b_00423488},
    {kBackCallerEntry, back_00423548},
    {kBackCallerAfter, back_after_sound_00423B68},
    {kCloseCallerA, close_menu_a_004239C0},
    {kCloseCallerB, close_menu_b_004233DC},
    {kRestoreScreenCaller, screen_update_0025E324},
    {kMarkCursorCaller, draw_row_text_0040D350},
    {kSelectedRowFunction, selected_row_00299948},
    {kBackFunction, back_sound_0029967C},
    {kScreenRefreshFunction, screen_refresh_00258E78},
    {kRowTextFunction, row_text_00411DF8},
};

}  // namespace

void register_menu_functions() {
    for (const Routine& routine : kRoutines) recomp::register_function_at_vram(routine.address, routine.function);
}

void build_menu_a(uint8_t* rdram, GuestContext* ctx) { call(rdram, ctx, kInsertCallerA); }
void build_menu_b(uint8_t* rdram, GuestContext* ctx) { call(rdram, ctx, kInsertCallerB); }
void close_menu_a(uint8_t* rdram, GuestContext* ctx) { call(rdram, ctx, kCloseCallerA); }
void close_menu_b(uint8_t* rdram, GuestContext* ctx) { call(rdram, ctx, kCloseCallerB); }

uint32_t row_node(char variant, uint32_t id) {
    const MenuShape& shape = variant == 'B' ? kShapeB : kShapeA;
    for (uint32_t i = 0; i < shape.count; ++i)
        if (shape.ids[i] == id) return shape.nodes + kRowsAt + i * kRowStride;
    return 0;
}

namespace {

uint32_t rgba8(uint16_t c) {
    auto expand = [](uint32_t v) { return (v << 3) | (v >> 2); };
    return expand(c >> 11) << 24 | expand((c >> 6) & 31) << 16 | expand((c >> 1) & 31) << 8 | ((c & 1) ? 0xFFu : 0u);
}

// One unlit vertex of a row: the frame pixel (x, y) as scene coordinates
// (x -160..160 left to right, y 120..-120 top to bottom), texture
// coordinates in texels, colour.
void store_row_vertex(uint8_t* rdram, uint32_t at, int32_t x, int32_t y, uint32_t s, uint32_t t, uint32_t rgba) {
    store_u16(rdram, at + 0, static_cast<uint16_t>(x - 160));
    store_u16(rdram, at + 2, static_cast<uint16_t>(120 - y));
    store_u16(rdram, at + 4, 150);  // in front of the scene
    store_u16(rdram, at + 6, 0);
    store_u16(rdram, at + 8, static_cast<uint16_t>(s * 32));  // s, t in 10.5
    store_u16(rdram, at + 10, static_cast<uint16_t>(t * 32));
    store_u32(rdram, at + 12, rgba);
}

}  // namespace

bool write_menu_list(uint8_t* rdram) {
    const uint32_t rows = counter(rdram, kOpenMenu) ? std::min(counter(rdram, kBarCount), kMaxMenuRows) : 0;
    if (rows == 0) return false;
    uint32_t at = kMenuList;
    auto command = [&](uint32_t w0, uint32_t w1) {
        store_u32(rdram, at, w0);
        store_u32(rdram, at + 4, w1);
        at += 8;
    };
    auto quad = [&](uint32_t v) {  // two triangles, counter-clockwise
        command(uint32_t(kG_TRI2) << 24 | (v * 2) << 16 | ((v + 1) * 2) << 8 | (v + 2) * 2,
                (v * 2) << 16 | ((v + 2) * 2) << 8 | (v + 3) * 2);
    };
    constexpr uint32_t kTextureOn = uint32_t(kG_TEXTURE) << 24 | 1 << 1, kTextureOff = uint32_t(kG_TEXTURE) << 24;
    constexpr uint32_t kLineWords = kMenuTextureWidth * 2 / 8;
    command(uint32_t(kG_GEOMETRYMODE) << 24, kG_SHADE | kG_SHADING_SMOOTH);  // unlit, no depth test, no culling
    for (uint32_t r = 0; r < rows; ++r) {
        const uint32_t record = kRowBars + 16 * r;
        const uint32_t length = std::min(load_u32(rdram, record + kBarLength), kMenuTextMax);
        const int32_t top = static_cast<int32_t>(load_u32(rdram, record + kBarTop));
        const uint16_t bar_colour = static_cast<uint16_t>(load_u32(rdram, record + kBarColours) >> 16);
        const uint32_t texture = load_u32(rdram, record + kBarTexture);
        // The bar, then the text's quad over it: one row below the bar's top,
        // the texture's 8 rows; as wide as the bar, texel for frame pixel.
        const int32_t width = 2 * kMenuTextInset + kMenuGlyphPitch * static_cast<int32_t>(length) - 1;
        const int32_t x0 = kMenuLeft, x1 = kMenuLeft + width;
        const int32_t bar_bottom = top + kMenuBarHeight, text_top = top + 1,
                      text_bottom = text_top + static_cast<int32_t>(kMenuTextureHeight);
        const uint32_t v = kMenuBarVertices + r * 8 * 16, colour = rgba8(bar_colour), w = static_cast<uint32_t>(width);
        store_row_vertex(rdram, v + 0 * 16, x0, bar_bottom, 0, 0, colour);
        store_row_vertex(rdram, v + 1 * 16, x1, bar_bottom, 0, 0, colour);
        store_row_vertex(rdram, v + 2 * 16, x1, top, 0, 0, colour);
        store_row_vertex(rdram, v + 3 * 16, x0, top, 0, 0, colour);
        store_row_vertex(rdram, v + 4 * 16, x0, text_bottom, 0, kMenuTextureHeight, 0xFFFFFFFFu);
        store_row_vertex(rdram, v + 5 * 16, x1, text_bottom, w, kMenuTextureHeight, 0xFFFFFFFFu);
        store_row_vertex(rdram, v + 6 * 16, x1, text_top, w, 0, 0xFFFFFFFFu);
        store_row_vertex(rdram, v + 7 * 16, x0, text_top, 0, 0, 0xFFFFFFFFu);
        command(uint32_t(kG_VTX) << 24 | 8u << 12 | 8u << 1, v);
        command(kTextureOff, 0xFFFFFFFFu);
        quad(0);
        command(kTextureOn, 0xFFFFFFFFu);  // tile 0, full scale
        command(uint32_t(kG_SETTIMG) << 24 | 0x00100000u | (kMenuTextureWidth - 1), texture);  // RGBA 16-bit
        command(uint32_t(kG_SETTILE) << 24 | 0x00100000u, 7u << 24);                           // the load tile
        command(uint32_t(kG_LOADBLOCK) << 24,
                7u << 24 | (kMenuTextureWidth * kMenuTextureHeight - 1) << 12 | (2048 / kLineWords));
        command(uint32_t(kG_SETTILE) << 24 | 0x00100000u | kLineWords << 9, 0);  // tile 0
        command(uint32_t(kG_SETTILESIZE) << 24, ((kMenuTextureWidth - 1) << 2) << 12 | ((kMenuTextureHeight - 1) << 2));
        quad(4);
    }
    command(kTextureOff, 0xFFFFFFFFu);
    command(uint32_t(kG_ENDDL) << 24, 0);
    static_assert(8 * (1 + 11 * kMaxMenuRows + 2) <= kFrameListsEnd - kMenuList, "the menu's list fits its slot");
    return true;
}

void menu_frame(uint8_t* rdram, GuestContext* ctx, uint32_t buttons, int32_t stick_y) {
    if (load_u32(rdram, kScreenStateWord) == 0) {  // the level's own screen, once
        store_u32(rdram, kScreenStateWord, kScreenRecord);
        store_u32(rdram, kScreenRecord + kScreenWordOffset, kLevelScreen);
        store_u32(rdram, kLevelScreenWord, kLevelScreen);
    }
    set_counter(rdram, kPoolUsed, 0);
    const uint32_t pressed = buttons & ~counter(rdram, kPrevButtons);
    const int32_t prev_y = static_cast<int32_t>(counter(rdram, kPrevStickY));
    set_counter(rdram, kPrevButtons, buttons);
    set_counter(rdram, kPrevStickY, static_cast<uint32_t>(stick_y));
    call(rdram, ctx, kRestoreScreenCaller);
    const uint32_t open = counter(rdram, kOpenMenu);
    if (open == 0) {
        if (load_u8(rdram, kInLevelByte) != 1) return;
        if (pressed & kMenuButtonStart) {
            request_pause(rdram, ctx);
            call(rdram, ctx, kInsertCallerA);
        } else if (pressed & kMenuButtonDpadUp) {
            request_pause(rdram, ctx);
            call(rdram, ctx, kInsertCallerB);
        } else {
            return;
        }
    } else if (counter(rdram, kArmed) == 0) {
        if (buttons == 0 && stick_y > -20 && stick_y < 20) set_counter(rdram, kArmed, 1);
    } else {
        const uint32_t focus = counter(rdram, kFocus);
        uint32_t next = 0;
        if (stick_y > 40 && prev_y <= 40) next = readable_node(rdram, focus) ? load_u32(rdram, focus + kNodeUp) : 0;
        if (stick_y < -40 && prev_y >= -40) next = readable_node(rdram, focus) ? load_u32(rdram, focus + kNodeDown) : 0;
        if (next != 0 && readable_node(rdram, next)) set_counter(rdram, kFocus, next);
        if (pressed & kButtonA) {
            call(rdram, ctx, open == 2 ? kSelectCallerB : kSelectCallerA);
        } else if (pressed & kMenuButtonB) {
            call(rdram, ctx, kBackCallerEntry);
        } else if (pressed & kMenuButtonStart) {
            call(rdram, ctx, open == 2 ? kCloseCallerB : kCloseCallerA);
        }
    }
    if (counter(rdram, kOpenMenu) == 0) return;
    // The list record: one entry, the focused row.
    store_u32(rdram, kMenuListRecord + kListIndexOffset, 0);
    store_u32(rdram, kMenuListRecord + kListEntriesOffset, kMenuListEntries);
    store_u32(rdram, kMenuListEntries + kListEntryAdmitOffset, 0);
    store_u32(rdram, kMenuListEntries + kListEntryRowOffset, counter(rdram, kFocus));
    draw_menu(rdram, ctx);
}

}  // namespace testcart::menu
