#include "fifo.h"

namespace kvtest {

// Windows' named pipes live in a namespace of their own (\\.\pipe\), never in
// a folder, so no path a reader is given can lead to one.
bool fifos_exist() { return false; }

bool make_fifo(const std::filesystem::path&) { return false; }

}  // namespace kvtest
