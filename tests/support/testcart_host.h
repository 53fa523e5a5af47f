#pragma once
// The host's part of a test-cartridge run, for the headless tests and the
// start benchmark, doing what the program does: the game is registered with
// the host's game-init and thread-start hooks before its section table, and
// the game-init hook gives the PI the cartridge image, loads the boot
// segment's code at the boot mapping (where the count-interrupt handler and
// the VI manager's set-up routine are found) and registers the three native
// overrides (main's handoff, the idle thread and the game thread).
#include <cstdint>

#include "runtime/contract/guest_contract.h"
#include "runtime/game/game_entry.h"
#include "runtime/game/rom.h"
#include "runtime/lookup/code_sections.h"
#include "runtime/lookup/lookup_chain.h"
#include "runtime/memory/pi_bus.h"
#include "runtime/os/threads/thread_terminated.h"
#include "testcart/game_selection.h"
#include "testcart/testcart_layout.h"

namespace testcart_host {

// In place of main at 0x002A70F0: runs the game's main, then ends the
// calling thread (the Game Start Thread).
inline void main_handoff(uint8_t* rdram, GuestContext* ctx) {
    recomp::find_function_in_sections(testcart::kMainRam)(rdram, ctx);
    throw consoleos::thread_terminated{};
}

inline void prepare_game_start(uint8_t*, GuestContext* ctx) {
    set_fr1(ctx);
    const recomp::RomImageView rom = recomp::current_rom_image();
    // On the Game Start Thread, while the run's console runs.
    recomp::set_pi_rom_view(*recomp::attached_pi_bus(), {rom.data, rom.size});
    recomp::load_code_sections(0x1000u, 0x00200400u, 0x100000u);
    recomp::register_native_override(testcart::kMainRam, main_handoff);
    recomp::register_native_override(testcart::kIdleRam, recomp::find_function_in_sections(testcart::kIdleRam));
    recomp::register_native_override(testcart::kGameThreadRam,
                                     recomp::find_function_in_sections(testcart::kGameThreadRam));
}

inline void prepare_guest_thread(uint8_t*, GuestContext* ctx) { set_fr1(ctx); }

// The registration the program makes: the entry with the host's hooks first
// (the first entry registered for an id is kept), then the game's own.
inline void register_game() {
    recomp::GameEntry entry = game_selection::selected_game_entry();
    entry.game_init_hook = prepare_game_start;
    entry.thread_start_hook = prepare_guest_thread;
    recomp::register_game(entry);
    game_selection::register_selected_game();
    recomp::reset_pi_status();
    recomp::install_guest_lookup_fallback();
}

}  // namespace testcart_host
