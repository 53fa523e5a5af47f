/*
 * Turns the cached model of the current weapon into a capture whose vertices are already placed
 * for one task. The model, its placement and its calibration come from per-weapon maps that fill
 * on first use and share one lock. Each vertex goes from model units to the hand frame, through
 * the calibration fit and, on the desktop, on through world space to clip space. The capture is
 * written only after the last check that can fail, so a refused task never sees a half-filled one.
 */
#include "render/in_game_weapon_model.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "options/options_store.h"
#include "render/decoded_frame.h"
#include "render/gl_window.h"
#include "render/xr_motion_controls.h"
#include "weapons/weapon_calibration.h"
#include "weapons/weapon_model_file.h"
#include "weapons/weapon_paths.h"
#include "weapons/weapon_text_files.h"
#include "weapons/weapon_transform.h"
#include "weapons/xr_pose_math.h"

namespace qova::kelvane::recomp {
namespace {

// Where the model sits in front of the desktop camera (camera space, metres).
constexpr WeaponPoint kDesktopOffset{0.18f, -0.2f, -0.4f};

// The mutex guards all three maps. References into them are used only while it is held, because a
// reset would leave them dangling.
struct Caches {
    std::mutex mutex;
    std::map<unsigned, std::vector<qova::WeaponModelBatch>> models;  // empty: the load failed
    std::map<unsigned, WeaponModelPlacement> placements;
    std::map<unsigned, WeaponCalibration> calibrations;
};

Caches& caches() {
    static Caches c;
    return c;
}

// The cached model of `weapon`, loaded (and traced) on its first use.
const std::vector<qova::WeaponModelBatch>& cached_model(Caches& c, unsigned weapon,
                                                        const std::filesystem::path& folder) {
    auto found = c.models.find(weapon);
    if (found != c.models.end()) return found->second;
    std::vector<qova::WeaponModelBatch> batches;
    const bool loaded = load_weapon_model(weapon_file_path(folder, weapon, ".kvpm"), batches);
    // An empty vector is the mark of a failed load, so whatever the loader left behind is dropped
    // before it is cached.
    if (!loaded) batches.clear();
    std::fprintf(stderr, "KV116_PREVIEW_ASSET weapon=%u loaded=%d batches=%zu\n", weapon, loaded ? 1 : 0,
                 batches.size());
    // The texels never change once loaded: every task shares them, with the
    // content key the texture cache and the recording would compute anyway.
    for (qova::WeaponModelBatch& batch : batches) {
        // The content key is set before the texture is shared. Afterwards a copy of the batch
        // copies a pointer instead of the texels, and the batch's own texture goes back to its
        // defaults.
        auto texture = std::make_shared<qova::N64RawFast3DTexture>(std::move(batch.texture));
        texture->content_hash = texture_content_key(*texture);
        texture->content_hash_set = 1;
        batch.shared_texture = std::move(texture);
        batch.texture = qova::N64RawFast3DTexture{};
    }
    return c.models.emplace(weapon, std::move(batches)).first->second;
}

// Model units to the hand frame: offset removed, scaled, the model's y and z swapped.
WeaponPoint placed(const qova::N64RawFast3DVertex& v, const WeaponModelPlacement& pl) {
    // The offset is indexed by the model's axes, before the swap. With offset {1, 2, 3} and scale
    // 0.5, the vertex (3, 6, 11) becomes (1, 4, 2).
    return {(v.x - pl.offset[0]) * pl.scale, (v.z - pl.offset[2]) * pl.scale, (v.y - pl.offset[1]) * pl.scale};
}

}  // namespace

void prepare_in_game_weapon_model(qova::RawDisplayListCapture& capture, const WeaponSource& source, bool xr,
                                  bool calibrated_weapon_models) {
    capture = qova::RawDisplayListCapture{};
    if (!calibrated_weapon_models || source.weapon == 0) return;
    const std::filesystem::path folder = weapon_assets_directory();
    if (folder.empty()) return;

    Caches& c = caches();
    std::lock_guard<std::mutex> lock(c.mutex);
    const std::vector<qova::WeaponModelBatch>& model = cached_model(c, source.weapon, folder);
    if (model.empty()) return;

    float inverse[16];
    // Only the desktop path uses the inverse, but a view matrix without one leaves the capture
    // empty in VR too.
    if (!invert_view_matrix(source.view_matrix, inverse)) return;
    const WeaponPoint offset = xr ? WeaponPoint{} : kDesktopOffset;
    const float units = weapon_units_per_metre();

    auto placement = c.placements.find(source.weapon);
    if (placement == c.placements.end()) {
        WeaponModelPlacement read;
        if (!read_weapon_placement(weapon_file_path(folder, source.weapon, ".placement"), read)) return;
        placement = c.placements.emplace(source.weapon, read).first;
    }
    auto calibration = c.calibrations.find(source.weapon);
    if (calibration == c.calibrations.end()) {
        calibration = c.calibrations.emplace(source.weapon, load_weapon_calibration(source.weapon)).first;
    }
    // The desktop takes a default calibration; the loaded one counts only in VR.
    const WeaponCalibrationTransform fit = calibration_transform(xr ? calibration->second : WeaponCalibration{});
    const float* m = source.view_matrix;

    // Keeps the low 23 bits: 0x80123456 becomes 0x123456.
    capture.list_address = source.display_list & 0x7FFFFFu;
    capture.replacement_marker = xr ? 1 : 0;
    // A copy, since the loop below overwrites vertices in place and the cached model must stay in
    // model units for the next task.
    capture.batches = model;
    for (qova::WeaponModelBatch& batch : capture.batches) {
        for (qova::N64RawFast3DVertex& v : batch.vertices) {
            WeaponPoint p = apply_calibration_transform(placed(v, placement->second), fit);
            p = {p.x + offset.x, p.y + offset.y, p.z + offset.z};
            if (xr) {
                v.x = p.x, v.y = p.y, v.z = p.z, v.w = 1.0f;
                continue;
            }
            // Scaling comes after the offset, which is in metres. At 100 units per metre a point
            // at the hand origin lands at (18, -20, -40).
            const float q[3] = {units * p.x, units * p.y, units * p.z};
            float world[3];
            for (int j = 0; j < 3; ++j) {
                // Row vector times matrix, with the translation in elements 12 to 14. An unrotated
                // inverse with translation (10, 20, 30) takes (1, 2, 3) to (11, 22, 33).
                world[j] = q[0] * inverse[j] + q[1] * inverse[4 + j] + q[2] * inverse[8 + j] + inverse[12 + j];
            }
            float clip[4];
            for (int j = 0; j < 4; ++j) {
                clip[j] = world[0] * m[j] + world[1] * m[4 + j] + world[2] * m[8 + j] + m[12 + j];
            }
            // There is no divide by w here; the vertex carries it along.
            v.x = clip[0], v.y = clip[1], v.z = clip[2], v.w = clip[3];
        }
    }
}

// XR presentation without active motion controls takes the desktop path, so the vertices come out
// in clip space.
void prepare_task_weapon_model(qova::RawDisplayListCapture& capture, const TaskGameView& game) {
    const bool xr = presenter_state().xr_presentation_active && xr_motion_controls_active();
    prepare_in_game_weapon_model(capture, game.weapon, xr, snapshot_port_options().calibratedWeaponModels);
}

// Takes the same lock as the prepare call, so no model vanishes while it is being copied. Captures
// already filled keep their own vertices and their share of the textures.
void reset_in_game_weapon_model_caches() {
    Caches& c = caches();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.models.clear();
    c.placements.clear();
    c.calibrations.clear();
}

}  // namespace qova::kelvane::recomp
