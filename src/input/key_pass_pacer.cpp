/*
 * Each key has a shown state and a count of changes held back: key_event raises the count,
 * begin_pass pays it out, and reading lays the shown states over the window system's array. A pass
 * calls them in the order begin_pass, key_event, reading, published.
 */
#include "input/key_pass_pacer.h"

#include <cstddef>
#include <cstring>

namespace qova::kelvane::recomp {

void KeyPassPacer::begin_pass(std::uint64_t game_samples) {
    constexpr int kMostPassesToWait = 8;
    if (any_kept_ && game_samples == published_at_ && waited_ < kMostPassesToWait) {
        ++waited_;
        for (Key& key : keys_) key.changed = 0;
        return;
    }
    waited_ = 0;
    bool still_kept = false;
    for (Key& key : keys_) {
        key.changed = 0;
        if (key.kept == 0) continue;
        // Kept changes alternate, so a count is enough to replay them: shown 1 with kept 2 shows 0
        // now and 1 on the next paid pass.
        key.shown ^= 1;
        key.changed = 1;
        --key.kept;
        still_kept = still_kept || key.kept != 0;
    }
    any_kept_ = still_kept;
}

void KeyPassPacer::key_event(int scancode, bool down) {
    if (scancode < 0 || scancode >= kKeys) return;
    Key& key = keys_[scancode];
    const std::uint8_t wanted = down ? 1 : 0;
    if (key.kept == 0 && !key.changed) {
        if (key.shown != wanted) {
            key.shown = wanted;
            key.changed = 1;
        }
        return;
    }
    // The state after the changes already kept back.
    const std::uint8_t last = static_cast<std::uint8_t>(key.shown ^ (key.kept & 1));
    // An odd count flips the shown state. Comparing with that result drops key repeats.
    if (last != wanted && key.kept < 0xFFFF) {
        ++key.kept;
        any_kept_ = true;
    }
}

const std::uint8_t* KeyPassPacer::reading(const std::uint8_t* state, int count) {
    if (!state || count <= 0) return state;
    if (!any_kept_ || count > kKeys) return state;
    std::memcpy(reading_.data(), state, static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (keys_[i].kept != 0) reading_[i] = keys_[i].shown;
    }
    return reading_.data();
}

}  // namespace qova::kelvane::recomp
