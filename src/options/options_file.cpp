/*
 * Loads and saves the port options as one flat JSON object. Loading builds no tree: each option is
 * searched for in the text by its quoted key, and a missing or unusable value leaves the default,
 * so a damaged file still gives up what can be found in it. The result passes through the
 * sanitizer, and the checked reader also reports what state the file was in. Saving writes the
 * whole record to a temporary file beside the target, flushes it and renames it into place, so a
 * failure before the rename leaves the old file as it was.
 */
#include "options/options_file.h"

#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/file_system.h"
#include "platform/system_errors.h"
#include "runtime/launch/launch_environment.h"

namespace qova::kelvane::recomp {
namespace {

// The environment's values are UTF-8 text: a path is made from one as such,
// whatever the system's own path encoding.
std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

constexpr std::string_view kFileName = "port-options-v1.json";

// Exactly the characters of ECMAScript's \s that can appear in an ASCII file.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the number at the start of `s` as the lookup's pattern takes it
// (greedy, first alternative first), 0 when there is none.
std::size_t match_number(std::string_view s) {
    const std::size_t n = s.size();
    std::size_t i = 0;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t int_start = i;
    while (i < n && is_digit(s[i])) ++i;
    // With leading digits the fraction may be empty, so "12", "12." and "12.5" all match. Without
    // them a digit must follow the point: ".5" matches and "." does not.
    if (i > int_start) {
        if (i < n && s[i] == '.') {
            ++i;
            while (i < n && is_digit(s[i])) ++i;
        }
    } else if (i + 1 < n && s[i] == '.' && is_digit(s[i + 1])) {
        // Steps over the point and the digit that the condition has already checked.
        i += 2;
        while (i < n && is_digit(s[i])) ++i;
    } else {
        return 0;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        // The exponent is tried with a second index, so an incomplete one is left out of the
        // match: "2e5" has length 3, but "2e+" has length 1 and reads as 2.
        std::size_t j = i + 1;
        if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < n && is_digit(s[j])) {
            while (j < n && is_digit(s[j])) ++j;
            i = j;
        }
    }
    return i;
}

// Like match_number, gives the length of the accepted text or 0, which is the form find_value_text
// expects from a matcher.
std::size_t match_bool(std::string_view s) {
    if (s.starts_with("true")) return 4;
    if (s.starts_with("false")) return 5;
    return 0;
}

// The first place where `"key"` blanks `:` blanks is followed by something
// `match` accepts; returns that value's text. Every occurrence of the quoted key
// is tried in order, so a damaged first occurrence does not hide a later good one.
// Each occurrence only scans the blanks that follow it, which keeps the search
// linear in the text however long the runs of blanks or digits are.
template <typename Match>
std::optional<std::string_view> find_value_text(std::string_view text, std::string_view key, Match match) {
    const std::size_t n = text.size();
    std::size_t at = 0;
    while (at < n) {
        at = text.find('"', at);
        if (at == std::string_view::npos) break;
        // Index of the closing quote. For a five-letter key whose opening quote is at 10, it is
        // 16.
        const std::size_t key_end = at + 1 + key.size();
        // Requiring the closing quote keeps a key from matching a longer one that begins the same
        // way, such as "keyBind1Primary" against "keyBind1PrimaryX".
        if (key_end < n && text.compare(at + 1, key.size(), key) == 0 && text[key_end] == '"') {
            std::size_t p = key_end + 1;
            while (p < n && is_blank(text[p])) ++p;
            if (p < n && text[p] == ':') {
                ++p;
                while (p < n && is_blank(text[p])) ++p;
                // The result is a view into the caller's text and is valid as long as that text
                // is.
                if (std::size_t len = match(text.substr(p)); len > 0) return text.substr(p, len);
            }
        }
        ++at;  // the closing quote may open the next occurrence
    }
    return std::nullopt;
}

// The nearest float to a finite double, with IEEE rounding: values beyond the
// float range by more than half a step become infinite (which the sanitizer then
// treats as not finite), as the hardware conversion does.
float nearest_float(double value) {
    const double max = static_cast<double>(FLT_MAX);
    // Converting a double outside the float range is undefined in C++, so that case is worked out
    // by hand and the plain cast is left for values within it.
    if (value > max || value < -max) {
        // This is (2 - 2^-24) * 2^127, halfway between FLT_MAX, which is (2 - 2^-23) * 2^127, and
        // 2^128. Smaller magnitudes round back to FLT_MAX; the halfway value itself goes to
        // infinity, as ties go to the even neighbour.
        const double overflow_at = std::ldexp(2.0 - std::ldexp(1.0, -24), 127);
        const double magnitude = std::fabs(value);
        const float result = magnitude >= overflow_at ? HUGE_VALF : FLT_MAX;
        return value < 0 ? -result : result;
    }
    return static_cast<float>(value);
}

bool is_whole(double v) { return std::floor(v) == v; }

// Like the other read helpers, it leaves the field alone when the key has no usable value, so the
// default set by the caller survives.
void read_float(std::string_view text, std::string_view key, float& field) {
    if (auto v = find_number_value(text, key)) field = nearest_float(*v);
}

void read_bool(std::string_view text, std::string_view key, bool& field) {
    if (auto v = find_bool_value(text, key)) field = *v;
}

void read_small_enum(std::string_view text, std::string_view key, std::uint8_t max, std::uint8_t& field) {
    // The tests come before the cast because converting an out-of-range double to an integer is
    // undefined. With max 2, "2" and "2.0" are taken, while "1.5", "-1" and "3" leave the field as
    // it was.
    if (auto v = find_number_value(text, key); v && is_whole(*v) && *v >= 0.0 && *v <= max) {
        field = static_cast<std::uint8_t>(*v);
    }
}

// "keyBind" + index + "Primary"/"Alternate", written into `buffer`.
std::string_view binding_key(char (&buffer)[32], std::string_view table, std::uint32_t index, bool primary) {
    // The bounds of the two copies are not checked, so the buffer must be large enough for the
    // longest key. "keyBind18Alternate" takes 18 of the 32 characters.
    char* p = buffer;
    std::memcpy(p, table.data(), table.size());
    p += table.size();
    p = std::to_chars(p, buffer + sizeof buffer, index).ptr;
    const std::string_view slot = primary ? "Primary" : "Alternate";
    std::memcpy(p, slot.data(), slot.size());
    p += slot.size();
    // No terminator is written, and the view holds until the buffer is filled again.
    return std::string_view(buffer, static_cast<std::size_t>(p - buffer));
}

void read_binding(std::string_view text, std::string_view key, std::uint16_t& field) {
    // 65535 is the largest value the field can hold; a larger or fractional number is ignored
    // rather than wrapped or rounded.
    if (auto v = find_number_value(text, key); v && is_whole(*v) && *v >= 0.0 && *v <= 65535.0) {
        field = static_cast<std::uint16_t>(*v);
    }
}

void read_table(std::string_view text, std::string_view name, BindingTable& table) {
    // One buffer serves all the keys, which works because each key is used up before the next one
    // is built over it.
    char buffer[32];
    for (std::uint32_t i = 0; i < kBindingActionCount; ++i) {
        read_binding(text, binding_key(buffer, name, i, true), table[i].primary);
        read_binding(text, binding_key(buffer, name, i, false), table[i].alternate);
    }
}

// --- writer ---

class TextWriter {
public:
    explicit TextWriter(std::string& out) : out_(out) {}

    void key(std::string_view name) {
        // The separator goes before a key instead of after a value, so the last field leaves no
        // trailing comma, which JSON forbids.
        out_ += first_ ? "  \"" : ",\n  \"";
        first_ = false;
        out_ += name;
        out_ += "\": ";
    }
    void value(bool v) { out_ += v ? "true" : "false"; }
    void value(std::uint32_t v) {
        // The largest 32-bit value, 4294967295, has ten digits, so the conversion cannot run out
        // of room.
        char buffer[16];
        out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
    }
    // General notation, 6 significant digits, independent of the locale.
    void value(float v) {
        char buffer[32];
        // Six digits hide the noise of the binary form: 0.1f is written as 0.1, not 0.100000001.
        // Digits past the sixth are lost, so a value may come back slightly changed.
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(v),
                                     std::chars_format::general, 6);
        out_.append(buffer, r.ptr);
    }

    void field(std::string_view name, bool v) { key(name); value(v); }
    void field(std::string_view name, float v) { key(name); value(v); }
    // It has its own name because the 8-bit and 16-bit options convert equally well to bool, float
    // and uint32_t, which would make an overloaded field ambiguous.
    void field_u(std::string_view name, std::uint32_t v) { key(name); value(v); }

private:
    std::string& out_;
    bool first_ = true;
};

// An unset variable and an empty one both become an empty view, so callers need one test. The view
// points into the launch value and copies nothing.
std::string_view launch_value(const ::recomp::LaunchValue& v) {
    return v ? std::string_view(*v) : std::string_view();
}

}  // namespace

std::filesystem::path port_options_path() {
    const std::string_view configured = launch_value(::recomp::launch_environment().port_options_config);
    // A configured value names the file itself and is used whole. An empty or overlong one falls
    // through to the default place. The limit counts UTF-8 bytes, not characters.
    if (!configured.empty() && configured.size() <= 32767) return path_from_utf8(configured);

    std::filesystem::path base;
    const std::string_view local = launch_value(::recomp::launch_environment().local_app_data);
    // Here the value is a base folder, to which the subfolders and the file name are added below.
    if (!local.empty() && local.size() <= 259) {
        base = path_from_utf8(local);
    } else {
        // The last resort applies both when the call fails and when it succeeds with an empty
        // path, so the result does not become relative by accident.
        if (platform::file_system().temporary_folder(base) != 0 || base.empty()) base = "/tmp";
    }
    return base / "QOVA" / "Kelvane" / kFileName;
}

std::optional<double> find_number_value(std::string_view text, std::string_view key) {
    const auto found = find_value_text(text, key, match_number);
    if (!found) return std::nullopt;
    // A match has at least one digit, so front() has a character to look at.
    std::string_view number = *found;
    // from_chars takes a minus sign but no plus sign.
    if (number.front() == '+') number.remove_prefix(1);
    double value = 0.0;
    // from_chars ignores the locale, so the decimal separator is a point on any system. The test
    // that follows also demands that the whole matched text was used.
    const auto r = std::from_chars(number.data(), number.data() + number.size(), value,
                                   std::chars_format::general);
    // Out of range (1e400, 1e-400): the key counts as absent.
    if (r.ec != std::errc() || r.ptr != number.data() + number.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<bool> find_bool_value(std::string_view text, std::string_view key) {
    const auto found = find_value_text(text, key, match_bool);
    if (!found) return std::nullopt;
    // match_bool accepts just two words, so a text other than "true" is "false" here.
    return *found == "true";
}

PortOptions parse_port_options_text(std::string_view text) {
    // Starts from the defaults. Each key is searched for from the beginning of the text, so the
    // order of keys in the file does not matter.
    PortOptions o;
    read_float(text, "verticalFovDegrees", o.verticalFovDegrees);
    // Unlike the small enums below, a fraction is allowed: 4.9 gives 4, while 5 and -0.5 keep the
    // default.
    if (auto v = find_number_value(text, "windowSizePreset"); v && *v >= 0.0 && *v < 5.0) {
        o.windowSizePreset = static_cast<std::uint8_t>(*v);  // truncates toward zero
    }
    read_bool(text, "fullscreen", o.fullscreen);
    read_bool(text, "widescreen", o.widescreen);
    read_bool(text, "calibratedWeaponModels", o.calibratedWeaponModels);
    read_float(text, "masterVolume", o.masterVolume);
    read_float(text, "gamma", o.gamma);
    read_float(text, "saturation", o.saturation);
    read_small_enum(text, "inputProfile", kMaxInputProfile, o.inputProfile);
    read_small_enum(text, "inputDevice", kMaxInputDevice, o.inputDevice);
    read_small_enum(text, "inputCurve", kMaxInputCurve, o.inputCurve);
    read_bool(text, "controllerInvertX", o.controllerInvertX);
    read_bool(text, "controllerInvertY", o.controllerInvertY);
    read_bool(text, "mouseInvertX", o.mouseInvertX);
    read_bool(text, "mouseInvertY", o.mouseInvertY);
    read_float(text, "controllerSensitivityX", o.controllerSensitivityX);
    read_float(text, "controllerSensitivityY", o.controllerSensitivityY);
    read_float(text, "mouseSensitivityX", o.mouseSensitivityX);
    read_float(text, "mouseSensitivityY", o.mouseSensitivityY);
    read_float(text, "aimDeadzone", o.aimDeadzone);
    read_float(text, "movementThreshold", o.movementThreshold);
    read_bool(text, "lookSpring", o.lookSpring);
    read_bool(text, "swapSticks", o.swapSticks);
    read_table(text, "keyBind", o.keyBind);
    read_table(text, "padBind", o.padBind);
    read_bool(text, "xrMotionControls", o.xrMotionControls);
    read_float(text, "xrTurnSpeed", o.xrTurnSpeed);
    read_float(text, "xrMoveThreshold", o.xrMoveThreshold);
    read_float(text, "xrTriggerThreshold", o.xrTriggerThreshold);
    read_table(text, "xrBind", o.xrBind);
    // The readers check form and type range; the sanitizer comes last so that it sees the complete
    // record, including floats that became infinite.
    return sanitize_port_options(o);
}

std::string format_port_options_text(const PortOptions& o) {
    std::string out;
    // A size hint that avoids repeated growth; the text may become longer.
    out.reserve(4096);
    out += "{\n";
    // The writer appends straight to out and handles fields alone, so the braces are added around
    // it by hand.
    TextWriter w(out);
    w.field_u("version", 1);
    w.field("verticalFovDegrees", o.verticalFovDegrees);
    w.field_u("windowSizePreset", o.windowSizePreset);
    w.field("fullscreen", o.fullscreen);
    w.field("widescreen", o.widescreen);
    w.field("calibratedWeaponModels", o.calibratedWeaponModels);
    w.field("masterVolume", o.masterVolume);
    w.field("gamma", o.gamma);
    w.field("saturation", o.saturation);
    w.field_u("inputProfile", o.inputProfile);
    w.field_u("inputDevice", o.inputDevice);
    w.field_u("inputCurve", o.inputCurve);
    w.field("controllerInvertX", o.controllerInvertX);
    w.field("controllerInvertY", o.controllerInvertY);
    w.field("mouseInvertX", o.mouseInvertX);
    w.field("mouseInvertY", o.mouseInvertY);
    w.field("controllerSensitivityX", o.controllerSensitivityX);
    w.field("controllerSensitivityY", o.controllerSensitivityY);
    w.field("mouseSensitivityX", o.mouseSensitivityX);
    w.field("mouseSensitivityY", o.mouseSensitivityY);
    w.field("aimDeadzone", o.aimDeadzone);
    w.field("movementThreshold", o.movementThreshold);
    w.field("lookSpring", o.lookSpring);
    w.field("swapSticks", o.swapSticks);
    char buffer[32];
    // The keyboard and pad entries of an action are written side by side. The parser looks keys up
    // by name, so this grouping is for human readers.
    for (std::uint32_t i = 0; i < kBindingActionCount; ++i) {
        w.field_u(binding_key(buffer, "keyBind", i, true), o.keyBind[i].primary);
        w.field_u(binding_key(buffer, "keyBind", i, false), o.keyBind[i].alternate);
        w.field_u(binding_key(buffer, "padBind", i, true), o.padBind[i].primary);
        w.field_u(binding_key(buffer, "padBind", i, false), o.padBind[i].alternate);
    }
    w.field("xrMotionControls", o.xrMotionControls);
    w.field("xrTurnSpeed", o.xrTurnSpeed);
    w.field("xrMoveThreshold", o.xrMoveThreshold);
    w.field("xrTriggerThreshold", o.xrTriggerThreshold);
    for (std::uint32_t i = 0; i < kBindingActionCount; ++i) {
        w.field_u(binding_key(buffer, "xrBind", i, true), o.xrBind[i].primary);
        w.field_u(binding_key(buffer, "xrBind", i, false), o.xrBind[i].alternate);
    }
    // The last field ends without a line break, so one is added before the brace.
    out += "\n}\n";
    return out;
}

bool is_json_object_text(std::string_view text) {
    // These are the four blanks JSON itself allows. A file that starts with a byte order mark
    // fails here, because its first character is not a brace.
    const std::size_t first = text.find_first_not_of(" \t\n\r");
    if (first == std::string_view::npos || text[first] != '{') return false;
    // Checks the syntax without building a value or throwing. The brace test above has already
    // ruled out valid JSON of another kind, such as "[1]" or "7".
    return nlohmann::json::accept(text.begin(), text.end());
}

PortOptionsFileReading read_port_options_file_checked(const std::filesystem::path& path) {
    PortOptionsFileReading reading;
    platform::FileSystem& fs = platform::file_system();
    platform::FileHandle handle;
    std::uint64_t size = 0;
    if (const int error = fs.open_regular_for_read(path, handle, size)) {
        // A path that runs through something other than a folder cannot lead to a file, so it
        // counts as missing too. No problem text is set in this case.
        if (error == platform::kErrorMissing || error == platform::kErrorNotFolder) {
            reading.state = PortOptionsFileState::Missing;
        } else if (error == platform::kErrorIsFolder) {
            reading.state = PortOptionsFileState::NotAFile;
            reading.problem = "it is a folder";
        } else if (error == platform::kErrorInvalid) {
            reading.state = PortOptionsFileState::NotAFile;
            reading.problem = "it is not a regular file but a FIFO, a device or a socket";
        } else if (error == platform::kErrorLinkLoop) {
            reading.state = PortOptionsFileState::NotAFile;
            reading.problem = "it is a loop of links";
        } else {
            reading.state = PortOptionsFileState::Unreadable;
            reading.problem = "it cannot be opened: " + platform::describe_system_error(error);
        }
        return reading;
    }
    // One byte more than the bound tells a file at the bound from a larger one,
    // also when the file grows while it is read.
    std::string text(kMaxPortOptionsFileBytes + 1, '\0');
    std::size_t got = 0;
    const int error = fs.read_full(handle, text.data(), text.size(), got);
    // Closed before the outcome is examined, so none of the returns below leaves the handle open.
    fs.close(handle);
    // Assumed until the last check succeeds, so the returns for a failed read and an oversized
    // file need to set just the problem text.
    reading.state = PortOptionsFileState::Unreadable;
    if (error) {
        reading.problem = "it cannot be read: " + platform::describe_system_error(error);
        return reading;
    }
    if (got > kMaxPortOptionsFileBytes) {
        reading.problem = "it is larger than 1 MiB";
        return reading;
    }
    // Cuts off the unused zero bytes, which would otherwise make the JSON check fail.
    text.resize(got);
    // Parsed before the JSON check on purpose of recovery: a file cut off halfway still yields the
    // options found in it, although its state stays Unreadable.
    reading.options = parse_port_options_text(text);
    if (is_json_object_text(text)) {
        reading.state = PortOptionsFileState::Read;
    } else {
        reading.problem = "its text is not a JSON object";
    }
    return reading;
}

PortOptions read_port_options_file(const std::filesystem::path& path) {
    // Drops the state, so a missing file looks the same to the caller as one that holds the
    // defaults.
    return read_port_options_file_checked(path).options;
}

PortOptions read_port_options_file() { return read_port_options_file(port_options_path()); }

PortOptionsWriteResult write_port_options_file(const PortOptions& options, const std::filesystem::path& path,
                                               std::string& error) {
    platform::FileSystem& fs = platform::file_system();
    // A bare file name has no folder to create: such a file is read but never written.
    const std::filesystem::path folder = path.parent_path();
    if (folder.empty()) {
        error = "the path has no folder";
        return PortOptionsWriteResult::NoFolder;
    }
    if (const int e = fs.make_folders(folder)) {
        error = "its folder cannot be created: " + platform::describe_system_error(e);
        return PortOptionsWriteResult::NoFolder;
    }

    platform::FileHandle handle;
    std::filesystem::path temp;
    // The temporary file lies in the target's own folder, so the rename stays within one folder
    // and needs no copying.
    if (const int e = platform::create_temporary_sibling(path, temp, handle)) {
        error = "no temporary file can be created beside it: " + platform::describe_system_error(e);
        return PortOptionsWriteResult::TempOpenFailed;
    }
    const std::string text = format_port_options_text(options);
    int e = fs.write_all(handle, text.data(), text.size());
    // The data is flushed before the rename; otherwise a power loss could leave the final name on
    // a file whose contents had not reached the disk.
    if (e == 0) e = fs.sync(handle);
    // Runs even after a failed write, so the handle is not leaked. Its own error counts when
    // nothing failed earlier, since closing can be the first to report a lost write; otherwise the
    // earlier error is kept.
    const int close_error = fs.close(handle);
    if (e == 0) e = close_error;
    if (e) {
        fs.remove_file(temp);  // a partial temporary file is of no use to anyone
        error = "the temporary file cannot be written: " + platform::describe_system_error(e);
        return PortOptionsWriteResult::TempWriteFailed;
    }
    // Up to this step the old file is untouched, and a failure here removes the new one, leaving
    // the folder as it was.
    if ((e = fs.rename_replace(temp, path)) != 0) {
        fs.remove_file(temp);
        error = "the new file cannot be moved into place: " + platform::describe_system_error(e);
        return PortOptionsWriteResult::ReplaceFailed;
    }
    // The file is in place; a folder flush that fails only weakens the
    // guarantee against a power loss, and there is nothing to undo.
    fs.sync_folder(folder);
    return PortOptionsWriteResult::Written;
}

PortOptionsWriteResult write_port_options_file(const PortOptions& options, const std::filesystem::path& path) {
    std::string error;
    // The text of the problem is discarded; the result still tells which stage failed.
    return write_port_options_file(options, path, error);
}

}  // namespace qova::kelvane::recomp
