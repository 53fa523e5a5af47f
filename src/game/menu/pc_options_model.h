#pragma once
// The PC OPTIONS menu model: eleven pages of six rows (row 5 is always
// BACK), the item in each row, every item's text, what choosing an item does
// (a page change, a settings change through the options store's change path,
// a rebinding capture, a VR request or the VR start-up preference), the
// display names of input codes, and the hash by which the menu learns that
// its texts must be redrawn. Plain host code: nothing here touches guest
// memory (pc_options_natives.h grafts the rows into the game's menus).
//
// The navigation fields are one process-wide record used by the game's
// menu natives, which run one guest thread at a time; settings and the
// capture are reached through the options store's locked accessors.
#include <cstdint>
#include <string>

#include "options/port_options.h"

namespace qova::kelvane::recomp {

enum class PcOptionsPage : uint32_t {
    Root = 0,
    Display = 1,
    Controls = 2,
    Controller = 3,
    Mouse = 4,
    StickResponse = 5,
    BindingList = 6,
    BindingDetail = 7,
    Vr = 8,
    MoreVr = 9,
    InputDevices = 10,
};
inline constexpr uint32_t kPcOptionsPageCount = 11;
inline constexpr uint32_t kPcOptionsRows = 6;
inline constexpr uint32_t kBindingListPages = 5;

// Item ids: 0..22 value items, 100..113 navigation and binding detail,
// 120..132 VR and models, 200..218 binding rows (200 + BindingAction).
using PcOptionsItem = uint32_t;
namespace pc_item {
inline constexpr PcOptionsItem kResolution = 0, kDisplay = 1, kAspect = 2, kFov = 3, kVolume = 4;
inline constexpr PcOptionsItem kProfile = 5, kInput = 6, kCurve = 7, kAimDeadzone = 8, kMoveStart = 9;
inline constexpr PcOptionsItem kResetController = 14, kResetMouse = 19, kResetKeyboard = 22;
inline constexpr PcOptionsItem kDisplayOptions = 100, kControls = 101, kController = 102, kMouse = 103;
inline constexpr PcOptionsItem kBack = 104, kKeyboardSetup = 105, kStickResponse = 106;
inline constexpr PcOptionsItem kControllerSetup = 107, kNextPage = 108, kActionName = 109;
inline constexpr PcOptionsItem kPrimary = 110, kAlternate = 111, kClearPrimary = 112, kClearAlternate = 113;
inline constexpr PcOptionsItem kVr = 120, kVrBindings = 121, kResetVr = 125, kToggleVr = 126;
inline constexpr PcOptionsItem kVrStatus = 127, kVrStartup = 128, kMoreVr = 129, kModels = 131;
inline constexpr PcOptionsItem kInputDevices = 132;
inline constexpr PcOptionsItem kBindingRowBase = 200;
}  // namespace pc_item

// The navigation fields (zero at start).
struct PcOptionsMenu {
    PcOptionsPage page = PcOptionsPage::Root;
    uint32_t binding_device = 0;
    uint32_t binding_page = 0;
    PcOptionsPage binding_list_parent = PcOptionsPage::Root;
    PcOptionsPage mouse_parent = PcOptionsPage::Root;
    PcOptionsPage controller_parent = PcOptionsPage::Root;
};
PcOptionsMenu& pc_options_menu();

// The item in `row` (0..5) of the current page; rows above 5 give BACK.
PcOptionsItem pc_options_row_item(uint32_t row);
// The row text of an item: a constant or the calling thread's 32-byte label
// buffer (at most 31 characters), valid until the thread's next call.
const char* pc_options_item_label(PcOptionsItem item);
// The effect of a value, reset, capture, clear or VR item; other items do nothing.
void pc_options_activate_item(PcOptionsItem item);
// ENTER VR / RETURN TO PC.
void pc_options_toggle_vr();
// Changes whenever any row text may have changed.
uint64_t pc_options_redraw_hash();
// Display name of an input code on a device (0 keyboard and mouse, 1 pad, 2 VR).
std::string input_code_name(uint8_t device, InputCode code);

// Choosing `item` on the current page: its navigation, or its effect.
// BACK on Root returns true ("leave the menu"); the caller restores the
// game's rows. Every other choice returns false.
bool pc_options_choose_item(PcOptionsItem item);
// BACK (row 104 or the game's back input): cancels a capture, then goes to
// the parent page; true when it leaves the menu (on Root).
bool pc_options_go_back();
// Opening the menu: page = Root (the rest keeps its last values).
void pc_options_reset_to_root();

// The VR state counter (incremented atomically by VR requests and VR
// start-up preference changes) and the text of the last failed preference
// write (empty after a successful one).
uint64_t pc_options_vr_state_counter();
std::string pc_options_vr_preference_error();

}  // namespace qova::kelvane::recomp
