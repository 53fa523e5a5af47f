#include "loaded_libraries.h"

#include <windows.h>

namespace kvtest {

// By file name: a module is known by the name it was loaded under, and the
// build's paths differ from those the system gives loaded modules.
void* loaded_library(const std::filesystem::path& path) {
    return reinterpret_cast<void*>(GetModuleHandleW(path.filename().wstring().c_str()));
}

}  // namespace kvtest
