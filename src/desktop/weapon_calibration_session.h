#pragma once
// The VR weapon calibration session: a launch mode of its own in which the
// player fits each weapon model to the right hand in the headset and saves
// the fit (weapon-calibration/<n>.txt). The headset shows a floor grid, a
// target frame, the selected weapon's model in the right controller, its aim
// ray and a panel of labels.
//
// Controls (keys count only while the window has the focus; the controller
// buttons only while the VR actions are ready and active; "pressed" means
// down now and up at the previous loop):
//   Escape / B        leave (unsaved edits are dropped)
//   E / Y, Q / X      next / previous weapon (1..14, wrapping; edits dropped)
//   Down, Up / left stick down, up (once per 240 ms)   next / previous setting
//   Right, Left held / right stick x      adjust the setting (per second at
//                     full input: 4 cm, 15 degrees or 0.15; clamped)
//   R / Menu          reset to no fit
//   Enter / A         save
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/raw_backend.h"
#include "input/xr_input_snapshot.h"
#include "weapons/weapon_calibration.h"
#include "weapons/weapon_text_files.h"
#include "weapons/xr_eye_frame.h"

namespace qova::kelvane::recomp {

inline constexpr const char* kCalibrationReadyStatus = "Adjust model to the cyan aim ray. Save with A / Enter.";
inline constexpr const char* kCalibrationNoModelStatus =
    "Weapon model unavailable. Select your extracted models folder in the launcher.";
inline constexpr const char* kCalibrationMissingModelStatus = "Cannot calibrate a missing weapon model.";
inline constexpr const char* kCalibrationSavedStatus = "Calibration saved for this weapon.";
inline constexpr const char* kCalibrationEndedError = "VR calibration session ended or was not ready.";
inline constexpr const char* kCalibrationLabelsError = "Cannot create calibration labels.";
inline constexpr uint32_t kCalibrationSettingCount = 7;
inline constexpr uint32_t kCalibrationKeyCount = 512;

struct CalibrationSession {
    uint32_t weapon = 4;
    uint32_t setting = 0;  // 0..6: position x, y, z, pitch, yaw, roll, scale
    WeaponCalibration calibration;
    bool unsaved = false;
    std::string status = kCalibrationReadyStatus;
    std::vector<qova::WeaponModelBatch> batches;  // empty: no model
    std::vector<uint32_t> textures;               // one GL texture per batch
    bool make_textures = true;                    // off: no GL context (tests of the rules)
    WeaponModelPlacement placement;
    uint32_t label_base = 0;
    bool previous_keys[kCalibrationKeyCount] = {};
    XrInputSnapshot previous_xr;
    uint64_t start_ns = 0, last_ns = 0;
    bool seen_running = false;
    uint64_t stick_repeat_ns = 0;
    bool eye_drawn = false;
};

// The panel's name, unit, shown value (x 100 for positions) of a setting.
const char* calibration_setting_name(uint32_t setting);
const char* calibration_setting_unit(uint32_t setting);
float calibration_setting_shown(const WeaponCalibration& calibration, uint32_t setting);
// The panel's second line: "WEAPON 4 | Position X: 0.00 cm (unsaved)".
std::string calibration_setting_line(const CalibrationSession& session);

// (Re)loads the current weapon's calibration, placement and model (and its
// textures when the session makes them), setting the status.
void load_calibration_preview(CalibrationSession& session);
// Deletes the model's textures and forgets the model.
void clear_calibration_preview(CalibrationSession& session);

// One loop's input rules (steps leave, weapon, setting, adjust, reset, save),
// then the keys and controller record are remembered. `keys` holds
// kCalibrationKeyCount SDL scancode states (null: none). False: leave the
// session (Escape or B).
bool advance_calibration(CalibrationSession& session, const uint8_t* keys, bool focused, const XrInputSnapshot& xr,
                         uint64_t now_ns);

// Draws one eye: grid, target frame, the model in the right hand with its
// aim ray, and the panel. Always true.
bool draw_calibration_eye(CalibrationSession& session, const XrEyeFrame& eye);

struct DesktopRendererParts;

// Builds a renderer of its own on `parts` (the first form: a renderer with no
// audio side and a launch presentation of its own) with VR, runs the session
// on it and takes it down. True when the player left the session; false with
// the reason.
bool run_standalone_weapon_calibration(std::string& error);
bool run_standalone_weapon_calibration(const DesktopRendererParts& parts, std::string& error);

}  // namespace qova::kelvane::recomp
