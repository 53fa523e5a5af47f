// The PC OPTIONS menu model on the process-wide options store and the host's
// launcher.ini functions, each on private files.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "menu_test_support.h"
#include "options/options_file.h"
#include "../../options/options_test_support.h"

namespace {
using namespace qova::kelvane::recomp;

// Drives the PC OPTIONS model without a game: tests choose or activate items, then read back the
// labels, the page, the stored options and the files behind them. Choosing an item can move
// between pages, while activating one changes a setting through the options store or launcher.ini.
// The menu state, the running capture and the store are shared by the whole process, so SetUp puts
// them back to defaults before each test. Expected texts and steps therefore all count from those
// defaults.
class PcOptionsModel : public ::testing::Test {
protected:
    void SetUp() override { menu_test::reset_menu_world(); }
    static void set(const std::function<void(PortOptions&)>& change) { apply_port_options_change(change); }
    // Goes from row to item to label for the page the menu is on, so a wrong row order and a wrong
    // text both show up as a difference.
    static std::vector<std::string> page_labels() {
        std::vector<std::string> labels;
        for (uint32_t row = 0; row < kPcOptionsRows; ++row) labels.push_back(pc_options_item_label(pc_options_row_item(row)));
        return labels;
    }
};

TEST_F(PcOptionsModel, EveryPageShowsItsRowsWithTheirTexts) {
    struct Case {
        PcOptionsPage page;
        std::vector<std::string> labels;
    };
    // FIRE on BindingDetail comes from the reset, which selects action 8 of device 0; setting the
    // page alone does not choose an action.
    const Case cases[] = {
        {PcOptionsPage::Root, {"DISPLAY OPTIONS", "CONTROLS", "INPUT DEVICES", "MODELS: CALIBRATED", "VR", "BACK"}},
        {PcOptionsPage::Display, {"RESOLUTION: 960X720", "DISPLAY: WINDOWED", "ASPECT: 16:9", "FOV: ORIGINAL", "VOLUME: 100%", "BACK"}},
        {PcOptionsPage::Controls, {"PROFILE: MODERN", "INPUT: AUTO", "LOOK SPRING: OFF", "STICK RESPONSE", "KEYBOARD SETUP", "BACK"}},
        {PcOptionsPage::Controller, {"PAD SENS X: 1.00", "PAD SENS Y: 1.00", "PAD X: NORMAL", "PAD Y: NORMAL", "CONTROLLER SETUP", "BACK"}},
        {PcOptionsPage::Mouse, {"MOUSE SENS X: 1.00", "MOUSE SENS Y: 1.00", "MOUSE X: NORMAL", "MOUSE Y: NORMAL", "RESET MOUSE", "BACK"}},
        {PcOptionsPage::StickResponse, {"CURVE: LINEAR", "AIM DEADZONE: 8%", "MOVE START: 20%", "MOVE STICK: LEFT", "RESET CONTROLLER", "BACK"}},
        {PcOptionsPage::BindingList, {"FIRE: MOUSE 1", "JUMP: SPACE", "SECONDARY FIRE: R", "WEAPON WHEEL: TAB", "NEXT PAGE", "BACK"}},
        {PcOptionsPage::BindingDetail, {"FIRE", "PRIMARY: MOUSE 1", "ALTERNATE: UNBOUND", "CLEAR PRIMARY", "CLEAR ALTERNATE", "BACK"}},
        {PcOptionsPage::MoreVr, {"VR CONTROLLER BINDINGS", "TURN SPEED: 50%", "MOVE THRESHOLD: 25%", "TRIGGER AT: 55%", "RESET VR CONTROLS", "BACK"}},
        {PcOptionsPage::InputDevices, {"CONTROLLER", "MOUSE", "KEYBOARD SETUP", "VR CONTROLLER BINDINGS", "INPUT: AUTO", "BACK"}},
    };
    // The page is written straight into the menu, without navigation, so each list depends on the
    // page and the default options and not on a way in.
    for (const Case& c : cases) {
        pc_options_menu().page = c.page;
        EXPECT_EQ(page_labels(), c.labels) << static_cast<uint32_t>(c.page);
    }
    pc_options_menu().page = PcOptionsPage::Vr;
    EXPECT_EQ(pc_options_item_label(pc_options_row_item(0)), std::string("VR STARTUP: AUTO"));
    EXPECT_EQ(pc_options_item_label(pc_options_row_item(2)), std::string("ENTER VR"));
    EXPECT_EQ(pc_options_item_label(pc_options_row_item(3)), std::string("MOTION CONTROLS: ON"));
    // An id that belongs to no item still gets a text, so a caller can draw the result without
    // checking the id first.
    EXPECT_EQ(pc_options_item_label(999), std::string("UNKNOWN"));
}

// Steps start from the default values and carry on from each other. Volume needs eleven steps for
// a full round: ten from 90% down to 0%, then one back to 100%.
TEST_F(PcOptionsModel, ValueStepsWrapAsTheyShould) {
    struct Case {
        PcOptionsItem item;
        std::vector<std::string> labels;  // after each step
    };
    // The cases share one world with no reset between them. That works because each one steps a
    // different setting.
    const Case cases[] = {
        {0, {"RESOLUTION: 1280X720", "RESOLUTION: 1920X1080", "RESOLUTION: 2560X1440", "RESOLUTION: 3840X2160", "RESOLUTION: 960X720"}},
        {3, {"FOV: 40", "FOV: 45", "FOV: 50"}},
        {4, {"VOLUME: 90%", "VOLUME: 80%", "VOLUME: 70%", "VOLUME: 60%", "VOLUME: 50%", "VOLUME: 40%", "VOLUME: 30%",
             "VOLUME: 20%", "VOLUME: 10%", "VOLUME: 0%", "VOLUME: 100%"}},
        {10, {"PAD SENS X: 1.25"}},
        {122, {"TURN SPEED: 60%"}},
        {124, {"TRIGGER AT: 60%"}},
        {6, {"INPUT: CONTROLLER", "INPUT: KEYBOARD/MOUSE", "INPUT: AUTO"}},
    };
    for (const Case& c : cases) {
        // The label is read after every single step, so a skipped or doubled value fails at the
        // place where it happens.
        for (const std::string& expected : c.labels) {
            pc_options_activate_item(c.item);
            EXPECT_EQ(pc_options_item_label(c.item), expected) << "item " << c.item;
        }
    }
    // FOV: 110 wraps to ORIGINAL, a stored 42 steps to 47.
    set([](PortOptions& o) { o.verticalFovDegrees = 110; });
    pc_options_activate_item(3);
    EXPECT_EQ(pc_options_item_label(3), std::string("FOV: ORIGINAL"));
    set([](PortOptions& o) { o.verticalFovDegrees = 42; });
    // The step adds 5 to the stored value and does not snap to the 40, 45, 50 series: 42 becomes
    // 47, not 45.
    pc_options_activate_item(3);
    EXPECT_EQ(snapshot_port_options().verticalFovDegrees, 47.0f);
    // AIM DEADZONE 0.29 -> 0.3 (the sanitizer's top) -> 0.
    set([](PortOptions& o) { o.aimDeadzone = 0.29f; });
    // A step that would pass the top stops there first; the wrap to 0 comes with the next step,
    // taken from 30%.
    pc_options_activate_item(8);
    EXPECT_EQ(pc_options_item_label(8), std::string("AIM DEADZONE: 30%"));
    pc_options_activate_item(8);
    EXPECT_EQ(pc_options_item_label(8), std::string("AIM DEADZONE: 0%"));
    // Every change reached the file.
    EXPECT_EQ(parse_port_options_text(options_test::read_text(menu_test::options_file())).aimDeadzone, 0.0f);
}

TEST_F(PcOptionsModel, ClassicProfileRowsSwitchToModernWhenChosen) {
    // The profile is set to 1 again in each round because activating the item leaves it at 0, and
    // the next item would then no longer show CLASSIC.
    for (PcOptionsItem item : {7u, 8u, 9u}) {
        set([](PortOptions& o) { o.inputProfile = 1; });
        EXPECT_NE(std::string(pc_options_item_label(item)).find("CLASSIC"), std::string::npos);
        pc_options_activate_item(item);
        EXPECT_EQ(snapshot_port_options().inputProfile, 0);
        EXPECT_EQ(std::string(pc_options_item_label(item)).find("CLASSIC"), std::string::npos) << item;
    }
}

TEST_F(PcOptionsModel, InputItemsKeepTheStoredDisplayFields) {
    // An input item's change replaces only the input part: a display field
    // changed meanwhile stays.
    pc_options_activate_item(20);
    set([](PortOptions& o) { o.fullscreen = true; });
    pc_options_activate_item(21);
    const PortOptions o = snapshot_port_options();
    // Items 20 and 21 between them turn on lookSpring and swapSticks, so the second activation
    // must also keep what the first one stored.
    EXPECT_TRUE(o.fullscreen);
    EXPECT_TRUE(o.lookSpring);
    EXPECT_TRUE(o.swapSticks);
    pc_options_activate_item(14);  // reset controller
    EXPECT_FALSE(snapshot_port_options().swapSticks);
}

// The same page can be reached from several places, so BACK has to follow the way in and not a
// fixed parent. False from a choice or from BACK means that the menu stays open.
TEST_F(PcOptionsModel, NavigationAndBackReturnWhereTheUserCameFrom) {
    PcOptionsMenu& m = pc_options_menu();
    EXPECT_FALSE(pc_options_choose_item(pc_item::kVr));
    EXPECT_FALSE(pc_options_choose_item(pc_item::kMoreVr));
    EXPECT_FALSE(pc_options_choose_item(pc_item::kVrBindings));
    EXPECT_EQ(m.page, PcOptionsPage::BindingList);
    // The list page is shared by the devices; the item that opens it also sets the device, here 2
    // for the VR controllers.
    EXPECT_EQ(m.binding_device, 2u);
    pc_options_go_back();
    EXPECT_EQ(m.page, PcOptionsPage::MoreVr);
    pc_options_go_back();
    // Two steps back are needed here: from MoreVr to Vr, and from Vr to Root.
    pc_options_go_back();
    EXPECT_EQ(m.page, PcOptionsPage::Root);
    pc_options_choose_item(pc_item::kInputDevices);
    // Opened from InputDevices this time, the same item must lead back there and not to MoreVr as
    // above.
    pc_options_choose_item(pc_item::kVrBindings);
    pc_options_go_back();
    EXPECT_EQ(m.page, PcOptionsPage::InputDevices);
    pc_options_choose_item(pc_item::kMouse);
    pc_options_go_back();
    EXPECT_EQ(m.page, PcOptionsPage::InputDevices);
    pc_options_go_back();
    EXPECT_TRUE(pc_options_go_back());  // BACK on Root leaves
}

// A list page has four rows for actions, then NEXT PAGE and BACK. Pages 0 to 3 hold 16 actions and
// page 4 the last three, which makes 19 and leaves row 3 for the reset item.
TEST_F(PcOptionsModel, BindingListPagesEndWithTheDeviceResetItem) {
    pc_options_choose_item(pc_item::kControls);
    pc_options_choose_item(pc_item::kKeyboardSetup);
    for (int i = 0; i < 4; ++i) pc_options_choose_item(pc_item::kNextPage);
    EXPECT_EQ(pc_options_menu().binding_page, 4u);
    EXPECT_EQ(page_labels(), (std::vector<std::string>{"D-PAD DOWN: K", "D-PAD LEFT: J", "D-PAD RIGHT: L",
                                                       "RESET KEYBOARD", "NEXT PAGE", "BACK"}));
    pc_options_choose_item(pc_item::kNextPage);
    EXPECT_EQ(pc_options_menu().binding_page, 0u);
    // Device and page are set directly because only the choice of reset item is tested: on the
    // last page, row 3 follows the device.
    pc_options_menu().binding_device = 1;
    pc_options_menu().binding_page = 4;
    EXPECT_EQ(pc_options_row_item(3), pc_item::kResetController);
    pc_options_menu().binding_device = 2;
    EXPECT_EQ(pc_options_row_item(3), pc_item::kResetVr);
}

TEST_F(PcOptionsModel, CaptureStepsShowOnTheirSlotOnly) {
    pc_options_choose_item(pc_item::kControls);
    pc_options_choose_item(pc_item::kKeyboardSetup);
    // Row 1 of the first list page is JUMP, which is action 9; the rows do not follow the action
    // numbers from 0.
    pc_options_choose_item(pc_options_row_item(1));  // JUMP
    EXPECT_EQ(pc_options_menu().page, PcOptionsPage::BindingDetail);
    EXPECT_EQ(pc_options_item_label(109), std::string("JUMP"));
    // Starting a capture changes a label but no option, so the hash has to include the capture's
    // step or the row would keep its old text on screen.
    const uint64_t before = pc_options_redraw_hash();
    pc_options_choose_item(pc_item::kPrimary);
    EXPECT_NE(pc_options_redraw_hash(), before);
    EXPECT_EQ(pc_options_item_label(110), std::string("RELEASE ALL INPUTS"));
    EXPECT_EQ(pc_options_item_label(111), std::string("ALTERNATE: UNBOUND"));
    // The capture does not move on by itself: this call takes it from waiting for a release to
    // waiting for a key.
    update_binding_capture(true, true);
    EXPECT_EQ(pc_options_item_label(110), std::string("PRESS KEY / ESC CANCEL"));
    // Key codes count from 4 for A, so 9 is F. That it equals JUMP's action number is chance.
    EXPECT_TRUE(capture_binding_input(0, 9));  // F
    EXPECT_EQ(snapshot_port_options().keyBind[9].primary, 9);
    pc_options_choose_item(pc_item::kClearPrimary);
    EXPECT_EQ(snapshot_port_options().keyBind[9].primary, 0);
    // With 19 actions the highest valid number is 18, so 19 is the first one refused.
    pc_options_select_binding(0, 19);  // out of range: the action stays
    EXPECT_EQ(binding_capture_status().action, 9u);
}

TEST_F(PcOptionsModel, InputCodeNames) {
    struct Case {
        uint8_t device;
        InputCode code;
        const char* name;
    };
    // Digits run from 30 for 1 to 38 for 9, and 0 comes after them at 39. Codes without a name
    // print in decimal, so pad code 0x322 gives KEY 802, while an unknown VR code gives INVALID.
    const Case cases[] = {
        {0, 0, "UNBOUND"},      {1, 0, "UNBOUND"},      {2, 0, "UNBOUND"},       {0, 4, "A"},
        {0, 29, "Z"},           {0, 30, "1"},           {0, 38, "9"},            {0, 39, "0"},
        {0, 44, "SPACE"},       {0, 50, "KEY 50"},      {0, 58, "KEY 58"},       {0, 82, "UP"},
        {0, 230, "RALT"},       {0, 227, "KEY 227"},    {0, 0x201, "MOUSE 1"},   {0, 0x205, "MOUSE 5"},
        {0, 0x208, "WHEEL UP"}, {0, 0x209, "WHEEL DOWN"}, {1, 0x300, "A"},       {1, 0x30E, "DP RIGHT"},
        {1, 0x320, "LT"},       {1, 0x321, "RT"},       {1, 0x322, "KEY 802"},   {2, 0x400, "L TRIGGER"},
        {2, 0x410, "R STICK RIGHT"}, {2, 0x411, "INVALID"},
    };
    for (const Case& c : cases) EXPECT_EQ(input_code_name(c.device, c.code), c.name) << int(c.device) << " " << c.code;
}

TEST_F(PcOptionsModel, VrItemsBumpTheStateCounter) {
    // Only differences are compared, because the reset before the test has already stepped VR
    // STARTUP three times.
    const uint64_t counter = pc_options_vr_state_counter();
    const uint64_t hash = pc_options_redraw_hash();
    pc_options_toggle_vr();  // Desktop: Enter VR is requested
    EXPECT_EQ(pc_options_vr_state_counter(), counter + 1);
    EXPECT_NE(pc_options_redraw_hash(), hash);
    pc_options_activate_item(128);
    EXPECT_EQ(pc_options_item_label(128), std::string("VR STARTUP: ON"));
    EXPECT_EQ(pc_options_vr_state_counter(), counter + 2);
    // Reads the file itself, so a label that changed without a write would not pass.
    EXPECT_EQ(qova::kelvane::read_launcher_setting(menu_test::launcher_ini(), "VrStartup").value_or(""), "on");
}

TEST_F(PcOptionsModel, FailedPreferenceWriteShowsUntilOneSucceeds) {
    // A file can't be written where a directory stands, which makes the save fail on any platform.
    // The next reset removes the directory before it steps the setting.
    std::filesystem::create_directories(menu_test::launcher_ini());  // a directory in the file's place
    pc_options_activate_item(128);
    EXPECT_EQ(pc_options_item_label(127), std::string("PREF SAVE FAILED"));
    EXPECT_FALSE(pc_options_vr_preference_error().empty());
    // The step counts only once it is saved: after a failure the setting still shows AUTO, and the
    // first successful try moves it to ON.
    EXPECT_EQ(pc_options_item_label(128), std::string("VR STARTUP: AUTO"));
    pc_options_activate_item(128);  // still failing
    EXPECT_EQ(pc_options_item_label(127), std::string("PREF SAVE FAILED"));
    std::filesystem::remove_all(menu_test::launcher_ini());
    pc_options_activate_item(128);
    EXPECT_NE(pc_options_item_label(127), std::string("PREF SAVE FAILED"));
    EXPECT_EQ(pc_options_item_label(128), std::string("VR STARTUP: ON"));
}

TEST_F(PcOptionsModel, LabelsAreCutAt31Characters) {
    pc_options_menu().page = PcOptionsPage::BindingList;
    pc_options_select_binding(2, 8);
    pc_options_menu().binding_device = 2;
    set([](PortOptions& o) { o.xrBind[10].primary = kXrRightStickRight; });
    // Item 210 is the list row of action 10, whose VR binding was just set. The length limit and
    // the action's name are checked, not the whole text.
    const std::string label = pc_options_item_label(210);  // "SECONDARY FIRE: R STICK RIGHT"
    EXPECT_LE(label.size(), 31u);
    EXPECT_EQ(label.rfind("SECONDARY FIRE: ", 0), 0u);
}

}  // namespace
