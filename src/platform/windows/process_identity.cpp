#include "platform/process_identity.h"

#include <windows.h>

#include <atomic>

namespace platform {

uint32_t current_process_id() { return static_cast<uint32_t>(GetCurrentProcessId()); }

int current_thread_id() { return static_cast<int>(GetCurrentThreadId()); }

namespace {

// The relative id at the end of the user's security id (1000 and up for the
// machine's own users): the number that tells this machine's users apart.
uint32_t read_user_id() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return 0;
    alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD length = 0;
    uint32_t id = 0;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length)) {
        PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
        if (IsValidSid(sid)) {
            const UCHAR count = *GetSidSubAuthorityCount(sid);
            if (count > 0) id = static_cast<uint32_t>(*GetSidSubAuthority(sid, count - 1u));
        }
    }
    CloseHandle(token);
    return id;
}

}  // namespace

// Read once and kept. The reading takes no lock of the program's and
// allocates nothing, so a fault handler that asks first may make it too.
uint32_t effective_user_id() {
    static std::atomic<uint32_t> cached{0};
    static std::atomic<bool> known{false};
    if (known.load(std::memory_order_acquire)) return cached.load(std::memory_order_relaxed);
    const uint32_t id = read_user_id();
    cached.store(id, std::memory_order_relaxed);
    known.store(true, std::memory_order_release);
    return id;
}

}  // namespace platform
