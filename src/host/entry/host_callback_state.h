#pragma once
// What the host's callback files share among themselves, beyond
// host_callbacks.h and the running host port (host_port.h): the launch
// checkpoint.
#include "host/run/run_checks.h"

namespace qova::kelvane {

// The checkpoint the launch asked for (None when it named none).
RunCheckpoint launch_checkpoint();

}  // namespace qova::kelvane
