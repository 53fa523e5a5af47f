// The scene decoder's entry, its reset, address resolution in both modes and
// the command interpreter with each family's opcode table.
#include "graphics/gbi_scene_decoder.h"

#include <cstdio>

#include "graphics/gbi_bytes.h"
#include "graphics/gbi_opcodes.h"
#include "graphics/microcode.h"

namespace qova::kelvane {
namespace {

using gbi::kFamilyF3DEX;
using gbi::kFamilyF3DEX2;
using gbi::kFamilyFast3D;
namespace fast3d = gbi::fast3d;
namespace f3dex2 = gbi::f3dex2;
namespace rdp = gbi::rdp;

// True for 0x80000000 to 0xBFFFFFFF, the console's two directly mapped windows (top three bits 4
// or 5). Both show the same physical memory, so callers drop those three bits to get an offset.
bool direct(uint32_t address) {
    const uint32_t top = address >> 29;
    return top == 4 || top == 5;
}

std::string family_name(uint8_t family) { return std::string(microcode_family_name(family)); }

}  // namespace

// Only a reference to the captures is held, so they must outlive the decoder.
GbiSceneDecoder::GbiSceneDecoder(uint8_t family_in, const CapturedSegments& captured_in)
    : family(family_in), captured(captured_in) {}

// Resets the state, then runs the roots in order. The two checks on the arguments come before the
// scene is touched; a later failure leaves it partly built.
bool GbiSceneDecoder::decode(const std::vector<GbiDisplayListRoot>& roots, NormalizedScene& out, std::string& error) {
    if (family != kFamilyFast3D && family != kFamilyF3DEX && family != kFamilyF3DEX2) {
        error = "QOVA has no explicit " + family_name(family) + " scene decoder.";
        return false;
    }
    if (roots.empty()) {
        error = "No GBI display-list roots were provided.";
        return false;
    }
    scene = &out;
    out.textures.clear();
    // The lists of a scene decoded again keep their room: the next frame's
    // draws take it over rather than growing their lists anew.
    for (auto& d : out.draws) {
        d.vertices.clear();
        d.indices.clear();
        d.draw_state_refs.clear();
        spare_draws_.push_back(std::move(d));
    }
    out.draws.clear();
    // Moved out before the state is replaced and put back emptied: assigning a fresh
    // Fast3DSceneState would otherwise throw away the room these three lists have grown.
    auto matrices = std::move(out.fast3d_state.matrices);
    auto viewports = std::move(out.fast3d_state.viewports);
    auto draw_states = std::move(out.fast3d_state.draw_states);
    out.fast3d_state = Fast3DSceneState{};
    matrices.clear();
    viewports.clear();
    draw_states.clear();
    out.fast3d_state.matrices = std::move(matrices);
    out.fast3d_state.viewports = std::move(viewports);
    out.fast3d_state.draw_states = std::move(draw_states);
    out.fast3d_state.family = family;
    out.fast3d_state.mode = 1;

    // The geometry mode and the vertex cache keep what construction gave them.
    texture_keys.clear();
    texture_key_indices.clear();
    texture_match_.clear();
    draw_match_.clear();
    white_texture_ = kNoRecord;
    last_draw_ = kNoRecord;
    kept_texture_bytes_ = 0;
    decoded_texels_ = 0;
    command_count = 0;
    texture = TextureKey{};
    for (auto& t : tiles) t = TileDescriptor{};
    std::fill(std::begin(tmem), std::end(tmem), 0);
    std::fill(std::begin(tmem_loaded), std::end(tmem_loaded), 0);
    texture_tile = 0;
    load_count = 0;
    tlut_address = kNoRecord;
    combine_set = 0;
    combine_w0 = combine_w1 = 0;
    combiner_mode = 0;
    prim_color_set = env_color_set = 0;
    prim_color = env_color = 0xFFFFFFFFu;
    other_mode_l_set = other_mode_h_set = 0;
    other_mode_l = other_mode_h = 0;
    texture_enabled = 0;
    texture_scale_s = texture_scale_t = 1.0f;
    // Triangle commands hold vertex numbers multiplied by a constant of the family: the byte 20
    // means vertex 2 in Fast3D but vertex 10 in F3DEX and F3DEX2.
    vertex_index_divisor = (family == kFamilyF3DEX || family == kFamilyF3DEX2) ? 2 : 10;
    current_modelview = current_projection = current_viewport = kNoRecord;
    modelview_stack.clear();
    bind_segments();

    // State runs on from one root to the next: tiles, colours, matrices, segment bases and the
    // command count are not reset between them, so the order of the roots matters.
    for (const auto& r : roots) {
        root = r;
        if (!execute_display_list(r.address, 0, error)) return false;
    }
    // A task that ran without error but left no texture or no draw still counts as a failure. Past
    // this test, flat texture index 0 names an existing texture.
    if (out.textures.empty() || out.draws.empty()) {
        error = "GBI decoding produced no renderable scene data.";
        return false;
    }
    out.flat_texture_index = 0;
    return true;
}

// Takes a private copy of the segment table, because segment writes change it while the captures
// are const. Segment 0 is forced to base 0, so in live mode an address with a zero top byte, such
// as 0x00123456, reads as the physical offset 0x123456.
void GbiSceneDecoder::bind_segments() {
    live = captured.rdram.empty() ? 0 : 1;
    segments = captured.segments;
    segments.base[0] = 0;
    segments.set[0] = 1;
}

// Turns an address into a memory block and an offset into it, having checked that length bytes
// fit. The span runs to the end of the snapshot or capture, not just over those bytes, so a caller
// that reads further must check the bounds itself.
bool GbiSceneDecoder::resolve_address(uint32_t address, uint64_t length, std::span<const uint8_t>& memory,
                                      uint64_t& offset, std::string& error) const {
    if (live) {
        if (direct(address)) {
            offset = address & 0x1FFFFFFFu;
        } else {
            const uint32_t segment = address >> 24;
            // The top byte can be as high as 255, so the range is tested before the table is
            // indexed.
            if (segment >= 32 || !segments.set[segment]) {
                error = "Live GBI referenced an unset segment.";
                return false;
            }
            offset = uint64_t(segments.base[segment]) + (address & 0xFFFFFFu);
        }
        const uint64_t size = captured.rdram.size();
        // Written as a subtraction so that no sum can wrap; offset > size is tested first, which
        // keeps size - offset from going below zero.
        if (offset > size || length > size - offset) {
            error = "Live GBI reference is outside task-start RDRAM.";
            return false;
        }
        memory = std::span<const uint8_t>(captured.rdram);
        return true;
    }
    // Without a snapshot, a direct address is looked up in segment 0's capture at its physical
    // offset.
    uint32_t segment = 0;
    if (direct(address)) {
        offset = address & 0x1FFFFFFFu;
    } else {
        segment = address >> 24;
        offset = address & 0xFFFFFFu;
    }
    const std::vector<uint8_t>* capture = captured.find_segment(segment);
    if (!capture) {
        error = "A GBI command referenced an unloaded ROM segment.";
        return false;
    }
    const uint64_t size = capture->size();
    if (offset > size || length > size - offset) {
        error = "A GBI command referenced data outside its captured segment (address=" + std::to_string(address) +
                ", offset=" + std::to_string(offset) + ", required=" + std::to_string(length) +
                ", size=" + std::to_string(size) + ").";
        return false;
    }
    memory = std::span<const uint8_t>(*capture);
    return true;
}

// Applies a move-word segment write, so addresses resolved afterwards use the new base. A base at
// or past the end of the snapshot is refused.
bool GbiSceneDecoder::set_segment(uint32_t w0, uint32_t w1, std::string& error) {
    if (!live) return true;  // the captures already stand for the segments
    // The two encodings swap the places of index and offset. 0xBC001806 has index 6 in the low
    // byte and offset 0x18 above it; 0xDB060018 has 0x18 in the low half. Both give segment 6, the
    // offset being four bytes per segment.
    const uint32_t segment = (w0 & 0xFF) == gbi::kMoveWordSegment ? (w0 >> 10) & 0x3FFF : (w0 >> 2) & 0x3FFF;
    // Dropping the top byte turns a direct address into a physical one: 0x80200000 becomes
    // 0x200000.
    const uint32_t base = w1 & 0xFFFFFFu;
    if (segment >= 32 || base >= captured.rdram.size()) {
        error = "Live GBI set an invalid segment base.";
        return false;
    }
    segments.base[segment] = base;
    segments.set[segment] = 1;
    return true;
}

// Counts every ignored command but lists each opcode once, in the order first met.
void GbiSceneDecoder::record_ignored_command(uint8_t opcode) {
    auto& state = scene->fast3d_state;
    ++state.ignored_count;
    for (uint8_t seen : state.ignored_opcodes)
        if (seen == opcode) return;
    state.ignored_opcodes.push_back(opcode);
}

bool GbiSceneDecoder::fail_unsupported_opcode(uint8_t opcode, uint32_t command_address, std::string& error) const {
    char text[128];
    std::snprintf(text, sizeof text, "%s decoder has no explicit handler for opcode 0x%02X at 0x%08X.",
                  family_name(family).c_str(), unsigned(opcode), unsigned(command_address));
    error = text;
    return false;
}

// Runs one list until its end command, a branch or an error, calling itself for nested lists.
// Roots start at depth 0, and depth 32 is still allowed. False means the whole decode stops, with
// the reason in error.
bool GbiSceneDecoder::execute_display_list(uint32_t address, uint32_t depth, std::string& error) {
    if (depth > kMaxGbiDepth) {
        error = "GBI exceeded QOVA's display-list recursion limit.";
        return false;
    }
    std::span<const uint8_t> memory;
    uint64_t offset = 0;
    if (!resolve_address(address, 8, memory, offset, error)) return false;
    const bool ex2 = family == kFamilyF3DEX2;
    auto& state = scene->fast3d_state;
    for (;;) {
        // resolve_address vouched only for the first 8 bytes, so each further command is checked
        // here before it is read.
        if (offset + 8 > memory.size()) {
            error = "A GBI display list ended outside its ROM segment.";
            return false;
        }
        // The count is shared by all lists and roots. The depth limit alone would not do: lists
        // that each call others several times could multiply the work enormously within 32 levels.
        if (++command_count > kMaxGbiCommands) {
            error = "GBI exceeded QOVA's command safety limit.";
            return false;
        }
        const uint32_t w0 = be32(memory.data() + offset), w1 = be32(memory.data() + offset + 4);
        const uint32_t command_address = (address & 0xFF000000u) | (uint32_t(offset) & 0xFFFFFFu);
        offset += 8;
        ++state.command_count;
        const uint8_t op = uint8_t(w0 >> 24);

        // RDP commands, the same in every family.
        if (gbi::is_rdp_command(op)) {
            bool ok = true;
            switch (op) {
            case rdp::kLoadSync: case rdp::kPipeSync: case rdp::kTileSync: case rdp::kFullSync: ++state.noop_count; break;
            case rdp::kLoadTlut: ok = load_tlut(w0, w1, error); break;
            case rdp::kSetTileSize: set_tile_size(w0, w1); break;
            case rdp::kLoadBlock: ok = load_block(w0, w1, error); break;
            case rdp::kLoadTile: ok = load_tile(w0, w1, error); break;
            case rdp::kSetTile: set_tile(w0, w1); break;
            case rdp::kSetPrimColor: prim_color_set = 1; prim_color = w1; break;
            case rdp::kSetEnvColor: env_color_set = 1; env_color = w1; break;
            case rdp::kSetCombine: set_combine(w0, w1); break;
            case rdp::kSetTextureImage: set_texture_image(w0, w1); break;
            default:
                // Texture rectangles, scissor, primitive depth, other modes,
                // fill rectangle, colours and the colour and depth images.
                record_ignored_command(op);
                break;
            }
            if (!ok) return false;
            continue;
        }

        if (ex2) {
            switch (op) {
            case f3dex2::kNoop: case f3dex2::kSpNoop: ++state.noop_count; break;
            case f3dex2::kVertex: if (!load_vertices(w0, w1, error)) return false; break;
            case f3dex2::kModifyVertex: if (!modify_vertex(w0, w1, error)) return false; break;
            case f3dex2::kTriangle1: if (!triangle(w0, command_address, error)) return false; break;
            // Each word carries one triangle's three vertex numbers in its low 24 bits, and a quad
            // is laid out the same way.
            case f3dex2::kTriangle2: case f3dex2::kQuad:
                if (!triangle(w0, command_address, error) || !triangle(w1, command_address, error)) return false;
                break;
            case f3dex2::kTexture: set_texture(w0, w1); break;
            case f3dex2::kPopMatrix:
                // The operand counts bytes, 64 to a matrix, so it must be a positive multiple of
                // 64: 0x80 pops two.
                if (w1 == 0 || (w1 & 0x3F) != 0) {
                    error = "F3DEX2 G_POPMTX has an invalid byte count.";
                    return false;
                }
                pop_matrices(w1 >> 6);
                break;
            // One command both clears and sets: the low 24 bits of w0 are the bits to keep, w1 the
            // bits to add. From 0x00020000, w0 = 0xD9FDFFFF and w1 = 1 leave 1.
            case f3dex2::kGeometryMode: geometry_mode = (geometry_mode & w0 & 0xFFFFFFu) | w1; break;
            case f3dex2::kMatrix: if (!load_matrix(w0, w1, command_address, error)) return false; break;
            case f3dex2::kMoveWord:
                if ((w0 & 0xFF) == gbi::kMoveWordSegment || ((w0 >> 16) & 0xFF) == gbi::kMoveWordSegment) {
                    if (!set_segment(w0, w1, error)) return false;
                } else {
                    record_ignored_command(op);
                }
                break;
            case f3dex2::kMoveMem:
                if ((w0 & 0xFF) == f3dex2::kMoveMemViewport) {
                    if (!load_viewport(w0, w1, command_address, error)) return false;
                } else {
                    record_ignored_command(op);
                }
                break;
            case f3dex2::kDisplayList:
                if (!execute_display_list(w1, depth + 1, error)) return false;
                // With this bit set the command is a jump, not a call: the target's end also ends
                // this list. As jumps run by recursion too, a chain of them uses up depth.
                if (w0 & 0x10000u) return true;
                break;
            case f3dex2::kEndDisplayList: return true;
            case f3dex2::kRdpHalf1: case f3dex2::kRdpHalf2: record_ignored_command(op); break;
            case f3dex2::kSetOtherModeL: case f3dex2::kSetOtherModeH:
                if (!set_other_mode_bits(op == f3dex2::kSetOtherModeH, w0, w1)) record_ignored_command(op);
                break;
            // An unknown RSP command fails the decode rather than being skipped.
            default: return fail_unsupported_opcode(op, command_address, error);
            }
            continue;
        }

        switch (op) {
        case fast3d::kMatrix: if (!load_matrix(w0, w1, command_address, error)) return false; break;
        case fast3d::kMoveMem:
            // The move-memory index sits in bits 16-23 here, while F3DEX2 has it in the low byte.
            if (((w0 >> 16) & 0xFF) == fast3d::kMoveMemViewport) {
                if (!load_viewport(w0, w1, command_address, error)) return false;
            } else {
                record_ignored_command(op);
            }
            break;
        case fast3d::kVertex: if (!load_vertices(w0, w1, error)) return false; break;
        case fast3d::kDisplayList:
            if (!execute_display_list(w1, depth + 1, error)) return false;
            // A nonzero byte in bits 16-23 makes this a jump, as bit 16 does in F3DEX2.
            if (w0 & 0xFF0000u) return true;
            break;
        case fast3d::kTriangle2:
            if (!triangle(w0, command_address, error) || !triangle(w1, command_address, error)) return false;
            break;
        // Clearing and setting are separate commands here, each with its mask in w1.
        case fast3d::kClearGeometryMode: geometry_mode &= ~w1; break;
        case fast3d::kSetGeometryMode: geometry_mode |= w1; break;
        case fast3d::kEndDisplayList: return true;
        case fast3d::kSetOtherModeL: case fast3d::kSetOtherModeH:
            if (!set_other_mode_bits(op == fast3d::kSetOtherModeH, w0, w1)) record_ignored_command(op);
            break;
        case fast3d::kTexture: set_texture(w0, w1); break;
        case fast3d::kMoveWord:
            if ((w0 & 0xFF) == gbi::kMoveWordSegment || ((w0 >> 16) & 0xFF) == gbi::kMoveWordSegment) {
                if (!set_segment(w0, w1, error)) return false;
            } else {
                record_ignored_command(op);
            }
            break;
        // Pops a single matrix; no byte count is read, unlike F3DEX2.
        case fast3d::kPopMatrix: pop_matrix(); break;
        // The vertex numbers are in w1 here, where F3DEX2 puts a single triangle's in w0.
        case fast3d::kTriangle1: if (!triangle(w1, command_address, error)) return false; break;
        default: return fail_unsupported_opcode(op, command_address, error);
        }
    }
}

// A new decoder for each call, so vertices and geometry mode from an earlier task cannot leak in;
// only the room of the scene's own lists is reused.
bool decode_gbi_scene(uint8_t family, const CapturedSegments& captured, const std::vector<GbiDisplayListRoot>& roots,
                      NormalizedScene& scene, std::string& error) {
    GbiSceneDecoder decoder(family, captured);
    return decoder.decode(roots, scene, error);
}

}  // namespace qova::kelvane
