// The loader interface, xrGetInstanceProcAddr, the instance and its system,
// events, strings, paths, the time conversion and the graphics requirements.
#include <openxr/openxr_reflection.h>

#include <cstring>
#include <string>
#include <vector>

#include "loader_negotiation.h"
#include "lookups.h"
#include "proc_table.h"

namespace kvxr::api {
namespace {

// Provides the part of the OpenXR runtime a program meets first. The loader calls
// xrNegotiateLoaderRuntimeInterface and receives xrGetInstanceProcAddr, which finds the other
// entry points by name in the two tables. xrCreateInstance resets the runtime when no instance is
// alive and records the enabled extensions, which later decide what the lookup hands out. The
// script supplies the values that tests vary, such as view sizes and OpenGL versions. The two
// exported kv_xr functions let a test read back call counts and eye images under the same mutex.
constexpr XrSystemId kSystemId = 1;

// A name and version pair, used both to list the extensions and to check the ones a program asks
// for.
struct Extension {
    const char* name;
    uint32_t version;
};

// Built afresh from the script at each call. Both the extension list and the check in
// xrCreateInstance use it, so an extension the script hides is also refused when it is asked for.
std::vector<Extension> offered_extensions() {
    std::vector<Extension> list{{XR_KHR_OPENGL_ENABLE_EXTENSION_NAME, XR_KHR_opengl_enable_SPEC_VERSION}};
    if (!script().timespec_absent) list.push_back({kTimeExtensionName, kTimeExtensionVersion});
    return list;
}

// Path syntax of OpenXR: "/"-separated, non-empty, lower-case components.
bool well_formed_path(const char* text) {
    const size_t n = std::strlen(text);
    // A lone "/" fails on length, and the upper limit leaves room for the terminating zero.
    // Refusing a trailing slash here is also what ensures that another component follows each
    // slash in the loop.
    if (n < 2 || n >= XR_MAX_PATH_LENGTH || text[0] != '/' || text[n - 1] == '/') return false;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '/') {
            // Catches an empty component, as in "/user//hand", and one that starts with a dot, as
            // in "/user/.hand". A dot further inside a component is allowed.
            if (text[i + 1] == '/' || text[i + 1] == '.') return false;
            continue;
        }
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.')) return false;
    }
    return true;
}

}  // namespace

XrResult XRAPI_CALL xrGetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* function) {
    KVXR_ENTER("xrGetInstanceProcAddr");
    if (!name || !function) return XR_ERROR_VALIDATION_FAILURE;
    *function = nullptr;
    // A null instance is legal here, since a program needs some functions before it has an
    // instance. A handle that is not null must still be a live one.
    InstanceObject* inst = instance == XR_NULL_HANDLE ? nullptr : find_instance(instance);
    if (instance != XR_NULL_HANDLE && !inst) return XR_ERROR_HANDLE_INVALID;
    // Walks the two tables as one list: once i reaches kProcTableSize, it continues at entry 0 of
    // the time table.
    for (size_t i = 0; i < kProcTableSize + kTimeProcTableSize; ++i) {
        const ProcEntry& e = i < kProcTableSize ? kProcTable[i] : kTimeProcTable[i - kProcTableSize];
        if (std::strcmp(e.name, name) != 0) continue;
        // This check also protects the next line, which reads inst: an entry that needs timespec
        // needs more than nothing, so inst is not null there.
        if (e.needs != ProcNeeds::nothing && !inst) return XR_ERROR_HANDLE_INVALID;
        // The time functions are handed out only to an instance that enabled the extension at
        // creation; offering it is not enough.
        if (e.needs == ProcNeeds::timespec && !inst->timespec_enabled) return XR_ERROR_FUNCTION_UNSUPPORTED;
        *function = e.function;
        return XR_SUCCESS;
    }
    // Reached for a name in neither table. The caller's pointer was cleared at the start, so each
    // failure after that point leaves it null.
    return XR_ERROR_FUNCTION_UNSUPPORTED;
}

XrResult XRAPI_CALL xrEnumerateApiLayerProperties(uint32_t capacity, uint32_t* count,
                                                  XrApiLayerProperties* properties) {
    KVXR_ENTER("xrEnumerateApiLayerProperties");
    // The runtime reports no API layers, so the count is 0 and the callback has nothing to fill.
    return two_call(capacity, count, properties, 0, [](uint32_t, XrApiLayerProperties&) { return XR_SUCCESS; });
}

XrResult XRAPI_CALL xrEnumerateInstanceExtensionProperties(const char* layerName, uint32_t capacity, uint32_t* count,
                                                           XrExtensionProperties* properties) {
    KVXR_ENTER("xrEnumerateInstanceExtensionProperties");
    // A null or empty layer name asks for the runtime's own extensions. Any other name is refused,
    // in keeping with the empty layer list above.
    if (layerName && *layerName) return XR_ERROR_API_LAYER_NOT_PRESENT;
    const auto list = offered_extensions();
    return two_call(capacity, count, properties, uint32_t(list.size()), [&](uint32_t i, XrExtensionProperties& p) {
        // Each element must arrive with its type already set by the caller, as OpenXR requires for
        // output structures.
        if (p.type != XR_TYPE_EXTENSION_PROPERTIES) return XR_ERROR_VALIDATION_FAILURE;
        copy_text(p.extensionName, sizeof p.extensionName, list[i].name);
        p.extensionVersion = list[i].version;
        return XR_SUCCESS;
    });
}

XrResult XRAPI_CALL xrCreateInstance(const XrInstanceCreateInfo* info, XrInstance* instance) {
    // The lock is taken here directly and held to the end, so the reset, the checks and the
    // insertion form one step for other threads that use this mutex.
    std::lock_guard<std::mutex> lock(state().mutex);
    // A fresh start for each first instance. It happens before the scripted result and the
    // argument checks, so even a create call that fails has reset the runtime if no instance was
    // alive.
    if (state().instances.empty()) reset_runtime();
    // A scripted result ends the call here, before the arguments are looked at.
    if (auto scripted = enter_call("xrCreateInstance")) return *scripted;
    if (!info || !instance || info->type != XR_TYPE_INSTANCE_CREATE_INFO) return XR_ERROR_VALIDATION_FAILURE;
    // One instance at a time: the previous one must be destroyed before a new one can be created.
    if (!state().instances.empty()) return XR_ERROR_LIMIT_REACHED;
    if (info->applicationInfo.applicationName[0] == '\0') return XR_ERROR_NAME_INVALID;
    // Only the major version counts, so a request for 1.0 and one for 1.1 both pass.
    if (XR_VERSION_MAJOR(info->applicationInfo.apiVersion) != 1) return XR_ERROR_API_VERSION_UNSUPPORTED;
    InstanceObject object;
    const auto offered = offered_extensions();
    // Each requested name must be among the offered ones; a single unknown name fails the call
    // before an instance is stored. The time extension is also noted in the object, because
    // xrGetInstanceProcAddr checks it later.
    for (uint32_t i = 0; i < info->enabledExtensionCount; ++i) {
        const char* wanted = info->enabledExtensionNames[i];
        bool found = false;
        for (const auto& e : offered) found = found || std::strcmp(e.name, wanted) == 0;
        if (!found) return XR_ERROR_EXTENSION_NOT_PRESENT;
        if (std::strcmp(wanted, kTimeExtensionName) == 0) object.timespec_enabled = true;
    }
    const uint64_t id = new_handle();
    state().instances[id] = object;
    ++counts().instances;
    *instance = handle_of<XrInstance>(id);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrDestroyInstance(XrInstance instance) {
    KVXR_ENTER("xrDestroyInstance");
    if (!find_instance(instance)) return XR_ERROR_HANDLE_INVALID;
    // The lookup above has proved the handle live, so a second destroy of the same instance
    // reports an invalid handle.
    destroy_instance(id_of(instance));
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrGetInstanceProperties(XrInstance instance, XrInstanceProperties* properties) {
    KVXR_ENTER("xrGetInstanceProperties");
    if (!find_instance(instance)) return XR_ERROR_HANDLE_INVALID;
    if (!properties || properties->type != XR_TYPE_INSTANCE_PROPERTIES) return XR_ERROR_VALIDATION_FAILURE;
    properties->runtimeVersion = XR_MAKE_VERSION(0, 1, 0);
    copy_text(properties->runtimeName, sizeof properties->runtimeName, "Kelvane OpenXR test runtime");
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrPollEvent(XrInstance instance, XrEventDataBuffer* event) {
    KVXR_ENTER("xrPollEvent");
    if (!find_instance(instance)) return XR_ERROR_HANDLE_INVALID;
    if (!event || event->type != XR_TYPE_EVENT_DATA_BUFFER) return XR_ERROR_VALIDATION_FAILURE;
    // Comes before the test for an empty queue, so an event that has just fallen due can be
    // delivered by this same call.
    queue_due_events();
    auto& queue = state().events;
    if (queue.empty()) return XR_EVENT_UNAVAILABLE;
    *event = queue.front();
    // The event has been copied to the caller by now, so removing it from the queue is harmless to
    // the code below, which reads the caller's copy. One call delivers one event, oldest first.
    queue.pop_front();
    switch (event->type) {
        case XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED: {
            const auto& e = *reinterpret_cast<const XrEventDataSessionStateChanged*>(event);
            // The session takes on its new state when the program receives the event, not when the
            // event is queued. xrSyncActions and the haptic calls test this state, so a program
            // that stops polling does not see the focus arrive. The session may be gone by now,
            // hence the null check; the recorded count and the log line are still updated.
            if (SessionObject* s = find_session(e.session)) s->state = e.state;
            counts().session_state = e.state;
            const char* name = session_state_name(e.state);
            // The temporary number string lives until the whole statement ends, so its c_str() is
            // still valid while the line is put together.
            log_line(std::string("event session_state=") + (name ? name : std::to_string(e.state).c_str()));
            break;
        }
        case XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING:
            log_line("event instance_loss_pending");
            break;
        case XR_TYPE_EVENT_DATA_REFERENCE_SPACE_CHANGE_PENDING: {
            const auto& e = *reinterpret_cast<const XrEventDataReferenceSpaceChangePending*>(event);
            log_line("event reference_space_change space=" + std::to_string(e.referenceSpaceType) +
                     " change_time=" + std::to_string(e.changeTime));
            break;
        }
        case XR_TYPE_EVENT_DATA_INTERACTION_PROFILE_CHANGED:
            log_line("event interaction_profile_changed");
            break;
        // Other event types are delivered just the same; they are only not logged.
        default:
            break;
    }
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrResultToString(XrInstance instance, XrResult value, char buffer[XR_MAX_RESULT_STRING_SIZE]) {
    KVXR_ENTER("xrResultToString");
    if (!find_instance(instance)) return XR_ERROR_HANDLE_INVALID;
    if (!buffer) return XR_ERROR_VALIDATION_FAILURE;
    const char* name = result_name(value);
    // A value without a known name gets a prefix chosen by its sign, since negative OpenXR results
    // are failures. An unknown -9999 becomes "XR_UNKNOWN_FAILURE_-9999".
    const std::string text =
        name ? name : (value < 0 ? "XR_UNKNOWN_FAILURE_" : "XR_UNKNOWN_SUCCESS_") + std::to_string(value);
    copy_text(buffer, XR_MAX_RESULT_STRING_SIZE, text);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrStructureTypeToString(XrInstance instance, XrStructureType value,
                                            char buffer[XR_MAX_STRUCTURE_NAME_SIZE]) {
    KVXR_ENTER("xrStructureTypeToString");
    if (!find_instance(instance)) return XR_ERROR_HANDLE_INVALID;
    if (!buffer) return XR_ERROR_VALIDATION_FAILURE;
    // The fallback text is set first and replaced only if a case below matches.
    std::string text = "XR_UNKNOWN_STRUCTURE_TYPE_" + std::to_string(value);
    switch (value) {
#define KVXR_TYPE_CASE(name, v) \
    case name:                  \
        text = #name;           \
        break;
        // The OpenXR reflection header expands this list into one case per known structure type,
        // and the case macro turns the enumerator's name into the text. New types in the header
        // are therefore covered without a change here.
        XR_LIST_ENUM_XrStructureType(KVXR_TYPE_CASE)
#undef KVXR_TYPE_CASE
            default : break;
    }
    copy_text(buffer, XR_MAX_STRUCTURE_NAME_SIZE, text);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrGetSystem(XrInstance instance, const XrSystemGetInfo* info, XrSystemId* system) {
    KVXR_ENTER("xrGetSystem");
    if (!find_instance(instance)) return XR_ERROR_HANDLE_INVALID;
    if (!info || !system || info->type != XR_TYPE_SYSTEM_GET_INFO) return XR_ERROR_VALIDATION_FAILURE;
    // A headset is the only kind of system offered; a handheld display, for instance, is reported
    // as unsupported.
    if (info->formFactor != XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY) return XR_ERROR_FORM_FACTOR_UNSUPPORTED;
    *system = kSystemId;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrGetSystemProperties(XrInstance instance, XrSystemId system, XrSystemProperties* properties) {
    KVXR_ENTER("xrGetSystemProperties");
    if (!find_instance(instance)) return XR_ERROR_HANDLE_INVALID;
    if (system != kSystemId) return XR_ERROR_SYSTEM_INVALID;
    if (!properties || properties->type != XR_TYPE_SYSTEM_PROPERTIES) return XR_ERROR_VALIDATION_FAILURE;
    properties->systemId = kSystemId;
    properties->vendorId = 0;
    copy_text(properties->systemName, sizeof properties->systemName, "Kelvane test headset");
    // The same 4096 limit is reported for each view by xrEnumerateViewConfigurationViews, so the
    // two should be changed together.
    properties->graphicsProperties.maxSwapchainImageWidth = 4096;
    properties->graphicsProperties.maxSwapchainImageHeight = 4096;
    properties->graphicsProperties.maxLayerCount = 16;
    properties->trackingProperties.orientationTracking = XR_TRUE;
    properties->trackingProperties.positionTracking = XR_TRUE;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrEnumerateEnvironmentBlendModes(XrInstance instance, XrSystemId system,
                                                     XrViewConfigurationType type, uint32_t capacity, uint32_t* count,
                                                     XrEnvironmentBlendMode* modes) {
    KVXR_ENTER("xrEnumerateEnvironmentBlendModes");
    if (!find_instance(instance)) return XR_ERROR_HANDLE_INVALID;
    if (system != kSystemId) return XR_ERROR_SYSTEM_INVALID;
    if (type != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
    // Opaque is the single mode, as on a headset that shows nothing of the real surroundings.
    return two_call(capacity, count, modes, 1, [](uint32_t, XrEnvironmentBlendMode& m) {
        m = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
        return XR_SUCCESS;
    });
}

XrResult XRAPI_CALL xrEnumerateViewConfigurations(XrInstance instance, XrSystemId system, uint32_t capacity,
                                                  uint32_t* count, XrViewConfigurationType* types) {
    KVXR_ENTER("xrEnumerateViewConfigurations");
    if (!find_instance(instance)) return XR_ERROR_HANDLE_INVALID;
    if (system != kSystemId) return XR_ERROR_SYSTEM_INVALID;
    // Stereo is the only configuration listed, and the functions that take a view configuration
    // type here refuse any other.
    return two_call(capacity, count, types, 1, [](uint32_t, XrViewConfigurationType& t) {
        t = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
        return XR_SUCCESS;
    });
}

XrResult XRAPI_CALL xrGetViewConfigurationProperties(XrInstance instance, XrSystemId system,
                                                     XrViewConfigurationType type,
                                                     XrViewConfigurationProperties* properties) {
    KVXR_ENTER("xrGetViewConfigurationProperties");
    if (!find_instance(instance)) return XR_ERROR_HANDLE_INVALID;
    if (system != kSystemId) return XR_ERROR_SYSTEM_INVALID;
    if (type != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
    if (!properties || properties->type != XR_TYPE_VIEW_CONFIGURATION_PROPERTIES) return XR_ERROR_VALIDATION_FAILURE;
    properties->viewConfigurationType = type;
    // Tells the program that it cannot change the field of view for this configuration.
    properties->fovMutable = XR_FALSE;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrEnumerateViewConfigurationViews(XrInstance instance, XrSystemId system,
                                                      XrViewConfigurationType type, uint32_t capacity, uint32_t* count,
                                                      XrViewConfigurationView* views) {
    KVXR_ENTER("xrEnumerateViewConfigurationViews");
    if (!find_instance(instance)) return XR_ERROR_HANDLE_INVALID;
    if (system != kSystemId) return XR_ERROR_SYSTEM_INVALID;
    if (type != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
    const KvXrTestScript& sc = script();
    // The number of views comes from the script, not from the stereo type, so a test can present a
    // count other than two. All views get the same recommended size.
    return two_call(capacity, count, views, sc.view_count, [&](uint32_t, XrViewConfigurationView& v) {
        if (v.type != XR_TYPE_VIEW_CONFIGURATION_VIEW) return XR_ERROR_VALIDATION_FAILURE;
        v.recommendedImageRectWidth = sc.eye_width;
        v.recommendedImageRectHeight = sc.eye_height;
        v.maxImageRectWidth = v.maxImageRectHeight = 4096;
        // One sample is both the recommendation and the maximum, so programs are told not to use
        // multisampled swapchains.
        v.recommendedSwapchainSampleCount = 1;
        v.maxSwapchainSampleCount = 1;
        return XR_SUCCESS;
    });
}

XrResult XRAPI_CALL xrStringToPath(XrInstance instance, const char* text, XrPath* path) {
    KVXR_ENTER("xrStringToPath");
    if (!find_instance(instance)) return XR_ERROR_HANDLE_INVALID;
    if (!text || !path) return XR_ERROR_VALIDATION_FAILURE;
    // The syntax is checked before interning, so a malformed text never gets a path value. A
    // well-formed one is accepted even if it names nothing the runtime knows; that is judged where
    // the path is used.
    if (!well_formed_path(text)) return XR_ERROR_PATH_FORMAT_INVALID;
    *path = intern_path(text);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrPathToString(XrInstance instance, XrPath path, uint32_t capacity, uint32_t* count, char* buffer) {
    KVXR_ENTER("xrPathToString");
    if (!find_instance(instance)) return XR_ERROR_HANDLE_INVALID;
    const std::string* text = path_text(path);
    if (!text) return XR_ERROR_PATH_INVALID;
    // The size counts the terminating zero: a path of 15 characters, such as "/user/hand/left",
    // needs a buffer of 16.
    return two_call(capacity, count, buffer, uint32_t(text->size() + 1), [&](uint32_t i, char& c) {
        c = i < text->size() ? (*text)[i] : '\0';
        return XR_SUCCESS;
    });
}

XrResult XRAPI_CALL xrGetOpenGLGraphicsRequirementsKHR(XrInstance instance, XrSystemId system,
                                                       XrGraphicsRequirementsOpenGLKHR* requirements) {
    KVXR_ENTER("xrGetOpenGLGraphicsRequirementsKHR");
    InstanceObject* inst = find_instance(instance);
    if (!inst) return XR_ERROR_HANDLE_INVALID;
    if (system != kSystemId) return XR_ERROR_SYSTEM_INVALID;
    if (!requirements || requirements->type != XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR)
        return XR_ERROR_VALIDATION_FAILURE;
    // Both limits come from the script, so a test can make the program's OpenGL version fall
    // outside the range.
    requirements->minApiVersionSupported = script().gl_min_version;
    requirements->maxApiVersionSupported = script().gl_max_version;
    // Remembers that the program has asked, since OpenXR requires this query before a session is
    // created. It is set only on success; a refused query does not count.
    inst->requirements_queried = true;
    return XR_SUCCESS;
}

}  // namespace kvxr::api

// The loader's way in.
extern "C" KVXR_EXPORT XrResult XRAPI_CALL
xrNegotiateLoaderRuntimeInterface(const XrNegotiateLoaderInfo* loader, XrNegotiateRuntimeRequest* runtime) {
    // Each structure must have the expected type, version and size before its contents are relied
    // on. The loader's interface range must include the current version, and its API range must
    // overlap 1.0.0 up to the current API version. A loader that accepts only 1.0.0 passes, since
    // its maximum is not below that. On failure the request is left unfilled.
    if (!loader || !runtime || loader->structType != XR_LOADER_INTERFACE_STRUCT_LOADER_INFO ||
        loader->structVersion != XR_LOADER_INFO_STRUCT_VERSION || loader->structSize != sizeof(XrNegotiateLoaderInfo) ||
        runtime->structType != XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST ||
        runtime->structVersion != XR_RUNTIME_INFO_STRUCT_VERSION ||
        runtime->structSize != sizeof(XrNegotiateRuntimeRequest) ||
        loader->minInterfaceVersion > XR_CURRENT_LOADER_RUNTIME_VERSION ||
        loader->maxInterfaceVersion < XR_CURRENT_LOADER_RUNTIME_VERSION ||
        loader->minApiVersion > XR_CURRENT_API_VERSION || loader->maxApiVersion < XR_MAKE_VERSION(1, 0, 0))
        return XR_ERROR_INITIALIZATION_FAILED;
    kvxr::keep_module_loaded();
    runtime->runtimeInterfaceVersion = XR_CURRENT_LOADER_RUNTIME_VERSION;
    runtime->runtimeApiVersion = XR_CURRENT_API_VERSION;
    // The only function passed directly; the loader obtains the others by name through it.
    runtime->getInstanceProcAddr = &kvxr::api::xrGetInstanceProcAddr;
    return XR_SUCCESS;
}

extern "C" KVXR_EXPORT uint64_t kv_xr_test_runtime_call_count(const char* function) {
    std::lock_guard<std::mutex> lock(kvxr::state().mutex);
    auto& calls = kvxr::state().call_counts;
    // Uses find, not the index operator, so asking about a function that was never called adds no
    // entry. A null name and an unknown name both give 0.
    auto it = function ? calls.find(function) : calls.end();
    return it == calls.end() ? 0 : it->second;
}

extern "C" KVXR_EXPORT const uint8_t* kv_xr_test_runtime_eye_image(uint32_t eye,
                                                                                              uint32_t* width,
                                                                                              uint32_t* height) {
    std::lock_guard<std::mutex> lock(kvxr::state().mutex);
    // Returns null for an eye number out of range or an eye without a stored image, and leaves
    // width and height unwritten then. Either size pointer may be null if the caller does not need
    // it.
    if (eye >= KV_XR_TEST_MAX_VIEWS || kvxr::state().eye_images[eye].empty()) return nullptr;
    if (width) *width = kvxr::counts().eye_image_width[eye];
    if (height) *height = kvxr::counts().eye_image_height[eye];
    return kvxr::state().eye_images[eye].data();
}
