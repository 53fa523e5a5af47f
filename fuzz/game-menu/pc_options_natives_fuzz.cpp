// Random bytes over the PC OPTIONS menu's guest pages and the game's words
// the natives read, then every native in an order the input picks: never a
// guest fault. The test cartridge's menus and routines play the game; its
// variant A or B menu is built first, open or not, so that the bytes land on
// a real node tree. A translation outside RDRAM (the translator's slow path)
// traps, as does a call of an address without a routine.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "desktop/desktop_renderer.h"
#include "game/menu/pc_options_model.h"
#include "game/menu/pc_options_natives.h"
#include "options/binding_capture.h"
#include "options/options_store.h"
#include "runtime/launch/launch_environment.h"
#include "runtime/layout/game_addresses.h"
#include "runtime/lookup/code_sections.h"
#include "runtime/lookup/guest_calls.h"
#include "testcart/testcart_layout.h"
#include "testcart/testcart_menu.h"

namespace {
std::unordered_map<uint32_t, GuestFunction*>& routines() {
    static std::unordered_map<uint32_t, GuestFunction*> map;
    return map;
}
uint8_t* g_rdram = nullptr;
}  // namespace

// ---- What the target stands in for -------------------------------------------------------
uint8_t* translate_guest_address_slow(uint8_t*, uint32_t) { __builtin_trap(); }
GuestFunction* resolve_indirect_call(uint8_t*, GuestContext*, uint32_t address, const char*, int) {
    auto it = routines().find(address);
    if (it == routines().end()) __builtin_trap();
    return it->second;
}
namespace recomp {
void register_function_at_vram(uint32_t address, GuestFunction* function) { routines()[address] = function; }
}  // namespace recomp
namespace qova::kelvane::recomp {
PresentationMode desktop_renderer_presentation_mode() { return PresentationMode::Desktop; }
uint64_t desktop_renderer_status_generation() { return 0; }
std::string desktop_renderer_status_text() { return "DESKTOP"; }
void desktop_renderer_request_presentation(int) {}
}  // namespace qova::kelvane::recomp

namespace {
using namespace qova::kelvane::recomp;
using namespace game_addresses;

constexpr uint32_t kWords[] = {kInLevelByte & ~3u, kPauseWord, kMenuListWord, pc_menu::kScreenStateWord,
                               pc_menu::kLevelScreenWord, pc_menu::kScreenBusyWord, pc_menu::kVariantBScreenWord};

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool empty() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return v;
    }
};

// A pointer-like value: mostly near the menu's pages, sometimes at the
// edges of RDRAM or outside it.
uint32_t pointer_like(Reader& in) {
    const uint32_t raw = in.word();
    switch (raw & 7u) {
    case 0: return testcart::kMenuBase + ((raw >> 3) & 0xFFFFu);
    case 1: return 0x80800000u - ((raw >> 3) & 0xFFu);
    case 2: return 0x80800000u + ((raw >> 3) & 0xFFu);
    case 3: return 0;
    default: return raw;
    }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // RDRAM: the 8 MiB the translator's fast path maps.
    g_rdram = static_cast<uint8_t*>(std::aligned_alloc(4096, kGuestRdramSize));
    std::memset(g_rdram, 0, kGuestRdramSize);
    const char* tmp = std::getenv("TMPDIR");
    static std::string path = std::string(tmp ? tmp : "/tmp") + "/kv-menu-fuzz-port-options.json";
    setenv("QOVA_PORT_OPTIONS_CONFIG", path.c_str(), 1);
    ::recomp::reload_launch_environment();
    testcart::menu::register_menu_functions();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    uint8_t* rdram = g_rdram;
    // Everything a run writes: the menu's pages and the game's words (RDRAM
    // was zeroed once; nothing else is ever written).
    std::memset(rdram + (testcart::kMenuBase - 0x80000000u), 0, 0x10000);
    for (uint32_t address : kWords) store_u32(rdram, address, 0);
    pc_options_forget_guest_state();
    pc_options_menu() = PcOptionsMenu{};
    cancel_binding_capture();
    GuestContext ctx{};
    set_fr1(&ctx);
    set_gpr_u32(&ctx, guest_reg::sp, 0x803F0000u);
    store_u8(rdram, kInLevelByte, 1);

    const uint8_t setup = in.byte();
    if (setup & 1) testcart::menu::build_menu_b(rdram, &ctx); else testcart::menu::build_menu_a(rdram, &ctx);
    if (setup & 2) pc_options_select(rdram, &ctx, 912);
    // Mutations: a word of the game's globals, or a word of the menu's pages.
    const uint32_t mutations = in.byte() % 48;
    for (uint32_t i = 0; i < mutations && !in.empty(); ++i) {
        const uint8_t what = in.byte();
        const uint32_t value = (what & 0x80) ? pointer_like(in) : in.word();
        uint32_t address;
        if ((what & 0x40) != 0) {
            address = kWords[what % std::size(kWords)];
        } else {
            const uint32_t offset = ((uint32_t(in.byte()) << 8 | in.byte()) * 4u) % 0x10000u;
            address = testcart::kMenuBase + offset;
        }
        store_u32(rdram, address, value);
    }
    // Every native, in an order and with arguments the input picks.
    while (!in.empty()) {
        const uint8_t op = in.byte();
        switch (op % 12) {
        case 0: pc_options_insert_entry(rdram, &ctx, pointer_like(in)); break;
        case 1: pc_options_insert_entry_with_rows(rdram, &ctx); break;
        case 2: pc_options_select(rdram, &ctx, 912 + in.byte() % 4); break;
        case 3: pc_options_select(rdram, &ctx, (in.byte() & 1) ? 880 + in.byte() % 20 : 80 + in.byte() % 10); break;
        case 4: pc_options_select_with_rows(rdram, &ctx, 80 + in.byte() % 40); break;
        case 5: pc_options_back(rdram); break;
        case 6: pc_options_close(rdram, &ctx); break;
        case 7: pc_options_close_with_rows(rdram, &ctx); break;
        case 8: pc_options_restore_screen(rdram, &ctx); break;
        case 9: {
            const uint32_t node = pointer_like(in);
            pc_options_mark_cursor(rdram, &ctx, node, pointer_like(in));
            break;
        }
        case 10: pc_options_refresh(rdram); break;
        default: {
            const uint32_t address = testcart::kMenuBase + (in.byte() * 4u) * 16u % 0x10000u;
            store_u32(rdram, address, pointer_like(in));
            break;
        }
        }
    }
    return 0;
}
