// The local controls sample: its switch, the JSON text of XR records and of
// values past the usual ranges, and texts too long for the block. The
// switches are read once per process and the block is named after the
// process, so every case that publishes through the process's own publisher
// runs in a child.
#include "desktop/local_controls_sample.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "environment_values.h"
#include "local_controls_kit.h"
#include "platform/shared_memory.h"
#include "runtime/launch/launch_environment.h"

namespace {

// Whether an object is at `name`.
struct ObjectInfo {
    bool exists = false;
};
ObjectInfo object_info(const std::string& name) { return {platform::shared_memory_name_exists(name)}; }

// Four cases run through the same calls: one to start the clock's second, then four more half a
// second apart. With the switch on, the block's sequence and JSON show which calls wrote; with any
// other value, the block's name must not exist at the end.
TEST(LocalControlsSample, OnlyExactlyOneSwitchesTheBlockOn) {
    // "true" and "1 " with its trailing space are near misses that must stay off. nullptr stands
    // for a variable that is not set at all.
    const struct {
        const char* value;
        bool on;
    } cases[] = {{"1", true}, {"true", false}, {"1 ", false}, {nullptr, false}};
    for (const auto& c : cases) {
        in_child([&] {
            // The null case removes the variable instead of skipping it, since the child could
            // have inherited a value from the shell that started the tests. Either change has to
            // come before the reload.
            if (c.value) kvtest::set_environment_value("QOVA_LOCAL_STATE_SAMPLE", c.value);
            else kvtest::unset_environment_value("QOVA_LOCAL_STATE_SAMPLE");
            ::recomp::reload_launch_environment();
            // The fake clock must be in place before the first publish, because the one-second
            // wait counts from that call's time.
            use_fake_clock();
            // Taken inside the child, because the name belongs to the process that publishes; the
            // parent's name would point at another block.
            const std::string name = own_block_name();
            const PlayerViewPrediction none{};
            publish_local_controls_sample(1, none, neutral_xr_input_snapshot());
            BlockCopy block;
            ASSERT_EQ(read_block(name, block), c.on) << (c.value ? c.value : "unset");
            if (c.on) {
                EXPECT_EQ(block.sequence, 0u);  // made at the first call, nothing written yet
            }
            // Only half a second has passed since the first call, so this publish must leave the
            // sequence at 0.
            g_now += kSecond / 2;
            publish_local_controls_sample(2, none, neutral_xr_input_snapshot());
            if (c.on) {
                ASSERT_TRUE(read_block(name, block));
                EXPECT_EQ(block.sequence, 0u);
            }
            g_now += kSecond / 2;  // one second after the first call: the first sample
            publish_local_controls_sample(3, none, neutral_xr_input_snapshot());
            g_now += kSecond / 2;
            publish_local_controls_sample(4, none, neutral_xr_input_snapshot());
            g_now += kSecond / 2;  // and one second after that
            publish_local_controls_sample(5, none, neutral_xr_input_snapshot());
            if (c.on) {
                ASSERT_TRUE(read_block(name, block));
                // Each written sample moves the sequence on by 2. The third call, at 1.0 s, makes
                // it 2 and the fifth, at 2.0 s, makes it 4; the calls at 0, 0.5 and 1.5 s add
                // nothing.
                EXPECT_EQ(block.sequence, 4u);
                const nlohmann::json j = nlohmann::json::parse(block.text);
                // The generation is the argument of the call that wrote, while presentations
                // counts calls. Both are 5 here because the calls pass 1 to 5, and the three that
                // wrote nothing were still counted.
                EXPECT_EQ(j["generation"], 5);
                EXPECT_EQ(j["presentations"], 5);
                EXPECT_EQ(j["ns"], g_now);
            } else {
                EXPECT_FALSE(object_info(name).exists);
            }
            end_local_controls_sample();
        });
    }
}

// Only formats text, with no block or clock involved, so it needs no child process.
TEST(LocalControlsSample, XrRecordFieldsComeFromTheGivenRecord) {
    LocalPlayerSampleCopy player;
    XrInputSnapshot xr = neutral_xr_input_snapshot();
    xr.sequence = 12;
    xr.space_epoch = 2;
    // A negative time shows that the field is printed as signed; as unsigned it would come out as
    // a huge positive number.
    xr.target_time = -5;
    xr.pose_ns = 123456789;
    xr.head.valid = true;
    // 1.75, like 0.25 below, is exact in binary, so the parsed numbers can be compared for
    // equality.
    xr.head.position[1] = 1.75f;
    xr.right.grip_pose.valid = true;
    xr.right.grip_pose.position[0] = 0.25f;
    char text[2048];
    format_local_controls_json(text, sizeof text, 1, 2, 3, player, PlayerViewPrediction{}, xr);
    nlohmann::json j = nlohmann::json::parse(text);
    EXPECT_EQ(j["xr_sequence"], 12);
    EXPECT_EQ(j["xr_space_epoch"], 2);
    EXPECT_EQ(j["xr_target_time"], -5);
    EXPECT_EQ(j["xr_pose_ns"], 123456789);
    EXPECT_EQ(j["xr_head_valid"], 1);
    EXPECT_EQ(j["xr_hand_valid"], 0);  // the aim pose is not valid
    EXPECT_EQ(j["xr_head"], nlohmann::json::parse("[0.0,1.75,0.0]"));
    EXPECT_EQ(j["xr_grip"], nlohmann::json::parse("[0.25,0.0,0.0]"));
    // Only the aim pose changes between the two texts, which ties xr_hand_valid to it; the grip
    // pose was already valid when the flag read 0.
    xr.right.aim_pose.valid = true;
    format_local_controls_json(text, sizeof text, 1, 2, 3, player, PlayerViewPrediction{}, xr);
    EXPECT_EQ(nlohmann::json::parse(text)["xr_hand_valid"], 1);
}

// The text is searched and not parsed, because JSON has no NaN or infinity and the parser would
// reject it.
TEST(LocalControlsSample, NonFiniteValuesPrintAsPrintfGivesThem) {
    LocalPlayerSampleCopy player;
    player.view.yaw = std::numeric_limits<float>::quiet_NaN();
    player.yaw_total = std::numeric_limits<double>::infinity();
    char text[2048];
    format_local_controls_json(text, sizeof text, 1, 2, 3, player, PlayerViewPrediction{},
                               neutral_xr_input_snapshot());
    char nan_text[32], inf_text[32];
    // The expected spelling comes from the same C library, since the sign and form of a printed
    // NaN differ between platforms. The quote before the key keeps late_yaw from matching, and the
    // comma after the value makes sure the whole value was compared.
    std::snprintf(nan_text, sizeof nan_text, "%.9f", double(player.view.yaw));
    std::snprintf(inf_text, sizeof inf_text, "%.9f", player.yaw_total);
    const std::string s = text;
    EXPECT_NE(s.find(std::string("\"yaw\":") + nan_text + ","), std::string::npos) << s;
    EXPECT_NE(s.find(std::string("\"yaw_total\":") + inf_text + ","), std::string::npos) << s;
}

// Every field at its widest text: f32 values at -FLT_MAX (the f64 totals
// too), counters full, signed times at their lowest.
struct Widest {
    LocalPlayerSampleCopy player;
    PlayerViewPrediction prediction;
    XrInputSnapshot xr;
};
Widest widest() {
    // -FLT_MAX takes 40 characters before the point, a sign and 39 digits, one more than the
    // positive value.
    const float wide = -FLT_MAX;
    Widest w;
    LocalPlayerSampleCopy& s = w.player;
    s.view.valid = 255;
    s.view.actor = 0xFFFFFFFF;
    s.view.completed = s.view.continuity = s.view.applied_input = UINT64_MAX;
    s.view.time = UINT64_MAX;
    // INT64_MIN is 20 characters with its sign, as long as the 20 digits of UINT64_MAX.
    s.view.period = s.view.work = INT64_MIN;
    for (float& f : s.view.origin) f = wide;
    s.view.yaw = s.view.pitch = wide;
    s.input_epoch = s.input = s.begins = s.checks = s.errors = UINT64_MAX;
    s.yaw_total = s.pitch_total = wide;
    PlayerViewPrediction& p = w.prediction;
    p.render_valid = true;
    for (float& f : p.render_view) f = wide;
    p.late_yaw = p.late_pitch = wide;
    p.render_input = p.render_player_update = UINT64_MAX;
    XrInputSnapshot& xr = w.xr;
    xr.sequence = xr.space_epoch = UINT64_MAX;
    xr.target_time = xr.pose_ns = INT64_MIN;
    xr.head.valid = xr.right.grip_pose.valid = xr.right.aim_pose.valid = true;
    for (float& f : xr.head.position) f = wide;
    for (float& f : xr.right.grip_pose.position) f = wide;
    return w;
}

// publish_local_controls_sample takes no player argument, so a test hands it the player values
// through this shared sample. One lock covers all the fields, so that a reader holding the same
// mutex cannot see a mix of old and new ones.
void store_player_sample(const LocalPlayerSampleCopy& copy) {
    LocalPlayerSample& s = local_player_sample();
    std::lock_guard lock(s.mutex());
    s.view = copy.view;
    s.input_epoch = copy.input_epoch;
    s.input = copy.input;
    s.yaw_total = copy.yaw_total;
    s.pitch_total = copy.pitch_total;
    s.begins = copy.begins;
    s.checks = copy.checks;
    s.errors = copy.errors;
}

// Four calls a second apart: the first only starts the second, the next writes, the third has a
// text that is too long, and the last writes again.
TEST(LocalControlsSample, ATextOf2048BytesOrMoreKeepsThePreviousSample) {
    in_child([&] {
        kvtest::set_environment_value("QOVA_LOCAL_STATE_SAMPLE", "1");
        ::recomp::reload_launch_environment();
        use_fake_clock();
        Widest w = widest();
        store_player_sample(w.player);
        const std::string name = own_block_name();
        publish_local_controls_sample(UINT64_MAX, w.prediction, w.xr);
        g_now += kSecond;
        publish_local_controls_sample(UINT64_MAX, w.prediction, w.xr);
        BlockCopy before;
        ASSERT_TRUE(read_block(name, before));
        ASSERT_EQ(before.sequence, 2u);  // the widest f32 text is written

        // 1e308 has 309 digits before the point where the earlier total took 40 characters, so the
        // text grows by 269 and passes the limit.
        w.player.yaw_total = 1e308;
        store_player_sample(w.player);
        g_now += kSecond;
        publish_local_controls_sample(UINT64_MAX, w.prediction, w.xr);
        BlockCopy after;
        ASSERT_TRUE(read_block(name, after));
        // An unchanged sequence means that no write was even begun; a reader still finds the
        // earlier text and length whole.
        EXPECT_EQ(after.sequence, before.sequence);
        EXPECT_EQ(after.text, before.text);
        EXPECT_EQ(after.json_length, before.json_length);

        // Back to a total that fits: the next second writes again, and the
        // dropped call was counted.
        w.player.yaw_total = 0.5;
        store_player_sample(w.player);
        g_now += kSecond;
        publish_local_controls_sample(UINT64_MAX, w.prediction, w.xr);
        ASSERT_TRUE(read_block(name, after));
        EXPECT_EQ(after.sequence, before.sequence + 2);
        EXPECT_EQ(nlohmann::json::parse(after.text)["presentations"], 4);
        end_local_controls_sample();
    });
}

TEST(LocalControlsSample, TheWidestSingleFloatsAndFullCountersStillFit) {
    Widest w = widest();
    // Twice the block's limit, so that the longer text further down also fits and its full length
    // can be compared.
    char text[4096];
    const int length = format_local_controls_json(text, sizeof text, INT64_MIN, UINT64_MAX, UINT64_MAX, w.player,
                                                  w.prediction, w.xr);
    // Strictly less, because a text of exactly 2048 bytes is already dropped.
    EXPECT_LT(length, 2048);
    EXPECT_TRUE(nlohmann::json::accept(text));
    // One f64 total far beyond an f32 does not fit.
    w.player.yaw_total = 1e308;
    EXPECT_EQ(format_local_controls_json(text, sizeof text, INT64_MIN, UINT64_MAX, UINT64_MAX, w.player,
                                         w.prediction, w.xr),
              length + 308 - 39);  // 309 digits before the point instead of 40
}

TEST(LocalControlsSample, SwitchedOffThePublisherDoesNothing) {
    int opened = 0;
    // The callback counts how often the publisher asks for its block and would report success, so
    // a count of 0 means it was never asked.
    LocalControlsPublisher publisher(false, [&](platform::SharedMemoryRegion&) { return ++opened > 0; });
    publisher.publish(1, PlayerViewPrediction{}, neutral_xr_input_snapshot());
    // Switched off, the publisher does not count calls either, unlike a running one that counts
    // the calls it does not write.
    EXPECT_EQ(publisher.presentations(), 0u);
    EXPECT_EQ(opened, 0);
}

}  // namespace
