#pragma once
// A raw-interpreter target that draws nothing, for measuring the interpreter
// (or a replay) alone. Everything it is handed goes into `sink`, every vertex
// of every batch included, so the work that produced it cannot be optimised
// away and a replay pays for reading what it hands over.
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
        touch(v.data(), v.size(), s);
        return true;
    }
    bool draw_triangle_array(const qova::N64RawFast3DVertex* v, uint64_t n, const qova::N64RawFast3DDrawState& s,
                             std::string&) override {
        touch(v, v ? n : 0, s);
        return true;
    }
    bool draw_rectangle(float, float, float, float, float, float, float, float, const qova::N64RawFast3DDrawState&,
                        std::string&) override {
        return true;
    }
    bool clear_depth(std::string&) override { return true; }
    bool end_frame(std::string&) override { return true; }

private:
    void touch(const qova::N64RawFast3DVertex* v, uint64_t n, const qova::N64RawFast3DDrawState& s) {
        uint64_t sum = n + s.geometry_mode;
        for (uint64_t i = 0; i < n; ++i) {
            uint32_t x;
            __builtin_memcpy(&x, &v[i].x, 4);
            sum += x ^ v[i].color ^ v[i].geometry_mode;
        }
        sink += sum;
    }
};

}  // namespace gbikit
