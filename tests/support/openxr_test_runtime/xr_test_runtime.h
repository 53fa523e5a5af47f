#pragma once
// A test's hold on the OpenXR test runtime that the loader loaded: its control
// block and exported helpers (see xr_test_runtime_control.h).
#include <cstdint>
#include <string>

#include "colour_encoding.h"
#include "loaded_libraries.h"
#include "platform/dynamic_library.h"
#include "xr_test_runtime_control.h"

namespace kvtest {

class XrTestRuntime {
public:
    // The runtime as the loader loaded it; null members when it is not loaded.
    static XrTestRuntime loaded() { return XrTestRuntime(false); }
    // Loads the runtime (if the loader has not yet), so that calls the loader
    // makes before and during xrCreateInstance can be scripted.
    static XrTestRuntime load() { return XrTestRuntime(true); }

    explicit operator bool() const { return control != nullptr; }

    KvXrTestScript default_script() const {
        KvXrTestScript s{};
        default_script_(&s);
        return s;
    }
    // Applies script text to `script`; the error text, or empty on success.
    std::string parse(const std::string& text, KvXrTestScript* script) const {
        char error[256] = {};
        return parse_(text.c_str(), script, error, sizeof error) == 0 ? std::string() : std::string(error);
    }
    // Scripts the live runtime now and the next instance too.
    void arm(const KvXrTestScript& script) const {
        control->script = script;
        control->next_script = script;
        control->next_script_armed = 1;
    }
    uint64_t calls(const char* function) const { return call_count_(function); }
    const uint8_t* eye_image(uint32_t eye, uint32_t* width, uint32_t* height) const {
        return eye_image_(eye, width, height);
    }

    KvXrTestRuntimeControl* control = nullptr;

private:
    explicit XrTestRuntime(bool load) {
        void* library = load ? platform::load_library_file(KV_XR_TEST_RUNTIME_LIBRARY)
                             : kvtest::loaded_library(KV_XR_TEST_RUNTIME_LIBRARY);
        if (!library) return;
        control = static_cast<KvXrTestRuntimeControl*>(platform::find_library_symbol(library, KV_XR_TEST_CONTROL_SYMBOL));
        default_script_ = reinterpret_cast<KvXrTestDefaultScriptFn>(platform::find_library_symbol(library, KV_XR_TEST_DEFAULT_SCRIPT_SYMBOL));
        parse_ = reinterpret_cast<KvXrTestParseScriptFn>(platform::find_library_symbol(library, KV_XR_TEST_PARSE_SCRIPT_SYMBOL));
        call_count_ = reinterpret_cast<KvXrTestCallCountFn>(platform::find_library_symbol(library, KV_XR_TEST_CALL_COUNT_SYMBOL));
        eye_image_ = reinterpret_cast<KvXrTestEyeImageFn>(platform::find_library_symbol(library, KV_XR_TEST_EYE_IMAGE_SYMBOL));
        if (!default_script_ || !parse_ || !call_count_ || !eye_image_) control = nullptr;
        // The module stays loaded for the process (it is built not to unload),
        // so this reference is never given back.
    }

    KvXrTestDefaultScriptFn default_script_ = nullptr;
    KvXrTestParseScriptFn parse_ = nullptr;
    KvXrTestCallCountFn call_count_ = nullptr;
    KvXrTestEyeImageFn eye_image_ = nullptr;
};

// The colour the headset shows for an sRGB-encoded component that an
// application converted to linear light into a linear 8-bit image: the same
// value but for the rounding to 8-bit linear steps, which are coarse in the
// dark (a 6 shows as 0, a 9 as 13).
inline uint8_t shown_through_linear_image(uint8_t srgb_value) {
    return kvxr::shown_component(kvxr::to_byte(kvxr::srgb_to_linear(srgb_value / 255.0)), false);
}

}  // namespace kvtest
