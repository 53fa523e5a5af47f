#include "mods/code/call_shim.h"

#include <cstring>

#include "platform/code_memory.h"

namespace recomp::mods {
namespace {

// mov rdx, imm64 (the third argument); mov rax, imm64; jmp rax. rdi (rdram)
// and rsi (ctx) pass through, and the jump keeps the caller's return address.
constexpr std::size_t kShimSize = 22;

void put64(uint8_t* at, uint64_t v) { std::memcpy(at, &v, 8); }

}  // namespace

std::unique_ptr<CallShim> CallShim::create(GuestFunctionWithArgument* target, uint64_t argument, std::string& error) {
    static_assert(sizeof(void*) == 8);
    uint8_t* code = platform::allocate_code_pages(kShimSize, error);
    if (!code) return nullptr;
    code[0] = 0x48;
    code[1] = 0xBA;
    put64(code + 2, argument);
    code[10] = 0x48;
    code[11] = 0xB8;
    put64(code + 12, reinterpret_cast<uint64_t>(target));
    code[20] = 0xFF;
    code[21] = 0xE0;
    if (!platform::seal_code_pages(code, kShimSize, error)) {
        platform::free_code_pages(code, kShimSize);
        return nullptr;
    }
    return std::unique_ptr<CallShim>(new CallShim(code, kShimSize));
}

CallShim::~CallShim() { platform::free_code_pages(code_, size_); }

}  // namespace recomp::mods
