// Named shared memory on Windows: page-file-backed file mappings in the
// session's own namespace ("/name" is "Local\name"), made owner-only (the
// current user's SID as owner and the only entry of a protected DACL).
//
// A Windows mapping has no name of its own to remove: its name goes when the
// last handle to it closes, and a mapped view keeps the memory but not the
// name. So a region keeps only its view, and the process keeps one handle per
// name it made or opened for writing, standing for the name: close() leaves
// the name in place while the process lives, removing the name closes that
// handle. Once no process holds a handle the object is gone; it never
// outlives the processes that use it.
#include "platform/shared_memory.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <map>
#include <mutex>
#include <utility>

namespace platform {

const int kErrorNotOwner = ERROR_ACCESS_DENIED;

const char* shared_memory_step_name(SharedMemoryStep step) {
    switch (step) {
    case SharedMemoryStep::none: return "none";
    case SharedMemoryStep::open: return "CreateFileMappingW";
    case SharedMemoryStep::owner: return "GetSecurityInfo";
    // The object's size is fixed at its making: one too small is refused
    // where its view is mapped.
    case SharedMemoryStep::resize: return "MapViewOfFile";
    // The page file's room is committed when the object is made.
    case SharedMemoryStep::reserve: return "CreateFileMappingW";
    case SharedMemoryStep::map: return "MapViewOfFile";
    }
    return "unknown";
}

namespace {

// The handles standing for the names this process keeps, by name.
std::mutex g_names_mutex;
std::map<std::string, HANDLE>& kept_names() {
    static std::map<std::string, HANDLE> names;
    return names;
}

// Keeps `handle` for `name` unless one is kept already.
void keep_name(const std::string& name, HANDLE handle) {
    std::lock_guard lock(g_names_mutex);
    auto [it, added] = kept_names().emplace(name, handle);
    if (!added) CloseHandle(handle);
}

void release_name(const std::string& name) {
    HANDLE handle = nullptr;
    {
        std::lock_guard lock(g_names_mutex);
        auto it = kept_names().find(name);
        if (it == kept_names().end()) return;
        handle = it->second;
        kept_names().erase(it);
    }
    CloseHandle(handle);
}

// "/name" as the object's name in this session's namespace; empty when
// `name` is not "/" followed by a name without further separators.
std::wstring object_name(const std::string& name) {
    if (name.size() < 2 || name[0] != '/' || name.find_first_of("/\\", 1) != std::string::npos) return {};
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data() + 1,
                                      static_cast<int>(name.size() - 1), nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name.data() + 1, static_cast<int>(name.size() - 1), wide.data(), n);
    return L"Local\\" + wide;
}

// The SID of the user the process runs as, in a buffer of its own.
struct UserSid {
    alignas(void*) unsigned char buffer[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)] = {};
    PSID sid() const { return reinterpret_cast<const TOKEN_USER*>(buffer)->User.Sid; }
};

bool current_user(UserSid& out) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD length = 0;
    const bool ok = GetTokenInformation(token, TokenUser, out.buffer, sizeof out.buffer, &length);
    CloseHandle(token);
    return ok;
}

// An owner-only descriptor: owned by the user, whose entry is the only one
// (a protected list, so nothing is inherited into it).
class OwnerOnly {
public:
    bool make(const UserSid& user) {
        wchar_t* sid_text = nullptr;
        if (!ConvertSidToStringSidW(user.sid(), &sid_text)) return false;
        const std::wstring sddl = std::wstring(L"O:") + sid_text + L"D:P(A;;GA;;;" + sid_text + L")";
        LocalFree(sid_text);
        return ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_,
                                                                    nullptr) != 0;
    }
    ~OwnerOnly() {
        if (descriptor_) LocalFree(descriptor_);
    }
    PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }
    PACL dacl() const {
        BOOL present = FALSE, defaulted = FALSE;
        PACL acl = nullptr;
        GetSecurityDescriptorDacl(descriptor_, &present, &acl, &defaulted);
        return present ? acl : nullptr;
    }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

// 0 when the object behind `handle` is the user's own, else the error.
DWORD check_owner(HANDLE handle, const UserSid& user) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = GetSecurityInfo(handle, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                        nullptr, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) return error;
    const bool own = owner && EqualSid(owner, user.sid());
    LocalFree(descriptor);
    return own ? 0 : static_cast<DWORD>(kErrorNotOwner);
}

// The object's size as it was made, by the system's own record of it.
struct SectionBasicInformation {
    PVOID base;
    ULONG attributes;
    LARGE_INTEGER size;
};
using QuerySection = LONG(NTAPI*)(HANDLE, int, PVOID, SIZE_T, PSIZE_T);

bool object_size(HANDLE handle, unsigned long long& size) {
    static const auto query = reinterpret_cast<QuerySection>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySection")));
    SectionBasicInformation info{};
    if (!query || query(handle, 0, &info, sizeof info, nullptr) < 0) return false;
    size = static_cast<unsigned long long>(info.size.QuadPart);
    return true;
}

bool fail(SharedMemoryFailure& failure, SharedMemoryStep step, DWORD code, HANDLE handle = nullptr) {
    failure.step = step;
    failure.code = static_cast<int>(code);
    if (handle) CloseHandle(handle);
    return false;
}

bool is_out_of_room(DWORD error) {
    return error == ERROR_COMMITMENT_LIMIT || error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY ||
           error == ERROR_DISK_FULL;
}

}  // namespace

bool SharedMemoryRegion::create(const std::string& name, std::size_t bytes, SharedMemoryCreate how,
                                SharedMemoryFailure& failure) {
    close();
    failure = {};
    const std::wstring object = object_name(name);
    if (object.empty()) return fail(failure, SharedMemoryStep::open, ERROR_INVALID_NAME);
    UserSid user;
    OwnerOnly owner_only;
    if (!current_user(user) || !owner_only.make(user)) return fail(failure, SharedMemoryStep::open, GetLastError());
    SECURITY_ATTRIBUTES attributes{sizeof attributes, owner_only.descriptor(), FALSE};
    // A mapping cannot be empty; a region of no bytes still has an object.
    const unsigned long long size = bytes > 0 ? bytes : 1;

    auto make = [&](DWORD& error) {
        HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE | SEC_COMMIT,
                                      static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), object.c_str());
        error = GetLastError();
        return h;
    };
    DWORD error = 0;
    HANDLE handle = make(error);
    if (!handle) {
        if (error == ERROR_ACCESS_DENIED) return fail(failure, SharedMemoryStep::owner, kErrorNotOwner);
        return fail(failure, is_out_of_room(error) ? SharedMemoryStep::reserve : SharedMemoryStep::open, error);
    }
    bool existed = error == ERROR_ALREADY_EXISTS;
    if (existed) {
        if (const DWORD owner_error = check_owner(handle, user); owner_error != 0)
            return fail(failure, SharedMemoryStep::owner, owner_error, handle);
        if (how == SharedMemoryCreate::create_new) {
            // A stale object of this user's: let go of the name once and
            // make it anew. Another process that still holds it keeps it.
            CloseHandle(handle);
            release_name(name);
            handle = make(error);
            if (!handle)
                return fail(failure, is_out_of_room(error) ? SharedMemoryStep::reserve : SharedMemoryStep::open,
                            error);
            if (error == ERROR_ALREADY_EXISTS) return fail(failure, SharedMemoryStep::open, error, handle);
            existed = false;
        } else if (const DWORD dacl_error = SetSecurityInfo(
                       handle, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                       nullptr, nullptr, owner_only.dacl(), nullptr);
                   dacl_error != ERROR_SUCCESS) {
            return fail(failure, SharedMemoryStep::owner, dacl_error, handle);
        }
    }
    if (existed) {
        unsigned long long have = 0;
        if (!object_size(handle, have)) return fail(failure, SharedMemoryStep::resize, GetLastError(), handle);
        if (have < size) return fail(failure, SharedMemoryStep::resize, ERROR_INVALID_PARAMETER, handle);
    }
    void* view = MapViewOfFile(handle, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, bytes > 0 ? bytes : 1);
    if (!view) return fail(failure, SharedMemoryStep::map, GetLastError(), handle);
    // The handle made here stands for the name from now on; the view keeps
    // the memory.
    keep_name(name, handle);
    data_ = static_cast<uint8_t*>(view);
    size_ = bytes;
    name_ = name;
    return true;
}

bool SharedMemoryRegion::open_read_only(const std::string& name, std::size_t bytes, SharedMemoryFailure& failure) {
    close();
    failure = {};
    const std::wstring object = object_name(name);
    if (object.empty()) return fail(failure, SharedMemoryStep::open, ERROR_INVALID_NAME);
    HANDLE handle = OpenFileMappingW(FILE_MAP_READ | SECTION_QUERY, FALSE, object.c_str());
    if (!handle) return fail(failure, SharedMemoryStep::open, GetLastError());
    unsigned long long have = 0;
    if (!object_size(handle, have)) return fail(failure, SharedMemoryStep::owner, GetLastError(), handle);
    if (have < bytes) return fail(failure, SharedMemoryStep::map, ERROR_INVALID_PARAMETER, handle);
    void* view = MapViewOfFile(handle, FILE_MAP_READ, 0, 0, bytes > 0 ? bytes : 1);
    if (!view) return fail(failure, SharedMemoryStep::map, GetLastError(), handle);
    // A reader does not hold the name: the writer decides when it goes.
    CloseHandle(handle);
    data_ = static_cast<uint8_t*>(view);
    size_ = bytes;
    name_ = name;
    return true;
}

void SharedMemoryRegion::close() {
    if (data_ != nullptr) UnmapViewOfFile(data_);
    data_ = nullptr;
    size_ = 0;
    handle_ = -1;
}

bool SharedMemoryRegion::remove_name() { return name_.empty() || remove_shared_memory_name(name_); }

bool remove_shared_memory_name(const std::string& name) {
    release_name(name);
    // Another process that holds the object keeps its name until it lets go.
    return !shared_memory_name_exists(name);
}

bool shared_memory_name_exists(const std::string& name) {
    const std::wstring object = object_name(name);
    if (object.empty()) return false;
    HANDLE handle = OpenFileMappingW(SECTION_QUERY, FALSE, object.c_str());
    if (handle) {
        CloseHandle(handle);
        return true;
    }
    // One that is there but closed to this user is there all the same.
    return GetLastError() == ERROR_ACCESS_DENIED;
}

}  // namespace platform
