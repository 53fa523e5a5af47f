#pragma once
// Naming of host threads, so that debuggers and crash reports show what a thread is.
#include <string>
#include <string_view>

namespace platform {

// The longest name a thread gets, in bytes (without the terminator): the
// tightest limit of the systems built for, so that a thread has the same
// name on each.
inline constexpr std::size_t kMaxThreadNameBytes = 15;

// Names the calling thread. Longer names are shortened to the kernel's limit at
// a UTF-8 character boundary; naming never fails the caller.
void set_current_thread_name(std::string_view name);

// The calling thread's name as the system holds it (empty when it cannot be read).
std::string current_thread_name();

// The name as it will be stored: `name` shortened to kMaxThreadNameBytes at a
// character boundary, and cut at an embedded NUL.
std::string shorten_thread_name(std::string_view name);

}  // namespace platform
