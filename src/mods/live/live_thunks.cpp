#include "mods/live/live_thunks.h"

#include <cstring>

#include "platform/code_memory.h"

namespace recomp::live {

EntryPoints::~EntryPoints() { release(); }

void EntryPoints::release() {
    platform::free_code_pages(code_, bytes_);
    code_ = nullptr;
    bytes_ = 0;
    entries_.clear();
}

bool EntryPoints::make(const std::vector<EntryRequest>& requests, std::string& error) {
    release();
#if !defined(__x86_64__)
    error = "run-time entry points are made for x86-64 hosts only";
    return false;
#else
    if (requests.empty()) return true;
    bytes_ = requests.size() * kEntryBytes;
    code_ = platform::allocate_code_pages(bytes_, error);
    if (code_ == nullptr) {
        bytes_ = 0;
        return false;
    }
    for (std::size_t k = 0; k < requests.size(); ++k) {
        uint8_t* p = code_ + k * kEntryBytes;
        const uint64_t argument = requests[k].argument;
        const uint64_t routine = reinterpret_cast<uint64_t>(requests[k].routine);
        // movabs rdx, argument   (the third argument; rdi and rsi pass through)
        p[0] = 0x48;
        p[1] = 0xBA;
        std::memcpy(p + 2, &argument, 8);
        // movabs rax, routine ; jmp rax
        p[10] = 0x48;
        p[11] = 0xB8;
        std::memcpy(p + 12, &routine, 8);
        p[20] = 0xFF;
        p[21] = 0xE0;
        std::memset(p + 22, 0xCC, kEntryBytes - 22);  // int3 padding
    }
    if (!platform::seal_code_pages(code_, bytes_, error)) {
        release();
        return false;
    }
    entries_.reserve(requests.size());
    for (std::size_t k = 0; k < requests.size(); ++k)
        entries_.push_back(reinterpret_cast<GuestFunction*>(code_ + k * kEntryBytes));
    return true;
#endif
}

}  // namespace recomp::live
