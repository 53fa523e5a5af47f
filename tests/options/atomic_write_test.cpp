// A writer killed at any moment leaves the options file whole: either the old
// text or the new one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "options/options_file.h"
#include "options_test_support.h"

namespace {
using namespace qova::kelvane::recomp;
using options_test::read_text;
using options_test::TempFolder;

TEST(AtomicOptionsWrite, WriterKilledMidWriteLeavesAWholeFile) {
    TempFolder dir;
    const auto path = dir / "port-options.json";
    PortOptions a;
    PortOptions b;
    b.fullscreen = true;
    b.masterVolume = 0.5f;
    const std::string text_a = format_port_options_text(a);
    const std::string text_b = format_port_options_text(b);
    ASSERT_EQ(write_port_options_file(a, path), PortOptionsWriteResult::Written);

    for (int round = 0; round < 12; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            // Write A and B in turn forever; tell the parent after the first
            // write so that the kill lands somewhere inside the later ones.
            for (unsigned i = 0;; ++i) {
                if (write_port_options_file(i % 2 ? a : b, path) != PortOptionsWriteResult::Written) ::_exit(3);
                if (i == static_cast<unsigned>(round % 3)) {
                    const char byte = 1;
                    if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
                }
            }
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed with status " << status;

        const std::string now = read_text(path);
        ASSERT_TRUE(now == text_a || now == text_b) << "round " << round << ": torn file of " << now.size() << " bytes";
    }
    // A temporary left by a killed writer does not get in the way.
    EXPECT_EQ(write_port_options_file(b, path), PortOptionsWriteResult::Written);
    EXPECT_EQ(read_text(path), text_b);
}

}  // namespace
