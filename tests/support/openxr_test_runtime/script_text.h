#pragma once
// The default script and the script text format (described in the control
// header).
#include <cstddef>

#include "xr_test_runtime_control.h"

namespace kvxr {

void default_script(KvXrTestScript* script);
// Applies `text` over `script`; 0 on success, else -1 with "line N: ..." in `error`.
int parse_script(const char* text, KvXrTestScript* script, char* error, size_t error_size);
// Applies the scheduled lines whose frame has come (`ended` frames have
// ended); calls `applied` with each line's text.
void apply_due_lines(KvXrTestScript* script, uint64_t ended, void (*applied)(const char* text));

}  // namespace kvxr
