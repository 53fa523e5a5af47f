#include "mods/live/live_thunks.h"

#include <cstring>

#include "platform/code_memory.h"

namespace recomp::mods::live {

EntryPoints::~EntryPoints() { release(); }

void EntryPoints::release() {
    platform::free_code_pages(code_, bytes_);
    code_ = nullptr;
    bytes_ = 0;
    entries_.clear();
}

void write_entry(uint8_t* at, const EntryRequest& request, platform::CallConvention convention) {
    const auto third = static_cast<uint8_t>(platform::rules_of(convention).integer_arguments[2]);
    const uint64_t argument = request.argument;
    const uint64_t routine = reinterpret_cast<uint64_t>(request.routine);
    // movabs <third argument>, argument: rdx or r8 as the convention passes
    // it (REX.B reaches r8-r15). The first two arguments pass through.
    at[0] = third < 8 ? 0x48 : 0x49;
    at[1] = uint8_t(0xB8 + (third & 7));
    std::memcpy(at + 2, &argument, 8);
    // movabs rax, routine ; jmp rax (rax carries no argument and need not be
    // kept in either convention)
    at[10] = 0x48;
    at[11] = 0xB8;
    std::memcpy(at + 12, &routine, 8);
    at[20] = 0xFF;
    at[21] = 0xE0;
    std::memset(at + 22, 0xCC, kEntryBytes - 22);  // int3 padding
}

bool EntryPoints::make(const std::vector<EntryRequest>& requests, std::string& error,
                       platform::CallConvention convention) {
    release();
    if constexpr (platform::kHostCallConvention == platform::CallConvention::other) {
        error = "run-time entry points are made for x86-64 hosts only";
        return false;
    }
    if (convention == platform::CallConvention::other) {
        error = "run-time entry points are made for the x86-64 conventions only";
        return false;
    }
    if (requests.empty()) return true;
    bytes_ = requests.size() * kEntryBytes;
    code_ = platform::allocate_code_pages(bytes_, error);
    if (code_ == nullptr) {
        bytes_ = 0;
        return false;
    }
    for (std::size_t k = 0; k < requests.size(); ++k) write_entry(code_ + k * kEntryBytes, requests[k], convention);
    if (!platform::seal_code_pages(code_, bytes_, error)) {
        release();
        return false;
    }
    entries_.reserve(requests.size());
    for (std::size_t k = 0; k < requests.size(); ++k)
        entries_.push_back(reinterpret_cast<GuestFunction*>(code_ + k * kEntryBytes));
    return true;
}

}  // namespace recomp::mods::live
