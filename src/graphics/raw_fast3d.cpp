// Display lists, segments, matrices, the viewport, other modes and the
// command tables of both encodings: F3DEX2's, drawn in full, and the one
// Fast3D and F3DEX share, whose vertex, triangle and move-memory commands are
// refused.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "graphics/raw_fast3d_interpreter.h"

namespace qova {
namespace raw_detail {

namespace fast3d = kelvane::gbi::fast3d;
namespace f3dex2 = kelvane::gbi::f3dex2;
using kelvane::gbi::kMoveWordNumLight;
using kelvane::gbi::kMoveWordSegment;

// Matrices are row-major and vectors are rows, so in the product `a` applies first and `b` second.
// The result is built in a local, which lets callers assign it back to one of the operands.
Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix c;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            c[i * 4 + j] = a[i * 4 + 0] * b[0 * 4 + j] + a[i * 4 + 1] * b[1 * 4 + j] + a[i * 4 + 2] * b[2 * 4 + j] +
                           a[i * 4 + 3] * b[3 * 4 + j];
    return c;
}

// The interpreter borrows everything it is given: the view, RDRAM, backend, error string and
// triangle buffer must outlive it. The family is compared once here, and that flag picks the
// command table and bit layouts for the whole run.
RawFast3DInterpreter::RawFast3DInterpreter(const kelvane::GraphicsTaskView& view, const uint8_t* rdram,
                                           uint64_t rdram_size, N64RawFast3DBackend& backend, std::string& error,
                                           RawFast3DStats* stats, RawDisplayListCapture* capture,
                                           std::vector<N64RawFast3DVertex>& triangle_buffer)
    : capture_(capture),
      view_(view),
      rdram_(rdram),
      rdram_size_(usable_rdram_size(rdram_size)),
      backend_(backend),
      error_(error),
      stats_(stats),
      f3dex2_(view.family == kelvane::gbi::kFamilyF3DEX2),
      triangle_(triangle_buffer) {
    // The caller's vector is sized to one triangle's three corners. If it already has the
    // capacity, as on later runs of a thread, this allocates nothing.
    triangle_.resize(3);
    for (Matrix& m : modelview_) m = identity_matrix();
}

// Hex digits are written without a leading zero, so opcode 0x0a ends the code with "0xa" and 0xe4
// with "0xe4".
bool RawFast3DInterpreter::fail_unsupported_opcode(uint8_t opcode) {
    static const char kHex[] = "0123456789abcdef";
    error_ = "raw_fast3d_unsupported_opcode_0x";
    if (opcode >= 0x10) error_ += kHex[opcode >> 4];
    error_ += kHex[opcode & 0xF];
    return false;
}

bool RawFast3DInterpreter::run() {
    // A block of less than one word holds no RDRAM at all.
    if (rdram_ == nullptr || rdram_size_ == 0) return fail("raw_fast3d_invalid_rdram");
    // Families 1 to 3 are Fast3D, F3DEX and F3DEX2. Unknown (0) and S2DEX (4) stop here, before
    // the backend has been told of a frame.
    if (view_.family < 1 || view_.family > 3) return fail("raw_fast3d_unsupported_microcode_family");
    if (!backend_.begin_frame(640, 480, error_)) return false;
    // A failed list returns without `end_frame`, so a backend can see a `begin_frame` that has no
    // matching end.
    if (!run_display_list(view_.data_address, 0)) return false;
    return backend_.end_frame(error_);
}

// Turns a guest address into an RDRAM offset. It checks only the first byte's position, and an
// offset equal to the RDRAM size still passes, so a caller that reads must also test `inside` for
// its length.
bool RawFast3DInterpreter::resolve_segmented_address(uint32_t a, uint64_t& physical) const {
    const uint32_t top = a >> 29;
    // Top bits 4 and 5 cover 0x80000000 to 0xBFFFFFFF, the CPU's two direct windows on physical
    // memory, so the low 29 bits are the offset.
    if (top == 4 || top == 5) {
        physical = a & 0x1FFFFFFFu;
    } else {
        // The top byte is the segment and the low 24 bits the offset: with segment 6 based at
        // 0x200000, 0x06001000 gives 0x201000. A segment never set is refused instead of being
        // read as base 0.
        const uint32_t segment = a >> 24;
        if (segment >= 32 || !segment_set_[segment]) return false;
        physical = uint64_t(segment_base_[segment]) + (a & 0xFFFFFFu);
    }
    return physical <= rdram_size_;
}

// Resolves `length` consecutive bytes in one step. False does not have to mean the data is
// unreachable: the matrix and viewport loaders then retry field by field, and fail only if a field
// does not resolve.
bool RawFast3DInterpreter::resolve_span(uint32_t a, uint32_t length, uint64_t& physical) const {
    const uint32_t top = a >> 29;
    if (top == 4 || top == 5) {
        physical = a & 0x1FFFFFFFu;
        // Inside RDRAM (which is below 512 MiB) the span cannot leave the window.
        return inside(physical, length) && physical + length <= 0x20000000u;
    }
    const uint32_t segment = a >> 24;
    if (segment >= 32 || !segment_set_[segment]) return false;
    const uint32_t offset = a & 0xFFFFFFu;
    // For a 64-byte matrix at offset 0xFFFFF0 the sum is 0x1000030, past the 24-bit offset range,
    // so one base cannot serve the whole span.
    if (uint64_t(offset) + length > 0x1000000u) return false;  // fields would fall into the next segment
    physical = uint64_t(segment_base_[segment]) + offset;
    return inside(physical, length);
}

// Entry point for the root list and for called lists, so that the capture can match at any depth.
// Comparison is by physical offset, which lets a segmented and a direct address of the same list
// both match. While `capture_mode_` is on the test is skipped, so a list that calls itself does
// not start a second replacement.
bool RawFast3DInterpreter::run_display_list(uint32_t address, uint32_t depth) {
    uint64_t physical = 0;
    if (!capture_mode_ && capture_ != nullptr && capture_->list_address != 0 &&
        resolve_segmented_address(address, physical) && physical == capture_->list_address) {
        // With no batches there is nothing to substitute: the list runs as usual, with its marker
        // in force for the duration. The old marker is restored afterwards, whether or not the
        // list succeeded.
        if (capture_->batches.empty()) {
            const uint8_t saved = captured_list_marker_;
            captured_list_marker_ = capture_->list_marker;
            const bool ok = execute_display_list(address, depth);
            captured_list_marker_ = saved;
            capture_->captured = 1;
            return ok;
        }
        // The original list is still executed under `capture_mode_`, so its matrix, segment and
        // mode commands take effect. The batches below then start from the state it leaves behind.
        // `captured` is set but not tested here, so a list reached twice is replaced twice.
        capture_mode_ = true;
        const bool ok = execute_display_list(address, depth);
        capture_mode_ = false;
        if (!ok) return false;
        capture_->captured = 1;
        for (const WeaponModelBatch& batch : capture_->batches) {
            // State is made afresh for each batch, so the overrides below do not leak into the
            // interpreter's own modes or into later draws.
            N64RawFast3DDrawState state = make_draw_state();
            state.replacement_marker = capture_->replacement_marker;
            state.captured_list_marker = capture_->list_marker;
            state.texture_enabled = 1;
            state.cull_front = 0;
            state.cull_back = 0;
            // Bits 52-53 are bits 20-21 of the high mode word. Both are cleared before the 1 is
            // put in, since a plain OR onto an old value of 2 would give 3.
            state.other_mode = (state.other_mode & ~(uint64_t(3) << 52)) | (uint64_t(1) << 52);  // two-cycle
            state.combine_w0 = batch.combine_w0;
            state.combine_w1 = batch.combine_w1;
            state.primitive_color = 0xFFFFFFFFu;
            state.environment_color = 0xFFFFFFFFu;
            if (!backend_.set_texture(batch.shared_texture ? *batch.shared_texture : batch.texture, error_)) return false;
            if (!backend_.draw_triangles(batch.vertices, state, error_)) return false;
            if (stats_) stats_->triangles += batch.vertices.size() / 3;
        }
        return true;
    }
    return execute_display_list(address, depth);
}

// Runs one list until its end command, a branch or a failure. Calls recurse through
// `run_display_list` with `depth + 1`, and a branch nests in the same way, so long branch chains
// also count towards the depth limit.
bool RawFast3DInterpreter::execute_display_list(uint32_t address, uint32_t depth) {
    if (depth > kMaxDisplayListDepth) return fail("raw_fast3d_display_list_recursion_limit");
    uint64_t cursor = 0;
    if (!resolve_segmented_address(address, cursor) || !inside(cursor, 8))
        return fail("raw_fast3d_display_list_outside_rdram");
    if (stats_) ++stats_->display_lists;

    for (;;) {
        if (!inside(cursor, 8)) return fail("raw_fast3d_display_list_did_not_terminate");
        // The count belongs to the interpreter, not to this list, so it bounds the whole task,
        // including lists that call others repeatedly.
        if (++command_count_ > kMaxCommandsPerTask) return fail("raw_fast3d_command_limit");
        if (stats_) ++stats_->commands;
        const uint32_t w0 = word_at(cursor);
        const uint32_t w1 = word_at(cursor + 4);
        // The cursor is a physical offset and moves on before dispatch. A segment changed by this
        // list therefore affects later addresses but not where the list itself is read from.
        cursor += 8;
        const uint8_t opcode = static_cast<uint8_t>(w0 >> 24);

        if (f3dex2_) {
            switch (opcode) {
            case f3dex2::kNoop:
            case f3dex2::kCullDisplayList:  // never culls: drawing the list is always correct
                break;
            case f3dex2::kVertex:
                if (!load_vertices(w0, w1)) return false;
                break;
            case f3dex2::kModifyVertex:
                if (!modify_vertex(w0, w1)) return false;
                break;
            case f3dex2::kTriangle1:
                // Triangle commands store each vertex index doubled, so a byte of 6 means vertex
                // 3. Halving a byte can give up to 127.
                if (!draw_triangle(((w0 >> 16) & 0xFF) / 2, ((w0 >> 8) & 0xFF) / 2, (w0 & 0xFF) / 2)) return false;
                break;
            case f3dex2::kTriangle2:
            case f3dex2::kQuad:
                if (!draw_triangle(((w0 >> 16) & 0xFF) / 2, ((w0 >> 8) & 0xFF) / 2, (w0 & 0xFF) / 2)) return false;
                if (!draw_triangle(((w1 >> 16) & 0xFF) / 2, ((w1 >> 8) & 0xFF) / 2, (w1 & 0xFF) / 2)) return false;
                break;
            case f3dex2::kTexture:
                texture_enabled_ = (w0 & 0xFE) != 0;
                texture_tile_ = (w0 >> 8) & 7;
                texture_scale_s_ = w1 >> 16;
                texture_scale_t_ = w1 & 0xFFFF;
                break;
            case f3dex2::kPopMatrix: {
                // The operand is a byte count at 64 bytes per matrix: 128 pops two. Zero or a
                // partial matrix is an error, while popping more than the stack holds stops at the
                // bottom entry.
                const uint32_t n = w1 >> 6;
                if (n == 0 || (w1 & 0x3F) != 0) return fail("raw_fast3d_invalid_f3dex2_pop_matrix");
                modelview_depth_ = n > modelview_depth_ ? 0 : modelview_depth_ - n;
                update_combined_matrix();
                break;
            }
            case f3dex2::kGeometryMode:
                // The low 24 bits of `w0` are a keep mask and `w1` holds the bits to set. Mode
                // 0x020005 with mask 0xFDFFFF and `w1` 0x200 becomes 0x000205.
                geometry_mode_ = (geometry_mode_ & w0 & 0xFFFFFF) | w1;
                break;
            case f3dex2::kMatrix:
                if (!load_matrix(w0, w1)) return false;
                break;
            case f3dex2::kMoveWord: {
                const uint32_t index = (w0 >> 16) & 0xFF;
                if (index == kMoveWordNumLight) {
                    // The value is a byte size at 24 per light, so 48 means two lights; the count
                    // is capped at 7.
                    light_count_ = std::min<uint64_t>(w1 / 24, 7);
                } else if (index == kMoveWordSegment) {
                    if (w0 & 3) return fail("raw_fast3d_unaligned_segment_offset");
                    // The offset counts bytes in a table of 4-byte entries: 0x18 selects segment
                    // 6.
                    if (!set_segment((w0 & 0xFFFF) >> 2, w1)) return false;
                }
                break;
            }
            case f3dex2::kMoveMem: {
                const uint32_t index = w0 & 0xFF;
                if (index == f3dex2::kMoveMemLight) {
                    if (!load_light(w0, w1)) return false;
                } else if (index == f3dex2::kMoveMemViewport) {
                    if (!load_viewport(w1)) return false;
                }
                break;
            }
            case f3dex2::kDisplayList:
                if (!run_display_list(w1, depth + 1)) return false;
                if (w0 & 0x10000) return true;  // a branch: this list ends with the called one
                break;
            case f3dex2::kEndDisplayList:
                return true;
            case f3dex2::kSpNoop:
            case f3dex2::kRdpHalf1:
            case f3dex2::kRdpHalf2:
                break;
            case f3dex2::kSetOtherModeL:
            case f3dex2::kSetOtherModeH:
                update_other_mode(w0, w1, opcode == f3dex2::kSetOtherModeH);
                break;
            default:
                if (!execute_rdp_command(opcode, w0, w1, cursor)) return false;
                break;
            }
        } else {
            switch (opcode) {
            case fast3d::kSpNoop:
            case fast3d::kRdpHalf2:
            case fast3d::kRdpHalf1:
            case fast3d::kNoop:
                break;
            case fast3d::kMatrix:
                if (!load_matrix(w0, w1)) return false;
                break;
            case fast3d::kDisplayList:
                if (!run_display_list(w1, depth + 1)) return false;
                if (w0 & 0x10000) return true;
                break;
            case fast3d::kClearGeometryMode:
                geometry_mode_ &= ~w1;
                break;
            case fast3d::kSetGeometryMode:
                geometry_mode_ |= w1;
                break;
            case fast3d::kEndDisplayList:
                return true;
            case fast3d::kSetOtherModeL:
            case fast3d::kSetOtherModeH:
                update_other_mode(w0, w1, opcode == fast3d::kSetOtherModeH);
                break;
            case fast3d::kTexture:
                texture_enabled_ = (w0 & 0xFF) != 0;
                texture_tile_ = (w0 >> 8) & 7;
                break;
            case fast3d::kMoveWord: {
                // Segment form only. The console's layout puts the index in
                // bits 0-7 and segment x 4 in bits 8-23; an older form with
                // the index in bits 16-23 and the segment in bits 8-15 is
                // accepted as well.
                const uint32_t low_index = w0 & 0xFF;
                const uint32_t high_index = (w0 >> 16) & 0xFF;
                // Testing the high byte first does not hide a valid console-form command: segments
                // below 32 have offsets up to 0x7C, which leaves bits 16-23 zero.
                if (high_index == kMoveWordSegment) {
                    if (!set_segment((w0 >> 8) & 0xFF, w1)) return false;
                } else if (low_index == kMoveWordSegment) {
                    const uint32_t offset = (w0 >> 8) & 0xFFFF;
                    if (offset & 3) return fail("raw_fast3d_unaligned_segment_offset");
                    if (!set_segment(offset >> 2, w1)) return false;
                }
                break;
            }
            case fast3d::kPopMatrix:
                // This encoding pops one matrix per command, and at the bottom of the stack the
                // pop changes nothing.
                if (modelview_depth_ > 0) --modelview_depth_;
                update_combined_matrix();
                break;
            default:
                if (!execute_rdp_command(opcode, w0, w1, cursor)) return false;
                break;
            }
        }
    }
}

// Only the low 24 bits of the base are kept, so 0x80200000 is stored as 0x200000. The separate set
// flag tells a real base of 0 from a segment that was never loaded.
bool RawFast3DInterpreter::set_segment(uint32_t segment, uint32_t base) {
    if (segment >= 32) return fail("raw_fast3d_invalid_segment_index");
    segment_base_[segment] = base & 0xFFFFFFu;
    segment_set_[segment] = 1;
    return true;
}

// Elements are signed 15.16, with all 16 integer halves first and the 16 fractions 32 bytes later.
// An integer half of 0xFFFF with fraction 0x8000 is -1 + 0.5 = -0.5. The matrix is read completely
// before any state changes, so a failed load leaves the stack and projection as they were.
bool RawFast3DInterpreter::load_matrix(uint32_t w0, uint32_t w1) {
    Matrix m;
    uint64_t p = 0;
    if (resolve_span(w1, 64, p)) {
        for (int i = 0; i < 16; ++i)
            m[i] = float(int16_t(half_at(p + 2 * i))) + float(half_at(p + 32 + 2 * i)) / 65536.0f;
    } else {
        for (int i = 0; i < 16; ++i) {
            uint64_t pi = 0, pf = 0;
            if (!resolve_field(w1 + 2 * i, 2, pi) || !resolve_field(w1 + 32 + 2 * i, 2, pf))
                return fail("raw_fast3d_matrix_outside_rdram");
            m[i] = float(int16_t(half_at(pi))) + float(half_at(pf)) / 65536.0f;
        }
    }

    bool projection, load, push;
    if (f3dex2_) {
        const uint32_t params = (w0 & 0xFF) ^ 1;  // the push bit is stored inverted
        projection = params & 4;
        load = params & 2;
        push = params & 1;
    } else {
        const uint32_t params = (w0 >> 16) & 0xFF;
        projection = params & 1;
        load = params & 2;
        push = params & 4;
    }

    if (projection) {
        // The new matrix goes on the left, so it applies before what was already there. The push
        // bit has no effect on the projection, which has no stack.
        projection_ = load ? m : multiply(m, projection_);
        update_projection_info();
    } else {
        // The stack has 16 entries. At depth 15 the push is skipped and the new matrix changes the
        // current top in place.
        if (push && modelview_depth_ + 1 < 16) {
            modelview_[modelview_depth_ + 1] = modelview_[modelview_depth_];
            ++modelview_depth_;
        }
        Matrix& top = modelview_[modelview_depth_];
        top = load ? m : multiply(m, top);
    }
    update_combined_matrix();
    return true;
}

// `combined_` takes model space through the model-view and then the projection. It is a cached
// product, so any change to either matrix or to the stack depth must be followed by this call.
void RawFast3DInterpreter::update_combined_matrix() { combined_ = multiply(modelview_[modelview_depth_], projection_); }

// Reads scale X, Y, Z and translation X, Y, Z; the halfword at offset 6 is skipped. `viewport_` is
// written only once all six have been read.
bool RawFast3DInterpreter::load_viewport(uint32_t address) {
    static constexpr uint32_t kOffsets[6] = {0, 2, 4, 8, 10, 12};
    int16_t v[6];
    uint64_t p = 0;
    if (resolve_span(address, 14, p)) {
        for (int i = 0; i < 6; ++i) v[i] = int16_t(half_at(p + kOffsets[i]));
    } else {
        for (int i = 0; i < 6; ++i) {
            uint64_t pi = 0;
            if (!resolve_field(address + kOffsets[i], 2, pi)) return fail("raw_fast3d_viewport_load_failed");
            v[i] = int16_t(half_at(pi));
        }
    }
    for (int i = 0; i < 6; ++i) viewport_[i] = v[i];
    // X and Y carry two fraction bits, and the scale is half the extent. Scale and translation of
    // 640, 480 give origin 0, 0 and size 320 by 240. The backend gets absolute sizes of at least
    // 1, while `viewport_` keeps the signs. Widening first keeps the absolute value of -32768
    // representable.
    const int32_t sx = std::abs(int32_t(v[0])), sy = std::abs(int32_t(v[1]));
    const int32_t x = (int32_t(v[3]) - sx) / 4;
    const int32_t y = (int32_t(v[4]) - sy) / 4;
    const int32_t width = std::max(1, sx / 2);
    const int32_t height = std::max(1, sy / 2);
    return backend_.set_viewport(x, y, width, height, error_);
}

// Replaces one bit field of the low or high mode word. The bits in `w1` are already in position
// and are masked, not shifted. A field that does not fit in 32 bits is ignored without an error.
void RawFast3DInterpreter::update_other_mode(uint32_t w0, uint32_t w1, bool high) {
    uint32_t length = w0 & 0xFF;
    uint32_t shift = (w0 >> 8) & 0xFF;
    if (f3dex2_) {
        if (length + shift >= 32) return;
        // F3DEX2 stores the length less one and counts the shift from the top. Fields of length 1
        // and shift 10 give shift 20 and length 2, hence mask 0x300000. The check above keeps this
        // subtraction from wrapping.
        shift = 31 - length - shift;
        length = length + 1;
    }
    if (shift >= 32 || length > 32 - shift) return;
    // A full 32-bit field needs its own case because shifting a 32-bit value by 32 is undefined.
    // Length 0 gives an empty mask and changes nothing.
    const uint32_t mask = length == 32 ? 0xFFFFFFFFu : ((uint32_t(1) << length) - 1) << shift;
    const int bit = high ? 32 : 0;
    const uint32_t word = uint32_t(other_mode_ >> bit);
    const uint32_t updated = (w1 & mask) | (word & ~mask);
    other_mode_ = (other_mode_ & ~(uint64_t(0xFFFFFFFFu) << bit)) | (uint64_t(updated) << bit);
}

}  // namespace raw_detail

bool run_raw_fast3d(const kelvane::GraphicsTaskView& view, const uint8_t* rdram, uint64_t rdram_size,
                    N64RawFast3DBackend& backend, std::string& error, RawFast3DStats* stats,
                    RawDisplayListCapture* capture) {
    // Cleared before any check, so a run refused at once reports zeros instead of the previous
    // run's figures.
    if (stats) *stats = RawFast3DStats{};
    using raw_detail::RawFast3DInterpreter;
    // The interpreter holds 64 cached vertices and 16 matrices: it is kept off
    // the caller's stack, in room each thread keeps for it, so that a frame is
    // interpreted without allocating. A call made while the room is taken
    // (nothing does so today) gets room of its own.
    struct Room {
        alignas(RawFast3DInterpreter) unsigned char bytes[sizeof(RawFast3DInterpreter)];
        // Lives as long as the thread, so its capacity carries over from one run to the next.
        std::vector<N64RawFast3DVertex> triangle;
        bool taken = false;
    };
    thread_local Room room;
    if (room.taken) {
        // Declared before the interpreter so that it is destroyed after it, since the interpreter
        // holds a reference to it.
        std::vector<N64RawFast3DVertex> triangle;
        auto interpreter =
            std::make_unique<RawFast3DInterpreter>(view, rdram, rdram_size, backend, error, stats, capture, triangle);
        return interpreter->run();
    }
    room.taken = true;
    auto* interpreter = new (room.bytes)
        RawFast3DInterpreter(view, rdram, rdram_size, backend, error, stats, capture, room.triangle);
    // The object was made with placement new, so its destructor must be called by hand. Doing that
    // in a guard covers every way out, including an exception from the backend, and the room is
    // marked free only after the interpreter is gone.
    struct Release {
        Room& room;
        RawFast3DInterpreter* interpreter;
        ~Release() {
            interpreter->~RawFast3DInterpreter();
            room.taken = false;
        }
    } release{room, interpreter};
    return interpreter->run();
}

}  // namespace qova
