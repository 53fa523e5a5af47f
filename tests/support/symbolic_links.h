#pragma once
// Symbolic links, which the program's file code must never follow where it
// writes. Not every system lets a test make one (Windows only with a
// privilege or in developer mode, Wine not at all): a test that needs them
// skips with KV_SKIP_WITHOUT_SYMLINKS where none can be made.
#include <filesystem>
#include <system_error>

namespace kvtest {

// Whether a symbolic link can be made in `folder` (one is made and removed).
inline bool symbolic_links_can_be_made(const std::filesystem::path& folder) {
    const std::filesystem::path probe = folder / "kv-symbolic-link-probe";
    std::error_code error;
    std::filesystem::create_symlink("nowhere", probe, error);
    if (error) return false;
    std::filesystem::remove(probe, error);
    return true;
}

}  // namespace kvtest

// Ends the running test as skipped where no symbolic link can be made in `folder`.
#define KV_SKIP_WITHOUT_SYMLINKS(folder)                                                       \
    do {                                                                                       \
        if (!::kvtest::symbolic_links_can_be_made(folder))                                     \
            GTEST_SKIP() << "no symbolic link can be made here (the system does not let this " \
                            "program make one)";                                               \
    } while (0)
