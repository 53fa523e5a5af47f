// The hand-ray switch: on only for the exact value "1".
#include <gtest/gtest.h>

#include <vector>

#include "render/xr_hand_ray_switch.h"

namespace {

using namespace qova::kelvane::recomp;

TEST(XrPoseMath, TheHandRaySwitchIsOnOnlyForExactlyOne) {
    struct Case {
        const char* value;
        bool on;
    };
    // Each near miss would pass some looser rule: "1 " and " 1" a parser that trims blanks, "11" a
    // look at the first character alone. nullptr stands for an unset variable.
    const std::vector<Case> cases = {
        {"1", true}, {nullptr, false}, {"", false}, {"0", false}, {"1 ", false}, {" 1", false},
        {"true", false}, {"11", false}, {"yes", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(hand_ray_switch_value_on(c.value), c.on);
    }
}

}  // namespace
