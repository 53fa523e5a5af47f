#pragma once
// Named pipes (FIFOs) in the file system, which the program's file readers
// must refuse without blocking. Only some systems have them: where there are
// none (Windows has no named pipe in a folder), a test that needs one skips
// with KV_SKIP_WITHOUT_FIFOS, and the case it covers cannot arise there.
#include <filesystem>

namespace kvtest {

// Whether this system can put a FIFO in a folder.
bool fifos_exist();

// Makes a FIFO at `path` (nothing may be there yet). False when it could not
// be made, or the system has none.
bool make_fifo(const std::filesystem::path& path);

}  // namespace kvtest

// Ends the running test as skipped where the system has no FIFOs.
#define KV_SKIP_WITHOUT_FIFOS()                                                                 \
    do {                                                                                        \
        if (!::kvtest::fifos_exist()) GTEST_SKIP() << "this system has no FIFOs in its folders"; \
    } while (0)
