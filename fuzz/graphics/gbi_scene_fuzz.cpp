// Random snapshots and lists through the GBI scene decoder in both address
// modes, and through the live front end (the input at the start of an 8 MiB
// RDRAM, RSP DMEM from the input); every scene accepted is also encoded as a
// scene event, whose header must describe its payload. Every byte list (snapshot, captures) is allocated at exactly its
// size, so a read outside it is caught by AddressSanitizer; TMEM reads are
// checked by _GLIBCXX_ASSERTIONS where they go through containers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/gbi_scene_decoder.h"
#include "graphics/live_task.h"
#include "graphics/scene_event.h"

namespace {

using namespace qova::kelvane;

uint32_t word(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

// Each command slot of the list at 0 gets an opcode the family interprets,
// keeping the fuzzer's other bits; the last slot ends the list.
void shape_list(std::vector<uint8_t>& bytes, uint8_t family) {
    static const uint8_t kEx2[] = {0x01, 0x01, 0x02, 0x05, 0x06, 0x07, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDE,
                                   0xE2, 0xE3, 0xF0, 0xF2, 0xF3, 0xF4, 0xF5, 0xF5, 0xFA, 0xFC, 0xFD, 0xFD, 0xE7};
    static const uint8_t kGbi1[] = {0x01, 0x03, 0x04, 0x04, 0x06, 0xB1, 0xB6, 0xB7, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD,
                                    0xBF, 0xBF, 0xF0, 0xF2, 0xF3, 0xF4, 0xF5, 0xF5, 0xFA, 0xFC, 0xFD, 0xFD, 0xE7};
    const uint8_t* table = family == 3 ? kEx2 : kGbi1;
    const size_t n = family == 3 ? sizeof kEx2 : sizeof kGbi1;
    const size_t slots = std::min<size_t>(bytes.size() / 8, 1024);
    for (size_t i = 0; i < slots; ++i) {
        uint8_t* p = bytes.data() + 8 * i;
        p[0] = i + 1 == slots ? (family == 3 ? 0xDF : 0xB8) : table[p[0] % n];
        // Addresses mostly direct and inside the snapshot.
        if ((p[4] & 0xC0) == 0) {
            p[4] = 0x80;
            p[5] = 0;
        }
    }
}

void check_scene(const NormalizedScene& s) {
    const auto& st = s.fast3d_state;
    if (s.textures.empty() || s.draws.empty() || s.flat_texture_index != 0) std::abort();
    if (s.textures.size() > kMaxSceneTextures) std::abort();
    uint64_t bytes = 0;
    for (const auto& t : s.textures) {
        if (t.width < 1 || t.height < 1 || t.rgba.size() != uint64_t(t.width) * t.height * 4) std::abort();
        bytes += t.rgba.size();
    }
    if (bytes > kMaxSceneTextureBytes) std::abort();
    for (const auto& d : s.draws) {
        if (d.texture_index >= s.textures.size()) std::abort();
        if (d.second_texture_index != kNoRecord && d.second_texture_index >= s.textures.size()) std::abort();
        if (d.vertices.size() != d.indices.size() || d.vertices.size() != 3 * d.draw_state_refs.size()) std::abort();
        for (size_t i = 0; i < d.indices.size(); ++i)
            if (d.indices[i] != i) std::abort();
        for (uint32_t r : d.draw_state_refs)
            if (r >= st.draw_states.size()) std::abort();
    }
    if (st.mode != 1 || st.noop_count + uint64_t(st.ignored_count) > st.command_count) std::abort();
    if (st.command_count > kMaxGbiCommands || st.ignored_opcodes.empty() != (st.ignored_count == 0)) std::abort();
    if (st.has_matrices != !st.matrices.empty() || st.has_viewports != !st.viewports.empty() ||
        st.has_draw_states != !st.draw_states.empty())
        std::abort();
    for (size_t k = 0; k < st.matrices.size(); ++k) {
        const auto& m = st.matrices[k];
        if (m.stack_depth > kMaxModelviewStack) std::abort();
        if (m.parent != kNoRecord && (m.parent >= k || st.matrices[m.parent].projection != m.projection)) std::abort();
    }
    for (const auto& d : st.draw_states) {
        if (d.stack_depth > kMaxModelviewStack) std::abort();
        if (d.modelview != kNoRecord && (d.modelview >= st.matrices.size() || st.matrices[d.modelview].projection))
            std::abort();
        if (d.projection != kNoRecord && (d.projection >= st.matrices.size() || !st.matrices[d.projection].projection))
            std::abort();
        if (d.viewport != kNoRecord && d.viewport >= st.viewports.size()) std::abort();
    }
}

// The live front end's memory: RDRAM of 8 MiB in guest byte order with the
// input at its start, and DMEM from the input's first bytes (zeros after).
struct FuzzMemory : qova::N64MemoryReader {
    std::vector<uint8_t> rdram = std::vector<uint8_t>(0x800000, 0);
    std::vector<uint8_t> dmem = std::vector<uint8_t>(4096, 0);
    bool read_bytes(uint8_t space, uint32_t address, uint64_t length, std::vector<uint8_t>& bytes,
                    std::string& error) override {
        const std::vector<uint8_t>& from = space == 0 ? rdram : dmem;
        if (space > 1 || address > from.size() || from.size() - address < length) {
            error = "fuzz_range_invalid";
            return false;
        }
        bytes.assign(from.begin() + address, from.begin() + address + long(length));
        return true;
    }
};

void check_event(const NormalizedScene& scene) {
    std::vector<uint8_t> event;
    std::string error;
    if (!encode_scene_event(scene, event, error)) {
        if (!event.empty() || error.empty()) std::abort();
        return;
    }
    if (event.size() < 348 || event.size() > kSceneEventMaxBytes || !error.empty()) std::abort();
    uint32_t length = 0, crc = 0;
    std::memcpy(&length, event.data() + 12, 4);
    std::memcpy(&crc, event.data() + 16, 4);
    if (length + uint64_t(kSceneEventHeaderBytes) != event.size() || std::memcmp(event.data(), "QOVASCN", 8) != 0)
        std::abort();
    if (crc32_ieee(event.data() + kSceneEventHeaderBytes, length) != crc) std::abort();
}

int run_live_task(const uint8_t* data, size_t size, uint8_t family) {
    static FuzzMemory memory;
    static size_t used = 0;
    std::fill(memory.rdram.begin(), memory.rdram.begin() + long(used), 0);
    std::fill(memory.dmem.begin(), memory.dmem.end(), 0);
    const uint8_t* body = data + 8;
    const size_t n = std::min<size_t>(size - 8, 256 * 1024);
    std::copy(body, body + n, memory.rdram.begin());
    std::copy(body, body + std::min<size_t>(n, memory.dmem.size()), memory.dmem.begin());
    used = n;
    if (data[1] & 2) {
        std::vector<uint8_t> list(memory.rdram.begin(), memory.rdram.begin() + long(n));
        shape_list(list, family);
        std::copy(list.begin(), list.end(), memory.rdram.begin());
    }
    GraphicsTaskView view;
    view.family = family;
    view.data_address = word(data + 4) & 0x1FFFFFFFu;
    view.data_size = uint32_t(data[2]) * 8 + data[3];
    SegmentTable table;
    table.set[1] = data[3] & 1;
    table.base[1] = uint32_t(data[2]) << 16;
    NormalizedScene scene;
    std::string error;
    if (decode_live_task(memory, view, table, scene, error)) {
        const auto& st = scene.fast3d_state;
        if (st.mode != 2 || st.segments_present != 1 || st.segments_valid != 1 || scene.draws.empty()) std::abort();
        check_event(scene);
    } else if (error.empty()) {
        std::abort();
    }
    if (table.set[0] != 1 && error.find("not an explicitly supported") == std::string::npos &&
        error.find("outside the RDRAM snapshot") == std::string::npos)
        std::abort();  // every scan sets segment 0 in the table it leaves
    return 0;
}

}  // namespace

// Input: family byte, mode byte (bit 0 captured-segment mode, bit 1 shape the
// list, bit 2 the live front end instead), two bytes of capture layout (live:
// data size and a kept segment 1), the root address, then the snapshot.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHeader = 8;
    if (size < kHeader) return 0;
    const uint8_t family = data[0] % 5;
    const uint8_t mode = data[1];
    const uint32_t root = word(data + 4);
    if (mode & 4) return run_live_task(data, size, family);
    std::vector<uint8_t> snapshot(data + kHeader, data + std::min<size_t>(size, kHeader + 256 * 1024));
    if (mode & 2) shape_list(snapshot, family);

    CapturedSegments captured;
    uint32_t start = root;
    if (mode & 1) {
        // Segment 0 is the whole snapshot; segments 1-3 windows of it.
        captured.captures[0] = snapshot;
        captured.captured[0] = 1;
        for (uint32_t s = 1; s <= 3 && !snapshot.empty(); ++s) {
            const size_t from = (size_t(data[2]) * 64 * s) % snapshot.size();
            const size_t n = std::min<size_t>(snapshot.size() - from, size_t(data[3]) * 16 * s);
            captured.captures[s].assign(snapshot.begin() + long(from), snapshot.begin() + long(from + n));
            captured.captured[s] = 1;
        }
        if (mode & 2) start = 0x80000000u;
    } else {
        captured.rdram = snapshot;
        captured.segments.set[0] = 1;
        captured.segments.set[1] = data[2] & 1;
        captured.segments.base[1] = snapshot.empty() ? 0 : uint32_t(data[3] * 64) % uint32_t(snapshot.size());
        if (mode & 2) start = 0x80000000u;
    }
    NormalizedScene scene;
    std::string error;
    const bool ok = decode_gbi_scene(family, captured, {{start, 1, 0, 0}}, scene, error);
    if (ok) {
        check_scene(scene);
        check_event(scene);
    }
    if (scene.fast3d_state.command_count > kMaxGbiCommands) std::abort();
    return 0;
}
