/*
 * Measures how far the process's fault counter moves over three frames that each allocate, touch
 * and free three 4 MiB buffers, after two unmeasured ones.
 */
#include "freed_memory_faults.h"

#include <cstddef>
#include <cstdlib>

namespace kvtest {
namespace {

constexpr std::size_t kBuffer = 4u << 20;
constexpr std::size_t kBuffersPerFrame = 3;
constexpr std::size_t kPage = 4096;
static_assert(3 * kBuffersPerFrame * kBuffer / kPage == kPagesOfSteadyFrames);

void frame() {
    void* buffers[kBuffersPerFrame];
    for (void*& b : buffers) {
        b = std::malloc(kBuffer);
        if (!b) std::abort();
        auto* bytes = static_cast<volatile unsigned char*>(b);
        // One write per page makes the system back it with memory; volatile keeps the compiler
        // from dropping the stores.
        for (std::size_t i = 0; i < kBuffer; i += kPage) bytes[i] = 1;
    }
    for (void* b : buffers) std::free(b);
}

}  // namespace

long page_faults_of_steady_frames() {
    frame();
    frame();
    const long before = page_faults_so_far();
    for (int i = 0; i < 3; ++i) frame();
    return page_faults_so_far() - before;
}

}  // namespace kvtest
