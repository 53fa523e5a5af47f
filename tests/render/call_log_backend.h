/*
 * Turns backend calls into text and passes each line through note, which stores it and decides
 * whether the call succeeds. Two runs made the same calls when their log vectors are equal, so
 * vector and array draws deliberately give the same wording. Addresses cannot be compared across
 * runs and are therefore kept in separate vectors beside the log.
 */
#pragma once
// A backend that writes one line per call, with every argument, so that two
// runs can be compared line by line.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/raw_backend.h"

namespace rendertest {

// A shortened view of the state: the projection and the viewport appear through one or two of
// their elements, so a difference in the others does not show in the log.
inline std::string describe_state(const qova::N64RawFast3DDrawState& s) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "m0=%g om=%llx c=%x/%x p=%x e=%x f=%x vp=%d,%d tex=%d", double(s.projection[0]),
                  (unsigned long long)s.other_mode, s.combine_w0, s.combine_w1, s.primitive_color,
                  s.environment_color, s.fill_color, s.viewport[0], s.viewport[4], s.texture_enabled);
    return buf;
}

class CallLogBackend : public qova::N64RawFast3DBackend {
public:
    std::vector<std::string> log;
    // With -1 no call fails, since the index compared with it starts at 0.
    int fail_at = -1;  // index of the call that returns false
    std::vector<const qova::N64RawFast3DVertex*> array_pointers;
    std::vector<const void*> texture_addresses;

    // The line is stored before the check, so a refused call is still in the log: with fail_at = 2
    // the log ends with three lines.
    bool note(const std::string& line, std::string& error) {
        log.push_back(line);
        if (int(log.size()) - 1 == fail_at) {
            error = "target refused " + line;
            return false;
        }
        return true;
    }
    // Arguments all arrive as doubles, so formats may use just floating conversions such as %g;
    // surplus arguments are ignored. %g keeps six significant digits, so 0x80200000 prints as
    // 2.14958e+09 and nearby addresses can read alike.
    static std::string fmt(const char* f, double a = 0, double b = 0, double c = 0, double d = 0) {
        char buf[160];
        std::snprintf(buf, sizeof buf, f, a, b, c, d);
        return buf;
    }
    bool begin_frame(uint32_t w, uint32_t h, std::string& e) override { return note(fmt("begin %g %g", w, h), e); }
    bool set_viewport(int32_t x, int32_t y, int32_t w, int32_t h, std::string& e) override {
        return note(fmt("viewport %g %g %g %g", x, y, w, h), e);
    }
    bool set_scissor(int32_t x, int32_t y, int32_t w, int32_t h, std::string& e) override {
        return note(fmt("scissor %g %g %g %g", x, y, w, h), e);
    }
    bool set_color_image(uint32_t a, uint32_t w, std::string& e) override {
        return note(fmt("color %g %g", a, w), e);
    }
    bool set_depth_image(uint32_t a, std::string& e) override { return note(fmt("depth %g", a), e); }
    bool set_texture(const qova::N64RawFast3DTexture& t, std::string& e) override {
        // The address is noted so that a test can tell whether it was handed a record inside the
        // recording or a copy.
        texture_addresses.push_back(&t);
        std::string line = fmt("texture v%g %gx%g", t.alpha_from_next_tile, t.width, t.height) +
                           fmt(" f%g s%g w%g/%g", t.format, t.texel_size, t.wrap_s, t.wrap_t) + " px";
        // Pixel bytes are written out one by one, so a single changed byte makes the lines differ.
        for (uint8_t b : t.pixels) line += " " + std::to_string(b);
        return note(line, e);
    }
    // Shared by both triangle calls, so a draw recorded from a vector and replayed as an array
    // gives an identical line. A count of 0 reads nothing from v, which may then be null.
    std::string triangles_line(const qova::N64RawFast3DVertex* v, uint64_t n, const qova::N64RawFast3DDrawState& s) {
        std::string line = "triangles " + std::to_string(n);
        for (uint64_t i = 0; i < n; ++i) {
            line += fmt(" (%g %g %g %g", v[i].x, v[i].y, v[i].z, v[i].w) + fmt(" %g %g", v[i].s, v[i].t) +
                    fmt(" %g %g %g)", v[i].color, v[i].source_color, v[i].geometry_mode);
        }
        return line + " " + describe_state(s);
    }
    bool draw_triangles(const std::vector<qova::N64RawFast3DVertex>& v, const qova::N64RawFast3DDrawState& s,
                        std::string& e) override {
        return note(triangles_line(v.data(), v.size(), s), e);
    }
    bool draw_triangle_array(const qova::N64RawFast3DVertex* v, uint64_t n, const qova::N64RawFast3DDrawState& s,
                             std::string& e) override {
        // Only array draws add a pointer, so the vector's length also tells how many draws came in
        // this way.
        array_pointers.push_back(v);
        return note(triangles_line(v, n, s), e);
    }
    bool draw_rectangle(float a, float b, float c, float d, float s0, float t0, float s1, float t1,
                        const qova::N64RawFast3DDrawState& s, std::string& e) override {
        return note(fmt("rect %g %g %g %g", a, b, c, d) + fmt(" %g %g %g %g ", s0, t0, s1, t1) + describe_state(s), e);
    }
    bool clear_depth(std::string& e) override { return note("clear_depth", e); }
    bool end_frame(std::string& e) override { return note("end", e); }
};

}  // namespace rendertest
