#include "address_space_limit.h"

namespace kvtest {

// A process's address space has no bound of its own here (a job's limit is
// on committed memory, of the whole job).
bool address_space_limits_exist() { return false; }

bool limit_address_space(std::size_t) { return false; }

}  // namespace kvtest
