#pragma once
// The in-game weapon model: every graphics task, the extracted model of the
// player's current weapon replaces the game's own weapon display list (with
// the option calibratedWeaponModels on and a model in the weapon assets
// folder). On the desktop the model arrives in the game's clip space; in VR in
// metres relative to the hand, for the eye renderer to put on the right
// controller.
//
// Models, placements and calibrations are cached per weapon for the life of
// the process: a model that failed to load is not tried again, a placement
// that failed is tried again at the next task. The first attempt at each
// model writes one line to standard error:
//   KV116_PREVIEW_ASSET weapon=<n> loaded=<1|0> batches=<count>
#include <cstdint>

#include "graphics/raw_backend.h"
#include "render/task_game_view.h"

namespace qova::kelvane::recomp {

// Fills `capture` (emptied first: no address, no batches, flags clear) with
// the weapon display list's address (segment bits cleared) and the model's
// batches transformed for this task, with the hand-attached flag = `xr`.
// `source` is the player's weapon as the game side read it
// (game/hooks/task_game_view_reader.h; weapon 0: none). Leaves it empty when
// the option is off, there is no weapon assets folder, there is no weapon,
// the model or its placement is unusable, or the view matrix has no rigid
// inverse.
void prepare_in_game_weapon_model(qova::RawDisplayListCapture& capture, const WeaponSource& source, bool xr,
                                  bool calibrated_weapon_models);

// The call of a graphics task: the task's weapon, XR = XR presentation active
// with the VR controllers the active device, and the option from the current
// options snapshot.
void prepare_task_weapon_model(qova::RawDisplayListCapture& capture, const TaskGameView& game);

// Forgets every cached model, placement and calibration (tests and benchmarks).
void reset_in_game_weapon_model_caches();

}  // namespace qova::kelvane::recomp
