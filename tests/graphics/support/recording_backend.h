/*
 * Each call becomes a line of text, and `note` both appends it to `log` and decides whether the
 * call succeeds. Texture, triangle and rectangle calls store their arguments before that, so a
 * refused call still leaves its record and its line. Nothing is emptied between frames: a test
 * that runs several finds them one after another.
 */
#pragma once
// A raw backend that logs every call as one short line and keeps the records
// it was handed, and can refuse a chosen call.
#include <cstdio>
#include <string>
#include <vector>

#include "graphics/raw_backend.h"

namespace gbikit {

class RecordingBackend : public qova::N64RawFast3DBackend {
public:
    std::vector<std::string> log;
    std::vector<std::vector<qova::N64RawFast3DVertex>> triangles;
    // Filled by draw_triangles and draw_rectangle alike, in call order, so an index matches
    // `triangles` only while no rectangle has been drawn.
    std::vector<qova::N64RawFast3DDrawState> states;
    // Every texture handed over (a copy, and where it lived).
    std::vector<qova::N64RawFast3DTexture> textures;
    // For comparing identity only: the caller may have changed or freed the texture by the time a
    // test looks.
    std::vector<const qova::N64RawFast3DTexture*> texture_addresses;
    struct Rectangle {
        float ulx, uly, lrx, lry, s0, t0, s1, t1;
    };
    std::vector<Rectangle> rectangles;
    // When not empty, the first call whose log line starts with this text fails.
    std::string refuse_prefix;

    bool begin_frame(uint32_t w, uint32_t h, std::string& e) override { return note(fmt("begin_frame %u %u", w, h), e); }
    bool set_viewport(int32_t x, int32_t y, int32_t w, int32_t h, std::string& e) override {
        return note(fmt("set_viewport %d %d %d %d", x, y, w, h), e);
    }
    bool set_scissor(int32_t x, int32_t y, int32_t w, int32_t h, std::string& e) override {
        return note(fmt("set_scissor %d %d %d %d", x, y, w, h), e);
    }
    bool set_color_image(uint32_t a, uint32_t w, std::string& e) override { return note(fmt("set_color_image %08x %u", a, w), e); }
    bool set_depth_image(uint32_t a, std::string& e) override { return note(fmt("set_depth_image %08x", a), e); }
    bool set_texture(const qova::N64RawFast3DTexture& t, std::string& e) override {
        textures.push_back(t);
        texture_addresses.push_back(&t);
        return note(fmt("set_texture %ux%u", t.width, t.height), e);
    }
    bool draw_triangles(const std::vector<qova::N64RawFast3DVertex>& v, const qova::N64RawFast3DDrawState& s,
                        std::string& e) override {
        triangles.push_back(v);
        states.push_back(s);
        return note(fmt("draw_triangles %zu", v.size()), e);
    }
    bool draw_triangle_array(const qova::N64RawFast3DVertex*, uint64_t n, const qova::N64RawFast3DDrawState&,
                             std::string& e) override {
        // Only the count is kept; the vertices and state of this call do not reach `triangles` or
        // `states`.
        return note(fmt("draw_triangle_array %llu", (unsigned long long)n), e);
    }
    bool draw_rectangle(float ulx, float uly, float lrx, float lry, float s0, float t0, float s1, float t1,
                        const qova::N64RawFast3DDrawState& s, std::string& e) override {
        rectangles.push_back({ulx, uly, lrx, lry, s0, t0, s1, t1});
        states.push_back(s);
        return note("draw_rectangle", e);
    }
    bool clear_depth(std::string& e) override { return note("clear_depth", e); }
    bool end_frame(std::string& e) override { return note("end_frame", e); }

private:
    template <typename... A>
    static std::string fmt(const char* f, A... a) {
        char buf[128];
        std::snprintf(buf, sizeof buf, f, a...);
        return buf;
    }
    bool note(std::string line, std::string& error) {
        // An empty prefix would match every line, hence the first test. "draw_tri" refuses
        // draw_triangles and draw_triangle_array alike, whichever comes first. This has to be
        // worked out before `line` is moved into the log.
        const bool refuse = !refuse_prefix.empty() && line.rfind(refuse_prefix, 0) == 0;
        log.push_back(std::move(line));
        if (refuse) {
            error = "backend_refused_" + refuse_prefix;
            // Cleared after the error text has used it, so later calls succeed again.
            refuse_prefix.clear();
            return false;
        }
        return true;
    }
};

}  // namespace gbikit
