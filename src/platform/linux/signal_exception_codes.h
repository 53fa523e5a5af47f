#pragma once
// How a fatal signal and its si_code become the exception code of a
// platform::FatalFault (the codes are listed there); any other signal gives
// its own number. Async-signal-safe.
#include <cstdint>

namespace platform {

uint32_t exception_code_for_signal(int signal_number, int signal_code);

}  // namespace platform
