// Named shared memory on Windows: owner-only objects, their names, and a
// reader in another process.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>

#include <cstring>
#include <string>

#include "platform/child_program.h"
#include "platform/shared_memory.h"
#include "windows_test_support.h"

namespace {

// Creates named shared memory through SharedMemoryRegion and examines it from three sides: a
// second region in this process, the helper in another process, and plain Win32 calls that read
// the object's security. Each test uses a name built from the process id and its own suffix, so
// that parallel runs and neighbouring tests don't meet. Names outlast the regions that made them,
// so a test that creates an object also removes its name. A failed call leaves the step that
// failed in the failure record, and the tests check that step as well as the result.
std::string test_name(const char* what) {
    return "/kv_shm_test_" + std::to_string(GetCurrentProcessId()) + "_" + what;
}

// The object's DACL allows the current user alone, and it owns the object.
void expect_owner_only(const std::string& name) {
    // "/kv_x" becomes "Local\kv_x": the slash is dropped and the object is looked up in the
    // session's own namespace. Widening character by character is enough because the test names
    // are ASCII.
    const std::wstring object = L"Local\\" + std::wstring(name.begin() + 1, name.end());
    HANDLE handle = OpenFileMappingW(READ_CONTROL, FALSE, object.c_str());
    ASSERT_NE(handle, nullptr);
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // owner and dacl point into the descriptor, so only the descriptor is freed, and only after
    // the last comparison.
    ASSERT_EQ(GetSecurityInfo(handle, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    // The call puts the SID into the same buffer behind the structure that points to it, so there
    // must be room for the largest SID, and the start must be aligned for a pointer.
    alignas(void*) unsigned char user[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
    DWORD length = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &length));
    const PSID self = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
    EXPECT_TRUE(owner && EqualSid(owner, self));
    // A null DACL would grant access to everyone, the opposite of an owner-only object, so it is
    // ruled out before the entries are counted.
    ASSERT_NE(dacl, nullptr);
    EXPECT_EQ(dacl->AceCount, 1);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    // The SID lies inside the entry itself, starting at SidStart.
    EXPECT_TRUE(EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), self));
    LocalFree(descriptor);
    CloseHandle(token);
    CloseHandle(handle);
}

TEST(WindowsSharedMemory, AWriterAndAReaderInAnotherProcessSeeTheSameBytes) {
    const std::string name = test_name("rw");
    platform::SharedMemoryRegion writer;
    platform::SharedMemoryFailure failure;
    ASSERT_TRUE(writer.create(name, 65536, platform::SharedMemoryCreate::open_or_create, failure))
        << platform::shared_memory_step_name(failure.step) << " " << failure.code;
    EXPECT_EQ(writer.size(), 65536u);
    EXPECT_EQ(writer.data()[65535], 0);  // a fresh object reads as zero
    std::memcpy(writer.data(), "hello", 5);
    expect_owner_only(name);

    kvwin::Scratch scratch;
    const auto out = scratch / "out";
    // The helper prints what it maps; its output goes to a file through cmd.
    HANDLE file = CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The child can write to the file only if the handle is inheritable and is the standard output
    // at the moment of the start.
    SetHandleInformation(file, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    HANDLE previous = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, file);
    auto reader_process = platform::start_child_program(kvwin::helper_path(), {"read-shared", name, "5"});
    // The standard output belongs to the whole process, so it is put back straight after the
    // start, before any check can leave the test.
    SetStdHandle(STD_OUTPUT_HANDLE, previous);
    ASSERT_TRUE(reader_process);
    const platform::ChildProgramEnd end = reader_process->wait();
    CloseHandle(file);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(kvwin::read_file(out), "hello");

    platform::SharedMemoryRegion reader;
    ASSERT_TRUE(reader.open_read_only(name, 65536, failure));
    EXPECT_EQ(std::memcmp(reader.data(), "hello", 5), 0);
    platform::SharedMemoryRegion too_big;
    // The object holds 65536 bytes; a view one byte larger is refused at mapping, after the object
    // itself was opened.
    EXPECT_FALSE(too_big.open_read_only(name, 65537, failure));
    EXPECT_EQ(failure.step, platform::SharedMemoryStep::map);

    writer.close();
    EXPECT_TRUE(platform::shared_memory_name_exists(name)) << "closing removed the name";
    // The writer is closed by now, so removal is accepted by either route: through the region or
    // by the bare name.
    EXPECT_TRUE(writer.remove_name() || platform::remove_shared_memory_name(name));
    EXPECT_FALSE(platform::shared_memory_name_exists(name));
    EXPECT_EQ(std::memcmp(reader.data(), "hello", 5), 0);  // mappings outlive the name
}

TEST(WindowsSharedMemory, OpenOrCreateKeepsTheBytesAndCreateNewStartsAfresh) {
    const std::string name = test_name("reopen");
    platform::SharedMemoryFailure failure;
    {
        platform::SharedMemoryRegion first;
        ASSERT_TRUE(first.create(name, 8192, platform::SharedMemoryCreate::open_or_create, failure));
        first.data()[7] = 42;
    }
    {
        // The first region was destroyed with its block, so no region here holds the object any
        // more, yet the byte is still found. Asking for 4096 of the 8192 bytes is allowed.
        platform::SharedMemoryRegion second;
        ASSERT_TRUE(second.create(name, 4096, platform::SharedMemoryCreate::open_or_create, failure));
        EXPECT_EQ(second.data()[7], 42);
        expect_owner_only(name);
        // An object is as big as it was made.
        platform::SharedMemoryRegion larger;
        // 16384 is more than the 8192 the object was made with, and it can't grow, so the call
        // fails at the resize step.
        EXPECT_FALSE(larger.create(name, 16384, platform::SharedMemoryCreate::open_or_create, failure));
        EXPECT_EQ(failure.step, platform::SharedMemoryStep::resize);
    }
    platform::SharedMemoryRegion fresh;
    // The name is still taken by the old object at this point; create_new replaces it, which is
    // why the larger size now works and the 42 is gone.
    ASSERT_TRUE(fresh.create(name, 16384, platform::SharedMemoryCreate::create_new, failure))
        << platform::shared_memory_step_name(failure.step) << " " << failure.code;
    EXPECT_EQ(fresh.data()[7], 0);
    // Writing the last byte shows that the mapping covers the full size asked for.
    fresh.data()[16383] = 1;
    expect_owner_only(name);
    EXPECT_TRUE(fresh.remove_name());
    EXPECT_TRUE(platform::remove_shared_memory_name(name));  // already gone counts as removed
}

TEST(WindowsSharedMemory, FailuresNameTheirStep) {
    platform::SharedMemoryRegion region;
    platform::SharedMemoryFailure failure;
    // A name needs a leading slash, at least one character after it, and no further slash or
    // backslash; in Windows object names a backslash separates the namespace.
    for (const char* bad : {"/bad/name", "no-slash", "/bad\\name", "/"}) {
        EXPECT_FALSE(region.create(bad, 4096, platform::SharedMemoryCreate::open_or_create, failure)) << bad;
        EXPECT_EQ(failure.step, platform::SharedMemoryStep::open) << bad;
        EXPECT_NE(failure.code, 0) << bad;
    }
    // The step is still the one left by the last bad name, an open failure.
    EXPECT_STREQ(platform::shared_memory_step_name(failure.step), "CreateFileMappingW");
    EXPECT_FALSE(region.is_open());
    EXPECT_FALSE(region.open_read_only(test_name("missing"), 16, failure));
    EXPECT_EQ(failure.step, platform::SharedMemoryStep::open);
    EXPECT_STREQ(platform::shared_memory_step_name(platform::SharedMemoryStep::map), "MapViewOfFile");
}

// More than the page file can hold: refused when the object is made, never
// by a fault at the first write, and nothing is left at the name.
TEST(WindowsSharedMemory, WithoutRoomTheCreationFailsAndLeavesNothing) {
    const std::string name = test_name("huge");
    platform::SharedMemoryRegion region;
    platform::SharedMemoryFailure failure;
    // 2 to the power of 46 bytes are 64 TiB, which needs a 64-bit size type.
    EXPECT_FALSE(region.create(name, std::size_t(1) << 46, platform::SharedMemoryCreate::create_new, failure));
    EXPECT_EQ(failure.step, platform::SharedMemoryStep::reserve) << failure.code;
    EXPECT_FALSE(platform::shared_memory_name_exists(name));
}

}  // namespace
