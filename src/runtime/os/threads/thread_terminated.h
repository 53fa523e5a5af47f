#pragma once
// The one exception the console OS services use on purpose: it ends a guest
// thread by unwinding its host thread through guest code. The thread body and
// the game start catch it; nothing else in the runtime does.
#include <exception>

namespace consoleos {

struct thread_terminated : std::exception {
    const char* what() const noexcept override { return "guest thread terminated"; }
};

}  // namespace consoleos
