#pragma once
// Whether the allocator keeps memory the process frees: frames that each
// allocate a few buffers of megabytes, touch every page and free them all
// (the pattern of a graphics driver's vertex buffers), counted in page faults.

namespace kvtest {

// The page faults the process has taken so far.
long page_faults_so_far();

// The pages three such frames touch, and the faults they took after two
// frames that settle the allocator: near 0 where the freed memory is kept,
// near the pages touched where it is given back to the system.
constexpr long kPagesOfSteadyFrames = 3 * 3 * (4l << 20) / 4096;
long page_faults_of_steady_frames();

}  // namespace kvtest
