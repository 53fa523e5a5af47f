#pragma once
// Which processors a host thread runs on. Only measurements pin threads: a
// timing that compares two ways of doing one thing runs both on the same
// processors, so that where the system happened to put the threads does not
// decide the comparison. The scheduler counts the usable processors to
// choose how its waits spin.
#include <vector>

namespace platform {

// The processors the calling thread may run on, lowest first (empty when the
// system does not say).
std::vector<int> usable_processors();

// Keeps the calling thread on `processor` from now on; false when the system
// refuses it (the thread then runs where it did).
bool pin_current_thread(int processor);

}  // namespace platform
