#pragma once
// Symbolic links, which the program's file code must not follow where it
// should not. Not every system lets a test make them: Windows grants them to
// administrators or in developer mode only, and Wine makes none. A test that
// needs one skips with KV_SKIP_WITHOUT_SYMBOLIC_LINKS (or passes over the
// case), and the case it covers cannot arise for that user there.

namespace kvtest {

// Whether this process can make a symbolic link (tried once, in a scratch
// folder of its own).
bool symbolic_links_exist();

}  // namespace kvtest

// Ends the running test as skipped where no symbolic link can be made.
#define KV_SKIP_WITHOUT_SYMBOLIC_LINKS()                                                          \
    do {                                                                                          \
        if (!::kvtest::symbolic_links_exist()) GTEST_SKIP() << "no symbolic link can be made here"; \
    } while (0)
