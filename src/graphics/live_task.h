#pragma once
// The live route's front end: one graphics task to a NormalizedScene.
//
// It snapshots guest RDRAM (8 MiB, or 4 MiB when that read fails), walks the
// task's display list once to learn the segment table the list builds,
// recovers a table from RSP DMEM when the list uses a segment nobody set,
// copies a bounded window of the snapshot for every known segment, and runs
// the GBI scene decoder over the list. The segment table survives from task
// to task in the router: each task starts from the table the previous one
// left, and the table is replaced after every scan, even when the task then
// fails.
//
// Bounds: 100,000 commands and 32 nested lists per scan; at most 4 MiB per
// segment window and 32 MiB of windows per task.
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/captured_segments.h"
#include "graphics/normalized_scene.h"
#include "graphics/task_route.h"

namespace qova::kelvane {

inline constexpr uint64_t kLiveSnapshotBytes = 0x800000;
inline constexpr uint64_t kLiveFallbackSnapshotBytes = 0x400000;
inline constexpr uint64_t kLiveScanCommandLimit = 100000;
inline constexpr uint32_t kLiveScanDepthLimit = 32;
inline constexpr uint64_t kLiveSegmentWindowMin = 65536;
inline constexpr uint64_t kLiveSegmentWindowMax = 0x400000;
inline constexpr uint64_t kLiveSegmentBudget = 0x2000000;
inline constexpr uint64_t kRspDmemBytes = 4096;

// One walk over a task's display lists, learning the segments it sets.
struct LiveDisplayListScan {
    const std::vector<uint8_t>& snapshot;
    SegmentTable segments;   // starts as the table handed in, segment 0 at base 0
    uint64_t needed[32] = {};  // per segment, the furthest end (from its base) of a command read there
    uint64_t command_count = 0;
    uint8_t family = 0;

    LiveDisplayListScan(const std::vector<uint8_t>& snapshot_bytes, const SegmentTable& start, uint8_t task_family);

    bool scan_display_list(uint32_t address, uint32_t depth, std::string& error);
    // The snapshot offset of a display-list address that has 8 bytes after it.
    bool resolve(uint32_t address, uint64_t& offset_out, std::string& error) const;
};

// Looks through RSP DMEM (the reader's space 1) for a table of segment bases
// under which the task's list scans cleanly. Exactly one such table (or only
// identical ones) must be found.
bool recover_segment_table_from_dmem(N64MemoryReader& reader, const std::vector<uint8_t>& snapshot,
                                     uint32_t data_address, uint8_t family, const SegmentTable& start_table,
                                     SegmentTable& table_out, std::string& error);

// Copies a window of `captured.rdram` for every segment set in `table`, in
// segment order: from the segment's base (segment 0 at 0), at least 64 KiB
// (segment 0 also covers the task data when it lies inside the snapshot) and
// what the scan read there (`needed`), at most 4 MiB, never past the
// snapshot, 32 MiB in all. A segment without a byte of window (its base at
// or past the snapshot's end, as one kept from a larger snapshot can be) or
// a total past 32 MiB fails with the budget sentence.
bool capture_segment_windows(CapturedSegments& captured, const SegmentTable& table, const uint64_t (&needed)[32],
                             uint32_t data_address, uint32_t data_size, std::string& error);

// Decodes the task of `view` (family, data address and size) into `scene`.
// False with a sentence in `error`; `scene` is then unusable.
bool decode_live_task(N64MemoryReader& reader, const GraphicsTaskView& view, SegmentTable& segment_table,
                      NormalizedScene& scene, std::string& error);

}  // namespace qova::kelvane
