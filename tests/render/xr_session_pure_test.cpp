// The parts of the OpenXR session layer that need no runtime: the result
// check, the colour format choice and its trace lines, and the action table.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "render/xr_session.h"

namespace {

using namespace qova::kelvane::recomp;

// OpenXR gives errors negative values and successes zero or positive ones, so XR_TIMEOUT_EXPIRED
// and XR_SESSION_NOT_FOCUSED must pass as XR_SUCCESS does. On a pass the caller's string is left
// as it was; on a failure it is replaced by the call's label and the number, so
// XR_ERROR_VALIDATION_FAILURE gives "extension count failed: -1".
TEST(XrResultCheck, PassesSuccessCodesAndNamesFailures) {
    struct Case {
        XrResult result;
        bool ok;
        const char* text;
    };
    const Case cases[] = {
        {XR_SUCCESS, true, "untouched"},
        {XR_TIMEOUT_EXPIRED, true, "untouched"},
        {XR_SESSION_NOT_FOCUSED, true, "untouched"},
        {XR_ERROR_RUNTIME_UNAVAILABLE, false, "extension count failed: -51"},
        {XR_ERROR_VALIDATION_FAILURE, false, "extension count failed: -1"},
    };
    for (const Case& c : cases) {
        // The string is seeded again for each row, so a message from an earlier failure cannot
        // satisfy a later row, and a check that merely cleared the string on success would be
        // noticed too.
        std::string error = "untouched";
        EXPECT_EQ(check_xr_result(c.result, "extension count", error), c.ok) << c.result;
        EXPECT_EQ(error, c.text);
    }
}

// Zero is what the choice below yields when no format is usable, and GL_RGB10_A2 is a real format
// that the choice does not take; both have to print as "other" instead of failing.
TEST(XrColorFormat, NamesTheTwoFormatsAndOther) {
    EXPECT_STREQ(xr_color_format_name(GL_RGBA8), "GL_RGBA8");
    EXPECT_STREQ(xr_color_format_name(GL_SRGB8_ALPHA8), "GL_SRGB8_ALPHA8");
    EXPECT_STREQ(xr_color_format_name(0), "other");
    EXPECT_STREQ(xr_color_format_name(GL_RGB10_A2), "other");
}

TEST(XrColorFormat, ChoiceTable) {
    const std::vector<int64_t> both{GL_SRGB8_ALPHA8, GL_RGBA8};
    const std::vector<int64_t> rgba{GL_RGBA8};
    const std::vector<int64_t> srgb{GL_SRGB8_ALPHA8};
    const std::vector<int64_t> none{GL_RGB10_A2};
    struct Case {
        const std::vector<int64_t>* formats;
        bool requested;
        bool framebuffer_srgb;
        int64_t format;
        bool enabled;
        bool fallback;
    };
    // sRGB is taken only when it is requested, offered and switchable in the context. Otherwise
    // GL_RGBA8 is the way out, and fallback is set only if sRGB had been asked for: row two gets
    // GL_RGBA8 from the same list without the flag. When GL_RGBA8 is not offered either, the
    // format is 0 and both flags stay false, even though sRGB was requested, as in rows five and
    // seven.
    const Case cases[] = {
        {&both, true, true, GL_SRGB8_ALPHA8, true, false},
        {&both, false, true, GL_RGBA8, false, false},   // QOVA_XR_SRGB_SWAPCHAIN=0
        {&rgba, true, true, GL_RGBA8, false, true},     // asked for sRGB, none offered
        {&both, true, false, GL_RGBA8, false, true},    // the context cannot switch sRGB
        {&srgb, true, false, 0, false, false},          // nothing usable
        {&srgb, false, true, 0, false, false},
        {&none, true, true, 0, false, false},
    };
    for (const Case& c : cases) {
        const XrColorConfiguration got = choose_xr_color_format(*c.formats, c.requested, c.framebuffer_srgb);
        EXPECT_EQ(got.swapchain_format, c.format);
        EXPECT_EQ(got.srgb_enabled, c.enabled);
        EXPECT_EQ(got.srgb_fallback, c.fallback);
    }
}

// The first line keeps the list's own order and shows each value in hex, which is how a format
// printed as "other" can still be told apart. It ends in a space before the newline, and the
// comparison is exact, so that space counts. The last argument is copied to the end of the second
// line.
TEST(XrColorFormat, TraceLinesListTheRuntimeOrderAndTheChoice) {
    const std::vector<int64_t> formats{GL_RGB10_A2, GL_SRGB8_ALPHA8, GL_RGBA8};
    const XrColorConfiguration choice = choose_xr_color_format(formats, true, true);
    EXPECT_EQ(xr_color_choice_lines(formats, true, choice, "disabled"),
              "KV_XR_COLOR supported_formats=other(0x8059) GL_SRGB8_ALPHA8(0x8C43) GL_RGBA8(0x8058) \n"
              "KV_XR_COLOR requested=srgb enabled=1 format=GL_SRGB8_ALPHA8(0x8C43) fallback=0 "
              "framebuffer_srgb_initial=disabled\n");
    const XrColorConfiguration linear = choose_xr_color_format(formats, false, false);
    EXPECT_EQ(xr_color_choice_lines(formats, false, linear, "unsupported"),
              "KV_XR_COLOR supported_formats=other(0x8059) GL_SRGB8_ALPHA8(0x8C43) GL_RGBA8(0x8058) \n"
              "KV_XR_COLOR requested=rgba8 enabled=0 format=GL_RGBA8(0x8058) fallback=0 "
              "framebuffer_srgb_initial=unsupported\n");
}

TEST(XrActions, TableOfTheTouchActionSet) {
    struct Row {
        XrActionId id;
        const char* name;
        const char* localized;
        XrActionType type;
        bool left;
        const char* binding;
    };
    const Row rows[] = {
        {XrActionId::LeftPose, "left_pose", "Left hand", XR_ACTION_TYPE_POSE_INPUT, true,
         "/user/hand/left/input/grip/pose"},
        {XrActionId::RightPose, "right_pose", "Right hand", XR_ACTION_TYPE_POSE_INPUT, false,
         "/user/hand/right/input/grip/pose"},
        {XrActionId::RightAimPose, "right_aim_pose", "Right aim", XR_ACTION_TYPE_POSE_INPUT, false,
         "/user/hand/right/input/aim/pose"},
        {XrActionId::LeftStick, "left_stick", "Move", XR_ACTION_TYPE_VECTOR2F_INPUT, true,
         "/user/hand/left/input/thumbstick"},
        {XrActionId::RightStick, "right_stick", "Turn", XR_ACTION_TYPE_VECTOR2F_INPUT, false,
         "/user/hand/right/input/thumbstick"},
        {XrActionId::RightStickClick, "right_stick_click", "Reset view", XR_ACTION_TYPE_BOOLEAN_INPUT, false,
         "/user/hand/right/input/thumbstick/click"},
        {XrActionId::RightTrigger, "right_trigger", "Fire", XR_ACTION_TYPE_FLOAT_INPUT, false,
         "/user/hand/right/input/trigger/value"},
        {XrActionId::RightGrip, "right_grip", "Secondary", XR_ACTION_TYPE_FLOAT_INPUT, false,
         "/user/hand/right/input/squeeze/value"},
        {XrActionId::LeftMenu, "left_menu", "Start", XR_ACTION_TYPE_BOOLEAN_INPUT, true,
         "/user/hand/left/input/menu/click"},
        {XrActionId::LeftX, "left_x", "Previous weapon", XR_ACTION_TYPE_BOOLEAN_INPUT, true,
         "/user/hand/left/input/x/click"},
        {XrActionId::LeftY, "left_y", "Next weapon", XR_ACTION_TYPE_BOOLEAN_INPUT, true,
         "/user/hand/left/input/y/click"},
        {XrActionId::RightA, "right_a", "A", XR_ACTION_TYPE_BOOLEAN_INPUT, false, "/user/hand/right/input/a/click"},
        {XrActionId::RightB, "right_b", "B", XR_ACTION_TYPE_BOOLEAN_INPUT, false, "/user/hand/right/input/b/click"},
    };
    // The loop below indexes rows up to kXrActionCount, so a table of another length has to stop
    // the test here before anything is read past its end.
    ASSERT_EQ(std::size(rows), kXrActionCount);
    for (uint32_t i = 0; i < kXrActionCount; ++i) {
        const Row& row = rows[i];
        // Each id must equal its row number, which proves that the ids run from zero without gaps
        // and that every action is visited once.
        ASSERT_EQ(static_cast<uint32_t>(row.id), i);
        const XrActionEntry& entry = xr_action_entry(row.id);
        EXPECT_STREQ(entry.name, row.name);
        EXPECT_STREQ(entry.localized_name, row.localized);
        EXPECT_EQ(entry.type, row.type) << row.name;
        EXPECT_EQ(entry.left_hand, row.left) << row.name;
        EXPECT_STREQ(entry.binding, row.binding);
    }
    EXPECT_STREQ(kXrActionSetName, "kelvane_touch");
    EXPECT_STREQ(kXrActionSetLocalizedName, "Kelvane Touch");
    EXPECT_STREQ(kXrTouchProfile, "/interaction_profiles/oculus/touch_controller");
}

// Two requests before a take collapse into one, so the second take finds nothing. The opening
// check also needs the flag to be clear when the test starts, as it is shared by the whole
// process.
TEST(XrRecentre, OneFlagTakenOnce) {
    EXPECT_FALSE(take_xr_recentre_flag());
    request_xr_recentre_flag();
    request_xr_recentre_flag();
    EXPECT_TRUE(take_xr_recentre_flag());
    EXPECT_FALSE(take_xr_recentre_flag());
}

}  // namespace
