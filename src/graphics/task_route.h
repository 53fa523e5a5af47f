#pragma once
// A graphics task as it reaches display-list decoding, the reader through
// which decoding reads guest memory, the interfaces that receive the result,
// and the raw route that hands a task to a raw backend.
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/microcode.h"

namespace qova {

// The bytes of an RDRAM block that guest accesses may reach: whole words only.
inline uint64_t usable_rdram_size(uint64_t size) { return size & ~uint64_t(3); }

// Reads guest memory in guest byte order.
class N64MemoryReader {
public:
    virtual ~N64MemoryReader() = default;
    // Space 0 is RDRAM; other spaces are RSP memories. On success `bytes`
    // holds exactly `length` bytes; on failure `error` holds a code.
    virtual bool read_bytes(uint8_t space, uint32_t address, uint64_t length, std::vector<uint8_t>& bytes,
                            std::string& error) = 0;
};

// Reads the host RDRAM block (native little-endian words: guest byte p is host
// byte p ^ 3). Exposes no RSP memory. Only whole words count as RDRAM: a size
// that is not a multiple of 4 is rounded down, since the last partial word's
// bytes would lie beyond the block.
class NativeRdramReader final : public N64MemoryReader {
public:
    NativeRdramReader(const uint8_t* rdram, uint64_t rdram_size) : rdram_(rdram), size_(usable_rdram_size(rdram_size)) {}
    bool read_bytes(uint8_t space, uint32_t address, uint64_t length, std::vector<uint8_t>& bytes,
                    std::string& error) override;

private:
    const uint8_t* rdram_;
    uint64_t size_;
};

// Copies `length` guest bytes from physical offset `address` of host RDRAM.
// The caller has checked the range.
void copy_guest_bytes(const uint8_t* rdram, uint64_t address, uint64_t length, uint8_t* out);

}  // namespace qova

namespace qova::kelvane {

struct GraphicsTaskRequest {
    uint64_t sequence = 0;
    uint32_t task_address = 0;
    uint32_t data_address = 0;
    uint32_t data_size = 0;
    uint32_t ucode_address = 0;
    uint32_t ucode_size = 0;
    uint32_t ucode_data_address = 0;
    uint32_t ucode_data_size = 0;
    uint8_t* rdram = nullptr;
    uint64_t rdram_size = 0;
};

// The task's ranges as the route read them, addresses as physical offsets.
struct GraphicsTaskView {
    uint64_t sequence = 0;
    uint32_t data_address = 0;
    uint32_t data_size = 0;
    uint32_t ucode_address = 0;
    uint32_t ucode_size = 0;
    uint32_t ucode_data_address = 0;
    uint32_t ucode_data_size = 0;
    uint8_t family = 0;
};

struct TaskRouteResult {
    bool ok = false;
    uint64_t sequence = 0;
    uint8_t family = 0;
    uint32_t draw_count = 0;
    uint32_t triangle_count = 0;
    std::string message;  // a code word, a colon and a detail
};

// The console's 32 display-list segments as physical RDRAM bases.
struct SegmentTable {
    uint32_t base[32] = {};
    uint8_t set[32] = {};
};

struct NormalizedScene;

class IKelvaneRenderBackend {
public:
    virtual ~IKelvaneRenderBackend() = default;
    virtual bool submit_scene(const GraphicsTaskRequest& request, const NormalizedScene& scene, std::string& error) = 0;
};

class IKelvaneRawRenderBackend {
public:
    virtual ~IKelvaneRawRenderBackend() = default;
    // Must return false with a code in `error` when interpretation fails.
    virtual bool execute_task(const GraphicsTaskRequest& request, const GraphicsTaskView& view, std::string& error) = 0;
};

// State carried from one live task to the next. The raw route accepts a
// router but keeps all of its state inside the task.
struct GraphicsTaskRouter {
    IKelvaneRenderBackend* backend = nullptr;  // not owned; may be null
    SegmentTable segments;

    GraphicsTaskRouter() = default;
    explicit GraphicsTaskRouter(IKelvaneRenderBackend* b) : backend(b) {}
};

// Reads and identifies the task's microcode and hands families Fast3D, F3DEX
// and F3DEX2 to `backend`. Never throws; every failure is in the result.
TaskRouteResult route_raw_graphics_task(GraphicsTaskRouter& router, const GraphicsTaskRequest& request,
                                        IKelvaneRawRenderBackend& backend);

// Reads and identifies the task the same way, decodes it into a scene (the
// router's segment table carried from task to task) and hands the scene to
// the router's backend; with no backend a decoded scene is counted and
// dropped. RDRAM is the only guest memory it reads (no RSP DMEM). Never
// throws; every failure is in the result.
TaskRouteResult route_live_graphics_task(GraphicsTaskRouter& router, const GraphicsTaskRequest& request);

}  // namespace qova::kelvane
