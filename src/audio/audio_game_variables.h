#pragma once
// The game's own addresses the audio diagnostics read, in one place: the
// three variables that tell a menu from play and from a pause, and the audio
// producer function with the routine that calls it.
#include <cstdint>

#include "testcart/testcart_layout.h"

namespace qova::kelvane::audio {

inline constexpr uint32_t kInLevelByte = testcart::kInLevelByte;        // 1 while in a level
inline constexpr uint32_t kPausedWord = testcart::kPausedWord;          // not 0 while paused
inline constexpr uint32_t kTransitionWord = testcart::kTransitionWord;  // 0 unless a screen transition runs
inline constexpr uint32_t kAudioProducerFunction = testcart::kAudioProducerRam;
inline constexpr uint32_t kAudioProducerCaller = testcart::kAudioFrameRam;

}  // namespace qova::kelvane::audio
