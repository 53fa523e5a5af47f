// Random RDRAM images and task words through the raw route and the raw
// interpreter. The RDRAM block is allocated at exactly its size, so any read
// outside it is caught by AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/raw_fast3d.h"
#include "graphics/task_route.h"

namespace {

// Refuses its n-th call when asked to; checks what the interpreter promises.
class CheckingBackend : public qova::N64RawFast3DBackend {
public:
    explicit CheckingBackend(uint32_t refuse_at) : refuse_at_(refuse_at) {}
    bool begin_frame(uint32_t w, uint32_t h, std::string& e) override {
        if (w != 640 || h != 480 || begun_) std::abort();
        begun_ = true;
        return step(e);
    }
    bool set_viewport(int32_t, int32_t, int32_t w, int32_t h, std::string& e) override {
        if (w < 1 || h < 1) std::abort();
        return call(e);
    }
    bool set_scissor(int32_t, int32_t, int32_t, int32_t, std::string& e) override { return call(e); }
    bool set_color_image(uint32_t, uint32_t, std::string& e) override { return call(e); }
    bool set_depth_image(uint32_t, std::string& e) override { return call(e); }
    bool set_texture(const qova::N64RawFast3DTexture& t, std::string& e) override {
        // Tile axes are bounded, so a texture never needs more than 4 MiB of pixels.
        if (t.width < 1 || t.width > 1024 || t.height < 1 || t.height > 1024) std::abort();
        // (a replacement batch's texture is the caller's own and may hold no pixels)
        if (!t.pixels.empty() && t.pixels.size() != uint64_t(t.width) * t.height * 4) std::abort();
        return call(e);
    }
    bool draw_triangles(const std::vector<qova::N64RawFast3DVertex>& v, const qova::N64RawFast3DDrawState&,
                        std::string& e) override {
        if (v.empty() || v.size() % 3 != 0) std::abort();
        return call(e);
    }
    bool draw_triangle_array(const qova::N64RawFast3DVertex*, uint64_t, const qova::N64RawFast3DDrawState&,
                             std::string&) override {
        std::abort();  // never called by the interpreter
    }
    bool draw_rectangle(float, float, float, float, float, float, float, float, const qova::N64RawFast3DDrawState&,
                        std::string& e) override {
        return call(e);
    }
    bool clear_depth(std::string&) override { std::abort(); }
    bool end_frame(std::string& e) override {
        if (!begun_ || ended_) std::abort();
        ended_ = step(e);  // a refused end leaves the frame unfinished
        return ended_;
    }
    bool ended() const { return ended_; }

private:
    bool call(std::string& e) {
        if (!begun_ || ended_) std::abort();
        return step(e);
    }
    bool step(std::string& e) {
        if (++calls_ == refuse_at_) {
            e = "refused";
            return false;
        }
        return true;
    }
    uint32_t refuse_at_;
    uint32_t calls_ = 0;
    bool begun_ = false, ended_ = false;
};

struct RawBackend : qova::kelvane::IKelvaneRawRenderBackend {
    CheckingBackend target;
    qova::RawDisplayListCapture* capture;
    RawBackend(uint32_t refuse_at, qova::RawDisplayListCapture* c) : target(refuse_at), capture(c) {}
    bool execute_task(const qova::kelvane::GraphicsTaskRequest& r, const qova::kelvane::GraphicsTaskView& v,
                      std::string& error) override {
        const bool ok = qova::run_raw_fast3d(v, r.rdram, r.rdram_size, target, error, nullptr, capture);
        if (ok != target.ended()) std::abort();  // end_frame exactly when the task succeeded
        if (!ok && error.empty()) std::abort();  // every failure names itself
        return ok;
    }
};

// Texture work: every command slot of the list at 0 becomes one of the
// texture, load, tile and rectangle commands (or a triangle), keeping the
// fuzzer's words; texture image addresses mostly point inside the image.
void shape_texture_list(std::vector<uint8_t>& rdram) {
    static const uint8_t kOpcodes[] = {0xD7, 0xD7, 0xE4, 0xE4, 0xE5, 0xE7, 0xED, 0xEF, 0xF0, 0xF0, 0xF2, 0xF2,
                                       0xF2, 0xF3, 0xF3, 0xF4, 0xF4, 0xF5, 0xF5, 0xF5, 0xF6, 0xF7, 0xFA, 0xFB,
                                       0xFC, 0xFD, 0xFD, 0xFD, 0x01, 0x05, 0xE1, 0xDB};
    const size_t slots = std::min<size_t>(rdram.size() / 8, 512);
    for (size_t i = 0; i < slots; ++i) {
        uint32_t w0, w1;
        std::memcpy(&w0, rdram.data() + 8 * i, 4);
        std::memcpy(&w1, rdram.data() + 8 * i + 4, 4);
        const uint8_t opcode = kOpcodes[(w0 >> 24) % sizeof kOpcodes];
        w0 = (w0 & 0xFFFFFF) | (uint32_t(opcode) << 24);
        if (opcode == 0xFD && (w1 & 0x80000000u) == 0) w1 &= 0x3FFFF;
        if (i + 1 == slots) {
            w0 = 0xDF000000;  // end the list
            w1 = 0;
        }
        std::memcpy(rdram.data() + 8 * i, &w0, 4);
        std::memcpy(rdram.data() + 8 * i + 4, &w1, 4);
    }
}

uint32_t word(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHeader = 16;
    if (size < kHeader) return 0;
    const uint8_t mode = data[0];
    const uint32_t root = word(data + 4);
    const uint32_t capture_address = word(data + 8) & 0xFFFF;
    const uint32_t refuse_at = data[12];
    const uint8_t batches = data[13] & 3;

    // RDRAM: the rest of the input, at most 256 KiB, any size (also not a
    // multiple of a word).
    const size_t rdram_size = std::min<size_t>(size - kHeader, 256 * 1024);
    std::vector<uint8_t> rdram(data + kHeader, data + kHeader + rdram_size);
    uint32_t start = root;
    if (mode & 0x40) {
        shape_texture_list(rdram);
        start = 0;
    }
    uint8_t* rdram_ptr = rdram.empty() ? nullptr : rdram.data();

    qova::RawDisplayListCapture capture;
    qova::RawDisplayListCapture* cap = nullptr;
    if (mode & 0x10) {
        capture.list_address = capture_address;
        for (uint8_t b = 0; b < batches; ++b) {
            qova::WeaponModelBatch batch;
            batch.vertices.resize(3 * (b + 1));
            capture.batches.push_back(std::move(batch));
        }
        cap = &capture;
    }

    if (mode & 0x20) {
        // Through the route: microcode identification over the same image.
        qova::kelvane::GraphicsTaskRequest r;
        r.sequence = 1;
        r.data_address = root;
        r.data_size = word(data + 8) >> 20;
        r.ucode_address = word(data + 12) & 0xFFFF00;
        r.ucode_size = (data[1] << 4);
        r.ucode_data_address = word(data + 0) & 0xFFFF;
        r.ucode_data_size = data[2] << 2;
        r.rdram = rdram_ptr;
        r.rdram_size = rdram.size();
        qova::kelvane::GraphicsTaskRouter router;
        RawBackend backend(refuse_at, cap);
        const auto result = qova::kelvane::route_raw_graphics_task(router, r, backend);
        if (result.ok && result.message.rfind("raw_gbi_executed:", 0) != 0) std::abort();
        if (result.draw_count != 0 || result.triangle_count != 0) std::abort();
        return 0;
    }

    qova::kelvane::GraphicsTaskView view;
    view.family = (mode & 0x40) ? 3 : uint8_t(1 + (mode & 3) % 3);
    view.data_address = start;
    CheckingBackend backend(refuse_at);
    std::string error;
    qova::RawFast3DStats stats;
    const bool ok = qova::run_raw_fast3d(view, rdram_ptr, rdram.size(), backend, error, &stats, cap);
    if (ok != backend.ended()) std::abort();
    if (!ok && error.empty()) std::abort();
    if (stats.commands > qova::kMaxCommandsPerTask) std::abort();
    return 0;
}
