#pragma once
/*
 * The OpenXR test runtime: what it simulates and how tests steer it.
 *
 * The runtime is a loadable module (kv_openxr_test_runtime) with a manifest in
 * the build tree; tests point XR_RUNTIME_JSON at the manifest and go through the
 * real Khronos loader. It simulates one head-mounted system with a primary
 * stereo view configuration, an OpenGL graphics binding (Xlib/GLX on X11,
 * Win32/WGL on Windows) and two Touch controllers. XrTime is the system's
 * monotonic clock in nanoseconds (CLOCK_MONOTONIC; the performance counter).
 *
 * Extensions: XR_KHR_opengl_enable and the clock conversion,
 * XR_KHR_convert_timespec_time on X11 or
 * XR_KHR_win32_convert_performance_counter_time on Windows (removable:
 * `timespec_absent`). Every core function of OpenXR 1.0 answers;
 * extension functions answer only when their extension is enabled.
 *
 * ------------------------------------------------------------------------
 * Two ways to steer it
 * ------------------------------------------------------------------------
 * 1. In-process: the module exports one control block (below). The loader loads
 *    the module; a test then reaches the block with
 *        void* lib = dlopen(KV_XR_TEST_RUNTIME_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
 *        auto* control = (KvXrTestRuntimeControl*)dlsym(lib, KV_XR_TEST_CONTROL_SYMBOL);
 *    (or dlopen it without RTLD_NOLOAD first, to script calls made before the
 *    loader ever loads it). The module is never unloaded once loaded, so the
 *    pointer stays good for the whole process. Touch the block only between
 *    OpenXR calls, from one thread.
 *
 * 2. Out of process (a program run): the environment variable
 *    KV_XR_TEST_SCRIPT names a script file (format below) that is applied when
 *    the module loads and again at every xrCreateInstance; KV_XR_TEST_OUTPUT
 *    names a folder that receives
 *      frames.log          emptied when the module loads; one line per xrEndFrame
 *                          (n counts begun frames) and per delivered event:
 *                            "end_frame frame=<n> display_time=<t> layers=<l> views=<v> result=<XrResult>"
 *                            "event session_state=<XR_SESSION_STATE_...>" / "event instance_loss_pending"
 *                            / "event reference_space_change space=<type> change_time=<t>"
 *      eye-<i>.ppm         the last submitted image of eye i as the headset shows
 *                          it (binary P6, top row first; see the read-back
 *                          below), written when the session is destroyed
 *      frame-<n>-eye-<i>.ppm  the images of frame n for each n listed by `save_frames`
 *
 * Test helpers beside this header (link the CMake target kv_xr_test_runtime,
 * which also defines KV_XR_TEST_RUNTIME_JSON and KV_XR_TEST_RUNTIME_LIBRARY and
 * builds the module first):
 *   xr_test_runtime.h      kvtest::XrTestRuntime: the control block and the
 *                          exported functions (loaded(), load(), arm(), parse(),
 *                          calls(), eye_image())
 *   xr_validation_layer.h  kvtest::XrValidationLayer: XR_RUNTIME_JSON and the
 *                          core validation layer writing to a file of the test's;
 *                          expect_clean() fails on any "VALID_ERROR" line
 *   openxr_loader.lsan.supp  LSAN_OPTIONS suppressions for the loader's own leaks
 *
 * ------------------------------------------------------------------------
 * Reset
 * ------------------------------------------------------------------------
 * Everything resets at each xrCreateInstance (before that call is counted or
 * checked): counts and call counts go to zero, the script goes back to
 * kv_xr_test_runtime_default_script(), then the KV_XR_TEST_SCRIPT file is
 * applied, then, when `next_script_armed` is set, `next_script` replaces the
 * script and `next_script_armed` is cleared. So a test scripts calls of its
 * instance after creating it by writing `script`, and calls made before or by
 * xrCreateInstance by writing `script` (for the calls before) and arming
 * `next_script` (for xrCreateInstance and later). Only one instance may live at
 * a time (a second xrCreateInstance: XR_ERROR_LIMIT_REACHED).
 *
 * ------------------------------------------------------------------------
 * Behaviour worth knowing
 * ------------------------------------------------------------------------
 * - Session: xrCreateSession needs the binding whose display (device context),
 *   drawable and context are the ones current on the calling thread (else
 *   XR_ERROR_GRAPHICS_DEVICE_INVALID) and a prior xrGetOpenGLGraphicsRequirementsKHR
 *   (else XR_ERROR_GRAPHICS_REQUIREMENTS_CALL_MISSING). It queues the states of
 *   `states_at_create` (IDLE, READY). The state the runtime checks against is the
 *   last one delivered by xrPollEvent: xrBeginSession needs READY (else
 *   XR_ERROR_SESSION_NOT_READY; running: XR_ERROR_SESSION_RUNNING) and then
 *   queues `states_at_begin` (SYNCHRONIZED, VISIBLE, FOCUSED); xrEndSession needs
 *   STOPPING (else XR_ERROR_SESSION_NOT_STOPPING) and queues IDLE, then EXITING
 *   when xrRequestExitSession was called or `exit_after_end` is set.
 *   xrRequestExitSession queues STOPPING.
 *   Scripted `events` are queued once the number of ended frames reaches their
 *   `at_frame`.
 *   A lost session (`lose_session_at_frame`) queues LOSS_PENDING, and from then
 *   on xrBeginSession, xrEndSession, xrRequestExitSession, xrWaitFrame,
 *   xrBeginFrame, xrEndFrame and xrLocateViews answer XR_ERROR_SESSION_LOST;
 *   it can still be destroyed.
 * - Frames: xrWaitFrame needs a running session (XR_ERROR_SESSION_NOT_RUNNING),
 *   sleeps to the next period boundary (none when `unpaced`) and predicts the
 *   display one period after it; shouldRender is true in VISIBLE and FOCUSED.
 *   A second xrWaitFrame before the waited frame was begun, where a runtime
 *   would block until it is, is refused with XR_ERROR_CALL_ORDER_INVALID and a
 *   line on standard error (the waited frame stays the one to begin).
 *   xrBeginFrame without a prior xrWaitFrame: XR_ERROR_CALL_ORDER_INVALID; over a
 *   begun frame: XR_FRAME_DISCARDED. xrEndFrame without a begun frame:
 *   XR_ERROR_CALL_ORDER_INVALID; a displayTime other than the one predicted for
 *   that frame: XR_ERROR_TIME_INVALID; blend mode other than OPAQUE:
 *   XR_ERROR_ENVIRONMENT_BLEND_MODE_UNSUPPORTED; more than 16 layers:
 *   XR_ERROR_LAYER_LIMIT_EXCEEDED; a null or non-projection layer, or a view
 *   whose swapchain has no released image: XR_ERROR_LAYER_INVALID; a view count
 *   other than the configuration's: XR_ERROR_VALIDATION_FAILURE; a sub-image
 *   outside its swapchain: XR_ERROR_SWAPCHAIN_RECT_INVALID; a non-unit view
 *   orientation: XR_ERROR_POSE_INVALID. A frame with a projection layer is
 *   "submitted"; with `readback` each view's released image is read back
 *   (kv_xr_test_runtime_eye_image) the way a compositor samples it and the
 *   display shows it: a GL_RGBA8 image holds linear light, a GL_SRGB8_ALPHA8
 *   image holds it sRGB-encoded and is decoded; the eye image is that light
 *   sRGB-encoded again, the colour the headset shows. So an application that
 *   writes its sRGB colours as they are into a linear image sees them washed
 *   out there, as on a real headset.
 * - Swapchains: xrEnumerateSwapchainFormats lists `formats` as they are (any
 *   numbers); xrCreateSwapchain takes a listed GL_RGBA8 or GL_SRGB8_ALPHA8 only
 *   (else XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED). `formats GL_RGBA8` is a
 *   runtime without sRGB swapchains.
 *   Three GL_TEXTURE_2D images each, made in the session's context (which must
 *   be current). Acquire hands out images in turn (all acquired:
 *   XR_ERROR_CALL_ORDER_INVALID); wait applies to the oldest acquired image (none
 *   acquired, or one already waited and not released: XR_ERROR_CALL_ORDER_INVALID);
 *   release releases the waited image (none waited: XR_ERROR_CALL_ORDER_INVALID).
 * - Spaces: LOCAL, VIEW and STAGE reference spaces and action spaces. The head
 *   pose, the stage origin and the hand poses are given in LOCAL; views are the
 *   head pose moved by -ipd/2 and +ipd/2 along the head's x axis.
 * - Actions: the Touch profile "/interaction_profiles/oculus/touch_controller"
 *   only (other profiles: XR_ERROR_PATH_UNSUPPORTED; unknown binding paths too).
 *   An action is active when its set is attached and was synced, the session is
 *   FOCUSED, and it has a suggested binding on a connected hand matching the
 *   queried subaction path. xrSyncActions outside FOCUSED returns
 *   XR_SESSION_NOT_FOCUSED. The first sync after attaching queues an
 *   interaction-profile-changed event.
 * - Destroying a handle destroys its children (counted in `implicit_destroys`).
 *
 * Not simulated: quad/cylinder/other layers, other view configurations,
 * haptics output (accepted, ignored), other graphics APIs, multiple instances,
 * depth swapchains, static swapchains, pose prediction over time (poses are
 * the scripted ones whatever the time).
 *
 * ------------------------------------------------------------------------
 * Script file format (KV_XR_TEST_SCRIPT, kv_xr_test_runtime_parse_script)
 * ------------------------------------------------------------------------
 * One command per line; '#' starts a comment; words are separated by blanks.
 * Results are XrResult names (XR_ERROR_RUNTIME_FAILURE) or numbers; states are
 * XrSessionState names with or without the XR_SESSION_STATE_ prefix.
 *   fail <function> <result> [after <n>] [times <m>]
 *                             the calls of <function> after its first n calls
 *                             (default 0) return <result> without effect, m of
 *                             them (default 0: all)
 *   timespec_absent           XR_KHR_convert_timespec_time is not offered
 *   view_count <n>            views of the primary stereo configuration (2)
 *   eye_size <w> <h>          recommended image size, 1 to 4096 each (512 512)
 *   formats <f>...            swapchain formats in order: GL_SRGB8_ALPHA8,
 *                             GL_RGBA8 or numbers (GL_SRGB8_ALPHA8 GL_RGBA8)
 *   states_at_create <s>...   states queued by xrCreateSession (IDLE READY)
 *   states_at_begin <s>...    states queued by xrBeginSession (SYNCHRONIZED VISIBLE FOCUSED)
 *   state_at_frame <n> <s>    queue state s once n frames have ended
 *   instance_loss_at_frame <n>
 *   lose_session_at_frame <n> the runtime loses the session once n frames have ended
 *   exit_after_end            xrEndSession is followed by EXITING (the runtime
 *                             ends the application's session for good)
 *   space_change_at_frame <n> <LOCAL|VIEW|STAGE> <time> [absolute] [pose_invalid]
 *                             reference-space-change event; change time is
 *                             <time> ns after the last predicted display time,
 *                             or <time> itself with `absolute`
 *   period_ns <n>             xrWaitFrame period (11111111, 90 Hz)
 *   unpaced                   xrWaitFrame does not sleep
 *   gl_version <min> <max>    graphics requirements as major.minor (3.0 4.6)
 *   head <px> <py> <pz> <qx> <qy> <qz> <qw>   head pose in LOCAL (0 0 0, identity)
 *   head_flags <hex>          XrSpaceLocationFlags of the head (0xF)
 *   view_flags <hex>          XrViewStateFlags of xrLocateViews (0xF)
 *   ipd <metres>              (0.064)
 *   fov <left> <right> <up> <down>   radians (-0.785398 0.785398 0.785398 -0.785398)
 *   stage <px> <py> <pz> <qx> <qy> <qz> <qw>  STAGE origin in LOCAL (0 -1.6 0, identity)
 *   grip <left|right> <px> <py> <pz> <qx> <qy> <qz> <qw>
 *   aim <left|right> <px> <py> <pz> <qx> <qy> <qz> <qw>
 *                             hand poses in LOCAL (x -0.2 / 0.2, y -0.4, z -0.3, identity)
 *   hand_flags <left|right> <hex>   XrSpaceLocationFlags of that hand (0xF)
 *   connected <left|right> <0|1>    (both 1)
 *   input <left|right> <name> <value>  name: thumbstick_x, thumbstick_y,
 *                             thumbstick_click, trigger, squeeze, menu, x, y, a, b
 *   readback <0|1>            read eye images back at xrEndFrame (1)
 *   save_frames <n>...        frame numbers (1 = first submitted) to save as PPM
 *   at_frame <n> <command>    applies a head, grip, aim, hand_flags, connected or
 *                             input command once n frames have ended (a hand
 *                             that moves, a button pressed and let go in one run)
 *   at_submitted <n> <command>  the same once n frames have been submitted: the
 *                             frames save_frames counts. A program ends frames
 *                             without layers until it has a picture (many of
 *                             them on a busy machine), so a script that saves
 *                             images around its changes counts both the same way.
 */
#include <openxr/openxr.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KV_XR_TEST_CONTROL_SYMBOL "kv_xr_test_runtime_control"
#define KV_XR_TEST_CONTROL_VERSION 1u
#define KV_XR_TEST_SCRIPT_VARIABLE "KV_XR_TEST_SCRIPT"
#define KV_XR_TEST_OUTPUT_VARIABLE "KV_XR_TEST_OUTPUT"

#define KV_XR_TEST_MAX_FAILURES 8
#define KV_XR_TEST_MAX_EVENTS 16
#define KV_XR_TEST_MAX_FORMATS 8
#define KV_XR_TEST_MAX_STATES 6
#define KV_XR_TEST_MAX_SAVED_FRAMES 8
#define KV_XR_TEST_MAX_VIEWS 4
#define KV_XR_TEST_MAX_TIMED 16
#define KV_XR_TEST_TIMED_TEXT 120

/* Hands: index 0 is "/user/hand/left", 1 "/user/hand/right". */
typedef enum KvXrTouchInput {
    KV_XR_TOUCH_THUMBSTICK_X = 0,
    KV_XR_TOUCH_THUMBSTICK_Y,
    KV_XR_TOUCH_THUMBSTICK_CLICK,
    KV_XR_TOUCH_TRIGGER,  /* .../input/trigger/value */
    KV_XR_TOUCH_SQUEEZE,  /* .../input/squeeze/value */
    KV_XR_TOUCH_MENU,     /* left only */
    KV_XR_TOUCH_X,        /* left only */
    KV_XR_TOUCH_Y,        /* left only */
    KV_XR_TOUCH_A,        /* right only */
    KV_XR_TOUCH_B,        /* right only */
    KV_XR_TOUCH_INPUT_COUNT
} KvXrTouchInput;

typedef struct KvXrTestPose {
    float orientation[4]; /* x, y, z, w */
    float position[3];
} KvXrTestPose;

typedef struct KvXrTestFailure {
    char function[48]; /* e.g. "xrCreateSession" */
    int32_t result;    /* returned instead of running the call */
    uint32_t after;    /* calls that run normally first */
    uint32_t times;    /* failing calls; 0 = every later call */
} KvXrTestFailure;

typedef enum KvXrTestEventKind {
    KV_XR_TEST_EVENT_SESSION_STATE = 1,
    KV_XR_TEST_EVENT_INSTANCE_LOSS = 2,
    KV_XR_TEST_EVENT_SPACE_CHANGE = 3,
    KV_XR_TEST_EVENT_SESSION_LOSS = 4  /* LOSS_PENDING, and the session's calls fail from then on */
} KvXrTestEventKind;

typedef struct KvXrTestEvent {
    uint32_t kind;          /* KvXrTestEventKind */
    uint32_t at_frame;      /* queued once this many frames have ended */
    int32_t state;          /* session state events: XrSessionState */
    int32_t space_type;     /* space changes: XrReferenceSpaceType */
    int64_t change_time;    /* space changes: offset from the last predicted display time, or absolute */
    uint32_t change_time_absolute;
    uint32_t pose_valid;    /* space changes: poseValid */
    uint32_t fired;         /* set by the runtime when queued */
    uint32_t reserved;
} KvXrTestEvent;

typedef struct KvXrTestTimedCommand {
    uint32_t at_frame;                  /* applied once this many frames have ended */
    uint32_t fired;                     /* set by the runtime when applied */
    uint32_t counts_submitted;          /* at_frame counts submitted frames (at_submitted) */
    char text[KV_XR_TEST_TIMED_TEXT];   /* the command, zero-terminated */
} KvXrTestTimedCommand;

typedef struct KvXrTestScript {
    uint32_t timespec_absent;
    uint32_t view_count;
    uint32_t eye_width, eye_height;
    uint32_t format_count;
    int64_t formats[KV_XR_TEST_MAX_FORMATS];
    uint32_t states_at_create_count;
    int32_t states_at_create[KV_XR_TEST_MAX_STATES];
    uint32_t states_at_begin_count;
    int32_t states_at_begin[KV_XR_TEST_MAX_STATES];
    uint32_t event_count;
    KvXrTestEvent events[KV_XR_TEST_MAX_EVENTS];
    uint32_t failure_count;
    KvXrTestFailure failures[KV_XR_TEST_MAX_FAILURES];
    uint64_t frame_period_ns;
    uint32_t unpaced;
    uint64_t gl_min_version, gl_max_version; /* XR_MAKE_VERSION */
    KvXrTestPose head;
    uint64_t head_flags;  /* XrSpaceLocationFlags */
    uint64_t view_flags;  /* XrViewStateFlags */
    float ipd;
    float fov[4];         /* angleLeft, angleRight, angleUp, angleDown */
    KvXrTestPose stage;
    KvXrTestPose grip[2], aim[2];
    uint64_t hand_flags[2];
    uint32_t connected[2];
    float inputs[2][KV_XR_TOUCH_INPUT_COUNT];
    uint32_t readback;
    uint32_t saved_frame_count;
    uint64_t saved_frames[KV_XR_TEST_MAX_SAVED_FRAMES];
    uint32_t exit_after_end;  /* xrEndSession queues EXITING after IDLE, as after an exit request */
    uint32_t timed_count;
    KvXrTestTimedCommand timed[KV_XR_TEST_MAX_TIMED];
} KvXrTestScript;

/* Filled by the runtime; zero after each reset. */
typedef struct KvXrTestCounts {
    /* live handles (destroyed children are subtracted too) */
    uint32_t instances, sessions, spaces, action_sets, actions, swapchains;
    uint32_t implicit_destroys;  /* handles destroyed with a parent */
    uint64_t frames_waited, frames_begun, frames_discarded;
    uint64_t frames_ended;       /* successful xrEndFrame calls */
    uint64_t frames_submitted;   /* of them, with a projection layer */
    int64_t last_predicted_display_time;
    int64_t last_end_display_time;
    uint32_t last_layer_count;
    uint32_t last_view_count;
    int32_t last_end_frame_result;
    int32_t session_state;       /* last state delivered by xrPollEvent */
    uint32_t session_running;    /* between xrBeginSession and xrEndSession */
    uint32_t exit_requested;     /* xrRequestExitSession was called */
    uint64_t syncs;              /* xrSyncActions calls that synced (FOCUSED) */
    uint32_t eye_image_width[KV_XR_TEST_MAX_VIEWS], eye_image_height[KV_XR_TEST_MAX_VIEWS];
    uint64_t eye_image_frame[KV_XR_TEST_MAX_VIEWS]; /* frames_submitted when read back */
    int64_t eye_image_format[KV_XR_TEST_MAX_VIEWS];
} KvXrTestCounts;

typedef struct KvXrTestRuntimeControl {
    uint32_t version; /* KV_XR_TEST_CONTROL_VERSION */
    uint32_t next_script_armed;
    KvXrTestScript script;
    KvXrTestScript next_script;
    KvXrTestCounts counts;
} KvXrTestRuntimeControl;

/* Exported functions (dlsym them by these names). */
typedef void (*KvXrTestDefaultScriptFn)(KvXrTestScript* script);
/* Applies script text over `script`; 0 on success, else -1 with a message
 * naming the line in `error`. */
typedef int (*KvXrTestParseScriptFn)(const char* text, KvXrTestScript* script, char* error, size_t error_size);
/* Calls of an entry point since the last reset (xrGetInstanceProcAddr included). */
typedef uint64_t (*KvXrTestCallCountFn)(const char* function);
/* The last read-back image of view `eye`: RGBA8, top row first, the colours
 * the headset shows (sRGB-encoded; alpha as stored) whatever the image's
 * format; null when there is none. */
typedef const uint8_t* (*KvXrTestEyeImageFn)(uint32_t eye, uint32_t* width, uint32_t* height);

#define KV_XR_TEST_DEFAULT_SCRIPT_SYMBOL "kv_xr_test_runtime_default_script"
#define KV_XR_TEST_PARSE_SCRIPT_SYMBOL "kv_xr_test_runtime_parse_script"
#define KV_XR_TEST_CALL_COUNT_SYMBOL "kv_xr_test_runtime_call_count"
#define KV_XR_TEST_EYE_IMAGE_SYMBOL "kv_xr_test_runtime_eye_image"

#ifdef __cplusplus
}
#endif
