#pragma once
// Asks the core to start fetching a line it is about to write. A handoff
// reads and writes lines the other core changed last; each fetched only when
// the code reaches it is one more wait in a row, where lines asked for
// together arrive together.

namespace consoleos::detail {

inline void prefetch_for_write(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p, 1, 3);
#endif
}

}  // namespace consoleos::detail
