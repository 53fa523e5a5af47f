#pragma once
// How the host's own functions pass arguments and which registers they must
// leave as they found them, for code the program makes at run time that
// calls them or is called by them.
//
// Both x86-64 conventions are described as values, so a code maker can be
// asked for either (its tests check both forms on any host); the one this
// build's functions use is chosen here, by the target, and nowhere else.
#include <array>
#include <cstdint>

namespace platform {

enum class CallConvention : uint8_t {
    system_v_x64,  // the x86-64 convention of Unix-like systems
    windows_x64,   // the Windows x64 convention
    other,         // a host the run-time code makers do not write code for
};

// x86-64 general registers, numbered as the instruction encoding numbers them.
enum class X64Register : uint8_t { rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8, r9, r10, r11, r12, r13, r14, r15 };

constexpr uint32_t register_bit(X64Register r) { return 1u << static_cast<uint8_t>(r); }

struct CallConventionRules {
    // Integer and pointer arguments, first to last; the rest go on the stack.
    std::array<X64Register, 6> integer_arguments;
    uint8_t integer_argument_count;
    // Bytes the caller reserves just above the return address for the callee
    // to keep its register arguments in, whether or not it has any.
    uint8_t shadow_space;
    // The stack pointer is a multiple of this at every call instruction.
    uint8_t stack_alignment;
    // A bit per general register (register_bit) and per xmm register (1 << n)
    // that a callee gives back unchanged.
    uint32_t callee_saved;
    uint32_t callee_saved_xmm;
};

// The rules of one of the two x86-64 conventions (`other` has none to give).
constexpr CallConventionRules rules_of(CallConvention convention) {
    using R = X64Register;
    if (convention == CallConvention::windows_x64)
        return {{R::rcx, R::rdx, R::r8, R::r9, R::rax, R::rax},
                4,
                32,
                16,
                register_bit(R::rbx) | register_bit(R::rbp) | register_bit(R::rdi) | register_bit(R::rsi) |
                    register_bit(R::rsp) | register_bit(R::r12) | register_bit(R::r13) | register_bit(R::r14) |
                    register_bit(R::r15),
                0xFFC0u};  // xmm6-xmm15
    return {{R::rdi, R::rsi, R::rdx, R::rcx, R::r8, R::r9},
            6,
            0,
            16,
            register_bit(R::rbx) | register_bit(R::rbp) | register_bit(R::rsp) | register_bit(R::r12) |
                register_bit(R::r13) | register_bit(R::r14) | register_bit(R::r15),
            0u};
}

// The convention of this build's functions.
#if defined(__x86_64__) || defined(_M_X64)
#if defined(_WIN64)
inline constexpr CallConvention kHostCallConvention = CallConvention::windows_x64;
#else
inline constexpr CallConvention kHostCallConvention = CallConvention::system_v_x64;
#endif
#else
inline constexpr CallConvention kHostCallConvention = CallConvention::other;
#endif

}  // namespace platform
