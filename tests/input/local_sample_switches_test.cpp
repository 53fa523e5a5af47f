/*
 * Checks that local_sample_switch_value_on accepts only the exact string "1"; null, empty,
 * space-padded and zero-prefixed values stay off, so nothing is trimmed or parsed as a number.
 */
#include <gtest/gtest.h>

#include "input/local_sample_switches.h"

namespace {

using qova::kelvane::recomp::local_sample_switch_value_on;

TEST(LocalSampleSwitches, OnlyExactlyOneSwitchesOn) {
    struct Case {
        const char* value;
        bool on;
    };
    const Case cases[] = {{"1", true}, {nullptr, false}, {"", false}, {"true", false},
                          {"1 ", false}, {" 1", false}, {"01", false}, {"0", false}};
    for (const Case& c : cases)
        EXPECT_EQ(local_sample_switch_value_on(c.value), c.on) << (c.value ? c.value : "(unset)");
}

}  // namespace
