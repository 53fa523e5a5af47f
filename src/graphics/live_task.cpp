// The live front end: snapshot, segment scan, DMEM recovery, windows, decode.
#include "graphics/live_task.h"

#include <algorithm>

#include "graphics/captured_segments.h"
#include "graphics/gbi_bytes.h"
#include "graphics/gbi_opcodes.h"
#include "graphics/gbi_scene_decoder.h"
#include "graphics/microcode.h"

namespace qova::kelvane {
namespace {

const char* const kUnsupported = "Live task is not an explicitly supported Fast3D, F3DEX, or F3DEX2 task.";
const char* const kNoSnapshot = "Could not snapshot bounded N64 RDRAM.";
const char* const kOutsideSnapshot = "Live GBI task data is outside the RDRAM snapshot.";
const char* const kBudget = "Live GBI segment snapshot exceeded its memory budget.";

// True for 0x80000000 to 0xBFFFFFFF, the console's two directly mapped ranges. Such an address
// holds its physical offset in the low 29 bits and needs no segment.
bool is_direct(uint32_t address) {
    const uint32_t top = address >> 29;
    return top == 4 || top == 5;
}

// Works on a copy, so the caller's table keeps its own segment 0.
SegmentTable with_segment_zero(SegmentTable table) {
    table.base[0] = 0;
    table.set[0] = 1;
    return table;
}

bool same_table(const SegmentTable& a, const SegmentTable& b) {
    return std::equal(std::begin(a.base), std::end(a.base), std::begin(b.base)) &&
           std::equal(std::begin(a.set), std::end(a.set), std::begin(b.set));
}

}  // namespace

// The snapshot is held by reference and must outlive the scan; the table is copied, so the
// caller's one does not change.
LiveDisplayListScan::LiveDisplayListScan(const std::vector<uint8_t>& snapshot_bytes, const SegmentTable& start,
                                         uint8_t task_family)
    : snapshot(snapshot_bytes), segments(with_segment_zero(start)), family(task_family) {}

// The top byte of a segmented address picks the segment and the low 24 bits are added to its base:
// 0x06001000 with segment 6 at 0x200000 gives 0x201000.
bool LiveDisplayListScan::resolve(uint32_t address, uint64_t& offset_out, std::string& error) const {
    uint64_t offset = 0;
    if (is_direct(address)) {
        offset = address & 0x1FFFFFFFu;
    } else {
        const uint32_t segment = address >> 24;
        if (segment >= 32 || !segments.set[segment]) {
            // decode_live_task searches for the words "referenced unset segment" to decide whether
            // to try DMEM, so they must stay the same in both places.
            error = "Live GBI referenced unset segment " + std::to_string(segment) + " at address " +
                    std::to_string(address) + ".";
            return false;
        }
        offset = uint64_t(segments.base[segment]) + (address & 0xFFFFFFu);
    }
    // The first comparison keeps the subtraction from wrapping.
    if (offset > snapshot.size() || snapshot.size() - offset < 8) {
        error = "Live GBI display-list address is outside RDRAM.";
        return false;
    }
    offset_out = offset;
    return true;
}

// Follows nested lists by recursion. Segments, `needed` and the command count belong to the whole
// scan, so a base set in a called list still holds after the return to its caller. The root is
// depth 0. A false return leaves the table as far as it was learned.
bool LiveDisplayListScan::scan_display_list(uint32_t address, uint32_t depth, std::string& error) {
    if (depth > kLiveScanDepthLimit) {
        error = "Live GBI exceeded the display-list recursion limit.";
        return false;
    }
    uint64_t offset = 0;
    if (!resolve(address, offset, error)) return false;
    // Reads are charged to the segment the list was entered through, against its base at that
    // moment, because a command in the list may move that same segment. Direct addresses and
    // segment 0 are charged to segment 0 from offset 0.
    uint32_t charged = 0;
    uint64_t base = 0;
    if (!is_direct(address) && (address >> 24) != 0) {
        charged = address >> 24;
        base = segments.base[charged];
    }
    const bool f3dex2 = family == uint8_t(MicrocodeFamily::F3DEX2);
    const uint8_t op_moveword = f3dex2 ? gbi::f3dex2::kMoveWord : gbi::fast3d::kMoveWord;
    const uint8_t op_dl = f3dex2 ? gbi::f3dex2::kDisplayList : gbi::fast3d::kDisplayList;
    const uint8_t op_enddl = f3dex2 ? gbi::f3dex2::kEndDisplayList : gbi::fast3d::kEndDisplayList;
    const uint64_t size = snapshot.size();
    for (;;) {
        if (size < 8 || offset > size - 8) {
            error = "Live GBI display list did not terminate inside RDRAM.";
            return false;
        }
        // The count spans nested lists too, so repeated calls cannot get round the limit.
        if (++command_count > kLiveScanCommandLimit) {
            error = "Live GBI exceeded the command scan limit.";
            return false;
        }
        const uint32_t w0 = be32(snapshot.data() + offset);
        const uint32_t w1 = be32(snapshot.data() + offset + 4);
        offset += 8;
        // The offset is already past the command: with a base of 0x200000, a command at 0x201000
        // makes this 0x1008.
        needed[charged] = std::max(needed[charged], offset - base);
        const uint8_t opcode = uint8_t(w0 >> 24);
        if (opcode == op_moveword) {
            uint32_t segment = 0;
            // Two layouts are tried whatever the family: index in the low byte with the table
            // offset in the 16 bits above it, or index in bits 16 to 23 with the offset in the low
            // 16 bits. Entries are 4 bytes apart, so offset 0x18 means segment 6 in both.
            if ((w0 & 0xFF) == gbi::kMoveWordSegment) {
                segment = (w0 >> 10) & 0x3FFF;
            } else if (((w0 >> 16) & 0xFF) == gbi::kMoveWordSegment) {
                segment = (w0 >> 2) & 0x3FFF;
            } else {
                continue;
            }
            // Only the low 24 bits count, so 0x80212340 sets the base 0x212340.
            const uint32_t value = w1 & 0xFFFFFFu;
            if (segment >= 32 || value >= size) {
                error = "Live GBI set an invalid segment base.";
                return false;
            }
            segments.base[segment] = value;
            segments.set[segment] = 1;
        } else if (opcode == op_dl) {
            // A branch is also walked as a nested call and uses up a depth level.
            if (!scan_display_list(w1, depth + 1, error)) return false;
            if (((w0 >> 16) & 0xFF) != 0) return true;  // a branch ends this list
        } else if (opcode == op_enddl) {
            return true;
        }
    }
}

bool capture_segment_windows(CapturedSegments& captured, const SegmentTable& table, const uint64_t (&needed)[32],
                             uint32_t data_address, uint32_t data_size, std::string& error) {
    const std::vector<uint8_t>& snapshot = captured.rdram;
    const uint64_t size = snapshot.size();
    const uint64_t data_end = uint64_t(data_address) + data_size;
    uint64_t total = 0;
    for (uint32_t j = 0; j < 32; ++j) {
        if (!table.set[j]) continue;
        const uint64_t base = j == 0 ? 0 : table.base[j];
        // A base kept from a task that saw a larger snapshot may lie past
        // this one: it has no window, which fails the task below.
        const uint64_t remaining = base < size ? size - base : 0;
        // The order of these limits matters. The minimum and what the scan read raise the window,
        // then the maximum and the snapshot's end cut it, the end last so the copy stays in range.
        // With 8 MiB of snapshot and a base of 0x7F8000, the window is 0x8000 bytes, below the
        // usual minimum.
        uint64_t window = std::min(remaining, kLiveSegmentWindowMin);
        if (j == 0 && data_end <= size) window = std::max(window, data_end);
        window = std::max(window, needed[j]);
        window = std::min(window, kLiveSegmentWindowMax);
        window = std::min(window, remaining);
        // `total` stays within the budget, so the subtraction cannot wrap.
        if (window == 0 || window > kLiveSegmentBudget - total) {
            error = kBudget;
            return false;
        }
        captured.captures[j].assign(snapshot.begin() + ptrdiff_t(base), snapshot.begin() + ptrdiff_t(base + window));
        captured.captured[j] = 1;
        total += window;
    }
    return true;
}

// Tries each 4-byte aligned position in DMEM as the start of a 16-word table and keeps those under
// which the whole list scans.
bool recover_segment_table_from_dmem(N64MemoryReader& reader, const std::vector<uint8_t>& snapshot,
                                     uint32_t data_address, uint8_t family, const SegmentTable& start_table,
                                     SegmentTable& table_out, std::string& error) {
    std::vector<uint8_t> dmem;
    if (!reader.read_bytes(1, 0, kRspDmemBytes, dmem, error) || dmem.size() != kRspDmemBytes) return false;
    bool found = false;
    SegmentTable found_table;
    for (uint64_t o = 0; o + 64 <= kRspDmemBytes; o += 4) {
        // The first word stands for segment 0, whose base must be 0.
        if (be32(dmem.data() + o) != 0) continue;
        SegmentTable candidate = with_segment_zero(start_table);
        int valid = 0;
        for (uint64_t k = 1; k <= 15; ++k) {
            const uint32_t value = be32(dmem.data() + o + 4 * k) & 0xFFFFFFu;
            // An entry that fails this test keeps what the start table had for that segment, and
            // does not count as valid.
            if (value != 0 && value < snapshot.size() && value % 8 == 0) {
                candidate.base[k] = value;
                candidate.set[k] = 1;
                ++valid;
            }
        }
        if (valid < 2) continue;
        LiveDisplayListScan scan(snapshot, candidate, family);
        std::string discarded;
        if (!scan.scan_display_list(data_address, 0, discarded)) continue;
        if (!found) {
            found = true;
            // Tables are kept and compared as they stand after the scan, so candidates that differ
            // only in entries the list itself sets count as the same.
            found_table = scan.segments;
        } else if (!same_table(found_table, scan.segments)) {
            error = "Live GBI found multiple valid RSP segment tables.";
            return false;
        }
    }
    if (!found) {
        error = "Live GBI could not recover a valid segment table from RSP DMEM.";
        return false;
    }
    table_out = found_table;
    error.clear();
    return true;
}

bool decode_live_task(N64MemoryReader& reader, const GraphicsTaskView& view, SegmentTable& segment_table,
                      NormalizedScene& scene, std::string& error) {
    reset_scene(scene);
    if (view.family < 1 || view.family > 3 || view.data_size == 0) {
        error = kUnsupported;
        return false;
    }

    // The snapshot and the windows reuse the buffers of the thread's previous
    // task: touching 8 MiB of fresh memory per task costs more than copying it.
    thread_local CapturedSegments captured;
    std::vector<uint8_t> snapshot = std::move(captured.rdram);
    // On an early return this hands the buffer back for the next task. Once the snapshot has been
    // moved into `captured`, rdram is no longer empty and the destructor does nothing.
    struct GiveBack {
        CapturedSegments& to;
        std::vector<uint8_t>& snapshot;
        ~GiveBack() {
            if (to.rdram.empty()) to.rdram = std::move(snapshot);
        }
    } give_back{captured, snapshot};
    // Only a failed read leads to the smaller snapshot; a read that succeeds with the wrong size
    // ends the task.
    if (reader.read_bytes(0, 0, kLiveSnapshotBytes, snapshot, error)) {
        if (snapshot.size() != kLiveSnapshotBytes) return false;  // the reader's text, as it left it
    } else {
        error.clear();
        if (!reader.read_bytes(0, 0, kLiveFallbackSnapshotBytes, snapshot, error) ||
            snapshot.size() != kLiveFallbackSnapshotBytes) {
            if (error.empty()) error = kNoSnapshot;
            return false;
        }
    }
    const uint64_t size = snapshot.size();
    if (view.data_address >= size || uint64_t(view.data_address) + view.data_size > size) {
        error = kOutsideSnapshot;
        return false;
    }

    SegmentTable start = segment_table;
    LiveDisplayListScan first(snapshot, start, view.family);
    bool scanned = first.scan_display_list(view.data_address, 0, error);
    SegmentTable last_table = first.segments;
    uint64_t needed[32];
    std::copy(std::begin(first.needed), std::end(first.needed), std::begin(needed));
    // Recovery is tried once, and only for this failure; other scan errors stand.
    if (!scanned && error.find("referenced unset segment") != std::string::npos) {
        SegmentTable recovered;
        std::string recovery_error;
        if (recover_segment_table_from_dmem(reader, snapshot, view.data_address, view.family, start, recovered,
                                            recovery_error)) {
            start = recovered;
            // The list is walked again from the recovered table, because the first walk stopped
            // early and its `needed` values are incomplete.
            LiveDisplayListScan second(snapshot, start, view.family);
            error.clear();
            scanned = second.scan_display_list(view.data_address, 0, error);
            last_table = second.segments;
            std::copy(std::begin(second.needed), std::end(second.needed), std::begin(needed));
        } else {
            error = recovery_error;
        }
    }
    // Stored before the result is checked, so a failed task also passes on the bases it learned.
    segment_table = last_table;
    if (!scanned) return false;

    captured.rdram = std::move(snapshot);
    // The decoder gets the table the last scan started from, while the windows are cut at the
    // bases that scan ended with.
    captured.segments = with_segment_zero(start);
    // The flags still describe the thread's previous task; without this its old windows would pass
    // as captured.
    std::fill(std::begin(captured.captured), std::end(captured.captured), 0);
    if (!capture_segment_windows(captured, last_table, needed, view.data_address, view.data_size, error)) return false;

    const std::vector<GbiDisplayListRoot> roots{{view.data_address, 0, 0, 0}};
    if (!decode_gbi_scene(view.family, captured, roots, scene, error)) return false;

    Fast3DSceneState& state = scene.fast3d_state;
    state.mode = 2;
    state.segments_present = 1;
    state.segments_valid = 1;
    state.segments = last_table;
    // The scan takes any non-zero flag as set; the scene state holds exactly 0 or 1.
    for (uint8_t& s : state.segments.set) s = s ? 1 : 0;
    return true;
}

}  // namespace qova::kelvane
