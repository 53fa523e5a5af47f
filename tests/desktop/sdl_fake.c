/* A stand-in SDL2 library whose window, display and swap behaviour the tests
   set through the exported record `kv_fake_sdl`. It opens no window and makes
   no GL context current, so GL calls of the code under test do nothing. */
#include <SDL2/SDL.h>
#include <string.h>

/* Answers SDL calls from one shared record and writes what was asked of it back into the same
   record. Some fields are results a test sets before the code under test runs; others are counters
   and last-seen values to read afterwards. Calls the record has no field for give a fixed idle
   answer, such as no events, no keys held and no controllers. Nothing here resets or locks the
   record, so its values carry over from one use to the next within a process. */
struct KvFakeSdl {
    int refresh_hz;              /* the display mode's refresh rate */
    int display_index;           /* SDL_GetWindowDisplayIndex's answer */
    int display_mode_result;     /* SDL_GetCurrentDisplayMode's answer */
    int swap_interval_result;    /* SDL_GL_SetSwapInterval's answer */
    int swap_interval;           /* the last interval that was accepted */
    int swap_interval_calls;
    Uint32 window_flags;
    int context_failures;        /* contexts refused before one is made */
    int make_current_result;
    int swaps;
    int drawable_width, drawable_height;
    void (*on_swap)(void);       /* called by every SDL_GL_SwapWindow */
    int last_major, last_minor, last_profile;
    int contexts_made;
};

/* The values are positional and must follow the field order: a field added in the middle shifts
   the ones after it. The swap interval starts at -1 so that an accepted 0 or 1 can be told from
   none; an accepted -1 looks the same as the start. */
__attribute__((visibility("default"))) struct KvFakeSdl kv_fake_sdl = {
    60, 0, 0, 0, -1, 0, 0, 0, 0, 0, 960, 720, NULL, 0, 0, 0, 0,
};

/* Static storage, so the pointer handed out stays valid for the whole process, as SDL's own does,
   and each key reads as released. */
static Uint8 keys[SDL_NUM_SCANCODES];
/* Only the addresses matter: they are non-null handles. Every window gets the same one, so two
   windows compare equal. */
static int window_token, context_token;

int SDL_Init(Uint32 flags) { (void)flags; return 0; }
void SDL_Quit(void) {}
const char* SDL_GetError(void) { return "fake SDL failure"; }
/* Zero means the queue is empty, so a loop that drains events ends at once. */
int SDL_PollEvent(SDL_Event* event) { (void)event; return 0; }
const Uint8* SDL_GetKeyboardState(int* count) {
    if (count) *count = SDL_NUM_SCANCODES;
    return keys;
}
Uint32 SDL_GetRelativeMouseState(int* x, int* y) {
    if (x) *x = 0;
    if (y) *y = 0;
    return 0;
}
int SDL_SetRelativeMouseMode(SDL_bool enabled) { (void)enabled; return 0; }
int SDL_NumJoysticks(void) { return 0; }
SDL_bool SDL_IsGameController(int index) { (void)index; return SDL_FALSE; }
const char* SDL_JoystickNameForIndex(int index) { (void)index; return NULL; }
const char* SDL_GameControllerNameForIndex(int index) { (void)index; return NULL; }
SDL_GameController* SDL_GameControllerOpen(int index) { (void)index; return NULL; }
void SDL_GameControllerClose(SDL_GameController* c) { (void)c; }
SDL_bool SDL_GameControllerGetAttached(SDL_GameController* c) { (void)c; return SDL_FALSE; }
const char* SDL_GameControllerName(SDL_GameController* c) { (void)c; return NULL; }
SDL_Joystick* SDL_GameControllerGetJoystick(SDL_GameController* c) { (void)c; return NULL; }
SDL_JoystickID SDL_JoystickInstanceID(SDL_Joystick* j) { (void)j; return -1; }
Uint8 SDL_GameControllerGetButton(SDL_GameController* c, SDL_GameControllerButton b) { (void)c; (void)b; return 0; }
Sint16 SDL_GameControllerGetAxis(SDL_GameController* c, SDL_GameControllerAxis a) { (void)c; (void)a; return 0; }
void SDL_GameControllerUpdate(void) {}
SDL_Window* SDL_CreateWindow(const char* title, int x, int y, int w, int h, Uint32 flags) {
    (void)title; (void)x; (void)y; (void)w; (void)h; (void)flags;
    return (SDL_Window*)&window_token;
}
void SDL_SetWindowSize(SDL_Window* w, int width, int height) { (void)w; (void)width; (void)height; }
int SDL_SetWindowFullscreen(SDL_Window* w, Uint32 flags) { (void)w; (void)flags; return 0; }
Uint32 SDL_GetWindowFlags(SDL_Window* w) { (void)w; return kv_fake_sdl.window_flags; }
int SDL_GetWindowDisplayIndex(SDL_Window* w) { (void)w; return kv_fake_sdl.display_index; }
int SDL_GetCurrentDisplayMode(int index, SDL_DisplayMode* mode) {
    (void)index;
    /* A failure returns before the mode is touched, so the caller's struct keeps what it held. */
    if (kv_fake_sdl.display_mode_result != 0) return kv_fake_sdl.display_mode_result;
    memset(mode, 0, sizeof *mode);
    mode->w = 1024;
    mode->h = 768;
    mode->refresh_rate = kv_fake_sdl.refresh_hz;
    return 0;
}
void SDL_DestroyWindow(SDL_Window* w) { (void)w; }
/* Each later request overwrites the last, so after several context attempts the record shows the
   final version and profile asked for. Other attributes are accepted and dropped. */
int SDL_GL_SetAttribute(SDL_GLattr attr, int value) {
    if (attr == SDL_GL_CONTEXT_MAJOR_VERSION) kv_fake_sdl.last_major = value;
    if (attr == SDL_GL_CONTEXT_MINOR_VERSION) kv_fake_sdl.last_minor = value;
    if (attr == SDL_GL_CONTEXT_PROFILE_MASK) kv_fake_sdl.last_profile = value;
    return 0;
}
SDL_GLContext SDL_GL_CreateContext(SDL_Window* w) {
    (void)w;
    /* Counts down one refusal per call: with 2, the first two calls return NULL and the third
       makes a context, leaving contexts_made one higher. */
    if (kv_fake_sdl.context_failures > 0) {
        --kv_fake_sdl.context_failures;
        return NULL;
    }
    ++kv_fake_sdl.contexts_made;
    return &context_token;
}
int SDL_GL_MakeCurrent(SDL_Window* w, SDL_GLContext c) {
    (void)w;
    /* Releasing the context with NULL succeeds even when the record makes binding one fail. */
    return c ? kv_fake_sdl.make_current_result : 0;
}
void* SDL_GL_GetProcAddress(const char* name) { (void)name; return NULL; }
int SDL_GL_SetSwapInterval(int interval) {
    /* Counted before the refusal check. If 1 is accepted and a later 0 is refused, the counter
       reads 2 and the interval stays 1. */
    ++kv_fake_sdl.swap_interval_calls;
    if (kv_fake_sdl.swap_interval_result != 0) return kv_fake_sdl.swap_interval_result;
    kv_fake_sdl.swap_interval = interval;
    return 0;
}
void SDL_GL_SwapWindow(SDL_Window* w) {
    (void)w;
    ++kv_fake_sdl.swaps;
    /* Runs after the count is raised, so on the first swap the hook already reads 1. */
    if (kv_fake_sdl.on_swap) kv_fake_sdl.on_swap();
}
void SDL_GL_DeleteContext(SDL_GLContext c) { (void)c; }
void SDL_GetWindowSize(SDL_Window* w, int* width, int* height) {
    (void)w;
    if (width) *width = kv_fake_sdl.drawable_width;
    if (height) *height = kv_fake_sdl.drawable_height;
}
/* Window and drawable sizes are the same, as on a display without scaling. Both come from the
   record, which SDL_SetWindowSize leaves alone. */
void SDL_GL_GetDrawableSize(SDL_Window* w, int* width, int* height) { SDL_GetWindowSize(w, width, height); }
