/*
 * Turns a raw graphics task request into a result by way of a shared preparation step, which
 * bounds-checks and copies the guest ranges, identifies the microcode and fills a view of masked
 * addresses. The raw route then passes request and view to its backend, while the live route
 * decodes a scene through the reader and the router's segment table before submitting it.
 * Preparation must succeed before either route uses the view.
 */
#include "graphics/task_route.h"

#include <cstring>

#include "graphics/live_task.h"
#include "graphics/normalized_scene.h"

namespace qova {

// For address 2 and length 7, guest bytes 2 and 3 come from host bytes 1 and 0, guest bytes 4 to 7
// from one swapped word, and guest byte 8 from host byte 11.
void copy_guest_bytes(const uint8_t* rdram, uint64_t address, uint64_t length, uint8_t* out) {
    uint64_t i = 0;
    // Leading bytes up to a word boundary, whole words with their bytes
    // reversed, then the tail.
    for (; i < length && ((address + i) & 3) != 0; ++i) out[i] = rdram[(address + i) ^ 3];
    for (; i + 4 <= length; i += 4) {
        uint32_t w;
        std::memcpy(&w, rdram + address + i, 4);
        w = __builtin_bswap32(w);
        std::memcpy(out + i, &w, 4);
    }
    for (; i < length; ++i) out[i] = rdram[(address + i) ^ 3];
}

bool NativeRdramReader::read_bytes(uint8_t space, uint32_t address, uint64_t length, std::vector<uint8_t>& bytes,
                                   std::string& error) {
    if (space != 0) {
        error = "native_recomp_dmem_imem_not_exposed";
        return false;
    }
    // Testing the address first keeps the subtraction from wrapping. With size 16, address 12 and
    // length 8, only 4 bytes remain, so the read fails; address 16 with length 0 passes.
    if (rdram_ == nullptr || address > size_ || size_ - address < length) {
        error = "native_recomp_rdram_range_invalid";
        return false;
    }
    bytes.resize(length);
    if (length) copy_guest_bytes(rdram_, address, length, bytes.data());
    return true;
}

}  // namespace qova

namespace qova::kelvane {

namespace {

// The first steps both routes share: read the microcode text, its data and
// the task's list, identify the microcode and build the view. False with the
// result's message set when the task goes no further.
bool prepare_task(const GraphicsTaskRequest& r, NativeRdramReader& reader, TaskRouteResult& result,
                  GraphicsTaskView& view, MicrocodeIdentification& id) {
    result.sequence = r.sequence;
    // Clearing the top three bits turns a segment address such as 0x80100000 into the physical
    // offset 0x00100000.
    const uint32_t data = r.data_address & 0x1FFFFFFFu;
    const uint32_t ucode = r.ucode_address & 0x1FFFFFFFu;
    const uint32_t ucode_data = r.ucode_data_address & 0x1FFFFFFFu;

    std::vector<uint8_t> text, ucode_bytes, task_bytes;
    const uint64_t size = usable_rdram_size(r.rdram_size);
    // The text is copied without going through the reader, so this check alone upholds the range
    // precondition of copy_guest_bytes.
    if (r.rdram == nullptr || ucode > size || size - ucode < r.ucode_size) {
        result.message = "native_recomp_rdram_range_invalid";
        return false;
    }
    text.resize(r.ucode_size);
    if (r.ucode_size) copy_guest_bytes(r.rdram, ucode, r.ucode_size, text.data());

    std::string error;
    if (!reader.read_bytes(0, ucode_data, r.ucode_data_size, ucode_bytes, error) ||
        !reader.read_bytes(0, data, r.data_size, task_bytes, error)) {
        result.message = error;
        return false;
    }

    id = identify_microcode(text, ucode_bytes, task_bytes);
    // Set before the routable test, so a rejected task still reports its family.
    result.family = id.family;
    if (!id.routable) {
        result.message = "microcode_not_routed:" + id.name;
        return false;
    }

    view.sequence = r.sequence;
    view.data_address = data;
    view.data_size = r.data_size;
    view.ucode_address = ucode;
    view.ucode_size = r.ucode_size;
    view.ucode_data_address = ucode_data;
    view.ucode_data_size = r.ucode_data_size;
    view.family = id.family;
    return true;
}

}  // namespace

TaskRouteResult route_raw_graphics_task(GraphicsTaskRouter& /*router*/, const GraphicsTaskRequest& r,
                                        IKelvaneRawRenderBackend& backend) {
    TaskRouteResult result;
    NativeRdramReader reader(r.rdram, r.rdram_size);
    GraphicsTaskView view;
    MicrocodeIdentification id;
    if (!prepare_task(r, reader, result, view, id)) return result;

    std::string error;
    // The backend gets the addresses twice: unmasked in the request, as physical offsets in the
    // view.
    if (backend.execute_task(r, view, error)) {
        result.ok = true;
        result.message = "raw_gbi_executed:" + id.name;
    } else {
        result.message = "raw_renderer_failed:" + error;
    }
    return result;
}

TaskRouteResult route_live_graphics_task(GraphicsTaskRouter& router, const GraphicsTaskRequest& r) {
    TaskRouteResult result;
    NativeRdramReader reader(r.rdram, r.rdram_size);
    GraphicsTaskView view;
    MicrocodeIdentification id;
    if (!prepare_task(r, reader, result, view, id)) return result;

    NormalizedScene scene;
    std::string error;
    if (!decode_live_task(reader, view, router.segments, scene, error)) {
        result.message = "fast3d_translate_failed:" + error;
        return result;
    }
    // Counted before submission, so a result whose submission failed still carries both counts.
    result.draw_count = scene_draw_count(scene);
    result.triangle_count = scene_triangle_count(scene);
    error.clear();
    // A null backend short-circuits to success.
    if (router.backend == nullptr || router.backend->submit_scene(r, scene, error)) {
        result.ok = true;
        result.message = "live_f3dex_decoded:" + id.name;
    } else {
        result.message = "backend_submit_failed:" + error;
    }
    return result;
}

}  // namespace qova::kelvane
