#pragma once
// Names and addresses of the entry points, and what an instance must have for
// xrGetInstanceProcAddr to hand one out.
#include <cstddef>

#include "entry_points.h"

namespace kvxr {

enum class ProcNeeds { nothing, instance, opengl, timespec };

struct ProcEntry {
    const char* name;
    PFN_xrVoidFunction function;
    ProcNeeds needs;
};

extern const ProcEntry kProcTable[];
extern const size_t kProcTableSize;

}  // namespace kvxr
