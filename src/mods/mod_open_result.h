#pragma once
// Why a package failed to open: `ModOpenResult` (codes 0 to 20) lives with the
// runtime's view of the mod system, which carries it in `ModOpenProblem`; the
// mod system raises every code. No code has a text shown to the player.
#include "runtime/game/runtime_mod_registry.h"

namespace qova::kelvane::mods {
using ::recomp::mods::ModOpenProblem;
using ::recomp::mods::ModOpenResult;
}  // namespace qova::kelvane::mods
