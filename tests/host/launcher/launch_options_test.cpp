/*
 * Pins down the launcher's plain data and text helpers: the words accepted for VR startup, the
 * defaults of LaunchOptions, the handling of malformed UTF-8, and the copy of the options kept as
 * the host launch state. The first three groups work on values of their own. The last one writes
 * state shared by the whole process, so it checks the defaults first and puts them back at the
 * end.
 */
#include <gtest/gtest.h>

#include "host/launcher/host_launch_state.h"
#include "host/launcher/launch_options.h"

using namespace qova::kelvane;

TEST(VrStartupWord, AcceptsTheThreeWordsInAnyCaseOnly) {
    struct Case {
        const char* word;
        std::optional<VrStartupPreference> expected;
    } cases[] = {
        {"auto", VrStartupPreference::Auto}, {"Auto", VrStartupPreference::Auto}, {"AUTO", VrStartupPreference::Auto},
        {"on", VrStartupPreference::On},     {"ON", VrStartupPreference::On},     {"oFf", VrStartupPreference::Off},
        {"OFF", VrStartupPreference::Off},   {"no", std::nullopt},                {"", std::nullopt},
        {"on ", std::nullopt},               {" on", std::nullopt},               {"yes", std::nullopt},
        {"automatic", std::nullopt},
    };
    // The whole word has to match, whatever its case: "oFf" gives Off, while "on " with a trailing
    // space and "automatic", which merely begins with a valid word, give nullopt.
    for (const Case& c : cases) {
        EXPECT_EQ(parse_vr_startup_preference(c.word), c.expected) << '"' << c.word << '"';
    }
}

TEST(LaunchOptionsRecord, DefaultsAndValueSemantics) {
    LaunchOptions options;
    EXPECT_EQ(options.vr_startup, VrStartupPreference::Auto);
    EXPECT_EQ(options.checkpoint, "none");
    EXPECT_EQ(options.max_vi, 0u);
    EXPECT_EQ(options.max_seconds, 0u);
    EXPECT_EQ(options.headless, 0);
    EXPECT_EQ(options.desktop_presentation, 1);
    EXPECT_EQ(options.mute, 0);
    EXPECT_EQ(options.controller_no_pak, 0);
    EXPECT_EQ(options.live_frame, 0);
    EXPECT_EQ(options.setup_requested, 0);
    EXPECT_EQ(options.calibrate_weapons, 0);
    EXPECT_TRUE(options.rom_path.empty() && options.save_folder.empty() && options.controller_pak_path.empty() &&
                options.summary_path.empty() && options.weapon_assets_folder.empty());

    // Changing the copy must leave the original as it was, for a string and for a flag.
    LaunchOptions copy = options;
    copy.rom_path = "/games/k.z64";
    copy.mute = 1;
    EXPECT_TRUE(options.rom_path.empty());
    EXPECT_EQ(options.mute, 0);
}

TEST(Utf8Text, WideConversionReplacesMalformedBytes) {
    EXPECT_EQ(utf8_to_wide(""), u"");
    EXPECT_EQ(utf8_to_wide("Pak"), u"Pak");
    // The literal is split before the e because a hex escape takes every hex digit that follows,
    // so \x9Fe would be read as one escape.
    EXPECT_EQ(utf8_to_wide("Gr\xC3\xBC\xC3\x9F" "e"), u"Gr\u00FC\u00DFe");
    // U+1F3AE lies above U+FFFF, so UTF-16 needs two units: less 0x10000 it is 0xF3AE, which gives
    // D83C and DFAE.
    EXPECT_EQ(utf8_to_wide("\xF0\x9F\x8E\xAE"), u"\U0001F3AE");  // a surrogate pair
    EXPECT_EQ(utf8_to_wide("a\xFFz"), u"a\uFFFDz");
    EXPECT_EQ(utf8_to_wide("\xC3"), u"\uFFFD");                 // truncated
    // These bytes would decode to 0x2F, a slash, in two bytes instead of one. Each byte is
    // replaced separately, so a disguised separator does not come through.
    EXPECT_EQ(utf8_to_wide("\xC0\xAF"), u"\uFFFD\uFFFD");       // overlong
    EXPECT_EQ(utf8_to_wide("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // a surrogate code point
}

TEST(Utf8Text, SanitizeKeepsValidTextAndReplacesTheRest) {
    EXPECT_EQ(sanitize_utf8(""), "");
    EXPECT_EQ(sanitize_utf8("/home/j\xC3\xBCrgen/k.z64"), "/home/j\xC3\xBCrgen/k.z64");
    // These three bytes are U+FFFD itself, which is valid text, so a replacement made earlier
    // passes through unchanged.
    EXPECT_EQ(sanitize_utf8("\xEF\xBF\xBD"), "\xEF\xBF\xBD");
    // E9 would begin a three-byte sequence, but t cannot continue it. Just the E9 is replaced and
    // the t is kept.
    EXPECT_EQ(sanitize_utf8("/roms/\xE9t\xE9.z64"), "/roms/\xEF\xBF\xBDt\xEF\xBF\xBD.z64");
}

TEST(HostLaunchStateRecord, CopiesTheOptionsAndAlwaysEmptiesTheReplayPath) {
    // Read before anything is stored, so these are the state's initial values; they hold only if
    // no earlier code in the process left others behind.
    EXPECT_EQ(host_launch_state().checkpoint, "none");
    EXPECT_EQ(host_launch_state().desktop_presentation, 1);
    EXPECT_EQ(host_launch_state().start_in_xr, 0);

    LaunchOptions options;
    options.rom_path = "/games/k.z64";
    options.save_folder = "/profile/user-data";
    options.controller_pak_path = "/profile/user-data/controller.pak";
    options.mute = 1;
    options.controller_no_pak = 1;
    store_host_launch_state(options);
    // The XR flag is set by its own call after the options are stored, and is expected beside them
    // in the same state.
    set_host_start_in_xr(true);
    const HostLaunchState& state = host_launch_state();
    EXPECT_EQ(state.rom_path, options.rom_path);
    EXPECT_EQ(state.save_folder, options.save_folder);
    EXPECT_EQ(state.controller_pak_path, options.controller_pak_path);
    EXPECT_TRUE(state.replay_path.empty());
    EXPECT_EQ(state.checkpoint, "none");
    EXPECT_EQ(state.max_vi, 0u);
    EXPECT_EQ(state.max_seconds, 0u);
    EXPECT_EQ(state.headless, 0);
    EXPECT_EQ(state.live_frame, 0);
    EXPECT_EQ(state.desktop_presentation, 1);
    EXPECT_EQ(state.mute, 1);
    EXPECT_EQ(state.controller_no_pak, 1);
    EXPECT_EQ(state.start_in_xr, 1);
    // Puts the defaults back, so that the opening checks also hold when the test is repeated in
    // one process.
    store_host_launch_state(LaunchOptions{});
    set_host_start_in_xr(false);
}
