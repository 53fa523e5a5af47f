/*
 * Runs the calibration loop: each pass polls window events, samples keyboard and controllers,
 * applies the input rules in advance_calibration, then hands draw_calibration_eye to the XR frame
 * loop to render the result. CalibrationSession carries all state between passes, including the
 * previous input that presses are detected against. The GL context has to be current before labels
 * and textures are made, and both are deleted before the renderer shuts down. An empty batch list
 * means no model is loaded, which blocks adjusting and saving.
 */
#include "desktop/weapon_calibration_session.h"

#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "desktop/calibration_labels.h"
#include "desktop/desktop_renderer.h"
#include "desktop/sdl_entry_points.h"
#include "render/xr_frame_loop.h"
#include "render/xr_input.h"
#include "render/xr_session.h"
#include "weapons/weapon_model_file.h"
#include "weapons/weapon_paths.h"
#include "weapons/weapon_transform.h"
#include "weapons/xr_pose_math.h"

namespace qova::kelvane::recomp {
namespace {

// SDL scancodes the session reads.
constexpr int kKeyE = 8, kKeyQ = 20, kKeyR = 21, kKeyEnter = 40, kKeyEscape = 41;
constexpr int kKeyRight = 79, kKeyLeft = 80, kKeyDown = 81, kKeyUp = 82;

constexpr uint32_t kWeaponCount = 14;
constexpr uint64_t kStickRepeatNs = 240'000'000;
// How long the loop waits for the VR session to start running, 15 seconds, before it gives up.
constexpr uint64_t kSessionWaitNs = 15'000'000'000;
// The most time one pass may count for, so a stall cannot make a value jump: at full input an
// angle moves at most 15 * 0.05 = 0.75 degrees per pass.
constexpr float kMaxStepSeconds = 0.05f;

// Rate and limits are in the stored unit, not the displayed one. Positions are stored in metres
// and shown in cm, so 0.04 means 4 cm per second and 0.5 means 50 cm.
struct Setting {
    const char* name;
    const char* unit;
    float rate;  // per second at full input
    float low, high;
};
// The order has to match the index ranges in setting_value.
constexpr Setting kSettings[kCalibrationSettingCount] = {
    {"Position X", "cm", 0.04f, -0.5f, 0.5f}, {"Position Y", "cm", 0.04f, -0.5f, 0.5f},
    {"Position Z", "cm", 0.04f, -0.5f, 0.5f}, {"Pitch", "deg", 15.0f, -90.0f, 90.0f},
    {"Yaw", "deg", 15.0f, -90.0f, 90.0f},     {"Roll", "deg", 15.0f, -90.0f, 90.0f},
    {"Scale", "x", 0.15f, 0.25f, 2.0f},
};

// Maps 0..2 to position, 3..5 to rotation and anything higher to scale, so setting 4 is
// rotation[1], the yaw. The index is not checked here; callers keep it below
// kCalibrationSettingCount.
float& setting_value(WeaponCalibration& c, uint32_t setting) {
    if (setting < 3) return c.position[setting];
    if (setting < 6) return c.rotation[setting - 3];
    return c.scale;
}

// The steady clock does not follow wall-clock changes, so differences between two readings are
// real elapsed time.
uint64_t steady_now_ns() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// The projection is done on the CPU and the homogeneous result goes to GL, which still clips and
// divides by w. This relies on draw_calibration_eye having set both matrices to identity.
void vertex(const float p[3], const XrEyeFrame& eye) {
    const std::array<float, 4> c = project_point_to_eye(p, eye);
    glVertex4f(c[0], c[1], c[2], c[3]);
}

void line(const float a[3], const float b[3], const XrEyeFrame& eye) {
    vertex(a, eye);
    vertex(b, eye);
}

// Takes each vertex from model space through placement, calibration, aim rotation and hand
// position to the eye. The caller passes a normalized aim quaternion.
void draw_model(const CalibrationSession& s, const XrHandSample& right, const float aim[4], const XrEyeFrame& eye) {
    glEnable(GL_TEXTURE_2D);
    glColor3f(1.0f, 1.0f, 1.0f);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    const WeaponModelPlacement& pl = s.placement;
    const WeaponCalibrationTransform fit = calibration_transform(s.calibration);
    for (std::size_t b = 0; b < s.batches.size(); ++b) {
        // Bound before glBegin, since GL does not accept a texture bind between glBegin and glEnd.
        if (b < s.textures.size()) glBindTexture(GL_TEXTURE_2D, s.textures[b]);
        glBegin(GL_TRIANGLES);
        for (const qova::N64RawFast3DVertex& v : s.batches[b].vertices) {
            // Model y and z trade places, each keeping its own offset. With zero offsets and scale
            // 0.01, the vertex (10, 20, 30) becomes (0.1, 0.3, 0.2).
            const WeaponPoint placed{(v.x - pl.offset[0]) * pl.scale, (v.z - pl.offset[2]) * pl.scale,
                                     (v.y - pl.offset[1]) * pl.scale};
            // The fit is applied before the aim rotation, so an adjustment stays fixed relative to
            // the hand however it turns.
            const WeaponPoint c = apply_calibration_transform(placed, fit);
            float p[3] = {c.x, c.y, c.z};
            rotate_by_quaternion(p, aim);
            // Rotation comes from the aim pose but position from the grip pose, so the model sits
            // in the hand while pointing along the aim direction.
            for (int i = 0; i < 3; ++i) p[i] += right.grip_pose.position[i];
            glTexCoord2f(v.s, v.t);
            vertex(p, eye);
        }
        glEnd();
    }
    glDisable(GL_TEXTURE_2D);
}

void draw_aim_ray(const XrHandSample& right, const XrEyeFrame& eye) {
    float origin[3], direction[3];
    if (!aim_ray_from_hand(right, origin, direction)) return;
    // Without depth testing the ray stays visible through the model drawn before it.
    glDisable(GL_DEPTH_TEST);
    glColor3f(0.0f, 1.0f, 1.0f);
    const float end[3] = {origin[0] + 5 * direction[0], origin[1] + 5 * direction[1], origin[2] + 5 * direction[2]};
    glBegin(GL_LINES);
    line(origin, end, eye);
    glEnd();
    // With the trigger pulled, marks where the ray crosses the target frame's plane at z = -3,
    // inside the frame or not. The direction limit keeps out rays pointing backwards and near-zero
    // divisors. From z = 0 with direction z = -0.6, t = -3 / -0.6 = 5.
    if (right.trigger > 0.6f && direction[2] < -0.01f) {
        const float t = (-3.0f - origin[2]) / direction[2];
        // A negative t means the hand is already beyond the plane; the upper limit drops hits too
        // far along a shallow ray.
        if (t > 0.0f && t < 20.0f) {
            const float hit[3] = {origin[0] + t * direction[0], origin[1] + t * direction[1],
                                  origin[2] + t * direction[2]};
            glPointSize(10.0f);
            glColor3f(0.2f, 1.0f, 0.3f);
            glBegin(GL_POINTS);
            vertex(hit, eye);
            glEnd();
        }
    }
}

}  // namespace

const char* calibration_setting_name(uint32_t setting) {
    return setting < kCalibrationSettingCount ? kSettings[setting].name : "";
}
const char* calibration_setting_unit(uint32_t setting) {
    return setting < kCalibrationSettingCount ? kSettings[setting].unit : "";
}
float calibration_setting_shown(const WeaponCalibration& calibration, uint32_t setting) {
    if (setting >= kCalibrationSettingCount) return 0.0f;
    // A copy, because setting_value hands out a mutable reference.
    WeaponCalibration c = calibration;
    const float value = setting_value(c, setting);
    return setting < 3 ? value * 100.0f : value;
}

std::string calibration_setting_line(const CalibrationSession& s) {
    char text[160];
    std::snprintf(text, sizeof text, "WEAPON %u | %s: %.2f %s %s", s.weapon, calibration_setting_name(s.setting),
                  double(calibration_setting_shown(s.calibration, s.setting)), calibration_setting_unit(s.setting),
                  s.unsaved ? "(unsaved)" : "");
    return text;
}

void clear_calibration_preview(CalibrationSession& s) {
    // Needs the GL context current whenever textures exist. Sessions that make no textures never
    // reach the GL call.
    if (!s.textures.empty()) glDeleteTextures(GLsizei(s.textures.size()), s.textures.data());
    s.textures.clear();
    s.batches.clear();
}

void load_calibration_preview(CalibrationSession& s) {
    clear_calibration_preview(s);
    s.calibration = load_weapon_calibration(s.weapon);
    const std::filesystem::path folder = weapon_assets_directory();
    WeaponModelPlacement placement;
    const bool placed =
        !folder.empty() && read_weapon_placement(weapon_file_path(folder, s.weapon, ".placement"), placement);
    // The model is read only after its placement was. On failure any partial batches are dropped,
    // because an empty list is what marks the model as missing; the calibration loaded above
    // stays.
    if (!placed || !load_weapon_model(weapon_file_path(folder, s.weapon, ".kvpm"), s.batches)) {
        s.batches.clear();
        s.status = kCalibrationNoModelStatus;
        return;
    }
    s.placement = placement;
    if (s.make_textures) {
        s.textures.assign(s.batches.size(), 0);
        glGenTextures(GLsizei(s.textures.size()), s.textures.data());
        for (std::size_t i = 0; i < s.batches.size(); ++i) {
            const qova::N64RawFast3DTexture& t = s.batches[i].texture;
            glBindTexture(GL_TEXTURE_2D, s.textures[i]);
            // No mipmaps are uploaded, and GL's default minifying filter needs them, so the
            // texture would count as incomplete without this.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(t.width), GLsizei(t.height), 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, t.pixels.data());
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    s.status = kCalibrationReadyStatus;
}

bool advance_calibration(CalibrationSession& s, const uint8_t* keys, bool focused, const XrInputSnapshot& xr,
                         uint64_t now) {
    // Without focus all keys count as up and are remembered as such, so a key still held when
    // focus returns counts as a new press.
    bool held[kCalibrationKeyCount] = {};
    if (keys && focused) {
        for (uint32_t i = 0; i < kCalibrationKeyCount; ++i) held[i] = keys[i] != 0;
    }
    auto pressed = [&](int key) { return held[key] && !s.previous_keys[key]; };
    const bool xr_counts = xr.actions_ready && xr.input_active;
    auto xr_pressed = [&](bool now_down, bool before) { return xr_counts && now_down && !before; };
    const XrInputSnapshot& was = s.previous_xr;

    if (pressed(kKeyEscape) || xr_pressed(xr.right.secondary, was.right.secondary)) return false;

    const int next = (pressed(kKeyE) || xr_pressed(xr.left.secondary, was.left.secondary)) ? 1 : 0;
    const int previous = (pressed(kKeyQ) || xr_pressed(xr.left.primary, was.left.primary)) ? 1 : 0;
    // Next and previous in the same pass cancel out, and nothing is reloaded.
    if (next != previous) {
        // Weapons count from 1, so the sum is shifted to 0..13 for the modulo and back. Next from
        // 14 gives (14 + 1 + 13) % 14 + 1 = 1; previous from 1 gives (1 - 1 + 13) % 14 + 1 = 14.
        s.weapon = uint32_t((int(s.weapon) + next - previous + int(kWeaponCount) - 1) % int(kWeaponCount)) + 1;
        load_calibration_preview(s);
        s.unsaved = false;
    }

    // The comparison guards the unsigned subtraction, which would wrap to a huge step if the time
    // did not advance.
    float dt = now > s.last_ns ? float(double(now - s.last_ns) / 1e9) : 0.0f;
    dt = std::clamp(dt, 0.0f, kMaxStepSeconds);
    s.last_ns = now;

    int step = (pressed(kKeyDown) ? 1 : 0) - (pressed(kKeyUp) ? 1 : 0);
    // The stick replaces a key step made in the same pass. Letting go does not reset the timer, so
    // a second flick within 240 ms is ignored.
    if (xr_counts && now >= s.stick_repeat_ns && std::fabs(xr.left.stick_y) > 0.65f) {
        step = xr.left.stick_y > 0.0f ? -1 : 1;
        s.stick_repeat_ns = now + kStickRepeatNs;
    }
    // Adding the count before the modulo keeps the sum from going negative: setting 0 with step -1
    // gives (0 + 6) % 7 = 6.
    if (step != 0) s.setting = (s.setting + uint32_t(step + int(kCalibrationSettingCount))) % kCalibrationSettingCount;

    float w = (held[kKeyRight] ? 1.0f : 0.0f) - (held[kKeyLeft] ? 1.0f : 0.0f);
    // Beyond the 0.2 dead zone the stick overrides the arrow keys, and its raw deflection scales
    // the speed.
    if (xr_counts && std::fabs(xr.right.stick_x) > 0.2f) w = xr.right.stick_x;
    if (w != 0.0f && !s.batches.empty()) {
        const Setting& k = kSettings[s.setting];
        float& value = setting_value(s.calibration, s.setting);
        // Half deflection on pitch for 0.02 s adds 0.02 * 0.5 * 15 = 0.15 degrees. The edit is
        // marked unsaved even when the clamp leaves the value unchanged.
        value = std::clamp(value + dt * w * k.rate, k.low, k.high);
        s.unsaved = true;
    }

    // Placed between adjusting and saving, so a reset discards this pass's adjustment, and a save
    // in the same pass stores the reset values. The saved file is untouched until then.
    if (pressed(kKeyR) || xr_pressed(xr.menu_pressed, was.menu_pressed)) {
        s.calibration = WeaponCalibration{};
        s.unsaved = true;
    }

    if (pressed(kKeyEnter) || xr_pressed(xr.right.primary, was.right.primary)) {
        if (s.batches.empty()) {
            s.status = kCalibrationMissingModelStatus;
        } else {
            std::string error;
            if (save_weapon_calibration(s.weapon, s.calibration, error)) {
                s.status = kCalibrationSavedStatus;
                s.unsaved = false;
            } else {
                // The unsaved mark stays set, so the panel shows both the reason and that the edit
                // is still pending.
                s.status = error;
            }
        }
    }

    std::copy(std::begin(held), std::end(held), std::begin(s.previous_keys));
    s.previous_xr = xr;
    // Cleared for the coming frame; draw_calibration_eye sets it again if the frame loop asks for
    // an eye.
    s.eye_drawn = false;
    return true;
}

bool draw_calibration_eye(CalibrationSession& s, const XrEyeFrame& eye) {
    // Read afresh for each eye instead of reusing the snapshot the input rules saw.
    const XrInputSnapshot xr = read_xr_input_snapshot();
    glViewport(0, 0, GLsizei(eye.width), GLsizei(eye.height));
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.025f, 0.035f, 0.045f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);

    glColor3f(0.13f, 0.25f, 0.3f);
    glBegin(GL_LINES);
    // Eleven lines each way on a floor 1.5 below the origin: x runs from -5 to 5, and the crossing
    // lines lie at z = i - 6, from -11 to -1.
    for (int i = -5; i <= 5; ++i) {
        const float a[3] = {float(i), -1.5f, -1.0f}, b[3] = {float(i), -1.5f, -10.0f};
        const float c[3] = {-5.0f, -1.5f, float(i - 6)}, d[3] = {5.0f, -1.5f, float(i - 6)};
        line(a, b, eye);
        line(c, d, eye);
    }
    glEnd();

    glColor3f(0.7f, 0.5f, 0.15f);
    glBegin(GL_LINE_LOOP);
    const float frame[4][3] = {{-0.6f, -0.6f, -3.0f}, {0.6f, -0.6f, -3.0f}, {0.6f, 0.6f, -3.0f}, {-0.6f, 0.6f, -3.0f}};
    for (const auto& p : frame) vertex(p, eye);
    glEnd();

    // A local copy, since the snapshot is const. If it cannot be normalized, neither model nor ray
    // is drawn, but the panel still is.
    float aim[4] = {xr.right.aim_pose.orientation[0], xr.right.aim_pose.orientation[1],
                    xr.right.aim_pose.orientation[2], xr.right.aim_pose.orientation[3]};
    if (xr.actions_ready && xr.input_active && xr.right.grip_pose.valid && xr.right.aim_pose.valid &&
        normalize_quaternion(aim)) {
        draw_model(s, xr.right, aim, eye);
        draw_aim_ray(xr.right, eye);
    }

    // The panel is drawn last and without depth testing, so the scene cannot hide it.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glColor3f(0.9f, 0.95f, 1.0f);
    draw_calibration_label(s.label_base, -0.65f, 0.7f, "WEAPON CALIBRATION - SAFE PREVIEW");
    draw_calibration_label(s.label_base, -0.65f, 0.6f, calibration_setting_line(s));
    draw_calibration_label(s.label_base, -0.65f, 0.5f, "L stick: setting | R stick: adjust | X/Y: weapon");
    draw_calibration_label(s.label_base, -0.65f, 0.4f, "A: save | B: exit | Menu: reset | Trigger: aim test");
    draw_calibration_label(s.label_base, -0.65f, -0.6f, s.status);
    draw_calibration_label(s.label_base, -0.65f, -0.7f, "Unsaved edits discarded on weapon change / exit.");
    s.eye_drawn = true;
    return true;
}

namespace {

// The session on `renderer`, opened here with VR and taken down at the end.
bool run_weapon_calibration(KelvaneDesktopRenderer& renderer, std::string& error) {
    if (!renderer.initialize(error, true)) return false;
    // Initialization can succeed without VR becoming active; the renderer's status text then
    // serves as the reason.
    if (!renderer.xr_active()) {
        error = renderer.status_text();
        renderer.shutdown();
        return false;
    }
    const SdlEntryPoints& s = sdl();
    // Labels and textures below are GL objects, so the context has to be current on this thread
    // first.
    if (s.GL_MakeCurrent(static_cast<SDL_Window*>(renderer.window()), static_cast<SDL_GLContext>(renderer.gl_context())) !=
        0) {
        const char* text = s.GetError ? s.GetError() : nullptr;
        error = text && *text ? text : "SDL2 error unavailable";
        renderer.shutdown();
        return false;
    }
    renderer.set_relative_mouse(false);

    CalibrationSession session;
    if (!make_calibration_labels(session.label_base)) {
        error = kCalibrationLabelsError;
        renderer.shutdown();
        return false;
    }
    session.weapon = 4;
    session.setting = 0;
    session.status = kCalibrationReadyStatus;
    load_calibration_preview(session);
    session.unsaved = false;
    // All three start at the same moment, so the first pass has almost no elapsed time and the
    // stick can step at once.
    session.start_ns = session.last_ns = session.stick_repeat_ns = steady_now_ns();

    bool result = true;
    error.clear();
    for (;;) {
        if (!renderer.poll_events()) break;
        uint8_t keys[kCalibrationKeyCount] = {};
        int count = 0;
        if (const uint8_t* state = s.GetKeyboardState(&count)) {
            // Copies no more than either array holds; keys beyond SDL's count stay up.
            std::copy(state, state + std::min<int>(count, int(kCalibrationKeyCount)), keys);
        }
        const XrInputSnapshot xr = read_xr_input_snapshot();
        if (!advance_calibration(session, keys, renderer.input_state().focused(), xr, steady_now_ns())) break;

        std::string frame_error;
        void* window = renderer.window();
        const bool ran = run_xr_frame([&session](const XrEyeFrame& eye) { return draw_calibration_eye(session, eye); },
                                      [&s, window] {
                                          s.GL_SwapWindow(static_cast<SDL_Window*>(window));
                                          return true;
                                      },
                                      frame_error, true, nullptr);
        if (!ran) {
            error = frame_error;
            result = false;
            break;
        }
        // Once the session has run, its first stop ends the loop with an error. Before that, not
        // running is tolerated until the start wait is over.
        if (xr_session_running()) {
            session.seen_running = true;
        } else if (session.seen_running || steady_now_ns() - session.start_ns > kSessionWaitNs) {
            error = kCalibrationEndedError;
            result = false;
            break;
        }
        // Without a drawn eye the pass may return at once, so a short sleep keeps the loop from
        // spinning.
        if (!session.eye_drawn) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Textures and labels go while their GL context still exists, so before the shutdown.
    clear_calibration_preview(session);
    delete_calibration_labels(session.label_base);
    renderer.shutdown();
    return result;
}

}  // namespace

bool run_standalone_weapon_calibration(std::string& error) {
    return run_standalone_weapon_calibration(DesktopRendererParts{}, error);
}

bool run_standalone_weapon_calibration(const DesktopRendererParts& parts, std::string& error) {
    KelvaneDesktopRenderer renderer(parts);
    return run_weapon_calibration(renderer, error);
}

}  // namespace qova::kelvane::recomp
