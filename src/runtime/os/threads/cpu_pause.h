#pragma once
// One pause of a spin-wait loop: tells the core the loop spins, so it yields
// resources to its sibling and leaves the loop without a memory-order stall.

namespace consoleos::detail {

inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace consoleos::detail
