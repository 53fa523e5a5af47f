#pragma once
// A raw-interpreter target that draws nothing, for measuring the interpreter
// (or a replay) alone. Everything it is handed goes into `sink`, so the work
// that produced it cannot be optimised away.
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/raw_fast3d.h"

namespace gbikit {

class NullRawBackend final : public qova::N64RawFast3DBackend {
public:
    uint64_t sink = 0;
    bool begin_frame(uint32_t, uint32_t, std::string&) override { return true; }
    bool set_viewport(int32_t, int32_t, int32_t, int32_t, std::string&) override { return true; }
    bool set_scissor(int32_t, int32_t, int32_t, int32_t, std::string&) override { return true; }
    bool set_color_image(uint32_t, uint32_t, std::string&) override { return true; }
    bool set_depth_image(uint32_t, std::string&) override { return true; }
    bool set_texture(const qova::N64RawFast3DTexture& t, std::string&) override {
        sink += t.content_hash + t.width;
        return true;
    }
    bool draw_triangles(const std::vector<qova::N64RawFast3DVertex>& v, const qova::N64RawFast3DDrawState& s,
                        std::string&) override {
        sink += v.size() + static_cast<uint64_t>(v[0].x + s.projection[0]);
        return true;
    }
    bool draw_triangle_array(const qova::N64RawFast3DVertex* v, uint64_t n, const qova::N64RawFast3DDrawState&,
                             std::string&) override {
        sink += n + (v ? uint64_t(v->geometry_mode) : 0);
        return true;
    }
    bool draw_rectangle(float, float, float, float, float, float, float, float, const qova::N64RawFast3DDrawState&,
                        std::string&) override {
        return true;
    }
    bool clear_depth(std::string&) override { return true; }
    bool end_frame(std::string&) override { return true; }
};

}  // namespace gbikit
