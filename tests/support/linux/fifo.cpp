/*
 * Makes FIFOs with mkfifo, open to their owner only; an existing path makes it fail.
 */
#include "fifo.h"

#include <sys/stat.h>

namespace kvtest {

bool fifos_exist() { return true; }

bool make_fifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

}  // namespace kvtest
