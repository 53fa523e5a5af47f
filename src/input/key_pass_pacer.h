#pragma once
// The keyboard as the window's input passes show it: at most one change of
// each key per pass. The pass reads the keyboard once, at its end, and the
// game reads what the pass left; when the window thread runs late, a key's
// release and its next press (or a whole short tap) can land in one pass,
// and a reading of the end state alone would show one long hold, or
// nothing. The pacer takes every key event of the pass in order, shows the
// first change of each key and keeps the rest for the passes that follow,
// one change per pass, so the game sees every press and every release.
// A kept change waits until the game has sampled the pass before it (for a
// few passes at most, so that keys never wait on a game that does not read).
#include <array>
#include <cstdint>

namespace qova::kelvane::recomp {

class KeyPassPacer {
public:
    static constexpr int kKeys = 512;  // the scancodes a keyboard state holds

    // The start of a pass, with the game's sample count: once the game has
    // sampled since the last pass was published, each key with changes kept
    // back shows the next one.
    void begin_pass(std::uint64_t game_samples);
    // The end of a pass: what it shows is now the game's to read.
    void published(std::uint64_t game_samples) { published_at_ = game_samples; }
    // One key event of the pass (key repeats are not changes); scancodes
    // outside the keyboard state are ignored.
    void key_event(int scancode, bool down);
    // The pass's keyboard: `state` (the window system's, `count` keys) with
    // every key that has changes kept back shown as the pacer has it. Valid
    // until the next call.
    const std::uint8_t* reading(const std::uint8_t* state, int count);

private:
    struct Key {
        std::uint8_t shown = 0;    // what the passes show
        std::uint8_t changed = 0;  // changed in this pass
        std::uint16_t kept = 0;    // changes kept back, each undoing the one before
    };
    std::array<Key, kKeys> keys_{};
    std::array<std::uint8_t, kKeys> reading_{};
    bool any_kept_ = false;
    std::uint64_t published_at_ = 0;
    int waited_ = 0;  // passes a kept change has waited for the game
};

}  // namespace qova::kelvane::recomp
