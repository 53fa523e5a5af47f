#pragma once
// The two switches of the local controls diagnostics, taken from the launch
// environment once per process at first use (thread-safe), each on only when
// its value is exactly "1":
//   QOVA_LOCAL_STATE_SAMPLE    the shared-memory sample of player and frame
//   QOVA_LOCAL_CONTROL_SAMPLE  the sample trace line and the scripted mouse
// The renderer's diagnostics and the game's look hooks both read them.
namespace qova::kelvane::recomp {

bool local_state_sample_enabled();
bool local_control_sample_enabled();

// The test the two switches apply to a value (null when unset).
bool local_sample_switch_value_on(const char* value);

}  // namespace qova::kelvane::recomp
