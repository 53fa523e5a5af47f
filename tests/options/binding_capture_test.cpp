/*
 * Checks how an input code is given to one action slot, first on bare binding tables and then
 * through an options store that listens for a press. The store cases share a fixture with a fresh
 * folder and no options file. They select a device and action, begin on a slot, report released
 * inputs, offer a code and report release again, which takes the store from Idle through
 * AwaitRelease, AwaitInput and Finishing back to Idle. Two counters are watched: one follows the
 * capture itself, the other the options. A code that binds reaches both the snapshot and the file.
 */
#include "options/binding_capture.h"

#include <gtest/gtest.h>

#include "options/options_store.h"
#include "options_test_support.h"

namespace {
using namespace qova::kelvane::recomp;
using options_test::read_text;
using options_test::TempFolder;
using options_test::write_text;

using Step = BindingCaptureStep;
// These numbers go to select_binding and capture_input as the device, and each has its own table:
// 0 is keyBind, 1 is padBind, 2 is xrBind. A device of 3 is ignored.
constexpr std::uint8_t kKeyboard = 0, kPad = 1, kXr = 2;

// The arguments after the table are action, slot (0 primary, 1 alternate) and code. JUMP held 44
// and FORWARD held 26, so after the call each has the other's code.
TEST(AssignBinding, SwapsWithTheFirstHolderAndClearsTheRest) {
    BindingTable t = PortOptions{}.keyBind;
    assign_binding(t, 9, 0, 26);  // JUMP primary takes W from FORWARD
    EXPECT_EQ(t[9].primary, 26);
    EXPECT_EQ(t[0].primary, 44);

    // Three slots hold 26 here. The target slot was empty, so its old code 0 goes to the first
    // holder and the others are cleared as well. JUMP's primary stays 44, as only the chosen slot
    // is written.
    t = PortOptions{}.keyBind;
    t[3].primary = 26;    // FORWARD and STRAFE RIGHT both hold W
    t[12].alternate = 26;
    assign_binding(t, 9, 1, 26);
    EXPECT_EQ(t[9].alternate, 26);
    EXPECT_EQ(t[0].primary, 0);      // JUMP's old alternate was 0
    EXPECT_EQ(t[3].primary, 0);
    EXPECT_EQ(t[12].alternate, 0);
    EXPECT_EQ(t[9].primary, 44);

    // With an empty target, swapping and clearing look alike. Here the target's old code is 44,
    // which shows that just one holder receives it.
    t = PortOptions{}.keyBind;
    t[10].primary = 26;
    assign_binding(t, 9, 0, 26);
    EXPECT_EQ(t[0].primary, 44);     // first in scan order gets the old code
    EXPECT_EQ(t[10].primary, 0);     // every further holder becomes unbound
}

TEST(AssignBinding, OwnOtherSlotTakesPartInTheSwap) {
    BindingTable t = PortOptions{}.keyBind;  // SECONDARY FIRE: R / mouse 3
    // The search for holders covers the other slot of the same action too. The action starts as 21
    // / 0x203, and putting 0x203 in the primary turns it into 0x203 / 21 instead of leaving the
    // code in both.
    assign_binding(t, 10, 0, 0x203);
    EXPECT_EQ(t[10].primary, 0x203);
    EXPECT_EQ(t[10].alternate, 21);
}

TEST(AssignBinding, UnbindOutOfRangeAndSameCode) {
    const BindingTable defaults = PortOptions{}.keyBind;
    BindingTable t = defaults;
    // Three calls that must leave the table alone: action 19 is one past the last, slot 2 is past
    // the alternate, and 26 is already in the slot it is offered to.
    assign_binding(t, 19, 0, 30);
    assign_binding(t, 0, 2, 30);
    assign_binding(t, 0, 0, 26);
    for (std::uint32_t i = 0; i < kBindingActionCount; ++i) {
        EXPECT_EQ(t[i].primary, defaults[i].primary);
        EXPECT_EQ(t[i].alternate, defaults[i].alternate);
    }
    t[5].alternate = 26;  // a duplicate of FORWARD's code
    // Code 0 means unbound and may sit in many slots at once, so it is written without looking for
    // holders. The old code 26 is not hunted down elsewhere either.
    assign_binding(t, 0, 0, 0);
    EXPECT_EQ(t[0].primary, 0);
    EXPECT_EQ(t[5].alternate, 26);  // unbinding leaves other slots alone
}

class Capture : public ::testing::Test {
protected:
    // The order of these members matters: the path is built from the folder and the store from the
    // path. They are destroyed in reverse, so the store goes before its folder.
    TempFolder dir_;
    std::filesystem::path path_ = dir_ / "port-options.json";
    PortOptionsStore store_{path_};

    // Selects device and action, begins on `slot` and gets to AwaitInput.
    void start(std::uint32_t device, std::uint32_t action, std::uint32_t slot) {
        store_.select_binding(device, action);
        store_.begin_capture(slot);
        // The first argument says that the inputs are released, the second that the capture is
        // still wanted. Without the release the store would stay in AwaitRelease and take no code.
        store_.update_capture(true, true);
        // A fatal assertion in a helper returns from the helper only, so a test that calls it
        // still runs on after a failure here.
        ASSERT_EQ(store_.capture_status().step, Step::AwaitInput);
    }
};

TEST_F(Capture, BeginOnSlotTwoChangesNothing) {
    const auto before = store_.capture_change_count();
    store_.begin_capture(2);
    EXPECT_EQ(store_.capture_change_count(), before);
    EXPECT_EQ(store_.capture_status().step, Step::Idle);
    EXPECT_FALSE(store_.capture_active());
}

TEST_F(Capture, FullCycleThroughTheSteps) {
    store_.select_binding(kKeyboard, 9);
    // n is the expected count, stepped by hand at each transition. Calls that change nothing, such
    // as an update while the key is held, are compared with the unstepped n.
    std::uint64_t n = store_.capture_change_count();
    store_.begin_capture(0);
    EXPECT_EQ(store_.capture_change_count(), ++n);
    EXPECT_EQ(store_.capture_status().step, Step::AwaitRelease);
    EXPECT_TRUE(store_.capture_active());

    store_.update_capture(false, true);  // still held
    EXPECT_EQ(store_.capture_status().step, Step::AwaitRelease);
    EXPECT_EQ(store_.capture_change_count(), n);
    EXPECT_FALSE(store_.capture_input(kKeyboard, 30));  // not yet listening
    EXPECT_EQ(store_.snapshot().keyBind[9].primary, 44);

    store_.update_capture(true, true);
    EXPECT_EQ(store_.capture_status().step, Step::AwaitInput);
    EXPECT_EQ(store_.capture_change_count(), ++n);

    EXPECT_TRUE(store_.capture_input(kKeyboard, 30));
    EXPECT_EQ(store_.capture_status().step, Step::Finishing);
    EXPECT_EQ(store_.capture_change_count(), ++n);
    EXPECT_EQ(store_.snapshot().keyBind[9].primary, 30);
    // Parses the file itself, not the store's copy, to show that the binding was written by the
    // time capture_input returned.
    EXPECT_EQ(parse_port_options_text(read_text(path_)).keyBind[9].primary, 30);

    // Finishing lasts until the inputs are released, so the key just bound has to come up before
    // the capture counts as over.
    store_.update_capture(false, true);
    EXPECT_EQ(store_.capture_status().step, Step::Finishing);
    store_.update_capture(true, true);
    EXPECT_EQ(store_.capture_status().step, Step::Idle);
    EXPECT_EQ(store_.capture_change_count(), ++n);
    EXPECT_FALSE(store_.capture_active());
}

// capture_active() (read without the mutex) answers as the status does
// after every kind of step, a cancel included.
TEST_F(Capture, ActiveFollowsTheStatusThroughEveryStep) {
    const auto agrees = [&] { return store_.capture_active() == (store_.capture_status().step != Step::Idle); };
    EXPECT_FALSE(store_.capture_active());
    store_.select_binding(kKeyboard, 9);
    EXPECT_TRUE(agrees());
    store_.begin_capture(1);
    EXPECT_TRUE(store_.capture_active());
    store_.update_capture(true, true);
    EXPECT_TRUE(agrees());
    // A cancel while listening leads to Finishing and not straight to Idle, so the capture remains
    // active until the next released update.
    store_.cancel_capture();
    EXPECT_EQ(store_.capture_status().step, Step::Finishing);
    EXPECT_TRUE(store_.capture_active());
    store_.update_capture(true, true);
    EXPECT_FALSE(store_.capture_active());
    store_.cancel_capture();  // from idle: stays idle
    EXPECT_FALSE(store_.capture_active());
    start(kKeyboard, 9, 0);
    EXPECT_TRUE(store_.capture_active());
    store_.update_capture(false, false);  // no longer wanted
    EXPECT_TRUE(agrees());
    store_.update_capture(true, false);
    EXPECT_TRUE(agrees());
    EXPECT_FALSE(store_.capture_active());
}

TEST_F(Capture, CaptureSwapsWithTheActionThatHeldTheCode) {
    start(kKeyboard, 9, 0);
    // Taken after start so that the difference below belongs to the binding alone.
    const auto changes = store_.change_count();
    EXPECT_TRUE(store_.capture_input(kKeyboard, 26));
    const PortOptions o = store_.snapshot();
    EXPECT_EQ(o.keyBind[9].primary, 26);
    EXPECT_EQ(o.keyBind[0].primary, 44);
    EXPECT_EQ(store_.change_count(), changes + 1);
    EXPECT_EQ(read_text(path_), format_port_options_text(o));
}

TEST_F(Capture, CodeHeldByTwoOtherSlots) {
    // Goes through the store so that the duplicate is in place before the capture: slots 0 and 3
    // now both hold 26. The first then gets JUMP's 44 and the second gets 0.
    ASSERT_TRUE(store_.apply_change([](PortOptions& o) { o.keyBind[3].primary = 26; }));
    start(kKeyboard, 9, 0);
    EXPECT_TRUE(store_.capture_input(kKeyboard, 26));
    const PortOptions o = store_.snapshot();
    EXPECT_EQ(o.keyBind[9].primary, 26);
    EXPECT_EQ(o.keyBind[0].primary, 44);
    EXPECT_EQ(o.keyBind[3].primary, 0);
}

TEST_F(Capture, SameCodeStillFinishesCountsAndWrites) {
    start(kKeyboard, 9, 0);
    const auto changes = store_.change_count();
    // No file exists yet, so the text read below can come only from this capture. The table itself
    // does not change, since slot 9 already holds 44, but the store counts and writes all the
    // same.
    ASSERT_FALSE(std::filesystem::exists(path_));
    EXPECT_TRUE(store_.capture_input(kKeyboard, 44));
    EXPECT_EQ(store_.capture_status().step, Step::Finishing);
    EXPECT_EQ(store_.change_count(), changes + 1);
    EXPECT_EQ(read_text(path_), format_port_options_text(PortOptions{}));
}

TEST_F(Capture, ReservedInputSetsTheFlagThenAValidOneBinds) {
    start(kKeyboard, 0, 0);
    auto n = store_.capture_change_count();
    // A reserved key is refused without ending the capture: the step stays AwaitInput, the flag
    // goes up, the capture counter moves and nothing is bound or written.
    EXPECT_FALSE(store_.capture_input(kKeyboard, 62));  // F5
    auto s = store_.capture_status();
    EXPECT_EQ(s.step, Step::AwaitInput);
    EXPECT_EQ(s.last_offered_reserved, 1);
    EXPECT_EQ(store_.capture_change_count(), ++n);
    EXPECT_FALSE(std::filesystem::exists(path_));
    EXPECT_EQ(store_.snapshot().keyBind[0].primary, 26);

    // An offer that does not count while the flag stands still steps the counter.
    EXPECT_FALSE(store_.capture_input(kPad, 0x300));
    EXPECT_EQ(store_.capture_change_count(), ++n);

    EXPECT_TRUE(store_.capture_input(kKeyboard, 26 + 1));  // X
    s = store_.capture_status();
    EXPECT_EQ(s.last_offered_reserved, 0);
    EXPECT_EQ(s.step, Step::Finishing);
    EXPECT_EQ(store_.snapshot().keyBind[0].primary, 27);
}

// With no reserved flag standing, a refused offer leaves the capture counter alone too, unlike the
// pad offer in the previous test.
TEST_F(Capture, OffersThatDoNotCountChangeNothing) {
    start(kKeyboard, 0, 0);
    const auto n = store_.capture_change_count();
    const auto changes = store_.change_count();
    EXPECT_FALSE(store_.capture_input(kPad, 0x300));       // another device
    EXPECT_FALSE(store_.capture_input(kKeyboard, 0));      // no code
    EXPECT_FALSE(store_.capture_input(kKeyboard, 0x300));  // not capturable on the keyboard
    EXPECT_FALSE(store_.capture_input(kKeyboard, 600));
    EXPECT_EQ(store_.capture_change_count(), n);
    EXPECT_EQ(store_.change_count(), changes);
    EXPECT_EQ(store_.capture_status().step, Step::AwaitInput);
    EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(Capture, PadAndVrTables) {
    start(kPad, 8, 1);
    EXPECT_FALSE(store_.capture_input(kPad, kPadBack));
    EXPECT_FALSE(store_.capture_input(kPad, kPadGuide));
    EXPECT_TRUE(store_.capture_input(kPad, kPadLeftTrigger));
    EXPECT_EQ(store_.snapshot().padBind[8].alternate, kPadLeftTrigger);
    // The keyboard table has the same action and slot, and it must not receive a pad code.
    EXPECT_EQ(store_.snapshot().keyBind[8].alternate, 0);

    // Ends the pad capture's Finishing step so that the VR capture begins from Idle.
    store_.update_capture(true, true);
    start(kXr, 13, 1);
    // The menu button is refused as a new binding although it is this action's primary already, as
    // the last check shows. Refusal applies to offered codes, not to codes already in the table.
    EXPECT_FALSE(store_.capture_input(kXr, kXrMenu));
    EXPECT_EQ(store_.capture_status().last_offered_reserved, 1);
    EXPECT_TRUE(store_.capture_input(kXr, kXrLeftStickUp));  // FORWARD held it
    const PortOptions o = store_.snapshot();
    EXPECT_EQ(o.xrBind[13].alternate, kXrLeftStickUp);
    // FORWARD receives the old alternate of action 13, which was 0, so the swap leaves it unbound.
    EXPECT_EQ(o.xrBind[0].primary, 0);
    EXPECT_EQ(o.xrBind[13].primary, kXrMenu);
}

TEST_F(Capture, CancelAndUnwanted) {
    auto n = store_.capture_change_count();
    store_.cancel_capture();  // while Idle
    EXPECT_EQ(store_.capture_status().step, Step::Idle);
    // The counter steps even though the step was Idle before and after, so a moved counter does
    // not prove a changed step.
    EXPECT_EQ(store_.capture_change_count(), ++n);

    start(kKeyboard, 0, 0);
    n = store_.capture_change_count();
    // Released and unwanted goes to Idle in one counted step. Unwanted with an input still held,
    // tried at the end of this test, has to pass through Finishing.
    store_.update_capture(true, false);
    EXPECT_EQ(store_.capture_status().step, Step::Idle);
    EXPECT_EQ(store_.capture_change_count(), n + 1);

    start(kKeyboard, 0, 0);
    // Raises the reserved flag so that the cancel below can be seen to clear it.
    EXPECT_FALSE(store_.capture_input(kKeyboard, 41));
    store_.cancel_capture();
    auto s = store_.capture_status();
    EXPECT_EQ(s.step, Step::Finishing);
    EXPECT_EQ(s.last_offered_reserved, 0);
    store_.update_capture(false, false);
    EXPECT_EQ(store_.capture_status().step, Step::Finishing);
    store_.update_capture(true, true);
    EXPECT_EQ(store_.capture_status().step, Step::Idle);
    EXPECT_FALSE(std::filesystem::exists(path_));  // cancelling writes nothing

    // Not wanted while waiting for the release: Finishing, then Idle.
    store_.begin_capture(1);
    store_.update_capture(false, false);
    EXPECT_EQ(store_.capture_status().step, Step::Finishing);
}

TEST_F(Capture, BeginRestartsARunningCapture) {
    start(kKeyboard, 0, 0);
    EXPECT_FALSE(store_.capture_input(kKeyboard, 41));
    // Beginning again in mid-capture takes the new slot, drops the flag and waits for a release
    // once more, even though the earlier capture was already listening.
    store_.begin_capture(1);
    const auto s = store_.capture_status();
    EXPECT_EQ(s.step, Step::AwaitRelease);
    EXPECT_EQ(s.slot, 1u);
    EXPECT_EQ(s.last_offered_reserved, 0);
}

TEST_F(Capture, SelectBindingRules) {
    store_.select_binding(1, 5);
    auto n = store_.capture_change_count();
    // An invalid device discards the whole call, so the valid action 7 is not taken. Below, an
    // invalid action discards only itself.
    store_.select_binding(3, 7);  // ignored entirely
    auto s = store_.capture_status();
    EXPECT_EQ(s.device, 1u);
    EXPECT_EQ(s.action, 5u);
    EXPECT_EQ(store_.capture_change_count(), n);

    store_.select_binding(2, 19);  // device taken, action kept
    s = store_.capture_status();
    EXPECT_EQ(s.device, 2u);
    EXPECT_EQ(s.action, 5u);
    EXPECT_EQ(store_.capture_change_count(), n + 1);
}

TEST_F(Capture, LoadsTheFileBeforeBinding) {
    write_text(path_, R"({"keyBind9Primary": 30, "keyBind0Primary": 29})");
    start(kKeyboard, 9, 0);  // nothing has read the options yet
    // The file has 30 on action 9 and 29 on action 0, so binding 29 swaps them. Had the defaults
    // been used, action 0 could not end up with 30.
    EXPECT_TRUE(store_.capture_input(kKeyboard, 29));
    const PortOptions o = store_.snapshot();
    EXPECT_EQ(o.keyBind[9].primary, 29);
    EXPECT_EQ(o.keyBind[0].primary, 30);
    EXPECT_EQ(store_.change_count(), 2u);
}

TEST_F(Capture, BindingStaysInMemoryWhenTheWriteFails) {
    options_test::FailingFileSystem failing;
    failing.create_new_error = EACCES;  // the temporary cannot be created
    platform::ScopedFileSystem use(failing);
    start(kKeyboard, 9, 0);
    // True means that the code was bound, not that it was saved: the snapshot has the new code
    // although no file could be made.
    EXPECT_TRUE(store_.capture_input(kKeyboard, 30));
    EXPECT_EQ(store_.snapshot().keyBind[9].primary, 30);
    EXPECT_FALSE(std::filesystem::exists(path_));
}

}  // namespace
