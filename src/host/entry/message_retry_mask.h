#pragma once
// The host's message retry mask: which of the console's posted messages are
// posted again when their guest queue is full at delivery, by message source
// (consoleos::MessageSource order: timer, SP, SI, AI, VI, PI, DP). Timer, SP,
// SI and DP posts are posted again; AI, VI and PI posts are dropped. The
// program's runtime start and the tests that run the runtime as the host
// does take it from here.
#include <cstdint>

namespace qova::kelvane {

inline constexpr uint8_t kHostMessageRetryMask[7] = {1, 1, 1, 0, 0, 0, 1};

}  // namespace qova::kelvane
