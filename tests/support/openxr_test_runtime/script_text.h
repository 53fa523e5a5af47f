#pragma once
// The default script and the script text format (described in the control
// header).
#include <cstddef>
#include <cstdint>

#include "xr_test_runtime_control.h"

namespace kvxr {

void default_script(KvXrTestScript* script);
// Applies `text` over `script`; 0 on success, else -1 with "line N: ..." in `error`.
int parse_script(const char* text, KvXrTestScript* script, char* error, size_t error_size);
// Applies the timed commands that are due: `at_frame` ones by the frames ended,
// `at_submitted` ones by the frames submitted.
void apply_due_timed_commands(KvXrTestScript* script, uint64_t frames_ended, uint64_t frames_submitted);

}  // namespace kvxr
