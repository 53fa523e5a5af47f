#pragma once
// Symbolic links that tests plant with std::filesystem (create_symlink) and
// tell by it (is_symlink). Where the C++ library can do neither (this build's
// on Windows), a test leaves the links out, as it does FIFOs where the system
// has none (fifo.h), or skips with KV_SKIP_WITHOUT_SYMBOLIC_LINKS.

namespace kvtest {

// Whether std::filesystem makes and tells symbolic links on this system.
bool symbolic_links_exist();

}  // namespace kvtest

// Ends the running test as skipped where the tests can plant no links.
#define KV_SKIP_WITHOUT_SYMBOLIC_LINKS()                                                        \
    do {                                                                                        \
        if (!::kvtest::symbolic_links_exist())                                                  \
            GTEST_SKIP() << "std::filesystem makes and tells no symbolic links on this system"; \
    } while (0)
