// Geometry handlers of the scene decoder: the vertex cache, matrix and
// viewport records with the model-view stack, triangles and draw batching.
// Nothing is transformed: records say which transforms were current.
#include <cstdio>
#include <cstring>

#include "graphics/gbi_bytes.h"
#include "graphics/gbi_opcodes.h"
#include "graphics/gbi_scene_decoder.h"
#include "graphics/hash_mix.h"
#include "graphics/microcode.h"

namespace qova::kelvane {
namespace {

// Family values other than these two fall to the last branch of load_vertices, which reads the
// F3DEX layout.
constexpr uint8_t kFast3D = gbi::kFamilyFast3D, kF3DEX2 = gbi::kFamilyF3DEX2;

}  // namespace

// Each field gets bits of its own in a 64-bit word, so no two cancel out before mixing. Equality
// has the last word on a match: a field left out of the hash costs only collisions, but equal keys
// must hash alike.
size_t DrawKeyHash::operator()(const DrawKey& k) const {
    size_t h = 0;
    hash_mix(h, uint64_t(k.texture_index) << 32 | k.second_texture_index);
    // Below the tag in the upper half, flag0 takes bits 0-7, flag1 8-15, clamp_s 16-23 and clamp_t
    // 24-31. Widening to unsigned first keeps the shift by 24 out of a sign bit.
    hash_mix(h, uint64_t(k.root_tag) << 32 | uint32_t(k.root_flag0) | uint32_t(k.root_flag1) << 8 |
                    uint32_t(k.clamp_s) << 16 | uint32_t(k.clamp_t) << 24);
    hash_mix(h, uint64_t(k.cull_front) | uint64_t(k.cull_back) << 8 | uint64_t(k.combine_set) << 16 |
                    uint64_t(k.prim_color_set) << 24 | uint64_t(k.env_color_set) << 32 |
                    uint64_t(k.other_mode_l_set) << 40 | uint64_t(k.other_mode_h_set) << 48 | uint64_t(k.z_buffer) << 56);
    hash_mix(h, uint64_t(k.combine_w0) << 32 | k.combine_w1);
    hash_mix(h, uint64_t(k.prim_color) << 32 | k.env_color);
    hash_mix(h, uint64_t(k.other_mode_l) << 32 | k.other_mode_h);
    return h;
}

// Reads count and first slot in the layout of the current family, checks them against the 64-slot
// cache and resolves the source before the first write, so a failed load leaves the cache as it
// was.
bool GbiSceneDecoder::load_vertices(uint32_t w0, uint32_t w1, std::string& error) {
    uint32_t n = 0, first = 0;
    if (family == kF3DEX2) {
        n = (w0 >> 12) & 0xFF;
        // This layout stores the end of the range, not its start. For w0 = 0x0100400C the count is
        // 4 and the end 6, so first is 2 and slots 2 to 5 are filled. An end below the count would
        // make first wrap.
        const uint32_t end = (w0 >> 1) & 0x7F;
        if (n == 0 || end < n) {
            error = "F3DEX2 G_VTX has an invalid count or v0+n field.";
            return false;
        }
        first = end - n;
    } else if (family == kFast3D) {
        const uint32_t length = w0 & 0xFFFF;
        // A vertex takes 16 bytes, so a length of 64 means four vertices and a remainder means a
        // malformed command.
        if (length == 0 || length % 16 != 0) {
            error = "GBI G_VTX has an invalid byte length.";
            return false;
        }
        n = length / 16;
        first = (w0 >> 16) & 0xF;
    } else {
        n = (w0 >> 10) & 0x3F;
        // The count is stored twice, plainly in bits 10-15 and as byte length minus one in bits
        // 0-9, and both must agree: n = 4 needs 63. Bit 16 must be clear because the slot is
        // stored doubled, which is why it is read from bit 17.
        if (n == 0 || (w0 & 0x3FF) != n * 16 - 1 || (w0 & 0x10000u)) {
            error = "F3DEX G_VTX has an invalid count, length, or v0 field.";
            return false;
        }
        first = (w0 >> 17) & 0x7F;
    }
    // Testing first on its own keeps 64 - first from wrapping. With first = 60, four vertices fit
    // and five do not.
    if (first >= 64 || n > 64 - first) {
        error = std::string(microcode_family_name(family)) + " requested an invalid vertex-cache range.";
        return false;
    }
    std::span<const uint8_t> memory;
    uint64_t offset = 0;
    if (!resolve_address(w1, uint64_t(n) * 16, memory, offset, error)) return false;
    // Lighting is latched when the vertex is loaded. It decides whether emit_triangle reads bytes
    // 12-14 as a normal or a colour, and a later change of geometry mode does not reach vertices
    // already in the cache.
    const uint8_t lit = (geometry_mode & 0x20000u) ? 1 : 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* v = memory.data() + offset + 16 * i;
        VertexCacheEntry& e = vertex_cache[first + i];
        e.x = be16s(v);
        e.y = be16s(v + 2);
        e.z = be16s(v + 4);
        // Bytes 6 and 7 of the source vertex are skipped.
        e.s = be16s(v + 8);
        e.t = be16s(v + 10);
        e.c0 = v[12];
        e.c1 = v[13];
        e.c2 = v[14];
        e.alpha = v[15];
        e.lit = lit;
        // A new vertex in the slot owes nothing to a modification of the old one.
        e.screen_xy_override = 0;
        e.screen_x = e.screen_y = 0;
        e.screen_z_override = 0;
        e.screen_z = 0;
        // These are indices into the scene's record lists. They are kept per vertex because one
        // triangle may join vertices that were loaded under different matrices.
        e.modelview = current_modelview;
        e.projection = current_projection;
        e.viewport = current_viewport;
        vertex_loaded[first + i] = 1;
    }
    return true;
}

// Patches one field of a cached vertex in place. Triangles already emitted hold copies, so only
// later ones see the change.
bool GbiSceneDecoder::modify_vertex(uint32_t w0, uint32_t w1, std::string& error) {
    const uint32_t v = w0 & 0xFFFF;
    if (v & 1) {
        error = "F3DEX2 G_MODIFYVTX has an unaligned vertex index.";
        return false;
    }
    // The command carries twice the slot number: 6 means slot 3, and an odd value cannot name a
    // slot.
    const uint32_t slot = v / 2;
    if (slot >= 64 || !vertex_loaded[slot]) {
        error = "F3DEX2 G_MODIFYVTX referenced an unloaded vertex.";
        return false;
    }
    VertexCacheEntry& e = vertex_cache[slot];
    const uint32_t where = (w0 >> 16) & 0xFF;
    switch (where) {
    case 0x10:
        e.c0 = uint8_t(w1 >> 24);
        e.c1 = uint8_t(w1 >> 16);
        e.c2 = uint8_t(w1 >> 8);
        e.alpha = uint8_t(w1);
        // The new bytes are a colour. Left lit, the vertex would have them read as a signed normal
        // by emit_triangle.
        e.lit = 0;
        break;
    case 0x14:
        e.s = int16_t(uint16_t(w1 >> 16));
        e.t = int16_t(uint16_t(w1));
        break;
    case 0x18:
        // The flag marks the value as present, since zero is a coordinate too. The model position
        // stays beside it, and load_vertices clears the override when the slot is refilled.
        e.screen_xy_override = 1;
        e.screen_x = uint16_t(w1 >> 16);
        e.screen_y = uint16_t(w1);
        break;
    case 0x1C:
        e.screen_z_override = 1;
        e.screen_z = w1;
        break;
    default: {
        char text[64];
        std::snprintf(text, sizeof text, "F3DEX2 G_MODIFYVTX field 0x%02X is unsupported.", unsigned(where));
        error = text;
        return false;
    }
    }
    return true;
}

// Appends the matrix as a record and makes its index the current projection or model-view, which
// vertices loaded from then on refer to. Nothing is multiplied: the load flag and the parent index
// are kept so that a reader can rebuild the product.
bool GbiSceneDecoder::load_matrix(uint32_t w0, uint32_t w1, uint32_t command_address, std::string& error) {
    Fast3DMatrixRecord r;
    if (family == kF3DEX2) {
        // The length field counts 8-byte units minus one, so 7 stands for (7 + 1) * 8 = 64 bytes,
        // one whole matrix.
        if (((w0 >> 19) & 0x1F) != 7 || ((w0 >> 8) & 0xFF) != 0) {
            error = "F3DEX2 G_MTX has an unsupported DMA length or offset.";
            return false;
        }
        // In F3DEX2 the push bit is inverted, and the XOR turns it so that 1 means push. A low
        // byte of 0x03 becomes 0x02: load, no push. The record keeps the flipped value.
        r.params = uint8_t((w0 & 0xFF) ^ 1);
        r.projection = (r.params >> 2) & 1;
        r.load = (r.params >> 1) & 1;
        r.push = r.params & 1;
    } else {
        if ((w0 & 0xFFFF) != 64) {
            error = "GBI matrix command has an unsupported byte count.";
            return false;
        }
        r.params = uint8_t(w0 >> 16);
        r.projection = r.params & 1;
        r.load = (r.params >> 1) & 1;
        r.push = (r.params >> 2) & 1;
    }
    std::span<const uint8_t> memory;
    uint64_t offset = 0;
    if (!resolve_address(w1, 64, memory, offset, error)) return false;
    const uint8_t* m = memory.data() + offset;
    // The sixteen integer halves come first and the sixteen fractions follow 32 bytes later.
    // Halves 0x0001 and 0x8000 join to 0x00018000, which is 1.5 in 16.16 fixed point.
    for (int i = 0; i < 16; ++i)
        r.elements[i] = int32_t(uint32_t(be16(m + 2 * i)) << 16 | be16(m + 32 + 2 * i));
    r.command_address = command_address;
    r.matrix_address = w1;
    // Parent and depth must be read before the push and before the current index changes. They
    // describe the state this command found, not the one it leaves.
    r.parent = r.projection ? current_projection : current_modelview;
    r.stack_depth = uint32_t(modelview_stack.size());
    auto& state = scene->fast3d_state;
    const uint32_t k = uint32_t(state.matrices.size());
    state.matrices.push_back(r);
    state.has_matrices = 1;
    // Only the model-view has a stack, so a projection matrix replaces the current one whatever
    // its push bit says.
    if (r.projection) {
        current_projection = k;
        return true;
    }
    if (r.push) {
        if (modelview_stack.size() >= kMaxModelviewStack) {
            error = "GBI exceeded QOVA's captured model-view stack limit.";
            return false;
        }
        // The index saved is the one about to be replaced, which pop_matrices later brings back.
        modelview_stack.push_back(current_modelview);
    }
    current_modelview = k;
    return true;
}

void GbiSceneDecoder::pop_matrix() { pop_matrices(1); }

void GbiSceneDecoder::pop_matrices(uint32_t count) {
    // Pops past the bottom all end the same way, so they stop there.
    if (count == 0) return;
    // Asking for more than the stack holds leaves no current model-view at all, while a count
    // equal to the depth still restores the bottom entry.
    if (count > modelview_stack.size()) {
        modelview_stack.clear();
        current_modelview = kNoRecord;
        return;
    }
    // With entries a, b, c and a count of 2, keep is 1: b becomes current and only a stays
    // stacked. The entry must be read before the resize drops it.
    const size_t keep = modelview_stack.size() - count;
    current_modelview = modelview_stack[keep];
    modelview_stack.resize(keep);
}

bool GbiSceneDecoder::load_viewport(uint32_t w0, uint32_t w1, uint32_t command_address, std::string& error) {
    if (family == kF3DEX2) {
        // In the same coding as the matrix length, 1 stands for (1 + 1) * 8 = 16 bytes.
        if (((w0 >> 19) & 0x1F) != 1 || ((w0 >> 8) & 0xFF) != 0) {
            error = "F3DEX2 G_MOVEMEM viewport has an unsupported DMA length or offset.";
            return false;
        }
    } else if ((w0 & 0xFFFF) != 16) {
        error = "GBI viewport command has an unsupported byte count.";
        return false;
    }
    std::span<const uint8_t> memory;
    uint64_t offset = 0;
    if (!resolve_address(w1, 16, memory, offset, error)) return false;
    auto& state = scene->fast3d_state;
    // The size before the append is the index the new record will get. It is set only after the
    // address has resolved, so a failed command keeps the previous viewport.
    current_viewport = uint32_t(state.viewports.size());
    Fast3DViewportRecord r;
    r.command_address = command_address;
    r.viewport_address = w1;
    const uint8_t* v = memory.data() + offset;
    // Four signed scale values are followed by four translate values, all stored raw without
    // fixed-point conversion.
    for (int i = 0; i < 4; ++i) {
        r.scale[i] = be16s(v + 2 * i);
        r.translate[i] = be16s(v + 8 + 2 * i);
    }
    state.viewports.push_back(r);
    state.has_viewports = 1;
    return true;
}

// Captures the transforms current at the draw command. They can differ from those in the vertices,
// which keep the records of their own load.
uint32_t GbiSceneDecoder::append_draw_state_record(uint32_t command_address) {
    auto& state = scene->fast3d_state;
    Fast3DDrawStateRecord r;
    r.command_address = command_address;
    r.modelview = current_modelview;
    r.projection = current_projection;
    r.viewport = current_viewport;
    r.stack_depth = uint32_t(modelview_stack.size());
    state.draw_states.push_back(r);
    state.has_draw_states = 1;
    return uint32_t(state.draw_states.size() - 1);
}

// Indices arrive multiplied by vertex_index_divisor, which must not be zero. With a divisor of 2,
// the bytes 0, 2 and 4 name slots 0, 1 and 2.
bool GbiSceneDecoder::triangle(uint32_t indices, uint32_t command_address, std::string& error) {
    const uint32_t d = vertex_index_divisor;
    const uint32_t record = append_draw_state_record(command_address);
    return emit_triangle(((indices >> 16) & 0xFF) / d, ((indices >> 8) & 0xFF) / d, (indices & 0xFF) / d, record,
                         error);
}

bool GbiSceneDecoder::emit_triangle(uint32_t i0, uint32_t i1, uint32_t i2, uint32_t draw_state_index,
                                    std::string& error) {
    // All three slots are checked before a draw is looked up, so a bad index neither creates a
    // draw nor leaves a partial triangle.
    for (uint32_t i : {i0, i1, i2}) {
        if (i >= 64 || !vertex_loaded[i]) {
            error = "GBI referenced an unloaded vertex.";
            return false;
        }
    }
    uint32_t index = 0;
    if (!find_or_create_draw(index, error)) return false;
    // The reference is taken after the lookup because that may append to the draw list and move
    // its elements.
    NormalizedSceneDraw& draw = scene->draws[index];
    const NormalizedSceneTexture& tex = scene->textures[draw.texture_index];
    // 0.03125 is 1/32, as cached coordinates carry five fraction bits. With s = 1024, a scale of 1
    // and a width of 32, the result is 1024 / 32 / 32 = 1.0. The size is that of the first
    // texture, also when the draw has two.
    const float su = 0.03125f * texture_scale_s / float(tex.width);
    const float tu = 0.03125f * texture_scale_t / float(tex.height);
    for (uint32_t i : {i0, i1, i2}) {
        const VertexCacheEntry& e = vertex_cache[i];
        NormalizedSceneVertex& v = draw.vertices.emplace_back();
        v.position[0] = float(e.x);
        v.position[1] = float(e.y);
        v.position[2] = float(e.z);
        if (e.lit) {
            // The bytes are signed here: 0x81 is -127 and gives -1.0. As they hold no colour, the
            // vertex gets white, while alpha still comes from the fourth byte.
            v.normal[0] = float(int8_t(e.c0)) / 127.0f;
            v.normal[1] = float(int8_t(e.c1)) / 127.0f;
            v.normal[2] = float(int8_t(e.c2)) / 127.0f;
            v.color[0] = v.color[1] = v.color[2] = 1.0f;
        } else {
            // An unlit vertex carries no normal, so it gets a fixed one along +Y.
            v.normal[0] = v.normal[2] = 0.0f;
            v.normal[1] = 1.0f;
            v.color[0] = float(e.c0) / 255.0f;
            v.color[1] = float(e.c1) / 255.0f;
            v.color[2] = float(e.c2) / 255.0f;
        }
        v.color[3] = float(e.alpha) / 255.0f;
        v.texcoord[0] = float(e.s) * su;
        v.texcoord[1] = float(e.t) * tu;
        v.modelview = e.modelview;
        v.projection = e.projection;
        v.viewport = e.viewport;
        v.screen_xy_override = e.screen_xy_override;
        v.screen_x = e.screen_x;
        v.screen_y = e.screen_y;
        v.screen_z_override = e.screen_z_override;
        v.screen_z = e.screen_z;
        draw.indices.push_back(uint32_t(draw.vertices.size() - 1));
    }
    draw.draw_state_refs.push_back(draw_state_index);
    return true;
}

// Batches triangles by state. A triangle may join any earlier draw with an equal key, so draws
// stand in order of first use and not in strict command order.
bool GbiSceneDecoder::find_or_create_draw(uint32_t& draw_out, std::string& error) {
    uint32_t first = 0;
    if (!select_texture(first, error)) return false;
    uint32_t second = kNoRecord;
    if (combiner_mode == 5) {
        // The two-texture combiner on the last tile has no next tile; the
        // draw fails leaving the error text as it was.
        if (texture_tile + 1 >= 8) return false;
        // select_texture reads the tile number and rewrites size, clamp and tile in the texture
        // state. Both are put back, on failure too, so that the key below describes the first
        // tile.
        const TextureKey saved = texture;
        const uint32_t saved_tile = texture_tile;
        ++texture_tile;
        const bool ok = select_texture(second, error);
        texture_tile = saved_tile;
        texture = saved;
        if (!ok) return false;
    }
    const bool ex2 = family == kF3DEX2;
    // The cull bits sit in other places of the geometry mode in F3DEX2 than in the other families.
    const uint32_t front = ex2 ? 0x200u : 0x1000u, back = ex2 ? 0x400u : 0x2000u;
    // Built after select_texture, which may replace the clamp flags. combiner_mode is not in the
    // key because set_combine derives it from the two combine words, which are.
    const DrawKey key{first,
                      second,
                      root.tag,
                      root.flag0,
                      root.flag1,
                      texture.clamp_s,
                      texture.clamp_t,
                      uint8_t((geometry_mode & front) ? 1 : 0),
                      uint8_t((geometry_mode & back) ? 1 : 0),
                      combine_set,
                      combine_w0,
                      combine_w1,
                      prim_color_set,
                      prim_color,
                      env_color_set,
                      env_color,
                      other_mode_l_set,
                      other_mode_l,
                      other_mode_h_set,
                      other_mode_h,
                      uint8_t(geometry_mode & 1)};
    // Runs of triangles in one state are the common case: the last batch's
    // key is checked before the index.
    if (last_draw_ != kNoRecord && key == last_draw_key_) {
        draw_out = last_draw_;
        return true;
    }
    // The current draw count is the index the new draw will have, so nothing else may be appended
    // before the push_back at the end. For a key already known, try_emplace leaves the stored
    // index alone.
    auto [it, fresh] = draw_match_.try_emplace(key, uint32_t(scene->draws.size()));
    last_draw_key_ = key;
    last_draw_ = it->second;
    draw_out = it->second;
    if (!fresh) return true;
    NormalizedSceneDraw d;
    // A recycled draw may still hold old values, so the state fields are all assigned below. Its
    // vertex, index and reference lists are not cleared here and must already be empty.
    if (!spare_draws_.empty()) {
        d = std::move(spare_draws_.back());
        spare_draws_.pop_back();
    }
    d.texture_index = key.texture_index;
    d.second_texture_index = key.second_texture_index;
    d.root_tag = key.root_tag;
    d.root_flag0 = key.root_flag0;
    d.root_flag1 = key.root_flag1;
    d.clamp_s = key.clamp_s;
    d.clamp_t = key.clamp_t;
    d.cull_front = key.cull_front;
    d.cull_back = key.cull_back;
    d.combine_set = combine_set;
    d.combine_w0 = combine_w0;
    d.combine_w1 = combine_w1;
    d.combiner_mode = combiner_mode;
    d.prim_color_set = prim_color_set;
    d.prim_color = prim_color;
    d.env_color_set = env_color_set;
    d.env_color = env_color;
    d.other_mode_l_set = other_mode_l_set;
    d.other_mode_l = other_mode_l;
    d.other_mode_h_set = other_mode_h_set;
    d.other_mode_h = other_mode_h;
    d.cycle_type = uint8_t((other_mode_h >> 20) & 3);
    d.z_buffer = key.z_buffer;
    // Depth compare and update need the geometry mode's depth bit as well as their own: mode bits
    // 0x30 with z_buffer at 0 give 0 for both.
    d.z_compare = uint8_t(d.z_buffer && (other_mode_l & 0x10u));
    d.z_update = uint8_t(d.z_buffer && (other_mode_l & 0x20u));
    // The two-bit field is reduced to on or off, so its nonzero settings look alike here. The full
    // word stays in other_mode_l.
    d.alpha_compare = uint8_t((other_mode_l & 3u) != 0);
    d.force_blend = uint8_t((other_mode_l >> 14) & 1);
    d.coverage_destination = uint8_t((other_mode_l >> 8) & 3);
    d.coverage_times_alpha = uint8_t((other_mode_l >> 12) & 1);
    d.alpha_coverage_select = uint8_t((other_mode_l >> 13) & 1);
    scene->draws.push_back(std::move(d));
    return true;
}

}  // namespace qova::kelvane
