/*
 * Asks dlopen with RTLD_NOLOAD, which gives a handle only for a library that is loaded already.
 */
#include "loaded_libraries.h"

#include <dlfcn.h>

namespace kvtest {

void* loaded_library(const std::filesystem::path& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD); }

}  // namespace kvtest
